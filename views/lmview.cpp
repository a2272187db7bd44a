// The base view.
#include "views/lmview.h"

#include <QEnterEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>
#include <utility>

#include "image/lmsettings.h"
#include "views/lmbackground.h"

namespace lumora {

// Gives the derived views their common widget behaviour: border, double-buffered painting,
// listeners and delivery of posted messages. The border width becomes the contents margins, and
// the client size and painting origin are taken from the resulting contents rectangle. A paint
// event draws the border in widget coordinates, then calls Paint, which has PaintTo render the
// client area into the back buffer and copies the result to the screen. Posted messages enter
// through event() and leave as virtual handler calls.
void TLMMouseWheelParams::Assign(const TLMMouseWheelParams& source) {
  FInvertDirection = source.FInvertDirection;
  FAction = source.FAction;
  FVariation = source.FVariation;
  FValue = source.FValue;
  FZoomPosition = source.FZoomPosition;
}

TLMView::TLMView(QWidget* parent) : QWidget(parent), FMessagePort(*this) {
  // Every pixel is painted by the view: Qt must not erase, and a resize repaints only what the
  // view invalidates.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAttribute(Qt::WA_StaticContents);
  // The painting code reaches the buffer through VclBitmap(), so its pixels are kept in a platform
  // bitmap from the start.
  FBackBuffer.SetLocation(TLMLocation::lmTBitmap);
  UpdateBorder();
}

TLMView::~TLMView() {
  // A listener may unregister itself (or others) while it is told, so go by handle, not position.
  while (!FListeners.empty()) {
    // A copy, so the running callback stays alive if it unregisters itself. Derived parts are
    // already destroyed at this point: a listener must not call the view's pure virtual operations
    // or cast it to a derived class.
    const TListener first = FListeners.front();
    first.Callback(*this, kViewNotifyDestroying);
    // Removing the entry is what lets the loop end; it does nothing if the callback already did
    // so. A listener removed by an earlier one is not told.
    UnregisterListener(first.Handle);
  }
}

void TLMView::SetBorderStyle(TBorderStyle style) {
  if (style == FBorderStyle) return;
  FBorderStyle = style;
  UpdateBorder();
}

void TLMView::SetCtl3D(bool ctl3D) {
  if (ctl3D == FCtl3D) return;
  FCtl3D = ctl3D;
  // An explicit change of Ctl3D ends following the parent. Setting the value it already has
  // returns above and leaves ParentCtl3D as it was.
  FParentCtl3D = false;
  UpdateBorder();
}

int TLMView::BorderWidth() const {
  if (FBorderStyle == TBorderStyle::bsNone) return 0;
  return FCtl3D ? GlobalSettings().EdgeWidth : 1;
}

void TLMView::UpdateBorder() {
  const int width = BorderWidth();
  // ClientWidth and ClientHeight read contentsRect, so these margins must follow each change of
  // the border or the client area would overlap it.
  setContentsMargins(width, width, width, width);
  update();
}

int TLMView::ClientWidth() const { return std::max(contentsRect().width(), 0); }
int TLMView::ClientHeight() const { return std::max(contentsRect().height(), 0); }

void TLMView::SetBackground(TColor color) { FBackground = color; }

// The base has no picture, so callers must expect null from this and from CurrentImage.
TBitmap* TLMView::CurrentBitmap() { return nullptr; }
TLMBitmap* TLMView::CurrentImage() { return nullptr; }

void TLMView::NotifyListeners(int kind) {
  // A copy: listeners may register or unregister while they are told.
  const std::vector<TListener> listeners = FListeners;
  // Because of the copy, a listener removed during this round is still called once more, and one
  // added during it waits for the next notification.
  for (const TListener& listener : listeners) listener.Callback(*this, kind);
}

TLMListenerHandle TLMView::RegisterListener(TLMViewListener callback) {
  // Incrementing before use makes the first handle 1, which leaves 0 free to mean none. Handles
  // are not reused after unregistering.
  FListeners.push_back({++FLastListener, std::move(callback)});
  return FLastListener;
}

void TLMView::UnregisterListener(TLMListenerHandle handle) {
  std::erase_if(FListeners, [handle](const TListener& listener) { return listener.Handle == handle; });
}

void TLMView::Paint(TCanvas& canvas) {
  const int width = ClientWidth(), height = ClientHeight();
  if (width <= 0 || height <= 0) return;
  // If the buffer cannot be allocated, nothing is drawn for this paint.
  if (!FBackBuffer.Allocate(width, height, TLMPixelFormat::lm24RGB)) return;
  PaintTo(FBackBuffer);
  canvas.Draw(0, 0, FBackBuffer.VclBitmap());
}

void TLMView::PaintTo(TLMBitmap& backBuffer) {
  TCanvas canvas(backBuffer.VclBitmap());
  TLMBackgroundParams background;
  background.Color = FBackground;
  background.Area = ClientRect();
  PaintBackground(canvas, &backBuffer.VclBitmap(), background);
}

void TLMView::PaintBorder(TCanvas& canvas) {
  TRect frame{0, 0, width(), height()};
  if (FBorderStyle == TBorderStyle::bsNone) return;
  if (!FCtl3D) {
    canvas.Pen() = TLMPen{clWindowFrame, 1, TLMPen::TStyle::psSolid};
    // The clear brush leaves the inside of the rectangle unfilled, so only the outline is drawn.
    canvas.Brush().Style = TBrushStyle::bsClear;
    canvas.Rectangle(frame);
    return;
  }
  // The sunken client edge: an outer shadow/highlight line and an inner dark/light one.
  canvas.Frame3D(frame, clBtnShadow, clBtnHighlight, 1);
  // Together the two lines fill the border: a width of 2 is 1 outside plus 1 inside, and a width
  // of 1 leaves 0 for the inner one.
  canvas.Frame3D(frame, cl3DDkShadow, cl3DLight, std::max(BorderWidth() - 1, 0));
}

void TLMView::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  {
    TCanvas frame(painter);
    PaintBorder(frame);
  }
  const QRect client = contentsRect();
  // The clip is set before the origin moves because client is in widget coordinates. With a border
  // of 2 it starts at (2, 2); set after the translation it would land at (4, 4).
  painter.setClipRect(client);
  painter.translate(client.topLeft());
  TCanvas canvas(painter);
  Paint(canvas);
}

void TLMView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // With static contents Qt repaints only newly exposed pixels; the border moved with the size.
  const int border = BorderWidth();
  if (border > 0) {
    // Shrinking from 100 to 80 pixels with a border of 2 puts the right edge on columns 78 and 79,
    // which held client pixels that Qt would otherwise keep.
    update(QRect(width() - border, 0, border, height()));
    update(QRect(0, height() - border, width(), border));
  }
}

void TLMView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  if (OnMouseEnter) OnMouseEnter(*this);
}

void TLMView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  if (OnMouseLeave) OnMouseLeave(*this);
}

bool TLMView::event(QEvent* event) {
  // The type check is what makes the cast below valid. Returning true marks the message as
  // handled, so it does not reach QWidget.
  if (event->type() == TLMMessageEvent::EventType()) {
    DispatchMessage(static_cast<TLMMessageEvent*>(event)->Message());
    return true;
  }
  return QWidget::event(event);
}

void TLMView::DispatchMessage(const TLMMessage& message) {
  switch (message.Msg) {
    case LM_REFRESH: HandleRefresh(); break;
    case LM_PROGRESS: HandleProgress(static_cast<int>(message.WParam)); break;
    case LM_FINISHWORK: HandleFinishWork(); break;
    default: HandleMessage(message); break;
  }
}

}  // namespace lumora
