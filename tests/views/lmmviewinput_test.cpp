// The thumbnail view's input off-screen, driven by Qt events: clicks with every modifier and
// selection option, rubber-band regions (also over the gaps between cells), keyboard navigation
// with its scrolling, the wheel without and with Ctrl, check boxes, hover, dragging the content,
// scrolling by itself near an edge, touch pinches and touchpad zooms, Tab focus with its visible
// frame, thumbnail hints and the column header. Program-made selection changes stay silent.
//
// The grid used throughout: 30 entries in 3 fixed columns of 100 x 100 cells with 4-pixel borders
// (pitch 104), a 316 x 316 client area (3 x 3 cells) and no scroll bars; cell i lies at
// (4 + 104 * (i % 3), 4 + 104 * (i / 3)) and the content is 1044 pixels tall.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGestureEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "image/lmwords.h"
#include "platform/filenames.h"
#include "tests/support/testsupport.h"
#include "tests/ui/guitest.h"
#include "views/lmmview.h"

namespace lumora {
namespace {

using enum TLMMultiSelectionOption;
using Mods = Qt::KeyboardModifiers;

constexpr int kPitch = 104;
constexpr int kMaxViewY = 1044 - 316;

// Setup runs before a test attaches its handlers, so the appends and the deselection here never
// reach a test's log. The scroll is put back to (0, 0) last, which makes content and client
// coordinates the same until a test scrolls or zooms.
std::unique_ptr<TLumoraMView> grid_view(int count = 30) {
  auto view = std::make_unique<TLumoraMView>();
  view->resize(316 + 2, 316 + 2);  // inside the one-pixel border
  view->SetScrollBars(TScrollStyle::ssNone);
  view->SetGridWidth(3);
  view->show();
  for (int i = 0; i < count; ++i) view->AppendImage();
  view->DeselectAll();  // appending selected the last entry
  view->SetViewXY(0, 0);
  return view;
}

// Client point of the centre of an entry's cell as the view shows it now.
QPoint centre_of(const TLumoraMView& view, int index) {
  // ImageX and ImageY are content coordinates, and subtracting the scroll position turns them into
  // client ones. Entry 4 at (108, 108) gives (158, 158) unscrolled and (158, -50) at ViewY 208, so
  // the result may lie outside the client area. The 50 is half a cell and fits only cells of 100 x
  // 100.
  return {view.ImageX(index) - view.ViewX() + 50, view.ImageY(index) - view.ViewY() + 50};
}

// sendEvent delivers synchronously, so a test can check the view's state as soon as this returns.
// Only work that the view leaves to timers or posted events needs the event loop to run.
void send(TLumoraMView& view, QEvent& event) { QApplication::sendEvent(&view, &event); }

// The point is given in client coordinates, while Qt expects widget coordinates. Adding the top
// left of contentsRect skips the frame, so client (0, 0) becomes widget (1, 1). For a move, the
// button argument means the button held down, and NoButton makes it a plain hover.
void mouse(TLumoraMView& view, QEvent::Type type, QPoint client, Qt::MouseButton button = Qt::LeftButton,
           Mods modifiers = {}) {
  const QPointF local = QPointF(client + view.contentsRect().topLeft());
  // Qt's buttons() is the state after the event: a press already includes its button, and a
  // release no longer does.
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
  // In a move event button() is NoButton by Qt's convention, and only buttons() tells a drag from
  // a hover.
  QMouseEvent event(type, local, view.mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button, held,
                    modifiers);
  send(view, event);
}

// Both halves carry the same modifiers and point, because depending on the selection options
// either the press or the release does the selecting.
void click(TLumoraMView& view, QPoint client, Mods modifiers = {}, Qt::MouseButton button = Qt::LeftButton) {
  mouse(view, QEvent::MouseButtonPress, client, button, modifiers);
  mouse(view, QEvent::MouseButtonRelease, client, button, modifiers);
}

// The events go straight to the view, so it needs no focus here. The release is sent too because
// the view reports key down and key up separately.
void key(TLumoraMView& view, int code, Mods modifiers = {}) {
  QKeyEvent press(QEvent::KeyPress, code, modifiers);
  send(view, press);
  QKeyEvent release(QEvent::KeyRelease, code, modifiers);
  send(view, release);
}

// The angle is in eighths of a degree, so 120 is one notch and a positive value is a turn forward,
// away from the user. The pixel delta stays empty, which leaves the angle as the only measure, as
// with an ordinary mouse wheel. The default point lies in cell 4 of the unscrolled grid.
void wheel(TLumoraMView& view, int angle, Mods modifiers = {}, QPoint client = {150, 150}) {
  const QPointF local = QPointF(client + view.contentsRect().topLeft());
  QWheelEvent event(local, view.mapToGlobal(local), {}, {0, angle}, Qt::NoButton, modifiers, Qt::NoScrollPhase, false);
  send(view, event);
}

// "+i" and "-i" for the selection events, in order.
struct TSelectionLog {
  std::vector<std::string> Events;
  // Both handlers capture this, so the log must stay at its address for as long as the view can
  // raise events. They replace handlers set earlier on the same view.
  explicit TSelectionLog(TLumoraMView& view) {
    view.OnImageSelect = [this](TLumoraMView&, int i) { Events.push_back("+" + std::to_string(i)); };
    view.OnImageDeselect = [this](TLumoraMView&, int i) { Events.push_back("-" + std::to_string(i)); };
  }
};

// ---- clicks ------------------------------------------------------------------------------------------

TEST(MViewInput, ClicksSelectByTheirModifiersAndTheSelectionOptions) {
  // Each row of the table is a whole session on a new view. Its clicks are played in order, and
  // then the selection list, the current entry and the events are compared.
  constexpr Mods kNone{}, kCtrl{Qt::ControlModifier}, kShift{Qt::ShiftModifier};
  constexpr int kGap = -1;  // the corner between cells 0, 1, 3 and 4
  // The defaults make {3} a plain left click on entry 3. kGap as index sends the click to (105,
  // 105) instead of a cell.
  struct TClick {
    int index;
    Mods modifiers = {};
    Qt::MouseButton button = Qt::LeftButton;
  };
  // The list is ordered by when entries joined, so {2, 1, 5, 4, 8, 7} is not the same as its
  // sorted form. That row spans from entry 2 (column 2, row 0) to entry 7 (column 1, row 2), hence
  // columns 2 to 1 in rows 0 to 2, walked from the anchor. Without multi-selection the list stays
  // empty and only selected names the entry. Taking an entry out with ctrl leaves no current
  // entry, hence -1 beside a list that is not empty.
  const struct {
    const char* name;
    bool multi;
    TLMMultiSelectionOptions options;
    std::vector<TClick> clicks;
    std::vector<int> selection;
    int selected;
    std::vector<std::string> events;
  } cases[] = {
      {"single selection: each click selects exactly the entry", false, {}, {{3}, {5, kCtrl}}, {}, 5, {"+3", "+5"}},
      {"a click between cells keeps the selection", false, {}, {{3}, {kGap}}, {}, 3, {"+3"}},
      {"shift selects from the anchor", true, {}, {{2}, {7, kShift}}, {2, 3, 4, 5, 6, 7}, 7,
       {"+2", "+3", "+4", "+5", "+6", "+7"}},
      {"shift with RegionOnShift selects the rows and columns spanned", true, {lmmoRegionOnShift},
       {{2}, {7, kShift}}, {2, 1, 5, 4, 8, 7}, 7, {"+2", "+1", "+5", "+4", "+8", "+7"}},
      {"a later shift click keeps the anchor and the entries listed", true, {}, {{4}, {6, kShift}, {2, kShift}},
       {4, 5, 6, 3, 2}, 2, {"+4", "+5", "+6", "+3", "+2"}},
      {"ctrl adds, and takes a selected entry out", true, {}, {{1}, {3, kCtrl}, {5, kCtrl}, {3, kCtrl}}, {1, 5}, -1,
       {"+1", "+3", "+5", "-3"}},
      {"ctrl on the only entry with LeaveOneSelected keeps it", true, {lmmoLeaveOneSelected}, {{4}, {4, kCtrl}},
       {4}, 4, {"+4", "+4"}},
      {"a plain click on one of several keeps just it", true, {}, {{1}, {2, kCtrl}, {1}}, {1}, 1,
       {"+1", "+2", "-1", "-2", "+1"}},
      {"ForceCTRLKey adds without ctrl", true, {lmmoForceCTRLKey}, {{1}, {2}}, {1, 2}, 2, {"+1", "+2"}},
      {"OptimizeForDragging takes a ctrl-pressed entry out at once", true, {lmmoOptimizeForDragging},
       {{1}, {2, kCtrl}, {2, kCtrl}}, {1}, -1, {"+1", "+2", "-2"}},
      {"a right click selects nothing by default", false, {}, {{1}, {4, kNone, Qt::RightButton}}, {}, 1, {"+1"}},
      {"SelectOnRightClick: a right click on an unselected entry selects it", true, {lmmoSelectOnRightClick},
       {{1}, {4, kCtrl, Qt::RightButton}}, {4}, 4, {"+1", "-1", "+4"}},
      {"SelectOnRightClick keeps a selection clicked inside", true, {lmmoSelectOnRightClick},
       {{1}, {2, kCtrl}, {1, kNone, Qt::RightButton}}, {1, 2}, 2, {"+1", "+2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new view for each row keeps the anchor, the selection and the options of one row from
    // leaking into the next.
    const auto view = grid_view();
    view->SetEnableMultiSelect(c.multi);
    view->SetMultiSelectionOptions(c.options);
    // The log is attached after the options are set, so it holds only what the clicks cause.
    TSelectionLog log(*view);
    for (const TClick& step : c.clicks)
      click(*view, step.index == kGap ? QPoint(105, 105) : centre_of(*view, step.index), step.modifiers, step.button);
    EXPECT_EQ(view->SelectedImages(), c.selection);
    EXPECT_EQ(view->SelectedImage(), c.selected);
    EXPECT_EQ(log.Events, c.events);
  }
}

// Some selection work belongs to the press and some to the release, depending on the options. The
// test sends the two halves separately and looks at the selection in between. OnAfterEvent is
// recorded throughout to show that each half is reported whatever it selected.
TEST(MViewInput, PressAndReleaseShareTheWorkAsTheOptionsSay) {
  const auto view = grid_view();
  std::vector<TLMAfterEvent> after;
  view->OnAfterEvent = [&](TLumoraMView&, TLMAfterEvent event) { after.push_back(event); };
  view->SetEnableMultiSelect(true);
  // The plain click sets the anchor at 1 and the shift click extends to 3. This gives the group of
  // three that the next step presses into.
  click(*view, centre_of(*view, 1));
  click(*view, centre_of(*view, 3), Qt::ShiftModifier);
  ASSERT_EQ(view->SelectedImages(), (std::vector<int>{1, 2, 3}));

  // Pressing one of several selected entries leaves them, so they can be dragged; the release of
  // a click keeps just it.
  view->SetMultiSelectionOptions({lmmoOptimizeForDragging});
  mouse(*view, QEvent::MouseButtonPress, centre_of(*view, 2));
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{1, 2, 3}));
  mouse(*view, QEvent::MouseButtonRelease, centre_of(*view, 2));
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{2}));

