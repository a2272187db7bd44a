// Tests of the single-image view off-screen (the open-image dialog's preview): fit, zoom, centring
// and the scroll range, what a paint shows (picture, background, alpha, a locked paint), loading
// through the bound load/save component with its progress, copying, blanking, and the mouse.
#include "views/lumoraview.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>

#include "tests/support/testsupport.h"

namespace lumora {
namespace {

TLMBitmap solid(int width, int height, TRGB color) {
  TLMBitmap bitmap(width, height, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.SetPixels24(x, y, color);
  return TLMBitmap(bitmap);
}

// A view of 100 x 100 client pixels without border or scroll bars unless a test asks for them.
struct TViewFixture {
  TLumoraView View;
  TViewFixture() {
    View.SetBorderStyle(TBorderStyle::bsNone);
    View.SetScrollBars(TScrollStyle::ssNone);
    View.SetBackground(clWhite);
    View.resize(100, 100);
    View.show();  // a hidden widget gets its resize events only when shown
  }
};

QRgb pixel(TLumoraView& view, int x, int y) {
  QImage image(view.size(), QImage::Format_RGB32);
  view.render(&image);
  return image.pixel(x, y) & 0xFFFFFF;
}

void send_mouse(QWidget& widget, QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
  QMouseEvent event(type, QPointF(at), widget.mapToGlobal(QPointF(at)), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(&widget, &event);
}

TEST(LumoraView, FitZoomCentreAndScrollRange) {
  TViewFixture f;
  f.View.Assign(solid(200, 100, CreateRGB(255, 0, 0)));
  f.View.SetCenter(true);
  f.View.Fit();
  EXPECT_DOUBLE_EQ(f.View.Zoom(), 50.0);
  EXPECT_EQ(f.View.ImageRect(), Bounds(0, 25, 100, 50));  // centred vertically

  f.View.resize(300, 100);  // fit mode follows the size
  EXPECT_DOUBLE_EQ(f.View.Zoom(), 100.0);
  EXPECT_EQ(f.View.ImageRect(), Bounds(50, 0, 200, 100));
  f.View.SetCenter(false);
  EXPECT_EQ(f.View.ImageRect(), Bounds(0, 0, 200, 100));

  f.View.resize(100, 100);
  f.View.SetZoom(200);  // 400 x 200 in 100 x 100
  EXPECT_FALSE(f.View.FitMode());
  f.View.SetViewXY(1000, -5);
  EXPECT_EQ(f.View.ViewX(), 300);
  EXPECT_EQ(f.View.ViewY(), 0);
  EXPECT_EQ(f.View.ImageRect(), Bounds(-300, 0, 400, 200));
  EXPECT_TRUE(f.View.HorzScrollBar()->isHidden());  // ssNone

  f.View.SetScrollBars(TScrollStyle::ssBoth);
  EXPECT_FALSE(f.View.HorzScrollBar()->isHidden());
  EXPECT_FALSE(f.View.VertScrollBar()->isHidden());
  EXPECT_EQ(f.View.HorzScrollBar()->maximum(), 400 - f.View.VisibleArea().Width());
  EXPECT_EQ(f.View.HorzScrollBar()->value(), f.View.ViewX());
  f.View.VertScrollBar()->setValue(40);  // the bars move the picture
  EXPECT_EQ(f.View.ViewY(), 40);

  f.View.SetZoom(0);  // clamped, never zero
  EXPECT_DOUBLE_EQ(f.View.Zoom(), TLumoraView::kMinZoom);
}

TEST(LumoraView, PaintsPictureBackgroundAlphaAndHonoursThePaintLock) {
  TViewFixture f;
  TLMBitmap red = solid(50, 50, CreateRGB(255, 0, 0));
  red.AlphaChannel().Fill(255);
  red.AlphaChannel().FillRect(0, 0, 24, 49, 0);  // left half transparent
  f.View.Assign(red);
  f.View.SetZoom(100);
  EXPECT_EQ(pixel(f.View, 40, 10), 0xFF0000u);
  EXPECT_EQ(pixel(f.View, 10, 10), 0xFF0000u);  // alpha not shown
  EXPECT_EQ(pixel(f.View, 80, 80), 0xFFFFFFu);  // background
  f.View.SetEnableAlphaChannel(true);
  EXPECT_EQ(pixel(f.View, 10, 10), 0xFFFFFFu);
  EXPECT_EQ(pixel(f.View, 40, 10), 0xFF0000u);

  f.View.LockPaint();
  f.View.Assign(solid(50, 50, CreateRGB(0, 0, 255)));
  EXPECT_EQ(pixel(f.View, 40, 10), 0xFF0000u);  // the last picture stays
  EXPECT_EQ(f.View.UnlockPaint(), 0);
  EXPECT_EQ(pixel(f.View, 40, 10), 0x0000FFu);

  f.View.Blank();
  EXPECT_TRUE(f.View.IsEmpty());
  EXPECT_EQ(pixel(f.View, 40, 10), 0xFFFFFFu);
}

TEST(LumoraView, LoadsThroughItsComponentAndCopiesOtherViews) {
  test::TScratchDir dir;
  const std::string path = dir.File("square.jpg");
  {
    TLMBitmap picture = solid(64, 48, CreateRGB(0, 128, 0));
    TLumoraIO writer(picture);
    writer.SaveToFile(path, fiJPEG);
    ASSERT_FALSE(writer.Aborting());
  }
  TViewFixture f;
  std::vector<int> progress;
  f.View.OnProgress = [&](TLumoraView&, int percent) { progress.push_back(percent); };
  ASSERT_TRUE(f.View.IO().LoadFromFileAuto(path));
  EXPECT_EQ(f.View.Bitmap().Width(), 64);
  EXPECT_EQ(f.View.IOParams().FileType, fiJPEG);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100);
  EXPECT_EQ(f.View.IO().Target(), &f.View.Bitmap());

  TLumoraView copy;
  copy.Assign(f.View);
  EXPECT_EQ(copy.Bitmap().Width(), 64);
  EXPECT_EQ(copy.Bitmap().Height(), 48);
  EXPECT_TRUE(copy.IOParams().FileType == fiUnknown);  // the picture, not the parameters
}

TEST(LumoraView, MouseScrollsZoomsAndDoubleClicks) {
  TViewFixture f;
  f.View.Assign(solid(400, 400, CreateRGB(0, 0, 0)));
  f.View.SetZoom(100);
  int doubleClicks = 0;
  f.View.OnDblClick = [&](TLumoraView&) { ++doubleClicks; };

  f.View.SetMouseInteract({TLMViewMouseInteractItem::miScroll});
  send_mouse(f.View, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
  send_mouse(f.View, QEvent::MouseMove, {20, 30}, Qt::NoButton, Qt::LeftButton);
  send_mouse(f.View, QEvent::MouseButtonRelease, {20, 30}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(f.View.ViewX(), 30);
  EXPECT_EQ(f.View.ViewY(), 20);
  EXPECT_DOUBLE_EQ(f.View.Zoom(), 100.0);  // no zoom without miZoom

  f.View.SetMouseInteract({TLMViewMouseInteractItem::miZoom, TLMViewMouseInteractItem::miScroll});
  send_mouse(f.View, QEvent::MouseButtonPress, {50, 50}, Qt::LeftButton, Qt::LeftButton);
  send_mouse(f.View, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
  EXPECT_DOUBLE_EQ(f.View.Zoom(), 100.0 * TLumoraView::kZoomStep);
  send_mouse(f.View, QEvent::MouseButtonPress, {50, 50}, Qt::RightButton, Qt::RightButton);
  send_mouse(f.View, QEvent::MouseButtonRelease, {50, 50}, Qt::RightButton, Qt::NoButton);
  EXPECT_DOUBLE_EQ(f.View.Zoom(), 100.0);

  send_mouse(f.View, QEvent::MouseButtonDblClick, {50, 50}, Qt::LeftButton, Qt::LeftButton);
  send_mouse(f.View, QEvent::MouseButtonRelease, {50, 50}, Qt::LeftButton, Qt::NoButton);
  EXPECT_EQ(doubleClicks, 1);
  EXPECT_DOUBLE_EQ(f.View.Zoom(), 100.0);  // the end of a double click is no click
}

}  // namespace
}  // namespace lumora
