// The PNG reader and the codec table entries.
//
// libpng reports errors through a callback that must not return. Ours throws TPngReadAbort, which
// unwinds through libpng (Debian builds it with unwind tables) to the reader's boundary, where the
// libpng objects are released by their guard. The read callback throws the same abort when the
// stream ends early. "Extra compressed data" after the image is benign: the image counts as read.
//
// libpng's transformations bring every non-native image to 8-bit blue-green-red, with an alpha
// byte when the file has alpha or tRNS (4 channels): those rows are split into the 24-bit target
// and its alpha channel. 1-bit gray stays packed (lm1g), 1-bit palette rows are looked up in the
// colour map. Interlaced images are read pass by pass into the target itself; rows that need a
// split or lookup are first rebuilt from the target, so each pass adds to the pixels of the earlier
// ones without a buffer for the whole image.
#include "codecs/pngfilt.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmsettings.h"
#include "image/lmwidetext.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

constexpr std::string_view kBenignError = "Extra compressed data";
constexpr std::int64_t kChunkCrcBytes = 4;

// The end of a read: bad data or a short stream, with why.
struct TPngReadAbort {
  TLMFailure Reason;
  std::string Detail;
};

struct TReadContext {
  TStream& Stream;
  bool Benign = false;
};

// A chunk other than image data that is longer than the rest of the stream ends the read at its
// header: libpng would otherwise allocate (and clear) the whole announced length first, up to 2 GB,
// only to find the file short. Image data is read piecewise, so a cut IDAT still yields its rows.
bool announces_cut_chunk(png_structp png, TStream& stream, png_const_bytep header, std::size_t length) {
  if (length != 8 || (png_get_io_state(png) & PNG_IO_MASK_LOC) != PNG_IO_CHUNK_HDR) return false;
  if (std::memcmp(header + 4, "IDAT", 4) == 0) return false;
  const std::int64_t left = stream.Size() - stream.Position();
  return std::int64_t{LoadU32BE(header)} + kChunkCrcBytes > left;
}

void read_data(png_structp png, png_bytep data, std::size_t length) {
  auto& context = *static_cast<TReadContext*>(png_get_io_ptr(png));
  if (context.Stream.Read(data, static_cast<std::int64_t>(length)) != static_cast<std::int64_t>(length) ||
      announces_cut_chunk(png, context.Stream, data, length))
    throw TPngReadAbort{TLMFailure::Truncated, "the file ends inside a chunk"};
}

// The reason one of libpng's error messages stands for.
TLMFailure failure_of(std::string_view message) {
  const auto says = [message](std::string_view words) { return message.find(words) != std::string_view::npos; };
  if (says("Not enough image data") || says("Read Error")) return TLMFailure::Truncated;
  if (says("exceeds") || says("too large")) return TLMFailure::TooLarge;
  if (says("memory")) return TLMFailure::OutOfMemory;
  if (says("IHDR") || says("PLTE") || says("PNG file") || says("signature") || says("bit depth") || says("color type"))
    return TLMFailure::BadHeader;
  return TLMFailure::Damaged;
}

[[noreturn]] void read_error(png_structp png, png_const_charp message) {
  auto& context = *static_cast<TReadContext*>(png_get_error_ptr(png));
  const std::string_view text = message != nullptr ? message : "";
  context.Benign = text.find(kBenignError) != std::string_view::npos;
  throw TPngReadAbort{failure_of(text), std::string(text)};
}

void ignore_warning(png_structp, png_const_charp) {}

