// TLumoraMView's Qt input: mouse presses, drags and releases (selection, check boxes, rubber-band
// regions, dragging the content, scrolling by itself while a selection is dragged near an edge,
// the lmmsColumns header), hover, the wheel, the keyboard, focus with its visible frame, and the
// thumbnail hints.
//
// Every handler runs inside a TUserInputScope, so the selection and view events it causes reach
// the application, while the same operations called by program code stay silent. A press is
// remembered in FPress from the button going down to it going up; drags, the automatic scrolling
// and the release read it. The view takes the focus by click and by Tab.
#include <QGestureEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "image/lmwords.h"
#include "platform/checkedmath.h"
#include "ui/checkbox.h"
#include "views/lmmview.h"
#include "views/lmmviewcell.h"

namespace lumora {

namespace {

using enum TLMSelectionMove;
using enum TLMMultiSelectionOption;
using enum TLMMStyle;

constexpr int kAutoScrollSlack = 10;     // the mouse moves this far from the press before the view scrolls by itself
constexpr int kAutoScrollEdge = 20;      // ... when it comes this near an edge of the client area
constexpr int kAutoScrollMinStep = 10;
constexpr int kAutoScrollRepeat = 30;    // milliseconds between steps while the mouse rests there
constexpr int kHoverSlack = 10;          // after keyboard navigation, the hover waits for this much movement
constexpr int kColumnGrip = 5;           // a header column's edge can be dragged this far from it
constexpr int kCheckboxInset = 4;
constexpr int kWheelNotch = 120;         // Qt's wheel angle of one notch

std::optional<TLMSelectionMove> move_of_key(int key, bool rightToLeft) {
  switch (key) {
    case Qt::Key_Left: return rightToLeft ? lmsmNext : lmsmPrevious;
    case Qt::Key_Right: return rightToLeft ? lmsmPrevious : lmsmNext;
    case Qt::Key_Up: return lmsmUp;
    case Qt::Key_Down: return lmsmDown;
    case Qt::Key_PageUp: return lmsmPageUp;
    case Qt::Key_PageDown: return lmsmPageDown;
    case Qt::Key_Home: return lmsmHome;
    case Qt::Key_End: return lmsmEnd;
    default: return std::nullopt;
  }
}

// A client point in content coordinates.
TPoint content_of(TPoint client, int viewX, int viewY) {
  return {SaturatedInt(std::int64_t{client.X} + viewX), SaturatedInt(std::int64_t{client.Y} + viewY)};
}

// Where dragging the content puts the view: the content point pressed stays under the mouse.
int dragged_view(int viewAtPress, int pressed, int now) { return SaturatedInt(std::int64_t{viewAtPress} + pressed - now); }

// The wheel's "zoom view" presets: 0 columns, 1 file names, 2 wide cells, 3 .. 11 flat cells from
// 100 % up in steps of 50 %. Negative zooms are cell heights.
TLMMStylePreset zoom_view_preset(int preset) {
  using enum TLMLumoraMViewDefaultText;
  switch (preset) {
    case 0: return {lmmsColumns, lmdtFilename, lmdtFileCreateDateTime, lmdtImageDimAndSize, -24.0, std::nullopt};
    case 1: return {lmmsFilenames, lmdtNone, lmdtNone, lmdtFilename, -24.0, std::nullopt};
    case 2: return {lmmsFlatAndWide, lmdtFilename, lmdtFileCreateDateTime, lmdtImageDimAndSize, 50.0, std::nullopt};
    default: return {lmmsFlat, lmdtNone, lmdtNone, lmdtFilename, (preset - 3) * 50.0 + 100.0, std::nullopt};
  }
}

int zoom_view_preset_of(TLMMStyle style, double zoom) {
  switch (style) {
    case lmmsFlatAndWide: return 2;
    case lmmsColumns: return 0;
    case lmmsFilenames: return 1;
    case lmmsFlat:
    case lmmsACD: break;
  }
  return 3 + static_cast<int>(std::clamp((zoom - 100.0) / 50.0, 0.0, 100.0));
}

void add_hint_line(std::string& hint, std::uint16_t word, const std::string& value) {
  if (value.empty()) return;
  if (!hint.empty()) hint += "\r\n";
  hint += LocalizedWord(word) + ": " + value;
}

}  // namespace

// ---- set-up and dispatch -----------------------------------------------------------------------------

void TLumoraMView::InitInput() {
  setFocusPolicy(Qt::StrongFocus);  // reachable by Tab, so the grid works without a mouse
  setMouseTracking(true);           // hover and hints follow the mouse without a button down
  setAttribute(Qt::WA_AcceptTouchEvents);
  grabGesture(Qt::PinchGesture);
  grabGesture(Qt::PanGesture);
  FAutoScrollTimer.SetEnabled(false);
  FAutoScrollTimer.SetInterval(kAutoScrollRepeat);
  FAutoScrollTimer.OnTimer = [this](TTimer& timer) {
    timer.SetEnabled(false);  // each step arms the next one while the mouse stays near the edge
    if (!FPress.Active) return;
    const TUserInputScope input(*this);
    DragTo(FPress.Last);
  };
}

bool TLumoraMView::InputEvent(QEvent& event) {
  switch (event.type()) {
    case QEvent::ToolTip: return ShowHint(static_cast<QHelpEvent&>(event));
    case QEvent::Gesture: return HandleGestureEvent(static_cast<QGestureEvent&>(event));
    case QEvent::NativeGesture: return HandleNativeGesture(static_cast<QNativeGestureEvent&>(event));
    case QEvent::ShortcutOverride:
      // The navigation keys belong to the grid: no shortcut and no dialog takes them from it.
      if (!move_of_key(static_cast<QKeyEvent&>(event).key(), false)) return false;
      event.accept();
      return true;
    default: return false;
  }
}

TPoint TLumoraMView::ClientPoint(QPointF widgetPoint) const {
  const QPoint client = contentsRect().topLeft();
  return {SaturatedInt(static_cast<std::int64_t>(std::floor(widgetPoint.x()))) - client.x(),
          SaturatedInt(static_cast<std::int64_t>(std::floor(widgetPoint.y()))) - client.y()};
}

void TLumoraMView::UserScrollTo(int x, int y) {
  const TPoint before{FViewX, FViewY};
  SetViewXY(x, y);
  if (before != TPoint{FViewX, FViewY}) DoViewChange(0);
}

void TLumoraMView::UserZoomTo(double percent, TPoint anchor) {
  const double before = FZoom;
  // The content point under the anchor stays there (a zoom keeps the borders, so nearly).
  const double anchorX = static_cast<double>(FViewX) + anchor.X, anchorY = static_cast<double>(FViewY) + anchor.Y;
  SetZoom(percent);
  if (FZoom == before) return;
  const double factor = FZoom / before;
  SetViewXY(SaturatedInt(std::llround(anchorX * factor - anchor.X)), SaturatedInt(std::llround(anchorY * factor - anchor.Y)));
  DoViewChange(0);
}

// ---- mouse buttons -----------------------------------------------------------------------------------

void TLumoraMView::mousePressEvent(QMouseEvent* event) {
  const TUserInputScope input(*this);
  event->accept();
  // Another button during a drag leaves the drag as it is; its own release ends it.
  if (FPress.Active && event->button() != FPress.Button && (event->buttons() & FPress.Button)) return;
  setFocus(Qt::MouseFocusReason);
  const TPoint point = ClientPoint(event->position());
  const Qt::KeyboardModifiers modifiers = event->modifiers();
  FAutoScrollTimer.SetEnabled(false);
  FPress = {};
  FPress.Ctrl = modifiers.testFlag(Qt::ControlModifier) || FMultiSelectionOptions.Contains(lmmoForceCTRLKey);
  FPress.Shift = modifiers.testFlag(Qt::ShiftModifier);
  FPress.Down = FPress.Last = point;
  FPress.DownView = {FViewX, FViewY};
  FPress.DownContent = content_of(point, FViewX, FViewY);
  FPress.Index = ImageAtPos(point.X, point.Y);
  FPress.WasSelected = IsSelected(FPress.Index);
  FPress.LeaveAlone = FPress.WasSelected && !FPress.Ctrl && !FPress.Shift;
  bool left = event->button() == Qt::LeftButton;
  if (event->button() == Qt::RightButton && FMultiSelectionOptions.Contains(lmmoSelectOnRightClick) &&
      FPress.Index >= 0 && !FPress.WasSelected) {
    left = true;  // selects like a left click without modifiers
    FPress.Ctrl = FPress.Shift = false;
  }
  if (left) {
    FPress.Active = true;
    FPress.Button = event->button();
    // A drag selects anew only when what lies under the mouse differs from the press.
    FPress.Dragged = FMultiSelectionOptions.Contains(lmmoRegion)
                         ? EntriesInBand(FPress.DownContent, FPress.DownContent)
                         : std::vector<int>{FPress.Index};
    const int column = point.Y < Layout().ColumnHeaderHeight() ? HeaderColumnAt(point.X, kColumnGrip) : -1;
    if (column >= 0) {
      FPress.ResizedColumn = column;
      FPress.ResizedWidth = TextColumnWidths()[static_cast<std::size_t>(column)];
    } else if (!FMultiSelectionOptions.Contains(lmmoSelectOnMouseUp)) {
      Click();
    }
  }
  DoAfterEvent(TLMAfterEvent::lmaeMouseDown);
}

void TLumoraMView::mouseDoubleClickEvent(QMouseEvent* event) {
  // The second press of a double click is not a click of its own.
  event->accept();
}

void TLumoraMView::Click() {
  const int index = FPress.Index;
  if (CheckboxAt(index, FPress.Down)) {
    FPress.CheckboxHit = true;
    ToggleCheckbox(index);
    return;
  }
  if (!FMouseInteract.Contains(TLMMouseInteractItem::mmiSelect) || FPlaying || !SelectionChangeAllowed()) return;
  if (FPress.Shift && FEnableMultiSelect) {
    if (!IsValidIndex(index)) return;
    const int start = FAnchor >= 0 ? FAnchor : FSelectedImage;  // the anchor stays where it is
    AddToSelection(RangeBetween(start, index, FMultiSelectionOptions.Contains(lmmoRegionOnShift)));
    SelectEntry(index, true, true);
  } else if (FPress.WasSelected) {
    FAnchor = index;
    // Otherwise the release decides, so that a selection can be dragged away as it is.
    if (!FPress.Ctrl || !FMultiSelectionOptions.Contains(lmmoOptimizeForDragging) || SelectedCount() <= 1) return;
    SelectEntry(index, true, false);
  } else {
    FAnchor = index;
    if (!IsValidIndex(index)) return;
    SelectEntry(index, FPress.Ctrl || FPress.Shift, false);
  }
  FPress.SelectionChanged = true;
}

void TLumoraMView::SelectAtPoint(TPoint point, bool additive, bool shift, bool dragging) {
  const TPoint content = content_of(point, FViewX, FViewY);
  if (FMultiSelectionOptions.Contains(lmmoRegion) && content != FPress.DownContent) {
    SelectRegion(EntriesInBand(FPress.DownContent, content), additive);
    return;
  }
  const int index = ImageAtPos(point.X, point.Y);
  if (!IsValidIndex(index)) return;
  if (dragging && additive && IsSelected(index)) return;  // a drag adds entries, it never takes them out
  if (FEnableMultiSelect && shift) {
    AddToSelection(RangeBetween(FSelectedImage, index, FMultiSelectionOptions.Contains(lmmoRegionOnShift)));
    SelectEntry(index, true, true);
  } else {
    SelectEntry(index, additive, false);
  }
}

void TLumoraMView::mouseMoveEvent(QMouseEvent* event) {
  const TUserInputScope input(*this);
  const TPoint point = ClientPoint(event->position());
  UpdateHover(point);
  // The release may have gone elsewhere (a menu or dialog opened during the press): without the
  // button held there is nothing to drag.
  if (FPress.Active && !(event->buttons() & FPress.Button)) AbandonPress();
  if (FPress.Active) {
    DragTo(point);
    return;
  }
  const bool onColumnEdge = FStyle == lmmsColumns && point.Y < Layout().ColumnHeaderHeight() &&
                            HeaderColumnAt(point.X, kColumnGrip) >= 0;
  if (onColumnEdge) {
    setCursor(Qt::SplitHCursor);
  } else if (testAttribute(Qt::WA_SetCursor)) {
    unsetCursor();
  }
}

void TLumoraMView::DragTo(TPoint point) {
  FPress.Last = point;
  if (FPress.ResizedColumn >= 0) {
    FColumnWidths[static_cast<std::size_t>(FPress.ResizedColumn)] =
        std::max(0, FPress.ResizedWidth + point.X - FPress.Down.X);
    Relayout(false, false);  // text columns only: the display pictures keep their size
    return;
  }
  const bool scrolls = FMouseInteract.Contains(TLMMouseInteractItem::mmiScroll);
  if (FMouseInteract.Contains(TLMMouseInteractItem::mmiSelect) && FEnableMultiSelect && !FPlaying) {
    DragSelect(point);
    if (!scrolls) AutoScroll(point);
  }
  if (scrolls) {
    UserScrollTo(dragged_view(FPress.DownView.X, FPress.Down.X, point.X),
                 dragged_view(FPress.DownView.Y, FPress.Down.Y, point.Y));
  }
}

void TLumoraMView::DragSelect(TPoint point) {
  const TPoint content = content_of(point, FViewX, FViewY);
  if (!FMultiSelectionOptions.Contains(lmmoHideSelectionRect)) {
    FPress.RubberBand = true;
    update();
  }
  std::vector<int> under = FMultiSelectionOptions.Contains(lmmoRegion)
                               ? EntriesInBand(FPress.DownContent, content)
                               : std::vector<int>{ImageAtPos(point.X, point.Y)};
  if (under == FPress.Dragged) return;
  FPress.Dragged = std::move(under);
  if (!SelectionChangeAllowed()) return;
  SelectAtPoint(point, FPress.Ctrl, FPress.Shift, true);  // additive only with Ctrl while dragging
  FPress.SelectionChanged = true;
}

void TLumoraMView::AutoScroll(TPoint point) {
  if (std::max(std::abs(point.X - FPress.Down.X), std::abs(point.Y - FPress.Down.Y)) <= kAutoScrollSlack) return;
  // Per axis: towards the edge the mouse is near (or beyond); faster the farther beyond it is.
  const auto axis = [](int position, int size, int& direction) {
    if (position < kAutoScrollEdge) {
      direction = -1;
      return std::max(kAutoScrollMinStep, std::max(-position, 0) / 3);
    }
    if (position > size - kAutoScrollEdge) {
      direction = 1;
      return std::max(kAutoScrollMinStep, std::max(position - size, 0) / 2);
    }
    direction = 0;
    return 0;
  };
  int directionX = 0, directionY = 0;
  const int step = std::max(axis(point.X, ClientWidth(), directionX), axis(point.Y, ClientHeight(), directionY));
  if (step == 0) return;
  const TPoint before{FViewX, FViewY};
  UserScrollTo(SaturatedInt(std::int64_t{FViewX} + std::int64_t{directionX} * step),
               SaturatedInt(std::int64_t{FViewY} + std::int64_t{directionY} * step));
  if (before == TPoint{FViewX, FViewY}) return;  // at the end: nothing more to step
  if (FMultiSelectionOptions.Contains(lmmoHideSelectionRect)) repaint();
  FAutoScrollTimer.SetEnabled(true);
}

void TLumoraMView::mouseReleaseEvent(QMouseEvent* event) {
  const TUserInputScope input(*this);
  event->accept();
  if (FPress.Active && event->button() == FPress.Button) {
    FAutoScrollTimer.SetEnabled(false);
    if (FPress.RubberBand) update();
    FPress.RubberBand = false;
    if (!FPlaying) Release(ClientPoint(event->position()));
    FPress = {};
  }
  DoAfterEvent(TLMAfterEvent::lmaeMouseUp);
}

void TLumoraMView::Release(TPoint point) {
  if (FPress.ResizedColumn >= 0) return;
  const bool scrolls = FMouseInteract.Contains(TLMMouseInteractItem::mmiScroll);
  if (scrolls) {
    UserScrollTo(dragged_view(FPress.DownView.X, FPress.Down.X, point.X),
                 dragged_view(FPress.DownView.Y, FPress.Down.Y, point.Y));
  }
  // Dragging the content around is not a click on where it ends.
  const bool dragScrolled = scrolls && TPoint{FViewX, FViewY} != FPress.DownView;
  if (FMultiSelectionOptions.Contains(lmmoSelectOnMouseUp)) {
    if (!FPress.SelectionChanged && !dragScrolled) Click();
  } else if (!FPress.SelectionChanged && !FPress.CheckboxHit && !dragScrolled &&
             FMouseInteract.Contains(TLMMouseInteractItem::mmiSelect)) {
    if (!FPress.WasSelected || !FMultiSelectionOptions.Contains(lmmoOptimizeForDragging)) {
      if (SelectionChangeAllowed()) SelectAtPoint(point, FPress.Ctrl || FPress.Shift, FPress.Shift, false);
    } else if (FPress.LeaveAlone && SelectionChangeAllowed()) {
      SelectEntry(FPress.Index, false, false);  // a click, not a drag, on one of several selected
    }
  }
  if (FStyle == lmmsColumns && point.Y < Layout().ColumnHeaderHeight()) {
    const int column = HeaderColumnAt(point.X, -1);
    if (column >= 0) ColumnClick(column);
  }
}

TRect TLumoraMView::RubberBandRect() const {
  if (!FPress.RubberBand) return {};
  const TPoint down = content_of(FPress.DownContent, -FViewX, -FViewY);
  return {std::min(down.X, FPress.Last.X), std::min(down.Y, FPress.Last.Y), std::max(down.X, FPress.Last.X) + 1,
          std::max(down.Y, FPress.Last.Y) + 1};
}

// ---- check boxes -------------------------------------------------------------------------------------

TRect TLumoraMView::CheckboxRect(int index) const {
  const TLMImageInfo* record = Record(index);
  if (!record) return {};
  const TSize box = CheckBoxSize();
  const int left = record->X - FViewX + kCheckboxInset;
  // Flat cells have it in the top-left corner; cells with a text column at the left edge, centred.
  const int top = FStyle == lmmsFlat || FStyle == lmmsACD
                      ? record->Y - FViewY + kCheckboxInset
                      : record->Y - FViewY + (ThumbSize(1).cy - box.cy) / 2;
  return Bounds(left, top, box.cx, box.cy);
}

bool TLumoraMView::CheckboxVisible(int index) const {
  if (FCheckboxes == TLMCheckboxes::lmcbNone || !IsValidIndex(index)) return false;
  return Checked(index) || FCheckboxes == TLMCheckboxes::lmcbAlways || index == FHoverImage;
}

bool TLumoraMView::CheckboxAt(int index, TPoint point) const {
  return CheckboxVisible(index) && CheckboxRect(index).Contains(point.X, point.Y);
}

void TLumoraMView::ToggleCheckbox(int index) {
  bool checked = !Checked(index);
  if (OnCheckboxClick) OnCheckboxClick(*this, index, checked);
  SetChecked(index, checked);
  InvalidateCell(index);
}

// ---- hover -------------------------------------------------------------------------------------------

void TLumoraMView::UpdateHover(TPoint point) {
  if (FCheckboxes != TLMCheckboxes::lmcbShowOnHover && FThumbnailsBackgroundHover == clNone) return;
  if (FHoverWaits) {
    if (!FHoverOrigin) {
      FHoverOrigin = point;
      return;
    }
    if (std::abs(point.X - FHoverOrigin->X) <= kHoverSlack && std::abs(point.Y - FHoverOrigin->Y) <= kHoverSlack)
      return;
    FHoverWaits = false;
    FHoverOrigin.reset();
  }
  SetHoverImage(ImageAtPos(point.X, point.Y));
}

void TLumoraMView::SetHoverImage(int index) {
  if (index == FHoverImage) return;
  const int previous = std::exchange(FHoverImage, index);
  if (FCheckboxes == TLMCheckboxes::lmcbShowOnHover) {
    InvalidateCell(previous);
    InvalidateCell(index);
  } else {
    update();
  }
}

void TLumoraMView::InvalidateCell(int index) {
  const TLMImageInfo* record = Record(index);
  if (!record) return;
  const TSize cell = ThumbSize(1);
  const QRect client = contentsRect();
  // Borders and the selection frame lie around the cell.
  const int frame = std::max({FSelectionWidth, FThumbnailsBorderWidth, 0}) + 1;
  const QRect area(record->X - FViewX + client.x(), record->Y - FViewY + client.y(), cell.cx, cell.cy);
  update(area.adjusted(-frame, -frame, frame, frame) & client);
}

void TLumoraMView::leaveEvent(QEvent* event) {
  SetHoverImage(-1);
  TLMView::leaveEvent(event);
}

// ---- the lmmsColumns header --------------------------------------------------------------------------

std::array<int, 3> TLumoraMView::TextColumnWidths() const {
  std::array<int, 3> widths{};
  const std::int64_t total = std::max(Layout().TextColumnWidth(), 0);
  std::int64_t fixed = 0;
  int sharing = 0;
  for (std::size_t column = 0; column < widths.size(); ++column) {
    if (FDefaultTexts[column] == TLMLumoraMViewDefaultText::lmdtNone) continue;
    if (FColumnWidths[column] >= 0) {
      fixed += FColumnWidths[column];
    } else {
      ++sharing;
    }
  }
  for (std::size_t column = 0; column < widths.size(); ++column) {
    if (FDefaultTexts[column] == TLMLumoraMViewDefaultText::lmdtNone) continue;
    if (FColumnWidths[column] >= 0) {
      widths[column] = static_cast<int>(fixed > total ? FColumnWidths[column] * total / fixed : FColumnWidths[column]);
    } else {
      widths[column] = static_cast<int>(std::max<std::int64_t>(total - fixed, 0) / sharing);
    }
  }
  return widths;
}

int TLumoraMView::HeaderColumnAt(int x, int grip) const {
  if (FStyle != lmmsColumns) return -1;
  const TLMGridLayout layout = Layout();
  std::int64_t edge = std::int64_t{layout.Placement().OriginX} - FViewX + layout.ScaledThumbWidth() + FTextMargin;
  const std::array<int, 3> widths = TextColumnWidths();
  for (std::size_t column = 0; column < widths.size(); ++column) {
    edge += widths[column];
    const bool hit = grip < 0 ? x < edge : widths[column] > 0 && std::abs(x - edge) <= grip;
    if (hit) return static_cast<int>(column);
  }
  return -1;
}

// ---- wheel -------------------------------------------------------------------------------------------

void TLumoraMView::wheelEvent(QWheelEvent* event) {
  const TUserInputScope input(*this);
  event->accept();
  const QPoint angle = event->angleDelta();
  const int delta = angle.y() != 0 ? angle.y() : angle.x();
  if (delta == 0) return;
  if (FWheelRest != 0 && (delta > 0) != (FWheelRest > 0)) FWheelRest = 0;  // turned back: start over
  FWheelRest += delta;
  const int notches = FWheelRest / kWheelNotch;  // fine-grained wheels send parts of a notch
  FWheelRest -= notches * kWheelNotch;
  const TLMMouseWheelParams& params =
      event->modifiers().testFlag(Qt::ControlModifier) ? FMouseWheelParamsAlt : FMouseWheelParams;
  // A notch away from the user goes back (up, out, to the previous entry).
  const int direction = (notches > 0 ? -1 : 1) * (params.InvertDirection() ? -1 : 1);
  const TPoint point = ClientPoint(event->position());
  for (int notch = 0; notch < std::abs(notches); ++notch) WheelNotch(params, direction, point);
}

void TLumoraMView::WheelNotch(const TLMMouseWheelParams& params, int direction, TPoint point) {
  using enum TLMMouseWheelParamsAction;
  const bool absolute = params.Variation() == TLMMouseWheelParamsVariation::lmmwAbsolute;
  switch (params.Action()) {
    case lmmwNone: break;
    case lmmwVScroll: {
      // A one-row grid scrolls sideways; a percentage of 8 moves one cell pitch.
      const bool oneRow = FGridWidth == 0 || FEffectiveColumns == 0;
      const TSize pitch = ThumbSize(2);
      const std::int64_t step =
          absolute ? params.Value() : static_cast<std::int64_t>((oneRow ? pitch.cx : pitch.cy) / 8.0 * params.Value());
      if (oneRow) {
        UserScrollTo(SaturatedInt(FViewX + direction * step), FViewY);
      } else {
        UserScrollTo(FViewX, SaturatedInt(FViewY + direction * step));
      }
      break;
    }
    case lmmwZoom: {
      const double step = absolute ? params.Value() : std::max(std::round(FZoom * params.Value() / 100.0), 1.0);
      const TPoint anchor = params.ZoomPosition() == TLMMouseWheelParamsZoomPosition::lmmwMouse
                                ? point
                                : TPoint{ClientWidth() / 2, ClientHeight() / 2};
      // Below 1 % the cells would vanish (and a negative zoom would mean a cell height).
      UserZoomTo(std::max(FZoom + direction * step, 1.0), anchor);
      break;
    }
    case lmmwNavigate:
      MoveSelection(direction < 0 ? lmsmPrevious : lmsmNext);
      EnsureVisible();
      break;
    case lmmwZoomView: StepZoomView(direction); break;
  }
}

void TLumoraMView::StepZoomView(int direction) {
  const int preset = zoom_view_preset_of(FStyle, FZoom) - direction;
  if (preset < 0 || preset > 11) return;
  {
    const TUpdateLockScope lock(*this);
    SetGridWidth(preset == 1 ? 1 : -1);
    ApplyStylePreset(zoom_view_preset(preset));
  }
  DoViewChange(0);
}

// ---- keyboard and focus ------------------------------------------------------------------------------

void TLumoraMView::keyPressEvent(QKeyEvent* event) {
  const TUserInputScope input(*this);
  const auto move = move_of_key(event->key(), layoutDirection() == Qt::RightToLeft);
  if (!move) {
    TLMView::keyPressEvent(event);  // not a key of the grid: the parent may want it
  } else {
    event->accept();
    if (FKeyInteract.Contains(TLMKeyInteractItem::mkiMoveSelected) && !FPlaying && SelectionChangeAllowed()) {
      const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
      const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
      const int rangeStart = FEnableMultiSelect && shift ? (FAnchor >= 0 ? FAnchor : FSelectedImage) : -1;
      MoveSelection(*move, rangeStart, FEnableMultiSelect && (ctrl || shift));
    }
  }
  DoAfterEvent(TLMAfterEvent::lmaeKeyDown);
}

void TLumoraMView::keyReleaseEvent(QKeyEvent* event) {
  TLMView::keyReleaseEvent(event);
  DoAfterEvent(TLMAfterEvent::lmaeKeyUp);
}

void TLumoraMView::focusInEvent(QFocusEvent* event) {
  TLMView::focusInEvent(event);
  update();  // the focus frame, and the selection's focused width
}

void TLumoraMView::focusOutEvent(QFocusEvent* event) {
  TLMView::focusOutEvent(event);
  if (event->reason() == Qt::PopupFocusReason || event->reason() == Qt::ActiveWindowFocusReason) AbandonPress();
  update();
}

void TLumoraMView::AbandonPress() {
  FAutoScrollTimer.SetEnabled(false);
  if (FPress.RubberBand) update();
  FPress = {};
}

void TLumoraMView::paintEvent(QPaintEvent* event) {
  TLMView::paintEvent(event);
  if (!hasFocus()) return;
  // A dotted frame inside the current cell, or inside the client area when none is in view.
  TRect frame = ClientRect();
  if (const TLMImageInfo* record = Record(FSelectedImage); record && IsVisible(FSelectedImage)) {
    const TSize cell = ThumbSize(1);
    frame = Bounds(record->X - FViewX, record->Y - FViewY, cell.cx, cell.cy);
  }
  QPainter painter(this);
  const QRect client = contentsRect();
  painter.setClipRect(client);
  painter.translate(client.topLeft());
  TCanvas canvas(painter);
  canvas.Pen() = TLMPen{clHighlight, 1, TLMPen::TStyle::psDot};
  canvas.Brush().Style = TBrushStyle::bsClear;
  canvas.Rectangle(frame.Inflate(-1, -1));
}

// ---- hints -------------------------------------------------------------------------------------------

bool TLumoraMView::ShowHint(QHelpEvent& event) {
  if (!FShowThumbnailHint || FDisplayMode != TLMMDisplayMode::mdGrid) return false;
  const TPoint point = ClientPoint(event.pos());
  const int index = ImageAtPos(point.X, point.Y);
  TLMHintSource source = TLMHintSource::lmhsControl;
  std::string hint;
  QRect area = contentsRect();
  if (const TLMImageInfo* record = Record(index)) {
    source = CheckboxAt(index, point) ? TLMHintSource::lmhsCheckbox : TLMHintSource::lmhsThumbnail;
    hint = GetThumbnailHint(index);
    const TSize cell = ThumbSize(1);
    area = QRect(record->X - FViewX + area.x(), record->Y - FViewY + area.y(), cell.cx, cell.cy);  // gone outside it
  } else {
    hint = toolTip().toStdString();
  }
  if (OnGetHint) OnGetHint(*this, source, IsValidIndex(index) ? index : -1, -1, hint);
  if (hint.empty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event.globalPos(), QString::fromStdString(hint).replace("\r\n", "\n"), this, area);
  }
  return true;
}

