// Made-up photographs for sample tables and benchmarks: varied, text-free pictures drawn from a
// number alone (landscapes with a sun, gradients, rings, clouds, stripes, translucent shapes) and
// a name for each.
//
// Invariants: the same index and seed always give the same picture and name; neighbouring indexes
// differ in kind, colours and shape, so a grid of them shows which picture belongs to which record.
#pragma once

#include <cstdint>
#include <string>

#include "platform/geometry.h"

namespace lumora {

class TLMBitmap;

// A picture's size by index when none is asked for: landscape, portrait and square photos mixed.
TSize GeneratedPhotoSize(int index);

// Draws picture `index` of the series `seed` into bitmap (lm24RGB of the given size, at least
// 1 x 1). False when the bitmap cannot be allocated.
bool GeneratePhoto(TLMBitmap& bitmap, int index, std::uint32_t seed, TSize size);

// "<word> <number>": one of 26 words from a to z (some capitalised, so that filters show their
// case-folding) and the round of the series it is in, from 1.
std::string GeneratedPhotoName(int index);

}  // namespace lumora
