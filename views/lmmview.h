// TLumoraMView, the thumbnail grid: a TLMView that shows the entries of a multi-image container as
// a scrolling grid of cells (or one entry at a time in mdSingle mode).
//
// The view owns its entry list (a TLMMultiBitmap whose records, TLMImageInfo, name each entry's
// picture by nothing, an image ID or a file name), the display cache (a second thumbnail store,
// "ICACHE", for pictures already prepared for the screen), the selection, every published setting,
// the layout (cell places written into the records, the content size, the scroll position) and
// two Qt scroll bars that stand beside the client area, never over it.
//
// Invariants:
// - Entry i of the view is entry i of the container; an index outside 0 .. ImageCount() - 1 makes
//   getters answer the empty value and setters do nothing.
// - After a layout pass every record's X, Y, Row and Col are those of the current geometry. A pass
//   re-places only entries from the first one that changed (or all when the geometry changed), so
//   appending one entry costs the same at any list length.
// - ViewX and ViewY stay within 0 .. content size - client size.
// - The scroll bars span about 65536 units (page included) for any content size; the per-axis
//   scale converts units into content pixels, so no content is too tall for the bars.
// - Nothing is laid out while an update or paint lock is held or before the widget has a window;
//   the last unlock (or the first show) lays out.
//
// Main thread only.
#pragma once

#include <QScrollBar>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "image/lmimagelist.h"
#include "image/lmsettings.h"
#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "io/lmmultibitmap.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "ui/canvas.h"
#include "ui/timer.h"
#include "views/lmbackground.h"
#include "views/lmmviewgestures.h"
#include "views/lmmviewlayout.h"
#include "views/lmmviewloader.h"
#include "views/lmmviewtypes.h"
#include "views/lmview.h"

class QGestureEvent;
class QHelpEvent;
class QNativeGestureEvent;

namespace lumora {

class TLumoraMView;
class TLMSnapshotReader;
struct TLMSnapshotEntry;
struct TLMSnapshotSettings;

using TLMMViewNotifyEvent = std::function<void(TLumoraMView& sender)>;
using TLMMViewIndexEvent = std::function<void(TLumoraMView& sender, int idx)>;
using TLMViewChangeEvent = std::function<void(TLumoraMView& sender, int change)>;
using TLMAfterEventEvent = std::function<void(TLumoraMView& sender, TLMAfterEvent event)>;
using TLMImageAtPosEvent = std::function<void(TLumoraMView& sender, int& idx, int x, int y)>;
using TLMPlayFrameEvent = std::function<void(TLumoraMView& sender, int frameIndex, bool& showFrame)>;
using TLMSelectionChangingEvent = std::function<void(TLumoraMView& sender, bool& allow)>;
using TLMCheckboxClickEvent = std::function<void(TLumoraMView& sender, int idx, bool& checked)>;
using TLMGetHintEvent =
    std::function<void(TLumoraMView& sender, TLMHintSource hintSource, int idx, int buttonIdx, std::string& hint)>;
using TLMLumoraGestureEvent =
    std::function<void(TLumoraMView& sender, TLMGestureFlags flags, TLMGestureID id, TPoint location,
                       std::int32_t value, std::int32_t inertiaX, std::int32_t inertiaY,
                       std::int32_t pressAndTapDistance, bool& handled)>;
// Supplies the picture of an entry with an image ID: bitmap is empty on entry; what the handler
// puts there becomes the view's, which stores a copy and frees it.
using TLMMViewIDRequestEvent =
    std::function<void(TLumoraMView& sender, int index, int id, std::unique_ptr<TBitmap>& bitmap)>;
using TLMMViewIDRequestExEvent =
    std::function<void(TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap)>;
// Supplies the picture of an entry with an image ID on one of the view's loader threads (several at
// once, so it must be thread-safe and must not touch widgets): io is bound to the picture to fill,
// carries the load parameters with their size hint and is aborted when the load is cancelled. box is
// the picture box the picture is for. A handler that sets bottomText names the entry's bottom text,
// which the main thread sets. True: the picture (empty for a record that cannot be decoded) is the
// entry's; false: nothing was handed back and the entry is asked for again when it is next drawn.
using TLMMViewIDLoadEvent = std::function<bool(TLumoraMView& sender, int id, TSize box, TLumoraIO& io,
                                               std::optional<std::string>& bottomText)>;
using TLMCreateParamsEvent = std::function<void(TLumoraMView& sender, int idx, TIOParams& params)>;
// outBitmap is allocated at the picture-box size (24 bits); a handler that draws it sets handled.
using TLMWrongImageEvent = std::function<void(TLumoraMView& sender, TLMBitmap& outBitmap, int idx, bool& handled)>;
using TLMMViewProgressEvent = std::function<void(TLumoraMView& sender, int per)>;
// Painting: a cell's corner in client coordinates and the canvas over the back buffer.
using TLMCellDrawEvent = std::function<void(TLumoraMView& sender, int idx, int left, int top, TCanvas& canvas)>;
// thumbRect starts as the whole cell (0, 0, width, height); shrinking it shrinks the picture's area.
using TLMBeforeImageDrawExEvent =
    std::function<void(TLumoraMView& sender, int idx, int left, int top, TBitmap& dest, TRect& thumbRect)>;
// The picture about to be scaled for the screen; the handler may change it (size included).
using TLMImageOutEvent = std::function<void(TLumoraMView& sender, int idx, TLMBitmap& outBitmap)>;
using TLMImageDraw2Event =
    std::function<void(TLumoraMView& sender, int idx, int left, int top, const TRect& imageRect, TCanvas& canvas)>;
// index -1: a column header of lmmsColumns.
using TLMGetTextEvent = std::function<void(TLumoraMView& sender, int index, TLMMTextPos position, std::string& text)>;
using TLMGetTextExEvent =
    std::function<void(TLumoraMView& sender, int index, TLMMTextPos position, std::string& text, TLMFont& font,
                       TBrushStyle& backgroundStyle, TColor& backgroundColor, TLMMTruncSide& truncSide)>;
using TLMDrawProgressEvent = std::function<void(TLumoraMView& sender, int per, int idx)>;
// The caller's own part of a snapshot, written or read at `stream`'s position (version: the
// snapshot's layout version).
using TLMSnapshotDataEvent = std::function<void(TLumoraMView& sender, TStream& stream, int version)>;

// Names that a portable-device reader would understand; they keep their name when an image ID is
// given, and no file loader reads them.
bool IsPortableDevicePath(std::string_view fileName);

// The arguments of a style preset: the style, its default texts and zoom (negative: a cell height
// in pixels) and, when given, the column rule.
struct TLMMStylePreset {
  TLMMStyle Style = TLMMStyle::lmmsFlat;
  TLMLumoraMViewDefaultText TopText = TLMLumoraMViewDefaultText::lmdtNone;
  TLMLumoraMViewDefaultText InfoText = TLMLumoraMViewDefaultText::lmdtNone;
  TLMLumoraMViewDefaultText BottomText = TLMLumoraMViewDefaultText::lmdtFilename;
  double Zoom = 100.0;
  std::optional<int> GridWidth;
};

// The view is also the owning view of its entry list: the list asks it to load an entry.
class TLumoraMView : public TLMView, public TLMMultiViewLink {
public:
  static constexpr const char* kDisplayCacheName = "ICACHE";
  // How often the pictures of loads still going on are painted at most.
  static constexpr std::chrono::milliseconds kLoadRepaintInterval{40};
  // Screens of entries before and after the screen whose display pictures are kept.
  static constexpr int kDisplayPictureScreens = 3;
  static constexpr const char* kLumoraVersion = "8.5.0";
  // A text line height that is measured once the widget has a window.
  static constexpr int kLineToMeasure = -13;

  explicit TLumoraMView(QWidget* parent = nullptr);
  ~TLumoraMView() override;

