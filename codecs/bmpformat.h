// The layout facts of device-independent bitmaps that the BMP reader, writer and run-length coder
// share: header sizes and what BmpVersion each stands for, compression codes, and the row length.
// All multi-byte fields of the format are little-endian.
#pragma once

#include <cstdint>

namespace lumora::bmp {

inline constexpr std::uint16_t kSignature = 0x4D42;  // "BM"
inline constexpr int kFileHeaderSize = 14;

// Info header sizes that name a layout, with the BmpVersion each gives.
inline constexpr std::uint32_t kCoreHeaderSize = 12;   // OS/2 v1: 16-bit width and height
inline constexpr std::uint32_t kInfoHeaderSize = 40;   // v3: the layout every other header starts with
inline constexpr std::uint32_t kOs2v2HeaderSize = 64;  // the 40-byte layout and 24 ignored bytes
inline constexpr std::uint32_t kV4HeaderSize = 108;    // with colour masks and colour space
inline constexpr std::uint32_t kV5HeaderSize = 124;    // with rendering intent and profile

inline constexpr std::uint8_t kVersionOther = 0;  // "v1": any other header size
inline constexpr std::uint8_t kVersionV3 = 1;
inline constexpr std::uint8_t kVersionCore = 2;   // "OS/2 v1"
inline constexpr std::uint8_t kVersionOs2v2 = 3;  // "OS/2 v2"
inline constexpr std::uint8_t kVersionV4 = 4;
inline constexpr std::uint8_t kVersionV5 = 5;

// Compression codes of the info header.
inline constexpr std::uint32_t kCompressionNone = 0;
inline constexpr std::uint32_t kCompressionRle8 = 1;
inline constexpr std::uint32_t kCompressionRle4 = 2;
inline constexpr std::uint32_t kCompressionBitFields = 3;

// Offset of the colour masks within the headers that carry them (52 bytes and more).
inline constexpr std::uint32_t kMaskOffset = 40;

// Bytes of one stored row: padded to a multiple of 4.
constexpr std::int64_t RowBytes(std::int64_t width, int bitCount) { return (width * bitCount + 31) / 32 * 4; }

}  // namespace lumora::bmp
