// Drawing TLMBitmap images on a canvas: the hand-off of the renderer's 24-bit output to QPainter.
// A back buffer kept in a platform bitmap (location lmTBitmap) is drawn straight from its memory;
// any other image is rendered into 24-bit strips first (translucent parts over a background colour).
#pragma once

#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "ui/canvas.h"

namespace lumora {

// The image in its own size at (x, y).
void DrawToCanvas(TLMBitmap& bitmap, TCanvas& canvas, int x, int y, TColor background = clWhite);

// The image scaled to width × height at (x, y): nearest neighbour for rfNone, else resampled with
// filter; gamma-corrected when 0 < gamma ≠ 1.
void RenderToCanvas(TLMBitmap& bitmap, TCanvas& canvas, int x, int y, int width, int height, TResampleFilter filter,
                    double gamma, TColor background = clWhite);

}  // namespace lumora
