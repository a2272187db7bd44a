// The part of a JPEG file's EXIF block that the JPEG reader itself needs: the orientation, the
// resolution and its unit, the interoperability index and version, the three dates, and where the
// JPEG thumbnail lies. The rest of the block (camera, exposure and GPS data) is read by the
// metadata services.
//
// EXIF data is a small TIFF structure after the six bytes "Exif" 0 0 of an APP1 segment. Every
// offset and count in it is checked against the segment; only the main directory, its EXIF and
// interoperability directories and the thumbnail directory are visited, so hostile data can
// neither read outside the segment nor loop.
#pragma once

#include <cstdint>
#include <span>

namespace lumora {

class TIOParams;

// Fills params.Exif (HasData, XResolution, YResolution, ResolutionUnit, DateTime,
// DateTimeOriginal, DateTimeDigitized, InteropIndex, InteropVersion) and the EXIF orientation
// from the fields the segment has. False, and params unchanged, when the segment holds no readable
// EXIF structure.
bool ReadExifSegment(std::span<const std::uint8_t> segment, TIOParams& params);

// Rewrites the orientation field of the main directory in place (in the block's byte order), so
// that a block kept with pixels already turned upright says so. False when the segment has no
// such field.
bool SetExifSegmentOrientation(std::span<std::uint8_t> segment, std::uint16_t orientation);

// The JPEG data of the thumbnail image (second directory, tags 513 and 514), a view into segment;
// empty when there is none or it does not lie inside the segment.
std::span<const std::uint8_t> ExifJpegThumbnail(std::span<const std::uint8_t> segment);

}  // namespace lumora
