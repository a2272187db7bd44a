// The PNG writer. First a plan: bit depth and colour type from BitsPerSample and SamplesPerPixel,
// the working image (1-bit pictures for depth 1), the palette or gray decision of the colour
// quantizer, transparency from the alpha channel. Then the chunks before the image, the rows pass
// by pass (each built from the source in the layout of the colour type), and the end.
//
// libpng's error callback raises EInvalidGraphic ("Error on creating PNG"); it unwinds through
// libpng to the caller of the save, and the guard releases libpng's objects on the way.
//
// Choices where the format leaves room: a palette written with transparency has the background as
// entry 0 (transparent through a one-entry tRNS) and the quantizer's colours after it; bKGD holds
// that entry 0, the palette entry nearest the background, the background's gray level (scaled to
// the gray depth) or its 8-bit red, green and blue, by colour type.
#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmwritesource.h"
#include "codecs/pngfilt.h"
#include "image/lmcolorspace.h"
#include "image/lmconversion.h"
#include "image/lmwidetext.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;
using enum TPngFilter;

struct TWriteContext {
  TStream& Stream;
  TProgressRec& Progress;
};

void write_data(png_structp png, png_bytep data, std::size_t length) {
  auto& context = *static_cast<TWriteContext*>(png_get_io_ptr(png));
  if (context.Stream.Write(data, static_cast<std::int64_t>(length)) != static_cast<std::int64_t>(length))
    context.Progress.Abort(TLMFailure::FileError, ShortWriteDetail(context.Stream));
}

void flush_data(png_structp) {}

[[noreturn]] void write_error(png_structp, png_const_charp) { throw EInvalidGraphic(kPngWriteError); }

void ignore_warning(png_structp, png_const_charp) {}

// libpng's writer and its info structure, released together.
class TPngWriteStruct {
public:
  explicit TPngWriteStruct(TWriteContext& context)
      : FPng(png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, write_error, ignore_warning)) {
    if (FPng) FInfo = png_create_info_struct(FPng);
    if (!FPng || !FInfo) {
      Release();
      throw EInvalidGraphic(kPngWriteError);
    }
    png_set_write_fn(FPng, &context, write_data, flush_data);
    // Sizes are the image's own, already allocated; libpng's default cap of a million is not ours.
    png_set_user_limits(FPng, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
  }
  TPngWriteStruct(const TPngWriteStruct&) = delete;
  TPngWriteStruct& operator=(const TPngWriteStruct&) = delete;
  ~TPngWriteStruct() { Release(); }

  png_structp Png() const { return FPng; }
  png_infop Info() const { return FInfo; }

private:
  void Release() {
    if (FPng) png_destroy_write_struct(&FPng, FInfo ? &FInfo : nullptr);
  }

  png_structp FPng = nullptr;
  png_infop FInfo = nullptr;
};

int filters_of(TPngFilter filter) {
  switch (filter) {
    case pfNone: return PNG_FILTER_NONE;
    case pfSub: return PNG_FILTER_SUB;
    case pfPaeth: return PNG_FILTER_PAETH;
    case pfUp: return PNG_FILTER_UP;
    case pfAverage: return PNG_FILTER_AVG;
    case pfAll: return PNG_ALL_FILTERS;
  }
  return PNG_FILTER_NONE;
}

// Resolutions come from other files' headers: any int is converted without overflow and clamped
// to what pHYs can hold.
png_uint_32 pixels_per_meter(std::int32_t dpi) {
  const double perMeter = std::clamp(dpi / 2.54 * 100, 0.0, static_cast<double>(PNG_UINT_31_MAX));
  return static_cast<png_uint_32>(std::lround(perMeter));
}

// An alpha channel with any value below 255.
bool has_transparency(const TLMBitmap* alpha) {
  if (alpha == nullptr || alpha->Full()) return false;
  for (int y = 0; y < alpha->Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(alpha->ScanLine(y));
    if (std::any_of(row, row + alpha->Width(), [](std::uint8_t a) { return a != 255; })) return true;
  }
  return false;
}

int nearest_entry(std::span<const TRGB> palette, TRGB color) {
  int best = 0;
  int bestDistance = INT32_MAX;
  for (int i = 0; i < static_cast<int>(palette.size()); ++i) {
    const int dr = palette[i].r - color.r, dg = palette[i].g - color.g, db = palette[i].b - color.b;
    const int distance = dr * dr + dg * dg + db * db;
    if (distance < bestDistance) bestDistance = distance, best = i;
  }
  return best;
}

// What goes into the file and where it comes from.
struct TPlan {
  int BitDepth = 8;
  int ColorType = PNG_COLOR_TYPE_RGB;
  const TLMBitmap* Image = nullptr;         // the working image
  TLMOneBitImage OneBit;                    // its owner for 1-bit files
  const TLMBitmap* Alpha = nullptr;         // transparency, for RGBA and transparent palettes
  std::unique_ptr<TLMWriterPalette> Quantized;
  std::vector<TRGB> Palette;                // PLTE
  bool TransparentEntry = false;            // entry 0 is the transparent background
};