  // ---- entries ------------------------------------------------------------------------------------
  int ImageCount() const { return FEntries.ImageCount(); }
  bool IsValidIndex(int index) const { return FEntries.IsValidIndex(index); }
  // InsertImage(ImageCount()); the new entry's index.
  int AppendImage();
  // An empty entry at index (at the end when index is outside the list); it becomes the selected
  // entry and, when the widget has a window, is scrolled into view.
  void InsertImage(int index);
  void DeleteImage(int index);
  // Moves an entry (past the end: to the end); the selection stays with the same pictures.
  void MoveImage(int index, int newIndex);
  // Removes every entry and starts both picture stores over.
  void Clear();
  // One entry per frame or page of the file, named "<file>::<k>", loaded when first drawn.
  void LoadFromFileOnDemand(const std::string& fileName, bool append);

  int ImageID(int index) const;
  // Also empties the file name, unless it names a portable-device path.
  void SetImageID(int index, int id);
  std::string ImageFileName(int index) const;
  // Also sets the image ID to -1.
  void SetImageFileName(int index, const std::string& fileName);
  std::string ImageTopText(int index) const;
  void SetImageTopText(int index, const std::string& text);
  std::string ImageInfoText(int index) const;
  void SetImageInfoText(int index, const std::string& text);
  std::string ImageBottomText(int index) const;
  // A non-empty text reserves a bottom text line in every cell from then on.
  void SetImageBottomText(int index, const std::string& text);
  TColor ImageBackground(int index) const;
  void SetImageBackground(int index, TColor color);
  double ImageDelayTime(int index) const;
  void SetImageDelayTime(int index, double milliseconds);
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  // The source picture's size, kept with the stored picture or else with the display picture;
  // 0 when the entry has neither.
  int ImageOriginalWidth(int index) const;
  int ImageOriginalHeight(int index) const;
  void SetImageOriginalWidth(int index, int width);
  void SetImageOriginalHeight(int index, int height);
  // The cell place of the last layout pass.
  int ImageX(int index) const;
  int ImageY(int index) const;
  int ImageRow(int index) const;
  int ImageCol(int index) const;
  // The file's properties, read all at once on first need (a failed read: size -1, dates at the
  // epoch, not tried again). Dates are local civil time; the epoch means "not known".
  TLMDateTime ImageCreateDate(int index);
  TLMDateTime ImageEditDate(int index);
  std::int64_t ImageFileSize(int index);

  // The entry list and the display cache (painting and loading work on their records and slots).
  TLMMultiBitmap& Entries() override { return FEntries; }
  const TLMMultiBitmap& Entries() const { return FEntries; }
  TLMVirtualImageList& DisplayCache() { return *FDisplayCache; }

  // ---- selection (user input changes it; list operations adjust it without events) -------------
  int SelectedImage() const { return FSelectedImage; }
  // With EnableMultiSelect: the selected indexes in selection order.
  const std::vector<int>& SelectedImages() const { return FSelection; }
  bool IsSelected(int index) const;
  // The selection list's length with EnableMultiSelect, else 1 or 0.
  int SelectedCount() const;
  // Makes index the selected entry, replacing the selection; ignored during playback or for an
  // invalid index. Selection events fire only while user input is handled (lmmviewselect.cpp).
  void SelectImage(int index);
  // Empties the selection (OnImageDeselect for each entry while user input is handled).
  void DeselectAll();
  // Keyboard navigation (VisibleFrame in mdSingle mode): selects the entry in that direction and
  // scrolls it into view. With EnableMultiSelect, rangeStart >= 0 selects every entry from it to the
  // target, and additive adds the target (or takes it out when it is selected already).
  void MoveSelection(TLMSelectionMove direction, int rangeStart = -1, bool additive = false);
  // Where ranges start (-1: none): the entry last clicked, or the start of the last range.
  int SelectionAnchor() const { return FAnchor; }

  // ---- input state that painting shows (lmmviewinput.cpp) ----------------------------------------
  // The entry under the mouse, for hover colouring and hover check boxes (-1: none).
  int HoverImage() const { return FHoverImage; }
  // The rubber band of a region being dragged, in client coordinates; empty when none shows.
  TRect RubberBandRect() const;
  // Where the entry's check box lies, in client coordinates (CheckBoxSize() big).
  TRect CheckboxRect(int index) const;
  // The entry shows its check box now: a checked one always, an unchecked one with lmcbAlways or,
  // with lmcbShowOnHover, while hovered.
  bool CheckboxVisible(int index) const;
  // The widths of the lmmsColumns text columns (top, bottom, info text), as the header shows them:
  // 0 for a column without default text, set widths as set, -1 ones sharing the rest, all scaled
  // down when they exceed the text column.
  std::array<int, 3> TextColumnWidths() const;
  // Touch gestures: pan and zoom settings (both off until enabled).
  TLMMViewerGestures& Gestures() { return FGestures; }

  // ---- painting (lmmviewpaint.cpp, lmmviewcell.cpp) ------------------------------------------------
  // Renders the whole client area into bitmap, which becomes lm24RGB of the client size: the
  // background, every visible cell (asking the loading side for entries without a picture), the
  // lmmsColumns header, then the loading side's look-ahead and release.
  void PaintTo(TLMBitmap& bitmap) override;
  // The same for a screen of deviceScale device pixels per client pixel (at least 1): the bitmap
  // gets the client size times that, and pictures and text are drawn at its full resolution.
  void PaintTo(TLMBitmap& bitmap, double deviceScale);
  // Device pixels per client pixel of the screen the view is on (at least 1), and a ThumbSize in
  // device pixels: the size pictures are reduced for.
  double DeviceScale() const;
  TSize DeviceThumbSize(int kind) const;
  // Draws one entry's cell into an lm24RGB bitmap (client coordinates), holding the loading lock.
  void DrawThumbnail(TLMBitmap& bitmap, int index, bool selected);
  // Drops the entry's display picture (unless keepCache) and repaints just its cell.
  void RedrawThumbnail(int index, bool keepCache);

  // ---- update and paint locks --------------------------------------------------------------------
  virtual void LockUpdate();
  // The remaining count; reaching 0 lays out and repaints.
  virtual int UnlockUpdate();
  int UpdateLockCount() const { return FUpdateLock; }
  void LockPaint() override;
  int UnlockPaint() override;
  int NPUnlockPaint() override;
  int PaintLockCount() const { return FPaintLock; }

  // LockUpdate for the lifetime of the scope; the unlock runs also when a step raises.
  class TUpdateLockScope {
  public:
    explicit TUpdateLockScope(TLumoraMView& view) : FView(view) { view.LockUpdate(); }
    TUpdateLockScope(const TUpdateLockScope&) = delete;
    TUpdateLockScope& operator=(const TUpdateLockScope&) = delete;
    ~TUpdateLockScope() { FView.UnlockUpdate(); }

  private:
    TLumoraMView& FView;
  };

  // LockPaint for the lifetime of the scope; the unlock runs also when a step raises.
  class TPaintLockScope {
  public:
    explicit TPaintLockScope(TLumoraMView& view) : FView(view) { view.LockPaint(); }
    TPaintLockScope(const TPaintLockScope&) = delete;
    TPaintLockScope& operator=(const TPaintLockScope&) = delete;
    ~TPaintLockScope() { FView.UnlockPaint(); }

  private:
    TLumoraMView& FView;
  };

  // The view has no alpha channel of its own.
  TLMBitmap* GetAlphaChannel() override { return nullptr; }
  bool HasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}

  // Switches the whole look to the flat preset with the light or dark colours. Only the arguments
  // change the thumbnail size (when above 0) and the column rule (autoGridWidth: as many as fit).
  void ApplyStyling(bool autoGridWidth, int thumbWidth, int thumbHeight, bool softShadow, bool darkColors);

