// TLumoraMView's layout and scrolling: the layout pass that writes cell places into the records,
// Relayout with its scroll-bar rounds, the scroll position and its clamping, the scroll bars beside
// the client area, bringing the selected entry into view, the point-to-entry mapping and zoom.
//
// The Qt scroll bars span about 65536 units whatever the content's size: a per-axis scale turns
// units into content pixels. Qt counts the page outside its range, so a bar's maximum is the
// maximum scroll position in units. Showing or hiding a
// bar moves the contents margins, so the base view's client area is always the part the bars
// leave free.
#include <QResizeEvent>
#include <QShowEvent>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "platform/checkedmath.h"
#include "views/lmmview.h"

namespace lumora {

namespace {

// Sets a flag for the lifetime of the scope.
class TFlagScope {
public:
  explicit TFlagScope(bool& flag) : FFlag(flag) { flag = true; }
  TFlagScope(const TFlagScope&) = delete;
  TFlagScope& operator=(const TFlagScope&) = delete;
  ~TFlagScope() { FFlag = false; }

private:
  bool& FFlag;
};

constexpr double kScrollUnits = 65536.0;

// Scroll-bar units of a content position (truncated).
int units_of(int position, double scale) { return static_cast<int>(position / scale); }

int extent_of(const QScrollBar& bar) { return bar.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &bar); }

}  // namespace

// ---- geometry ----------------------------------------------------------------------------------------

TLMGridLayout TLumoraMView::Layout() const {
  using enum TLMMTextPos;
  const auto line = [this](TLMMTextPos position) { return std::max(FLineHeights[TextLine(position)], 0); };
  const auto shown = [this](TLMMTextPos position) {
    return FDefaultTexts[TextLine(position)] != TLMLumoraMViewDefaultText::lmdtNone;
  };
  return TLMGridLayout(TLMGridSettings{
      .ThumbWidth = FThumbWidth,
      .ThumbHeight = FThumbHeight,
      .Zoom = FZoom,
      .HorizBorder = FHorizBorder,
      .VertBorder = FVertBorder,
      .UpperGap = FUpperGap,
      .BottomGap = FBottomGap,
      .SideGap = FSideGap,
      .LeftGap = FLeftGap,
      .RightGap = FRightGap,
      .TopLineHeight = line(lmmtpTop),
      .InfoLineHeight = line(lmmtpInfo),
      .BottomLineHeight = line(lmmtpBottom),
      .ShowText = FShowText,
      .Style = FStyle,
      .DisplayMode = FDisplayMode,
      .EffectiveColumns = FEffectiveColumns,
      .TextColumnWidth = FTextColumnWidth,
      .ColumnWidths = FColumnWidths,
      .ColumnShown = {shown(lmmtpTop), shown(lmmtpBottom), shown(lmmtpInfo)},
      .CenterColumn = FThumbnailOptionsEx.Contains(TLMThumbnailOptionEx::lmtxCenterThumbnailColumn),
      .RightToLeft = layoutDirection() == Qt::RightToLeft,
      .HasWindow = HasWindow(),
      .ClientWidth = ClientWidth(),
      .ClientHeight = ClientHeight(),
      .ControlWidth = width(),
      .Count = ImageCount(),
  });
}

void TLumoraMView::ResolveEffectiveColumns() {
  FEffectiveColumns = FGridWidth;
  // Away from 100 % the column count is fixed to what fits now, so zooming keeps the columns.
  if (FZoom != 100.0) FEffectiveColumns = Layout().ColumnCount();
}

void TLumoraMView::LayoutPass() {
  MeasurePendingTextLines();
  ResolveEffectiveColumns();
  const TLMGridLayout layout = Layout();
  const TLMGridPlacement& placement = layout.Placement();
  if (placement != FLaidOutPlacement) {
    FLaidOutPlacement = placement;
    FLaidOutCount = 0;
  }
  const int count = ImageCount();
  for (int index = FLaidOutCount; index < count; ++index) {
    const TLMCellPlace place = TLMGridLayout::PlaceOf(placement, index);
    TLMImageInfo& record = *Record(index);
    record.X = place.X;
    record.Y = place.Y;
    record.Row = place.Row;
    record.Col = place.Col;
  }
  FLaidOutCount = count;
  FContentSize = layout.ContentSize();
}

void TLumoraMView::DropDisplayCache() {
  // Background loads delete display pictures of the entries they store into under this lock.
  const std::lock_guard lock(LoadingLock());
  if (FDisplayCache->Count() == 0) return;
  for (int index = 0; index < ImageCount(); ++index) Record(index)->CacheHandle = nullptr;
  FDisplayCache.reset();
  FDisplayCache = std::make_unique<TLMVirtualImageList>(kDisplayCacheName, true);
  FDisplayCache->SetMappedLimit(FEntries.ImageCacheSize());
}

