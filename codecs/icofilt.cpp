// The icon and cursor directories, the choice of the image, and the codec table entries. A file is
// read as: the 6-byte header (for icons, "BM" there means a Windows bitmap, read as one), the whole
// directory (it must fit the stream), the chosen entry, then its image at the entry's offset: a PNG
// stream (icons only), read by the PNG reader within the entry's bytes, or a bitmap (icodib.cpp).
// Resources have no header and no directory: the image starts at the stream's position (a
// cursor's with its hot spot).
#include "codecs/icofilt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmpfilt.h"
#include "codecs/bmpformat.h"
#include "codecs/icodib.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/pngfilt.h"
#include "image/lmmask.h"
#include "io/lmbufferedstreams.h"
#include "io/lmioparams.h"
#include "io/lmprobe.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::int64_t kHeaderBytes = 6;
constexpr std::int64_t kEntryBytes = 16;
constexpr std::uint16_t kIconType = 1;
constexpr std::uint16_t kCursorType = 2;
// An image starts with at least an info header (or the first bytes of a PNG stream).
constexpr std::int64_t kLeastImageBytes = 40;
constexpr std::array<std::uint8_t, 8> kPngSignature = {137, 'P', 'N', 'G', 13, 10, 26, 10};
constexpr int kRecordedEntries = 16;  // IcoSizes and IcoBitCount
constexpr int kDefaultRecordedBits = 24;

struct TIconHeader {
  std::uint16_t Reserved = 0;
  std::uint16_t Type = 0;
  std::uint16_t Count = 0;
};

struct TDirectoryEntry {
  TIconEntryFacts Facts;  // Facts.BitCount is the icon's bit count field
  std::uint16_t Field1 = 0, Field2 = 0;  // planes and bit count in icons, the hot spot in cursors
  std::uint32_t Size = 0, Offset = 0;
};

TIconHeader header_of(const std::array<std::uint8_t, kHeaderBytes>& bytes) {
  return {LoadU16LE(&bytes[0]), LoadU16LE(&bytes[2]), LoadU16LE(&bytes[4])};
}

TIconHeader read_header(TStream& stream) {
  std::array<std::uint8_t, kHeaderBytes> bytes;
  ReadExact(stream, bytes.data(), kHeaderBytes, "header");
  return header_of(bytes);
}

bool directory_fits(TStream& stream, std::int64_t start, const TIconHeader& header) {
  return start + kHeaderBytes + kEntryBytes * header.Count <= stream.Size();
}

// The whole directory after the header; fails when the stream cannot hold it.
std::vector<TDirectoryEntry> read_directory(TStream& stream, std::int64_t start, const TIconHeader& header) {
  if (!directory_fits(stream, start, header))
    FailCodec(TLMFailure::Truncated, "a directory of " + std::to_string(header.Count) + " entries does not fit the file");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kEntryBytes * header.Count));
  ReadExact(stream, bytes.data(), static_cast<std::int64_t>(bytes.size()), "directory");
  std::vector<TDirectoryEntry> entries(header.Count);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    TLMByteReader reader(std::span<const std::uint8_t>(bytes).subspan(i * kEntryBytes, kEntryBytes));
    TDirectoryEntry& entry = entries[i];
    entry.Facts.Width = reader.U8();
    entry.Facts.Height = reader.U8();
    entry.Facts.ColorCount = reader.U8();
    reader.Skip(1);  // reserved
    entry.Field1 = reader.U16LE();
    entry.Field2 = reader.U16LE();
    entry.Facts.BitCount = entry.Field2;
    entry.Size = reader.U32LE();
    entry.Offset = reader.U32LE();
  }
  return entries;
}

const TDirectoryEntry& chosen_entry(const std::vector<TDirectoryEntry>& entries, std::int32_t index) {
  if (index < 0 || static_cast<std::size_t>(index) >= entries.size())
    FailCodec(TLMFailure::BadHeader, "no image " + std::to_string(index) + " in a directory of " +
                                         std::to_string(entries.size()));
  return entries[static_cast<std::size_t>(index)];
}

// Sizes (0 standing for 256) and bit depths of the first 16 entries; a bit count of 0 is the one
// the colour count needs, else 24.
void record_entries(TIOParams& params, const std::vector<TDirectoryEntry>& entries) {
  const std::size_t recorded = std::min<std::size_t>(entries.size(), kRecordedEntries);
  for (std::size_t i = 0; i < recorded; ++i) {
    const TIconEntryFacts& facts = entries[i].Facts;
    params.IcoSizes[i] = {facts.Width == 0 ? 256 : facts.Width, facts.Height == 0 ? 256 : facts.Height};
    const int bits = facts.BitCount != 0 ? facts.BitCount : BitsForColors(facts.ColorCount);
    params.IcoBitCount[i] = bits != 0 ? bits : kDefaultRecordedBits;
  }
}

void seek_to_image(TStream& stream, std::int64_t start, const TDirectoryEntry& entry) {
  if (start + entry.Offset + kLeastImageBytes > stream.Size())
    FailCodec(TLMFailure::Truncated, "the image at offset " + std::to_string(entry.Offset) + " lies past the end of the file");
  stream.SetPosition(start + entry.Offset);
}

