// The reconstruction kernels of the two-pass filters (rfTriangle ... rfLinear): k(x) for a distance
// x in source pixels at scale 1, and the support beyond which k is 0. One constant table indexed by
// the filter value holds them; the other filters use other algorithms and have no kernel.
#pragma once

#include "image/lmtypes.h"

namespace lumora {

struct TResampleKernel {
  double (*Weight)(double x);
  double Support;
};

// The kernel of a two-pass filter, or nullptr for a filter that is not one.
const TResampleKernel* ResampleKernel(TResampleFilter filter);

}  // namespace lumora
