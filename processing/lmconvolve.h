// Separable resampling by integer convolution, the engine of the two-pass kernel filters and of the
// area resampler: a horizontal pass turns every source row into a row of the work bitmap
// (destination width × source height), then a vertical pass turns the work rows into destination
// rows. Both passes walk precomputed contribution lists with integer multiply-adds; 8-bit images
// take vectorised loops (16-bit weights, 32-bit sums), 16-bit images and lists whose sums would not
// fit take a 64-bit scalar loop with the same results.
//
// Bands: the horizontal pass runs in `bands` bands when the source rows may be shared between
// threads, the vertical pass likewise when the destination rows may; the result does not depend on
// the number of bands. Progress: trunc((y × bands + 1) × P) after each row y of the first
// horizontal band and trunc((H + y' × bands + 1) × P) after each row y' of the first vertical band,
// P = 100 / (H + H' + 0.5).
//
// Layouts: slBits1 sources are read as 8-bit gray 0 / 255; a one-channel pass may write an slBGR24
// destination (each gray value into blue, green and red). Otherwise the destination has the
// source's layout.
#pragma once

#include "processing/lmcontributions.h"
#include "processing/lmrows.h"

namespace lumora {

void ConvolveResample(const TRowSource& source, const TRowTarget& target, const TContributionTable& columns,
                      const TContributionTable& rows, int bands, TProgressReporter& progress);

// The area resampler with each source pixel's weight also multiplied by its alpha / 255 (alpha from
// a gray source of the same size): every destination sample is the alpha-weighted mean of what it
// covers, and where everything it covers is transparent, the plain mean. The destination has the
// source's layout. One band.
void ConvolveResampleAlphaWeighted(const TRowSource& source, const TRowSource& alpha, const TRowTarget& target,
                                   const TContributionTable& columns, const TContributionTable& rows,
                                   TProgressReporter& progress);

}  // namespace lumora
