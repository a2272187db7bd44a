// The PCX reader and the codec table entries. Reading goes: header, the 256-colour palette from the
// end of the data when the file has one, parameters, then the rows from the top: the plane lines of
// a row are decoded together (a run may go on from one plane line, and one row, into the next) and
// moved into the row by the transfer of the file's layout.
//
// Layouts: 1 bit × 1 plane -> lm1g as stored (a set bit is white); 2, 4 and 8 bits × 1 plane ->
// colours of the header palette (the trailing palette for 8 bits); 1 bit × 2 to 4 planes -> bit x of
// plane p adds 2^p to the header-palette index of pixel x; 8 bits × 3 planes -> red, green and blue
// plane lines.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lmbytesource.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmrunlength.h"
#include "codecs/pcxfilt.h"
#include "codecs/pcxformat.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprobe.h"
#include "io/lmprogress.h"
#include "io/lmstreamheader.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace pcx;
using enum TLMPixelFormat;

// Uncompressed plane lines are stored as they are: a file must hold a fair part of what it announces.
constexpr std::uint64_t kLeastShareHeld = 64;
// Two coded bytes stand for at most 63.
constexpr std::uint64_t kMaxRunExpansion = 32;
constexpr std::uint8_t kShortHeader[] = {'P', 'C', 'X', 0};

struct THeader {
  std::uint8_t Version = 0;
  std::uint8_t Encoding = 0;
  int Bits = 0;    // per pixel of one plane
  int Planes = 0;
  int Width = 0, Height = 0;
  std::uint16_t DpiX = 0, DpiY = 0;
  int BytesPerLine = 0;
  std::array<TRGB, kHeaderColors> Colors{};

  bool Packed() const { return Planes == 1; }
  bool Planar1Bit() const { return Bits == 1 && Planes > 1; }
  bool HasTrailingPalette() const { return Planes == 1 && Bits > 4; }
  std::int64_t RowBytes() const { return std::int64_t{Planes} * BytesPerLine; }
};

bool supported_layout(int bits, int planes) {
  if (planes == 1) return bits == 1 || bits == 2 || bits == 4 || bits == 8;
  return (bits == 1 && planes >= 2 && planes <= 4) || (bits == 8 && planes == 3);
}

TRGB rgb_at(const std::uint8_t* p) { return CreateRGB(p[0], p[1], p[2]); }

THeader read_header(TStream& stream) {
  std::array<std::uint8_t, kHeaderSize> bytes;
  ReadExact(stream, bytes.data(), kHeaderSize, "header");
  if (bytes[kManufacturer] != kPaintbrush)
    FailCodec(TLMFailure::BadHeader, "manufacturer byte " + std::to_string(bytes[kManufacturer]) + ", not 10");
  THeader header;
  header.Version = bytes[kVersion];
  header.Encoding = bytes[kEncoding];
  header.Bits = bytes[kBitsPerPixel];
  header.Planes = bytes[kPlanes];
  if (header.Encoding != kEncodingNone && header.Encoding != kEncodingRunLength)
    FailCodec(TLMFailure::BadHeader, "encoding " + std::to_string(header.Encoding));
  if (header.Bits > 8) FailCodec(TLMFailure::BadHeader, std::to_string(header.Bits) + " bits per plane");
  if (header.Planes == 0) FailCodec(TLMFailure::BadHeader, "no planes");
  const int width = LoadU16LE(&bytes[kXMax]) - LoadU16LE(&bytes[kXMin]) + 1;
  const int height = LoadU16LE(&bytes[kYMax]) - LoadU16LE(&bytes[kYMin]) + 1;
  if (width <= 0 || height <= 0) FailCodec(TLMFailure::BadHeader, "a window that ends before it starts");
  header.Width = width;
  header.Height = height;
  header.DpiX = LoadU16LE(&bytes[kHorizontalDpi]);
  header.DpiY = LoadU16LE(&bytes[kVerticalDpi]);
  header.BytesPerLine = LoadU16LE(&bytes[kBytesPerLine]);
  for (int i = 0; i < kHeaderColors; ++i) header.Colors[i] = rgb_at(&bytes[kHeaderPalette + 3 * i]);
  return header;
}

