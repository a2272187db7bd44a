// Geometry of the open-image dialog.
#include "dialogs/lmdialoglayout.h"

#include <cmath>
#include <cstdint>

namespace lumora {

namespace {

constexpr int kMinFullPreview = 200;
constexpr double kScreenShare = 0.8;

}  // namespace

int ScaleToDpi(int designPixels, int dpi) {
  // The product is formed in 64 bits so that it cannot overflow. A width of 157 at 120 dpi gives
  // 18840 / 96 = 196.25, hence 196.
  return static_cast<int>(std::int64_t{designPixels} * dpi / kDesignDpi);
}

TRect ScaleToDpi(const TRect& design, int dpi) {
  return Bounds(ScaleToDpi(design.Left, dpi), ScaleToDpi(design.Top, dpi), ScaleToDpi(design.Width(), dpi),
                ScaleToDpi(design.Height(), dpi));
}

TLMPreviewGeometry PreviewGeometry(TLMPreviewSize size) {
  // For lmspLarge this gives views of 381 by 283 and labels at 326, 349 and 372; the panel height
  // stays 200 for every size.
  const int wider = size == TLMPreviewSize::lmspLarge ? 148 : 0;
  const int taller = size == TLMPreviewSize::lmspDefault ? 0 : 66;
  return {.Panel = {233 + wider, 200},
          .Views = {233 + wider, 217 + taller},
          .LabelTops = {260 + taller, 283 + taller, 306 + taller},
          .LabelWidth = 227 + wider,
          .LabelsRightAligned = size != TLMPreviewSize::lmspDefault};
}

TLMWindowExtent FullPreviewExtent(int imageExtent, int screenExtent) {
  // With a screen extent of 1080, an image of 150 gives a window of 200, one of 800 a client area
  // of 800, and one of 1080 or more a window of 864.
  if (imageExtent < kMinFullPreview) return {kMinFullPreview, false};
  if (imageExtent < screenExtent) return {imageExtent, true};
  return {static_cast<int>(std::lround(kScreenShare * screenExtent)), false};
}

}  // namespace lumora