int requested_depth(const TIOParams& params) {
  int depth = params.BitsPerSample > 8 ? 16 : params.BitsPerSample;
  if (params.SamplesPerPixel == 1 && depth != 1 && depth != 8 && depth != 16) depth = 8;
  return depth;
}

TPlan make_plan(const TLMBitmap& source, const TIOParams& params) {
  TPlan plan;
  const int depth = requested_depth(params);
  const bool transparent = has_transparency(source.AlphaChannelOrNil());
  plan.Image = &source;
  if (depth == 1) {
    plan.OneBit = MakeOneBitImage(source);
    plan.Image = plan.OneBit.Image;
  }
  if (plan.Image == nullptr) return plan;
  if (params.SamplesPerPixel != 1) {
    plan.ColorType = transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    plan.Alpha = transparent ? source.AlphaChannelOrNil() : nullptr;
    return plan;
  }
  if (plan.Image->PixelFormat() == lm1g && depth == 1) {
    plan.ColorType = PNG_COLOR_TYPE_GRAY;
    plan.BitDepth = 1;
    return plan;
  }
  plan.ColorType = PNG_COLOR_TYPE_PALETTE;
  if (transparent) {
    const int colors = params.BitsPerSample >= 8 ? 255 : std::min(1 << std::max(params.BitsPerSample, 1), 255);
    plan.Quantized = std::make_unique<TLMWriterPalette>(source, colors);
    plan.Palette.push_back(params.PngBackground);
    const auto quantized = plan.Quantized->Colors().first(static_cast<std::size_t>(plan.Quantized->ColorCount()));
    plan.Palette.insert(plan.Palette.end(), quantized.begin(), quantized.end());
    plan.TransparentEntry = true;
    plan.Alpha = source.AlphaChannelOrNil();
    return plan;
  }
  plan.Quantized = std::make_unique<TLMWriterPalette>(source, 256);
  if (plan.Quantized->Gray()) {
    plan.ColorType = PNG_COLOR_TYPE_GRAY;
    plan.BitDepth = depth;
  } else {
    const auto colors = plan.Quantized->Colors();
    plan.Palette.assign(colors.begin(), colors.end());
  }
  return plan;
}

png_color_16 background_of(const TPlan& plan, TRGB background) {
  png_color_16 color{};
  switch (plan.ColorType) {
    case PNG_COLOR_TYPE_PALETTE:
      color.index = static_cast<png_byte>(plan.TransparentEntry ? 0 : nearest_entry(plan.Palette, background));
      break;
    case PNG_COLOR_TYPE_GRAY: {
      const std::uint8_t level = WeightedGray(background);
      color.gray = plan.BitDepth == 16 ? static_cast<png_uint_16>(level * 257)
                   : plan.BitDepth == 1 ? static_cast<png_uint_16>(level >= 128)
                                        : level;
      break;
    }
    default:
      color.red = background.r;
      color.green = background.g;
      color.blue = background.b;
      break;
  }
  return color;
}

void write_header(png_structp png, png_infop info, const TPlan& plan, const TIOParams& params) {
  const bool interlaced = params.PngInterlaced;
  png_set_IHDR(png, info, static_cast<png_uint_32>(plan.Image->Width()), static_cast<png_uint_32>(plan.Image->Height()),
               plan.BitDepth, plan.ColorType, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (plan.ColorType == PNG_COLOR_TYPE_PALETTE) {
    std::vector<png_color> entries(std::min<std::size_t>(plan.Palette.size(), 256));
    for (std::size_t i = 0; i < entries.size(); ++i)
      entries[i] = png_color{plan.Palette[i].r, plan.Palette[i].g, plan.Palette[i].b};
    png_set_PLTE(png, info, entries.data(), static_cast<int>(entries.size()));
    if (plan.TransparentEntry) {
      png_byte transparent = 0;
      png_set_tRNS(png, info, &transparent, 1, nullptr);
    }
  }
  png_set_pHYs(png, info, pixels_per_meter(params.DpiX()), pixels_per_meter(params.DpiY()), PNG_RESOLUTION_METER);
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters_of(params.PngFilter));
  png_color_16 background = background_of(plan, params.PngBackground);
  png_set_bKGD(png, info, &background);
  png_set_compression_level(png, std::clamp(params.PngCompression, 0, 9));

  const std::size_t count = std::min(params.PngTextKeys.size(), params.PngTextValues.size());
  std::vector<std::string> keys(count), values(count);
  std::vector<png_text> texts(count);
  for (std::size_t i = 0; i < count; ++i) {
    keys[i] = Utf8ToLatin1(params.PngTextKeys[i]);
    values[i] = Utf8ToLatin1(params.PngTextValues[i]);
    texts[i].compression = PNG_TEXT_COMPRESSION_NONE;
    texts[i].key = keys[i].data();
    texts[i].text = values[i].data();
    texts[i].text_length = values[i].size();
  }
  if (count > 0) png_set_text(png, info, texts.data(), static_cast<int>(count));
  png_write_info(png, info);
}

