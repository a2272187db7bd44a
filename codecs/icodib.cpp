// The bitmap of one icon or cursor image. Reading goes: the info header (any size the BMP reader
// knows), bit depth, size and colour map, then the colour rows into the target and an 8-bit mask
// (alpha of 32-bit pixels), then the AND mask rows, which mark pixels transparent.
//
// Size: the directory entry's width and height bytes (0 standing for the header's size), unless
// the header gives another plausible size (both sides below 2048 before halving the height): a
// bitmap's rows have the length its header says, whatever the directory claims.
#include "codecs/icodib.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/bmpformat.h"
#include "codecs/bmpinfo.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmmask.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace bmp;
using enum TLMPixelFormat;

constexpr std::int64_t kMaxTrustedHeaderSide = 2048;
// The colour rows must be held by the file to this share before the image is allocated.
constexpr std::uint64_t kLeastShareHeld = 64;
// The 256 check: a 256-row image whose first visible pixel (from the bottom) lies above this row.
constexpr int kFullSide = 256;
constexpr int kSmallIconRows = 66;
constexpr TRGB kWhite = CreateRGB(255, 255, 255);
constexpr TRGB kBlack = CreateRGB(0, 0, 0);

bool supported_bits(int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32; }

// The header's bit count, else the entry's, else the one its colour count needs.
int bit_depth_of(const TBmpInfo& info, const TIconEntryFacts& entry) {
  int bits = info.BitCount != 0 ? info.BitCount : entry.BitCount;
  if (bits == 0) bits = BitsForColors(entry.ColorCount);
  if (bits == 0) FailCodec(TLMFailure::BadHeader, "no bit depth");
  if (!supported_bits(bits)) FailCodec(TLMFailure::Unsupported, "Unsupported pixel format: " + std::to_string(bits) + " bits");
  return bits;
}

// Run-length and other coded bitmaps cannot be read row by row; bit fields of 32-bit pixels keep
// the plain layout.
void check_compression(const TBmpInfo& info) {
  if (info.Compression != kCompressionNone && info.Compression != kCompressionBitFields)
    FailCodec(TLMFailure::Unsupported, "compression " + std::to_string(info.Compression));
}

struct TIconSize {
  std::int64_t Width = 0, Height = 0;
};

TIconSize size_of(const TBmpInfo& info, const TIconEntryFacts& entry) {
  const std::int64_t headerHeight = info.Height / 2;
  TIconSize size{entry.Width != 0 ? entry.Width : info.Width, entry.Height != 0 ? entry.Height : headerHeight};
  const bool plausibleHeader = info.Width > 0 && headerHeight > 0 && info.Width < kMaxTrustedHeaderSide &&
                               info.Height < kMaxTrustedHeaderSide;
  if (entry.Width != 0 && plausibleHeader && (size.Width != info.Width || size.Height != headerHeight))
    size = {info.Width, headerHeight};
  if (size.Width <= 0 || size.Height <= 0)
    FailCodec(TLMFailure::BadHeader,
              "a size of " + std::to_string(size.Width) + " x " + std::to_string(size.Height));
  return size;
}

// Icons: 2^bits entries; cursors: the entry's colour count (255 standing for 256), else 2^bits.
std::uint32_t palette_size(int bits, const TIconEntryFacts& entry, bool cursor) {
  if (bits > 8) return 0;
  if (!cursor || entry.ColorCount == 0) return 1u << bits;
  return entry.ColorCount == 255 ? 256 : static_cast<std::uint32_t>(entry.ColorCount);
}

void set_sample_layout(TIOParams& params, int bits, bool cursor) {
  if (cursor || bits <= 8) {
    params.BitsPerSample = bits;
    params.SamplesPerPixel = 1;
  } else {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = bits == 32 ? 4 : 3;
  }
}

TLMPixelFormat target_format(int bits, std::size_t paletteSize, const TIconDibOptions& options) {
  if (options.Cursor) return bits == 1 && paletteSize == 2 ? lm1g : lm24RGB;
  if (bits == 1) return lm1g;
  if (options.Native && bits <= 8) return lm8p;
  return lm24RGB;
}

// Moves the colour rows and the AND mask of one bitmap into its target and mask.
class TIconDibDecoder {
public:
  TIconDibDecoder(TStream& stream, TLMBitmap& bitmap, TLMMask& mask, TProgressRec& progress, int bits,
                  const std::vector<TRGB>& colorMap, const TIconDibOptions& options)
      : FStream(stream),
        FBitmap(bitmap),
        FMask(mask),
        FProgress(progress),
        FBits(bits),
        FWidth(bitmap.Width()),
        FHeight(bitmap.Height()),
        FTable(MakeColorTable(colorMap)),
        FInvertBits(colorMap.size() == 2 && colorMap[0] == kWhite && colorMap[1] == kBlack),
        FOptions(options) {}