  // Setting the options replaces the whole set, so lmmoOptimizeForDragging no longer applies. The
  // press on 5 leaves 2 selected and the release makes the change.
  view->SetMultiSelectionOptions({lmmoSelectOnMouseUp});
  mouse(*view, QEvent::MouseButtonPress, centre_of(*view, 5));
  EXPECT_EQ(view->SelectedImage(), 2);
  mouse(*view, QEvent::MouseButtonRelease, centre_of(*view, 5));
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{5}));

  // The press that follows a double click is not a click.
  view->SetMultiSelectionOptions({});
  const QPointF local = QPointF(centre_of(*view, 7) + view->contentsRect().topLeft());
  // Qt sends the second press of a double click as MouseButtonDblClick, not as MouseButtonPress.
  // The release after it has no press to belong to and must not select entry 7.
  QMouseEvent doubleClick(QEvent::MouseButtonDblClick, local, view->mapToGlobal(local), Qt::LeftButton,
                          Qt::LeftButton, {});
  send(*view, doubleClick);
  mouse(*view, QEvent::MouseButtonRelease, centre_of(*view, 7));
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{5}));

  using enum TLMAfterEvent;
  // Four press and release pairs give eight entries. The double click adds only the lmaeMouseUp of
  // its release, which makes nine.
  EXPECT_EQ(after, (std::vector<TLMAfterEvent>{lmaeMouseDown, lmaeMouseUp, lmaeMouseDown, lmaeMouseUp, lmaeMouseDown,
                                               lmaeMouseUp, lmaeMouseDown, lmaeMouseUp, lmaeMouseUp}));
}

// Code that changes the selection already knows about it, and an event would let handlers that
// select something call back into themselves. Neither the selection events nor OnSelectionChanging
// may fire for these calls.
TEST(MViewInput, ProgramMadeSelectionChangesRaiseNoSelectionEvents) {
  const auto view = grid_view();
  view->SetEnableMultiSelect(true);
  TSelectionLog log(*view);
  bool asked = false;
  view->OnSelectionChanging = [&](TLumoraMView&, bool&) { asked = true; };
  view->SelectImage(4);
  // Moving to the next entry with 4 as the second argument keeps 4 and adds 5, so this call
  // extends the selection and does not replace it.
  view->MoveSelection(TLMSelectionMove::lmsmNext, 4);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4, 5}));
  view->DeselectAll();
  EXPECT_EQ(view->SelectedCount(), 0);
  // The valid indexes are 0 to 29. The call comes after DeselectAll, so -1 shows that the index
  // was neither clamped to 29 nor stored.
  view->SelectImage(99);  // out of range: ignored
  EXPECT_EQ(view->SelectedImage(), -1);
  // AppendImage returns the index of the new entry, here 30. It replaces the selection silently,
  // like the other calls from code.
  const int appended = view->AppendImage();  // every appended entry becomes the selection
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{appended}));
  EXPECT_TRUE(log.Events.empty());
  EXPECT_FALSE(asked);

  // The same event is now set to refuse. A click and a key both have to ask it, so neither
  // replaces the appended entry.
  view->OnSelectionChanging = [](TLumoraMView&, bool& allow) { allow = false; };
  click(*view, centre_of(*view, 0));
  key(*view, Qt::Key_Home);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{appended}));  // the user's changes were refused
}

// ---- rubber band -------------------------------------------------------------------------------------

