// The fast linear/box resampler (rfFastLinear), the default for thumbnails and display scaling. It
// evaluates no kernel and touches every source pixel about once per pass. With sx = W' / W:
//
//   columns  x0 = min(Round(i / sx), W - 1), fx = i / sx - x0 (may be negative),
//            x1 = Round(min(i + 1, W' - 1) / sx + 1e-10);
//   horizontal, per source row: enlarging (sx > 1) Round((p[min(x0 + 1, W - 1)] - p[x0]) × fx + p[x0]),
//            not clamped; otherwise the integer mean of pixels x0 .. x1 inclusive;
//   vertical, per destination row y': enlarging (sy > 1) y0 = trunc(y' / sy), fy = y' / sy - y0,
//            clamp(Round((next - current) × fy + current)) with next = row y0 + 1 (y0 at the bottom);
//            otherwise clamp(integer mean of rows Round(y' / sy) .. Round(min(y' + 1, H' - 1) / sy)).
//
// Round is to nearest with ties to even. Only the destination rectangle `area` is written.
// Horizontal rows are computed as the vertical pass needs them and kept in a small window, not as
// a whole intermediate image, so memory stays a few rows per band. Bands (destination rows) run in
// parallel when both images allow it; the result does not depend on their number. Progress counts
// the destination rows of the first band: trunc((done × bands + 1) × 100 / (rows + 0.5)).
//
// Layouts: a one-channel source (slBits1 read as gray 0 / 255, slGray8, slGray16) or slBGR24, into
// the same layout, or from one 8-bit channel into slBGR24.
#pragma once

#include "platform/geometry.h"
#include "processing/lmrows.h"

namespace lumora {

void FastResample(const TRowSource& source, const TRowTarget& target, const TRect& area, int bands,
                  TProgressReporter& progress);

}  // namespace lumora