  // ---- layout and scrolling ----------------------------------------------------------------------
  // Kind 0: the picture box inside a cell; 1: the cell; 2: the pitch (cell and border).
  TSize ThumbSize(int kind) const { return Layout().ThumbSize(kind); }
  int ColumnCount() const { return Layout().ColumnCount(); }
  int RowCount() const { return Layout().RowCount(); }
  // The content plane of the last layout pass.
  TSize ContentSize() const { return FContentSize; }
  // The entry under a point (client or content coordinates), after OnImageAtPos; -1 for none.
  int ImageAtPos(int x, int y, bool clientCoords = true, bool checkInside = true);
  // The entry's cell meets the client area.
  bool IsVisible(int index) const;
  int ViewX() const { return FViewX; }
  int ViewY() const { return FViewY; }
  void SetViewX(int value);
  void SetViewY(int value);
  void SetViewXY(int x, int y);
  // Scrolls the least amount that shows the selected entry's whole cell.
  void EnsureVisible();
  double Zoom() const { return FZoom; }
  // Percent; a negative value is a cell height in pixels.
  void SetZoom(double percent);
  // The layout pass with the scroll-bar update and a repaint.
  void Relayout(bool dropCache, bool showSelected);
  // A full relayout that also drops the display pictures.
  void Update() { Relayout(true, false); }
  // Drops every display picture (the stored pictures stay).
  void DropDisplayCache();

  int VisibleFrame() const { return FVisibleFrame; }
  void SetVisibleFrame(int index);
  // Steps through the entries in mdSingle mode, one frame per DelayTime.
  bool Playing() const { return FPlaying; }
  void SetPlaying(bool playing);
  bool PlayLoop() const { return FPlayLoop; }
  void SetPlayLoop(bool value) { FPlayLoop = value; }

  QScrollBar* HorzScrollBar() const { return FHorzScrollBar; }
  QScrollBar* VertScrollBar() const { return FVertScrollBar; }
  TLMScrollBarParams& HScrollBarParams() { return FHScrollBarParams; }
  TLMScrollBarParams& VScrollBarParams() { return FVScrollBarParams; }
  // Content pixels per scroll-bar unit of the last layout pass.
  double HorizScrollScale() const { return FHorzScale; }
  double VertScrollScale() const { return FVertScale; }

  // ---- virtual operations, in their order --------------------------------------------------------
  // Hides the bars no longer wanted, then lays out.
  virtual void SetScrollBars(TScrollStyle value);
  // Raises OnViewChange while user input is handled.
  virtual void DoViewChange(int change);
  virtual void SetMouseInteract(TLMMouseInteract value) { FMouseInteract = value; }
  virtual void SetKeyInteract(TLMKeyInteract value) { FKeyInteract = value; }
  virtual void DoAfterEvent(TLMAfterEvent event);
  // Without AutoAdjustStyle: the style alone; with it, the style's preset.
  virtual void SetStyle(TLMMStyle value);
  // Raises OnLumoraGesture.
  virtual void DoLumoraGesture(const TLMGestureRecord& gesture, bool& handled);
  // Raise OnImageSelect and OnImageDeselect while user input is handled.
  virtual void DoImageSelect(int index);
  virtual void DoImageDeselect(int index);
  // The multi-line hint of an entry (lines separated by CR LF).
  virtual std::string GetThumbnailHint(int index);
  // A click on column 0 .. 2 of the lmmsColumns header; does nothing here.
  virtual void ColumnClick(int /*column*/) {}

  // ---- published settings ------------------------------------------------------------------------
  void SetBackground(TColor color) override;
  TScrollStyle ScrollBars() const { return FScrollBars; }
  bool ScrollBarsAlwaysVisible() const { return FScrollBarsAlwaysVisible; }
  void SetScrollBarsAlwaysVisible(bool value) { Change(FScrollBarsAlwaysVisible, value, TRefresh::Layout); }
  bool FlatScrollBars() const { return FFlatScrollBars; }
  // The toolkit draws one kind of bar; the flag is kept and both bars start over.
  void SetFlatScrollBars(bool value);