TEST(MViewInput, ARubberBandSelectsTheCellsItMeetsNotTheGapsBetweenThem) {
  const auto view = grid_view();
  view->SetEnableMultiSelect(true);
  view->SetMultiSelectionOptions({lmmoRegion});
  TSelectionLog log(*view);
  const QPoint gapCorner(105, 105);  // between cells 0, 1, 3 and 4
  // Pressing in the gap starts the band without a cell under the pointer, so the press itself
  // selects nothing and what follows comes from the band alone.
  mouse(*view, QEvent::MouseButtonPress, gapCorner);
  EXPECT_TRUE(view->SelectedImages().empty());
  mouse(*view, QEvent::MouseMove, {150, 150}, Qt::LeftButton);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4}));
  // The right and bottom edges are exclusive: a drag from 105 to 150 includes pixel 150, so the
  // edge is 151. Cell 0 ends at 103 and cell 4 begins at 108, so only cell 4 is met.
  EXPECT_EQ(view->RubberBandRect(), (TRect{105, 105, 151, 151}));
  // Cells 5, 7 and 8 begin at 212 in one or both directions, so 250 reaches into all of them.
  mouse(*view, QEvent::MouseMove, {250, 250}, Qt::LeftButton);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4, 5, 7, 8}));  // walked from the press
  EXPECT_EQ(view->SelectedImage(), 8);
  mouse(*view, QEvent::MouseMove, {150, 150}, Qt::LeftButton);  // shrinking gives entries back
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4}));
  mouse(*view, QEvent::MouseButtonRelease, {150, 150});
  EXPECT_TRUE(view->RubberBandRect().IsEmpty());
  // Each move reports only the difference to the selection before it. Entry 4 stays selected
  // through the three moves and so appears once.
  EXPECT_EQ(log.Events, (std::vector<std::string>{"+4", "+5", "+7", "+8", "-5", "-7", "-8"}));

  // Dragged up and left the walk runs the other way; a band within the gaps meets nothing.
  mouse(*view, QEvent::MouseButtonPress, {250, 250});
  // The band now starts inside cell 8, so 8 comes first and the walk goes left and up from there.
  mouse(*view, QEvent::MouseMove, {150, 150}, Qt::LeftButton);
  mouse(*view, QEvent::MouseButtonRelease, {150, 150});
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{8, 7, 5, 4}));
  // The columns leave x 104 to 107 free, so a band from 105 to 106 crosses all three visible rows
  // without meeting a cell. Without ctrl the earlier selection is dropped as well, which leaves
  // nothing selected.
  mouse(*view, QEvent::MouseButtonPress, {105, 2});
  mouse(*view, QEvent::MouseMove, {106, 300}, Qt::LeftButton);
  mouse(*view, QEvent::MouseButtonRelease, {106, 300});
  EXPECT_TRUE(view->SelectedImages().empty());

  // With ctrl the band adds to what was selected; lmmoHideSelectionRect draws no band.
  click(*view, centre_of(*view, 0));
  view->SetMultiSelectionOptions({lmmoRegion, lmmoHideSelectionRect});
  // (212, 212) is the top left pixel of cell 8, and the whole band stays inside that cell. Entry 0
  // survives because of ctrl and is listed first because it was selected earlier.
  mouse(*view, QEvent::MouseButtonPress, {212, 212}, Qt::LeftButton, Qt::ControlModifier);
  mouse(*view, QEvent::MouseMove, {240, 300}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_TRUE(view->RubberBandRect().IsEmpty());
  mouse(*view, QEvent::MouseButtonRelease, {240, 300}, Qt::LeftButton, Qt::ControlModifier);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{0, 8}));

  // A release that went elsewhere (a menu opened during the press): moving on without the button
  // drags nothing.
  view->SetMultiSelectionOptions({lmmoRegion});
  mouse(*view, QEvent::MouseButtonPress, gapCorner);
  mouse(*view, QEvent::MouseMove, {150, 150}, Qt::LeftButton);
  // A move that reports no held button ends the band. The selection stays as the last real drag
  // step left it, and the far point (250, 250) adds nothing.
  mouse(*view, QEvent::MouseMove, {250, 250}, Qt::NoButton);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4}));
  EXPECT_TRUE(view->RubberBandRect().IsEmpty());
}

// Scrolling near an edge has two sources: every move event makes one step at once, and while the
// pointer rests there with the button down the steps repeat by themselves. The second part needs a
// running event loop.
TEST(MViewInput, DraggingASelectionNearAnEdgeScrollsByItselfWhileTheButtonStaysDown) {
  const auto view = grid_view();
  view->SetEnableMultiSelect(true);
  view->SetMultiSelectionOptions({lmmoRegion});
  std::vector<int> changes;
  view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
  mouse(*view, QEvent::MouseButtonPress, {50, 50});
  // y 306 is still inside the 316-pixel client area but close enough to its bottom edge to scroll.
  // The step is 10 pixels and is taken within the move event.
  mouse(*view, QEvent::MouseMove, {50, 306}, Qt::LeftButton);  // 10 pixels above the bottom edge
  EXPECT_EQ(view->ViewY(), 10);
  mouse(*view, QEvent::MouseMove, {50, 356}, Qt::LeftButton);  // 40 below it: steps of 20
  EXPECT_EQ(view->ViewY(), 30);
  // No more mouse events are sent from here on, so progress from 30 to 90 comes only from the
  // view's own repetition.
  test::RunEventsUntil([&] { return view->ViewY() >= 90; });  // repeated while the button is down
  EXPECT_GE(view->ViewY(), 90);
  EXPECT_EQ(view->SelectedImages().front(), 0);
  // The band's moving end follows the content: at ViewY 90 the pointer at client y 356 is at
  // content y 446. That is past 420, where entry 12 begins, and x 50 lies in column 0.
  EXPECT_TRUE(view->IsSelected(12));  // the band grew with the scrolling: row 4 starts at 420
  mouse(*view, QEvent::MouseButtonRelease, {50, 356});
  const int stopped = view->ViewY();
  // Events keep running during this wait, so a repetition that outlived the release would move the
  // view and fail the check below.
  QTest::qWait(100);
  EXPECT_EQ(view->ViewY(), stopped);
  EXPECT_EQ(changes, std::vector<int>(changes.size(), 0));
  // Reaching 90 takes the positions 10, 30, 50, 70 and 90, which is five changes at the least.
  EXPECT_GE(changes.size(), 5u);

  // Near the top within 10 pixels of the press: no scrolling yet.
  view->SetViewY(500);
  mouse(*view, QEvent::MouseButtonPress, {50, 12});
  // The pointer is near the top edge but only 7 pixels from the press, so a press close to an edge
  // does not start scrolling at once.
  mouse(*view, QEvent::MouseMove, {50, 5}, Qt::LeftButton);
  EXPECT_EQ(view->ViewY(), 500);
  // Now the pointer is 12 pixels from the press in both directions, which is past the limit, and
  // one step of 10 upwards follows.
  mouse(*view, QEvent::MouseMove, {62, 0}, Qt::LeftButton);
  EXPECT_EQ(view->ViewY(), 490);
  mouse(*view, QEvent::MouseButtonRelease, {62, 0});
}

