// Conversions between the library's in-memory strings (UTF-8) and the forms text takes in files:
// UTF-16, in which "wide strings" are hashed and stored, and Latin-1 (PNG text chunks, IPTC
// datasets without a character set). Every direction is total: a malformed sequence (a stray UTF-8
// byte, an unpaired surrogate) becomes U+FFFD, and a character Latin-1 cannot hold "?", instead of
// failing, so text read from a hostile file can always be shown and stored.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::string Latin1ToUtf8(std::string_view text);
std::string Utf8ToLatin1(std::string_view text);
// Whether text is well-formed UTF-8.
bool IsUtf8(std::string_view text);

}  // namespace lumora