// libpng's reader and its info structure, released together.
class TPngReadStruct {
public:
  explicit TPngReadStruct(TReadContext& context)
      : FPng(png_create_read_struct(PNG_LIBPNG_VER_STRING, &context, read_error, ignore_warning)) {
    if (FPng) FInfo = png_create_info_struct(FPng);
    if (!Ok()) return;
    png_set_read_fn(FPng, &context, read_data);
    // Sizes are checked by the image's allocation and the maximum-pixels setting, not by libpng's
    // own cap of a million per side, which would refuse valid images.
    png_set_user_limits(FPng, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  }
  TPngReadStruct(const TPngReadStruct&) = delete;
  TPngReadStruct& operator=(const TPngReadStruct&) = delete;
  ~TPngReadStruct() {
    if (FPng) png_destroy_read_struct(&FPng, FInfo ? &FInfo : nullptr, nullptr);
  }

  bool Ok() const { return FPng != nullptr && FInfo != nullptr; }
  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

private:
  png_structp FPng = nullptr;
  png_infop FInfo = nullptr;
};

struct THeader {
  png_uint_32 Width = 0, Height = 0;
  int BitDepth = 0;
  int ColorType = 0;
  int Interlace = PNG_INTERLACE_NONE;
};

int samples_of(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;  // gray, palette
  }
}

std::int32_t dpi_of(png_uint_32 pixelsPerMeter, std::int32_t fallback) {
  const auto dpi = static_cast<std::int32_t>(std::lround(pixelsPerMeter / 100.0 * 2.54));
  return dpi == 0 ? fallback : dpi;
}

void read_text(png_structp png, png_infop info, TIOParams& params) {
  params.PngTextKeys.clear();
  params.PngTextValues.clear();
  png_textp text = nullptr;
  const int count = png_get_text(png, info, &text, nullptr);
  for (int i = 0; i < count; ++i) {
    const std::string_view value(text[i].text ? text[i].text : "", text[i].text ? text[i].text_length : 0);
    const bool international = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
    params.PngTextKeys.push_back(Latin1ToUtf8(text[i].key ? text[i].key : ""));
    if (international) {
      const std::string_view utf8(text[i].text ? text[i].text : "", text[i].text ? text[i].itxt_length : 0);
      params.PngTextValues.emplace_back(utf8);
    } else {
      params.PngTextValues.push_back(Latin1ToUtf8(value));
    }
  }
}

// bKGD as 8-bit red, green, blue: 16-bit values by their high byte, gray of fewer than 8 bits
// scaled up; libpng has already looked a palette index up.
void read_background(png_structp png, png_infop info, const THeader& header, TIOParams& params) {
  png_color_16p background = nullptr;
  if (png_get_bKGD(png, info, &background) == 0 || background == nullptr) return;
  auto level = [&header](png_uint_16 value) -> std::uint8_t {
    if (header.BitDepth == 16) return static_cast<std::uint8_t>(value >> 8);
    if (header.BitDepth < 8 && header.ColorType != PNG_COLOR_TYPE_PALETTE) {
      const unsigned maximum = (1u << header.BitDepth) - 1;
      return static_cast<std::uint8_t>(std::min<unsigned>(value, maximum) * 255 / maximum);
    }
    return static_cast<std::uint8_t>(std::min<unsigned>(value, 255));
  };
  params.PngBackground = CreateRGB(level(background->red), level(background->green), level(background->blue));
}

std::vector<TRGB> read_palette(png_structp png, png_infop info) {
  png_colorp entries = nullptr;
  int count = 0;
  if (png_get_PLTE(png, info, &entries, &count) == 0 || entries == nullptr) return {};
  std::vector<TRGB> colorMap(static_cast<std::size_t>(std::max(count, 0)));
  for (std::size_t i = 0; i < colorMap.size(); ++i)
    colorMap[i] = CreateRGB(entries[i].red, entries[i].green, entries[i].blue);
  return colorMap;
}

