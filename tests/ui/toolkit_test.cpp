// The display hooks: system colours from the palette, screen facts and metrics, the dialog font,
// window centring; posted messages as Qt events; the timer.
#include "ui/toolkit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <thread>

#include "tests/ui/guitest.h"
#include "ui/messageport.h"
#include "ui/timer.h"

namespace lumora {
namespace {

// Compares the toolkit layer with what Qt itself reports, so the expectations follow whatever
// palette, style, font and screen the test runs with. The tests share one application object and
// the global settings, so a test that changes either puts it back before it ends. Message and
// timer tests run the event loop through RunEventsUntil, because nothing is delivered until events
// are processed.
TColor rgb_of(const QColor& c) {
  return RGBColor(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()),
                  static_cast<std::uint8_t>(c.blue()));
}

TEST(Toolkit, HooksResolveSystemColoursAndFillTheScreenFacts) {
  InstallToolkitHooks();
  const QPalette palette = QApplication::palette();
  const struct {
    TColor System;
    QPalette::ColorGroup Group;
    QPalette::ColorRole Role;
  } cases[] = {{clBtnFace, QPalette::Active, QPalette::Button},
               {clWindow, QPalette::Active, QPalette::Base},
               {clWindowText, QPalette::Active, QPalette::Text},
               {clHighlight, QPalette::Active, QPalette::Highlight},
               {clGrayText, QPalette::Disabled, QPalette::Text},
               {clInfoBk, QPalette::Active, QPalette::ToolTipBase}};
  for (const auto& c : cases) EXPECT_EQ(ColorToRGB(c.System), rgb_of(palette.color(c.Group, c.Role))) << c.System;

  const auto& settings = GlobalSettings();
  const QStyle* style = QApplication::style();
  EXPECT_EQ(settings.VScrollWidth, style->pixelMetric(QStyle::PM_ScrollBarExtent));
  EXPECT_EQ(settings.HScrollHeight, settings.VScrollWidth);
  EXPECT_EQ(settings.EdgeWidth, style->pixelMetric(QStyle::PM_DefaultFrameWidth));
  EXPECT_EQ(settings.ScreenColorDepth, QGuiApplication::primaryScreen()->depth());
  EXPECT_GT(settings.ScreenDpiX, 0);

  // The palette is read again when the application's palette changes.
  QPalette changed = palette;
  changed.setColor(QPalette::Button, QColor(1, 2, 3));
  QApplication::setPalette(changed);
  EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(1, 2, 3));
  // The palette belongs to the application that the other tests use too, so the original is
  // restored.
  QApplication::setPalette(palette);
}

TEST(Toolkit, SystemFontIsTheApplicationFont) {
  TLMFont font;
  ASSERT_TRUE(ReadSystemFont(font));
  const QFontInfo info(QApplication::font());
  EXPECT_EQ(font.Name, info.family().toStdString());
  // A negative height gives the size of the characters in pixels, without the extra leading of the
  // line.
  EXPECT_EQ(font.Height, -info.pixelSize());
  EXPECT_FALSE(font.Bold);
}

TEST(Toolkit, CentresHorizontallyAndAtOneThirdOfTheFreeHeightWithinTheScreen) {
  InstallToolkitHooks();
  QWidget window;
  window.resize(200, 90);
  CenterWindow(&window);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // The frame a window manager will add is allowed for: a few pixels off the plain window's place.
  constexpr int kFrameAllowance = 40;
  EXPECT_NEAR(window.x(), area.left() + (area.width() - 200) / 2, kFrameAllowance);
  EXPECT_NEAR(window.y(), area.top() + (area.height() - 90) / 3, kFrameAllowance);
  EXPECT_EQ(window.size(), QSize(200, 90));
  EXPECT_FALSE(window.isVisible());

  // Larger than the screen: made smaller (not below its minimum) and never left of or above it.
  for (const QSize minimum : {QSize(0, 0), QSize(area.width() + 100, 50)}) {
    QWidget large;
    large.setMinimumSize(minimum);
    large.resize(area.width() * 2, area.height() * 2);
    CenterWindow(&large);
    EXPECT_GE(large.x(), area.left());
    EXPECT_GE(large.y(), area.top());
    EXPECT_LE(large.height(), area.height());
    // Both sides are yes/no values: the window ends up no wider than the screen exactly when its
    // minimum width allows it. A minimum 100 pixels wider than the screen wins over the shrinking.
    EXPECT_EQ(large.width() <= area.width(), minimum.width() <= area.width());
  }

  bool asked = false;
  GlobalSettings().OnCenterWindow = [&](TLMWindowHandle handle) { asked = handle == &window; };
  CenterWindow(&window);
  // The handler captures a local variable by reference, while the settings outlive this test, so
  // it must be removed here.
  GlobalSettings().OnCenterWindow = nullptr;
  EXPECT_TRUE(asked);
}

class receiver : public QObject {
public:
  std::vector<TLMMessage> Messages;
  std::thread::id Thread;

protected:
  bool event(QEvent* e) override {
    // Events of other types go on to QObject, which needs them for its own work; only posted
    // messages are recorded, with the thread that handled them.
    if (e->type() != TLMMessageEvent::EventType()) return QObject::event(e);
    Messages.push_back(static_cast<TLMMessageEvent*>(e)->Message());
    Thread = std::this_thread::get_id();
    return true;
  }
};

TEST(MessagePort, PostsFromWorkersArriveAsEventsOnTheReceiversThread) {
  receiver target;
  TLMMessageHandle handle = 0;
  {
    // The port lives in an inner block and its handle outside, so the last check can post to a
    // handle whose port has been destroyed.
    TLMMessagePort port(target);
    handle = port.Handle();
    // Joining first makes sure the message has been posted; the list is still empty only because
    // no event has been processed since.
    std::thread([handle] { PostLMMessage(handle, {LM_PROGRESS, 64}); }).join();
    EXPECT_TRUE(target.Messages.empty());  // queued, not delivered from the worker
    test::RunEventsUntil([&] { return !target.Messages.empty(); });
    ASSERT_EQ(target.Messages.size(), 1u);
    EXPECT_EQ(target.Messages[0].WParam, 64);
    EXPECT_EQ(target.Thread, std::this_thread::get_id());
  }
  EXPECT_FALSE(PostLMMessage(handle, {LM_REFRESH}));  // the port is gone
}

TEST(Timer, TicksWhileEnabledAndStopsWhenTheHandlerDisablesIt) {
  TTimer timer;
  int ticks = 0;
  timer.OnTimer = [&](TTimer& sender) {
    if (++ticks == 3) sender.SetEnabled(false);
  };
  timer.SetInterval(1);
  test::RunEventsUntil([&] { return ticks >= 3; });
  EXPECT_EQ(ticks, 3);
  // A tick still waiting in the queue after the timer was disabled would be counted here.
  QCoreApplication::processEvents();
  EXPECT_EQ(ticks, 3);
  EXPECT_FALSE(timer.Enabled());

  TTimer idle;
  idle.SetInterval(0);  // no interval: never ticks
  bool fired = false;
  idle.OnTimer = [&](TTimer&) { fired = true; };
  // The first timer now serves as a clock for the idle one. Its count goes on from 3 to 4, so the
  // handler's test for 3 no longer stops it.
  timer.SetEnabled(true);
  test::RunEventsUntil([&] { return ticks >= 4; });
  EXPECT_FALSE(fired);
}

}  // namespace
}  // namespace lumora
