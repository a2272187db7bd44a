// The Gaussian blur shared by the drawing helpers (background soft shadows, the thumbnail view's
// shadow around pictures): a separable blur with integer weights, edges extended by repeating the
// first and last sample.
#pragma once

namespace lumora {

class TLMBitmap;

// Blurs an lm8g or lm24RGB bitmap in place with standard deviation radius (the three channels of a
// 24-bit pixel separately). Other formats, empty bitmaps and radius <= 0 are left unchanged.
void GaussianBlur(TLMBitmap& bitmap, double radius);

}  // namespace lumora