void set_params(png_structp png, png_infop info, const THeader& header, TIOParams& params) {
  params.SetImageCount(1);
  params.Width = params.StoredWidth = static_cast<std::int32_t>(header.Width);
  params.Height = params.StoredHeight = static_cast<std::int32_t>(header.Height);
  params.BitsPerSample = header.ColorType == PNG_COLOR_TYPE_PALETTE ? 8 : header.BitDepth;
  params.SamplesPerPixel = samples_of(header.ColorType);
  png_uint_32 resX = 0, resY = 0;
  int unit = PNG_RESOLUTION_UNKNOWN;
  if (png_get_pHYs(png, info, &resX, &resY, &unit) == 0 || unit != PNG_RESOLUTION_METER) resX = resY = 0;
  const auto& settings = GlobalSettings();
  params.SetDpiX(dpi_of(resX, settings.DefaultDpiX));
  params.SetDpiY(dpi_of(resY, settings.DefaultDpiY));
  params.FreeColorMap();
  if (header.ColorType == PNG_COLOR_TYPE_PALETTE) params.ColorMap = read_palette(png, info);
  params.PngInterlaced = header.Interlace != PNG_INTERLACE_NONE;
}

// Kept as stored: 8- and 16-bit gray and 8-bit palettes, when the record asks for it.
bool is_native(const THeader& header, const TIOParams& params) {
  return params.IsNativePixelFormat && (header.BitDepth == 8 || header.BitDepth == 16) &&
         (header.ColorType == PNG_COLOR_TYPE_GRAY || header.ColorType == PNG_COLOR_TYPE_PALETTE);
}

void request_transformations(png_structp png, const THeader& header, bool native) {
  const int depth = header.BitDepth;
  const bool gray = header.ColorType == PNG_COLOR_TYPE_GRAY || header.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA;
  if (native) {
    if (depth == 16) png_set_swap(png);  // the library's 16-bit samples are little-endian
    return;
  }
  if (header.ColorType == PNG_COLOR_TYPE_PALETTE && depth >= 2) png_set_palette_to_rgb(png);
  if (header.ColorType == PNG_COLOR_TYPE_GRAY && depth >= 2 && depth <= 7) png_set_expand_gray_1_2_4_to_8(png);
  if (depth == 16) png_set_strip_16(png);
  if (depth >= 2 && depth <= 7) png_set_packing(png);
  if (gray && depth > 1) png_set_gray_to_rgb(png);
  if (depth > 1) {
    png_set_bgr(png);
    png_set_tRNS_to_alpha(png);
  }
}

TLMPixelFormat target_format(const THeader& header, bool native) {
  if (header.BitDepth == 1 && header.ColorType != PNG_COLOR_TYPE_PALETTE) return lm1g;
  if (native && header.ColorType == PNG_COLOR_TYPE_GRAY) return header.BitDepth == 8 ? lm8g : lm16g;
  if (native) return lm8p;
  return lm24RGB;
}

// How the rows libpng delivers reach the target.
enum class TRowKind : std::uint8_t {
  rkDirect,       // the target's own layout
  rkBGRA,         // colour to the target, alpha to its alpha channel
  rkPaletteBits,  // 1-bit palette indexes looked up in the colour map
};

class TPngRowReader {
public:
  TPngRowReader(png_structp png, TLMBitmap& bitmap, TRowKind kind, const std::vector<TRGB>& colorMap,
                bool interlaced, std::size_t rowBytes)
      : FPng(png),
        FBitmap(bitmap),
        FKind(kind),
        FInterlaced(interlaced),
        FWidth(bitmap.Width()),
        FTable(MakeColorTable(colorMap)),
        FBuffer(kind == TRowKind::rkDirect ? 0 : rowBytes) {}