  TLMStoreType StoreType() const { return FStoreType; }
  void SetStoreType(TLMStoreType value) { FStoreType = value; }
  int ThumbWidth() const { return FThumbWidth; }
  void SetThumbWidth(int value) { Change(FThumbWidth, value, TRefresh::LayoutDroppingCache); }
  int ThumbHeight() const { return FThumbHeight; }
  void SetThumbHeight(int value) { Change(FThumbHeight, value, TRefresh::LayoutDroppingCache); }
  int HorizBorder() const { return FHorizBorder; }
  void SetHorizBorder(int value) { Change(FHorizBorder, value, TRefresh::Layout); }
  int VertBorder() const { return FVertBorder; }
  void SetVertBorder(int value) { Change(FVertBorder, value, TRefresh::Layout); }
  int UpperGap() const { return FUpperGap; }
  void SetUpperGap(int value) { Change(FUpperGap, value, TRefresh::LayoutDroppingCache); }
  int BottomGap() const { return FBottomGap; }
  void SetBottomGap(int value) { Change(FBottomGap, value, TRefresh::LayoutDroppingCache); }
  int SideGap() const { return FSideGap; }
  void SetSideGap(int value) { Change(FSideGap, value, TRefresh::LayoutDroppingCache); }
  int LeftGap() const { return FLeftGap; }
  void SetLeftGap(int value) { Change(FLeftGap, value, TRefresh::LayoutDroppingCache); }
  // -1: the first non-negative of left, upper and bottom gap.
  int RightGap() const { return FRightGap; }
  void SetRightGap(int value) { Change(FRightGap, value, TRefresh::LayoutDroppingCache); }
  int TextMargin() const { return FTextMargin; }
  void SetTextMargin(int value);  // stored as at least 0
  TLMThumbnailOptionsEx ThumbnailOptionsEx() const { return FThumbnailOptionsEx; }
  void SetThumbnailOptionsEx(TLMThumbnailOptionsEx value) {
    Change(FThumbnailOptionsEx, value, TRefresh::LayoutDroppingCache);
  }
  TLMIOOptionsEx IOOptionsEx() const { return FIOOptionsEx; }
  void SetIOOptionsEx(TLMIOOptionsEx value) { FIOOptionsEx = value; }
  TLMCheckboxes Checkboxes() const { return FCheckboxes; }
  void SetCheckboxes(TLMCheckboxes value) { Change(FCheckboxes, value, TRefresh::Repaint); }
  bool VisibleSelection() const { return FVisibleSelection; }
  void SetVisibleSelection(bool value) { Change(FVisibleSelection, value, TRefresh::Repaint); }
  TLMMouseInteract MouseInteract() const { return FMouseInteract; }
  TLMKeyInteract KeyInteract() const { return FKeyInteract; }
  TLMMDisplayMode DisplayMode() const { return FDisplayMode; }
  void SetDisplayMode(TLMMDisplayMode value) { Change(FDisplayMode, value, TRefresh::Layout); }
  // -1: as many columns as fit; 0: all entries in one row; else that many columns.
  int GridWidth() const { return FGridWidth; }
  void SetGridWidth(int value);
  int SelectionWidth() const { return FSelectionWidth; }
  void SetSelectionWidth(int value) { Change(FSelectionWidth, value, TRefresh::Repaint); }
  // -1: SelectionWidth also when the view has no focus.
  int UnfocusedSelectionWidth() const { return FUnfocusedSelectionWidth; }
  void SetUnfocusedSelectionWidth(int value) { Change(FUnfocusedSelectionWidth, value, TRefresh::Repaint); }
  TColor SelectionColor() const { return FSelectionColor; }
  void SetSelectionColor(TColor value) { Change(FSelectionColor, value, TRefresh::Repaint); }
  int ImageCacheSize() const { return FEntries.ImageCacheSize(); }
  // The mapped limit of both picture stores.
  void SetImageCacheSize(int value);
  TLMTransitionEffect TransitionEffect() const { return FTransitionEffect; }
  void SetTransitionEffect(TLMTransitionEffect value) { FTransitionEffect = value; }
  int TransitionDuration() const { return FTransitionDuration; }
  void SetTransitionDuration(int milliseconds) { FTransitionDuration = milliseconds; }
  TLMMStyle Style() const { return FStyle; }
  bool AutoAdjustStyle() const { return FAutoAdjustStyle; }
  void SetAutoAdjustStyle(bool value) { FAutoAdjustStyle = value; }
  TColor ThumbnailsBackground() const { return FThumbnailsBackground; }
  void SetThumbnailsBackground(TColor value) { Change(FThumbnailsBackground, value, TRefresh::Repaint); }
  TColor ThumbnailsBackgroundSelected() const { return FThumbnailsBackgroundSelected; }
  void SetThumbnailsBackgroundSelected(TColor value) {
    Change(FThumbnailsBackgroundSelected, value, TRefresh::Repaint);
  }
  TColor ThumbnailsBackgroundHover() const { return FThumbnailsBackgroundHover; }
  void SetThumbnailsBackgroundHover(TColor value) { Change(FThumbnailsBackgroundHover, value, TRefresh::Repaint); }
  bool EnableMultiSelect() const { return FEnableMultiSelect; }
  // Switching starts the selection list over from SelectedImage.
  void SetEnableMultiSelect(bool value);
  TLMMultiSelectionOptions MultiSelectionOptions() const { return FMultiSelectionOptions; }
  void SetMultiSelectionOptions(TLMMultiSelectionOptions value) { FMultiSelectionOptions = value; }
  int ThumbnailsBorderWidth() const { return FThumbnailsBorderWidth; }
  void SetThumbnailsBorderWidth(int value) { Change(FThumbnailsBorderWidth, value, TRefresh::LayoutDroppingCache); }
  TColor ThumbnailsBorderColor() const { return FThumbnailsBorderColor; }
  void SetThumbnailsBorderColor(TColor value) { Change(FThumbnailsBorderColor, value, TRefresh::Repaint); }
  bool ThumbnailsInternalBorder() const { return FThumbnailsInternalBorder; }
  void SetThumbnailsInternalBorder(bool value) { Change(FThumbnailsInternalBorder, value, TRefresh::Repaint); }
  TColor ThumbnailsInternalBorderColor() const { return FThumbnailsInternalBorderColor; }
  void SetThumbnailsInternalBorderColor(TColor value) {
    Change(FThumbnailsInternalBorderColor, value, TRefresh::Repaint);
  }
  // Drawn over the background; call update() after changing it.
  TLMBitmap& Wallpaper() { return FWallpaper; }
  TLMWallpaperStyle WallpaperStyle() const { return FWallpaperStyle; }
  void SetWallpaperStyle(TLMWallpaperStyle value) { Change(FWallpaperStyle, value, TRefresh::Repaint); }
  int ThreadPoolSize() const { return FThreadPoolSize; }
  void SetThreadPoolSize(int value) { FThreadPoolSize = value; }
  bool EnableAlphaChannel() const { return FEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool value) { Change(FEnableAlphaChannel, value, TRefresh::LayoutDroppingCache); }
  TLMBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TLMBackgroundStyle value) { Change(FBackgroundStyle, value, TRefresh::Repaint); }
  TLMBackgroundStyle ThumbnailsBackgroundStyle() const { return FThumbnailsBackgroundStyle; }
  void SetThumbnailsBackgroundStyle(TLMBackgroundStyle value) {
    Change(FThumbnailsBackgroundStyle, value, TRefresh::Repaint);
  }
  TColor GradientEndColor() const { return FGradientEndColor; }
  void SetGradientEndColor(TColor value) { Change(FGradientEndColor, value, TRefresh::Repaint); }
  TLMLumoraMViewDefaultText DefaultTopText() const { return FDefaultTexts[TextLine(TLMMTextPos::lmmtpTop)]; }
  TLMLumoraMViewDefaultText DefaultInfoText() const { return FDefaultTexts[TextLine(TLMMTextPos::lmmtpInfo)]; }
  TLMLumoraMViewDefaultText DefaultBottomText() const { return FDefaultTexts[TextLine(TLMMTextPos::lmmtpBottom)]; }
  void SetDefaultTopText(TLMLumoraMViewDefaultText value) { SetDefaultText(TLMMTextPos::lmmtpTop, value); }
  void SetDefaultInfoText(TLMLumoraMViewDefaultText value) { SetDefaultText(TLMMTextPos::lmmtpInfo, value); }
  void SetDefaultBottomText(TLMLumoraMViewDefaultText value) { SetDefaultText(TLMMTextPos::lmmtpBottom, value); }
  bool ShowThumbnailHint() const { return FShowThumbnailHint; }
  void SetShowThumbnailHint(bool value) { FShowThumbnailHint = value; }
  TResampleFilter ThumbnailResampleFilter() const { return FThumbnailResampleFilter; }
  void SetThumbnailResampleFilter(TResampleFilter value) { FThumbnailResampleFilter = value; }
  TResampleFilter ThumbnailDisplayFilter() const { return FThumbnailDisplayFilter; }
  void SetThumbnailDisplayFilter(TResampleFilter value) {
    Change(FThumbnailDisplayFilter, value, TRefresh::LayoutDroppingCache);
  }
  TColor SelectedFontColor() const { return FSelectedFontColor; }
  void SetSelectedFontColor(TColor value) { Change(FSelectedFontColor, value, TRefresh::Repaint); }
  TLMMouseWheelParams& MouseWheelParams() { return FMouseWheelParams; }
  TLMMouseWheelParams& MouseWheelParamsAlt() { return FMouseWheelParamsAlt; }
  const TLMFont& TopTextFont() const { return FFonts[TextLine(TLMMTextPos::lmmtpTop)]; }
  const TLMFont& InfoTextFont() const { return FFonts[TextLine(TLMMTextPos::lmmtpInfo)]; }
  const TLMFont& BottomTextFont() const { return FFonts[TextLine(TLMMTextPos::lmmtpBottom)]; }
  void SetTopTextFont(const TLMFont& font) { SetTextFont(TLMMTextPos::lmmtpTop, font); }
  void SetInfoTextFont(const TLMFont& font) { SetTextFont(TLMMTextPos::lmmtpInfo, font); }
  void SetBottomTextFont(const TLMFont& font) { SetTextFont(TLMMTextPos::lmmtpBottom, font); }
  const TLMVSoftShadow& SoftShadow() const { return FSoftShadow; }
  void SetSoftShadow(const TLMVSoftShadow& value) { Change(FSoftShadow, value, TRefresh::LayoutDroppingCache); }
  TBrushStyle TextBackgroundStyle() const { return FTextBackgroundStyle; }
  void SetTextBackgroundStyle(TBrushStyle value) { Change(FTextBackgroundStyle, value, TRefresh::Repaint); }
  TColor TextBackgroundColor() const { return FTextBackgroundColor; }
  void SetTextBackgroundColor(TColor value) { Change(FTextBackgroundColor, value, TRefresh::Repaint); }
  // Reserve and draw the text lines.
  bool ShowText() const { return FShowText; }
  void SetShowText(bool value) { Change(FShowText, value, TRefresh::LayoutDroppingCache); }
  // Said in the middle of the client area while the view has no entries ("No pictures"); empty:
  // nothing is said.
  const std::string& EmptyText() const { return FEmptyText; }
  void SetEmptyText(const std::string& text) { Change(FEmptyText, text, TRefresh::Repaint); }
  std::string LumoraVersion() const { return kLumoraVersion; }
  void SetLumoraVersion(const std::string&) {}  // the version is the library's; setting it does nothing

  // Loading settings: entries queued after the last visible one, and how far (in entries) from the
  // visible range stored pictures are kept (-1: always).
  int LookAhead() const { return FLookAhead; }
  void SetLookAhead(int value) { FLookAhead = value; }
  int LoadedImagesMargin() const { return FLoadedImagesMargin; }
  void SetLoadedImagesMargin(int value) { FLoadedImagesMargin = value; }
  // How much of a picture (0 .. 100 percent) may be cut off so that it fills the picture box.
  int FillPercent() const { return FFillPercent; }
  void SetFillPercent(int value);
  // Reduced loads may take a preview picture embedded in the file.
  bool EmbeddedPreviews() const { return FEmbeddedPreviews; }
  void SetEmbeddedPreviews(bool value) { FEmbeddedPreviews = value; }

  // ---- loading (lmmviewload.cpp) -----------------------------------------------------------------
  // Loads and stores the entry's picture on the calling thread: from the request events for an
  // entry with an image ID (true whatever they hand back; an empty picture stores the wrong-image
  // picture), else from its file (false when the file cannot be decoded: the entry then has the
  // wrong-image picture). False for an entry that names nothing.
  bool LoadNow(int index, bool fullSize = false);
  // The stored picture, checked out of the store (give it back with Entries().ReleaseBitmap).
  // Loads first when nothing is stored, and again when fullSize asks for more than a reduced
  // store holds. Null when no picture can be had.
  TLMBitmap* GetImage(int index, bool fullSize = false);
  // Hands an entry to the background loaders at position (-1: last); false when the entry must be
  // loaded on the main thread (an image ID without OnImageIDLoad, a page of a multi-page file, a
  // folder, nothing to load from).
  bool QueueLoad(int index, int position = -1);
  // Cancels everything queued and running; running loads end on their loader threads and store
  // nothing.
  virtual void StopLoading();
  // Stores a copy of the picture as the entry's (reduced as StoreType asks); the caller keeps it.
  void SetImage(int index, TBitmap* bitmap);
  void SetImageEx(int index, const TLMBitmap* bitmap);
  // The stored picture's size, loading it first; 0 when none can be had.
  int ImageWidth(int index);
  int ImageHeight(int index);
  // GetImage(SelectedImage()), kept until the selection or the entry's picture changes.
  TLMBitmap* CurrentImage() override;
  TBitmap* CurrentBitmap() override;
  // Makes the picture shown for an entry whose file cannot be decoded (or, with
  // lmtxOnlyShowIcons, for every entry) and sets the entry kind it then has.
  virtual void MakeWrongImage(TLMBitmap& bitmap, int index, std::uint8_t& kind);
  // Guards the loading state and every record access of loading and drawing; taken before a
  // picture store's lock, never after it.
  TLMCriticalSection& LoadingLock() { return FLoading->Lock(); }

  // ---- snapshots (lmmviewsnapshot.cpp) --------------------------------------------------------------
  // Saves the thumbnail settings, OnSaveSnapshotData's data, the stored pictures (and the display
  // pictures with includeDisplayCache) and every entry record (with its parameters with
  // includeParams), deflated when compressed. The file form creates or overwrites the file.
  virtual void SaveSnapshot(TStream& stream, bool includeDisplayCache, bool includeParams, bool compressed);
  virtual void SaveSnapshot(const std::string& fileName, bool includeDisplayCache, bool includeParams,
                            bool compressed);
  // Replaces the view's entries and thumbnail settings with a snapshot's. False with the view
  // unchanged when the stream holds no snapshot; false with the view cleared when the snapshot is
  // damaged, cut short, of an unknown version or inconsistent. The file form opens the file for
  // reading, letting others read it too; failing to open it raises.
  virtual bool LoadSnapshot(TStream& stream);
  virtual bool LoadSnapshot(const std::string& fileName);

  // The entry list's link to its owning view.
  void LoadEntry(int index) override { LoadNow(index, false); }
  void UpdateView() override { Update(); }

  // ---- painting settings --------------------------------------------------------------------------
  // Fill each cell's background.
  bool FillThumbnail() const { return FFillThumbnail; }
  void SetFillThumbnail(bool value) { Change(FFillThumbnail, value, TRefresh::Repaint); }
  // Cell backgrounds and borders as rectangles with 4 × 4 rounded corners.
  bool RoundedCells() const { return FRoundedCells; }
  void SetRoundedCells(bool value) { Change(FRoundedCells, value, TRefresh::Repaint); }
  TLMMTruncSide TextTruncSide() const { return FTextTruncSide; }
  void SetTextTruncSide(TLMMTruncSide value) { Change(FTextTruncSide, value, TRefresh::Repaint); }
  // The chessboard of the lmbsChessboard backgrounds.
  int ChessboardSize() const { return FChessboardSize; }
  void SetChessboardSize(int value) { Change(FChessboardSize, value, TRefresh::Repaint); }
  TBrushStyle ChessboardBrushStyle() const { return FChessboardBrushStyle; }
  void SetChessboardBrushStyle(TBrushStyle value) { Change(FChessboardBrushStyle, value, TRefresh::Repaint); }
  bool ChessboardUseEndColor() const { return FChessboardUseEndColor; }
  void SetChessboardUseEndColor(bool value) { Change(FChessboardUseEndColor, value, TRefresh::Repaint); }
  // Pictures stretched over every cell (without its text column), the selected one behind selected
  // entries; the picture then goes inside innerRect (cell coordinates). Frames show only when both
  // pictures are given; nulls remove them.
  void SetThumbnailFrames(const TLMBitmap* normal, const TLMBitmap* selected, const TRect& innerRect);
  // Above 0: display pictures get round corners of radius min(cell width - text column, cell
  // height) / this.
  int PictureCornerRounding() const { return FPictureCornerRounding; }
  void SetPictureCornerRounding(int value) { Change(FPictureCornerRounding, value, TRefresh::LayoutDroppingCache); }

  // The reserved height of a text line (0: none; kLineToMeasure: measured at the next layout).
  int TextLineHeight(TLMMTextPos line) const { return FLineHeights[TextLine(line)]; }
  // The text column's width, -1 for automatic.
  int TextColumnWidth() const { return FTextColumnWidth; }
  void SetTextColumnWidth(int value) { Change(FTextColumnWidth, value, TRefresh::LayoutDroppingCache); }

  // ---- events ------------------------------------------------------------------------------------
  TLMMViewIndexEvent OnCreateImage;   // an entry was inserted, before layout
  TLMMViewIndexEvent OnImageAdded;    // InsertImage finished
  TLMMViewIndexEvent OnDestroyImage;  // an entry is about to be removed
  TLMMViewNotifyEvent OnChanged;      // the list changed (insert, move, clear)
  TLMViewChangeEvent OnViewChange;    // the scroll position changed through user input
  TLMAfterEventEvent OnAfterEvent;
  TLMImageAtPosEvent OnImageAtPos;    // may change ImageAtPos's answer
  TLMPlayFrameEvent OnPlayFrame;      // a playback tick is about to show a frame
  // Loading. Background loads raise OnCreateParams, OnImageLoaded, OnWrongImage and OnIOProgress
  // on their own threads (with the loading lock held, except OnIOProgress): handlers must not
  // touch widgets there.
  TLMMViewIDRequestEvent OnImageIDRequest;      // asked first, on the main thread
  TLMMViewIDRequestExEvent OnImageIDRequestEx;  // asked when OnImageIDRequest is not assigned
  // Lets ID entries load in the background like files; also asked on the main thread when neither
  // request event is assigned.
  TLMMViewIDLoadEvent OnImageIDLoad;
  TLMCreateParamsEvent OnCreateParams;          // the load parameters are filled, before a file load
  TLMMViewIndexEvent OnImageLoaded;             // a picture from a file was stored
  TLMWrongImageEvent OnWrongImage;              // a file could not be decoded
  TLMMViewProgressEvent OnIOProgress;           // progress of file loads
  // Input. The selection events fire only while user input is handled.
  TLMSelectionChangingEvent OnSelectionChanging;  // before a mouse or keyboard selection change
  TLMMViewIndexEvent OnImageSelect;               // an entry became selected
  TLMMViewIndexEvent OnImageDeselect;             // an entry lost the selection
  TLMCheckboxClickEvent OnCheckboxClick;          // checked holds the new state and may be changed
  TLMGetHintEvent OnGetHint;                      // the hint about to show, which may be changed
  TLMLumoraGestureEvent OnLumoraGesture;          // handled stops the view's own handling
  // Painting.
  TLMCellDrawEvent OnBeforeImageDraw;             // before anything of a cell is drawn
  TLMBeforeImageDrawExEvent OnBeforeImageDrawEx;  // after the frame pictures; may shrink the picture's area
  TLMImageOutEvent OnImageOut;                    // the picture about to be scaled for the screen
  TLMCellDrawEvent OnImageDraw;                   // after picture and texts, before the border
  TLMImageDraw2Event OnImageDraw2;                // then, with where the picture was drawn
  TLMGetTextEvent OnGetText;                      // each text line before it is laid out
  TLMGetTextExEvent OnGetTextEx;                  // with the line's look; an empty text skips the line
  TLMDrawProgressEvent OnDrawProgress;            // before each entry of a paint over several; 100 at the end
  TLMMViewNotifyEvent OnAllDisplayed;             // every visible entry showed its picture, unlike the paint before
  // Snapshots: the caller's data, between the settings and the pictures.
  TLMSnapshotDataEvent OnSaveSnapshotData;
  TLMSnapshotDataEvent OnLoadSnapshotData;

