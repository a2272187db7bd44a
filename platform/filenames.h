// File-name helpers over '/'-separated paths. "Extension" always means the last one: the text from
// the last '.' of the name part (never a '.' inside a folder name), including the dot.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

inline constexpr char PathDelim = '/';

// Folder part including its trailing separator ("/a/b/c.jpg" -> "/a/b/"; "c.jpg" -> "").
std::string ExtractFilePath(std::string_view fileName);
// Name without folder ("/a/b/c.jpg" -> "c.jpg").
std::string ExtractFileName(std::string_view fileName);
// Last extension with its dot ("x.tar.gz" -> ".gz"; "README" -> ""; "/a.b/c" -> "").
std::string ExtractFileExt(std::string_view fileName);
// The file name with its last extension replaced (newExt includes the dot, or is empty).
std::string ChangeFileExt(std::string_view fileName, std::string_view newExt);
// Name without folder and without its last extension ("/p/holiday.2024.png" -> "holiday.2024").
std::string ExtractFileNameWithoutExt(std::string_view fileName);
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);
// Absolute, normalised form of a possibly relative name.
std::string ExpandFileName(std::string_view fileName);
// ASCII case-insensitive equality, for extensions and masks.
bool SameText(std::string_view a, std::string_view b);
std::string UpperCaseAscii(std::string_view text);
std::string LowerCaseAscii(std::string_view text);
// The folder holding the running executable, with a trailing separator.
std::string ExecutableDirectory();

}  // namespace lumora