// The 256 colours that end the data of 8-bit single-plane files.
std::vector<TRGB> read_trailing_palette(TStream& stream, std::int64_t start, std::int64_t length) {
  if (length < kHeaderSize + kTrailingPaletteBytes)
    FailCodec(TLMFailure::Truncated, "the file has no room for its 256-colour palette");
  std::array<std::uint8_t, kTrailingPaletteBytes> bytes;
  stream.SetPosition(start + length - kTrailingPaletteBytes);
  ReadExact(stream, bytes.data(), kTrailingPaletteBytes, "256-colour palette");
  std::vector<TRGB> colors(256);
  for (int i = 0; i < 256; ++i) colors[i] = rgb_at(&bytes[3 * i]);
  stream.SetPosition(start + kHeaderSize);
  return colors;
}

void set_params(TIOParams& params, const THeader& header, const std::vector<TRGB>& trailing) {
  params.Width = params.StoredWidth = header.Width;
  params.Height = params.StoredHeight = header.Height;
  params.SetImageCount(1);
  const auto& settings = GlobalSettings();
  const bool resolutionGiven = header.DpiX != 0 && header.DpiY != 0;
  params.SetDpiX(resolutionGiven ? header.DpiX : settings.DefaultDpiX);
  params.SetDpiY(resolutionGiven ? header.DpiY : settings.DefaultDpiY);
  params.PcxVersion = header.Version;
  params.PcxCompression = header.Encoding;
  params.BitsPerSample = header.Bits;
  params.SamplesPerPixel = header.Planes;
  // Indexes of n bits use the first 2^n colours of the header (of the 16 it holds).
  const auto header_colors = [&](int bits) {
    params.ColorMap.assign(header.Colors.begin(), header.Colors.begin() + (bits >= 4 ? kHeaderColors : 1 << bits));
  };
  if (header.HasTrailingPalette()) {
    params.ColorMap = trailing;
  } else if (header.Planar1Bit()) {
    // Planes of one bit make one index of as many bits.
    params.BitsPerSample = header.Planes;
    params.SamplesPerPixel = 1;
    header_colors(header.Planes);
  } else if (header.Bits < 8) {
    header_colors(header.Bits);
  } else {
    params.FreeColorMap();
  }
}

// Refuses a layout no row is decoded from, or lines too short for the width; header facts, so also
// when only the header is asked for.
void check_layout(const THeader& header) {
  if (!supported_layout(header.Bits, header.Planes))
    FailCodec(TLMFailure::Unsupported, std::to_string(header.Planes) + " planes of " + std::to_string(header.Bits) + " bits");
  if (std::int64_t{header.BytesPerLine} * 8 < std::int64_t{header.Width} * header.Bits)
    FailCodec(TLMFailure::BadHeader, "plane lines of " + std::to_string(header.BytesPerLine) + " bytes for " +
                                         std::to_string(header.Width) + " pixels");
}

// Refuses before allocation what the pixel limit or the data cannot hold.
void check_pixel_data(const THeader& header, std::int64_t available) {
  RequireDecodedSize(header.Width, header.Height);
  const auto dataBytes = CheckedMul(header.RowBytes(), header.Height);
  if (!dataBytes) FailCodec(TLMFailure::TooLarge);
  const std::uint64_t expansion = header.Encoding == kEncodingRunLength ? kMaxRunExpansion : kLeastShareHeld;
  if (!DataCanHold(available, static_cast<std::uint64_t>(*dataBytes), expansion))
    FailCodec(TLMFailure::Truncated, "the file holds far less than the " + std::to_string(*dataBytes) +
                                         " bytes of plane lines its header announces");
}

