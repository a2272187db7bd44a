// The library's internal pictures, kept in the program's resources as 180 × 240 RGBA PNG files:
// the placeholder shown while an entry's picture is loading and the picture of a file that is
// missing or of no known format.
//
// Each picture is decoded once, on first use, from any thread, and is never changed afterwards:
// callers copy or scale it, they never write to it.
#pragma once

#include "image/lmxbitmaps.h"

namespace lumora {

inline constexpr int kPictureLoading = 1000;
inline constexpr int kPictureUnknownFile = 1001;

// The picture with that number; null for another number or when its resource cannot be decoded.
const TLMBitmap* InternalPicture(int id);

}  // namespace lumora
