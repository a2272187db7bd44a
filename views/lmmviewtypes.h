// The value types of the thumbnail view (TLumoraMView): its enumerations, option sets, the soft
// shadow settings and the signatures of its events. Nothing here depends on Qt, so the grid
// geometry that uses these types stays testable and fast without a display.
//
// Enumeration values keep their documented order. Option sets are bit sets indexed by the
// enumeration value; no file written by the library stores them.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/colors.h"

namespace lumora {

// A set of values of a small enumeration (at most 32 values).
template <class TEnum>
class TLMFlagSet {
public:
  constexpr TLMFlagSet() = default;
  constexpr TLMFlagSet(std::initializer_list<TEnum> values) {
    for (const TEnum value : values) Include(value);
  }
  constexpr void Include(TEnum value) { FBits |= Bit(value); }
  constexpr void Exclude(TEnum value) { FBits &= ~Bit(value); }
  constexpr void Set(TEnum value, bool on) { on ? Include(value) : Exclude(value); }
  constexpr bool Contains(TEnum value) const { return (FBits & Bit(value)) != 0; }
  constexpr bool Empty() const { return FBits == 0; }
  friend constexpr bool operator==(TLMFlagSet, TLMFlagSet) = default;

private:
  static constexpr std::uint32_t Bit(TEnum value) { return std::uint32_t{1} << static_cast<unsigned>(value); }
  std::uint32_t FBits = 0;
};

// Which scroll bars the view may show.
enum class TScrollStyle : std::uint8_t { ssNone, ssHorizontal, ssVertical, ssBoth };

// How loaded pictures are kept: as loaded, reduced to the picture box, or only as display pictures.
enum class TLMStoreType : std::uint8_t { lmtNormal, lmtThumb, lmtFastThumb };

// The look of the cells. The last three put the texts in a column right of the picture.
enum class TLMMStyle : std::uint8_t { lmmsFlat, lmmsACD, lmmsFlatAndWide, lmmsColumns, lmmsFilenames };

// mdGrid: every entry in its own cell; mdSingle: one entry (VisibleFrame) in one cell.
enum class TLMMDisplayMode : std::uint8_t { mdGrid, mdSingle };

enum class TLMThumbnailOptionEx : std::uint8_t {
  lmtxShowIconForUnknownFormat,
  lmtxShowIconWhileLoading,
  lmtxEnableInternalIcons,
  lmtxStretchSmallImages,
  lmtxFillWithImgBackground,
  lmtxCenterThumbnailColumn,
  lmtxOnlyShowIcons,
  lmtxShowShadowForIcons,
  lmtxShowShadowForFolders,
  lmtxDrawTextFullWidth,
};
using TLMThumbnailOptionsEx = TLMFlagSet<TLMThumbnailOptionEx>;

enum class TLMIOOptionEx : std::uint8_t { lmixLoadOnlyByFileExt, lmixWantParams, lmixRemoveCorrupted };
using TLMIOOptionsEx = TLMFlagSet<TLMIOOptionEx>;

enum class TLMCheckboxes : std::uint8_t { lmcbNone, lmcbShowOnHover, lmcbAlways };

enum class TLMMouseInteractItem : std::uint8_t { mmiScroll, mmiSelect };
using TLMMouseInteract = TLMFlagSet<TLMMouseInteractItem>;

enum class TLMKeyInteractItem : std::uint8_t { mkiMoveSelected };
using TLMKeyInteract = TLMFlagSet<TLMKeyInteractItem>;

enum class TLMMultiSelectionOption : std::uint8_t {
  lmmoRegion,
  lmmoSelectOnMouseUp,
  lmmoLeaveOneSelected,
  lmmoRegionOnShift,
  lmmoOptimizeForDragging,
  lmmoSelectOnRightClick,
  lmmoForceCTRLKey,
  lmmoHideSelectionRect,
};
using TLMMultiSelectionOptions = TLMFlagSet<TLMMultiSelectionOption>;

// The effect between two frames in mdSingle mode. The animated effects belong to a transition
// engine this library does not have, so switching frames always repaints at once.
enum class TLMTransitionEffect : std::uint8_t { lmttNone };

// What a text line of a cell shows when the entry's own text is empty.
enum class TLMLumoraMViewDefaultText : std::uint8_t {
  lmdtNone,
  lmdtFilename,
  lmdtFilenameNoExt,
  lmdtFilePath,
  lmdtImageDimensions,
  lmdtImageDimAndSize,
  lmdtFileSize,
  lmdtFileCreateDate,
  lmdtFileCreateDateTime,
  lmdtFileCreateDateAndSize,
  lmdtFileEditDate,
  lmdtFileEditDateTime,
  lmdtFileEditDateAndSize,
  lmdtFileType,
  lmdtFileExt,
  // Kinds of a layer list; they produce nothing in the thumbnail view.
  lmdtLayerName,
  lmdtLayerNameInfo,
  lmdtLayerDescription,
  lmdtLayerKind,
  lmdtLayerPosition,
  lmdtLayerSize,
  lmdtLayerSizeAndPos,
  lmdtCustom,  // the text comes from OnGetText
};

// The three text lines of a cell.
enum class TLMMTextPos : std::uint8_t { lmmtpTop, lmmtpBottom, lmmtpInfo };

// Which end of a text too long for its line gives way to "...": lmmtsLeft keeps the start,
// lmmtsRight keeps the end.
enum class TLMMTruncSide : std::uint8_t { lmmtsLeft, lmmtsRight };

// What OnAfterEvent reports.
enum class TLMAfterEvent : std::uint8_t { lmaeScroll, lmaePaint, lmaeMouseDown, lmaeMouseUp, lmaeKeyDown, lmaeKeyUp };

// Where keyboard navigation moves the selection.
enum class TLMSelectionMove : std::uint8_t {
  lmsmPrevious,
  lmsmNext,
  lmsmUp,
  lmsmDown,
  lmsmPageUp,
  lmsmPageDown,
  lmsmHome,
  lmsmEnd,
};

// What a hint describes: the control, an entry, an entry's check box, or a button (which this view
// never has).
enum class TLMHintSource : std::uint8_t { lmhsControl, lmhsThumbnail, lmhsCheckbox, lmhsButton };

// The shadow added around each display picture.
struct TLMVSoftShadow {
  bool Enabled = false;
  double Radius = 3.0;
  int OffsetX = 3, OffsetY = 3;
  int Intensity = 100;       // percent
  TColor Color = clBlack;    // a plain 24-bit colour
  friend bool operator==(const TLMVSoftShadow&, const TLMVSoftShadow&) = default;
};

}  // namespace lumora