protected:
  enum class TRefresh : std::uint8_t { Repaint, Layout, LayoutDroppingCache };

  // Marks the handling of one user-input message (scroll bars, mouse, keys, wheel): selection and
  // view events fire only inside.
  class TUserInputScope {
  public:
    explicit TUserInputScope(TLumoraMView& view) : FView(view), FSaved(view.FUserInput) { view.FUserInput = true; }
    TUserInputScope(const TUserInputScope&) = delete;
    TUserInputScope& operator=(const TUserInputScope&) = delete;
    ~TUserInputScope() { FView.FUserInput = FSaved; }

  private:
    TLumoraMView& FView;
    bool FSaved;
  };
  bool HandlingUserInput() const { return FUserInput; }

  // The geometry of the current settings and client size.
  TLMGridLayout Layout() const;
  // Loading steps of the paint cycle (lmmviewload.cpp).
  // Asks for the picture of a visible entry that has neither a stored nor a display picture: loads
  // it at once (the selected entry, no background loaders, or an entry they refuse) or queues it.
  // False when an immediate load failed.
  bool EnsureEntryLoaded(int index);
  // After every paint: queues the look-ahead entries, releases the stored pictures of entries
  // farther than the margin from the painted range, and the display pictures of entries farther
  // than a few screens of entries (DisplayPictureMargin).
  void ReleaseFarEntries(int firstVisible, int lastVisible);
  // Entries before and after the painted range that keep their display pictures: scrolling back a
  // few screens copies them again, while the display cache holds a number of pictures set by the
  // window's size, however far the view is scrolled. Never less than the stored pictures' margin.
  std::int64_t DisplayPictureMargin(int firstVisible, int lastVisible) const;
  // Frees the entry's stored picture (its display picture stays); false when it is handed out and
  // stays.
  bool ReleaseStoredPicture(int index);
  // PaintToCanvas: the back buffer at the client size, PaintTo (unless the update lock is held) and
  // the rubber band, copied to the canvas at (0, 0); then OnAfterEvent(lmaePaint).
  void Paint(TCanvas& canvas) override;
  // Gives entries the bottom texts that background loads brought, then repaints.
  void HandleRefresh() override;
  // Raises OnGetText.
  virtual void DoGetText(int index, TLMMTextPos position, std::string& text);
  // Called before each label of the lmmsColumns header is drawn; does nothing here.
  virtual void DrawColumnHeader(TCanvas& /*canvas*/, const TRect& /*rect*/) {}
  // Applies a style's preset of default texts, zoom, columns, framing, gaps and borders.
  void ApplyStylePreset(const TLMMStylePreset& preset);
  // Measures a text line again: reserved when asked or already reserved, else 0.
  void MeasureTextLine(TLMMTextPos line, bool reserve);
  bool HasWindow() const;

  template <class T>
  void Change(T& field, const T& value, TRefresh refresh) {
    if (field == value) return;
    field = value;
    Refresh(refresh);
  }
  void Refresh(TRefresh refresh);

  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  // Input (lmmviewinput.cpp).
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void leaveEvent(QEvent* event) override;
  // Paints the view, then the keyboard focus frame over it.
  void paintEvent(QPaintEvent* event) override;

