// TLMView, the base of the library's views, and the parameter classes the views publish.
//
// A TLMView is a widget that paints every pixel of its client area itself: each paint renders the
// client area into a 24-bit back buffer kept in a platform bitmap and copies that to the screen, so
// Qt never erases the background and a resize repaints only what the view invalidates. Around the
// client area it draws its border (one pixel, or a sunken 3-D edge with Ctl3D). It tells registered
// listeners about changes, raises mouse enter and leave events, and receives the messages that
// background work posts to its Handle() as virtual handlers on the main thread.
//
// Coordinates given to PaintTo and used by derived views are client coordinates (0, 0 is the
// top-left pixel inside the border). Main thread only, except Handle(), which workers post to.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/lmxbitmaps.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "platform/messages.h"
#include "ui/canvas.h"
#include "ui/messageport.h"

namespace lumora {

class TLMView;

enum class TBorderStyle : std::uint8_t { bsNone, bsSingle };

// Kinds of listener notifications.
inline constexpr int kViewNotifyChanged = 0;     // layout or content changed
inline constexpr int kViewNotifyDestroying = 1;  // the view is going away

using TLMViewListener = std::function<void(TLMView& view, int kind)>;
// Identifies a registered listener; 0 is none.
using TLMListenerHandle = std::uint64_t;

// Scrolling steps of one scroll bar of a view.
struct TLMScrollBarParams {
  std::int32_t LineStep = -1;  // pixels per arrow click; -1: one cell pitch
  std::int32_t PageStep = -1;  // pixels per page click; -1: the client size
  bool Tracking = true;        // follow the thumb while it is dragged
};

// What a mouse-wheel notch does (values stored in form descriptions: never reorder).
enum class TLMMouseWheelParamsAction : std::uint8_t { lmmwNone, lmmwVScroll, lmmwZoom, lmmwNavigate, lmmwZoomView };
enum class TLMMouseWheelParamsVariation : std::uint8_t { lmmwAbsolute, lmmwPercentage };
enum class TLMMouseWheelParamsZoomPosition : std::uint8_t { lmmwCenter, lmmwMouse };

class TLMMouseWheelParams {
public:
  explicit TLMMouseWheelParams(TLMMouseWheelParamsAction action) : FAction(action) {}

  bool InvertDirection() const { return FInvertDirection; }
  void SetInvertDirection(bool value) { FInvertDirection = value; }
  TLMMouseWheelParamsAction Action() const { return FAction; }
  void SetAction(TLMMouseWheelParamsAction value) { FAction = value; }
  TLMMouseWheelParamsVariation Variation() const { return FVariation; }
  void SetVariation(TLMMouseWheelParamsVariation value) { FVariation = value; }
  std::int32_t Value() const { return FValue; }  // pixels or percent per notch
  void SetValue(std::int32_t value) { FValue = value; }
  TLMMouseWheelParamsZoomPosition ZoomPosition() const { return FZoomPosition; }
  void SetZoomPosition(TLMMouseWheelParamsZoomPosition value) { FZoomPosition = value; }

  void Assign(const TLMMouseWheelParams& source);

private:
  bool FInvertDirection = false;
  TLMMouseWheelParamsAction FAction;
  TLMMouseWheelParamsVariation FVariation = TLMMouseWheelParamsVariation::lmmwPercentage;
  std::int32_t FValue = 8;
  TLMMouseWheelParamsZoomPosition FZoomPosition = TLMMouseWheelParamsZoomPosition::lmmwCenter;
};

class TLMView : public QWidget {
public:
  explicit TLMView(QWidget* parent = nullptr);
  TLMView(const TLMView&) = delete;
  TLMView& operator=(const TLMView&) = delete;
  // Tells the remaining listeners (kind 1), first to last, before the widget goes.
  ~TLMView() override;

  // ---- published properties ---------------------------------------------------------------------
  TColor Background() const { return FBackground; }
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle style);
  bool Ctl3D() const { return FCtl3D; }
  void SetCtl3D(bool ctl3D);
  bool ParentCtl3D() const { return FParentCtl3D; }
  void SetParentCtl3D(bool value) { FParentCtl3D = value; }

  // The client area (inside the border), in client coordinates.
  int ClientWidth() const;
  int ClientHeight() const;
  TRect ClientRect() const { return {0, 0, ClientWidth(), ClientHeight()}; }

  // ---- virtual operations, in their order ------------------------------------------------------------
  virtual void SetBackground(TColor color);
  virtual TBitmap* CurrentBitmap();
  virtual TLMBitmap* CurrentImage();
  virtual TLMBitmap* GetAlphaChannel() = 0;
  virtual bool HasAlphaChannel() = 0;
  virtual void RemoveAlphaChannel(bool merge) = 0;
  virtual void LockPaint() = 0;
  virtual int UnlockPaint() = 0;    // returns the remaining lock count
  virtual int NPUnlockPaint() = 0;  // unlocks without repainting; returns the remaining count
  // Calls every listener with (the view, kind) in registration order.
  virtual void NotifyListeners(int kind);

  // ---- listeners -------------------------------------------------------------------------------------
  TLMListenerHandle RegisterListener(TLMViewListener callback);
  void UnregisterListener(TLMListenerHandle handle);  // unknown or 0: ignored

  // Where background work posts LM_REFRESH, LM_PROGRESS and LM_FINISHWORK (any thread).
  TLMMessageHandle Handle() const { return FMessagePort.Handle(); }

  std::function<void(TLMView& sender)> OnMouseEnter;
  std::function<void(TLMView& sender)> OnMouseLeave;
  // Raised by derived views before they show one of their dialogs.
  std::function<void(TLMView& sender, QWidget& dialog)> OnShowDialog;

protected:
  // Why the derived view's update routine runs (set by derived views).
  int UpdateReason() const { return FUpdateReason; }
  void SetUpdateReason(int reason) { FUpdateReason = reason; }

  // Paints the client area: the base keeps the back buffer at the client size, renders it with
  // PaintTo and copies it to the canvas at (0, 0). The canvas works in client coordinates.
  virtual void Paint(TCanvas& canvas);
  // Renders the whole client area into backBuffer (lm24RGB, client size); the base fills it with
  // Background.
  virtual void PaintTo(TLMBitmap& backBuffer);
  TLMBitmap& BackBuffer() { return FBackBuffer; }

  // Posted messages, delivered on the main thread.
  virtual void HandleRefresh() { update(); }
  virtual void HandleProgress(int /*percentage*/) {}
  virtual void HandleFinishWork() {}
  // Any other message posted to Handle().
  virtual void HandleMessage(const TLMMessage& /*message*/) {}

  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  struct TListener {
    TLMListenerHandle Handle;
    TLMViewListener Callback;
  };

  int BorderWidth() const;
  void UpdateBorder();
  void PaintBorder(TCanvas& canvas);
  void DispatchMessage(const TLMMessage& message);

  TColor FBackground = clBtnFace;
  TBorderStyle FBorderStyle = TBorderStyle::bsSingle;
  bool FCtl3D = false;
  bool FParentCtl3D = false;
  int FUpdateReason = 0;
  std::vector<TListener> FListeners;
  TLMListenerHandle FLastListener = 0;
  TLMBitmap FBackBuffer;
  TLMMessagePort FMessagePort;
};

}  // namespace lumora
