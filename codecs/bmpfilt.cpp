// The BMP reader and the codec table entries. Reading goes: file header (unless headerless), info
// header by its size, colour masks, colour map, parameters, then the rows in the order they are
// stored, each moved into the target by the transfer its bit depth and compression need.
//
// Target formats: 1 bit -> lm1g (1 = white, so a palette of white then black is inverted);
// 4 and 8 bits -> lm8p with the file's palette when the record asks for native pixels, else
// lm24RGB through the colour map; 16 bits -> lm16g for native gray (a mask of all 32 bits), else
// lm24RGB; 24 and 32 bits -> lm24RGB, with the fourth byte of 32-bit pixels as alpha.
#include "codecs/bmpfilt.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/bmpformat.h"
#include "codecs/bmpinfo.h"
#include "codecs/bmprle.h"
#include "codecs/lmbitfields.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmmask.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace bmp;
using enum TLMPixelFormat;

constexpr std::uint32_t kAllBits = 0xFFFFFFFF;

constexpr std::array<std::uint32_t, 3> kDefaultMasks16 = {0x7C00, 0x03E0, 0x001F};
constexpr std::array<std::uint32_t, 4> kDefaultMasks32 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

constexpr TRGB kBlack = CreateRGB(0, 0, 0);
constexpr TRGB kWhite = CreateRGB(255, 255, 255);

struct TFileHeader {
  std::int64_t FileSize = 0;    // 0: unknown
  std::int64_t DataOffset = 0;  // from the start of the file header; 0: the data follows
};

TFileHeader read_file_header(TStream& stream) {
  std::array<std::uint8_t, kFileHeaderSize> bytes;
  ReadExact(stream, bytes.data(), bytes.size(), "file header");
  TLMByteReader reader(bytes);
  if (reader.U16LE() != kSignature) FailCodec(TLMFailure::BadHeader, "no BM signature");
  TFileHeader header;
  header.FileSize = reader.U32LE();
  reader.Skip(4);
  header.DataOffset = reader.U32LE();
  return header;
}

// Red, green, blue and alpha masks of a bit-field image, or the defaults of its bit depth.
std::array<std::uint32_t, 4> read_masks(TStream& stream, const TBmpInfo& info) {
  if (info.BitCount != 16 && info.BitCount != 32) return std::array<std::uint32_t, 4>{};
  if (info.Compression != kCompressionBitFields) {
    if (info.BitCount == 16) return std::array<std::uint32_t, 4>{kDefaultMasks16[0], kDefaultMasks16[1], kDefaultMasks16[2], 0};
    return kDefaultMasks32;
  }
  if (info.MasksInHeader) return info.HeaderMasks;
  std::array<std::uint8_t, 16> bytes{};
  const std::int64_t count = info.BitCount == 16 ? 12 : 16;
  ReadExact(stream, bytes.data(), count, "colour masks");
  std::array<std::uint32_t, 4> masks{};
  for (int i = 0; i < 4; ++i) masks[i] = LoadU32LE(bytes.data() + 4 * i);
  return masks;
}

std::vector<TRGB> read_color_map(TStream& stream, const TBmpInfo& info) {
  const bool core = info.HeaderSize == kCoreHeaderSize;
  std::uint32_t count = 0;
  if (core) {
    if (info.BitCount <= 8) count = 1u << info.BitCount;
  } else {
    count = info.ColorsUsed > 256 ? 0 : info.ColorsUsed;
    if (count == 0 && info.BitCount <= 8) count = 1u << info.BitCount;
  }
  return ReadBmpColorMap(stream, count, core);
}

void set_params(TIOParams& params, const TBmpInfo& info, const std::vector<TRGB>& colorMap) {
  params.BmpVersion = info.Version;
  params.BmpCompression =
      info.Compression == kCompressionRle8 || info.Compression == kCompressionRle4 ? 1 : 0;
  params.Width = params.StoredWidth = static_cast<std::int32_t>(info.Width);
  params.Height = params.StoredHeight = static_cast<std::int32_t>(info.Height);
  switch (info.BitCount) {
    case 1: params.BitsPerSample = 1, params.SamplesPerPixel = 1; break;
    case 4: params.BitsPerSample = 4, params.SamplesPerPixel = 1; break;
    case 8: params.BitsPerSample = 8, params.SamplesPerPixel = 1; break;
    case 16: params.BitsPerSample = 5, params.SamplesPerPixel = 3; break;
    case 24: params.BitsPerSample = 8, params.SamplesPerPixel = 3; break;
    case 32: params.BitsPerSample = 8, params.SamplesPerPixel = 4; break;
    default: break;
  }
  const auto& settings = GlobalSettings();
  params.SetDpiX(DpiOfPixelsPerMeter(info.XPelsPerMeter, settings.DefaultDpiX));
  params.SetDpiY(DpiOfPixelsPerMeter(info.YPelsPerMeter, settings.DefaultDpiY));
  params.ColorMap = colorMap;
  params.SetImageCount(1);
}

