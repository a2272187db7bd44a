// TLumoraView, the single-image view: a TLMView that shows one image, with its alpha channel
// blended over the background, centred when it is smaller than the view or scrolled when it is
// larger, fitted to the view or zoomed in per cent, over one of the shared background styles (the
// cropped and shadow styles frame the picture). A load/save component (TLumoraIO) bound to the view
// loads into its image and keeps the input/output parameters; the view repaints after a load and
// passes the component's progress on.
//
// Invariants:
// - Zoom() is positive; in fit mode it follows every change of the image and of the view's size.
// - ViewX() and ViewY() stay within 0 .. displayed size - visible area (0 while the picture fits).
// - While the paint lock count is above 0 nothing is rendered: the last picture stays on screen;
//   the last UnlockPaint renders again.
// - The view holds one image: there are no layers and no vector objects.
// Main thread only.
#pragma once

#include <QScrollBar>
#include <QPoint>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "io/lumoraio.h"
#include "platform/geometry.h"
#include "views/lmmviewtypes.h"
#include "views/lmview.h"

namespace lumora {

// What the mouse does on the picture: miZoom, a click zooms in (left button) or out (right button)
// and the wheel zooms; miScroll, dragging moves the picture.
enum class TLMViewMouseInteractItem : std::uint8_t { miZoom, miScroll };
using TLMViewMouseInteract = TLMFlagSet<TLMViewMouseInteractItem>;

class TLumoraView : public TLMView, public TLMIOViewLink {
public:
  static constexpr double kMinZoom = 0.01;     // per cent
  static constexpr double kMaxZoom = 100000.0;  // per cent
  static constexpr double kZoomStep = 1.25;    // one click or wheel notch

  explicit TLumoraView(QWidget* parent = nullptr);
  // Stops and unbinds the load/save components bound to the view first.
  ~TLumoraView() override;

  // ---- the image --------------------------------------------------------------------------------
  TLMBitmap& Bitmap() { return FBitmap; }
  bool IsEmpty() const { return FBitmap.IsEmpty(); }
  // Empties the image (the parameters stay) and repaints.
  void Blank();
  // The image and its alpha channel copied from a bitmap or from another view.
  void Assign(const TLMBitmap& source);
  void Assign(TLumoraView& source);
  // Takes a changed Bitmap(): fit zoom, scroll range and a repaint.
  void Update();

  // ---- the load/save component ---------------------------------------------------------------------
  // Created on first use and bound to this view: loads fill Bitmap(), saves read it.
  TLumoraIO& IO();
  TIOParams& IOParams() { return IO().Params(); }

  // ---- display -------------------------------------------------------------------------------------
  double Zoom() const { return FZoom; }
  // Leaves fit mode; clamped to kMinZoom .. kMaxZoom.
  void SetZoom(double percent);
  // Zooms so that the whole picture fits the view (enlarging a small one) and stays fitted.
  void Fit();
  bool FitMode() const { return FFitMode; }
  bool Center() const { return FCenter; }
  void SetCenter(bool value);
  int ViewX() const { return FViewX; }
  int ViewY() const { return FViewY; }
  void SetViewXY(int x, int y);
  TLMBackgroundStyle BackgroundStyle() const { return FBackgroundStyle; }
  void SetBackgroundStyle(TLMBackgroundStyle value);
  TResampleFilter ZoomFilter() const { return FZoomFilter; }
  void SetZoomFilter(TResampleFilter value);
  // Blend the picture's alpha channel over the background (else the colours are drawn opaque).
  bool EnableAlphaChannel() const { return FEnableAlphaChannel; }
  void SetEnableAlphaChannel(bool value);
  TLMViewMouseInteract MouseInteract() const { return FMouseInteract; }
  void SetMouseInteract(TLMViewMouseInteract value) { FMouseInteract = value; }
  // The scroll bars shown while the picture is larger than the view.
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle value);
  QScrollBar* HorzScrollBar() const { return FHorzScrollBar; }
  QScrollBar* VertScrollBar() const { return FVertScrollBar; }
  // Where the picture lies, in client coordinates (empty without an image).
  TRect ImageRect() const;
  // The client area less the scroll bars shown.
  TRect VisibleArea() const { return {0, 0, FAreaWidth, FAreaHeight}; }

  // ---- base view ---------------------------------------------------------------------------------------
  void SetBackground(TColor color) override;
  TLMBitmap* CurrentImage() override { return &FBitmap; }
  TLMBitmap* GetAlphaChannel() override { return &FBitmap.AlphaChannel(); }
  bool HasAlphaChannel() override { return FBitmap.HasAlphaChannel(); }
  void RemoveAlphaChannel(bool merge) override;
  void LockPaint() override { ++FPaintLock; }
  int UnlockPaint() override;
  int NPUnlockPaint() override;
  int PaintLockCount() const { return FPaintLock; }

  // ---- events --------------------------------------------------------------------------------------------
  std::function<void(TLumoraView& sender)> OnDblClick;
  std::function<void(TLumoraView& sender, int percent)> OnProgress;

  // ---- the link the load/save components use -----------------------------------------------------------
  TLMBitmap* IOImage() override { return &FBitmap; }
  TLMMessageHandle IOMessageTarget() override { return Handle(); }
  void IOImageChanged() override { Update(); }
  TColor IOBackground() override { return Background(); }
  void SetIOBackground(TColor color) override { SetBackground(color); }
  void AddIOClient(TLumoraIO& client) override;
  void RemoveIOClient(TLumoraIO& client) override;

protected:
  void Paint(TCanvas& canvas) override;
  void PaintTo(TLMBitmap& backBuffer) override;
  void HandleRefresh() override { Update(); }

  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

private:
  // The picture's size at the current zoom.
  TSize DisplaySize() const;
  // Fit zoom, scroll bars, visible area and clamped scroll position for the current state.
  void Relayout();
  void PlaceScrollBars(bool horizontal, bool vertical);
  void ZoomAt(double percent, const QPoint& clientPoint);

  TLMBitmap FBitmap;
  std::unique_ptr<TLumoraIO> FIO;
  std::vector<TLumoraIO*> FIOClients;

  double FZoom = 100.0;
  bool FFitMode = false;
  bool FCenter = false;
  int FViewX = 0, FViewY = 0;
  int FAreaWidth = 0, FAreaHeight = 0;
  TLMBackgroundStyle FBackgroundStyle = TLMBackgroundStyle::lmbsSolid;
  TResampleFilter FZoomFilter = TResampleFilter::rfNone;
  bool FEnableAlphaChannel = false;
  TLMViewMouseInteract FMouseInteract;
  TScrollStyle FScrollBars = TScrollStyle::ssBoth;
  QScrollBar* FHorzScrollBar;  // children of the view
  QScrollBar* FVertScrollBar;
  bool FSettingBars = false;  // the view itself is moving the bars

  int FPaintLock = 0;

  // Mouse state of a press: where it started, the scroll position then, and whether it is still a
  // click (not yet a drag, not the end of a double click).
  QPoint FPressPoint;
  int FPressViewX = 0, FPressViewY = 0;
  bool FPressIsClick = false;
};

}  // namespace lumora
