// The layout facts of PCX files that the reader, the writer and the multi-page container share:
// the 128-byte header, the palettes and the run-length code. All multi-byte fields are
// little-endian.
#pragma once

#include <cstdint>

namespace lumora::pcx {

inline constexpr int kHeaderSize = 128;
// Header field offsets.
inline constexpr int kManufacturer = 0;
inline constexpr int kVersion = 1;
inline constexpr int kEncoding = 2;
inline constexpr int kBitsPerPixel = 3;  // of one plane
inline constexpr int kXMin = 4;
inline constexpr int kYMin = 6;
inline constexpr int kXMax = 8;
inline constexpr int kYMax = 10;
inline constexpr int kHorizontalDpi = 12;
inline constexpr int kVerticalDpi = 14;
inline constexpr int kHeaderPalette = 16;  // 16 colours, red, green, blue
inline constexpr int kPlanes = 65;
inline constexpr int kBytesPerLine = 66;   // of one plane line
inline constexpr int kPaletteInfo = 68;

inline constexpr std::uint8_t kPaintbrush = 10;  // the manufacturer byte
inline constexpr std::uint8_t kEncodingNone = 0;
inline constexpr std::uint8_t kEncodingRunLength = 1;
inline constexpr int kHeaderColors = 16;

// 8-bit single-plane files end with a marker byte and 256 colours (red, green, blue).
inline constexpr std::uint8_t kPaletteMarker = 12;
inline constexpr int kTrailingPaletteBytes = 768;

// Run-length code of a plane line: a byte with both top bits set counts (its low 6 bits) copies of
// the byte after it; any other byte stands for itself.
inline constexpr std::uint8_t kRunFlag = 0xC0;
inline constexpr int kMaxRun = 63;

}  // namespace lumora::pcx