// Decodes count bytes of plane lines into out: first what run has left, then the code in the
// source's buffer, literals and runs as they come (a run the count cuts leaves its rest in run).
// Returns the bytes decoded; fewer than count only when the data ended.
std::uint32_t decode_lines(TLMByteSource& source, TLMRunPacket& run, std::uint8_t* out, std::uint32_t count) {
  std::uint8_t* o = out;
  std::uint8_t* const end = out + count;
  while (o < end) {
    if (run.Remaining > 0) {
      const std::size_t n = std::min<std::size_t>(run.Remaining, static_cast<std::size_t>(end - o));
      std::memset(o, run.Value[0], n);
      o += n;
      run.Remaining -= static_cast<std::uint32_t>(n);
      continue;
    }
    const std::span<const std::uint8_t> window = source.Window();
    if (window.empty()) break;
    const std::uint8_t* p = window.data();
    const std::uint8_t* const stop = p + window.size();
    while (p < stop && o < end) {
      const std::uint8_t code = *p;
      if ((code & kRunFlag) != kRunFlag) {
        *o++ = code;
        ++p;
        continue;
      }
      if (p + 1 == stop) break;  // the run's value lies beyond the buffer
      const std::size_t n = code & kMaxRun;
      const std::uint8_t value = p[1];
      p += 2;
      const std::size_t here = std::min<std::size_t>(n, static_cast<std::size_t>(end - o));
      if (here == 1) {
        *o++ = value;
      } else {
        std::memset(o, value, here);
        o += here;
      }
      if (here < n) {
        run.Remaining = static_cast<std::uint32_t>(n - here);
        run.Value[0] = value;
      }
    }
    const bool valueBeyond = p + 1 == stop && o < end && run.Remaining == 0 && (*p & kRunFlag) == kRunFlag;
    source.Consume(static_cast<std::size_t>(p - window.data()));
    if (valueBeyond) {
      std::uint8_t code = 0;
      source.Next(code);
      if (!source.Next(run.Value[0])) break;
      run.Remaining = code & kMaxRun;
    }
  }
  return static_cast<std::uint32_t>(o - out);
}

// Moves the rows of one image into its target.
class TPcxDecoder {
public:
  TPcxDecoder(TLMByteSource& source, TLMBitmap& bitmap, TProgressRec& progress, const THeader& header,
              const std::vector<TRGB>& trailing)
      : FSource(source),
        FBitmap(bitmap),
        FProgress(progress),
        FHeader(header),
        FTable(MakeColorTable(header.HasTrailingPalette() ? std::span<const TRGB>(trailing)
                                                          : std::span<const TRGB>(header.Colors))),
        FLine(static_cast<std::size_t>(header.RowBytes())) {}

  void DecodeRows() {
    const TLMAccessScope writeOnly(FBitmap, lmaWrite);
    for (int y = 0; y < FHeader.Height; ++y) {
      FProgress.Report(static_cast<int>(std::int64_t{y} * 100 / FHeader.Height));
      if (FProgress.IsAborting()) return;
      const bool complete = DecodeRow();
      TransferRow(y);
      if (!complete) {
        FProgress.Abort(TLMFailure::Truncated, "the data ends in row " + std::to_string(y + 1) + " of " +
                                                   std::to_string(FHeader.Height));
        return;
      }
    }
  }

private:
  // The plane lines of one row into FLine; false (and the rest 0) when the data ends inside them.
  bool DecodeRow() {
    const auto count = static_cast<std::uint32_t>(FLine.size());
    std::uint32_t filled = 0;
    if (FHeader.Encoding == kEncodingRunLength)
      filled = decode_lines(FSource, FRun, FLine.data(), count);
    else
      filled = static_cast<std::uint32_t>(FSource.Read(FLine.data(), FLine.size()));
    if (filled == count) return true;
    std::memset(FLine.data() + filled, 0, count - filled);
    return false;
  }