void TLumoraMView::Relayout(bool dropCache, bool showSelected) {
  if (FUpdateLock > 0 || FPaintLock > 0) {
    FPendingShowSelected = FPendingShowSelected || showSelected;  // honoured by the last unlock
    return;
  }
  if (FInRelayout || FDestroying || !HasWindow()) return;
  showSelected = showSelected || std::exchange(FPendingShowSelected, false);
  {
    const TFlagScope running(FInRelayout);
    if (dropCache) DropDisplayCache();
    LayoutPass();
    UpdateScrollBars();
  }
  NotifyListeners(kViewNotifyChanged);
  if (showSelected) EnsureVisible();
  update();
}

// ---- scroll bars -------------------------------------------------------------------------------------

void TLumoraMView::UpdateScrollBars() {
  // Bars that appear or vanish change the client size, which may change the layout and so the
  // need for bars: settle it in a few rounds.
  for (int round = 0; round < 9; ++round) {
    const int clientWidth = ClientWidth(), clientHeight = ClientHeight();
    const bool horzShown = ConfigureScrollBar(Qt::Horizontal);
    const bool vertShown = ConfigureScrollBar(Qt::Vertical);
    const bool visibleSetChanged = horzShown != !FHorzScrollBar->isHidden() || vertShown != !FVertScrollBar->isHidden();
    FHorzScrollBar->setHidden(!horzShown);
    FVertScrollBar->setHidden(!vertShown);
    ApplyScrollBarSpace();
    if (visibleSetChanged) LayoutPass();
    if (ClientWidth() == clientWidth && ClientHeight() == clientHeight) break;
  }
}

// Sets the bar's range, page and position for the current client size; whether it is to be shown.
bool TLumoraMView::ConfigureScrollBar(Qt::Orientation orientation) {
  const bool horizontal = orientation == Qt::Horizontal;
  ClampViewPosition();
  QScrollBar& bar = horizontal ? *FHorzScrollBar : *FVertScrollBar;
  const TScrollStyle own = horizontal ? TScrollStyle::ssHorizontal : TScrollStyle::ssVertical;
  if (FScrollBars != TScrollStyle::ssBoth && FScrollBars != own) return false;
  const int maximum = horizontal ? MaxViewX() : MaxViewY();
  if (maximum == 0) {
    bar.setEnabled(false);
    bar.setRange(0, 0);
    return FScrollBarsAlwaysVisible;
  }
  const int client = horizontal ? ClientWidth() : ClientHeight();
  double& scale = horizontal ? FHorzScale : FVertScale;
  scale = std::max((static_cast<double>(client) + maximum - 1) / kScrollUnits, 1.0 / kScrollUnits);
  const int page = units_of(client, scale);
  const TLMScrollBarParams& params = horizontal ? FHScrollBarParams : FVScrollBarParams;
  const TSize pitch = ThumbSize(2);
  const int line = params.LineStep == -1 ? (horizontal ? pitch.cx : pitch.cy) : params.LineStep;
  // About 65536 units hold client and maximum; Qt counts the page outside the range, and the
  // last position is that of the last scroll position (65536 - page would stop short of it).
  bar.setRange(0, units_of(maximum, scale));
  bar.setPageStep(page);
  bar.setSingleStep(std::max(1, units_of(line, scale)));  // what Qt's own wheel handling steps
  bar.setValue(units_of(horizontal ? FViewX : FViewY, scale));
  bar.setEnabled(true);
  return true;
}

void TLumoraMView::ApplyScrollBarSpace() {
  const QMargins margins = contentsMargins();
  const int border = margins.left();  // the base view's border is the same on every side
  const int right = border + (FVertScrollBar->isHidden() ? 0 : extent_of(*FVertScrollBar));
  const int bottom = border + (FHorzScrollBar->isHidden() ? 0 : extent_of(*FHorzScrollBar));
  if (margins != QMargins(border, border, right, bottom)) {
    const TFlagScope adjusting(FAdjustingMargins);
    setContentsMargins(border, border, right, bottom);
  }
  PlaceScrollBars();
}

void TLumoraMView::PlaceScrollBars() {
  const QRect client = contentsRect();
  const int vertWidth = extent_of(*FVertScrollBar), horzHeight = extent_of(*FHorzScrollBar);
  FVertScrollBar->setGeometry(client.right() + 1, client.top(), vertWidth, client.height());
  FHorzScrollBar->setGeometry(client.left(), client.bottom() + 1, client.width(), horzHeight);
  FScrollCorner->setGeometry(client.right() + 1, client.bottom() + 1, vertWidth, horzHeight);
  FScrollCorner->setHidden(FVertScrollBar->isHidden() || FHorzScrollBar->isHidden());
}

