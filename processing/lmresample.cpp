// Dispatch of the resampling entry points onto the row-level algorithms, and the adapters that
// give those algorithms the rows of a TLMBitmap.
#include "processing/lmresample.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "image/lmsettings.h"
#include "processing/lmbands.h"
#include "processing/lmblockresample.h"
#include "processing/lmcontributions.h"
#include "processing/lmconvolve.h"
#include "processing/lmfastresample.h"

namespace lumora {

using enum TLMPixelFormat;
using enum TResampleFilter;

namespace {

// Rows of memory-resident images are looked up once, on the calling thread, so that bands may
// share them; file-backed and virtual images hand out one row view at a time.
bool rows_shareable(const TLMBitmap& bitmap) {
  return bitmap.Location() != TLMLocation::lmFile && !bitmap.IsVirtual();
}

// The row table is held by shared_ptr, so copies of the Row closure use one table that lives as
// long as the last of them; the other branch captures the bitmap by reference. Either way the
// bitmap must outlive the returned value and keep its storage.
TRowSource source_rows(const TLMBitmap& bitmap, TSampleLayout layout) {
  TRowSource rows{bitmap.Width(), bitmap.Height(), layout, {}, rows_shareable(bitmap)};
  if (rows.Concurrent) {
    auto table = std::make_shared<std::vector<const std::uint8_t*>>(static_cast<std::size_t>(rows.Height));
    for (int y = 0; y < rows.Height; ++y) (*table)[y] = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
    rows.Row = [table](int y) { return (*table)[y]; };
  } else {
    rows.Row = [&bitmap](int y) { return static_cast<const std::uint8_t*>(bitmap.ScanLine(y)); };
  }
  return rows;
}

TRowTarget target_rows(TLMBitmap& bitmap, TSampleLayout layout) {
  TRowTarget rows{bitmap.Width(), bitmap.Height(), layout, {}, rows_shareable(bitmap)};
  if (rows.Concurrent) {
    auto table = std::make_shared<std::vector<std::uint8_t*>>(static_cast<std::size_t>(rows.Height));
    for (int y = 0; y < rows.Height; ++y) (*table)[y] = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    rows.Row = [table](int y) { return (*table)[y]; };
  } else {
    rows.Row = [&bitmap](int y) { return static_cast<std::uint8_t*>(bitmap.ScanLine(y)); };
  }
  return rows;
}

// While a pass writes every pixel of a destination, its file row views need not be read first.
class TWriteOnlyAccess : public TLMAccessScope {
public:
  explicit TWriteOnlyAccess(TLMBitmap& bitmap) : TLMAccessScope(bitmap, lmaWrite) {}
};

// Formats without a case, lm8p among them, come out as slBGR24. Only run_stretch passes such
// formats on, along with the bit count; for the other passes they are converted to lm24RGB first.
TSampleLayout layout_of(TLMPixelFormat format) {
  switch (format) {
    case lm1g: return TSampleLayout::slBits1;
    case lm8g: return TSampleLayout::slGray8;
    case lm16g: return TSampleLayout::slGray16;
    case lmRGB48: return TSampleLayout::slRGB48;
    default: return TSampleLayout::slBGR24;
  }
}

bool is_area_filter(TResampleFilter filter) { return filter == rfBilinear || filter == rfBicubic; }
bool is_projection(TResampleFilter filter) { return filter == rfProjectBW || filter == rfProjectWB; }

// dest in the given format at its current size (its content is about to be overwritten).
bool ensure_format(TLMBitmap& dest, TLMPixelFormat format) {
  return dest.PixelFormat() == format || dest.Allocate(dest.Width(), dest.Height(), format);
}

int band_count(const TLMBitmap& source) {
  return ResampleBandCount(source.Width(), source.Height(), rows_shareable(source));
}

TRect clipped_area(const TLMBitmap& dest, const TRect* destRect) {
  const TRect all{0, 0, dest.Width(), dest.Height()};
  // No rectangle, or the marker {0, 0, -1, -1}, selects all of dest; any other is cut to dest, so
  // {-10, 0, 50, 50} on a 100 × 100 image becomes {0, 0, 50, 50}.
  if (!destRect || *destRect == TRect{0, 0, -1, -1}) return all;
  return IntersectRect(*destRect, all);
}

void run_kernel(const TLMBitmap& source, TLMBitmap& dest, const TResampleKernel& kernel, TSampleLayout destLayout,
                TProgressReporter& progress) {
  const TContributionTable columns = KernelContributions(kernel, source.Width(), dest.Width());
  const TContributionTable rows = KernelContributions(kernel, source.Height(), dest.Height());
  TWriteOnlyAccess access(dest);
  ConvolveResample(source_rows(source, layout_of(source.PixelFormat())), target_rows(dest, destLayout), columns,
                   rows, band_count(source), progress);
}

void run_area(const TLMBitmap& source, TLMBitmap& dest, const TLMBitmap* sourceAlpha, bool bicubic,
              TProgressReporter& progress) {
  const TContributionTable columns = AreaContributions(bicubic, source.Width(), dest.Width());
  const TContributionTable rows = AreaContributions(bicubic, source.Height(), dest.Height());
  // The source's layout is used for both images, so dest must already have the source's format;
  // resample_ex checks that before it calls.
  const TSampleLayout layout = layout_of(source.PixelFormat());
  TWriteOnlyAccess access(dest);
  // Weighting needs one alpha value per source pixel, hence the size test. An alpha channel marked
  // full, or of another size, is ignored and the plain pass runs.
  const bool weighted = sourceAlpha && sourceAlpha->Width() == source.Width() &&
                        sourceAlpha->Height() == source.Height() && !sourceAlpha->Full();
  if (weighted)
    ConvolveResampleAlphaWeighted(source_rows(source, layout), source_rows(*sourceAlpha, TSampleLayout::slGray8),
                                  target_rows(dest, layout), columns, rows, progress);
  else
    ConvolveResample(source_rows(source, layout), target_rows(dest, layout), columns, rows, band_count(source),
                     progress);
}

// The only pass that takes destRect into account; the others are not given it.
void run_fast(const TLMBitmap& source, TLMBitmap& dest, TSampleLayout destLayout, const TRect* destRect,
              TProgressReporter& progress) {
  TWriteOnlyAccess access(dest);
  FastResample(source_rows(source, layout_of(source.PixelFormat())), target_rows(dest, destLayout),
               clipped_area(dest, destRect), band_count(source), progress);
}

void run_projection(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter, TProgressReporter& progress) {
  if (!ensure_format(dest, lm1g)) return;
  TWriteOnlyAccess access(dest);
  ProjectResample(source_rows(source, layout_of(source.PixelFormat())), target_rows(dest, TSampleLayout::slBits1),
                  filter == rfProjectBW, progress);
}

// The colour of a 1 × 1 source as a Fill value for dest's format.
void fill_with_pixel(const TLMBitmap& source, TLMBitmap& dest) {
  const TRGB colour = source.Pixels(0, 0);
  // The weights are percentages. With weights of 30, 59 and 11, for example, pure red gives 255 ×
  // 30 / 100 = 76.
  const int gray = (colour.r * GlobalSettings().GrayWeightRed + colour.g * GlobalSettings().GrayWeightGreen +
                    colour.b * GlobalSettings().GrayWeightBlue) / 100;
  switch (dest.PixelFormat()) {
    case lm1g: dest.Fill(gray != 0 ? 1 : 0); break;
    case lm8g: dest.Fill(source.PixelFormat() == lm8g ? source.Pixels8(0, 0) : gray); break;
    // 257 spreads a byte over the 16-bit range: 255 × 257 = 65535. Where source and dest share a
    // gray format, the value is taken directly to keep its precision.
    case lm16g: dest.Fill(source.PixelFormat() == lm16g ? source.Pixels16(0, 0) : gray * 257); break;
    case lm32f: dest.Fill(source.PixelFormat() == lm32f ? source.Pixels32f(0, 0) : gray / 255.0); break;
    case lm8p:  // an index says nothing about the colour: give dest a format that can hold it
      if (!ensure_format(dest, lm24RGB)) return;
      dest.Fill(TRGB2TColor(colour));
      break;
    default: dest.Fill(TRGB2TColor(colour));
  }
}

void run_stretch(const TLMBitmap& source, TLMBitmap& dest, TProgressReporter& progress) {
  if (!ensure_format(dest, source.PixelFormat())) return;
  // The stretch pass is given only rows and a bit count, so the meaning of lm8p indexes has to
  // reach dest through the palette here.
  if (source.PixelFormat() == lm8p) source.CopyPaletteTo(dest);
  TWriteOnlyAccess access(dest);
  const TSampleLayout layout = layout_of(source.PixelFormat());
  StretchResample(source_rows(source, layout), target_rows(dest, layout), source.BitCount(), progress);
}

void resample_1bit(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter, TProgressReporter& progress) {
  if (filter == rfNone) {
    run_stretch(source, dest, progress);
  } else if (is_projection(filter)) {
    run_projection(source, dest, filter, progress);
  } else if (!ensure_format(dest, lm24RGB)) {
    // The condition above also switches dest to lm24RGB for the two branches below; only its
    // failure ends here.
    return;
  } else if (const TResampleKernel* kernel = ResampleKernel(filter)) {
    run_kernel(source, dest, *kernel, TSampleLayout::slBGR24, progress);
  } else {
    run_fast(source, dest, TSampleLayout::slBGR24, nullptr, progress);
  }
}

// The gray and 24-bit paths of ResampleEx once area filters and special sources are dealt with.
void resample_same_depth(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter, const TRect* destRect,
                         TProgressReporter& progress) {
  const TLMPixelFormat format = source.PixelFormat();
  // resample_ex returns early for rfNone, but its replacement of an area filter can still yield
  // rfNone when that is the default zoom filter, so the test is needed here.
  if (filter == rfNone) {
    run_stretch(source, dest, progress);
  } else if (const TResampleKernel* kernel = ResampleKernel(filter)) {
    run_kernel(source, dest, *kernel, layout_of(format), progress);
  } else if (format == lm24RGB && is_projection(filter)) {
    run_projection(source, dest, filter, progress);
  } else {
    run_fast(source, dest, layout_of(format), destRect, progress);
  }
}

// The order of the tests matters: a single-pixel source and rfNone are settled first, then area
// filters, which either run or are replaced, then gray of equal format, then 1-bit sources, and
// last everything else by way of 24-bit colour.
void resample_ex(const TLMBitmap& source, TLMBitmap& dest, const TLMBitmap* sourceAlpha, TResampleFilter filter,
                 const TRect* destRect, TProgressReporter& progress) {
  if (source.IsEmpty() || dest.IsEmpty()) return;
  if (source.Width() == 1 && source.Height() == 1) {
    fill_with_pixel(source, dest);
    return;
  }
  filter = OwnResampleFilter(filter);
  const TLMPixelFormat format = source.PixelFormat();
  if (filter == rfNone) {
    run_stretch(source, dest, progress);
    return;
  }
  if (is_area_filter(filter)) {
    if (format == dest.PixelFormat() && (format == lm24RGB || format == lm8g || format == lmRGB48 || format == lm16g)) {
      run_area(source, dest, sourceAlpha, filter == rfBicubic, progress);
      return;
    }
    // Reached when the formats differ or have no area path. For lm8g into lm24RGB with rfBicubic
    // the default zoom filter steps in; if that is rfWICFant it resolves to rfBilinear, again an
    // area filter, and rfFastLinear is used.
    filter = OwnResampleFilter(GlobalSettings().DefaultZoomFilter);
    if (is_area_filter(filter)) filter = rfFastLinear;  // the default itself needs matching formats
  }
  if ((format == lm8g || format == lm16g) && dest.PixelFormat() == format) {
    // Projection would turn dest into a 1-bit image, so between equal gray formats it is replaced
    // by rfFastLinear and dest keeps its format.
    resample_same_depth(source, dest, is_projection(filter) ? rfFastLinear : filter, destRect, progress);
    return;
  }
  if (format == lm1g) {
    resample_1bit(source, dest, filter, progress);
    return;
  }
  std::unique_ptr<TLMBitmap> converted;
  const TLMBitmap* colour = &source;
  if (format != lm24RGB) {
    converted = std::make_unique<TLMBitmap>();
    // The source is const, so a private copy is converted. The unique_ptr owns it until the
    // function returns, which keeps colour valid through the resampling.
    converted->Assign(source, false);
    converted->SetPixelFormat(lm24RGB);
    if (converted->PixelFormat() != lm24RGB) return;  // the copy could not be had
    colour = converted.get();
  }
  if (!is_projection(filter) && !ensure_format(dest, lm24RGB)) return;
  resample_same_depth(*colour, dest, filter, destRect, progress);
}

}  // namespace

// rfWICCubic and rfWICFant become area filters, which resample_ex runs only for equal formats;
// rfWICLinear becomes rfLinear, which carries no such condition. The results are never WIC
// filters, so applying this twice changes nothing.
TResampleFilter OwnResampleFilter(TResampleFilter filter) {
  switch (filter) {
    case rfWICNearestNeighbor: return rfNone;
    case rfWICLinear: return rfLinear;
    case rfWICCubic: return rfBicubic;
    case rfWICFant: return rfBilinear;
    default: return filter;
  }
}

void ComputeResampleSize(int& newWidth, int& newHeight, int oldWidth, int oldHeight, bool keepAspect) {
  if (newWidth <= 0 || newHeight <= 0) keepAspect = false;
  // Two negative sizes ask for the old size: (-1, -1) on 400 × 300 gives 400 × 300.
  if (newWidth < 0 && newHeight < 0 && !keepAspect) {
    newWidth = oldWidth;
    newHeight = oldHeight;
    return;
  }
  // The product is formed in 64 bits and clamped to int. A zero old size gives 0, which is raised
  // to 1 where the result is used.
  auto scaled = [](std::int64_t size, std::int64_t numerator, std::int64_t denominator) {
    return denominator == 0 ? 0 : static_cast<int>(std::clamp<std::int64_t>(size * numerator / denominator, std::numeric_limits<int>::min(),
                                                                          std::numeric_limits<int>::max()));
  };
  auto resolve = [](int requested, int old, int proportional) {
    // -1 means in proportion to the other side, 0 the old size, and any other negative number its
    // absolute value.
    if (requested == -1) return std::max(proportional, 1);
    if (requested == 0) return std::max(old, 1);
    return std::max(requested < 0 ? -requested : requested, 1);
  };
  // Width comes first, and the height then uses the resolved width. From 400 × 300, (-1, 150)
  // gives a width of 400 × 150 / 300 = 200, and (200, -1) gives a height of 300 × 200 / 400 = 150.
  newWidth = resolve(newWidth, oldWidth, scaled(oldWidth, newHeight, oldHeight));
  newHeight = resolve(newHeight, oldHeight, scaled(oldHeight, newWidth, oldWidth));
  if (keepAspect && oldWidth > 0 && oldHeight > 0) {
    // Fits the old shape inside the requested box by reducing one side. For 400 × 300 into 200 ×
    // 200, 400 × 200 = 80000 exceeds 300 × 200 = 60000, so the height becomes 300 × 200 / 400 =
    // 150. A 300 × 400 source takes the other branch and gets a width of 150.
    if (std::int64_t{oldWidth} * newHeight > std::int64_t{oldHeight} * newWidth)
      newHeight = std::max(scaled(oldHeight, newWidth, oldWidth), 1);
    else
      newWidth = std::max(scaled(oldWidth, newHeight, oldHeight), 1);
  }
}

void ResampleInPlace(TLMBitmap& bitmap, TResampleFilter filter, int newWidth, int newHeight,
                     const TLMProgressEvent& progress, void* sender) {
  if (bitmap.IsEmpty() || (newWidth == bitmap.Width() && newHeight == bitmap.Height())) return;
  // The old storage moves aside (no copy; location and alignment stay) and comes back if anything
  // fails.
  TLMBitmap original;
  bitmap.MoveTo(original);
  if (!bitmap.Allocate(newWidth, newHeight, original.PixelFormat())) {
    original.MoveTo(bitmap);
    return;
  }
  try {
    original.CopyPaletteTo(bitmap);
    ResampleTo(original, bitmap, filter, progress, sender);
  } catch (...) {
    original.MoveTo(bitmap);
    throw;
  }
}

void ResampleTo(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter, const TLMProgressEvent& progress,
                void* sender) {
  if (source.IsEmpty() || dest.IsEmpty()) return;
  // Equal sizes mean a plain assignment: no filter runs, so even a projection filter does not give
  // a 1-bit image here.
  if (dest.Width() == source.Width() && dest.Height() == source.Height()) {
    dest.Assign(source, false);
    return;
  }
  filter = OwnResampleFilter(filter);
  TProgressReporter reporter(progress, sender);
  resample_ex(source, dest, source.AlphaChannelOrNil(), filter, nullptr, reporter);

  if (const TLMBitmap* alpha = source.AlphaChannelOrNil()) {
    TLMBitmap& destAlpha = dest.AlphaChannel();
    // With an lm8g source alpha, an lm8g target gives the second pass equal formats: area filters
    // can run, and a projection filter falls back to rfFastLinear rather than making the alpha
    // 1-bit.
    if (destAlpha.Width() != dest.Width() || destAlpha.Height() != dest.Height() || destAlpha.PixelFormat() != lm8g)
      destAlpha.Allocate(dest.Width(), dest.Height(), lm8g);
    TProgressReporter silent;
    resample_ex(*alpha, destAlpha, nullptr, filter, nullptr, silent);
    destAlpha.SetFull(alpha->Full());
  }
}

// Unlike ResampleTo, this runs the filter even at equal sizes, uses the alpha it is given instead
// of the source's own, and does not produce an alpha channel for dest.
void ResampleEx(const TLMBitmap& source, TLMBitmap& dest, const TLMBitmap* sourceAlpha, TResampleFilter filter,
                const TLMProgressEvent& progress, void* sender, const TRect* destRect) {
  TProgressReporter reporter(progress, sender);
  resample_ex(source, dest, sourceAlpha, filter, destRect, reporter);
}

void LMBmpStretchEx(const TLMBitmap& source, TLMBitmap& dest, const TLMProgressEvent& progress, void* sender) {
  if (source.IsEmpty() || dest.IsEmpty()) return;
  TProgressReporter reporter(progress, sender);
  run_stretch(source, dest, reporter);
}

void Resample1BitEx(const TLMBitmap& source, TLMBitmap& dest, TResampleFilter filter,
                    const TLMProgressEvent& progress, void* sender) {
  if (source.IsEmpty() || dest.IsEmpty() || source.PixelFormat() != lm1g) return;
  TProgressReporter reporter(progress, sender);
  // Goes straight to the 1-bit path, so the single-pixel shortcut and the replacement of area
  // filters in resample_ex do not apply.
  resample_1bit(source, dest, OwnResampleFilter(filter), reporter);
}

void Reduce1BitEx(const TLMBitmap& source, int x1, int y1, int x2, int y2, TLMBitmap& dest) {
  // dest is not reallocated here: unless it is already lm24RGB, the call returns with nothing
  // drawn.
  if (source.PixelFormat() != lm1g || source.IsEmpty() || dest.IsEmpty() || dest.PixelFormat() != lm24RGB) return;
  TWriteOnlyAccess access(dest);
  Reduce1Bit(source_rows(source, TSampleLayout::slBits1), x1, y1, x2, y2, target_rows(dest, TSampleLayout::slBGR24));
}

}  // namespace lumora