// Builds the file's row y from the working image.
class TRowBuilder {
public:
  explicit TRowBuilder(TPlan& plan)
      : FPlan(plan), FImage(*plan.Image), FWidth(plan.Image->Width()), FColors(*plan.Image),
        FRow(png_row_bytes(plan)) {}

  // libpng copies the row it is handed, so colour rows of the source go to it as they are.
  png_const_bytep Row(int y) {
    switch (FPlan.ColorType) {
      case PNG_COLOR_TYPE_RGB: return reinterpret_cast<png_const_bytep>(FColors.Row(y));
      case PNG_COLOR_TYPE_RGB_ALPHA: MergeBGRA(FColors.Row(y), AlphaRow(y), FRow.data(), FWidth); break;
      case PNG_COLOR_TYPE_PALETTE: PaletteRow(y); break;
      default: GrayRow(y); break;
    }
    return FRow.data();
  }

private:
  static std::size_t png_row_bytes(const TPlan& plan) {
    const int channels = plan.ColorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : plan.ColorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    return static_cast<std::size_t>(RowLength(plan.Image->Width(), channels * plan.BitDepth, 8));
  }

  const std::uint8_t* AlphaRow(int y) const { return static_cast<const std::uint8_t*>(FPlan.Alpha->ScanLine(y)); }

  void PaletteRow(int y) {
    const std::uint8_t* indexes = FPlan.Quantized->Indexes(y);
    if (!FPlan.TransparentEntry) {
      std::memcpy(FRow.data(), indexes, static_cast<std::size_t>(FWidth));
      return;
    }
    const std::uint8_t* alpha = AlphaRow(y);
    for (int x = 0; x < FWidth; ++x) FRow[x] = alpha[x] != 255 ? 0 : static_cast<std::uint8_t>(indexes[x] + 1);
  }

  void GrayRow(int y) {
    const auto* source = static_cast<const std::uint8_t*>(FImage.ScanLine(y));
    const TLMPixelFormat format = FImage.PixelFormat();
    if (FPlan.BitDepth == 1) {
      std::memcpy(FRow.data(), source, FRow.size());
    } else if (FPlan.BitDepth == 16 && format == lm16g) {
      std::memcpy(FRow.data(), source, static_cast<std::size_t>(FWidth) * 2);  // samples as they are
    } else if (FPlan.BitDepth == 8 && format == lm8g) {
      std::memcpy(FRow.data(), source, static_cast<std::size_t>(FWidth));
    } else {
      const TRGB* colors = FPlan.Quantized->ColorRow(y);
      if (FPlan.BitDepth == 16) {
        for (int x = 0; x < FWidth; ++x) StoreU16LE(FRow.data() + 2 * x, static_cast<std::uint16_t>(colors[x].r * 257));
      } else {
        for (int x = 0; x < FWidth; ++x) FRow[x] = colors[x].r;
      }
    }
  }

  TPlan& FPlan;
  const TLMBitmap& FImage;
  int FWidth;
  TLMRGB24Rows FColors;
  std::vector<std::uint8_t> FRow;
};

void write_png(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  TWriteContext context{stream, progress};
  TPngWriteStruct writer(context);
  TPlan plan = make_plan(bitmap, params);
  if (plan.Image == nullptr || plan.Image->IsEmpty()) {
    if (plan.Image == nullptr)
      progress.Abort(TLMFailure::OutOfMemory, "the working copy");
    else
      progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  png_structp png = writer.Png();
  write_header(png, writer.Info(), plan, params);
  if (plan.ColorType == PNG_COLOR_TYPE_RGB || plan.ColorType == PNG_COLOR_TYPE_RGB_ALPHA) png_set_bgr(png);
  if (plan.BitDepth == 16) png_set_swap(png);  // the rows hold little-endian samples
  const int passes = png_set_interlace_handling(png);
  const int height = plan.Image->Height();
  const std::int64_t total = std::int64_t{height} * passes;
  std::int64_t done = 0;
  TRowBuilder rows(plan);
  for (int pass = 0; pass < passes; ++pass) {
    for (int y = 0; y < height; ++y) {
      if (progress.IsAborting()) return;
      png_write_row(png, rows.Row(y));
      progress.Report(static_cast<int>(++done * 100 / total));
    }
  }
  if (!progress.IsAborting()) png_write_end(png, nullptr);
}

}  // namespace

void WritePngStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  write_png(stream, bitmap, params, progress);
}

}  // namespace lumora