bool at_png_stream(TStream& stream) {
  std::array<std::uint8_t, kPngSignature.size()> bytes{};
  const std::int64_t position = stream.Position();
  const bool png = stream.Read(bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) &&
                   bytes == kPngSignature;
  stream.SetPosition(position);
  return png;
}

// A PNG entry reads no further than its own bytes (size < 0: the rest of the stream), and only up
// to its last row: writers commonly state sizes that leave out the closing chunk.
void read_png_image(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    std::int64_t size, bool headerOnly) {
  TLMBufferedReadStream image(stream, true, 0, size);
  ReadPngStream(image, bitmap, params, progress, headerOnly, false);
}

void read_icon(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TIconDibOptions& options,
               std::unique_ptr<TLMMask>& mask, TProgressRec& progress) {
  if (params.IsResource) {
    if (at_png_stream(stream))
      read_png_image(stream, bitmap, params, progress, -1, options.HeaderOnly);
    else
      ReadIconDib(stream, bitmap, params, progress, std::nullopt, options, mask);
    return;
  }
  const std::int64_t start = stream.Position();
  const TIconHeader header = read_header(stream);
  if (header.Reserved == bmp::kSignature) {
    stream.SetPosition(start);
    TBmpReadOptions bitmapOptions;
    bitmapOptions.HeaderOnly = options.HeaderOnly;
    ReadBmpStream(stream, bitmap, params, progress, bitmapOptions, mask);
    return;
  }
  const std::vector<TDirectoryEntry> entries = read_directory(stream, start, header);
  const TDirectoryEntry& entry = chosen_entry(entries, params.IcoImageIndex);
  params.SetImageCount(header.Count);
  record_entries(params, entries);
  options.AnyWidthByte = std::any_of(entries.begin(), entries.end(), [](const auto& e) { return e.Facts.Width != 0; });
  seek_to_image(stream, start, entry);
  if (at_png_stream(stream)) {
    read_png_image(stream, bitmap, params, progress, entry.Size, options.HeaderOnly);
    params.SetImageCount(header.Count);
    return;
  }
  ReadIconDib(stream, bitmap, params, progress, entry.Facts, options, mask);
}

void read_cursor(TStream& stream, TLMBitmap& bitmap, TIOParams& params, const TIconDibOptions& options,
                 std::unique_ptr<TLMMask>& mask, TProgressRec& progress) {
  if (params.IsResource) {
    std::array<std::uint8_t, 4> hotSpot;
    ReadExact(stream, hotSpot.data(), hotSpot.size(), "hot spot");
    params.CurXHotSpot = LoadU16LE(&hotSpot[0]);
    params.CurYHotSpot = LoadU16LE(&hotSpot[2]);
    ReadIconDib(stream, bitmap, params, progress, std::nullopt, options, mask);
    return;
  }
  const std::int64_t start = stream.Position();
  const TIconHeader header = read_header(stream);
  const std::vector<TDirectoryEntry> entries = read_directory(stream, start, header);
  const TDirectoryEntry& entry = chosen_entry(entries, params.CurImageIndex);
  params.SetImageCount(header.Count);
  params.CurXHotSpot = entry.Field1;
  params.CurYHotSpot = entry.Field2;
  seek_to_image(stream, start, entry);
  TIconEntryFacts facts = entry.Facts;
  facts.BitCount = 0;  // the field holds the hot spot
  ReadIconDib(stream, bitmap, params, progress, facts, options, mask);
}

TIconDibOptions icon_options(const TIOParams& params, TIco256Check check, bool headerOnly) {
  TIconDibOptions options;
  options.Native = params.IsNativePixelFormat;
  options.Background = params.IcoBackground;
  options.Check = check;
  options.HeaderOnly = headerOnly;
  return options;
}

}  // namespace

void ReadIcoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TIco256Check check,
                   std::unique_ptr<TLMMask>& mask, TProgressRec& progress, bool headerOnly) {
  GuardCodec(progress, [&] {
    TIconDibOptions options = icon_options(params, check, headerOnly);
    read_icon(stream, bitmap, params, options, mask, progress);
  });
}

void ReadCurStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, bool headerOnly,
                   std::unique_ptr<TLMMask>& mask, TProgressRec& progress) {
  GuardCodec(progress, [&] {
    TIconDibOptions options;
    options.Cursor = true;
    options.Background = params.CurBackground;
    options.HeaderOnly = headerOnly;
    read_cursor(stream, bitmap, params, options, mask, progress);
  });
}

void LoadIcoStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  ReadIcoStream(stream, bitmap, params, TIco256Check::icIgnore, context.AlphaMask, progress, context.HeaderOnly);
}

void LoadCurStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  ReadCurStream(stream, bitmap, params, context.HeaderOnly, context.AlphaMask, progress);
}

int CountIconImages(TStream& stream) {
  const TPositionGuard guard(stream);
  std::array<std::uint8_t, kHeaderBytes> bytes;
  if (ReadFully(stream, bytes.data(), kHeaderBytes) != kHeaderBytes) return 0;
  const TIconHeader header = header_of(bytes);
  const bool directory = header.Reserved == 0 && (header.Type == kIconType || header.Type == kCursorType);
  return directory && directory_fits(stream, guard.Position(), header) ? header.Count : 0;
}

}  // namespace lumora