TEST(MViewInput, MmiScrollDragsTheContentWithTheMouse) {
  const auto view = grid_view();
  // With both items set, one press could become a drag of the content or a click. The test checks
  // that a drag does not also count as a click.
  view->SetMouseInteract({TLMMouseInteractItem::mmiScroll, TLMMouseInteractItem::mmiSelect});
  view->SetViewY(300);
  view->SelectImage(13);  // the entry pressed below: a click would leave it as it is
  std::vector<int> changes;
  view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
  // Client y 200 at ViewY 300 is content y 500, which lies in row 4, and x 150 lies in column 1.
  // That is entry 13, the one selected above.
  mouse(*view, QEvent::MouseButtonPress, {150, 200});
  // The content follows the mouse, so moving up by 80 raises ViewY from 300 to 380.
  mouse(*view, QEvent::MouseMove, {140, 120}, Qt::LeftButton);
  EXPECT_EQ(view->ViewY(), 380);
  // This is 300 pixels below the press, so the starting ViewY of 300 is used up and the content
  // stands at its top.
  mouse(*view, QEvent::MouseMove, {150, 500}, Qt::LeftButton);
  EXPECT_EQ(view->ViewY(), 0);  // clamped
  mouse(*view, QEvent::MouseButtonRelease, {150, 600});  // over entry 16 now
  EXPECT_EQ(view->ViewY(), 0);
  // There is one change for each move that scrolled and none for the release.
  EXPECT_EQ(changes, (std::vector<int>{0, 0}));
  EXPECT_EQ(view->SelectedImage(), 13);  // where the drag ended is not clicked
}

// ---- keyboard ----------------------------------------------------------------------------------------

TEST(MViewInput, ArrowPageHomeAndEndKeysMoveTheSelectionAndScrollItIntoView) {
  // Every row presses one key on a new view with single selection. An arrow that leaves the grid
  // changes nothing, while a page key stops at the last entry: 28 plus nine would be 37, so 29 is
  // selected. The expected ViewY values are written as sums. Entry 9 begins at 316, so bringing
  // its cell and the border below it into view needs 316 + 100 + 4 - 316 = 104. For PageDown to
  // the same entry the border is not counted, which gives 100.
  const struct {
    int selected, viewY, key;
    bool rightToLeft;
    int expected, expectedViewY;
  } cases[] = {
      {0, 0, Qt::Key_Right, false, 1, 0},
      {0, 0, Qt::Key_Left, false, 0, 0},  // nothing before the first entry
      {4, 0, Qt::Key_Left, true, 5, 0},   // right to left: Left goes on
      {1, 0, Qt::Key_Up, false, 1, 0},    // nothing above the first row
      {27, 724, Qt::Key_Down, false, 27, 724},  // nothing below the last row
      {26, 0, Qt::Key_Down, false, 29, 940 + 100 - 316},
      {8, 0, Qt::Key_Right, false, 9, 316 + 100 + 4 - 316},     // next: its cell and border end the view
      {9, 300, Qt::Key_Left, false, 8, 212 - 4},                // previous: its border starts the view
      {0, 0, Qt::Key_PageDown, false, 9, 316 + 100 - 316},      // three visible rows of three
      {10, 400, Qt::Key_PageUp, false, 1, 0},
      {28, 200, Qt::Key_PageDown, false, 29, 724},
      {5, 300, Qt::Key_Home, false, 0, 0},
      {5, 0, Qt::Key_End, false, 29, 724},
      {-1, 0, Qt::Key_Down, false, 0, 0},  // nothing selected: forward starts at the first entry
      {-1, 0, Qt::Key_Up, false, -1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "from " << c.selected << " key " << c.key);
    const auto view = grid_view();
    view->setLayoutDirection(c.rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    if (c.selected >= 0) view->SelectImage(c.selected);
    // The scroll is set after the selection, so the starting position holds whatever selecting did
    // to the view.
    view->SetViewY(c.viewY);
    TSelectionLog log(*view);
    std::vector<int> changes;
    view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
    key(*view, c.key);
    EXPECT_EQ(view->SelectedImage(), c.expected);
    EXPECT_EQ(view->ViewY(), c.expectedViewY);
    // A key that leads nowhere must raise no event, not even one that repeats the current entry.
    EXPECT_EQ(log.Events, c.expected == c.selected ? std::vector<std::string>{}
                                                   : std::vector<std::string>{"+" + std::to_string(c.expected)});
    // Bringing an entry into view is one jump with one change event, however far it is.
    EXPECT_EQ(changes.size(), c.viewY == c.expectedViewY ? 0u : 1u);
  }
}

TEST(MViewInput, ShiftAndCtrlKeysExtendTheSelectionFromTheAnchor) {
  const auto view = grid_view();
  view->SetEnableMultiSelect(true);
  std::vector<TLMAfterEvent> after;
  view->OnAfterEvent = [&](TLumoraMView&, TLMAfterEvent event) { after.push_back(event); };
  // The click makes 4 the anchor. The shift keys move only the other end, so Shift+Left after two
  // steps right gives 6 back.
  click(*view, centre_of(*view, 4));
  key(*view, Qt::Key_Right, Qt::ShiftModifier);
  key(*view, Qt::Key_Right, Qt::ShiftModifier);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4, 5, 6}));
  key(*view, Qt::Key_Left, Qt::ShiftModifier);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4, 5}));
  EXPECT_EQ(view->SelectionAnchor(), 4);
  // The move starts from the current entry 5, so the entry below is 5 + 3 = 8. Ctrl keeps what was
  // selected, where shift would have selected the range from the anchor.
  key(*view, Qt::Key_Down, Qt::ControlModifier);  // additive: the entry below joins
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{4, 5, 8}));
  key(*view, Qt::Key_Right);  // a plain key starts over
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{9}));
  EXPECT_EQ(view->SelectionAnchor(), -1);
  key(*view, Qt::Key_A);  // not a key of the grid
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{9}));
  using enum TLMAfterEvent;
  // Six keys were pressed up to here. Key_A is one of them, so a key is reported even when the
  // grid has no use for it.
  EXPECT_EQ(std::count(after.begin(), after.end(), lmaeKeyDown), 6);
  EXPECT_EQ(std::count(after.begin(), after.end(), lmaeKeyUp), 6);

  // In this mode the keys change VisibleFrame and leave the selection alone, so entry 9 is still
  // selected afterwards.
  view->SetDisplayMode(TLMMDisplayMode::mdSingle);  // one entry shown: the keys step through them
  view->SetVisibleFrame(3);
  key(*view, Qt::Key_Right);
  EXPECT_EQ(view->VisibleFrame(), 4);
  key(*view, Qt::Key_Home);
  EXPECT_EQ(view->VisibleFrame(), 0);
  EXPECT_EQ(view->SelectedImages(), (std::vector<int>{9}));
  // An empty set turns key handling off. End would otherwise have moved from frame 0 to the last
  // one.
  view->SetKeyInteract({});
  key(*view, Qt::Key_End);
  EXPECT_EQ(view->VisibleFrame(), 0);
}

