// Geometry of the open-image dialog that needs no display: design pixels scaled to the screen,
// the picture part for each preview size, and the size of the full-size preview window.
//
// Design sizes are pixels at 96 dots per inch; every position and size is multiplied by the
// screen's dots per inch over 96 and truncated, each value on its own.
#pragma once

#include <array>

#include "dialogs/lmdialogtypes.h"
#include "platform/geometry.h"

namespace lumora {

inline constexpr int kDesignDpi = 96;

int ScaleToDpi(int designPixels, int dpi);
// Left, top, width and height each scaled (so the right edge is the scaled left plus the scaled width).
TRect ScaleToDpi(const TRect& design, int dpi);

// The picture part in design pixels: the panel, the two views (single image and frame strip) and
// the three information lines below them.
struct TLMPreviewGeometry {
  TSize Panel;
  TSize Views;
  std::array<int, 3> LabelTops{};
  int LabelWidth = 0;
  bool LabelsRightAligned = false;
  friend bool operator==(const TLMPreviewGeometry&, const TLMPreviewGeometry&) = default;
};

TLMPreviewGeometry PreviewGeometry(TLMPreviewSize size);

// One dimension of the full-size preview window: a size of its client area (the picture fits as
// it is) or of the whole window.
struct TLMWindowExtent {
  int Size = 0;
  bool Client = false;
  friend bool operator==(const TLMWindowExtent&, const TLMWindowExtent&) = default;
};

// A picture of 200 pixels or more that fits on the screen gets exactly its size as client area;
// a larger one a window of 0.8 times the screen; a smaller one a window of 200 pixels.
TLMWindowExtent FullPreviewExtent(int imageExtent, int screenExtent);

}  // namespace lumora
