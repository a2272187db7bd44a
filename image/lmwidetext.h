// Conversions between the library's in-memory strings (UTF-8) and the UTF-16 form in which "wide
// strings" are hashed and stored in files. Both directions are total: a malformed sequence (a
// stray UTF-8 byte, an unpaired surrogate) becomes U+FFFD instead of failing, so text read from a
// hostile file can always be shown and stored.
#pragma once

#include <string>
#include <string_view>

namespace lumora {

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

}  // namespace lumora
