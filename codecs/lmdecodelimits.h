// The gate every decoder passes before it takes storage for an image: the pixel limit of the
// settings (refused as "too large", naming the size and the limit), then the allocation itself
// (refused as "out of memory"). Decoders call CheckDecodedSize as soon as a header announces a size,
// so that nothing else is read or allocated for an image that will be refused, and AllocateDecoded
// for the image (or canvas, or working copy) they fill.
#pragma once

#include <cstdint>

#include "image/lmpixelformats.h"

namespace lumora {

class TLMBitmap;
struct TProgressRec;

// False, with the abort flag set and the reason "too large", when width × height exceeds the pixel
// limit (or a side is negative or above the int range).
bool CheckDecodedSize(std::int64_t width, std::int64_t height, TProgressRec& progress);
// The same check for codecs that fail by raising (codecs/lmcodecfailure.h).
void RequireDecodedSize(std::int64_t width, std::int64_t height);

// CheckDecodedSize, then bitmap.Allocate; false with the reason set when either refuses.
bool AllocateDecoded(TLMBitmap& bitmap, std::int64_t width, std::int64_t height, TLMPixelFormat format,
                     TProgressRec& progress);

}  // namespace lumora