TEST(MViewInput, TheGridTakesTheFocusByTabAndShowsIt) {
  // The window is the parent of the line edit and the view and deletes them at the end of the
  // test. This is why they are raw pointers.
  QWidget window;
  auto* layout = new QVBoxLayout(&window);
  auto* edit = new QLineEdit(&window);
  auto* view = new TLumoraMView(&window);
  layout->addWidget(edit);
  layout->addWidget(view);
  view->setMinimumSize(318, 318);
  window.show();
  window.activateWindow();
  // A widget gets the keyboard focus only in the active window, and activation arrives through the
  // event loop. Without this wait the hasFocus checks could fail by timing.
  test::RunEventsUntil([&] { return window.isActiveWindow(); });
  for (int i = 0; i < 6; ++i) view->AppendImage();
  view->SelectImage(0);
  edit->setFocus(Qt::OtherFocusReason);
  ASSERT_TRUE(edit->hasFocus());
  // The picture is taken with entry 0 already selected, so the second one can differ from it only
  // through the focus.
  const QImage unfocused = view->grab().toImage();

  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, {});
  // QLineEdit leaves Tab to QWidget, which passes the focus to the next widget in tab order. That
  // order is the order of creation, so the view is next.
  QApplication::sendEvent(edit, &tab);
  ASSERT_TRUE(view->hasFocus());
  const QImage focused = view->grab().toImage();
  // The frame lies just inside the selected cell.
  const QPoint cell(view->ImageX(0) + view->contentsRect().x(), view->ImageY(0) + view->contentsRect().y());
  // The row one pixel below the cell's top edge is compared across its 100 pixels. Asking for more
  // than 20 changes proves that a frame is there without fixing its exact line pattern.
  int changed = 0;
  for (int x = cell.x(); x < cell.x() + 100; ++x)
    changed += unfocused.pixel(x, cell.y() + 1) != focused.pixel(x, cell.y() + 1);
  EXPECT_GT(changed, 20);
  // The middle of the cell must look the same, so the focus draws a frame and no fill.
  EXPECT_EQ(unfocused.pixel(cell.x() + 50, cell.y() + 50), focused.pixel(cell.x() + 50, cell.y() + 50));

  QKeyEvent right(QEvent::KeyPress, Qt::Key_Right, {});
  QApplication::sendEvent(view, &right);
  EXPECT_EQ(view->SelectedImage(), 1);
  // Qt sends ShortcutOverride before it looks for a matching shortcut. Accepting it makes the key
  // arrive as an ordinary key press, so a window shortcut on Down cannot take it from the grid.
  QKeyEvent shortcut(QEvent::ShortcutOverride, Qt::Key_Down, {});
  QApplication::sendEvent(view, &shortcut);
  EXPECT_TRUE(shortcut.isAccepted());  // the navigation keys are the grid's
  // Shift+Tab reaches a widget as Key_Backtab, not as Key_Tab with a modifier.
  QKeyEvent backTab(QEvent::KeyPress, Qt::Key_Backtab, Qt::ShiftModifier);
  QApplication::sendEvent(view, &backTab);
  EXPECT_TRUE(edit->hasFocus());  // and Tab leaves it again
}

// ---- wheel -------------------------------------------------------------------------------------------

TEST(MViewInput, TheWheelScrollsAndWithCtrlZoomsByItsParameters) {
  using enum TLMMouseWheelParamsAction;
  // Each row starts at ViewY 208, two pitches down, so there is room both ways. With percentage
  // variation a value of 8 scrolls one pitch for a notch, and a value of 4 needs two notches for
  // the same way. Zooming keeps the content point at the middle of the client area: it lies at 208
  // + 158 = 366, and at 92 percent at 336.7, so ViewY becomes 336.7 - 158, rounded to 179. At 108
  // percent the same sum gives 237, and at 90 percent 171.
  const struct {
    const char* name;
    bool alt;
    TLMMouseWheelParamsAction action;
    bool absolute, invert;
    int value;
    std::vector<int> angles;
    Mods modifiers;
    int viewY;
    double zoom;
  } cases[] = {
      {"a forward notch scrolls up one pitch", false, lmmwVScroll, false, false, 8, {120}, {}, 208 - kPitch, 100},
      {"a backward notch scrolls down", false, lmmwVScroll, false, false, 8, {-120}, {}, 208 + kPitch, 100},
      {"two half notches make one", false, lmmwVScroll, false, false, 8, {60, 60}, {}, 208 - kPitch, 100},
      {"half a notch each way makes none", false, lmmwVScroll, false, false, 8, {60, -60}, {}, 208, 100},
      {"two notches at once", false, lmmwVScroll, false, false, 4, {-240}, {}, 208 + kPitch, 100},
      {"inverted", false, lmmwVScroll, false, true, 8, {120}, {}, 208 + kPitch, 100},
      {"absolute pixels", false, lmmwVScroll, true, false, 30, {120}, {}, 178, 100},
      {"no action", false, lmmwNone, false, false, 8, {120}, {}, 208, 100},
      {"ctrl: a forward notch zooms out by 8 percent", true, lmmwZoom, false, false, 8, {120}, Qt::ControlModifier,
       179, 92},
      {"ctrl backward zooms in", true, lmmwZoom, false, false, 8, {-120}, Qt::ControlModifier, 237, 108},
      {"ctrl absolute", true, lmmwZoom, true, false, 10, {120}, Qt::ControlModifier, 171, 90},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto view = grid_view();
    view->SetViewY(208);
    // MouseWheelParamsAlt is the set used while Ctrl is held. Both calls return a reference into
    // the view, so the setters below take effect directly.
    TLMMouseWheelParams& params = c.alt ? view->MouseWheelParamsAlt() : view->MouseWheelParams();
    params.SetAction(c.action);
    params.SetVariation(c.absolute ? TLMMouseWheelParamsVariation::lmmwAbsolute
                                   : TLMMouseWheelParamsVariation::lmmwPercentage);
    params.SetInvertDirection(c.invert);
    params.SetValue(c.value);
    std::vector<int> changes;
    view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
    // The angles are sent as separate events, so the two half notches check that the view keeps
    // the remainder from one event to the next.
    for (const int angle : c.angles) wheel(*view, angle, c.modifiers);
    EXPECT_EQ(view->Zoom(), c.zoom);
    // Zooming keeps the centre of the client area in place.
    EXPECT_EQ(view->ViewY(), c.viewY);
    // OnViewChange has to fire exactly when the scroll position or the zoom changed. Half a notch
    // each way and the row without an action must stay silent.
    EXPECT_EQ(changes.empty(), c.viewY == 208 && c.zoom == 100);
  }
}

