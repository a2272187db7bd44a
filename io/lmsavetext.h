// The text forms of SaveToText: an encoded image's bytes as a Pascal constant array, as a C-style
// list or in Base64, and an image drawn as characters. Each returns the whole text, lines ended by
// "\n".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumora {

class TLMBitmap;

// "const", "  <name>_Size = <n>;", "  <name> : array [0..<name>_Size - 1] of byte = (", then
// "$XX," items (the last "$XX);") in lines indented by four blanks, each written once it exceeds
// 70 characters.
std::string PascalByteArrayText(std::string_view name, std::span<const std::uint8_t> bytes);
// "\\ Size=<n>", then "0xXX," items (the last without the comma), lines written once they exceed 70
// characters.
std::string CByteListText(std::span<const std::uint8_t> bytes);
// Base64 in lines of 76 characters.
std::string Base64Text(std::span<const std::uint8_t> bytes);
// One line per row, one character per pixel from the ramp "W@#*+:.,  " (dark to light) by the
// weighted gray of the settings.
std::string TextPicture(const TLMBitmap& bitmap);

}  // namespace lumora
