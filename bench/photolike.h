// Photo-like JPEGs for the benchmarks: a generated picture (tools/filldb/photogen.h) with
// sensor-like grain, encoded at quality 90 as cameras do. Smooth generated pictures alone decode
// about three times faster than real photos of their size, because their coefficients are nearly
// all zero; the grain gives every block the high-frequency detail a real photo has.
#pragma once

#include <string>

#include "platform/geometry.h"

namespace lumora {

// The bytes of photo-like JPEG `index` of the given size; the same index gives the same bytes.
std::string PhotoLikeJpeg(int index, TSize size);

}  // namespace lumora
