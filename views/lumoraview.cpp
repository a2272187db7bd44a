// The single-image view.
#include "views/lumoraview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "ui/messageport.h"
#include "views/lmbackground.h"

namespace lumora {

namespace {

// Displayed sizes stay far below the overflow of the pixel arithmetic, whatever the zoom.
constexpr double kMaxDisplayExtent = 1 << 30;
constexpr int kWheelNotch = 120;
constexpr int kWheelScrollDivisor = 10;  // one notch scrolls a tenth of the visible area

// The lower bound of 1 keeps a tiny picture visible: 3 pixels at 10 per cent round to 0 and come
// out as 1.
int display_extent(int imageExtent, double zoom) {
  return static_cast<int>(std::clamp(std::round(imageExtent * zoom / 100.0), 1.0, kMaxDisplayExtent));
}

// Where a picture of `extent` starts within an area of `area` pixels.
int picture_origin(int extent, int area, bool center, int scroll) {
  // A picture that fills the area starts at minus the scroll position; a smaller one ignores the
  // scroll. With an area of 400, an extent of 100 starts at 150 when centred, else at 0.
  if (extent >= area) return -scroll;
  return center ? (area - extent) / 2 : 0;
}

}  // namespace

TLumoraView::TLumoraView(QWidget* parent)
    : TLMView(parent),
      FHorzScrollBar(new QScrollBar(Qt::Horizontal, this)),
      FVertScrollBar(new QScrollBar(Qt::Vertical, this)) {
  FHorzScrollBar->hide();
  FVertScrollBar->hide();
  // SetViewXY lays out again and moves the bars, which emits this signal once more; FSettingBars
  // breaks that loop.
  connect(FHorzScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
    if (!FSettingBars) SetViewXY(value, FViewY);
  });
  connect(FVertScrollBar, &QScrollBar::valueChanged, this, [this](int value) {
    if (!FSettingBars) SetViewXY(FViewX, value);
  });
}

TLumoraView::~TLumoraView() {
  // A component bound to the view must not outlive it bound: each one stops and unbinds itself.
  const std::vector<TLumoraIO*> clients = FIOClients;
  // The loop runs over a copy because RemoveIOClient erases from FIOClients. Unbinding has to
  // happen here: members are destroyed in reverse order, so FIOClients is gone before FIO.
  for (TLumoraIO* client : clients) client->ViewDestroyed();
}

// ---- the image -------------------------------------------------------------------------------------

void TLumoraView::Blank() {
  FBitmap.Clear();
  Update();
}

void TLumoraView::Assign(const TLMBitmap& source) {
  FBitmap.Assign(source, false);
  Update();
}

void TLumoraView::Assign(TLumoraView& source) { Assign(source.Bitmap()); }

void TLumoraView::Update() {
  // Relayout comes first, since painting reads the zoom, scroll position and visible area it
  // settles. Setters that change no size or range skip this and only call Qt's update().
  Relayout();
  update();
}

TLumoraIO& TLumoraView::IO() {
  if (!FIO) {
    FIO = std::make_unique<TLumoraIO>();
    FIO->SetAttachedLumora(this);
    // OnProgress is looked up at each call, so a handler set after the component was created still
    // gets the reports.
    FIO->OnProgress = [this](void*, int percent) {
      if (OnProgress) OnProgress(*this, percent);
    };
  }
  return *FIO;
}

void TLumoraView::AddIOClient(TLumoraIO& client) { FIOClients.push_back(&client); }

void TLumoraView::RemoveIOClient(TLumoraIO& client) { std::erase(FIOClients, &client); }

void TLumoraView::RemoveAlphaChannel(bool merge) {
  FBitmap.RemoveAlphaChannel(merge, Background());
  update();
}

// ---- display ---------------------------------------------------------------------------------------

void TLumoraView::SetZoom(double percent) {
  // Fit mode has to end before Update(), or Relayout would replace the new zoom with the fitted
  // one.
  FFitMode = false;
  FZoom = std::clamp(percent, kMinZoom, kMaxZoom);
  Update();
}

