// The layout facts of Targa files that the reader and the writer share: the 18-byte header, the
// image types, the descriptor bits, the TGA 2.0 footer and extension area. All multi-byte fields
// are little-endian.
#pragma once

#include <cstdint>
#include <string_view>

namespace lumora::tga {

inline constexpr int kHeaderSize = 18;
// Header field offsets.
inline constexpr int kIdLength = 0;
inline constexpr int kColorMapType = 1;
inline constexpr int kImageType = 2;
inline constexpr int kColorMapFirst = 3;
inline constexpr int kColorMapLength = 5;
inline constexpr int kColorMapEntryBits = 7;
inline constexpr int kXOrigin = 8;
inline constexpr int kYOrigin = 10;
inline constexpr int kWidth = 12;
inline constexpr int kHeight = 14;
inline constexpr int kPixelDepth = 16;
inline constexpr int kDescriptor = 17;

// Image types; the run-length encoded forms add kRunLength to the uncompressed ones.
inline constexpr std::uint8_t kColorMapped = 1;
inline constexpr std::uint8_t kTrueColor = 2;
inline constexpr std::uint8_t kGray = 3;
inline constexpr std::uint8_t kRunLength = 8;

// Image descriptor: the number of alpha bits, and where the first stored pixel lies.
inline constexpr std::uint8_t kAlphaBitsMask = 0x0F;
inline constexpr std::uint8_t kRightToLeft = 0x10;
inline constexpr std::uint8_t kTopDown = 0x20;

// A run-length packet header: the high bit marks a repeat packet, the low 7 bits hold count - 1.
inline constexpr std::uint8_t kRepeatPacket = 0x80;
inline constexpr int kMaxPacket = 128;

// The 26-byte footer that ends a TGA 2.0 file.
inline constexpr int kFooterSize = 26;
inline constexpr std::string_view kFooterSignature{"TRUEVISION-XFILE.\0", 18};

// The extension area and the offsets of its fields.
inline constexpr int kExtensionSize = 495;
inline constexpr int kAuthorName = 2;
inline constexpr int kNameFieldBytes = 41;  // author and job name: 40 characters and a zero byte
inline constexpr int kDateTime = 367;       // month, day, year, hour, minute, second
inline constexpr int kJobName = 379;
inline constexpr int kKeyColor = 470;       // 0, red, green, blue
inline constexpr int kAspectRatio = 474;    // numerator, denominator
inline constexpr int kGamma = 478;          // numerator, denominator

}  // namespace lumora::tga
