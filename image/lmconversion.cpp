// Pixel-format conversion of TLMBitmap. ConvertPixels picks one of five routes for a pair of
// formats, each a loop over row pointers with one kernel call per row:
//   same format   rows copied (and the palette);
//   to lm1g       gray level per pixel, then the ordered dither or the threshold at the mean;
//   to lm8p       the gray formats index a fixed gray (or black/white) palette; colour formats go
//                 through TLMQuantizer with the destination's PaletteUsed colours;
//   from lm8p     one lookup per pixel in a table of 256 destination pixels made from the palette;
//   otherwise     a dedicated kernel for the pair, or the source's 24-bit form as a row buffer
//                 (the rare pairs that convert "through lm24RGB").
// The source is read through const row views (at lmFile never written back) and the destination
// is mapped write-only, so file-backed images are neither read nor written needlessly.
#include "image/lmconversion.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include "image/lmsettings.h"
#include "processing/lmquantizer.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;
using u8 = std::uint8_t;

const u8* source_row(const TLMBitmap& source, int row) { return static_cast<const u8*>(source.ScanLine(row)); }
u8* dest_row(TLMBitmap& dest, int row) { return static_cast<u8*>(dest.ScanLine(row)); }

// A bitmap's palette as 256 entries (entries it lacks are black).
void copy_palette(const TLMBitmap& bitmap, std::array<TRGB, 256>& palette) {
  palette.fill(TRGB{});
  const int count = std::min(bitmap.PaletteLength(), 256);
  for (int i = 0; i < count; ++i) palette[i] = bitmap.GetPaletteColor(i);
}

TLMRowContext context_for(const std::array<TRGB, 256>& palette) {
  TLMRowContext context;
  context.Weights = CurrentGrayWeights();
  context.Palette = palette.data();
  const auto& settings = GlobalSettings();
  if (settings.CMYKColorManagement && settings.ColorConvertProc) context.ColorConvert = &settings.ColorConvertProc;
  return context;
}

bool gray_range_set(const TLMBitmap& source) { return source.RangeMax() - source.RangeMin() != 0; }

// Gray range of an lm8g or lm16g source shown as colour: values clamped to the truncated range
// and stretched over 0-255.
std::vector<u8> gray_range_table(const TLMBitmap& source) {
  const int levels = source.PixelFormat() == lm16g ? 65536 : 256;
  const double low = std::trunc(source.RangeMin()), high = std::trunc(source.RangeMax());
  const double span = source.RangeMax() - source.RangeMin();
  std::vector<u8> table(static_cast<std::size_t>(levels));
  for (int v = 0; v < levels; ++v) {
    const double clamped = std::min(std::max(static_cast<double>(v), low), high);
    table[v] = static_cast<u8>(std::clamp(std::trunc((clamped - low) / span * 255.0), 0.0, 255.0));
  }
  return table;
}

// The mean colour of an image: the mean over rows of each row's integer mean, (128, 128, 128)
// when the image cannot be read. A gray image's colour is its level in all three channels, so its
// levels are averaged directly instead of being widened to colour first.
TRGB mean_color(const TLMBitmap& source, const TLMRowContext& context) {
  const int width = source.Width(), height = source.Height();
  const TLMPixelFormat format = source.PixelFormat();
  try {
    std::uint64_t sums[3] = {0, 0, 0};
    if (format == lm8g || format == lm16g || format == lm32f) {
      const TLMRowKernel levelKernel = RowToGrayLevels(format);
      std::vector<u8> levels(static_cast<std::size_t>(width));
      for (int y = 0; y < height; ++y) {
        levelKernel(source_row(source, y), levels.data(), width, context);
        sums[0] += SumBytes(levels.data(), width) / width;
      }
      sums[1] = sums[2] = sums[0];
    } else {
      TLMRGB24Rows rows(source);
      for (int y = 0; y < height; ++y) {
        std::uint64_t red, green, blue;
        SumRGB24(reinterpret_cast<const u8*>(rows.Row(y)), width, red, green, blue);
        sums[0] += red / width;
        sums[1] += green / width;
        sums[2] += blue / width;
      }
    }
    return CreateRGB(static_cast<u8>(sums[0] / height), static_cast<u8>(sums[1] / height), static_cast<u8>(sums[2] / height));
  } catch (const std::exception&) {
    return CreateRGB(128, 128, 128);
  }
}