void TLumoraMView::SetScrollBars(TScrollStyle value) {
  if (value == FScrollBars) return;
  FScrollBars = value;
  if (value != TScrollStyle::ssBoth && value != TScrollStyle::ssHorizontal) FHorzScrollBar->setHidden(true);
  if (value != TScrollStyle::ssBoth && value != TScrollStyle::ssVertical) FVertScrollBar->setHidden(true);
  ApplyScrollBarSpace();
  Relayout(false, false);
}

void TLumoraMView::SetFlatScrollBars(bool value) {
  FFlatScrollBars = value;
  for (QScrollBar* bar : {FHorzScrollBar, FVertScrollBar}) {
    bar->setRange(0, static_cast<int>(kScrollUnits) - 1);
    bar->setValue(0);
  }
  Relayout(false, false);
}

void TLumoraMView::ScrollBarAction(Qt::Orientation orientation, int action) {
  const TUserInputScope input(*this);
  const bool horizontal = orientation == Qt::Horizontal;
  QScrollBar& bar = horizontal ? *FHorzScrollBar : *FVertScrollBar;
  const TLMScrollBarParams& params = horizontal ? FHScrollBarParams : FVScrollBarParams;
  const TSize pitch = ThumbSize(2);
  const std::int64_t current = horizontal ? FViewX : FViewY;
  const std::int64_t line = params.LineStep == -1 ? (horizontal ? pitch.cx : pitch.cy) : params.LineStep;
  const std::int64_t page =
      params.PageStep == -1 ? (horizontal ? ClientWidth() : ClientHeight()) : params.PageStep;
  std::int64_t target = current;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub: target = current - line; break;
    case QAbstractSlider::SliderSingleStepAdd: target = current + line; break;
    case QAbstractSlider::SliderPageStepSub: target = current - page; break;
    case QAbstractSlider::SliderPageStepAdd: target = current + page; break;
    case QAbstractSlider::SliderToMinimum: target = 0; break;
    case QAbstractSlider::SliderToMaximum: target = horizontal ? MaxViewX() : MaxViewY(); break;
    case QAbstractSlider::SliderMove:  // the thumb, dragged (with tracking) or released
      // Units are truncated both ways, so the thumb's last position stands for the very end.
      target = bar.sliderPosition() >= bar.maximum()
                   ? (horizontal ? MaxViewX() : MaxViewY())
                   : static_cast<std::int64_t>(bar.sliderPosition() * (horizontal ? FHorzScale : FVertScale));
      break;
    default: break;
  }
  if (horizontal) {
    SetViewX(SaturatedInt(target));
  } else {
    SetViewY(SaturatedInt(target));
  }
  // Qt moves the thumb by its own step after this call; it must show the view's position.
  if (action != QAbstractSlider::SliderMove)
    bar.setSliderPosition(units_of(horizontal ? FViewX : FViewY, horizontal ? FHorzScale : FVertScale));
  DoViewChange(0);
  DoAfterEvent(TLMAfterEvent::lmaeScroll);
}

// ---- scroll position ---------------------------------------------------------------------------------

int TLumoraMView::MaxViewX() const { return std::max(0, FContentSize.cx - ClientWidth()); }
int TLumoraMView::MaxViewY() const { return std::max(0, FContentSize.cy - ClientHeight()); }

void TLumoraMView::ClampViewPosition() {
  const int x = std::clamp(FViewX, 0, MaxViewX());
  const int y = std::clamp(FViewY, 0, MaxViewY());
  if (x == FViewX && y == FViewY) return;
  FViewX = x;
  FViewY = y;
  DoViewChange(0);
}

void TLumoraMView::SetViewX(int value) { SetViewXY(value, FViewY); }
void TLumoraMView::SetViewY(int value) { SetViewXY(FViewX, value); }

void TLumoraMView::SetViewXY(int x, int y) {
  if (x == FViewX && y == FViewY) return;
  FViewX = std::clamp(x, 0, MaxViewX());
  FViewY = std::clamp(y, 0, MaxViewY());
  update();
  QueueVisibleLoadsSoon();
  MoveScrollBarTo(Qt::Horizontal);
  MoveScrollBarTo(Qt::Vertical);
}

