// TLumoraMView: construction, the published settings and what their setters refresh, the text
// line measurement, the style presets, ApplyStyling and the update and paint locks. The entry
// operations are in lmmviewentries.cpp, layout and scrolling in lmmviewscroll.cpp and playback in
// lmmviewplayback.cpp.
#include "views/lmmview.h"

#include <algorithm>

#include "ui/toolkit.h"

namespace lumora {

namespace {

using enum TLMLumoraMViewDefaultText;
using enum TLMMStyle;

// A font with the platform's defaults (the application font once a toolkit exists).
TLMFont platform_font() {
  TLMFont font;
  ReadSystemFont(font);
  return font;
}

// The colours ApplyStyling puts in place.
struct TStylingColors {
  TColor Background;
  TColor ThumbnailsBackgroundSelected;
  TColor ThumbnailsBackgroundHover;
  TColor SelectionColor;
  TColor ThumbnailsBorderColor;
};
// The values are matched to the fields of TStylingColors by position, so reordering the fields
// reassigns the colours without a compile error.
constexpr TStylingColors kLightColors{clWindow, 0xFCEADA, 0xFFF3E5, 0xCEA27D, clBtnFace};
constexpr TStylingColors kDarkColors{0x202020, 0x777777, 0x4D4D4D, 0x3C3C3C, 0x202020};

// The preset an AutoAdjustStyle view applies for each style (a negative zoom is a cell height).
TLMMStylePreset preset_of(TLMMStyle style) {
  // The braces fill style, top, info and bottom text, zoom and column rule in that order.
  // lmmsFilenames, for example, gives 24-pixel-high cells with only the file name below and as
  // many columns as fit.
  switch (style) {
    case lmmsFlatAndWide: return {style, lmdtFilename, lmdtFileCreateDate, lmdtImageDimAndSize, 50.0, 1};
    case lmmsColumns: return {style, lmdtFilename, lmdtImageDimAndSize, lmdtFileCreateDate, -24.0, -1};
    case lmmsFilenames: return {style, lmdtNone, lmdtNone, lmdtFilename, -24.0, -1};
    case lmmsFlat:
    case lmmsACD: break;
  }
  // lmmsFlat and lmmsACD share these values and differ only in the style passed through.
  return {style, lmdtNone, lmdtNone, lmdtFilename, 100.0, -1};
}

}  // namespace

TLumoraMView::TLumoraMView(QWidget* parent)
    : TLMView(parent),
      FEntries(true),
      FDisplayCache(std::make_unique<TLMVirtualImageList>(kDisplayCacheName, true)),
      FFonts{platform_font(), platform_font(), platform_font()},
      FHorzScrollBar(new QScrollBar(Qt::Horizontal, this)),
      FVertScrollBar(new QScrollBar(Qt::Vertical, this)),
      FScrollCorner(new QWidget(this)) {
  FDisplayCache->SetMappedLimit(FEntries.ImageCacheSize());
  FEntries.SetOwnerView(this);  // the entry list loads its entries through the view
  for (const auto& [bar, orientation] : {std::pair{FHorzScrollBar, Qt::Horizontal}, {FVertScrollBar, Qt::Vertical}}) {
    bar->setFocusPolicy(Qt::NoFocus);
    bar->setHidden(true);
    QObject::connect(bar, &QAbstractSlider::actionTriggered, this,
                     [this, orientation](int action) { ScrollBarAction(orientation, action); });
    // Whether dragging the thumb scrolls at once or only on release is the params' choice.
    QObject::connect(bar, &QAbstractSlider::sliderPressed, this, [this, bar, orientation] {
      // Read at each press rather than once at construction, so a changed Tracking applies from
      // the next drag on.
      bar->setTracking((orientation == Qt::Horizontal ? FHScrollBarParams : FVScrollBarParams).Tracking);
    });
  }
  FScrollCorner->setAutoFillBackground(true);
  FScrollCorner->setHidden(true);
  InitInput();
  FPlayTimer.SetEnabled(false);
  FPlayTimer.OnTimer = [this](TTimer&) {
    FPlayTimer.SetEnabled(false);  // one tick per frame; the tick arms the next
    PlayTick();
  };
  resize(180, 90);
}

TLumoraMView::~TLumoraMView() {
  // The loader callbacks capture this, so loading is shut down here in the body, while the members
  // they use still exist.
  FDestroying = true;
  FPlayTimer.SetEnabled(false);
  FLoading->Shutdown();  // no load outlives the entries it stores into
}

void TLumoraMView::Refresh(TRefresh refresh) {
  switch (refresh) {
    case TRefresh::Repaint: update(); break;
    case TRefresh::Layout: Relayout(false, false); break;
    case TRefresh::LayoutDroppingCache: Relayout(true, false); break;
  }
}

// Qt sets this attribute when the native window is created. Until then line heights stay at
// kLineToMeasure.
bool TLumoraMView::HasWindow() const { return testAttribute(Qt::WA_WState_Created); }

// ---- settings ----------------------------------------------------------------------------------------

void TLumoraMView::SetBackground(TColor color) {
  TLMView::SetBackground(color);
  FEntries.SetDefaultBackground(color);  // new entries take the view's background
  update();
}

void TLumoraMView::SetTextMargin(int value) {
  // Clamped before the comparison, so passing -5 while the margin is 0 counts as no change.
  value = std::max(value, 0);
  if (value == FTextMargin) return;
  FTextMargin = value;
  // Only the top and bottom heights include the margin; the info line's does not, so it is not
  // measured again.
  MeasureTextLine(TLMMTextPos::lmmtpTop, false);
  MeasureTextLine(TLMMTextPos::lmmtpBottom, false);
  Relayout(true, false);
}

void TLumoraMView::SetGridWidth(int value) {
  FGridWidth = value;
  // The column count in effect is a field of its own and starts over from the rule, even when the
  // rule is unchanged.
  FEffectiveColumns = value;
  Relayout(false, false);
}

void TLumoraMView::SetImageCacheSize(int value) {
  FEntries.SetImageCacheSize(value);
  FDisplayCache->SetMappedLimit(value);
}

void TLumoraMView::SetEnableMultiSelect(bool value) {
  if (value == FEnableMultiSelect) return;
  FEnableMultiSelect = value;
  FSelection.clear();
  // The current entry carries over: with entry 3 selected, switching on gives the list {3}; with
  // none selected it stays empty.
  if (value && FSelectedImage >= 0) FSelection.push_back(FSelectedImage);
  update();
}

void TLumoraMView::SetDefaultText(TLMMTextPos line, TLMLumoraMViewDefaultText value) {
  if (FDefaultTexts[TextLine(line)] == value) return;
  FDefaultTexts[TextLine(line)] = value;
  // Must follow the assignment, because the measurement reads the new default text. Going back to
  // lmdtNone does not free a line that already has a height.
  MeasureTextLine(line, false);
  Relayout(true, false);
}

void TLumoraMView::SetTextFont(TLMMTextPos line, const TLMFont& font) {
  FFonts[TextLine(line)] = font;
  MeasureTextLine(line, false);
  Relayout(true, false);
}

// ---- text lines --------------------------------------------------------------------------------------

int TLumoraMView::MeasuredLineHeight(TLMMTextPos line) const {
  TLMPlatformBitmap noSurface;  // measuring needs the font only
  TCanvas canvas(noSurface);
  canvas.Font() = FFonts[TextLine(line)];
  const int height = canvas.TextHeight("Xy");
  if (line == TLMMTextPos::lmmtpInfo) return height;
  // With a font height of 13 and a margin of 4, a line takes 13 + 4 + 2 = 19 pixels, and the
  // framed bottom line of lmmsACD takes 21.
  const int acdFrame = line == TLMMTextPos::lmmtpBottom && FStyle == lmmsACD ? 2 : 0;
  return height + FTextMargin + 2 + acdFrame;
}

void TLumoraMView::MeasureTextLine(TLMMTextPos line, bool reserve) {
  int& height = FLineHeights[TextLine(line)];
  // A reserved line stays reserved, since a non-zero height is enough. The kLineToMeasure marker
  // is itself non-zero, so a line waiting for its window counts too.
  const bool reserved = reserve || height != 0 || FDefaultTexts[TextLine(line)] != lmdtNone;
  if (!reserved) {
    height = 0;
  } else {
    height = HasWindow() ? MeasuredLineHeight(line) : kLineToMeasure;
  }
}

void TLumoraMView::MeasurePendingTextLines() {
  // Without a window the markers stay in place for a later call.
  if (!HasWindow()) return;
  for (const TLMMTextPos line : {TLMMTextPos::lmmtpTop, TLMMTextPos::lmmtpBottom, TLMMTextPos::lmmtpInfo})
    if (FLineHeights[TextLine(line)] == kLineToMeasure) FLineHeights[TextLine(line)] = MeasuredLineHeight(line);
}

// ---- style -------------------------------------------------------------------------------------------

void TLumoraMView::SetStyle(TLMMStyle value) {
  if (FAutoAdjustStyle) {
    // Applied even when the style is already the current one, which restores preset values changed
    // since.
    ApplyStylePreset(preset_of(value));
    return;
  }
  if (value == FStyle) return;
  FStyle = value;
  MeasureTextLine(TLMMTextPos::lmmtpBottom, false);  // the 3-D look frames the bottom line
  Relayout(true, false);
}

void TLumoraMView::ApplyStylePreset(const TLMMStylePreset& preset) {
  // Each setter below asks for its own layout. Under the lock these collapse into the single one
  // made when the scope ends.
  const TUpdateLockScope lock(*this);
  // Assigned directly, because SetStyle would lead back here while FAutoAdjustStyle is on.
  FStyle = preset.Style;
  SetDefaultTopText(preset.TopText);
  SetDefaultInfoText(preset.InfoText);
  SetDefaultBottomText(preset.BottomText);
  // SetDefaultBottomText returns early for an unchanged text, yet the new style may add or remove
  // the frame's 2 pixels.
  MeasureTextLine(TLMMTextPos::lmmtpBottom, false);
  SetZoom(preset.Zoom);
  if (preset.GridWidth) SetGridWidth(*preset.GridWidth);

  const bool onlyBottomText = preset.TopText == lmdtNone && preset.InfoText == lmdtNone && preset.BottomText != lmdtNone;
  // Needs the zoom and texts set above, as it reads the resulting cell height. The lmmsFlatAndWide
  // preset has a top and an info text, so it comes out framed whatever its height.
  const bool framed = !(FStyle == lmmsFilenames || FStyle == lmmsColumns ||
                        (FStyle == lmmsFlatAndWide && ThumbSize(1).cy <= 29 && onlyBottomText));
  if (!framed) {
    SetThumbnailsBorderWidth(0);
  } else if (FThumbnailsBorderWidth == 0) {
    // Only a missing border is added; a wider one set earlier is kept.
    SetThumbnailsBorderWidth(1);
  }
  TLMThumbnailOptionsEx options = FThumbnailOptionsEx;
  options.Set(TLMThumbnailOptionEx::lmtxOnlyShowIcons, FStyle == lmmsColumns || FStyle == lmmsFilenames);
  SetThumbnailOptionsEx(options);

  // Unframed cells get 2; framed ones get 0 with a soft shadow, otherwise 4 for lmmsFlatAndWide
  // and 6 for the rest.
  const int gap = !framed ? 2 : FSoftShadow.Enabled ? 0 : FStyle == lmmsFlatAndWide ? 4 : 6;
  SetUpperGap(gap);
  SetBottomGap(gap);
  SetLeftGap(gap);
  // -1 makes the right gap follow the left one just set.
  SetRightGap(-1);
  if (framed) {
    if (FVertBorder == 0) SetVertBorder(8);
    if (FHorizBorder == 0) SetHorizBorder(8);
    // A margin of 10 becomes 4 in framed cells, while unframed ones raise a margin of 0 to 6.
    SetTextMargin(std::min(FTextMargin, 4));
  } else {
    SetVertBorder(0);
    SetHorizBorder(0);
    SetTextMargin(std::max(FTextMargin, 6));
  }
  FTextColumnWidth = -1;
}

void TLumoraMView::ApplyStyling(bool autoGridWidth, int thumbWidth, int thumbHeight, bool softShadow,
                                bool darkColors) {
  const TUpdateLockScope lock(*this);
  // Comes first because with AutoAdjustStyle it applies a whole preset, whose gaps, borders and
  // margin the steps below then replace. The preset's own lock nests inside this one, so its end
  // lays nothing out.
  SetStyle(lmmsFlat);
  SetSoftShadow({.Enabled = softShadow,
                 .Radius = 2.0,
                 .OffsetX = 1,
                 .OffsetY = 1,
                 .Intensity = 50,
                 .Color = FSoftShadow.Color});

  const TStylingColors& colors = darkColors ? kDarkColors : kLightColors;
  SetBackground(colors.Background);
  SetThumbnailsBackgroundSelected(colors.ThumbnailsBackgroundSelected);
  SetThumbnailsBackgroundHover(colors.ThumbnailsBackgroundHover);
  SetSelectionColor(colors.SelectionColor);
  const TColor textColor = darkColors ? clWhite : clWindowText;
  // In light mode the top line's colour decides for all three lines: if it is already
  // clWindowText, the info and bottom fonts are left as they are.
  if (darkColors || TopTextFont().Color != clWindowText) {
    for (const TLMMTextPos line : {TLMMTextPos::lmmtpTop, TLMMTextPos::lmmtpInfo, TLMMTextPos::lmmtpBottom}) {
      // Changing a copy keeps the rest of the line's font, and SetTextFont measures the line
      // again.
      TLMFont font = FFonts[TextLine(line)];
      font.Color = textColor;
      SetTextFont(line, font);
    }
  }
  SetThumbnailsBorderColor(colors.ThumbnailsBorderColor);

  SetThumbnailsBackground(clNone);
  SetSelectionWidth(1);
  SetUnfocusedSelectionWidth(-1);
  SetTextMargin(4);
  SetHorizBorder(8);
  SetVertBorder(8);
  SetParentCtl3D(false);
  SetCtl3D(false);

  // The soft shadow needs the room the gaps would otherwise give.
  const int gap = softShadow ? 0 : 6;
  SetUpperGap(gap);
  SetBottomGap(gap);
  SetLeftGap(gap);
  SetRightGap(-1);

  SetThumbnailsBorderWidth(1);
  SetTextBackgroundStyle(TBrushStyle::bsClear);
  SetThumbnailsInternalBorder(false);
  // A display filter already chosen is kept; only rfNone is replaced.
  if (FThumbnailDisplayFilter == TResampleFilter::rfNone) SetThumbnailDisplayFilter(TResampleFilter::rfFastLinear);
  if (thumbWidth > 0) SetThumbWidth(thumbWidth);
  if (thumbHeight > 0) SetThumbHeight(thumbHeight);
  if (autoGridWidth) SetGridWidth(-1);
}

// ---- locks -------------------------------------------------------------------------------------------

void TLumoraMView::LockUpdate() { ++FUpdateLock; }

int TLumoraMView::UnlockUpdate() {
  // A surplus unlock is ignored, so the count never goes negative and no layout runs.
  if (FUpdateLock == 0) return 0;
  // Settings changed under the lock may have made display pictures stale, so the cache is dropped
  // whichever they were.
  if (--FUpdateLock == 0) Relayout(true, false);
  return FUpdateLock;
}

void TLumoraMView::LockPaint() { ++FPaintLock; }

int TLumoraMView::UnlockPaint() {
  if (FPaintLock == 0) return 0;
  if (--FPaintLock == 0) Relayout(true, false);
  return FPaintLock;
}

// Gives back one paint lock without the layout and repaint that UnlockPaint makes at 0, so a
// caller that needs them must ask for them itself.
int TLumoraMView::NPUnlockPaint() {
  if (FPaintLock > 0) --FPaintLock;
  return FPaintLock;
}

}  // namespace lumora