bool storable_in_platform_bitmap(TLMPixelFormat format) {
  return format == lm1g || format == lm8p || format == lm8g || format == lm16g || format == lm24RGB ||
         format == lm32RGB;
}

// One conversion of source into dest (same size, both allocated, different bitmaps).
class TConversion {
public:
  TConversion(TLMBitmap& source, TLMBitmap& dest)
      : FSource(source), FDest(dest), FWidth(dest.Width()), FHeight(dest.Height()) {
    copy_palette(source, FSourcePalette);
    FContext = context_for(FSourcePalette);
  }

  void Run() {
    const TLMPixelFormat from = FSource.PixelFormat(), to = FDest.PixelFormat();
    if (from == to) {
      CopyRows();
    } else if (to == lm1g) {
      ToBlackAndWhite();
    } else if (to == lm8p) {
      ToPalette();
    } else if (from == lm8p) {
      FromPalette();
    } else {
      ByRows();
    }
  }

private:
  void CopyRows() {
    const auto bytes = static_cast<std::size_t>(RowLength(FWidth, FDest.BitCount(), 8));
    for (int y = 0; y < FHeight; ++y) std::memcpy(dest_row(FDest, y), source_row(FSource, y), bytes);
    if (FDest.PixelFormat() == lm8p) WritePalette(FSourcePalette);
  }

  // Gray levels of a source row: directly for formats that have a level rule, else through the
  // row's 24-bit form.
  const u8* Levels(int y, TLMRowKernel levelKernel, std::vector<u8>& levels, std::vector<TRGB>& rgb) {
    if (levelKernel) {
      levelKernel(source_row(FSource, y), levels.data(), FWidth, FContext);
    } else {
      RowToRGB24(FSource.PixelFormat())(source_row(FSource, y), reinterpret_cast<u8*>(rgb.data()), FWidth, FContext);
      RowToGrayLevels(lm24RGB)(reinterpret_cast<const u8*>(rgb.data()), levels.data(), FWidth, FContext);
    }
    return levels.data();
  }

  void ToBlackAndWhite() {
    const bool dither = FDest.BWConversion() == 0;
    const int threshold = dither ? 0 : WeightedGray(mean_color(FSource, FContext), FContext.Weights);
    const TLMRowKernel levelKernel = RowToGrayLevels(FSource.PixelFormat());
    std::vector<u8> levels(static_cast<std::size_t>(FWidth));
    std::vector<TRGB> rgb(levelKernel ? 0 : static_cast<std::size_t>(FWidth));
    for (int y = 0; y < FHeight; ++y) {
      const u8* rowLevels = Levels(y, levelKernel, levels, rgb);
      if (dither) {
        DitherRow(rowLevels, dest_row(FDest, y), FWidth, y);
      } else {
        ThresholdRow(rowLevels, dest_row(FDest, y), FWidth, threshold);
      }
    }
  }

  void ToPalette() {
    std::array<TRGB, 256> palette;
    copy_palette(FDest, palette);
    if (const TLMRowKernel indexKernel = RowToGrayIndexes(FSource.PixelFormat())) {
      // Gray sources index a fixed palette: black and white for 1 bit, the gray ramp otherwise.
      if (FSource.PixelFormat() == lm1g) {
        palette[0] = CreateRGB(0, 0, 0);
        palette[1] = CreateRGB(255, 255, 255);
      } else {
        for (int i = 0; i < 256; ++i) palette[i] = CreateRGB(static_cast<u8>(i), static_cast<u8>(i), static_cast<u8>(i));
      }
      for (int y = 0; y < FHeight; ++y) indexKernel(source_row(FSource, y), dest_row(FDest, y), FWidth, FContext);
    } else {
      const TLMQuantizer quantizer(FSource, palette, FDest.PaletteUsed());
      TLMRGB24Rows rows(FSource);
      for (int y = 0; y < FHeight; ++y) quantizer.MapRow(rows.Row(y), dest_row(FDest, y), FWidth);
    }
    WritePalette(palette);
  }

