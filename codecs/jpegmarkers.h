// JPEG segments the codec handles itself, apart from libjpeg: the ICC profile that files carry in
// APP2 "ICC_PROFILE" chunks (collected from a stream before decoding, split into chunks for
// writing) and the order in which a marker list is written.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class TStream;
class TLMMarkerList;

inline constexpr std::uint8_t kJpegAPP1 = 0xE1;
inline constexpr std::uint8_t kJpegAPP2 = 0xE2;
inline constexpr std::uint8_t kJpegAPP14 = 0xEE;
inline constexpr std::uint8_t kJpegCOM = 0xFE;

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

// Indexes of markers in the order they are written: by marker code (ICC chunks among themselves
// by chunk number, other segments of one code keeping their order), then the first EXIF APP1
// segment exchanged with the first APP1 segment, so that EXIF comes first among APP1 segments.
std::vector<int> JpegMarkerWriteOrder(const TLMMarkerList& markers);

// Whether APP1 data is an EXIF block ("Exif" and a zero byte).
bool IsExifSegment(std::span<const std::uint8_t> data);

}  // namespace lumora