TEST(MViewInput, TheWheelScrollsOneRowGridsSidewaysNavigatesAndStepsThroughViewPresets) {
  const auto view = grid_view();
  // A grid width of 0 puts the entries in one row. It has nothing to scroll vertically, so the
  // wheel moves ViewX by a pitch instead.
  view->SetGridWidth(0);
  view->SetViewX(208);
  wheel(*view, 120);
  EXPECT_EQ(view->ViewX(), 208 - kPitch);

  const auto navigating = grid_view();
  navigating->MouseWheelParams().SetAction(TLMMouseWheelParamsAction::lmmwNavigate);
  navigating->SelectImage(5);
  TSelectionLog log(*navigating);
  wheel(*navigating, 120);
  EXPECT_EQ(navigating->SelectedImage(), 4);
  // Two notches in one event are two single steps: the log shows entry 5 between 4 and 6. Unlike
  // MoveSelection called from code, the wheel is the user's doing and so raises events.
  wheel(*navigating, -240);
  EXPECT_EQ(navigating->SelectedImage(), 6);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"+4", "+5", "+6"}));

  const auto presets = grid_view();
  presets->MouseWheelParams().SetAction(TLMMouseWheelParamsAction::lmmwZoomView);
  using enum TLMMStyle;
  // The steps run on one view and build on each other. In rising order the presets seen here are
  // columns at 24, file names at 24, flat and wide at 50, flat at 100 and flat at 150. The turn by
  // 360 goes three presets up from the lowest and so ends at flat with 100. A preset sets style,
  // zoom, grid width and text together, which replaces the fixed three columns of grid_view.
  const struct {
    int angle;
    TLMMStyle style;
    double zoom;
    int gridWidth;
    TLMLumoraMViewDefaultText info;
  } steps[] = {
      {-120, lmmsFlatAndWide, 50, -1, TLMLumoraMViewDefaultText::lmdtFileCreateDateTime},
      {-120, lmmsFilenames, 24, 1, TLMLumoraMViewDefaultText::lmdtNone},
      {-120, lmmsColumns, 24, -1, TLMLumoraMViewDefaultText::lmdtFileCreateDateTime},
      {-120, lmmsColumns, 24, -1, TLMLumoraMViewDefaultText::lmdtFileCreateDateTime},  // no preset below 0
      {360, lmmsFlat, 100, -1, TLMLumoraMViewDefaultText::lmdtNone},
      {120, lmmsFlat, 150, -1, TLMLumoraMViewDefaultText::lmdtNone},
  };
  for (const auto& s : steps) {
    wheel(*presets, s.angle);
    SCOPED_TRACE(static_cast<int>(s.style));
    EXPECT_EQ(presets->Style(), s.style);
    EXPECT_EQ(presets->Zoom(), s.zoom);
    EXPECT_EQ(presets->GridWidth(), s.gridWidth);
    EXPECT_EQ(presets->DefaultInfoText(), s.info);
  }
}

// ---- check boxes and hover ---------------------------------------------------------------------------

TEST(MViewInput, CheckBoxesToggleOnClickWithoutSelecting) {
  const auto view = grid_view();
  view->SetCheckboxes(TLMCheckboxes::lmcbAlways);
  // The view is not scrolled, so the rectangle's client coordinates can be compared with ImageX
  // and ImageY directly.
  const TRect box = view->CheckboxRect(4);
  EXPECT_EQ(box.Left, view->ImageX(4) + 4);
  EXPECT_EQ(box.Top, view->ImageY(4) + 4);
  std::vector<std::string> clicks;
  bool veto = false;
  // The handler receives the state the box is about to take and may change it, and the value it
  // leaves is what counts. The log entry is made before the veto, so the refused click still reads
  // "4 off".
  view->OnCheckboxClick = [&](TLumoraMView&, int idx, bool& checked) {
    clicks.push_back(std::to_string(idx) + (checked ? " on" : " off"));
    if (veto) checked = !checked;
  };
  const QPoint inBox(box.Left + 2, box.Top + 2);
  click(*view, inBox);
  EXPECT_TRUE(view->Checked(4));
  EXPECT_EQ(view->SelectedImage(), -1);
  veto = true;
  // The box is checked, so the click offers "off". The handler turns that back to true and the
  // entry stays checked.
  click(*view, inBox);
  EXPECT_TRUE(view->Checked(4));  // the handler kept it checked
  veto = false;
  click(*view, inBox);
  EXPECT_FALSE(view->Checked(4));
  EXPECT_EQ(clicks, (std::vector<std::string>{"4 on", "4 off", "4 off"}));
  EXPECT_TRUE(view->CheckboxVisible(5));

  // The point is the same as before, so only the missing box can explain that the click now
  // selects the entry.
  view->SetCheckboxes(TLMCheckboxes::lmcbNone);  // no boxes: the same click selects
  click(*view, inBox);
  EXPECT_FALSE(view->Checked(4));
  EXPECT_EQ(view->SelectedImage(), 4);
  EXPECT_FALSE(view->CheckboxVisible(4));

  // The new style lays the cells out anew, so the scroll position is subtracted here to get client
  // coordinates.
  view->SetStyle(TLMMStyle::lmmsFlatAndWide);  // cells with a text column: at the left, centred
  const TRect centred = view->CheckboxRect(4);
  EXPECT_EQ(centred.Left, view->ImageX(4) - view->ViewX() + 4);
  EXPECT_EQ(centred.Top, view->ImageY(4) - view->ViewY() + (view->ThumbSize(1).cy - centred.Height()) / 2);
}

TEST(MViewInput, HoverFollowsTheMouseButWaitsAfterKeyboardNavigation) {
  const auto view = grid_view();
  // Hover is tracked only when something depends on it, and boxes shown on hover are such a use.
  view->SetCheckboxes(TLMCheckboxes::lmcbShowOnHover);
  mouse(*view, QEvent::MouseMove, centre_of(*view, 4), Qt::NoButton);
  EXPECT_EQ(view->HoverImage(), 4);
  EXPECT_TRUE(view->CheckboxVisible(4));
  EXPECT_FALSE(view->CheckboxVisible(5));
  mouse(*view, QEvent::MouseMove, {105, 105}, Qt::NoButton);  // a gap
  EXPECT_EQ(view->HoverImage(), -1);

  mouse(*view, QEvent::MouseMove, centre_of(*view, 4), Qt::NoButton);
  // A key hides the hover, so a mouse left lying on the grid does not compete with keyboard
  // navigation. The next move only notes where the mouse is, and hover returns once it has gone
  // more than 10 pixels from there.
  key(*view, Qt::Key_Right);
  EXPECT_EQ(view->HoverImage(), -1);
  mouse(*view, QEvent::MouseMove, centre_of(*view, 4), Qt::NoButton);
  // The offset (10, -10) is about 14 pixels long but still not enough, so the limit applies to
  // each axis and not to the distance.
  mouse(*view, QEvent::MouseMove, centre_of(*view, 4) + QPoint(10, -10), Qt::NoButton);
  EXPECT_EQ(view->HoverImage(), -1);  // not more than 10 pixels from where it was seen
  mouse(*view, QEvent::MouseMove, centre_of(*view, 4) + QPoint(11, 0), Qt::NoButton);
  EXPECT_EQ(view->HoverImage(), 4);

  // A move can no longer tell the view that the pointer has gone, so Leave has to clear the hover.
  QEvent leave(QEvent::Leave);
  send(*view, leave);
  EXPECT_EQ(view->HoverImage(), -1);

  view->SetCheckboxes(TLMCheckboxes::lmcbNone);  // no hover use: not tracked
  mouse(*view, QEvent::MouseMove, centre_of(*view, 7), Qt::NoButton);
  EXPECT_EQ(view->HoverImage(), -1);
  // A hover colour is another use of the hover, so setting it turns the tracking on again without
  // any check boxes.
  view->SetThumbnailsBackgroundHover(clYellow);
  mouse(*view, QEvent::MouseMove, centre_of(*view, 7) + QPoint(1, 1), Qt::NoButton);
  EXPECT_EQ(view->HoverImage(), 7);
}

// ---- gestures ----------------------------------------------------------------------------------------

