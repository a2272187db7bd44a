// The metadata of a parameter record as TIFF tags: without EXIF data the image description and
// the resolution; with EXIF data the EXIF block (its main-directory tags, the EXIF directory with
// its interoperability directory, and the GPS directory when the record has a GPS version).
//
// WriteTiffMetadataStream writes a whole TIFF structure without image data: the header, one
// directory, then the data block that every out-of-line value points into. The TIFF codec's page
// writer and the EXIF segment builder reuse AddTiffMetadataTags; its reader reuses
// ReadTiffMetadataTags. Reading never raises for bad data: what cannot be read stays at its
// default.
#pragma once

#include <cstdint>

namespace lumora {

class TIOParams;
class TLMTIFFIFDWriter;
class TLMTIFFIFDReader;
class TStream;

// Adds the metadata tags of params to dir; out-of-line values and the sub-directories go to data.
void AddTiffMetadataTags(TLMTIFFIFDWriter& dir, TStream& data, const TIOParams& params);

// A little-endian TIFF structure without image data, written at the stream position (offsets are
// stream positions, so callers write it at the start of a fresh stream).
void WriteTiffMetadataStream(TStream& stream, const TIOParams& params);

// Fills params from the metadata tags of page (a loaded directory of a TIFF structure read
// through stream): resolution, orientation, image description and the EXIF block.
void ReadTiffMetadataTags(TStream& stream, const TLMTIFFIFDReader& page, TIOParams& params);

// Reads the metadata of the first directory of the TIFF structure that starts at base; false when
// there is no valid header or directory (params unchanged).
bool ReadTiffMetadataStream(TStream& stream, TIOParams& params, std::int64_t base = 0);

}  // namespace lumora