private:
  static constexpr std::size_t TextLine(TLMMTextPos line) { return static_cast<std::size_t>(line); }

  // Entries.
  // Creates the record (selecting it when asked) and raises OnCreateImage; the entry's index.
  int InsertEntry(int index, bool select);
  void MarkLayoutFrom(int index);
  TLMImageInfo* Record(int index) { return FEntries.ImageInfo(index); }
  const TLMImageInfo* Record(int index) const;
  void ReadFileProperties(TLMImageInfo& record);
  void SelectAfterDelete(int previous, int deleted);

  // Settings.
  void SetDefaultText(TLMMTextPos line, TLMLumoraMViewDefaultText value);
  void SetTextFont(TLMMTextPos line, const TLMFont& font);
  int MeasuredLineHeight(TLMMTextPos line) const;
  void MeasurePendingTextLines();

  // Layout and scrolling.
  void ResolveEffectiveColumns();
  void LayoutPass();
  void UpdateScrollBars();
  bool ConfigureScrollBar(Qt::Orientation orientation);
  void ApplyScrollBarSpace();
  void PlaceScrollBars();
  void ClampViewPosition();
  int MaxViewX() const;
  int MaxViewY() const;
  void MoveScrollBarTo(Qt::Orientation orientation);
  void ScrollBarAction(Qt::Orientation orientation, int action);

  // Playback.
  void PlayTick();

  // Painting (lmmviewpaint.cpp, lmmviewcell.cpp, lmmviewtext.cpp).
  struct TCellPainting;  // what the cells of one paint share (lmmviewcell.h)
  struct TCellFrame;     // one cell's rectangle, picture box and text lines
  // The background painter's parameters with the view's gradient and chessboard settings.
  TLMBackgroundParams BackgroundParams(TLMBackgroundStyle style, TColor color, const TRect& area) const;
  void PaintViewBackground(TCellPainting& painting);
  // A paint visits every entry, raising OnDrawProgress before each: the grid has several and the
  // handler is assigned.
  bool ReportsDrawProgress() const;
  // The cells of one paint cycle; false when the cycle must start over: an entry whose load failed
  // was deleted, or a load changed the cells' text lines. firstVisible and lastVisible: the
  // painted range.
  bool PaintCells(TCellPainting& painting, int& firstVisible, int& lastVisible);
  void PaintColumnHeader(TCellPainting& painting);
  void PaintEmptyText(TCellPainting& painting);
  void DrawCell(TCellPainting& painting, int index, bool selected);
  bool DrawFramePicture(TCellPainting& painting, TCellFrame& frame, bool selected);
  void LayOutTexts(TCellPainting& painting, TCellFrame& frame, int index, bool selected);
  void FillCellBackground(TCellPainting& painting, const TCellFrame& frame, const TLMImageInfo& record, int index,
                          bool selected);
  // Draws the entry's picture centred in the picture box; false when nothing was drawn.
  bool DrawCellPicture(TCellPainting& painting, TCellFrame& frame, TLMImageInfo& record, int index);
  bool DrawDisplayPicture(TCellPainting& painting, TCellFrame& frame, const TLMImageInfo& record);
  bool DrawLoadingPlaceholder(TCellPainting& painting, TCellFrame& frame);
  bool MakeDisplayPicture(TCellPainting& painting, TCellFrame& frame, TLMImageInfo& record, int index);
  void DrawTexts(TCellPainting& painting, const TCellFrame& frame);
  void DrawCellBorder(TCellPainting& painting, const TCellFrame& frame, bool selected, bool decorated);
  // The expanded text of a line: the entry's own, else the line's default text; a token or a
  // dictionary key replaced; then OnGetText.
  std::string CellText(int index, TLMMTextPos line);
  std::string DefaultText(int index, TLMLumoraMViewDefaultText kind);

  // Loading steps of the list operations (lmmviewload.cpp).
  // Withdraws a deleted entry's loads and renumbers the others (loading lock held).
  void WithdrawEntry(int index);
  // Keeps queued and running loads with their entries through a list change (loading lock held).
  void RenumberLoads(const std::function<int(int)>& newIndex);
  // Forgets the checked-out current picture (its slot is going).
  void ForgetCurrentImage();
  TLMLoadSettings CurrentLoadSettings() const;
  // The first and last entry whose cells may meet the client area.
  std::pair<int, int> VisibleIndexRange() const;
  void PublishLoadState();
  bool HasImageRequestEvent() const { return OnImageIDRequest || OnImageIDRequestEx; }
  // The entry's picture comes from an ID handler rather than from its file.
  bool LoadsByID(const TLMImageInfo& record) const {
    return record.ImageID >= 0 && (HasImageRequestEvent() || OnImageIDLoad);
  }
  // Hands the loaders the entries that scrolling brought on screen, so that they start decoding
  // while the paint that shows their placeholders is still to come.
  void QueueVisibleLoads();
  // The same once the events already waiting are handled: a loop of list changes scrolls many
  // times, and only where it ends counts.
  void QueueVisibleLoadsSoon();
  bool LoadFileNow(int index, const TLMLoadSettings& settings, bool fullSize);
  bool LoadByIDNow(int index, const TLMLoadSettings& settings);
  // Asks OnImageIDLoad; true when it handed back a picture (in io's bitmap).
  bool RequestByID(int id, const TLMLoadSettings& settings, TLumoraIO& io, std::optional<std::string>& bottomText);
  void FillLoadParams(TIOParams& params, int index, const TLMLoadSettings& settings, bool fullSize);
  // A loader thread's whole load of one request; true when it stored a picture.
  bool RunBackgroundLoad(TLMMViewLoader& loader);
  // The decoding step of a background load; true when it delivered a picture to store.
  bool DecodeInBackground(TLMMViewLoader& loader);
  // Stores a background load's picture, unless it was cancelled; true when it stored one.
  bool StoreBackgroundResult(TLMMViewLoader& loader, bool delivered);
  void StoreFileResult(int index, const TLMBitmap& picture, const TIOParams& params, TColor background,
                       std::uint8_t kind, const TLMLoadSettings& settings, bool decoded);
  // Stores what an ID handler handed back, with the size in the file as the original size.
  void StoreIDResult(int index, const TLMBitmap& picture, const TIOParams& params, const TLMLoadSettings& settings);
  void StorePicture(int index, const TLMBitmap& picture, const TLMLoadSettings& settings);
  // What a request event handed back; an empty picture stores the wrong-image picture instead.
  void StoreRequestedPicture(int index, const TLMBitmap& picture, const TLMLoadSettings& settings);
  int FrameDelay(int index) const;

  // Snapshots (lmmviewsnapshot.cpp): the steps after a matching signature; false on a refusal.
  bool ReadSnapshot(TLMSnapshotReader& reader);
  bool ApplySnapshotSettings(const TLMSnapshotSettings& settings);
  void AppendSnapshotEntry(TLMSnapshotEntry& entry);

  // Selection (lmmviewselect.cpp).
  // The selection operation of every path: with EnableMultiSelect, additive keeps the selection
  // (and takes index out when it is in it; keepCurrent then keeps it selected as the last one).
  void SelectEntry(int index, bool additive, bool keepCurrent);
  // Appends the entries that are not selected yet, in order; the current entry stays.
  void AddToSelection(const std::vector<int>& indexes);
  // The entries from `from` toward `to`, `to` left out; with block, those of the rows and columns
  // the two span.
  std::vector<int> RangeBetween(int from, int to, bool block) const;
  // The entries whose cells meet the content rectangle spanned by two points, walked from `from`.
  std::vector<int> EntriesInBand(TPoint from, TPoint to) const;
  // Selects the entries met (the selection becomes them, or they join it when additive).
  void SelectRegion(const std::vector<int>& met, bool additive);
  int MoveTarget(TLMSelectionMove direction) const;
  void ScrollToMoved(TLMSelectionMove direction, int target);
  bool CellFullyVisible(int index) const;
  bool SelectionChangeAllowed();
  // Writes the checked-out current picture back into the store before the selection moves.
  void CheckInCurrentImage();
  void SelectionChanged();

  // Input (lmmviewinput.cpp, lmmviewgestures.cpp).
  // The press of the mouse button the view is handling (the left one, or the right one counted as
  // the left one).
  struct TMousePress {
    bool Active = false;
    Qt::MouseButton Button = Qt::NoButton;
    bool Ctrl = false, Shift = false;   // at the press; lmmoForceCTRLKey counts as Ctrl
    TPoint Down, DownContent, DownView;  // client point, content point and scroll position
    TPoint Last;                         // the last client point seen
    int Index = -1;                      // the entry pressed
    bool WasSelected = false;
    bool LeaveAlone = false;  // pressed while selected, without modifiers
    bool SelectionChanged = false;
    bool CheckboxHit = false;
    bool RubberBand = false;
    std::vector<int> Dragged;  // what the drag selected last
    int ResizedColumn = -1, ResizedWidth = 0;
  };
  void InitInput();
  // Tool tips, gestures and the keys the view claims; true when the event was handled.
  bool InputEvent(QEvent& event);
  TPoint ClientPoint(QPointF widgetPoint) const;
  void Click();
  void SelectAtPoint(TPoint point, bool additive, bool shift, bool dragging);
  void DragTo(TPoint point);
  void DragSelect(TPoint point);
  void AutoScroll(TPoint point);
  void Release(TPoint point);
  // Ends a press whose release will not come here, leaving the selection as the drag made it.
  void AbandonPress();
  bool CheckboxAt(int index, TPoint point) const;
  void ToggleCheckbox(int index);
  void UpdateHover(TPoint point);
  void SetHoverImage(int index);
  void InvalidateCell(int index);
  bool ShowHint(QHelpEvent& event);
  void WheelNotch(const TLMMouseWheelParams& params, int direction, TPoint point);
  void StepZoomView(int direction);
  void UserScrollTo(int x, int y);
  // Zooms so that the content point under anchor (client coordinates) stays where it is.
  void UserZoomTo(double percent, TPoint anchor);
  // The lmmsColumns header column whose right edge is within grip pixels of x (-1: none), or with
  // grip -1 the first column whose right edge lies right of x.
  int HeaderColumnAt(int x, int grip) const;
  bool HandleGestureEvent(QGestureEvent& event);
  bool HandleNativeGesture(QNativeGestureEvent& event);
  // Raises OnLumoraGesture, then lets the view handle what the handler left; true when handled.
  bool RunGesture(const TLMGestureRecord& record);
  bool ApplyGesture(const TLMGestureRecord& record);

  TLMMultiBitmap FEntries;
  std::unique_ptr<TLMVirtualImageList> FDisplayCache;

  // Selection.
  int FSelectedImage = -1;
  std::vector<int> FSelection;

  // Published settings.
  TScrollStyle FScrollBars = TScrollStyle::ssBoth;
  bool FScrollBarsAlwaysVisible = false;
  bool FFlatScrollBars = false;
  TLMStoreType FStoreType = TLMStoreType::lmtNormal;
  int FThumbWidth = 100, FThumbHeight = 100;
  int FHorizBorder = 4, FVertBorder = 4;
  int FUpperGap = 0, FBottomGap = 0, FSideGap = 0, FLeftGap = 0, FRightGap = -1;
  int FTextMargin = 0;
  TLMThumbnailOptionsEx FThumbnailOptionsEx{
      TLMThumbnailOptionEx::lmtxShowIconForUnknownFormat, TLMThumbnailOptionEx::lmtxShowIconWhileLoading,
      TLMThumbnailOptionEx::lmtxEnableInternalIcons, TLMThumbnailOptionEx::lmtxStretchSmallImages};
  TLMIOOptionsEx FIOOptionsEx;
  TLMCheckboxes FCheckboxes = TLMCheckboxes::lmcbNone;
  bool FVisibleSelection = true;
  TLMMouseInteract FMouseInteract{TLMMouseInteractItem::mmiSelect};
  TLMKeyInteract FKeyInteract{TLMKeyInteractItem::mkiMoveSelected};
  TLMMDisplayMode FDisplayMode = TLMMDisplayMode::mdGrid;
  int FGridWidth = -1;
  int FSelectionWidth = 1;
  int FUnfocusedSelectionWidth = -1;
  TColor FSelectionColor = 0xCEA27D;
  TLMTransitionEffect FTransitionEffect = TLMTransitionEffect::lmttNone;
  int FTransitionDuration = 1000;
  TLMMStyle FStyle = TLMMStyle::lmmsFlat;
  bool FAutoAdjustStyle = false;
  TColor FThumbnailsBackground = clNone;
  TColor FThumbnailsBackgroundSelected = clBtnFace;
  TColor FThumbnailsBackgroundHover = clNone;
  bool FEnableMultiSelect = false;
  TLMMultiSelectionOptions FMultiSelectionOptions;
  int FThumbnailsBorderWidth = 0;
  TColor FThumbnailsBorderColor = clBtnFace;
  bool FThumbnailsInternalBorder = false;
  TColor FThumbnailsInternalBorderColor = clBlack;
  TLMBitmap FWallpaper;
  TLMWallpaperStyle FWallpaperStyle = TLMWallpaperStyle::lmwoNormal;
  int FThreadPoolSize = 5;
  bool FEnableAlphaChannel = true;
  TLMBackgroundStyle FBackgroundStyle = TLMBackgroundStyle::lmbsSolid;
  TLMBackgroundStyle FThumbnailsBackgroundStyle = TLMBackgroundStyle::lmbsSolid;
  TColor FGradientEndColor = clBtnShadow;
  // Indexed by TLMMTextPos: top, bottom, info.
  std::array<TLMLumoraMViewDefaultText, 3> FDefaultTexts{};
  std::array<TLMFont, 3> FFonts;
  std::array<int, 3> FLineHeights{0, 0, 0};
  bool FShowThumbnailHint = false;
  TResampleFilter FThumbnailResampleFilter = TResampleFilter::rfFastLinear;
  TResampleFilter FThumbnailDisplayFilter = TResampleFilter::rfNone;
  TColor FSelectedFontColor = clNone;
  TLMMouseWheelParams FMouseWheelParams{TLMMouseWheelParamsAction::lmmwVScroll};
  TLMMouseWheelParams FMouseWheelParamsAlt{TLMMouseWheelParamsAction::lmmwZoom};
  TLMVSoftShadow FSoftShadow;
  TBrushStyle FTextBackgroundStyle = TBrushStyle::bsClear;
  TColor FTextBackgroundColor = clBtnFace;
  bool FShowText = true;
  std::string FEmptyText;
  int FLookAhead = 0;
  int FLoadedImagesMargin = 15;
  int FTextColumnWidth = -1;
  std::array<int, 3> FColumnWidths{-1, -1, -1};

  // Layout state.
  double FZoom = 100.0;
  int FEffectiveColumns = -1;
  int FViewX = 0, FViewY = 0;
  TSize FContentSize;
  TLMGridPlacement FLaidOutPlacement;
  int FLaidOutCount = 0;  // records placed with FLaidOutPlacement
  double FHorzScale = 1.0, FVertScale = 1.0;
  TLMScrollBarParams FHScrollBarParams, FVScrollBarParams;
  QScrollBar* FHorzScrollBar;  // children of the view
  QScrollBar* FVertScrollBar;
  QWidget* FScrollCorner;

  // Locks and flags.
  int FUpdateLock = 0;
  int FPaintLock = 0;
  bool FPendingShowSelected = false;
  bool FInRelayout = false;
  bool FAdjustingMargins = false;  // the view itself is moving its contents margins
  bool FDestroying = false;
  bool FVisibleLoadsPending = false;
  std::chrono::steady_clock::time_point FLastPaint;  // of the last Paint
  bool FRepaintPending = false;  // HandleRefresh has put a repaint off  // QueueVisibleLoadsSoon has posted its call
  bool FUserInput = false;

  // mdSingle mode and playback.
  int FVisibleFrame = 0;
  bool FPlaying = false;
  bool FPlayLoop = true;
  TLMMDisplayMode FModeBeforePlaying = TLMMDisplayMode::mdGrid;
  int FSelectedBeforePlaying = -1;
  std::vector<int> FSelectionBeforePlaying;
  TTimer FPlayTimer;

  // Loading.
  int FFillPercent = 0;
  bool FEmbeddedPreviews = true;
  TLMBitmap* FCurrentImage = nullptr;  // checked out of the store for CurrentImage
  TLMImageSlot* FCurrentSlot = nullptr;
  // Shut down first when the view goes.
  std::unique_ptr<TLMMViewLoading> FLoading = std::make_unique<TLMMViewLoading>(
      [this](TLMMViewLoader& loader) { return RunBackgroundLoad(loader); },
      [this] { PostLMMessage(Handle(), {LM_REFRESH, 0, 0}); });

  // Painting.
  bool FFillThumbnail = true;
  bool FRoundedCells = true;
  TLMMTruncSide FTextTruncSide = TLMMTruncSide::lmmtsLeft;
  int FChessboardSize = 16;
  TBrushStyle FChessboardBrushStyle = TBrushStyle::bsSolid;
  bool FChessboardUseEndColor = false;
  TLMBitmap FFramePicture, FFramePictureSelected;  // empty: no frames
  TRect FFrameInnerRect;
  int FPictureCornerRounding = 0;
  bool FAllDisplayed = false;
  // The pixel density the display pictures were made for.
  double FDisplayScale = 1.0;
  // The loading picture as it was fitted for the last picture box (device pixels) with the last
  // display filter.
  TLMBitmap FPlaceholder;
  TSize FPlaceholderBox;
  TResampleFilter FPlaceholderFilter = TResampleFilter::rfNone;

  // Input.
  int FAnchor = -1;
  int FHoverImage = -1;
  // After keyboard navigation the hover waits until the mouse moves away from where it was seen.
  bool FHoverWaits = false;
  std::optional<TPoint> FHoverOrigin;
  TMousePress FPress;
  int FWheelRest = 0;  // wheel angle short of a notch
  TTimer FAutoScrollTimer;
  TLMMViewerGestures FGestures;
  std::optional<double> FTouchpadZoomScale;  // the product of a touchpad zoom's steps
};

}  // namespace lumora
