// TLMBitmap on a canvas.
#include "ui/bitmapdraw.h"

#include "image/lmrender.h"

namespace lumora {

namespace {

// An opaque 24- or 32-bit image in a platform bitmap can be drawn without any copy.
bool drawable_as_is(const TLMBitmap& bitmap) {
  const TLMBitmap* alpha = bitmap.AlphaChannelOrNil();
  return bitmap.Location() == TLMLocation::lmTBitmap && (!alpha || alpha->Full()) &&
         (bitmap.PixelFormat() == TLMPixelFormat::lm24RGB || bitmap.PixelFormat() == TLMPixelFormat::lm32RGB);
}

}  // namespace

void DrawToCanvas(TLMBitmap& bitmap, TCanvas& canvas, int x, int y, TColor background) {
  if (drawable_as_is(bitmap)) {
    canvas.Draw(x, y, bitmap.VclBitmap());
    return;
  }
  RenderToCanvas(bitmap, canvas, x, y, bitmap.Width(), bitmap.Height(), TResampleFilter::rfNone, 1.0, background);
}

void RenderToCanvas(TLMBitmap& bitmap, TCanvas& canvas, int x, int y, int width, int height, TResampleFilter filter,
                    double gamma, TColor background) {
  RenderPrintStrips(bitmap, width, height, filter, gamma, background,
                    [&](TLMBitmap& strip, int top) { canvas.Draw(x, y + top, strip.VclBitmap()); });
}

}  // namespace lumora
