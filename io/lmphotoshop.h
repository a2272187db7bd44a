// Photoshop image resources, the blocks that JPEG files carry in an APP13 segment after the
// signature "Photoshop 3.0" and a zero byte. Each resource is "8BIM", a 16-bit id, a name (a
// Pascal string padded to an even length), a 32-bit size and the data, padded to an even length;
// every number is big-endian. Two resources matter to the library: 0x0404 holds the IPTC datasets
// and 0x03ED the print resolution.
//
// Every offset and size is checked against the segment: a resource that does not fit ends the
// walk, and nothing is read outside the bytes given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <vector>

namespace lumora {

inline constexpr std::uint16_t kPhotoshopResolutionResource = 0x03ED;
inline constexpr std::uint16_t kPhotoshopIptcResource = 0x0404;
// An MD5 digest of the IPTC resource that tells readers whether the IPTC and XMP data agree.
inline constexpr std::uint16_t kPhotoshopIptcDigestResource = 0x0425;

// Whether APP13 data begins with "Photoshop 3.0" and a zero byte.
bool IsPhotoshopSegment(std::span<const std::uint8_t> segment);

// The data of the first resource with this id; none when there is no such resource.
std::optional<std::span<const std::uint8_t>> PhotoshopResourceData(std::span<const std::uint8_t> segment,
                                                                   std::uint16_t id);

// Overwrites the resolution resource in place, when the segment has one of at least 16 bytes: both
// resolutions as 16.16 fixed-point numbers, every unit field 1 (pixels per inch, inches). False
// when there is none.
bool SetPhotoshopResolution(std::span<std::uint8_t> segment, std::int32_t dpiX, std::int32_t dpiY);

// A Photoshop segment holding the resources of segment with the one of this id replaced by data (in
// its place, or added at the end when there is none; removed when data is empty) and the resources
// of drop left out. The other resources are kept as they are; a segment whose resources cannot all
// be read is replaced as a whole. Empty when no resource would be left.
std::vector<std::uint8_t> ReplacePhotoshopResource(std::span<const std::uint8_t> segment, std::uint16_t id,
                                                   std::span<const std::uint8_t> data,
                                                   std::initializer_list<std::uint16_t> drop = {});

}  // namespace lumora
