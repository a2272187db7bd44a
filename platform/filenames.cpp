// Implementation of the file-name helpers declared in filenames.h.
#include "platform/filenames.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace lumora {

namespace {

// Splits and rebuilds path strings by two offsets: where the name part starts and where its last
// extension starts. The extract and change helpers cut the text at these offsets, so they agree on
// what counts as folder, name and extension. The remaining helpers handle trailing separators,
// ASCII case, absolute names and the program's own folder.
std::size_t name_start(std::string_view fileName) {
  const auto slash = fileName.rfind(PathDelim);
  return slash == std::string_view::npos ? 0 : slash + 1;
}

// Without an extension the result is the text's length, so a substr from there is empty. In
// "/a.b/c" the name starts at 5 and the last dot is at 2, giving 6. A leading dot counts:
// ".profile" is entirely extension.
std::size_t extension_start(std::string_view fileName) {
  const std::size_t start = name_start(fileName);
  const auto dot = fileName.rfind('.');
  return dot == std::string_view::npos || dot < start ? fileName.size() : dot;
}

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, name_start(fileName)));
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(name_start(fileName)));
}

std::string ExtractFileExt(std::string_view fileName) {
  return std::string(fileName.substr(extension_start(fileName)));
}

std::string ChangeFileExt(std::string_view fileName, std::string_view newExt) {
  // A name without an extension is kept whole, so newExt is simply appended: "a/b" with ".png"
  // gives "a/b.png".
  std::string result(fileName.substr(0, extension_start(fileName)));
  result += newExt;
  return result;
}

std::string ExtractFileNameWithoutExt(std::string_view fileName) {
  const std::size_t start = name_start(fileName);
  return std::string(fileName.substr(start, extension_start(fileName) - start));
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  if (result.empty() || result.back() != PathDelim) result += PathDelim;
  return result;
}

// Stops at one character so that the root "/" survives; "/a//" becomes "/a".
std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  while (result.size() > 1 && result.back() == PathDelim) result.pop_back();
  return result;
}

std::string ExpandFileName(std::string_view fileName) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(std::filesystem::path(fileName), ec);
  // Normalising works on the text alone: "/x/./y/../z" becomes "/x/z" without resolving symbolic
  // links.
  return ec ? std::string(fileName) : absolute.lexically_normal().string();
}

bool SameText(std::string_view a, std::string_view b) {
  // The lengths must be compared first, because std::equal reads as many characters from b as a
  // has.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_upper(x) == ascii_upper(y); });
}

std::string UpperCaseAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), ascii_upper);
  return result;
}

std::string LowerCaseAscii(std::string_view text) {
  std::string result(text);
  std::transform(result.begin(), result.end(), result.begin(), ascii_lower);
  return result;
}

std::string ExecutableDirectory() {
  std::array<char, 4096> buffer{};
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  // When the link cannot be read, the current directory stands in for the program's folder.
  if (n <= 0) return IncludeTrailingPathDelimiter(std::filesystem::current_path().string());
  // readlink adds no terminating zero, so the view takes its length from n.
  return ExtractFilePath(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
}

}  // namespace lumora