std::string TLumoraMView::GetThumbnailHint(int index) {
  const TLMImageInfo* record = Record(index);
  if (!record) return {};
  using enum TLMLumoraMViewDefaultText;
  std::string hint;
  if (record->FileName.empty()) {
    for (const TLMMTextPos line : {TLMMTextPos::lmmtpTop, TLMMTextPos::lmmtpInfo, TLMMTextPos::lmmtpBottom}) {
      const std::string text = CellText(index, line);
      if (text.empty()) continue;
      if (!hint.empty()) hint += "\r\n";
      hint += text;
    }
    return hint;
  }
  // Word ids: File, Folder, Dimensions, Type, Size, Date Created, Date Modified.
  if (IsFolderKind(record->Kind)) {
    add_hint_line(hint, 255, DefaultText(index, lmdtFilename));
  } else {
    add_hint_line(hint, 124, DefaultText(index, lmdtFilename));
    add_hint_line(hint, 255, DefaultText(index, lmdtFilePath));
    add_hint_line(hint, 256, DefaultText(index, lmdtImageDimensions));
    add_hint_line(hint, 257, DefaultText(index, lmdtFileType));
    add_hint_line(hint, 96, DefaultText(index, lmdtFileSize));
  }
  add_hint_line(hint, 258, DefaultText(index, lmdtFileCreateDateTime));
  add_hint_line(hint, 259, DefaultText(index, lmdtFileEditDateTime));
  return hint;
}

}  // namespace lumora
