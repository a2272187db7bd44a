// The base view: defaults, painting through its back buffer with the border around it, the
// listener list (including the farewell on destruction), mouse enter and leave, posted messages
// delivered on the main thread, and the parameter classes.
#include "views/lmview.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEnterEvent>
#include <QImage>
#include <memory>
#include <thread>
#include <vector>

#include "tests/ui/guitest.h"

namespace lumora {
namespace {

// Exercises a concrete TLMView whose overrides only count or record what reaches them, so a test
// can act on the view and read the effect back. The paint tests size the view, render it into an
// image and compare pixels. The listener and mouse tests collect calls in locals captured by
// reference, and the message test posts from a second thread, then runs the event loop until the
// last message arrives. Destruction is itself under test, so some tests own the view through a
// unique_ptr and reset it while those locals still exist.
class test_view : public TLMView {
public:
  using TLMView::TLMView;

  TLMBitmap* GetAlphaChannel() override { return nullptr; }
  bool HasAlphaChannel() override { return false; }
  void RemoveAlphaChannel(bool) override {}
  // Shares one counter with both unlock methods, which return the depth left: after two locks the
  // first unlock gives 1 and the second 0.
  void LockPaint() override { ++FLocks; }
  int UnlockPaint() override { return --FLocks; }
  int NPUnlockPaint() override { return --FLocks; }

  std::vector<int> Progress;
  // Starts as the id of no thread, so it cannot equal the main thread's id unless a progress
  // message was handled.
  std::thread::id ProgressThread;
  int Refreshes = 0, Finished = 0;
  std::vector<std::uint32_t> Others;

protected:
  void HandleRefresh() override { ++Refreshes; }
  void HandleProgress(int percentage) override {
    Progress.push_back(percentage);
    ProgressThread = std::this_thread::get_id();
  }
  void HandleFinishWork() override { ++Finished; }
  void HandleMessage(const TLMMessage& message) override { Others.push_back(message.Msg); }

private:
  int FLocks = 0;
};

QImage rendered(TLMView& view) {
  QImage image(view.size(), QImage::Format_RGB32);
  // A pixel the view leaves unpainted stays magenta, a colour no test expects, so gaps in the
  // painting show up as failures.
  image.fill(Qt::magenta);
  view.render(&image);
  return image;
}

// Drops the alpha byte of the pixel so the result compares directly with a TColor.
TColor at(const QImage& image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  return RGBColor(static_cast<std::uint8_t>(qRed(c)), static_cast<std::uint8_t>(qGreen(c)),
                  static_cast<std::uint8_t>(qBlue(c)));
}

TEST(View, StartsWithItsDocumentedDefaults) {
  test_view view;
  EXPECT_EQ(view.Background(), clBtnFace);
  EXPECT_EQ(view.BorderStyle(), TBorderStyle::bsSingle);
  EXPECT_FALSE(view.Ctl3D());
  EXPECT_FALSE(view.ParentCtl3D());
  EXPECT_EQ(view.CurrentBitmap(), nullptr);
  EXPECT_EQ(view.CurrentImage(), nullptr);
  EXPECT_TRUE(view.testAttribute(Qt::WA_OpaquePaintEvent));
  view.resize(30, 20);
  // The single border takes one pixel from each side: 30 x 20 leaves 28 x 18, with the client
  // origin at 0, 0.
  EXPECT_EQ(view.ClientRect(), (TRect{0, 0, 28, 18}));
}

TEST(View, PaintsEveryPixelFromItsBackBufferInsideTheBorder) {
  test_view view;
  view.resize(12, 8);
  view.SetBackground(clRed);
  QImage image = rendered(view);
  // A system colour has to be resolved to RGB before it can be compared with a painted pixel.
  const TColor frame = ColorToRGB(clWindowFrame);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) {
      const bool border = x == 0 || y == 0 || x == 11 || y == 7;
      EXPECT_EQ(at(image, x, y), border ? frame : clRed) << x << "," << y;
    }

  view.SetCtl3D(true);  // a sunken edge, two lines
  image = rendered(view);
  const int edge = GlobalSettings().EdgeWidth;
  // The edge is lost on both sides: a width of 2 would leave 12 - 4 = 8.
  EXPECT_EQ(view.ClientWidth(), 12 - 2 * edge);
  EXPECT_EQ(at(image, 0, 0), ColorToRGB(clBtnShadow));
  EXPECT_EQ(at(image, 11, 7), ColorToRGB(clBtnHighlight));
  EXPECT_EQ(at(image, edge, edge), clRed);