void TLumoraView::Fit() {
  FFitMode = true;
  Update();
}

void TLumoraView::SetCenter(bool value) {
  FCenter = value;
  update();
}

void TLumoraView::SetViewXY(int x, int y) {
  // Values out of range are fine here: Relayout clamps them before this returns, so callers can
  // pass a plain difference.
  FViewX = x;
  FViewY = y;
  Update();
}

void TLumoraView::SetBackgroundStyle(TLMBackgroundStyle value) {
  FBackgroundStyle = value;
  update();
}

void TLumoraView::SetZoomFilter(TResampleFilter value) {
  FZoomFilter = value;
  update();
}

void TLumoraView::SetEnableAlphaChannel(bool value) {
  FEnableAlphaChannel = value;
  update();
}

void TLumoraView::SetScrollBars(TScrollStyle value) {
  FScrollBars = value;
  Update();
}

void TLumoraView::SetBackground(TColor color) {
  TLMView::SetBackground(color);
  update();
}

TSize TLumoraView::DisplaySize() const {
  if (IsEmpty()) return {};
  return {display_extent(FBitmap.Width(), FZoom), display_extent(FBitmap.Height(), FZoom)};
}

TRect TLumoraView::ImageRect() const {
  if (IsEmpty()) return {};
  const TSize display = DisplaySize();
  return Bounds(picture_origin(display.cx, FAreaWidth, FCenter, FViewX),
                picture_origin(display.cy, FAreaHeight, FCenter, FViewY), display.cx, display.cy);
}

void TLumoraView::Relayout() {
  const int clientWidth = ClientWidth(), clientHeight = ClientHeight();
  if (FFitMode && !IsEmpty()) {
    // The tighter direction decides: a 400 x 100 picture in an 800 x 600 view gives min(200, 600),
    // so 200 per cent. A view without area gives 0, which the clamp lifts to kMinZoom. An empty
    // image keeps the last zoom.
    const double fit = std::min(clientWidth * 100.0 / FBitmap.Width(), clientHeight * 100.0 / FBitmap.Height());
    FZoom = std::clamp(fit, kMinZoom, kMaxZoom);
  }
  const TSize display = DisplaySize();
  const bool horizontalAllowed = FScrollBars == TScrollStyle::ssHorizontal || FScrollBars == TScrollStyle::ssBoth;
  const bool verticalAllowed = FScrollBars == TScrollStyle::ssVertical || FScrollBars == TScrollStyle::ssBoth;
  const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // One bar takes room from the other direction, so a second round settles both.
  bool horizontal = false, vertical = false;
  // Example with a bar of 16: a 290 x 250 picture in a 300 x 200 view first needs only the
  // vertical bar; that leaves a width of 284, so the second round adds the horizontal one. A bar
  // turned on in round one stays on in round two.
  for (int round = 0; round < 2; ++round) {
    horizontal = horizontalAllowed && display.cx > clientWidth - (vertical ? barExtent : 0);
    vertical = verticalAllowed && display.cy > clientHeight - (horizontal ? barExtent : 0);
  }
  FAreaWidth = std::max(clientWidth - (vertical ? barExtent : 0), 0);
  FAreaHeight = std::max(clientHeight - (horizontal ? barExtent : 0), 0);
  // The scroll limits depend on the areas just computed. The inner max keeps the upper limit from
  // falling below 0, which std::clamp requires.
  FViewX = std::clamp(FViewX, 0, std::max(display.cx - FAreaWidth, 0));
  FViewY = std::clamp(FViewY, 0, std::max(display.cy - FAreaHeight, 0));
  PlaceScrollBars(horizontal, vertical);
}

