// A JPEG file's EXIF block (an APP1 segment: "Exif" 0 0 and a TIFF structure), read with the TIFF
// reader: the EXIF fields and orientation into a record, the thumbnail image of the structure's
// second directory, and the orientation rewritten in place; and built anew from a record by the
// TIFF writer.
//
// The TIFF reader checks every offset and count of the structure against the segment and walks
// only the directories it needs, so hostile data can neither read outside the segment nor loop.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumora {

class TIOParams;
class TLMBitmap;

// Copies the EXIF fields (params.Exif with HasData set) and the EXIF orientation of the segment
// into params. False, and params unchanged, when the segment holds no readable EXIF structure.
bool ReadExifSegment(std::span<const std::uint8_t> segment, TIOParams& params);

// Rewrites the orientation field of the main directory in place (in the block's byte order), so
// that a block kept with pixels already turned upright says so. False when the segment has no
// such field.
bool SetExifSegmentOrientation(std::span<std::uint8_t> segment, std::uint16_t orientation);

// Reads the thumbnail image of the segment (its second directory, usually an embedded JPEG
// stream) into thumbnail; false, with thumbnail empty, when there is none or it cannot be read.
bool ReadExifThumbnail(std::span<const std::uint8_t> segment, TLMBitmap& thumbnail);

// The EXIF segment of the record's EXIF fields and orientation: "Exif" 0 0, then the TIFF writer's
// EXIF structure (io/lmexifblock.h: the fields, and the thumbnail as the second directory). A
// thumbnail that would make the segment too large for JPEG, or that cannot be written, is left
// out; empty when even the fields alone do not fit.
std::vector<std::uint8_t> BuildExifSegment(const TIOParams& params);

}  // namespace lumora
