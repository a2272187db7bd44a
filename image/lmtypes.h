// Enumerations shared across layers of the library. They live here, at the bottom of the image
// model, because the process-wide settings hold defaults of these types for layers above.
// Their numeric values are stored in files and form descriptions: never reorder them.
#pragma once

#include <cstdint>

namespace lumora {

// Reconstruction filter of every resize.
enum class TResampleFilter : std::uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
  rfWICNearestNeighbor,
  rfWICLinear,
  rfWICCubic,
  rfWICFant,
};
static_assert(static_cast<int>(TResampleFilter::rfFastLinear) == 9);
static_assert(static_cast<int>(TResampleFilter::rfWICFant) == 17);

// How a view fills its background (and, in the thumbnail view, each cell's background).
enum class TLMBackgroundStyle : std::uint8_t {
  lmbsSolid,
  lmbsHorizontal,
  lmbsVertical,
  lmbsFDiagonal,
  lmbsBDiagonal,
  lmbsCross,
  lmbsDiagCross,
  lmbsChessboard,
  lmbsDiagonals,
  lmbsCropped,
  lmbsCropShadow,
  lmbsGradient,
  lmbsSoftShadow,
  lmbsPhotoLike,
  lmbsBlurredImage,
};
static_assert(static_cast<int>(TLMBackgroundStyle::lmbsBlurredImage) == 14);

// JPEG decoding choices that have process-wide defaults.
enum class TJpegDctMethod : std::uint8_t { dctIntSlow, dctIntFast, dctFloat };
enum class TJpegScale : std::uint8_t { jsAuto, jsFullSize, jsHalf, jsQuarter, jsEighth };
static_assert(static_cast<int>(TJpegScale::jsEighth) == 4);

}  // namespace lumora
