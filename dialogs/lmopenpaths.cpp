// File names of the open-image dialog.
#include "dialogs/lmopenpaths.h"

#include "platform/filenames.h"

namespace lumora {

std::string NormalizedInitialDir(std::string_view dir) {
  const bool trailingDelimiter = dir.ends_with('/') || dir.ends_with('\\');
  // In "C:\" the character before the last is ":", so the delimiter stays, while "/home/" becomes
  // "/home". One delimiter at most is removed.
  const bool isRoot = dir.size() == 1 || (dir.size() >= 2 && dir[dir.size() - 2] == ':');
  if (trailingDelimiter && !isRoot) dir.remove_suffix(1);
  return std::string(dir);
}

std::string FirstQuotedName(std::string_view box) {
  std::string name;
  bool quoted = false;
  for (const char c : box) {
    if (c == '"') {
      // A mark only toggles the state and is not copied. If the closing mark is missing, the rest
      // of the text belongs to the name.
      quoted = !quoted;
    } else if (c == ' ' && !quoted) {
      if (!name.empty()) break;  // spaces before the first name separate nothing
    } else {
      name += c;
    }
  }
  return name;
}

bool ExtensionDiffers(std::string_view fileName, std::string_view defaultExt) {
  if (defaultExt.empty()) return false;
  const std::string extension = ExtractFileExt(fileName);
  // Skips the dot, or nothing when there is no extension; such a name counts as different.
  return !SameText(std::string_view(extension).substr(extension.empty() ? 0 : 1), defaultExt);
}

}  // namespace lumora