  void FromPalette() {
    // The palette converted once as a 256-pixel row gives the destination pixel of every index.
    const TLMPixelFormat to = FDest.PixelFormat();
    const int pixelBytes = BitCountOf(to) / 8;
    std::vector<u8> table(static_cast<std::size_t>(256 * pixelBytes));
    RowFromRGB24(to)(reinterpret_cast<const u8*>(FSourcePalette.data()), table.data(), 256, FContext);
    for (int y = 0; y < FHeight; ++y) GatherRow(source_row(FSource, y), table.data(), pixelBytes, dest_row(FDest, y), FWidth);
  }

  void ByRows() {
    const TLMPixelFormat from = FSource.PixelFormat(), to = FDest.PixelFormat();
    std::vector<u8> range;
    if ((from == lm8g || from == lm16g) && gray_range_set(FSource)) {
      range = gray_range_table(FSource);
      FContext.GrayRange = range.data();
    }
    if (const TLMRowKernel kernel = DirectRowKernel(from, to)) {
      for (int y = 0; y < FHeight; ++y) kernel(source_row(FSource, y), dest_row(FDest, y), FWidth, FContext);
    } else {
      const TLMRowKernel toRGB = RowToRGB24(from), fromRGB = RowFromRGB24(to);
      std::vector<u8> rgb(static_cast<std::size_t>(FWidth) * 3);
      for (int y = 0; y < FHeight; ++y) {
        toRGB(source_row(FSource, y), rgb.data(), FWidth, FContext);
        fromRGB(rgb.data(), dest_row(FDest, y), FWidth, FContext);
      }
    }
    // The range was applied wherever the rows went through the 24-bit form.
    if (FContext.GrayRange && (to == lm24RGB || to == lmCMYK || to == lmCIELab)) {
      FDest.SetRangeMin(0);
      FDest.SetRangeMax(0);
    }
  }

  void WritePalette(const std::array<TRGB, 256>& palette) {
    const int count = std::min(FDest.PaletteLength(), 256);
    for (int i = 0; i < count; ++i) FDest.SetPaletteColor(i, palette[i]);
  }

  TLMBitmap& FSource;
  TLMBitmap& FDest;
  const int FWidth, FHeight;
  std::array<TRGB, 256> FSourcePalette{};
  TLMRowContext FContext;
};

// Preference lists of EnsurePixelFormat, indexed by the current format.
constexpr std::array<std::array<TLMPixelFormat, 6>, kPixelFormatCount> kPreferences = {{
    {},
    {lm8g, lm16g, lm32f, lm24RGB},
    {lm24RGB, lmCMYK, lmRGB48, lmCIELab},
    {lm16g, lm32f, lm24RGB, lmCMYK, lmRGB48},
    {lm32f, lm8g, lmRGB48, lm24RGB, lmCMYK},
    {lmCMYK, lmCIELab, lmRGB48, lm8p, lm16g, lm8g},
    {lm16g, lm8g, lm24RGB, lmRGB48, lmCIELab},
    {lm24RGB, lmRGB48, lmCIELab, lm8g},
    {lm24RGB, lmCMYK, lmCIELab, lm16g},
    {lm24RGB, lmCMYK, lmRGB48, lm8g},
    {lm24RGB, lmCMYK, lmRGB48, lm8g},
}};
constexpr std::array<int, kPixelFormatCount> kPreferenceCounts = {0, 4, 4, 5, 5, 6, 5, 4, 4, 4, 4};

TLMPixelFormat choose_format(TLMPixelFormat current, TLMPixelFormatSet allowed) {
  for (const TLMPixelFormat format : PreferredPixelFormats(current))
    if (allowed.Contains(format)) return format;
  for (int value = kPixelFormatCount - 1; value >= 1; --value)
    if (allowed.Contains(static_cast<TLMPixelFormat>(value))) return static_cast<TLMPixelFormat>(value);
  return current;
}

}  // namespace