  // The AND mask is part of every image of 8 bits or fewer; 24-bit images have it when the file
  // holds it, 32-bit ones use it only when their fourth bytes are all 0.
  void Decode() {
    if (!ReadColorRows()) return;
    const bool alphaGiven = FBits == 32 && !FNoAlpha;
    const bool maskHeld = BytesLeft(FStream) >= std::int64_t{FHeight} * RowBytes(FWidth, 1);
    if (!alphaGiven && (FBits <= 8 || maskHeld)) {
      if (!ReadAndMask()) return;
    } else if (FBits == 32 && FNoAlpha) {
      FMask.Fill(255);  // alpha all 0 and no AND mask: nothing says any pixel is transparent
    }
    FProgress.Report(100);
  }

  // The image row (0 = top) of the first non-zero alpha value met reading bottom-up; -1 for none.
  int FirstAlphaRow() const { return FFirstAlphaRow; }

private:
  void ReportRows(int rows, int base) { FProgress.Report(base + static_cast<int>(std::int64_t{rows} * 50 / FHeight)); }

  bool ReadColorRows() {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(RowBytes(FWidth, FBits)));
    for (int stored = 0; stored < FHeight; ++stored) {
      if (FProgress.IsAborting()) return false;
      if (FStream.Read(row.data(), static_cast<std::int64_t>(row.size())) != static_cast<std::int64_t>(row.size())) {
        FProgress.Abort(TLMFailure::Truncated, "the file ends in the pixels of row " + std::to_string(stored));
        return false;
      }
      TransferRow(row.data(), FHeight - 1 - stored);
      ReportRows(stored + 1, 0);
    }
    return true;
  }

  void TransferRow(const std::uint8_t* source, int y) {
    void* target = FBitmap.ScanLine(y);
    switch (FBitmap.PixelFormat()) {
      case lm1g: {
        const auto bytes = static_cast<std::size_t>(std::min(FBitmap.RowLen(), RowBytes(FWidth, 1)));
        std::memcpy(target, source, bytes);
        if (FInvertBits) InvertBytes(static_cast<std::uint8_t*>(target), bytes);
        return;
      }
      case lm8p: UnpackIndexes(source, FBits, static_cast<std::uint8_t*>(target), FWidth); return;
      default: break;
    }
    auto* colors = static_cast<TRGB*>(target);
    if (FBits <= 8) {
      LookupIndexes(source, FBits, FTable, colors, FWidth);
    } else if (FBits == 24) {
      std::memcpy(colors, source, static_cast<std::size_t>(FWidth) * 3);
    } else {
      std::uint8_t* alpha = FMask.ScanLine(y);
      SplitBGRA(source, colors, alpha, FWidth);
      if (FNoAlpha && std::any_of(alpha, alpha + FWidth, [](std::uint8_t a) { return a != 0; })) {
        FNoAlpha = false;
        FFirstAlphaRow = y;
      }
    }
  }

  // A set bit makes its pixel transparent; for 24 and 32 bits a clear one makes it opaque.
  bool ReadAndMask() {
    std::vector<std::uint8_t> row(static_cast<std::size_t>(RowBytes(FWidth, 1)));
    for (int stored = 0; stored < FHeight; ++stored) {
      if (FProgress.IsAborting()) return false;
      if (FStream.Read(row.data(), static_cast<std::int64_t>(row.size())) != static_cast<std::int64_t>(row.size())) {
        FProgress.Abort(TLMFailure::Truncated, "the file ends in the AND mask");
        return false;
      }
      ApplyMaskRow(row.data(), FHeight - 1 - stored);
      ReportRows(stored + 1, 50);
    }
    return true;
  }

  void ApplyMaskRow(const std::uint8_t* bits, int y) {
    std::uint8_t* alpha = FMask.ScanLine(y);
    const bool directColors = FBits > 8;
    const bool invert = FBitmap.PixelFormat() == lm1g && FOptions.Background == kWhite;
    const bool paint = FBits <= 8 && FBitmap.PixelFormat() == lm24RGB;
    auto* row = static_cast<std::uint8_t*>(FBitmap.ScanLine(y));
    for (int x = 0; x < FWidth; ++x) {
      const bool masked = (bits[x >> 3] & (0x80 >> (x & 7))) != 0;
      if (!masked) {
        if (directColors) alpha[x] = 255;
        continue;
      }
      alpha[x] = 0;
      if (invert) row[x >> 3] = static_cast<std::uint8_t>(row[x >> 3] ^ (0x80 >> (x & 7)));
      if (paint) reinterpret_cast<TRGB*>(row)[x] = FOptions.Background;
    }
  }

  TStream& FStream;
  TLMBitmap& FBitmap;
  TLMMask& FMask;
  TProgressRec& FProgress;
  int FBits;
  int FWidth, FHeight;
  TLMColorTable FTable;
  bool FInvertBits;  // a palette of white, then black: the stored bits are the complement of lm1g's
  const TIconDibOptions& FOptions;
  bool FNoAlpha = true;  // 32 bits: every fourth byte so far is 0
  int FFirstAlphaRow = -1;
};