  // Every row of every pass, top to bottom within a pass, until the operation is cancelled.
  void Read(int passes, TProgressRec& progress) {
    TLMBitmap* alpha = FKind == TRowKind::rkBGRA ? &FBitmap.AlphaChannel() : nullptr;
    const int height = FBitmap.Height();
    const std::int64_t total = std::int64_t{height} * passes;
    std::int64_t done = 0;
    for (int pass = 0; pass < passes; ++pass) {
      for (int y = 0; y < height; ++y) {
        if (progress.IsAborting()) return;
        if (FInterlaced && !PNG_ROW_IN_INTERLACE_PASS(y, pass)) {
          png_read_row(FPng, nullptr, nullptr);  // nothing of this row in this pass
        } else {
          ReadRow(y, alpha);
        }
        progress.Report(static_cast<int>(++done * 100 / total));
      }
    }
  }

private:
  void ReadRow(int y, TLMBitmap* alpha) {
    void* target = FBitmap.ScanLine(y);
    switch (FKind) {
      case TRowKind::rkDirect: png_read_row(FPng, static_cast<png_bytep>(target), nullptr); return;
      case TRowKind::rkBGRA: {
        auto* colors = static_cast<TRGB*>(target);
        auto* alphaRow = static_cast<std::uint8_t*>(alpha->ScanLine(y));
        if (FInterlaced) MergeBGRA(colors, alphaRow, FBuffer.data(), FWidth);
        png_read_row(FPng, FBuffer.data(), nullptr);
        SplitBGRA(FBuffer.data(), colors, alphaRow, FWidth);
        return;
      }
      case TRowKind::rkPaletteBits: {
        auto* colors = static_cast<TRGB*>(target);
        if (FInterlaced) GatherBits(colors);
        png_read_row(FPng, FBuffer.data(), nullptr);
        LookupIndexes(FBuffer.data(), 1, FTable, colors, FWidth);
        return;
      }
    }
  }

  // The packed indexes of a row read in earlier passes (a colour that both entries share reads 0,
  // which looks the same).
  void GatherBits(const TRGB* colors) {
    std::fill(FBuffer.begin(), FBuffer.end(), 0);
    for (int x = 0; x < FWidth; ++x)
      if (colors[x] == FTable[1] && colors[x] != FTable[0])
        FBuffer[x >> 3] = static_cast<std::uint8_t>(FBuffer[x >> 3] | (0x80 >> (x & 7)));
  }

  png_structp FPng;
  TLMBitmap& FBitmap;
  TRowKind FKind;
  bool FInterlaced;
  int FWidth;
  TLMColorTable FTable;
  std::vector<std::uint8_t> FBuffer;
};

// The bytes of one row the target's layout holds, to check libpng's rows against.
std::size_t target_row_bytes(TLMPixelFormat format, int width) {
  return static_cast<std::size_t>(RowLength(width, BitCountOf(format), 8));
}

// An alpha channel from tRNS for a native palette image: entries beyond the table are opaque.
void apply_palette_transparency(png_structp png, png_infop info, TLMBitmap& bitmap) {
  png_bytep trans = nullptr;
  int count = 0;
  if (png_get_tRNS(png, info, &trans, &count, nullptr) == 0 || trans == nullptr || count <= 0) return;
  std::array<std::uint8_t, 256> table;
  table.fill(255);
  std::copy_n(trans, std::min(count, 256), table.begin());
  TLMBitmap& alpha = bitmap.AlphaChannel();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* indexes = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
    auto* values = static_cast<std::uint8_t*>(alpha.ScanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) values[x] = table[indexes[x]];
  }
  alpha.SyncFull();
}

// Every filtered row (a filter byte and the packed samples) comes out of deflate, which expands a
// byte at most 1032 times.
bool data_can_hold(TStream& stream, png_structp png, png_infop info, const THeader& header) {
  constexpr std::uint64_t kDeflateExpansion = 1032;
  const std::uint64_t rowBits = std::uint64_t{header.Width} * static_cast<std::uint64_t>(header.BitDepth) *
                                png_get_channels(png, info);
  const std::uint64_t filteredRow = (rowBits + 7) / 8 + 1;
  return StreamCanHold(stream, filteredRow * header.Height, kDeflateExpansion);
}