  // Ctl3D is still on here, so this also checks that bsNone removes the sunken edge.
  view.SetBorderStyle(TBorderStyle::bsNone);
  image = rendered(view);
  EXPECT_EQ(at(image, 0, 0), clRed);
  EXPECT_EQ(view.ClientWidth(), 12);
}

TEST(View, ListenersHearChangesInOrderAndAFarewellOnDestruction) {
  auto view = std::make_unique<test_view>();
  std::vector<std::pair<int, int>> heard;  // (listener, kind)
  const auto first = view->RegisterListener([&](TLMView&, int kind) { heard.emplace_back(1, kind); });
  const auto second = view->RegisterListener([&](TLMView&, int kind) { heard.emplace_back(2, kind); });
  const auto third = view->RegisterListener([&](TLMView&, int kind) { heard.emplace_back(3, kind); });
  view->NotifyListeners(kViewNotifyChanged);
  // The literal 0 pins the value of kViewNotifyChanged along with the order of registration.
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{1, 0}, {2, 0}, {3, 0}}));

  view->UnregisterListener(second);
  view->UnregisterListener(0);      // ignored
  view->UnregisterListener(99999);  // ignored
  heard.clear();
  // heard is declared after view and would be destroyed before it, so the view must go here, while
  // its farewell can still be recorded.
  view.reset();
  EXPECT_EQ(heard, (std::vector<std::pair<int, int>>{{1, kViewNotifyDestroying}, {3, kViewNotifyDestroying}}));
  (void)first, (void)third;
}

TEST(View, AListenerMayUnregisterItselfWhileItIsTold) {
  auto view = std::make_unique<test_view>();
  int calls = 0;
  TLMListenerHandle self = 0;
  // self is captured by reference because it gets its handle only after the lambda is built; a
  // copy would still hold 0.
  self = view->RegisterListener([&](TLMView& v, int) {
    ++calls;
    v.UnregisterListener(self);
  });
  view->RegisterListener([&](TLMView&, int) { ++calls; });
  view.reset();
  // One call from each listener; a count of 1 would mean that the removal made the loop skip the
  // second.
  EXPECT_EQ(calls, 2);
}

TEST(View, RaisesMouseEnterAndLeave) {
  test_view view;
  std::vector<std::string> events;
  view.OnMouseEnter = [&](TLMView& sender) { events.push_back(&sender == &view ? "enter" : "?"); };
  view.OnMouseLeave = [&](TLMView& sender) { events.push_back(&sender == &view ? "leave" : "?"); };
  QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
  // sendEvent delivers before it returns, so no event loop is needed.
  QCoreApplication::sendEvent(&view, &enter);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(&view, &leave);
  EXPECT_EQ(events, (std::vector<std::string>{"enter", "leave"}));
}

TEST(View, PostedMessagesFromAWorkerReachTheViewOnTheMainThread) {
  auto view = std::make_unique<test_view>();
  const TLMMessageHandle handle = view->Handle();
  // The worker gets a copy of the handle and never touches the view itself.
  std::thread worker([handle] {
    PostLMMessage(handle, {LM_PROGRESS, 42});
    PostLMMessage(handle, {LM_REFRESH});
    PostLMMessage(handle, {LM_FINISHWORK});
    // Posted last, as the wait below ends once this number reaches Others; the earlier three must
    // have been handled by then.
    PostLMMessage(handle, {9000});
  });
  worker.join();
  test::RunEventsUntil([&] { return !view->Others.empty(); });
  EXPECT_EQ(view->Progress, std::vector<int>{42});
  EXPECT_EQ(view->ProgressThread, std::this_thread::get_id());
  EXPECT_EQ(view->Refreshes, 1);
  EXPECT_EQ(view->Finished, 1);
  EXPECT_EQ(view->Others, std::vector<std::uint32_t>{9000});

  view.reset();
  // The handle outlives its view, and posting to it then reports false.
  EXPECT_FALSE(PostLMMessage(handle, {LM_PROGRESS, 50}));
}

TEST(MouseWheelParams, DefaultsAndAssignCopyAllFiveValues) {
  TLMMouseWheelParams source(TLMMouseWheelParamsAction::lmmwZoom);
  EXPECT_FALSE(source.InvertDirection());
  EXPECT_EQ(source.Variation(), TLMMouseWheelParamsVariation::lmmwPercentage);
  EXPECT_EQ(source.Value(), 8);
  EXPECT_EQ(source.ZoomPosition(), TLMMouseWheelParamsZoomPosition::lmmwCenter);

  // Every value moves away from its default, so one that Assign missed would show in the copy.
  source.SetInvertDirection(true);
  source.SetVariation(TLMMouseWheelParamsVariation::lmmwAbsolute);
  source.SetValue(30);
  source.SetZoomPosition(TLMMouseWheelParamsZoomPosition::lmmwMouse);
  TLMMouseWheelParams copy(TLMMouseWheelParamsAction::lmmwVScroll);
  copy.Assign(source);
  EXPECT_TRUE(copy.InvertDirection());
  EXPECT_EQ(copy.Action(), TLMMouseWheelParamsAction::lmmwZoom);
  EXPECT_EQ(copy.Variation(), TLMMouseWheelParamsVariation::lmmwAbsolute);
  EXPECT_EQ(copy.Value(), 30);
  EXPECT_EQ(copy.ZoomPosition(), TLMMouseWheelParamsZoomPosition::lmmwMouse);

  const TLMScrollBarParams scroll;
  EXPECT_EQ(scroll.LineStep, -1);
  EXPECT_EQ(scroll.PageStep, -1);
  EXPECT_TRUE(scroll.Tracking);
}

}  // namespace
}  // namespace lumora
