// How a loaded picture becomes the stored picture of a thumbnail entry: the size that fits the
// picture box (or, with a fill percentage, fills it, cutting off what sticks out), and the
// reduction to that size. Free of Qt and of the view, so every case can be checked on its own.
#pragma once

#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "platform/geometry.h"

namespace lumora {

// The size a picture is scaled to, and the centred part of it that is kept (Scaled clipped to
// the box). Both are 0 × 0 when the picture or the box is empty.
struct TLMThumbFit {
  TSize Scaled;
  TSize Shown;
  friend bool operator==(const TLMThumbFit&, const TLMThumbFit&) = default;
};

// fillPercent 0 (or less) fits the whole picture into the box; p > 0 scales up until (100 - p)% of
// the side that decides the fit fills the box (p = 100: a factor of 1000), but never beyond the
// scale at which the other side fills it. Sizes are rounded to the nearest integer, halves to even.
TLMThumbFit FitThumbnail(int width, int height, int boxWidth, int boxHeight, int fillPercent);

// The picture needs no reduction: the fit is at least its size (with enlarge, exactly its size).
bool KeepsPictureAsIs(const TLMBitmap& picture, const TLMThumbFit& fit, bool enlarge);

struct TLMReduceOptions {
  TResampleFilter Filter = TResampleFilter::rfFastLinear;
  // Give fully transparent pixels the colour $808080 first, so that a filter blending them into
  // their visible neighbours blends a neutral grey instead of whatever the file left there.
  bool GreyTransparentPixels = true;
};

// dest becomes the picture scaled to fit.Scaled and cut to fit.Shown, in 24 bits: a 1-bit picture
// by area reduction into grey levels, a 24-bit one with the filter (rfNone: unfiltered stretch),
// others by an unfiltered stretch. An alpha channel goes along (resampled with the filter, or
// rfFastLinear for rfNone) and keeps its all-opaque flag. The picture itself is not changed.
void ReduceToThumbnail(const TLMBitmap& picture, const TLMThumbFit& fit, TLMBitmap& dest,
                       const TLMReduceOptions& options);

}  // namespace lumora
