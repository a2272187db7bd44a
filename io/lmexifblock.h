// The TIFF structure of an EXIF block (what follows "Exif" 0 0 in a JPEG file's APP1 segment):
// the main directory with the record's EXIF main-directory tags, the EXIF directory (with its
// interoperability directory and maker note) and the GPS directory, and, when the record has an
// EXIF thumbnail, a second directory holding the thumbnail as one old-style JPEG stream (tags 513
// and 514). Offsets count from the structure's first byte, as EXIF readers expect.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

class TIOParams;

// The block of params' EXIF fields (params.Exif.HasData should be set: without it the main
// directory holds the plain description and resolution tags). Empty when the thumbnail cannot be
// written (the structure without it would lose the picture silently).
std::vector<std::uint8_t> BuildExifTiffBlock(const TIOParams& params);

}  // namespace lumora
