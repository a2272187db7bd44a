// Pixel-format conversion between any two of the eleven formats. Its entry points are members of
// TLMBitmap (declared in lmxbitmaps.h, defined in lmconversion.cpp): SetPixelFormat converts an
// image in place, ConvertPixels fills an allocated image of the same size from a source in another
// format, EnsurePixelFormat brings an image into a set of allowed formats. The conversion runs row
// by row, keeps the alpha channel, and uses the weighted 8-bit gray of the global settings and the
// formulas of lmcolorspace.h; palettes for lm8p come from TLMQuantizer.
//
// This header adds what other units need to read an image the way conversion does.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "image/lmconversionrows.h"
#include "image/lmxbitmaps.h"

namespace lumora {

// Reads a bitmap of any format as 24-bit rows, converted as the generic pixel accessors see it
// (no gray range). lm24RGB rows are handed out as stored; other formats are converted into one
// reused buffer. Row pointers stay valid until the next Row call.
class TLMRGB24Rows {
public:
  explicit TLMRGB24Rows(const TLMBitmap& source);
  const TRGB* Row(int row);

private:
  const TLMBitmap& FSource;
  TLMRowKernel FKernel;  // null for lm24RGB
  std::array<TRGB, 256> FPalette{};
  TLMRowContext FContext;
  std::vector<TRGB> FBuffer;
};

// The formats EnsurePixelFormat tries, in order, for an image of the given format.
std::span<const TLMPixelFormat> PreferredPixelFormats(TLMPixelFormat current);

}  // namespace lumora
