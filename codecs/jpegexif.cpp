// The EXIF structure is the TIFF reader's: a parameters-only read of its first directory gives
// the fields, a read of its second directory the thumbnail. Building it is the TIFF writer's
// (io/lmexifblock.h); here it only gets its header and is kept within a segment's size.
#include "codecs/jpegexif.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "codecs/jpegmarkers.h"
#include "codecs/tiffilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmexifblock.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lmtiffifdreader.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::array<std::uint8_t, 6> kExifHeader = {'E', 'x', 'i', 'f', 0, 0};
constexpr std::size_t kExifHeaderBytes = kExifHeader.size();
constexpr int kThumbnailDirectory = 1;

// The TIFF structure of an EXIF segment; empty when the segment is none.
std::span<const std::uint8_t> exif_structure(std::span<const std::uint8_t> segment) {
  if (!IsExifSegment(segment) || segment.size() < kExifHeaderBytes) return {};
  return segment.subspan(kExifHeaderBytes);
}

// "Exif" 0 0 and the TIFF writer's EXIF structure of params; empty when it cannot be built.
std::vector<std::uint8_t> exif_segment(const TIOParams& params) {
  const std::vector<std::uint8_t> block = BuildExifTiffBlock(params);
  if (block.empty()) return {};
  std::vector<std::uint8_t> segment(kExifHeaderBytes + block.size());
  std::copy(kExifHeader.begin(), kExifHeader.end(), segment.begin());
  std::copy(block.begin(), block.end(), segment.begin() + kExifHeaderBytes);
  return segment;
}

}  // namespace

std::vector<std::uint8_t> BuildExifSegment(const TIOParams& params) {
  std::vector<std::uint8_t> segment = exif_segment(params);
  const TLMBitmap* thumbnail = params.ExifThumbnail();
  if ((segment.empty() || segment.size() > kJpegMaxSegmentData) && thumbnail != nullptr && !thumbnail->IsEmpty()) {
    TIOParams fields;
    fields.AssignMetadata(params);
    fields.FreeExifThumbnail();
    segment = exif_segment(fields);
  }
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