bool supported_bit_count(int bitCount) {
  return bitCount == 1 || bitCount == 4 || bitCount == 8 || bitCount == 16 || bitCount == 24 || bitCount == 32;
}

// Uncompressed rows are stored as they are, so a file must hold a fair part of the rows it
// announces: one cut off after its first few rows still loads, one announcing gigabytes it does
// not have is refused. Run-length data may end the picture early on purpose and is not bounded.
bool plausible_size(TStream& stream, const TBmpInfo& info, std::int64_t pixelBytes) {
  if (info.Compression == kCompressionRle8 || info.Compression == kCompressionRle4) return true;
  constexpr std::uint64_t kLeastShareHeld = 64;  // 1/64 of the rows
  return StreamCanHold(stream, static_cast<std::uint64_t>(pixelBytes), kLeastShareHeld);
}

// Which compression codes a bit depth can be stored with.
bool supported_compression(int bitCount, std::uint32_t compression) {
  switch (compression) {
    case kCompressionNone: return true;
    case kCompressionRle8: return bitCount == 8;
    case kCompressionRle4: return bitCount == 4;
    case kCompressionBitFields: return bitCount == 16 || bitCount == 32;
    default: return false;
  }
}

bool is_gray_mask(const std::array<std::uint32_t, 4>& masks) {
  return masks[0] == kAllBits || masks[1] == kAllBits || masks[2] == kAllBits;
}

// ---- pixel data ----------------------------------------------------------------------------------

// Moves the stored rows of one bitmap into its target.
class TBmpDecoder {
public:
  TBmpDecoder(TStream& stream, TLMBitmap& bitmap, TProgressRec& progress, const TBmpInfo& info,
              const std::vector<TRGB>& colorMap, const std::array<std::uint32_t, 4>& masks)
      : FStream(stream),
        FBitmap(bitmap),
        FProgress(progress),
        FInfo(info),
        FWidth(static_cast<int>(info.Width)),
        FHeight(static_cast<int>(info.Height)),
        FTable(MakeColorTable(colorMap)),
        FNative(bitmap.PixelFormat() == lm8p || bitmap.PixelFormat() == lm16g),
        FInvert(colorMap.size() == 2 && colorMap[0] == kWhite && colorMap[1] == kBlack),
        FGray16(is_gray_mask(masks)),
        FRed(masks[0]),
        FGreen(masks[1]),
        FBlue(masks[2]),
        FAlpha(masks[3]) {}

  // Rows in storage order until the data ends or the operation is cancelled.
  void DecodeRows(bool readAlpha, std::unique_ptr<TLMMask>& alphaMask) {
    const std::int64_t rowBytes = RowBytes(FInfo.Width, FInfo.BitCount);
    if (FInfo.BitCount == 32 && readAlpha && !FAlpha.Empty()) StartAlpha();
    const bool direct = (FInfo.BitCount == 1 || FInfo.BitCount == 24) && FBitmap.RowLen() >= rowBytes;
    std::vector<std::uint8_t> buffer(direct ? 0 : static_cast<std::size_t>(rowBytes));
    for (int stored = 0; stored < FHeight && !FProgress.IsAborting(); ++stored) {
      const int y = TargetRow(stored);
      std::uint8_t* source = direct ? static_cast<std::uint8_t*>(FBitmap.ScanLine(y)) : buffer.data();
      if (FStream.Read(source, rowBytes) != rowBytes) break;  // a cut file keeps the rows it holds
      TransferRow(source, y);
      ReportRows(stored + 1);
    }
    FinishAlpha(alphaMask);
  }

  // Run-length data read as one block of `size` bytes.
  void DecodeRle(std::int64_t size) {
    std::vector<std::uint8_t> code(static_cast<std::size_t>(size));
    code.resize(static_cast<std::size_t>(std::max<std::int64_t>(FStream.Read(code.data(), size), 0)));
    const bool fourBit = FInfo.Compression == kCompressionRle4;
    auto put = [this](int stored, int x, const std::uint8_t* indexes, int count) {
      void* row = FBitmap.PixelPtr(TargetRow(stored), x, count);
      if (FNative) {
        std::memcpy(row, indexes, static_cast<std::size_t>(count));
      } else {
        auto* colors = static_cast<TRGB*>(row);
        for (int i = 0; i < count; ++i) colors[i] = FTable[indexes[i]];
      }
    };
    auto rowDone = [this](int rows) {
      ReportRows(rows);
      return !FProgress.IsAborting();
    };
    bmp::DecodeRle(code, fourBit, FWidth, FHeight, put, rowDone);
  }

private:
  void ReportRows(int rows) { FProgress.Report(static_cast<int>(std::int64_t{rows} * 100 / FHeight)); }

