// The EXIF structure is the TIFF reader's: a parameters-only read of its first directory gives
// the fields, a read of its second directory the thumbnail. Building it is the TIFF writer's
// metadata structure, to which the thumbnail's directory is chained here.
#include "codecs/jpegexif.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "codecs/jpegfilt.h"
#include "codecs/jpegmarkers.h"
#include "codecs/tiffilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lmtiffifdreader.h"
#include "io/lmtiffifdwriter.h"
#include "io/lmtiffmeta.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::array<std::uint8_t, 6> kExifHeader = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t kExifHeaderBytes = kExifHeader.size();
constexpr int kThumbnailDirectory = 1;
constexpr std::uint16_t kOldJpegCompression = 6;
constexpr double kThumbnailDpi = 72;

// The TIFF structure of an EXIF segment; empty when the segment is none.
std::span<const std::uint8_t> exif_structure(std::span<const std::uint8_t> segment) {
  if (!IsExifSegment(segment) || segment.size() < kExifHeaderBytes) return {};
  return segment.subspan(kExifHeaderBytes);
}

// The thumbnail as a JPEG stream written with the default choices and no metadata of its own.
std::vector<std::uint8_t> thumbnail_jpeg(const TLMBitmap& thumbnail) {
  TMemoryStream stream;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WriteJpegStream(stream, thumbnail, params, progress);
  if (aborting) return {};
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

// The offset of the directory at dirOffset from the structure's start, in the little-endian
// structure the TIFF writer made, becomes next's.
void link_next_directory(TMemoryStream& structure, std::uint32_t dirOffset, std::uint32_t next) {
  std::uint8_t count[2];
  structure.SetPosition(dirOffset);
  structure.ReadBuffer(count, sizeof count);
  std::uint8_t offset[4];
  StoreU32LE(offset, next);
  structure.SetPosition(dirOffset + 2 + 12 * std::int64_t{LoadU16LE(count)});
  structure.WriteBuffer(offset, sizeof offset);
}

// Appends the thumbnail's directory (the compression, a resolution and where the JPEG stream lies)
// and the stream to the structure, after its first directory.
void append_thumbnail_directory(TMemoryStream& structure, std::span<const std::uint8_t> jpeg) {
  std::uint8_t header[8];
  structure.SetPosition(0);
  structure.ReadBuffer(header, sizeof header);
  const std::uint32_t first = LoadU32LE(header + 4);

  structure.SetPosition(structure.Size());
  PadTiffToEven(structure);
  const auto jpegOffset = static_cast<std::uint32_t>(structure.Position());
  structure.WriteBuffer(jpeg.data(), static_cast<std::int64_t>(jpeg.size()));
  TLMTIFFIFDWriter dir;
  TMemoryStream data;
  dir.AddShort(tifftag::kCompression, kOldJpegCompression);
  dir.AddRational(data, tifftag::kXResolution, kThumbnailDpi);
  dir.AddRational(data, tifftag::kYResolution, kThumbnailDpi);
  dir.AddShort(tifftag::kResolutionUnit, 2);
  dir.AddLong(tifftag::kJpegInterchange, jpegOffset);
  dir.AddLong(tifftag::kJpegInterchangeLength, static_cast<std::uint32_t>(jpeg.size()));
  link_next_directory(structure, first, PlaceTiffDirectory(structure, 0, dir, data));
}

std::vector<std::uint8_t> exif_segment(const TIOParams& params, std::span<const std::uint8_t> thumbnail) {
  TMemoryStream structure;
  WriteTiffMetadataStream(structure, params);
  if (!thumbnail.empty()) append_thumbnail_directory(structure, thumbnail);
  const auto bytes = structure.Bytes();
  std::vector<std::uint8_t> segment(kExifHeaderBytes + bytes.size());
  std::copy(kExifHeader.begin(), kExifHeader.end(), segment.begin());
  std::copy(bytes.begin(), bytes.end(), segment.begin() + kExifHeaderBytes);
  return segment;
}

}  // namespace

std::vector<std::uint8_t> BuildExifSegment(const TIOParams& params) {
  const TLMBitmap* thumbnail = params.ExifThumbnail();
  const std::vector<std::uint8_t> jpeg =
      thumbnail != nullptr && !thumbnail->IsEmpty() ? thumbnail_jpeg(*thumbnail) : std::vector<std::uint8_t>();
  std::vector<std::uint8_t> segment = exif_segment(params, jpeg);
  if (segment.size() > kJpegMaxSegmentData && !jpeg.empty()) segment = exif_segment(params, {});
  if (segment.size() > kJpegMaxSegmentData) segment.clear();
  return segment;
}

bool ReadExifSegment(std::span<const std::uint8_t> segment, TIOParams& params) {
  const auto structure = exif_structure(segment);
  if (structure.empty()) return false;
  TMemoryViewStream stream(structure);
  TIOParams read;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TTiffReadOptions options;
  options.ParamsOnly = true;
  options.ExifBlock = true;
  ReadTiffStream(stream, nullptr, read, progress, options);
  if (aborting) return false;
  params.Exif = read.Exif;
  params.SetExifOrientation(read.ExifOrientation());
  return true;
}

bool ReadExifThumbnail(std::span<const std::uint8_t> segment, TLMBitmap& thumbnail) {
  const auto structure = exif_structure(segment);
  if (structure.empty()) return false;
  TMemoryViewStream stream(structure);
  TIOParams params;
  params.SetImageIndex(kThumbnailDirectory);
  params.ReadMetadata = false;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TTiffReadOptions options;
  options.Thumbnail = true;
  options.IgnoreAlpha = true;
  ReadTiffStream(stream, &thumbnail, params, progress, options);
  if (!aborting && !thumbnail.IsEmpty()) return true;
  thumbnail.Clear();
  return false;
}

bool SetExifSegmentOrientation(std::span<std::uint8_t> segment, std::uint16_t orientation) {
  const auto structure = exif_structure(segment);
  if (structure.empty()) return false;
  TMemoryViewStream stream(structure);
  const auto header = ReadTiffHeader(stream, 0);
  if (!header) return false;
  TLMTIFFIFDReader directory(stream, *header, 0);
  directory.LoadDirectory(header->FirstOffset);
  if (directory.EntryType(tifftag::kOrientation) != static_cast<std::uint16_t>(TLMTIFFType::ttShort)) return false;
  const auto position = directory.ValuePosition(tifftag::kOrientation);
  if (!position) return false;
  std::uint8_t* value = segment.data() + kExifHeaderBytes + *position;
  if (header->LittleEndian)
    StoreU16LE(value, orientation);
  else
    StoreU16BE(value, orientation);
  return true;
}

}  // namespace lumora
