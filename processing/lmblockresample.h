// Resamplers that pick or count source pixels instead of weighting them: the nearest-neighbour
// stretch (rfNone), the projections to 1 bit that keep black or white detail (rfProjectBW,
// rfProjectWB) and the area reduction of a 1-bit image to gray levels (thumbnails and reduced
// drawing of 1-bit pictures). All read and write one row at a time, so every storage serves them.
#pragma once

#include "processing/lmrows.h"

namespace lumora {

// Column map m[i] = min(W - 1, trunc(i × W / W')), rows likewise; each destination pixel copies its
// source pixel: bit-exact when bitCount is 1, whole pixels of bitCount / 8 bytes otherwise. Progress
// trunc(j × 100 / (H' + 0.5)) after each destination row j.
void StretchResample(const TRowSource& source, const TRowTarget& target, int bitCount, TProgressReporter& progress);

// Into a 1-bit target from an slBGR24 or slBits1 source. With m[i] = trunc(i × W / W'), destination
// pixel (i, j) looks at source columns m[i - 1] .. m[i] and rows trunc((j - 1) × H / H') ..
// trunc(j × H / H') (column and row 0 at source pixel 0 only). keepBlack: white unless a pixel of
// the block has all three channels below 128; otherwise black unless one has all three above 128.
void ProjectResample(const TRowSource& source, const TRowTarget& target, bool keepBlack,
                     TProgressReporter& progress);

// The inclusive source rectangle (x1, y1)-(x2, y2) of a 1-bit source reduced into an slBGR24
// target: each destination pixel is the gray level 255 × white pixels div all pixels of a block
// around its centre, with sx = (x2 - x1 + 1) / W', sy = (y2 - y1 + 1) / H', isy = trunc(sy):
// rows trunc(j × sy - sy / 2) .. trunc(isy / 2 + j × sy) (clamped to the source, then offset by y1)
// and columns x1 + trunc(i × sx - sx / 2) .. x1 + trunc(sx / 2 + i × sx) (clamped to the source).
void Reduce1Bit(const TRowSource& source, int x1, int y1, int x2, int y2, const TRowTarget& target);

}  // namespace lumora