  int TargetRow(int stored) const { return FInfo.TopDown ? stored : FHeight - 1 - stored; }

  void TransferRow(std::uint8_t* source, int y) {
    void* target = FBitmap.ScanLine(y);
    switch (FInfo.BitCount) {
      case 1: {
        const auto bytes = static_cast<std::size_t>(std::min(FBitmap.RowLen(), RowBytes(FWidth, 1)));
        if (source != target) std::memcpy(target, source, bytes);
        if (FInvert) InvertBytes(static_cast<std::uint8_t*>(target), bytes);
        break;
      }
      case 4:
      case 8:
        if (FNative)
          UnpackIndexes(source, FInfo.BitCount, static_cast<std::uint8_t*>(target), FWidth);
        else
          LookupIndexes(source, FInfo.BitCount, FTable, static_cast<TRGB*>(target), FWidth);
        break;
      case 16: Transfer16(source, target); break;
      case 24:
        if (source != target) std::memcpy(target, source, static_cast<std::size_t>(FWidth) * 3);
        break;
      case 32: Transfer32(source, static_cast<TRGB*>(target), y); break;
      default: break;
    }
  }

  void Transfer16(const std::uint8_t* source, void* target) {
    if (FNative) {
      std::memcpy(target, source, static_cast<std::size_t>(FWidth) * 2);
      return;
    }
    auto* colors = static_cast<TRGB*>(target);
    for (int x = 0; x < FWidth; ++x) {
      const std::uint32_t value = LoadU16LE(source + 2 * x);
      if (FGray16) {
        const auto level = static_cast<std::uint8_t>(value >> 8);
        colors[x] = TRGB{level, level, level};
      } else {
        colors[x] = TRGB{FBlue.Extract(value), FGreen.Extract(value), FRed.Extract(value)};
      }
    }
  }

  void Transfer32(const std::uint8_t* source, TRGB* colors, int y) {
    std::uint8_t* alpha = FAlphaMask ? FAlphaMask->ScanLine(y) : nullptr;
    for (int x = 0; x < FWidth; ++x) {
      const std::uint32_t value = LoadU32LE(source + 4 * x);
      colors[x] = TRGB{FBlue.Extract(value), FGreen.Extract(value), FRed.Extract(value)};
      if (alpha) {
        const std::uint8_t a = FAlpha.Extract(value);
        alpha[x] = a;
        FAllOpaque = FAllOpaque && a == 255;
        FAllZero = FAllZero && a == 0;
      }
    }
  }

  void StartAlpha() {
    try {
      FAlphaMask = std::make_unique<TLMMask>(FWidth, FHeight, 8);
      FAlphaMask->Fill(255);
    } catch (const std::bad_alloc&) {
      FAlphaMask.reset();
    }
  }

  // Alpha that is all 255 says nothing, and all 0 marks a file whose fourth byte is unused.
  void FinishAlpha(std::unique_ptr<TLMMask>& alphaMask) {
    if (!FAlphaMask || FAllOpaque || FAllZero) return;
    FAlphaMask->SyncBoundingRect();
    alphaMask = std::move(FAlphaMask);
  }

  TStream& FStream;
  TLMBitmap& FBitmap;
  TProgressRec& FProgress;
  const TBmpInfo& FInfo;
  int FWidth, FHeight;
  TLMColorTable FTable;
  bool FNative;
  bool FInvert;
  bool FGray16;
  TLMBitField FRed, FGreen, FBlue, FAlpha;
  std::unique_ptr<TLMMask> FAlphaMask;
  bool FAllOpaque = true, FAllZero = true;
};

TLMPixelFormat target_format(const TBmpInfo& info, const std::array<std::uint32_t, 4>& masks, bool native) {
  if (info.BitCount == 1) return lm1g;
  if ((info.BitCount == 4 || info.BitCount == 8) && native) return lm8p;
  if (info.BitCount == 16 && native && is_gray_mask(masks)) return lm16g;
  return lm24RGB;
}

