// Rotation of an image about its centre, counter-clockwise as seen on screen (rows run downward).
// Whole quarter turns move pixels exactly in any pixel format (1-bit images bit by bit). Other
// angles give the bounding box of the rotated image, sampled bilinearly (antiAlias) or at the
// nearest pixel; pixels that fall outside the source take the background, and anti-aliased edges
// blend into it. They work on lm8g and lm24RGB; other formats are converted to lm24RGB first.
#pragma once

#include "image/lmxbitmaps.h"

namespace lumora {

// background is a Fill value for the image's format (a TColor for colour, a level for gray).
// The alpha channel is not touched: rotate it as an image of its own.
void RotateImage(TLMBitmap& image, double angle, bool antiAlias, double background);

}  // namespace lumora
