// Text of PNG text chunks. Keywords and tEXt/zTXt texts are Latin-1 in files and UTF-8 in the
// library's strings; characters that Latin-1 cannot hold are written as "?".
#pragma once

#include <string>
#include <string_view>

namespace lumora {

inline std::string Latin1ToUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x80) {
      result += c;
    } else {
      result += static_cast<char>(0xC0 | (code >> 6));
      result += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return result;
}

inline std::string Utf8ToLatin1(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (length == 2 && i + 1 < text.size()) {
      const unsigned code = ((lead & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
      result += code <= 0xFF ? static_cast<char>(code) : '?';
    } else {
      result += length == 1 && lead < 0x80 ? static_cast<char>(lead) : '?';
    }
    i += length;
  }
  return result;
}

}  // namespace lumora