TEST(MViewInput, GestureArithmeticClampsMultipliesAndSnaps) {
  using enum TLMGestureID;
  // This class only calculates and needs no view. An empty result means that the gesture changes
  // nothing: none began, the action is off, or inertia is not allowed.
  TLMMViewerGestures gestures;
  TLMGestureRecord record;
  record.ID = lmgiZoom;
  record.Value = 2000;
  EXPECT_FALSE(gestures.ZoomFor(record));  // nothing began
  // The start pairs a finger spread with the zoom at that moment, and later values are measured
  // against it. A spread of 2000 gives 80 * 2000 / 1000 = 160.
  gestures.BeginZoom(1000, 80.0);
  EXPECT_FALSE(gestures.ZoomFor(record));  // zooming is off
  gestures.Zoom().Enabled = true;
  // The steps run in order: scale, bound to 1 to 8000, snap to 100 when close, then multiply. A
  // spread of 1 would give 0.08 and is raised to 1, and 200000 would give 16000 and is cut to
  // 8000. A spread of 1400 gives 112, too far from 100 to snap.
  const struct {
    std::int32_t spread;
    bool inertia, inertiaAllowed;
    double multiplier, expected;
  } zooms[] = {
      {2000, false, true, 1.0, 160.0},
      {1240, false, true, 1.0, 100.0},  // 99.2 and 104 lie within 5 of 100
      {1300, false, true, 1.0, 100.0},
      {1400, false, true, 1.0, 112.0},
      {1, false, true, 1.0, 1.0},         // the lower bound
      {200000, false, true, 1.0, 8000.0},  // the upper one
      {2000, false, true, 0.5, 80.0},     // the multiplier after the bounds
      {2000, true, true, 1.0, 160.0},
  };
  for (const auto& z : zooms) {
    gestures.Zoom().Multiplier = z.multiplier;
    gestures.Zoom().InertiaAllowed = z.inertiaAllowed;
    record.Value = z.spread;
    record.Flags = z.inertia ? TLMGestureFlags{TLMGestureFlag::lmgfInertia} : TLMGestureFlags{};
    EXPECT_EQ(gestures.ZoomFor(record), z.expected) << z.spread;
  }
  // The same record passed in the last row with inertia allowed, so the switch alone makes the
  // result empty.
  gestures.Zoom().InertiaAllowed = false;
  record.Flags = {TLMGestureFlag::lmgfInertia};
  EXPECT_FALSE(gestures.ZoomFor(record));

  TLMGestureRecord pan;
  pan.ID = lmgiPan;
  pan.Location = {100, 40};
  gestures.Pan().Enabled = true;
  // The fingers went from (120, 100) to (100, 40), 20 left and 60 up. The view moves the opposite
  // way, from (300, 500) to (320, 560), so that the content stays under the fingers.
  gestures.BeginPan({120, 100}, {300, 500});
  EXPECT_EQ(gestures.ViewFor(pan), (TPoint{320, 560}));
  // The bound comes before the multiplier, as with the zoom: 560 is cut to 550, and then 550 * 1.5
  // = 825 and 320 * 1.5 = 480.
  gestures.Pan().MaxY = 550;
  gestures.Pan().Multiplier = 1.5;
  EXPECT_EQ(gestures.ViewFor(pan), (TPoint{480, 825}));
  // End forgets the start, so a late record of the same pan has no effect.
  gestures.End(lmgiPan);
  EXPECT_FALSE(gestures.ViewFor(pan));
}

struct TGestureLog {
  std::vector<std::string> Records;
  bool Handle = false;
  // Each record is kept as "id:value", with begin and end added when those flags are set. Handle
  // is read at every call, so a test can start claiming gestures halfway through. The handler
  // holds this, so the log must not move while the view can raise gestures.
  explicit TGestureLog(TLumoraMView& view) {
    view.OnLumoraGesture = [this](TLumoraMView&, TLMGestureFlags flags, TLMGestureID id, TPoint, std::int32_t value,
                                  std::int32_t, std::int32_t, std::int32_t, bool& handled) {
      std::string text = std::to_string(static_cast<int>(id)) + ":" + std::to_string(value);
      if (flags.Contains(TLMGestureFlag::lmgfBegin)) text += " begin";
      if (flags.Contains(TLMGestureFlag::lmgfEnd)) text += " end";
      Records.push_back(text);
      handled = Handle;
    };
  }
};

// The point is in widget coordinates, without the frame offset that mouse() adds. The view is a
// window of its own here, so the local and the scene position are the same. For a zoom the value
// is the change in scale: 0.5 means half as large again.
void touchpad(TLumoraMView& view, Qt::NativeGestureType type, double value = 0) {
  const QPointF local(100, 100);
  QNativeGestureEvent event(type, QPointingDevice::primaryPointingDevice(), 2, local, local, view.mapToGlobal(local),
                            value, {});
  send(view, event);
}

// The view turns Qt's touchpad events into its own gesture records. The handler sees each record
// first, and the view acts on it only if the handler did not claim it.
TEST(MViewInput, TouchpadZoomGesturesZoomWhenEnabledAndAreReportedFirst) {
  const auto view = grid_view();
  TGestureLog log(*view);
  touchpad(*view, Qt::BeginNativeGesture);
  touchpad(*view, Qt::ZoomNativeGesture, 0.5);
  touchpad(*view, Qt::EndNativeGesture);
  EXPECT_EQ(view->Zoom(), 100.0);  // the view's own zooming is off by default
  // The first zoom step yields two records: a begin with the base of 1000, then 1500 for the step
  // of 0.5. The records come even though the view's own zooming is off, so a program can handle
  // them itself.
  EXPECT_EQ(log.Records, (std::vector<std::string>{"0:0 begin", "2:1000 begin", "2:1500", "1:0 end"}));

  view->Gestures().Zoom().Enabled = true;
  std::vector<int> changes;
  view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
  touchpad(*view, Qt::BeginNativeGesture);
  touchpad(*view, Qt::ZoomNativeGesture, 0.5);
  EXPECT_EQ(view->Zoom(), 150.0);
  // A value of 1.0 doubles the scale, and it applies to the 150 reached so far, not to the 100 at
  // the start.
  touchpad(*view, Qt::ZoomNativeGesture, 1.0);  // steps multiply
  EXPECT_EQ(view->Zoom(), 300.0);
  touchpad(*view, Qt::EndNativeGesture);
  EXPECT_EQ(changes, (std::vector<int>{0, 0}));

  log.Handle = true;  // the handler takes the gesture: the view leaves it alone
  touchpad(*view, Qt::BeginNativeGesture);
  touchpad(*view, Qt::ZoomNativeGesture, -0.5);
  // With the record claimed, the zoom stays at 300. Applied, the step of -0.5 would have halved
  // it.
  EXPECT_EQ(view->Zoom(), 300.0);
}

