// The enumerations of the open-image dialog's published properties. They need no display, so the
// dialog's rules (filter, layout, information lines) use them without Qt. Values keep their
// documented order: form descriptions store them as numbers.
#pragma once

#include <cstdint>

namespace lumora {

// The initial view mode of the chooser's file list.
enum class TLMCommonDialogView : std::uint8_t {
  lmdvDefault,
  lmdvSmallIcons,
  lmdvMediumIcons,
  lmdvLargeIcons,
  lmdvExtraLargeIcons,
  lmdvTiles,
  lmdvList,
  lmdvDetails,
};
static_assert(static_cast<int>(TLMCommonDialogView::lmdvDetails) == 7);

// Which entries the automatic filter lists.
enum class TLMShowFormats : std::uint8_t {
  lmsfImagesAndVideos,
  lmsfImagesOnly,
  lmsfVideosOnly,
  lmsfAllOnly,  // every format and the videos, without the all-graphics entry
  lmsfLayerFormatsOnly,
  lmsfLayerFormatsPriority,  // the layer formats first, then the others
};
static_assert(static_cast<int>(TLMShowFormats::lmsfLayerFormatsPriority) == 5);

// Size of the picture part of the dialog.
enum class TLMPreviewSize : std::uint8_t { lmspDefault, lmspTall, lmspLarge };
static_assert(static_cast<int>(TLMPreviewSize::lmspLarge) == 2);

// Look of the single-image preview.
enum class TLMDBorderStyle : std::uint8_t { lmpsDefault, lmpsCropped, lmpsCropShadow, lmpsSoftShadow };
static_assert(static_cast<int>(TLMDBorderStyle::lmpsSoftShadow) == 3);

}  // namespace lumora