  void TransferRow(int y) {
    void* target = FBitmap.ScanLine(y);
    const int width = FHeader.Width;
    if (FHeader.Planar1Bit()) {
      TransferPlanarBits(static_cast<TRGB*>(target));
    } else if (FHeader.Packed() && FHeader.Bits == 1) {
      std::memcpy(target, FLine.data(), static_cast<std::size_t>((width + 7) / 8));
    } else if (FHeader.Packed()) {
      LookupIndexes(FLine.data(), FHeader.Bits, FTable, static_cast<TRGB*>(target), width);
    } else {
      const std::uint8_t* red = FLine.data();
      const std::uint8_t* green = red + FHeader.BytesPerLine;
      const std::uint8_t* blue = green + FHeader.BytesPerLine;
      auto* colors = static_cast<TRGB*>(target);
      for (int x = 0; x < width; ++x) colors[x] = TRGB{blue[x], green[x], red[x]};
    }
  }

  void TransferPlanarBits(TRGB* colors) {
    for (int x = 0; x < FHeader.Width; ++x) {
      const std::size_t byte = static_cast<std::size_t>(x) >> 3;
      const int shift = 7 - (x & 7);
      unsigned index = 0;
      for (int p = 0; p < FHeader.Planes; ++p)
        index |= ((FLine[static_cast<std::size_t>(p) * FHeader.BytesPerLine + byte] >> shift) & 1u) << p;
      colors[x] = FTable[index];
    }
  }

  TLMByteSource& FSource;
  TLMBitmap& FBitmap;
  TProgressRec& FProgress;
  const THeader& FHeader;
  TLMColorTable FTable;
  std::vector<std::uint8_t> FLine;  // the plane lines of the row being decoded
  TLMRunPacket FRun;                 // a run that goes on into the next row
};

// Data saved to a stream may begin with a header of its own: the 12-byte stream header (which the
// dispatcher takes off stream loads, but a file copied from such a stream keeps) or the older
// 4-byte "PCX" and zero byte. Returns the data length after it.
std::int64_t skip_stream_prefix(TStream& stream, std::int64_t length) {
  if (const auto stored = ReadStreamHeader(stream, "PCX2"))
    return std::min(*stored, std::max<std::int64_t>(length - kStreamHeaderSize, 0));
  const std::int64_t start = stream.Position();
  std::array<std::uint8_t, sizeof kShortHeader> bytes{};
  if (ReadFully(stream, bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) &&
      std::equal(bytes.begin(), bytes.end(), std::begin(kShortHeader)))
    return std::max<std::int64_t>(length - static_cast<std::int64_t>(bytes.size()), 0);
  stream.SetPosition(start);
  return length;
}

}  // namespace

void ReadPcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TPcxReadOptions& options) {
  GuardCodec(progress, [&] {
    const std::int64_t start = stream.Position();
    const std::int64_t length =
        options.DataLength >= 0 ? options.DataLength : std::max<std::int64_t>(stream.Size() - start, 0);
    const THeader header = read_header(stream);
    std::vector<TRGB> trailing;
    if (header.HasTrailingPalette()) trailing = read_trailing_palette(stream, start, length);
    set_params(params, header, trailing);
    check_layout(header);
    if (options.HeaderOnly) return;

    check_pixel_data(header, length - kHeaderSize);
    const TLMPixelFormat format = header.Packed() && header.Bits == 1 ? lm1g : lm24RGB;
    if (!AllocateDecoded(bitmap, header.Width, header.Height, format, progress)) return;
    ClearFreshStorage(bitmap);
    TLMByteSource source(stream, length - kHeaderSize);
    TPcxDecoder(source, bitmap, progress, header, trailing).DecodeRows();
  });
}

void LoadPcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  TPcxReadOptions options;
  options.DataLength = skip_stream_prefix(stream, context.DataLength);
  options.HeaderOnly = context.HeaderOnly;
  ReadPcxStream(stream, bitmap, params, progress, options);
}

void SavePcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext&) {
  WritePcxStream(stream, bitmap, params, progress);
}

}  // namespace lumora