void TLumoraView::PlaceScrollBars(bool horizontal, bool vertical) {
  // Child widgets are placed in widget coordinates, while the view's areas count from inside the
  // border, hence the offset by contentsRect().
  const QRect client = contentsRect();
  const TSize display = DisplaySize();
  const int barExtent = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
  // Both setRange and setValue can emit valueChanged. Without the flag, a shrinking range would
  // write the bar's old, cut-off value into the scroll position halfway through the layout.
  FSettingBars = true;
  FHorzScrollBar->setVisible(horizontal);
  if (horizontal) {
    FHorzScrollBar->setGeometry(client.left(), client.top() + FAreaHeight, FAreaWidth, barExtent);
    // The maximum equals the scroll limit in Relayout, and is at least 1 whenever the bar is
    // shown.
    FHorzScrollBar->setRange(0, display.cx - FAreaWidth);
    FHorzScrollBar->setPageStep(FAreaWidth);
    FHorzScrollBar->setSingleStep(std::max(FAreaWidth / kWheelScrollDivisor, 1));
    FHorzScrollBar->setValue(FViewX);
  }
  FVertScrollBar->setVisible(vertical);
  if (vertical) {
    FVertScrollBar->setGeometry(client.left() + FAreaWidth, client.top(), barExtent, FAreaHeight);
    FVertScrollBar->setRange(0, display.cy - FAreaHeight);
    FVertScrollBar->setPageStep(FAreaHeight);
    FVertScrollBar->setSingleStep(std::max(FAreaHeight / kWheelScrollDivisor, 1));
    FVertScrollBar->setValue(FViewY);
  }
  FSettingBars = false;
}

void TLumoraView::ZoomAt(double percent, const QPoint& clientPoint) {
  // The point of the picture under clientPoint stays there.
  const TRect before = ImageRect();
  // The point is kept as a fraction of the picture, taken before the zoom changes. For a width of
  // 400 scrolled by 100, x = 100 gives 0.5; at a new width of 500 the scroll becomes 250 - 100 =
  // 150. An empty image uses the middle.
  const double u = before.Width() > 0 ? (clientPoint.x() - before.Left) / static_cast<double>(before.Width()) : 0.5;
  const double v = before.Height() > 0 ? (clientPoint.y() - before.Top) / static_cast<double>(before.Height()) : 0.5;
  SetZoom(percent);
  // The size is read back because SetZoom may have clamped the percentage. Near the picture's
  // edges the scroll limits win over keeping the point in place.
  const TSize display = DisplaySize();
  SetViewXY(static_cast<int>(std::lround(u * display.cx - clientPoint.x())),
            static_cast<int>(std::lround(v * display.cy - clientPoint.y())));
}

// ---- painting ----------------------------------------------------------------------------------------

int TLumoraView::UnlockPaint() {
  // An unlock without a matching lock leaves the count at 0 and triggers no repaint.
  if (FPaintLock > 0 && --FPaintLock == 0) Update();
  return FPaintLock;
}

int TLumoraView::NPUnlockPaint() {
  // Unlike UnlockPaint, reaching 0 here requests no repaint; that is left to the caller.
  if (FPaintLock > 0) --FPaintLock;
  return FPaintLock;
}

void TLumoraView::Paint(TCanvas& canvas) {
  TLMBitmap& last = BackBuffer();
  // The old picture is reused only if it still matches the client size; otherwise the base class
  // paints, even under a lock.
  if (FPaintLock > 0 && last.Width() == ClientWidth() && last.Height() == ClientHeight()) {
    canvas.Draw(0, 0, last.VclBitmap());
    return;
  }
  TLMView::Paint(canvas);
}

void TLumoraView::PaintTo(TLMBitmap& backBuffer) {
  const TRect image = ImageRect();
  {
    // The inner scope ends the canvas before the image is rendered into the same buffer.
    TCanvas canvas(backBuffer.VclBitmap());
    TLMBackgroundParams background;
    background.Style = FBackgroundStyle;
    background.Color = Background();
    background.Area = ClientRect();
    background.ImageRect = image;
    PaintBackground(canvas, &backBuffer.VclBitmap(), background);
  }
  if (IsEmpty()) return;
  const TRect area = VisibleArea();
  // At its original size the picture is drawn without a resampling filter.
  const bool scaled = image.Width() != FBitmap.Width() || image.Height() != FBitmap.Height();
  std::vector<std::int32_t> columnMap, rowMap;
  FBitmap.RenderToTLMBitmapEx(backBuffer, columnMap, rowMap, &area, image.Left, image.Top, image.Width(),
                              image.Height(), 0, 0, FBitmap.Width(), FBitmap.Height(), FEnableAlphaChannel, false,
                              255, scaled ? FZoomFilter : TResampleFilter::rfNone, true, TLMBlendMode::lmbmCopy, 1.0);
}