bool all_opaque(const TLMMask& mask) {
  for (int y = 0; y < mask.Height(); ++y) {
    const std::uint8_t* row = mask.ScanLine(y);
    if (std::any_of(row, row + mask.Width(), [](std::uint8_t a) { return a != 255; })) return false;
  }
  return true;
}

// A 256-row 32-bit icon whose every entry claims 256 pixels, drawn only in its top rows.
bool small_icon_in_large_frame(int bits, int height, int firstAlphaRow, const TIconDibOptions& options) {
  return !options.Cursor && bits == 32 && height == kFullSide && !options.AnyWidthByte && firstAlphaRow >= 0 &&
         firstAlphaRow < kSmallIconRows;
}

}  // namespace

int BitsForColors(int count) {
  if (count <= 0) return 0;
  const auto value = static_cast<unsigned>(count);
  const int highest = std::bit_width(value) - 1;
  return std::has_single_bit(value) ? highest : highest + 1;
}

void ReadIconDib(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 const std::optional<TIconEntryFacts>& entry, const TIconDibOptions& options,
                 std::unique_ptr<TLMMask>& mask) {
  const TBmpInfo info = ReadBmpInfo(stream);
  TIconEntryFacts facts;
  if (entry) {
    facts = *entry;
  } else {
    facts.Width = static_cast<int>(std::clamp<std::int64_t>(info.Width, 0, INT32_MAX));
    facts.Height = static_cast<int>(info.Height / 2);
    if (!options.Cursor) {
      params.IcoImageIndex = 0;
      params.IcoSizes[0] = {facts.Width, facts.Height};
    }
  }
  const auto& settings = GlobalSettings();
  params.SetDpiX(DpiOfPixelsPerMeter(info.XPelsPerMeter, settings.DefaultDpiX));
  params.SetDpiY(DpiOfPixelsPerMeter(info.YPelsPerMeter, settings.DefaultDpiY));
  const int bits = bit_depth_of(info, facts);
  check_compression(info);
  set_sample_layout(params, bits, options.Cursor);
  const TIconSize size = size_of(info, facts);
  params.ColorMap = ReadBmpColorMap(stream, palette_size(bits, facts, options.Cursor), info.HeaderSize == kCoreHeaderSize);
  RequireDecodedSize(size.Width, size.Height);
  params.Width = params.StoredWidth = static_cast<std::int32_t>(size.Width);
  params.Height = params.StoredHeight = static_cast<std::int32_t>(size.Height);
  if (options.HeaderOnly) return;

  const std::int64_t colorBytes = RowBytes(size.Width, bits) * size.Height;
  if (!StreamCanHold(stream, static_cast<std::uint64_t>(colorBytes), kLeastShareHeld))
    FailCodec(TLMFailure::Truncated, "the file holds far less than the " + std::to_string(colorBytes) +
                                         " bytes of pixels the header announces");
  const TLMPixelFormat format = target_format(bits, params.ColorMap.size(), options);
  if (!AllocateDecoded(bitmap, size.Width, size.Height, format, progress)) return;
  ClearFreshStorage(bitmap);
  if (format == lm8p) SetDecodedPalette(bitmap, params.ColorMap);
  auto decoded = std::make_unique<TLMMask>(bitmap.Width(), bitmap.Height(), 8);
  decoded->Fill(255);

  TIconDibDecoder decoder(stream, bitmap, *decoded, progress, bits, params.ColorMap, options);
  decoder.Decode();
  if (small_icon_in_large_frame(bits, bitmap.Height(), decoder.FirstAlphaRow(), options)) {
    if (options.Check == TIco256Check::icRefuse) FailCodec(TLMFailure::Unsupported, kInvalid256Icon);
    if (options.Check == TIco256Check::icAlphaAtOnce) {
      bitmap.AlphaChannel().CopyFromTLMMask(decoded.get());
      return;
    }
  }
  // Icons that no pixel shows through get no alpha channel; cursors always carry their mask.
  if (!options.Cursor && all_opaque(*decoded)) return;
  decoded->SetFull(false);
  decoded->SyncBoundingRect();
  mask = std::move(decoded);
}

}  // namespace lumora
