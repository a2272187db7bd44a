// Sub-bitmaps: the copy of a parent's rectangle and its write-back.
#include "image/lmsubbitmap.h"

#include <exception>
#include <utility>

namespace lumora {

using enum TLMPixelFormat;

TLMSubBitmap::TLMSubBitmap(TLMBitmap& parent, const TRect& rect, TLMPixelFormat format, bool transparent)
    : FParent(parent),
      FParentRect(IntersectRect(rect, {0, 0, parent.Width(), parent.Height()})),
      FTransparent(transparent) {
  const int width = FParentRect.Width(), height = FParentRect.Height();
  if (width <= 0 || height <= 0) return;
  if (transparent) {
    if (Allocate(width, height, lm32RGB)) Fill(0);
    return;
  }
  if (!Allocate(width, height, parent.PixelFormat())) return;
  parent.CopyPaletteTo(*this);
  parent.CopyRectTo(*this, FParentRect.Left, FParentRect.Top, 0, 0, width, height, true);
  if (format != lmNull) SetPixelFormat(format);
  SetModified(false);
}

TLMSubBitmap::~TLMSubBitmap() {
  try {
    WriteBack();
  } catch (const std::exception&) {
    // A destructor must not throw; a write-back that cannot be done (no memory for a conversion)
    // leaves the parent as it was.
  }
}

void TLMSubBitmap::WriteBack() {
  if (IsEmpty() || FParent.Width() < FParentRect.Right || FParent.Height() < FParentRect.Bottom) return;
  if (!FTransparent) {
    if (PixelFormat() != FParent.PixelFormat()) SetPixelFormat(FParent.PixelFormat());
    CopyRectTo(FParent, 0, 0, FParentRect.Left, FParentRect.Top, Width(), Height(), HasAlphaChannel());
    return;
  }
  // Blending: parent = (source × a + parent × (255 - a)) / 255, rounded, on colour parents.
  const int parentBytes = FParent.PixelFormat() == lm24RGB ? 3 : FParent.PixelFormat() == lm32RGB ? 4 : 0;
  if (parentBytes == 0) return;
  for (int y = 0; y < Height(); ++y) {
    const auto* source = static_cast<const std::uint8_t*>(std::as_const(*this).ScanLine(y));
    auto* to = static_cast<std::uint8_t*>(FParent.ScanLine(FParentRect.Top + y)) +
               static_cast<std::ptrdiff_t>(FParentRect.Left) * parentBytes;
    for (int x = 0; x < Width(); ++x, to += parentBytes) {
      const int a = source[4 * x + 3];
      for (int c = 0; c < 3; ++c) to[c] = static_cast<std::uint8_t>((source[4 * x + c] * a + to[c] * (255 - a) + 127) / 255);
    }
  }
  FParent.Changed();
}

}  // namespace lumora
