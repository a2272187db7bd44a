// Touch gestures of the thumbnail view, free of Qt: the gesture record that the view reports to
// OnLumoraGesture, the pan and zoom options, and the arithmetic that turns a running gesture into
// a zoom or a scroll position. The view maps Qt's gesture events onto these records.
//
// A gesture runs from a record with the begin flag to one with the end flag. A zoom record carries
// the spread of the fingers in Value and a pan record the fingers' place in Location; only how
// they differ from the begin record matters.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>

#include "platform/geometry.h"
#include "views/lmmviewtypes.h"

namespace lumora {

enum class TLMGestureFlag : std::uint8_t { lmgfBegin, lmgfInertia, lmgfEnd };
using TLMGestureFlags = TLMFlagSet<TLMGestureFlag>;

// The kinds of gesture, in the order the system numbers them (never reorder).
enum class TLMGestureID : std::uint8_t {
  lmgiBegin,
  lmgiEnd,
  lmgiZoom,
  lmgiPan,
  lmgiRotate,
  lmgiTwoFingerTap,
  lmgiPressAndTap,
};

// One gesture message as OnLumoraGesture receives it.
struct TLMGestureRecord {
  TLMGestureFlags Flags;
  TLMGestureID ID = TLMGestureID::lmgiBegin;
  TPoint Location;                   // client coordinates
  std::int32_t Value = 0;            // zoom: the fingers' spread (touch screens: their distance)
  std::int32_t InertiaX = 0, InertiaY = 0;
  std::int32_t PressAndTapDistance = 0;
  friend bool operator==(const TLMGestureRecord&, const TLMGestureRecord&) = default;
};

struct TLMGestureOptions {
  bool Enabled = false;         // the view handles this gesture itself
  bool InertiaAllowed = true;   // records marked as inertia are handled too
  double Multiplier = 1.0;      // applied to the clamped result
};

struct TLMGesturePanOptions : TLMGestureOptions {
  // Bounds of the scroll position the gesture asks for.
  int MinX = std::numeric_limits<int>::min(), MaxX = std::numeric_limits<int>::max();
  int MinY = std::numeric_limits<int>::min(), MaxY = std::numeric_limits<int>::max();
};

struct TLMGestureZoomOptions : TLMGestureOptions {
  double MinZoom = 1.0, MaxZoom = 8000.0;  // percent
  bool SnapTo100 = true;                   // a zoom within SnapDistance of 100 becomes 100
  double SnapDistance = 5.0;
};

// The view's gesture settings and what it remembers of the running zoom and pan gestures.
class TLMMViewerGestures {
public:
  TLMGesturePanOptions& Pan() { return FPan; }
  const TLMGesturePanOptions& Pan() const { return FPan; }
  TLMGestureZoomOptions& Zoom() { return FZoom; }
  const TLMGestureZoomOptions& Zoom() const { return FZoom; }

  // A zoom gesture begins: its spread and the view's zoom at that moment.
  void BeginZoom(std::int32_t spread, double zoom);
  // A pan gesture begins: the fingers' place and the view's scroll position at that moment.
  void BeginPan(TPoint location, TPoint view);
  void End(TLMGestureID id);

  // The zoom a later zoom record asks for: spread / begin spread x begin zoom, clamped, times the
  // multiplier, snapped to 100; none when zooming is off (or off for inertia) or nothing began.
  std::optional<double> ZoomFor(const TLMGestureRecord& record) const;
  // The scroll position a later pan record asks for: begin position + begin place - place per
  // axis, clamped, times the multiplier, truncated; none as for ZoomFor.
  std::optional<TPoint> ViewFor(const TLMGestureRecord& record) const;

private:
  struct TZoomStart {
    std::int32_t Spread;
    double Zoom;
  };
  struct TPanStart {
    TPoint Location;
    TPoint View;
  };

  static bool Handles(const TLMGestureOptions& options, const TLMGestureRecord& record);

  TLMGesturePanOptions FPan;
  TLMGestureZoomOptions FZoom;
  std::optional<TZoomStart> FZoomStart;
  std::optional<TPanStart> FPanStart;
};

}  // namespace lumora