// Bytes of run-length data: what the file size leaves after what has been read, else the header's
// image size, else the rest of the stream; never more than the stream holds.
std::int64_t compressed_size(TStream& stream, std::int64_t start, std::int64_t fileSize, const TBmpInfo& info) {
  const std::int64_t position = stream.Position();
  const std::int64_t remaining = std::max<std::int64_t>(stream.Size() - position, 0);
  std::int64_t size = fileSize > 0 ? fileSize - (position - start) : info.ImageSize;
  if (size <= 0) size = remaining;
  return std::min(size, remaining);
}

// Everything before the pixel data.
struct THeaders {
  TFileHeader File;
  TBmpInfo Info;
  std::array<std::uint32_t, 4> Masks{};
  std::vector<TRGB> ColorMap;
};

// The headers, masks and colour map; fails when they are cut short, lack the signature or give a
// size no image can have. Without a file header the stream is taken as the whole file.
THeaders read_headers(TStream& stream, bool headerless) {
  THeaders headers;
  if (headerless)
    headers.File.FileSize = stream.Size() - stream.Position();
  else
    headers.File = read_file_header(stream);
  headers.Info = ReadBmpInfo(stream);
  const TBmpInfo& info = headers.Info;
  if (info.Width < 0) FailCodec(TLMFailure::BadHeader, "a negative width");
  if (info.Height > INT32_MAX) FailCodec(TLMFailure::BadHeader, "a height of -2^31");
  headers.Masks = read_masks(stream, info);
  headers.ColorMap = read_color_map(stream, info);
  return headers;
}

// Refuses what no row of this file can be decoded to; a header fact, so also when only the header
// is asked for.
void check_variant(const TBmpInfo& info) {
  if (!supported_bit_count(info.BitCount))
    FailCodec(TLMFailure::Unsupported, std::to_string(info.BitCount) + " bits per pixel");
  if (!supported_compression(info.BitCount, info.Compression))
    FailCodec(TLMFailure::Unsupported, "compression " + std::to_string(info.Compression) + " with " +
                                           std::to_string(info.BitCount) + " bits per pixel");
}

// Refuses before allocation what the pixel limit or the stream cannot hold.
void check_pixel_data(TStream& stream, const TBmpInfo& info) {
  RequireDecodedSize(info.Width, info.Height);
  const auto pixelBytes = CheckedMul(RowBytes(info.Width, info.BitCount), info.Height);
  if (!pixelBytes) FailCodec(TLMFailure::TooLarge);
  if (!plausible_size(stream, info, *pixelBytes))
    FailCodec(TLMFailure::Truncated, "the file holds far less than the " + std::to_string(*pixelBytes) +
                                         " bytes of pixels its header announces");
}

}  // namespace

void ReadBmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TBmpReadOptions& options, std::unique_ptr<TLMMask>& alphaMask) {
  GuardCodec(progress, [&] {
    const std::int64_t start = stream.Position();
    THeaders headers = read_headers(stream, options.Headerless || params.IsResource);
    const TBmpInfo& info = headers.Info;
    if (options.MaxDataSize > 0) headers.File.FileSize = options.MaxDataSize;
    set_params(params, info, headers.ColorMap);
    check_variant(info);
    if (options.HeaderOnly) return;

    const std::int64_t offset = headers.File.DataOffset;
    if (offset != 0 && stream.Position() != start + offset) stream.SetPosition(start + offset);
    if (info.Width == 0 || info.Height == 0) return;
    check_pixel_data(stream, info);
    const TLMPixelFormat format = target_format(info, headers.Masks, params.IsNativePixelFormat);
    if (!AllocateDecoded(bitmap, info.Width, info.Height, format, progress)) return;
    ClearFreshStorage(bitmap);
    if (format == lm8p) SetDecodedPalette(bitmap, headers.ColorMap);

    TBmpDecoder decoder(stream, bitmap, progress, info, headers.ColorMap, headers.Masks);
    if (info.Compression == kCompressionRle8 || info.Compression == kCompressionRle4)
      decoder.DecodeRle(compressed_size(stream, start, headers.File.FileSize, info));
    else
      decoder.DecodeRows(options.ReadAlpha, alphaMask);
  });
}

void LoadBmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  TBmpReadOptions options;
  options.ReadAlpha = params.BmpHandleAlpha;
  options.HeaderOnly = context.HeaderOnly;
  ReadBmpStream(stream, bitmap, params, progress, options, context.AlphaMask);
}

void SaveBmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext&) {
  WriteBmpStream(stream, bitmap, params, progress, params.BmpHandleAlpha);
}

}  // namespace lumora