// ---- events ----------------------------------------------------------------------------------------

bool TLumoraView::event(QEvent* event) {
  // Progress and the end of a background load reach the component's handlers on this thread.
  if (event->type() == TLMMessageEvent::EventType() &&
      TLumoraIO::DeliverPostedMessage(static_cast<TLMMessageEvent*>(event)->Message()))
    return true;
  const bool handled = TLMView::event(event);
  if (event->type() == QEvent::ContentsRectChange) Update();  // the border changed
  return handled;
}

void TLumoraView::resizeEvent(QResizeEvent* event) {
  TLMView::resizeEvent(event);
  Update();
}

void TLumoraView::mousePressEvent(QMouseEvent* event) {
  // The press point and scroll position stay fixed during a drag, so moves are measured from the
  // start. After dragging past an edge and back, the picture is under the pointer again.
  FPressPoint = event->position().toPoint();
  FPressViewX = FViewX;
  FPressViewY = FViewY;
  FPressIsClick = true;
  TLMView::mousePressEvent(event);
}

void TLumoraView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !FMouseInteract.Contains(TLMViewMouseInteractItem::miScroll)) {
    TLMView::mouseMoveEvent(event);
    return;
  }
  const QPoint moved = event->position().toPoint() - FPressPoint;
  // Small jitter still counts as a click. Once the distance is passed, the flag is cleared and
  // even a move back near the start scrolls.
  if (FPressIsClick && moved.manhattanLength() < QApplication::startDragDistance()) return;
  FPressIsClick = false;
  SetViewXY(FPressViewX - moved.x(), FPressViewY - moved.y());
}

void TLumoraView::mouseReleaseEvent(QMouseEvent* event) {
  if (FPressIsClick && FMouseInteract.Contains(TLMViewMouseInteractItem::miZoom)) {
    // ZoomAt expects client coordinates, so the border offset is taken off.
    const QPoint at = event->position().toPoint() - contentsRect().topLeft();
    if (event->button() == Qt::LeftButton) ZoomAt(FZoom * kZoomStep, at);
    if (event->button() == Qt::RightButton) ZoomAt(FZoom / kZoomStep, at);
  }
  FPressIsClick = false;
  TLMView::mouseReleaseEvent(event);
}

// The base class is not called: QWidget's default handler forwards to mousePressEvent, which would
// mark the press as a click again.
void TLumoraView::mouseDoubleClickEvent(QMouseEvent* event) {
  FPressIsClick = false;  // the release that ends a double click is no click of its own
  if (OnDblClick) OnDblClick(*this);
  event->accept();
}

void TLumoraView::wheelEvent(QWheelEvent* event) {
  // Fine-grained wheels and touchpads send parts of a notch, so this stays fractional: a delta of
  // 60 is half a notch and zooms by the square root of kZoomStep.
  const double notches = static_cast<double>(event->angleDelta().y()) / kWheelNotch;
  if (FMouseInteract.Contains(TLMViewMouseInteractItem::miZoom)) {
    ZoomAt(FZoom * std::pow(kZoomStep, notches), event->position().toPoint() - contentsRect().topLeft());
  } else {
    // Turning the wheel forward gives a positive delta and scrolls up: with a visible height of
    // 400, one notch takes 40 from the position.
    SetViewXY(FViewX, FViewY - static_cast<int>(notches * std::max(FAreaHeight / kWheelScrollDivisor, 1)));
  }
  event->accept();
}

}  // namespace lumora