TLMRGB24Rows::TLMRGB24Rows(const TLMBitmap& source)
    : FSource(source), FKernel(source.PixelFormat() == lm24RGB ? nullptr : RowToRGB24(source.PixelFormat())) {
  copy_palette(source, FPalette);
  FContext = context_for(FPalette);
  if (FKernel) FBuffer.resize(static_cast<std::size_t>(std::max(source.Width(), 0)));
}

const TRGB* TLMRGB24Rows::Row(int row) {
  if (!FKernel) return static_cast<const TRGB*>(FSource.ScanLine(row));
  FKernel(source_row(FSource, row), reinterpret_cast<u8*>(FBuffer.data()), FSource.Width(), FContext);
  return FBuffer.data();
}

std::span<const TLMPixelFormat> PreferredPixelFormats(TLMPixelFormat current) {
  const auto index = static_cast<std::size_t>(current);
  return std::span<const TLMPixelFormat>(kPreferences[index].data(), static_cast<std::size_t>(kPreferenceCounts[index]));
}

void TLMBitmap::ConvertPixels(TLMBitmap& source) {
  if (&source == this || source.IsEmpty() || IsEmpty()) return;
  if (source.Width() != Width() || source.Height() != Height()) return;
  {
    const TLMAccessScope reading(source, lmaRead), writing(*this, lmaWrite);
    TConversion(source, *this).Run();
  }
  if (const TLMBitmap* alpha = source.AlphaChannelOrNil(); alpha && !FIsAlpha)
    ReplaceAlphaChannel(std::make_unique<TLMBitmap>(*alpha));
  Changed();
}

void TLMBitmap::SetPixelFormat(TLMPixelFormat format) {
  if (format == PixelFormat()) return;
  if (IsVirtual()) {
    SetDescription(FStore.Width, FStore.Height, format);
    return;
  }
  if (Location() == TLMLocation::lmTBitmap && FStore.VclBitmap && IsEmpty()) {
    // An empty platform bitmap only takes the layout of the two formats it can start from.
    if (format == lm1g) FStore.VclBitmap->SetPixelFormat(TPixelFormat::pf1bit);
    if (format == lm24RGB) FStore.VclBitmap->SetPixelFormat(TPixelFormat::pf24bit);
    return;
  }
  const TLMPixelFormat old = PixelFormat();
  TLMBitmap previous;
  if (Location() == TLMLocation::lmTBitmap && storable_in_platform_bitmap(format)) {
    // The platform bitmap is re-laid in place (a caller's own bitmap stays the one in use), so
    // the content is converted from a copy.
    previous.Assign(*this, false);
  } else {
    // Formats a platform bitmap cannot hold move the image to memory first.
    if (Location() == TLMLocation::lmTBitmap) SetLocation(TLMLocation::lmMemory);
    MoveTo(previous);
  }
  previous.SetRangeMin(RangeMin());
  previous.SetRangeMax(RangeMax());
  std::unique_ptr<TLMBitmap> alpha = previous.DetachAlphaChannel(false);
  if (!Allocate(previous.Width(), previous.Height(), format)) return;
  if (old != lmNull) ConvertPixels(previous);
  if (alpha) ReplaceAlphaChannel(std::move(alpha));
}

bool TLMBitmap::EnsurePixelFormat(TLMPixelFormatSet allowed, bool convert) {
  const TLMPixelFormat current = PixelFormat();
  if (allowed.Empty() || allowed.Contains(current)) return true;
  if (!convert) return false;
  const bool wasEmpty = IsEmpty();
  const TLMPixelFormat target = choose_format(current, allowed);
  SetPixelFormat(target);
  // A conversion whose storage could not be had leaves an empty image: that is not success.
  return PixelFormat() == target && (wasEmpty || !IsEmpty());
}

}  // namespace lumora
