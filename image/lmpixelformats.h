// Pixel formats of the image container, their per-format tables, the blue-green-red colour record
// TRGB and the row-length rule. These values are stored in files (the raw bitmap format among
// them): never reorder the enumerations.
#pragma once

#include <array>
#include <cstdint>

#include "platform/colors.h"

namespace lumora {

enum class TLMPixelFormat : std::uint8_t {
  lmNull,    // no image
  lm1g,      // 1 bit; bit 7 of a byte is its leftmost pixel; 1 = white
  lm8p,      // palette index
  lm8g,      // gray 0..255
  lm16g,     // gray, 16-bit little-endian
  lm24RGB,   // bytes blue, green, red
  lm32f,     // gray as a 32-bit float, 0.0 black .. 1.0 white
  lmCMYK,    // bytes C, M, Y, K, each 255 minus the ink amount
  lmRGB48,   // 16-bit little-endian red, green, blue (red first)
  lmCIELab,  // byte L (L* × 2.55), signed byte a*, signed byte b*
  lm32RGB,   // bytes blue, green, red, and an unused or alpha byte
};
static_assert(static_cast<int>(TLMPixelFormat::lm24RGB) == 5);
static_assert(static_cast<int>(TLMPixelFormat::lm32RGB) == 10);
inline constexpr int kPixelFormatCount = 11;

enum class TLMLocation : std::uint8_t { lmMemory, lmFile, lmTBitmap };
static_assert(static_cast<int>(TLMLocation::lmTBitmap) == 2);

inline constexpr std::array<int, kPixelFormatCount> kPixelFormatBitCount = {0,  1,  8,  8,  16, 24,
                                                                            32, 32, 48, 24, 32};
inline constexpr std::array<int, kPixelFormatCount> kPixelFormatChannels = {0, 1, 1, 1, 1, 3,
                                                                            1, 4, 3, 3, 4};

constexpr int BitCountOf(TLMPixelFormat format) {
  return kPixelFormatBitCount[static_cast<std::size_t>(format)];
}
constexpr int ChannelsOf(TLMPixelFormat format) {
  return kPixelFormatChannels[static_cast<std::size_t>(format)];
}

// Bytes of one row of width pixels of bitCount bits, padded to a multiple of alignment bits.
constexpr std::int64_t RowLength(std::int64_t width, int bitCount, int alignment = 32) {
  return (width * bitCount + alignment - 1) / alignment * (alignment / 8);
}
static_assert(RowLength(3, 24) == 12 && RowLength(3, 24, 8) == 9 && RowLength(1, 1) == 4);

// A colour as stored in 24-bit pixels and palettes: blue, green, red.
struct TRGB {
  std::uint8_t b = 0, g = 0, r = 0;
  friend constexpr bool operator==(const TRGB&, const TRGB&) = default;
};
static_assert(sizeof(TRGB) == 3);

constexpr TRGB CreateRGB(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return TRGB{b, g, r}; }

// A toolkit colour as TRGB (system colours resolved first).
inline TRGB TColor2TRGB(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return CreateRGB(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}
constexpr TColor TRGB2TColor(TRGB c) { return RGBColor(c.r, c.g, c.b); }

}  // namespace lumora