TEST(MViewInput, APinchOnTheTouchScreenZoomsThroughQtsGestureEvents) {
  const auto view = grid_view();
  view->Gestures().Zoom().Enabled = true;
  TGestureLog log(*view);
  QPointingDevice* screen = QTest::createTouchDevice();
  const QPoint centre = view->contentsRect().center();
  // Each of these chains is sent as one touch event when its temporary object dies at the end of
  // the statement. Both fingers must therefore be in the same statement to move together.
  QTest::touchEvent(view.get(), screen).press(0, centre - QPoint(20, 0)).press(1, centre + QPoint(20, 0));
  QTest::touchEvent(view.get(), screen).move(0, centre - QPoint(25, 0)).move(1, centre + QPoint(25, 0));
  QTest::touchEvent(view.get(), screen).move(0, centre - QPoint(32, 0)).move(1, centre + QPoint(32, 0));
  QTest::touchEvent(view.get(), screen).move(0, centre - QPoint(40, 0)).move(1, centre + QPoint(40, 0));
  QTest::touchEvent(view.get(), screen).release(0, centre - QPoint(40, 0)).release(1, centre + QPoint(40, 0));
  QApplication::processEvents();
  // Qt begins the pinch at the first move; the spread is the fingers' distance.
  ASSERT_FALSE(log.Records.empty());
  EXPECT_EQ(log.Records.front(), "2:50 begin");
  EXPECT_EQ(log.Records.back(), "2:80 end");
  // The zoom is measured from the spread at which the pinch began, not from the 40 pixels at the
  // press: 100 * 80 / 50 = 160.
  EXPECT_EQ(view->Zoom(), 160.0);

  // Two fingers moving together pan the content with them.
  view->SetZoom(100);
  view->SetViewY(300);
  view->Gestures().Pan().Enabled = true;
  std::vector<int> changes;
  view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
  // The fingers stay 40 pixels apart during the whole movement, so the spread gives no reason to
  // zoom.
  const QPoint left = centre - QPoint(20, 0), right = centre + QPoint(20, 0);
  QTest::touchEvent(view.get(), screen).press(0, left).press(1, right);
  for (const int dy : {-10, -20, -40, -60})
    QTest::touchEvent(view.get(), screen).move(0, left + QPoint(0, dy)).move(1, right + QPoint(0, dy));
  QTest::touchEvent(view.get(), screen).release(0, left + QPoint(0, -60)).release(1, right + QPoint(0, -60));
  QApplication::processEvents();
  EXPECT_EQ(view->Zoom(), 100.0);
  // The content followed the fingers up from where Qt saw the pan begin (past its own threshold).
  EXPECT_GT(view->ViewY(), 300 + 60 - 40);
  EXPECT_LE(view->ViewY(), 300 + 60);
  EXPECT_FALSE(changes.empty());
}

// ---- hints and the column header ---------------------------------------------------------------------

TEST(MViewInput, ThumbnailHintsDescribeTheEntryUnderTheMouse) {
  test::TScratchDir scratch;
  const std::string file = scratch.File("beach.jpg");
  // The 2048 bytes are chosen so that the size line reads exactly "2 KB".
  test::WriteFileBytes(file, std::vector<std::uint8_t>(2048, 1));
  const auto view = grid_view(3);
  view->SetImageFileName(0, file);
  view->SetImageTopText(1, "top");
  view->SetImageBottomText(1, "bottom");
  view->SetCheckboxes(TLMCheckboxes::lmcbAlways);
  std::vector<std::string> asked;
  // The handler receives the hint text by reference and can replace it. Here it does so only for
  // the grid itself, so the text for entry 1 arrives as the view made it.
  view->OnGetHint = [&](TLumoraMView&, TLMHintSource source, int idx, int button, std::string& hint) {
    asked.push_back(std::to_string(static_cast<int>(source)) + " " + std::to_string(idx) + " " +
                    std::to_string(button));
    if (source == TLMHintSource::lmhsControl) hint = "the grid";
  };
  // GetThumbnailHint builds the text without raising OnGetHint, which is why the list of questions
  // is still empty after both direct calls.
  const std::string hint = view->GetThumbnailHint(0);
  const std::string folder = IncludeTrailingPathDelimiter(scratch.Path().string());
  // The labels come from LocalizedWord, so the test holds in whatever language is active. For 257,
  // 258 and 259 only the label is compared, since the values depend on the file just written.
  EXPECT_TRUE(hint.starts_with(LocalizedWord(124) + ": beach.jpg\r\n" + LocalizedWord(255) + ": " + folder + "\r\n" +
                               LocalizedWord(257) + ": "))
      << hint;
  EXPECT_NE(hint.find(LocalizedWord(96) + ": 2 KB\r\n" + LocalizedWord(258) + ": "), std::string::npos) << hint;
  EXPECT_NE(hint.find(LocalizedWord(259) + ": "), std::string::npos);
  // Entry 1 has no file, so its hint is made of its own two texts.
  EXPECT_EQ(view->GetThumbnailHint(1), "top\r\nbottom");

  const auto help = [&](QPoint client) {
    const QPoint local = client + view->contentsRect().topLeft();
    QHelpEvent event(QEvent::ToolTip, local, view->mapToGlobal(local));
    send(*view, event);
  };
  help(centre_of(*view, 1));  // off by default: nothing asked
  EXPECT_TRUE(asked.empty());
  view->SetShowThumbnailHint(true);
  help(centre_of(*view, 1));
  // The tooltip shows plain line feeds, so the carriage returns of the hint are gone by now.
  EXPECT_EQ(QToolTip::text(), "top\nbottom");
  help({view->CheckboxRect(0).Left + 1, view->CheckboxRect(0).Top + 1});
  help({105, 105});
  // Each text is the source, the entry and the button. An entry's cell asks as 1 and its check box
  // as 2. The gap belongs to no entry, so it asks as 0 with index -1. The button is -1 in all
  // three.
  EXPECT_EQ(asked, (std::vector<std::string>{"1 1 -1", "2 0 -1", "0 -1 -1"}));
  EXPECT_EQ(QToolTip::text(), "the grid");
  // The tooltip belongs to the whole application and would otherwise still be there for the next
  // test.
  QToolTip::hideText();
}

TEST(MViewInput, TheColumnHeaderIsClickedAndItsColumnsResized) {
  // ColumnClick is virtual, so a small subclass is enough to record which columns were reported.
  struct TColumnsView : TLumoraMView {
    std::vector<int> Clicked;
    void ColumnClick(int column) override { Clicked.push_back(column); }
  };
  TColumnsView view;
  view.resize(318, 318);
  view.SetScrollBars(TScrollStyle::ssNone);
  view.SetStyle(TLMMStyle::lmmsColumns);
  view.SetDefaultTopText(TLMLumoraMViewDefaultText::lmdtFilename);
  view.SetDefaultBottomText(TLMLumoraMViewDefaultText::lmdtFileSize);
  view.show();
  for (int i = 0; i < 3; ++i) view.AppendImage();
  // The text column (316 - 100 - 2 x 4) is shared by the two columns with a text.
  ASSERT_EQ(view.TextColumnWidths(), (std::array<int, 3>{104, 104, 0}));
  click(view, {150, 1});
  click(view, {250, 1});
  click(view, {330, 1});  // right of the last column
  EXPECT_EQ(view.Clicked, (std::vector<int>{0, 1}));
  // A move without a button near the line between the two columns has to show that the line can be
  // dragged.
  mouse(view, QEvent::MouseMove, {210, 1}, Qt::NoButton);
  EXPECT_EQ(view.cursor().shape(), Qt::SplitHCursor);
  // Pressing at the same point takes hold of the line instead of a column. Dragging by 20 widens
  // the left column to 124 and narrows the right one to 84, so the sum stays 208.
  mouse(view, QEvent::MouseButtonPress, {210, 1});
  mouse(view, QEvent::MouseMove, {230, 1}, Qt::LeftButton);
  mouse(view, QEvent::MouseButtonRelease, {230, 1});
  EXPECT_EQ(view.TextColumnWidths(), (std::array<int, 3>{124, 84, 0}));
  EXPECT_EQ(view.Clicked.size(), 2u);  // resizing is not a click
}

}  // namespace
}  // namespace lumora
