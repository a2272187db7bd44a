// Thumbnail fitting and reduction of the thumbnail view's stored pictures.
#include "views/lmmviewreduce.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "processing/lmresample.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

// Rounded to the nearest integer, halves to even (the default rounding mode).
int round_even(double value) { return static_cast<int>(std::clamp(std::nearbyint(value), 0.0, 2147483647.0)); }

constexpr std::uint8_t kTransparentGrey = 0x80;

// A copy of a 24-bit picture whose fully transparent pixels are grey.
void grey_transparent_pixels(TLMBitmap& picture) {
  const TLMBitmap& alpha = *picture.AlphaChannelOrNil();
  for (int y = 0; y < picture.Height(); ++y) {
    auto* pixels = static_cast<std::uint8_t*>(picture.ScanLine(y));
    const auto* opacity = static_cast<const std::uint8_t*>(alpha.ScanLine(y));
    for (int x = 0; x < picture.Width(); ++x)
      if (opacity[x] == 0) std::fill_n(pixels + 3 * x, 3, kTransparentGrey);
  }
}

// The colour planes of picture into dest (allocated at the scaled size); false when dest's alpha
// channel still has to be made.
bool reduce_colour(const TLMBitmap& picture, TLMBitmap& dest, TResampleFilter filter) {
  switch (picture.PixelFormat()) {
    case lm1g:
      Reduce1BitEx(picture, 0, 0, picture.Width() - 1, picture.Height() - 1, dest);
      return false;
    case lm24RGB:
      if (filter == TResampleFilter::rfNone) {
        LMBmpStretchEx(picture, dest);
        return false;
      }
      ResampleTo(picture, dest, filter);  // the alpha channel goes along with the same filter
      return picture.HasAlphaChannel();
    default: {
      TLMBitmap stretched(dest.Width(), dest.Height(), picture.PixelFormat());
      LMBmpStretchEx(picture, stretched);
      stretched.FreeAlphaChannel();
      stretched.SetPixelFormat(lm24RGB);
      dest.AssignImage(stretched);
      return false;
    }
  }
}

void reduce_alpha(const TLMBitmap& alpha, TLMBitmap& dest, TResampleFilter filter) {
  TLMBitmap& destAlpha = dest.AlphaChannel();
  destAlpha.Allocate(dest.Width(), dest.Height(), lm8g);
  ResampleTo(alpha, destAlpha, filter == TResampleFilter::rfNone ? TResampleFilter::rfFastLinear : filter);
  destAlpha.SetFull(alpha.Full());
}

}  // namespace

TLMThumbFit FitThumbnail(int width, int height, int boxWidth, int boxHeight, int fillPercent) {
  if (width <= 0 || height <= 0 || boxWidth <= 0 || boxHeight <= 0) return {};
  const int p = std::min(fillPercent, 100);
  // The side whose ratio to the box is larger decides; compared in integers to be exact.
  const bool widthDecides = std::int64_t{width} * boxHeight > std::int64_t{height} * boxWidth;
  const double fitScale = widthDecides ? double(boxWidth) / width : double(boxHeight) / height;
  double scale = fitScale;
  if (p > 0) {
    const double fillScale = widthDecides ? double(boxHeight) / height : double(boxWidth) / width;
    scale = std::min(fitScale * (p == 100 ? 1000.0 : 100.0 / (100 - p)), fillScale);
  }
  const TSize scaled{round_even(width * scale), round_even(height * scale)};
  return {scaled, {std::min(scaled.cx, boxWidth), std::min(scaled.cy, boxHeight)}};
}

bool KeepsPictureAsIs(const TLMBitmap& picture, const TLMThumbFit& fit, bool enlarge) {
  if (enlarge) return fit.Shown.cx == picture.Width() && fit.Shown.cy == picture.Height();
  return fit.Shown.cx >= picture.Width() && fit.Shown.cy >= picture.Height();
}

void ReduceToThumbnail(const TLMBitmap& picture, const TLMThumbFit& fit, TLMBitmap& dest,
                       const TLMReduceOptions& options) {
  const TLMBitmap* source = &picture;
  TLMBitmap greyed;
  const TLMBitmap* alpha = picture.AlphaChannelOrNil();
  // Only a filtered 24-bit reduction blends neighbouring pixels; the others pick or average levels
  // that transparency does not change.
  if (options.GreyTransparentPixels && alpha && !alpha->Full() && picture.PixelFormat() == lm24RGB &&
      options.Filter != TResampleFilter::rfNone) {
    greyed.Assign(picture, false);
    grey_transparent_pixels(greyed);
    source = &greyed;
  }
  dest.FreeAlphaChannel();
  if (!dest.Allocate(fit.Scaled.cx, fit.Scaled.cy, lm24RGB)) return;
  const bool alphaDone = reduce_colour(*source, dest, options.Filter);
  if (alpha && !alphaDone) reduce_alpha(*alpha, dest, options.Filter);
  if (fit.Shown != fit.Scaled) {
    const int left = (fit.Scaled.cx - fit.Shown.cx) / 2, top = (fit.Scaled.cy - fit.Shown.cy) / 2;
    dest.Crop(TRect{left, top, left + fit.Shown.cx, top + fit.Shown.cy});
  }
}

}  // namespace lumora
