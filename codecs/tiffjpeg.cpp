// Each JPEG strip or tile is decoded on its own into a scratch image by the JPEG reader (with the
// page's tables, its CMYK samples taken as inks, no metadata) and its rows copied into place.
#include "codecs/tiffjpeg.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/tiffcontext.h"
#include "io/lmprogress.h"
#include "io/lmtifftags.h"

namespace lumora {

namespace {

constexpr std::uint64_t kMaxStrips = 65536;

// Rows of source copied into target at (x, y), both of one pixel format.
void copy_rows(const TLMBitmap& source, TLMBitmap& target, int x, int y, int width, int rows) {
  width = std::min(width, source.Width());
  rows = std::min(rows, source.Height());
  const int bits = target.BitCount();
  const auto bytes = static_cast<std::size_t>((static_cast<std::int64_t>(width) * bits + 7) / 8);
  const auto offset = static_cast<std::size_t>(static_cast<std::int64_t>(x) * bits / 8);
  for (int r = 0; r < rows; ++r)
    std::memcpy(static_cast<std::uint8_t*>(target.ScanLine(y + r)) + offset, source.ScanLine(r), bytes);
}

// The pixels alone: the page carries the metadata and the colour profile.
TJpegReadOptions pixel_options(bool native) {
  TJpegReadOptions options;
  options.NativePixelFormat = native;
  options.PreScanIcc = false;
  options.ColorManagement = false;
  options.Metadata = false;
  return options;
}

// Strips and tiles are bare JPEG streams: their tables may be the page's, their CMYK samples are
// inks, and their colour space is the page's photometric interpretation.
TJpegReadOptions strip_options(const TTIFFReaderContext& c, bool native, TStream* tables) {
  TJpegReadOptions options = pixel_options(native);
  options.Tables = tables;
  options.InvertedCMYK = true;
  switch (c.Photometric) {
    case TTiffPhotometric::RGB: options.CodedColorSpace = TJpegColorSpace::jcsRGB; break;
    case TTiffPhotometric::YCbCr: options.CodedColorSpace = TJpegColorSpace::jcsYCbCr; break;
    case TTiffPhotometric::Separated: options.CodedColorSpace = TJpegColorSpace::jcsCMYK; break;
    default: break;
  }
  return options;
}

}  // namespace

TTiffJpegDecoder::TTiffJpegDecoder(const TTIFFReaderContext& context, bool native)
    : FTables(context.JpegTables.data(), static_cast<std::int64_t>(context.JpegTables.size())),
      FOptions(strip_options(context, native, context.JpegTables.empty() ? nullptr : &FTables)) {}

// Each chunk is decoded into the scratch image and copied into place: libjpeg writing rows of the
// image itself (cold memory) is slower than a copy from the scratch image, which stays in cache.
bool TTiffJpegDecoder::Decode(std::span<const std::uint8_t> data, TLMBitmap& target, int x, int y, int width, int rows,
                              TLMFailureInfo& failure) {
  TMemoryViewStream stream(data.data(), static_cast<std::int64_t>(data.size()));
  FTables.SetPosition(0);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  const int decoded = ReadJpegStream(stream, FScratch, FParams, progress, FOptions);
  if (decoded > 0) {
    if (FScratch.PixelFormat() != target.PixelFormat()) FScratch.SetPixelFormat(target.PixelFormat());
    copy_rows(FScratch, target, x, y, width, std::min(rows, decoded));
  }
  if (decoded == 0 && progress.IsAborting()) {
    failure = progress.Failure();
    return false;
  }
  return true;
}

namespace {

void put16(std::vector<std::uint8_t>& out, std::size_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void put_segment(std::vector<std::uint8_t>& out, std::uint8_t marker, const std::vector<std::uint8_t>& body) {
  out.insert(out.end(), {0xFF, marker});
  put16(out, body.size() + 2);
  out.insert(out.end(), body.begin(), body.end());
}

}  // namespace

std::vector<std::uint8_t> OldJpegChunkHeader(const TTIFFReaderContext& c, int width, int rows) {
  const std::size_t components = static_cast<std::size_t>(c.SamplesPerPixel);
  if ((components != 1 && components != 3) || c.OldJpegQuantTables.empty() || c.OldJpegDcTables.empty() ||
      c.OldJpegAcTables.empty() || width > 0xFFFF || rows > 0xFFFF)
    return {};
  const auto table_of = [](std::size_t component, std::size_t tables) { return std::min(component, tables - 1); };
  std::vector<std::uint8_t> out = {0xFF, 0xD8};
  for (std::size_t i = 0; i < c.OldJpegQuantTables.size(); ++i) {
    std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(i)};
    body.insert(body.end(), c.OldJpegQuantTables[i].begin(), c.OldJpegQuantTables[i].end());
    put_segment(out, 0xDB, body);
  }
  for (const auto& [tables, tableClass] : {std::pair{&c.OldJpegDcTables, 0x00}, std::pair{&c.OldJpegAcTables, 0x10}}) {
    for (std::size_t i = 0; i < tables->size(); ++i) {
      std::vector<std::uint8_t> body = {static_cast<std::uint8_t>(tableClass | i)};
      body.insert(body.end(), (*tables)[i].begin(), (*tables)[i].end());
      put_segment(out, 0xC4, body);
    }
  }
  const bool subsampled = c.Photometric == TTiffPhotometric::YCbCr && components == 3;
  std::vector<std::uint8_t> frame = {8};
  put16(frame, static_cast<std::size_t>(rows));
  put16(frame, static_cast<std::size_t>(width));
  frame.push_back(static_cast<std::uint8_t>(components));
  for (std::size_t k = 0; k < components; ++k) {
    const int sampling = k == 0 && subsampled ? (c.YCbCrSubsamplingX << 4) | c.YCbCrSubsamplingY : 0x11;
    frame.insert(frame.end(), {static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>(sampling),
                               static_cast<std::uint8_t>(table_of(k, c.OldJpegQuantTables.size()))});
  }
  put_segment(out, 0xC0, frame);
  if (c.OldJpegRestartInterval > 0 && c.OldJpegRestartInterval <= 0xFFFF) {
    std::vector<std::uint8_t> interval;
    put16(interval, static_cast<std::size_t>(c.OldJpegRestartInterval));
    put_segment(out, 0xDD, interval);
  }
  std::vector<std::uint8_t> scan = {static_cast<std::uint8_t>(components)};
  for (std::size_t k = 0; k < components; ++k) {
    const std::size_t dc = table_of(k, c.OldJpegDcTables.size()), ac = table_of(k, c.OldJpegAcTables.size());
    scan.insert(scan.end(), {static_cast<std::uint8_t>(k + 1), static_cast<std::uint8_t>((dc << 4) | ac)});
  }
  scan.insert(scan.end(), {0, 63, 0});
  put_segment(out, 0xDA, scan);
  return out;
}

bool IsOldJpegPage(const TTIFFReaderContext& c) {
  const bool embedded = c.Compression == TTiffCompression::OldJpeg ||
                        (c.OldJpegOffset >= 0 && c.Compression != TTiffCompression::Lzw &&
                         c.Compression != TTiffCompression::Jpeg);
  return embedded && c.OldJpegOffset >= 0 && c.OldJpegProcess < 2;
}

// Writers that keep the scan in the strips end each strip on a byte boundary and start the next
// with fresh predictions, as a restart marker would; the stream gets a restart interval of one
// strip (when strips are whole rows of coding units) and a marker between strips.
std::uint32_t strip_restart_interval(const TTIFFReaderContext& c) {
  const bool subsampled = c.Photometric == TTiffPhotometric::YCbCr && c.SamplesPerPixel == 3;
  const int unitWidth = 8 * (subsampled ? c.YCbCrSubsamplingX : 1);
  const int unitHeight = 8 * (subsampled ? c.YCbCrSubsamplingY : 1);
  if (c.RowsPerStrip % unitHeight != 0 || c.RowsPerStrip >= c.Height) return 0;
  const std::uint64_t units = static_cast<std::uint64_t>(c.RowsPerStrip / unitHeight) *
                              ((static_cast<std::uint64_t>(c.Width) + unitWidth - 1) / unitWidth);
  return units <= 0xFFFF ? static_cast<std::uint32_t>(units) : 0;
}

void append_scan_strips(const TTIFFReaderContext& c, TStream& stream, const std::vector<std::uint64_t>& strips,
                        const std::vector<std::uint64_t>& counts, std::vector<std::uint8_t>& data) {
  const std::int64_t size = stream.Size();
  const std::uint32_t interval = strip_restart_interval(c);
  if (interval > 0)
    data.insert(data.end(),
                {0xFF, 0xDD, 0, 4, static_cast<std::uint8_t>(interval >> 8), static_cast<std::uint8_t>(interval)});
  for (std::size_t i = 0; i < strips.size() && static_cast<std::int64_t>(data.size()) < size; ++i) {
    const std::int64_t at = c.Base + static_cast<std::int64_t>(std::min<std::uint64_t>(strips[i], size));
    const std::uint64_t stated = i < counts.size() ? counts[i] : 0;
    const std::int64_t count =
        std::min<std::int64_t>(static_cast<std::int64_t>(std::min<std::uint64_t>(stated, size)), size - at);
    if (count <= 0) continue;
    if (i > 0 && interval > 0) data.insert(data.end(), {0xFF, static_cast<std::uint8_t>(0xD0 + (i - 1) % 8)});
    const std::size_t end = data.size();
    data.resize(end + static_cast<std::size_t>(count));
    stream.SetPosition(at);
    data.resize(end + static_cast<std::size_t>(std::max<std::int64_t>(stream.Read(data.data() + end, count), 0)));
  }
}

// The interchange stream lies at tag 513's offset for tag 514's length (to the end of the stream
// when that is missing); it is a whole JPEG file, markers and all, or its beginning up to the scan
// when the strips hold the scan (they are then appended in order).
void ReadOldJpegPage(TTIFFReaderContext& c, TStream& stream, TLMBitmap& bitmap, bool native) {
  const std::int64_t size = stream.Size();
  const std::int64_t start = c.Base + c.OldJpegOffset;
  if (c.OldJpegOffset < 0 || start >= size) FailCodec(TLMFailure::BadHeader, "the JPEG stream lies outside the file");
  const std::int64_t length = c.OldJpegLength > 0 ? std::min(c.OldJpegLength, size - start) : size - start;
  std::vector<std::uint8_t> data(static_cast<std::size_t>(length));
  stream.SetPosition(start);
  ReadExact(stream, data.data(), length, "the JPEG stream");

  const auto outside = [&](std::uint64_t offset) {
    return offset < static_cast<std::uint64_t>(c.OldJpegOffset) ||
           offset >= static_cast<std::uint64_t>(c.OldJpegOffset + length);
  };
  // The strips together are never more than the file: a list that claims more is cut there.
  const std::vector<std::uint64_t> strips = c.Page().Unsigneds(tifftag::kStripOffsets, kMaxStrips);
  const std::vector<std::uint64_t> counts = c.Page().Unsigneds(tifftag::kStripByteCounts, kMaxStrips);
  if (!strips.empty() && outside(strips.front())) append_scan_strips(c, stream, strips, counts, data);
  TMemoryViewStream jpeg(data.data(), static_cast<std::int64_t>(data.size()));
  TIOParams params;
  ReadJpegStream(jpeg, bitmap, params, c.Progress, pixel_options(native));
  c.Params.Width = bitmap.Width();
  c.Params.Height = bitmap.Height();
}

}  // namespace lumora
