// The effects the thumbnail view gives its display pictures: a soft shadow that grows the picture
// and fades out around it, and rounded corners. Both work through the picture's alpha channel, so
// the result is drawn with alpha blending over whatever lies behind it.
//
// A picture that gets an effect ends with an alpha channel whose all-opaque flag is clear.
#pragma once

#include "platform/colors.h"

namespace lumora {

class TLMBitmap;

struct TLMSoftShadowParams {
  int Size = 0;          // pixels added to the width and to the height; the picture is centred in them
  double Radius = 3.0;   // standard deviation of the blur (<= 0: no blur)
  int OffsetX = 3;       // the shadow moves right (and down) by these; negative: left (up)
  int OffsetY = 3;
  int Intensity = 100;   // percent; 100 keeps the blurred opacity, 50 halves it, 0 thirds it
  TColor Color = clBlack;  // a plain 24-bit colour
};

// Grows the picture by Size in both directions (the picture at (Size div 2, Size div 2), the new
// pixels 0 and transparent) and puts the shadow of its own opacity, blurred and shifted, behind it.
// lm24RGB pictures take the shadow colour beside the picture and mix it under partly transparent
// pixels; lm1g pictures take black beside the picture and keep their own opacity elsewhere; any
// other format keeps its pixels and ends with the blurred, shifted opacity as its alpha channel.
void AddSoftShadow(TLMBitmap& picture, const TLMSoftShadowParams& params);

// Makes the corners transparent outside quarter circles of that radius (anti-aliased along the
// arc); nothing for a radius below 1.
void RoundCorners(TLMBitmap& picture, int radius);

}  // namespace lumora
