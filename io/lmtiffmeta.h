// The metadata of a parameter record as TIFF tags: without EXIF data the image description and
// the resolution; with EXIF data the EXIF block (its main-directory tags, the EXIF directory with
// its interoperability directory and maker note, and the GPS directory when the record has a GPS
// version).
//
// The TIFF writer (codecs/tiffilt.h, WriteTiffStream) adds these tags to every directory it writes,
// pages and the structure without image data alike; the EXIF and GPS directory writers can also be
// used on their own. Its reader uses ReadTiffMetadataTags. Reading never raises for bad data: what
// cannot be read stays at its default.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "io/lmtiffifdreader.h"

namespace lumora {

class TIOParams;
class TLMTIFFIFDWriter;
class TStream;

struct TIOExifData;

// Adds the metadata tags of params to dir; out-of-line values and the sub-directories go to data
// (at offsets from dir's base).
void AddTiffMetadataTags(TLMTIFFIFDWriter& dir, TStream& data, const TIOParams& params);

// A little-endian TIFF structure without image data at the stream's position: the header, one
// directory with the metadata tags of params, then the block every out-of-line value points into
// (offsets count from the header). The persistent form of the parameter record stores it.
void WriteTiffMetadataStream(TStream& stream, const TIOParams& params);

// The EXIF directory of exif (with its interoperability directory and maker note) and the GPS
// directory (only when exif has a GPS version), each written at the next even position of data
// with its values after it; main gets the tag that points at it (34665, 34853).
void AddTiffExifDirectory(TLMTIFFIFDWriter& main, TStream& data, const TIOExifData& exif);
void AddTiffGpsDirectory(TLMTIFFIFDWriter& main, TStream& data, const TIOExifData& exif);

// The directories whose tags describe one page: the page itself (loaded by the caller) and the
// EXIF, GPS and interoperability directories it points at, absent when it has none or they
// cannot be read.
struct TLMTiffPageDirectories {
  explicit TLMTiffPageDirectories(TLMTIFFIFDReader page) : Page(std::move(page)) {}

  TLMTIFFIFDReader Page;
  std::optional<TLMTIFFIFDReader> Exif, Gps, Interop;

  // Loads the three from the page's tags 34665, 34853 and the EXIF directory's 40965. The EXIF and
  // interoperability offsets count from the page's base, or from the stream's start when
  // exifOffsetsFromBase is false (EXIF blocks of some containers hold absolute positions).
  void LoadSubDirectories(bool exifOffsetsFromBase);
};

// Fills params from the metadata tags of the directories: resolution, orientation, image
// description and the EXIF block (main-directory EXIF tags, the EXIF, interoperability and GPS
// directories). The record has EXIF data when the page points at an EXIF directory, or always
// when exifBlock says the structure is an EXIF block (a JPEG's APP1 segment).
void ReadTiffMetadataTags(const TLMTiffPageDirectories& directories, TIOParams& params, bool exifBlock);

// The factor from a resolution unit (tag 296) to inches: 2.54 for centimetres, else 1.
double TiffResolutionFactor(std::int64_t unit);

// Reads the metadata of the first directory of the TIFF structure that starts at base; false when
// there is no valid header or directory (params unchanged).
bool ReadTiffMetadataStream(TStream& stream, TIOParams& params, std::int64_t base = 0);

}  // namespace lumora