void read_png(TReadContext& context, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              bool headerOnly, bool readTrailer) {
  TPngReadStruct reader(context);
  if (!reader.Ok()) {
    progress.Abort(TLMFailure::OutOfMemory, "libpng's reader");
    return;
  }
  png_structp png = reader.Png();
  png_infop info = reader.Info();
  png_read_info(png, info);
  THeader header;
  png_get_IHDR(png, info, &header.Width, &header.Height, &header.BitDepth, &header.ColorType, &header.Interlace,
               nullptr, nullptr);
  // libpng sizes and clears its row buffers in png_read_update_info: the size is checked first.
  if (!headerOnly && !CheckDecodedSize(header.Width, header.Height, progress)) {
    params.Width = static_cast<std::int32_t>(header.Width);
    params.Height = static_cast<std::int32_t>(header.Height);
    return;
  }
  if (!data_can_hold(context.Stream, png, info, header)) {
    params.Width = static_cast<std::int32_t>(header.Width);
    params.Height = static_cast<std::int32_t>(header.Height);
    progress.Abort(TLMFailure::Truncated, "the compressed data is far too short for the image it announces");
    return;
  }
  read_text(png, info, params);
  read_background(png, info, header, params);
  const bool native = is_native(header, params);
  request_transformations(png, header, native);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  set_params(png, info, header, params);
  if (headerOnly) return;

  const TLMPixelFormat format = target_format(header, native);
  if (!AllocateDecoded(bitmap, header.Width, header.Height, format, progress)) return;
  ClearFreshStorage(bitmap);
  if (format == lm8p) {
    std::fill_n(bitmap.Palette(), bitmap.PaletteLength(), TRGB{});
    std::copy(params.ColorMap.begin(), params.ColorMap.end(), bitmap.Palette());
    bitmap.SetPaletteUsed(1 << params.BitsPerSample);
  }
  const int channels = png_get_channels(png, info);
  const TRowKind kind = channels == 4                                ? TRowKind::rkBGRA
                        : format == lm24RGB && header.BitDepth == 1 ? TRowKind::rkPaletteBits
                                                                     : TRowKind::rkDirect;
  const std::size_t rowBytes = png_get_rowbytes(png, info);
  const std::size_t expected = kind == TRowKind::rkBGRA          ? std::size_t{4} * header.Width
                               : kind == TRowKind::rkPaletteBits ? (std::size_t{header.Width} + 7) / 8
                                                                 : target_row_bytes(format, static_cast<int>(header.Width));
  if (rowBytes != expected) {
    progress.Abort(TLMFailure::Unsupported, "rows of " + std::to_string(rowBytes) + " bytes");
    return;
  }
  // What the rows decoded so far get, also when the file breaks off.
  auto finish_alpha = [&] {
    if (kind == TRowKind::rkBGRA) bitmap.AlphaChannel().SetFull(false);
    if (format == lm8p) apply_palette_transparency(png, info, bitmap);
  };
  TPngRowReader rows(png, bitmap, kind, params.ColorMap, header.Interlace != PNG_INTERLACE_NONE, rowBytes);
  try {
    rows.Read(passes, progress);
    if (readTrailer && !progress.IsAborting()) {
      png_read_end(png, info);
      read_text(png, info, params);
    }
  } catch (const TPngReadAbort&) {
    finish_alpha();
    throw;
  }
  finish_alpha();
}

}  // namespace

void ReadPngStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool headerOnly, bool readTrailer) {
  TReadContext context{stream};
  try {
    read_png(context, bitmap, params, progress, headerOnly, readTrailer);
  } catch (const TPngReadAbort& abort) {
    if (!context.Benign) progress.Abort(abort.Reason, abort.Detail);
  } catch (const std::bad_alloc&) {
    progress.Abort(TLMFailure::OutOfMemory);
  }
}

void LoadPngStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context) {
  params.PngBackground = TColor2TRGB(context.Background);
  ReadPngStream(stream, bitmap, params, progress, context.HeaderOnly);
  context.Background = TRGB2TColor(params.PngBackground);
}

void SavePngStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext&) {
  WritePngStream(stream, bitmap, params, progress);
}

}  // namespace lumora
