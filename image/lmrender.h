// Rendering of TLMBitmap onto 24-bit back buffers: the vocabulary of the renderer (blend
// operations) and the pixel work of the printing path. The renderer itself is a set of TLMBitmap
// members (RenderToTLMBitmapEx and its variants, StretchRectTo, DrawRect, declared in
// image/lmxbitmaps.h) defined in image/lmrender.cpp; drawing on a screen canvas lives in the
// user-interface layer, which hands the strips made here to its canvas.
#pragma once

#include <cstdint>
#include <functional>

#include "image/lmtypes.h"
#include "platform/colors.h"

namespace lumora {

class TLMBitmap;

// How a rendered pixel is combined with the destination before blending (values are stored by the
// layer views: never reorder). Values past lmbmDifference belong to the layer views and render as
// lmbmCopy here.
enum class TLMBlendMode : std::uint8_t {
  lmbmCopy,        // the source pixel
  lmbmAdd,         // source + destination per channel, clamped to 255
  lmbmDifference,  // |source - destination| per channel
};

// The printing path's pixel work. Renders `source` scaled to width × height (nearest neighbour for
// rfNone, else resampled with filter) onto `background` where its alpha channel is not opaque,
// applies the gamma table when 0 < gamma ≠ 1, and hands the result to `sink` in horizontal strips
// from the top: each strip is an lm24RGB bitmap kept in a platform bitmap (lmTBitmap), `top` its
// first row within the target. A strip holds at most 40 MiB and, at most, as many bytes as a
// quarter of the source's MinFileSize allows.
void RenderPrintStrips(TLMBitmap& source, int width, int height, TResampleFilter filter, double gamma,
                       TColor background, const std::function<void(TLMBitmap& strip, int top)>& sink);

}  // namespace lumora
