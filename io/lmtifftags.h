// The numbering of TIFF structures that the reader and the writer share: tag numbers, field types
// and their sizes, the values of the compression, photometric and sample-format tags, and
// rationals made from floating values. The directory reader is io/lmtiffifdreader.h, the
// directory builder io/lmtiffifdwriter.h.
//
// The tags of the EXIF, GPS and interoperability directories are listed with the record's fields
// they carry, in io/lmtiffmeta.cpp, which reads and writes them from one table.
#pragma once

#include <cstdint>

namespace lumora {

// Field types, numbered as in files.
enum class TLMTIFFType : std::uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIfd = 13,
  ttLong8 = 16,
  ttSLong8 = 17,
  ttIfd8 = 18,
};

// Bytes of one value of a type; 0 for a type number the format does not define.
int TiffTypeSize(std::uint16_t type);

namespace tifftag {

// Image and page tags.
inline constexpr std::uint16_t kNewSubfileType = 254;
inline constexpr std::uint16_t kImageWidth = 256;
inline constexpr std::uint16_t kImageLength = 257;
inline constexpr std::uint16_t kBitsPerSample = 258;
inline constexpr std::uint16_t kCompression = 259;
inline constexpr std::uint16_t kPhotometric = 262;
inline constexpr std::uint16_t kFillOrder = 266;
inline constexpr std::uint16_t kDocumentName = 269;
inline constexpr std::uint16_t kImageDescription = 270;
inline constexpr std::uint16_t kStripOffsets = 273;
inline constexpr std::uint16_t kOrientation = 274;
inline constexpr std::uint16_t kSamplesPerPixel = 277;
inline constexpr std::uint16_t kRowsPerStrip = 278;
inline constexpr std::uint16_t kStripByteCounts = 279;
inline constexpr std::uint16_t kXResolution = 282;
inline constexpr std::uint16_t kYResolution = 283;
inline constexpr std::uint16_t kPlanarConfig = 284;
inline constexpr std::uint16_t kPageName = 285;
inline constexpr std::uint16_t kXPosition = 286;
inline constexpr std::uint16_t kYPosition = 287;
inline constexpr std::uint16_t kT4Options = 292;
inline constexpr std::uint16_t kT6Options = 293;
inline constexpr std::uint16_t kResolutionUnit = 296;
inline constexpr std::uint16_t kPageNumber = 297;
inline constexpr std::uint16_t kTransferFunction = 301;
inline constexpr std::uint16_t kSoftware = 305;
inline constexpr std::uint16_t kPredictor = 317;
inline constexpr std::uint16_t kColorMap = 320;
inline constexpr std::uint16_t kTileWidth = 322;
inline constexpr std::uint16_t kTileLength = 323;
inline constexpr std::uint16_t kCleanFaxData = 327;
inline constexpr std::uint16_t kSubIfds = 330;
inline constexpr std::uint16_t kExtraSamples = 338;
inline constexpr std::uint16_t kSampleFormat = 339;
inline constexpr std::uint16_t kJpegTables = 347;
// Old-style JPEG.
inline constexpr std::uint16_t kJpegProcess = 512;
inline constexpr std::uint16_t kJpegInterchange = 513;
inline constexpr std::uint16_t kJpegInterchangeLength = 514;
inline constexpr std::uint16_t kJpegRestartInterval = 515;
inline constexpr std::uint16_t kJpegQuantTables = 519;
inline constexpr std::uint16_t kJpegDcTables = 520;
inline constexpr std::uint16_t kJpegAcTables = 521;
inline constexpr std::uint16_t kYCbCrSubsampling = 530;
// Metadata blocks.
inline constexpr std::uint16_t kXmp = 700;
inline constexpr std::uint16_t kImagingAnnotations = 32932;
inline constexpr std::uint16_t kIptc = 33723;
inline constexpr std::uint16_t kPhotoshopResources = 34377;
inline constexpr std::uint16_t kIccProfile = 34675;
inline constexpr std::uint16_t kImageSourceData = 37724;
// Sub-directories.
inline constexpr std::uint16_t kExifDirectory = 34665;
inline constexpr std::uint16_t kGpsDirectory = 34853;
inline constexpr std::uint16_t kInteropDirectory = 40965;  // in the EXIF directory
inline constexpr std::uint16_t kMakerNote = 37500;          // in the EXIF directory

}  // namespace tifftag

// Compression tag values.
enum class TTiffCompression : std::uint32_t {
  None = 1,
  CcittHuffman = 2,
  CcittGroup3 = 3,
  CcittGroup4 = 4,
  Lzw = 5,
  OldJpeg = 6,
  Jpeg = 7,
  AdobeDeflate = 8,
  PackBits = 32773,
  Deflate = 32946,
};

// Photometric interpretation tag values.
enum class TTiffPhotometric : std::uint32_t {
  WhiteIsZero = 0,
  BlackIsZero = 1,
  RGB = 2,
  Palette = 3,
  TransparencyMask = 4,
  Separated = 5,
  YCbCr = 6,
  CIELab = 8,
};

// Sample format tag values.
enum class TTiffSampleFormat : std::uint32_t { Unsigned = 1, Signed = 2, Float = 3, Undefined = 4 };

struct TLMRational {
  std::int32_t Numerator = 0;  // carries the sign
  std::uint32_t Denominator = 1;
  friend bool operator==(const TLMRational&, const TLMRational&) = default;
};
// The closest fraction found by continued-fraction expansion (error below 5e-9 or the largest
// terms below 2^31). Magnitudes below 1e-19 and above 1e19 give ±1/999999999 and ±999999999/1.
TLMRational RationalFromDouble(double value);

}  // namespace lumora
