// The content tests of format detection, one per format signature. Each looks at a probe's bytes
// from its start and answers yes or no; bad or short data only makes a test answer no (a failing
// stream still raises, the detector catches that). Size thresholds such as "more than 12 bytes"
// belong to the tests: a stream too short for them is never taken for that format.
// The detector (lmdetect.cpp) decides the order; codecs may reuse a test or a counter.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace lumora {

class TStream;
class TStreamProbe;

bool IsJfifStreamHeader(TStreamProbe& probe);  // "JFIF" stream header of a saved JPEG
bool IsGif(TStreamProbe& probe);
bool IsPcxStreamHeader(TStreamProbe& probe);  // "PCX2" stream header
bool IsShortPcxHeader(TStreamProbe& probe);   // the older "PCX" + zero header
bool IsBmp(TStreamProbe& probe);
bool IsPcx(TStreamProbe& probe);
bool IsTiffStreamHeader(TStreamProbe& probe);  // "TIFF" stream header
bool IsPng(TStreamProbe& probe);
bool IsDicom(TStreamProbe& probe);
bool IsIcon(TStreamProbe& probe);
bool IsCursor(TStreamProbe& probe);
bool IsTarga(TStreamProbe& probe);
// Up to 501 whitespace-separated tokens ("#" comments skipped to the end of their line): the first
// is "P1" to "P6" and the next two are positive integers.
bool IsAnymap(TStreamProbe& probe);
bool IsJpeg2000File(TStreamProbe& probe);
bool IsJpeg2000CodeStream(TStreamProbe& probe);
bool IsAvi(TStreamProbe& probe);
bool IsDcx(TStreamProbe& probe);
bool IsWmf(TStreamProbe& probe);
bool IsEmf(TStreamProbe& probe);
bool IsPsd(TStreamProbe& probe);
bool IsVectorObjectsFile(TStreamProbe& probe);
bool IsLayersFile(TStreamProbe& probe);
bool IsLayersAndObjectsFile(TStreamProbe& probe);
// Signatures of camera-raw files that share TIFF's byte-order mark or have their own header.
bool IsCameraRawHeader(TStreamProbe& probe);

// What detection learns from the first image file directory of a TIFF-structured stream.
struct TTiffDirectoryFacts {
  bool HasWidth = false, HasHeight = false;
  std::optional<std::uint64_t> Width, Height;  // when given as one integer
  bool HasDngVersion = false;            // tag 50706 as 4 bytes
  bool HasRawPhotometric = false;        // tag 262 as one SHORT: colour-filter array or linear raw
  bool HasSubIfds = false, HasTiffEpStandard = false;  // tags 330 and 37398
  unsigned HDPhotoTags = 0;              // one bit per HD Photo tag found

  bool HoldsImageSize() const { return HasWidth && HasHeight; }
  // A TIFF that holds raw sensor data and must not be read as TIFF.
  bool HoldsRawSensorData() const;
  bool HoldsHDPhotoTags() const;
};
// Classic TIFF or BigTIFF in either byte order, as the TIFF reader accepts them.
TTiffDirectoryFacts ReadTiffDirectoryFacts(TStreamProbe& probe);
// An HD Photo file: "II" and a little-endian classic directory at the offset in bytes 4 to 7.
TTiffDirectoryFacts ReadHDPhotoDirectoryFacts(TStreamProbe& probe);

// Offset of the first JPEG start of image (FF D8 FF) that begins within the first `positions`
// bytes of `bytes`.
std::optional<std::size_t> FindJpegStart(std::span<const std::uint8_t> bytes, std::size_t positions);

// A multipage PCX: the identifier, then a table of 32-bit page offsets (from the start of the file)
// ended by a zero entry; at most kDcxMaxPages entries are read.
inline constexpr std::uint32_t kDcxMagic = 987654321;
inline constexpr std::size_t kDcxMaxPages = 1024;
// Pages in the page table of a multipage PCX at the stream's position (0 when it is none).
int CountDcxPages(TStream& stream);
// The page offsets of that table, in table order (none when the stream holds no multipage PCX).
std::vector<std::uint32_t> DcxPageOffsets(TStream& stream);

}  // namespace lumora
