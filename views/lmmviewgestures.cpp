// Touch gestures of the thumbnail view: the zoom and pan arithmetic of TLMMViewerGestures, and
// TLumoraMView's handling of Qt's gesture events (pinch and pan from touch screens, and the native
// zoom gestures of touchpads), each turned into gesture records that OnLumoraGesture sees first.
//
// A zoom record's spread is the distance between the two fingers in pixels, as a pinch gesture
// reports its first finger as the hot spot and the fingers' midpoint as the centre. Qt's running
// scale factor is not used: Qt 6 may recognize one touch event twice, which multiplies the last
// step into the total again, while positions stay right. Touchpads report relative steps only;
// their spread is 1000 times the product of the steps.
#include <QGestureEvent>
#include <QNativeGestureEvent>
#include <algorithm>
#include <cmath>
#include <limits>

#include "views/lmmview.h"

namespace lumora {

namespace {

using enum TLMGestureID;

constexpr double kSpreadPerScale = 1000.0;  // touchpad spreads: thousandths of the scale

std::int32_t spread_of(double scale) {
  const double spread = std::round(scale * kSpreadPerScale);
  if (!std::isfinite(spread)) return 1;
  return static_cast<std::int32_t>(std::clamp(spread, 1.0, double{std::numeric_limits<std::int32_t>::max()}));
}

std::int64_t clamped(std::int64_t value, int low, int high) { return std::clamp<std::int64_t>(value, low, high); }

int truncated(double value) {
  return static_cast<int>(
      std::clamp(std::trunc(value), double{std::numeric_limits<int>::min()}, double{std::numeric_limits<int>::max()}));
}

TLMGestureRecord record_of(TLMGestureID id, TPoint location, TLMGestureFlags flags = {}, std::int32_t value = 0) {
  TLMGestureRecord record;
  record.ID = id;
  record.Location = location;
  record.Flags = flags;
  record.Value = value;
  return record;
}

// The distance between the fingers of a pinch; its scale in thousandths when Qt gives no hot spot.
std::int32_t spread_of(const QPinchGesture& pinch) {
  if (!pinch.hasHotSpot()) return spread_of(pinch.totalScaleFactor());
  const QPointF half = pinch.centerPoint() - pinch.hotSpot();
  return spread_of(2.0 * std::hypot(half.x(), half.y()) / kSpreadPerScale);
}

TLMGestureFlags flags_of(Qt::GestureState state) {
  TLMGestureFlags flags;
  if (state == Qt::GestureStarted) flags.Include(TLMGestureFlag::lmgfBegin);
  if (state == Qt::GestureFinished || state == Qt::GestureCanceled) flags.Include(TLMGestureFlag::lmgfEnd);
  return flags;
}

}  // namespace

// ---- TLMMViewerGestures -----------------------------------------------------------------------------

void TLMMViewerGestures::BeginZoom(std::int32_t spread, double zoom) { FZoomStart = TZoomStart{spread, zoom}; }

void TLMMViewerGestures::BeginPan(TPoint location, TPoint view) { FPanStart = TPanStart{location, view}; }

void TLMMViewerGestures::End(TLMGestureID id) {
  if (id == lmgiZoom) FZoomStart.reset();
  if (id == lmgiPan) FPanStart.reset();
}

bool TLMMViewerGestures::Handles(const TLMGestureOptions& options, const TLMGestureRecord& record) {
  return options.Enabled && (options.InertiaAllowed || !record.Flags.Contains(TLMGestureFlag::lmgfInertia));
}

std::optional<double> TLMMViewerGestures::ZoomFor(const TLMGestureRecord& record) const {
  if (!FZoomStart || FZoomStart->Spread == 0 || !Handles(FZoom, record)) return std::nullopt;
  double zoom = static_cast<double>(record.Value) / FZoomStart->Spread * FZoomStart->Zoom;
  zoom = std::clamp(zoom, FZoom.MinZoom, FZoom.MaxZoom) * FZoom.Multiplier;
  if (FZoom.SnapTo100 && std::abs(zoom - 100.0) <= FZoom.SnapDistance) zoom = 100.0;
  return zoom;
}

std::optional<TPoint> TLMMViewerGestures::ViewFor(const TLMGestureRecord& record) const {
  if (!FPanStart || !Handles(FPan, record)) return std::nullopt;
  const std::int64_t x = std::int64_t{FPanStart->View.X} + FPanStart->Location.X - record.Location.X;
  const std::int64_t y = std::int64_t{FPanStart->View.Y} + FPanStart->Location.Y - record.Location.Y;
  return TPoint{truncated(static_cast<double>(clamped(x, FPan.MinX, FPan.MaxX)) * FPan.Multiplier),
                truncated(static_cast<double>(clamped(y, FPan.MinY, FPan.MaxY)) * FPan.Multiplier)};
}

// ---- the view's gesture handling ---------------------------------------------------------------------

void TLumoraMView::DoLumoraGesture(const TLMGestureRecord& gesture, bool& handled) {
  if (OnLumoraGesture)
    OnLumoraGesture(*this, gesture.Flags, gesture.ID, gesture.Location, gesture.Value, gesture.InertiaX,
                    gesture.InertiaY, gesture.PressAndTapDistance, handled);
}

bool TLumoraMView::RunGesture(const TLMGestureRecord& record) {
  bool handled = false;
  DoLumoraGesture(record, handled);
  if (!handled) handled = ApplyGesture(record);
  return handled;
}

bool TLumoraMView::ApplyGesture(const TLMGestureRecord& record) {
  const bool begins = record.Flags.Contains(TLMGestureFlag::lmgfBegin);
  bool handled = false;
  if (record.ID == lmgiZoom) {
    if (begins) {
      FGestures.BeginZoom(record.Value, FZoom);
      handled = FGestures.Zoom().Enabled;
    } else if (const auto zoom = FGestures.ZoomFor(record)) {
      UserZoomTo(*zoom, {});  // as SetZoom does: the top-left content point stays
      handled = true;
    }
  } else if (record.ID == lmgiPan) {
    if (begins) {
      FGestures.BeginPan(record.Location, {FViewX, FViewY});
      handled = FGestures.Pan().Enabled;
    } else if (const auto view = FGestures.ViewFor(record)) {
      UserScrollTo(view->X, view->Y);
      handled = true;
    }
  }
  if (record.Flags.Contains(TLMGestureFlag::lmgfEnd)) FGestures.End(record.ID);
  return handled;
}

bool TLumoraMView::HandleGestureEvent(QGestureEvent& event) {
  const TUserInputScope input(*this);
  for (QGesture* gesture : event.gestures()) {
    TLMGestureRecord record;
    if (const auto* pinch = qobject_cast<const QPinchGesture*>(gesture)) {
      record = record_of(lmgiZoom, ClientPoint(mapFromGlobal(pinch->centerPoint())), flags_of(gesture->state()),
                         spread_of(*pinch));
    } else if (const auto* pan = qobject_cast<const QPanGesture*>(gesture)) {
      const QPointF start = pan->hasHotSpot() ? mapFromGlobal(pan->hotSpot()) : QPointF(contentsRect().center());
      record = record_of(lmgiPan, ClientPoint(start + pan->offset()), flags_of(gesture->state()));
    } else {
      continue;
    }
    const bool handled = RunGesture(record);
    // A gesture taken at its start keeps coming here, so the event handler sees all of it.
    event.setAccepted(gesture, handled || record.Flags.Contains(TLMGestureFlag::lmgfBegin));
  }
  return true;
}

bool TLumoraMView::HandleNativeGesture(QNativeGestureEvent& event) {
  const TUserInputScope input(*this);
  const TPoint location = ClientPoint(event.position());
  bool handled = false;
  switch (event.gestureType()) {
    case Qt::BeginNativeGesture:
      FTouchpadZoomScale.reset();
      handled = RunGesture(record_of(lmgiBegin, location, {TLMGestureFlag::lmgfBegin}));
      break;
    case Qt::ZoomNativeGesture:
      // Touchpads report steps of relative scale; their product is the zoom since the first step.
      if (!FTouchpadZoomScale) {
        FTouchpadZoomScale = 1.0;
        RunGesture(record_of(lmgiZoom, location, {TLMGestureFlag::lmgfBegin}, spread_of(1.0)));
      }
      *FTouchpadZoomScale *= 1.0 + event.value();
      handled = RunGesture(record_of(lmgiZoom, location, {}, spread_of(*FTouchpadZoomScale)));
      break;
    case Qt::EndNativeGesture:
      FTouchpadZoomScale.reset();
      handled = RunGesture(record_of(lmgiEnd, location, {TLMGestureFlag::lmgfEnd}));
      FGestures.End(lmgiZoom);
      FGestures.End(lmgiPan);
      break;
    default: return false;
  }
  event.setAccepted(handled);
  return handled;
}

}  // namespace lumora
