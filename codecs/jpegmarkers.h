// JPEG segments the codec handles itself, apart from libjpeg: the ICC profile that files carry in
// APP2 "ICC_PROFILE" chunks (collected from a stream before decoding, split into chunks for
// writing). The marker list itself, with the order segments are written in and the EXIF and ICC
// segment tests, is io/lmmetadata.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/lmmetadata.h"

namespace lumora {

class TStream;

inline constexpr std::uint8_t kJpegAPP1 = 0xE1;
inline constexpr std::uint8_t kJpegAPP2 = 0xE2;
inline constexpr std::uint8_t kJpegAPP13 = 0xED;
inline constexpr std::uint8_t kJpegAPP14 = 0xEE;
inline constexpr std::uint8_t kJpegCOM = 0xFE;

// The most data one segment holds (its 16-bit length counts itself).
inline constexpr std::size_t kJpegMaxSegmentData = 65533;

// Most profile bytes one APP2 chunk carries when the writer splits a profile.
inline constexpr std::size_t kIccChunkBytes = 32000;

// The profile in the ICC chunks that precede the frame header of the JPEG data at the stream's
// position: chunks joined in chunk order, empty when there are none. The walk stops at the frame
// header, at the end of image, at a bogus segment length, or once the chunk count announced by the
// chunks has been found. The stream is read in 64 KiB blocks and left where it was.
std::vector<std::uint8_t> ReadJpegIccProfile(TStream& stream);

// The APP2 segment data that carry profile: "ICC_PROFILE", a zero byte, the 1-based chunk number,
// the chunk count, then at most kIccChunkBytes of the profile. Empty for an empty profile and for
// one too large for the 255 chunks a count byte allows.
std::vector<std::vector<std::uint8_t>> IccProfileSegments(std::span<const std::uint8_t> profile);

}  // namespace lumora
