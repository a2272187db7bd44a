// Drawing on a rectangle of a bitmap through a bitmap of its own (CreateSubBitmap): the sub-bitmap
// starts as a copy of the rectangle (converted to a pixel format when one is given) or, when
// transparent, as an lm32RGB image of the rectangle's size filled with 0, and writes itself back
// when it is destroyed: a transparent one is blended into the parent by its fourth byte (alpha),
// another one is converted to the parent's format and copied back with its alpha channel.
//
// The parent must outlive the sub-bitmap and keep its size meanwhile. The rectangle (right and
// bottom excluded) is clipped to the parent.
#pragma once

#include <memory>

#include "image/lmxbitmaps.h"
#include "platform/geometry.h"

namespace lumora {

class TLMSubBitmap : public TLMBitmap {
public:
  TLMSubBitmap(TLMBitmap& parent, const TRect& rect, TLMPixelFormat format = TLMPixelFormat::lmNull,
               bool transparent = false);
  ~TLMSubBitmap() override;

  TLMBitmap& Parent() const { return FParent; }
  const TRect& ParentRect() const { return FParentRect; }

private:
  void WriteBack();

  TLMBitmap& FParent;
  TRect FParentRect;
  bool FTransparent;
};

inline std::unique_ptr<TLMSubBitmap> CreateSubBitmap(TLMBitmap& parent, const TRect& rect,
                                                     TLMPixelFormat format = TLMPixelFormat::lmNull,
                                                     bool transparent = false) {
  return std::make_unique<TLMSubBitmap>(parent, rect, format, transparent);
}

}  // namespace lumora