void TLumoraMView::MoveScrollBarTo(Qt::Orientation orientation) {
  const bool horizontal = orientation == Qt::Horizontal;
  QScrollBar& bar = horizontal ? *FHorzScrollBar : *FVertScrollBar;
  // While the user drags the thumb, the thumb is where the user puts it.
  if (bar.isHidden() || !bar.isEnabled() || bar.isSliderDown()) return;
  bar.setValue(units_of(horizontal ? FViewX : FViewY, horizontal ? FHorzScale : FVertScale));
}

void TLumoraMView::EnsureVisible() {
  if (FUpdateLock > 0 || FPaintLock > 0 || !HasWindow() || FSelectedImage < 0) return;
  const int index = std::min(FSelectedImage, ImageCount() - 1);
  if (index < 0) return;
  const TLMImageInfo& record = *Record(index);
  const TSize cell = ThumbSize(1);
  // Per axis: the first row or column scrolls to the start, a cell before the view to its start, a
  // cell beyond the view's end so that it ends there.
  const auto target = [](int position, int first, std::int64_t start, int size, int client) {
    if (first == 0) return 0;
    if (start < position) return static_cast<int>(start);
    if (start + size > std::int64_t{position} + client) return SaturatedInt(start + size - client);
    return position;
  };
  SetViewXY(target(FViewX, record.Col, record.X, cell.cx, ClientWidth()),
            target(FViewY, record.Row, record.Y, cell.cy, ClientHeight()));
}

// ---- points and entries ------------------------------------------------------------------------------

int TLumoraMView::ImageAtPos(int x, int y, bool clientCoords, bool checkInside) {
  int index = -1;
  if (FDisplayMode == TLMMDisplayMode::mdSingle) {
    index = IsValidIndex(FVisibleFrame) ? FVisibleFrame : -1;
  } else {
    const TLMGridLayout layout = Layout();
    const std::int64_t clientY = clientCoords ? y : std::int64_t{y} - FViewY;
    if (FStyle != TLMMStyle::lmmsColumns || clientY >= layout.ColumnHeaderHeight()) {
      const int contentX = clientCoords ? SaturatedInt(std::int64_t{x} + FViewX) : x;
      const int contentY = clientCoords ? SaturatedInt(std::int64_t{y} + FViewY) : y;
      index = layout.IndexAt(contentX, contentY, checkInside,
                             FMultiSelectionOptions.Contains(TLMMultiSelectionOption::lmmoRegion));
    }
  }
  if (OnImageAtPos) OnImageAtPos(*this, index, x, y);
  return index;
}

bool TLumoraMView::IsVisible(int index) const {
  const TLMImageInfo* record = Record(index);
  if (!record) return false;
  const TSize cell = ThumbSize(1);
  const TRect shown = Bounds(record->X - FViewX, record->Y - FViewY, cell.cx, cell.cy);
  return !IntersectRect(shown, TRect{0, 0, ClientWidth() - 1, ClientHeight() - 1}).IsEmpty();
}

// ---- zoom --------------------------------------------------------------------------------------------

void TLumoraMView::SetZoom(double percent) {
  if (!std::isfinite(percent)) return;
  if (percent < 0) {
    if (FThumbHeight <= 0) return;  // a cell height needs a thumbnail height to relate to
    percent = -percent / FThumbHeight * 100.0;
  }
  if (percent == FZoom) return;
  if (FZoom > 0) {
    const double factor = percent / FZoom;
    FViewX = SaturatedInt(std::llround(FViewX * factor));
    FViewY = SaturatedInt(std::llround(FViewY * factor));
  }
  FZoom = percent;
  ResolveEffectiveColumns();
  Relayout(true, false);
}

// ---- events and notifications ------------------------------------------------------------------------

void TLumoraMView::DoViewChange(int change) {
  if (FUserInput && OnViewChange) OnViewChange(*this, change);
}

void TLumoraMView::DoAfterEvent(TLMAfterEvent event) {
  if (OnAfterEvent) OnAfterEvent(*this, event);
}

bool TLumoraMView::event(QEvent* event) {
  if (InputEvent(*event)) return true;  // tool tips, gestures and the keys the grid claims
  // The base view sets its border as equal margins; the bars' room is added back at once.
  if (event->type() == QEvent::ContentsRectChange && !FAdjustingMargins && !FInRelayout && !FDestroying) {
    ApplyScrollBarSpace();
    Relayout(false, false);
  }
  return TLMView::event(event);
}

void TLumoraMView::resizeEvent(QResizeEvent* event) {
  TLMView::resizeEvent(event);
  PlaceScrollBars();
  Relayout(false, false);
}

void TLumoraMView::showEvent(QShowEvent* event) {
  TLMView::showEvent(event);
  Relayout(false, false);
}

}  // namespace lumora
