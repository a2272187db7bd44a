// Implementation of the text forms declared in lmsavetext.h.
#include "io/lmsavetext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <memory>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

// Tested after an item is added, so full lines run slightly over it: 5-character items reach 70 at
// the 14th, which is not past the limit, and the line is written at the 15th with 75.
constexpr std::size_t kListLineLimit = 70;
constexpr std::size_t kBase64LineLength = 76;
constexpr std::string_view kRamp = "W@#*+:.,  ";
// TextPicture computes indexes 0 to 9, so the ramp must keep exactly ten characters.
static_assert(kRamp.size() == 10);
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string hex_byte(std::uint8_t value) {
  // Two digits and the terminating zero that snprintf writes.
  std::array<char, 3> digits{};
  std::snprintf(digits.data(), digits.size(), "%02X", value);
  return digits.data();
}

// Items joined into lines: a line is emitted (with indent) as soon as it grows past the limit.
std::string wrapped_items(std::span<const std::uint8_t> bytes, std::string_view indent,
                          std::string_view prefix, std::string_view separator, std::string_view last) {
  std::string text, line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    line += prefix;
    line += hex_byte(bytes[i]);
    line += i + 1 < bytes.size() ? separator : last;
    if (line.size() > kListLineLimit) {
      text.append(indent).append(line).append("\n");
      line.clear();
    }
  }
  // Writes the unfinished last line; nothing is left here when the final item itself pushed its
  // line past the limit.
  if (!line.empty()) text.append(indent).append(line).append("\n");
  return text;
}

}  // namespace

std::string PascalByteArrayText(std::string_view name, std::span<const std::uint8_t> bytes) {
  const std::string size = std::string(name) + "_Size";
  std::string text = "const\n";
  text += "  " + size + " = " + std::to_string(bytes.size()) + ";\n";
  text += "  " + std::string(name) + " : array [0.." + size + " - 1] of byte = (\n";
  return text + wrapped_items(bytes, "    ", "$", ",", ");");
}

std::string CByteListText(std::span<const std::uint8_t> bytes) {
  return "\\\\ Size=" + std::to_string(bytes.size()) + "\n" + wrapped_items(bytes, "", "0x", ",", "");
}

std::string Base64Text(std::span<const std::uint8_t> bytes) {
  std::string encoded;
  // Each started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
  encoded.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t group = std::uint32_t{bytes[i]} << 16;
    if (n > 1) group |= std::uint32_t{bytes[i + 1]} << 8;
    if (n > 2) group |= bytes[i + 2];
    // n bytes fill n + 1 characters and the rest is padding. The single byte 0x4D gives the group
    // 0x4D0000, whose first two 6-bit values are 19 and 16, hence "TQ==".
    for (std::size_t k = 0; k < 4; ++k)
      encoded += k <= n ? kBase64Alphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  std::string text;
  // The append stops at the end of encoded, so the last line may be shorter; empty input yields no
  // line at all.
  for (std::size_t at = 0; at < encoded.size(); at += kBase64LineLength)
    text.append(encoded, at, kBase64LineLength).append("\n");
  return text;
}

std::string TextPicture(const TLMBitmap& bitmap) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  // A 24-bit copy for other formats, so that the rows below are walked one pointer per row.
  std::unique_ptr<TLMBitmap> converted;
  const TLMBitmap* source = &bitmap;
  if (bitmap.PixelFormat() != TLMPixelFormat::lm24RGB && !bitmap.IsEmpty()) {
    // The caller's bitmap is const, so the conversion works on a copy, which converted keeps alive
    // while source points to it.
    converted = std::make_unique<TLMBitmap>(bitmap);
    converted->SetPixelFormat(TLMPixelFormat::lm24RGB);
    source = converted.get();
  }
  if (source->IsEmpty()) return {};
  std::string text;
  text.reserve(static_cast<std::size_t>(source->Width() + 1) * source->Height());
  for (int y = 0; y < source->Height(); ++y) {
    const auto* pixel = static_cast<const TRGB*>(source->ScanLine(y));
    for (int x = 0; x < source->Width(); ++x, ++pixel) {
      // The weights act as percentages, and the integer division drops the fraction.
      const int gray = (pixel->r * settings.GrayWeightRed + pixel->g * settings.GrayWeightGreen +
                        pixel->b * settings.GrayWeightBlue) / 100;
      // A gray of 128 gives 4.52, rounded to 5, which draws ':'. The clamp keeps the index inside
      // the ramp even when the weights do not add up to 100.
      const long index = std::lround(gray / 255.0 * 9);
      text += kRamp[static_cast<std::size_t>(std::clamp(index, 0L, 9L))];
    }
    text += '\n';
  }
  return text;
}

}  // namespace lumora
