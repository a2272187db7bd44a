// The thumbnail grid's geometry without a widget: cell sizes with gaps and text lines, column
// rules, cell places and content size, centring and right-to-left grids, text columns, and the
// point-to-entry mapping with its clamping, gaps and borders.
#include "views/lmmviewlayout.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumora {
namespace {

using enum TLMMStyle;

// The browser window's grid: 180 × 180 cells, 8-pixel borders, no gaps, a 669 × 462 client area.
TLMGridSettings browser_grid(int count) {
  TLMGridSettings settings;
  settings.ThumbWidth = settings.ThumbHeight = 180;
  settings.HorizBorder = settings.VertBorder = 8;
  settings.HasWindow = true;
  settings.ClientWidth = 669;
  settings.ClientHeight = 462;
  settings.Count = count;
  return settings;
}

TEST(GridLayout, BrowserCellsFillAsManyColumnsAsFit) {
  const TLMGridLayout layout(browser_grid(10));
  EXPECT_EQ(layout.ThumbSize(0), (TSize{180, 180}));
  EXPECT_EQ(layout.ThumbSize(1), (TSize{180, 180}));
  EXPECT_EQ(layout.ThumbSize(2), (TSize{188, 188}));
  EXPECT_EQ(layout.ColumnCount(), 3);  // (669 - 8) div 188
  EXPECT_EQ(layout.RowCount(), 4);
  const struct {
    int index;
    TLMCellPlace place;
  } cases[] = {{0, {8, 8, 0, 0}}, {2, {384, 8, 0, 2}}, {3, {8, 196, 1, 0}}, {7, {196, 384, 2, 1}}, {9, {8, 572, 3, 0}}};
  for (const auto& c : cases) EXPECT_EQ(layout.CellPlace(c.index), c.place) << c.index;
  // The largest corner (8 + 2 × 188, 8 + 3 × 188) plus one pitch.
  EXPECT_EQ(layout.ContentSize(), (TSize{572, 760}));
}

TEST(GridLayout, FixedColumnRulesPlaceCellsAndSizeTheContent) {
  const struct {
    int effectiveColumns, count, index;
    TLMCellPlace place;
    int columns, rows;
    TSize content;
  } cases[] = {
      {4, 10, 5, {196, 196, 1, 1}, 4, 3, {8 + 3 * 188 + 188, 8 + 2 * 188 + 188}},
      {1, 3, 2, {8, 384, 2, 0}, 1, 3, {196, 8 + 2 * 188 + 188}},
      {0, 7, 6, {8 + 6 * 188, 8, 0, 6}, 7, 1, {8 + 6 * 188 + 188, 196}},  // all in one row
      {5, 2, 1, {196, 8, 0, 1}, 5, 1, {196 + 188, 196}},                   // fewer entries than columns
      {-1, 0, 0, {8, 8, 0, 0}, 3, 0, {188, 188}},                          // empty: one pitch
  };
  for (const auto& c : cases) {
    TLMGridSettings settings = browser_grid(c.count);
    settings.EffectiveColumns = c.effectiveColumns;
    const TLMGridLayout layout(settings);
    SCOPED_TRACE(testing::Message() << c.effectiveColumns << " columns, " << c.count << " entries");
    EXPECT_EQ(layout.ColumnCount(), c.columns);
    EXPECT_EQ(layout.RowCount(), c.rows);
    EXPECT_EQ(layout.CellPlace(c.index), c.place);
    EXPECT_EQ(layout.ContentSize(), c.content);
  }
}

TEST(GridLayout, PictureBoxLeavesGapsAndReservedTextLines) {
  const struct {
    int upper, bottom, left, right, side, topLine, bottomLine;
    bool showText;
    TSize box;
  } cases[] = {
      {0, 0, 0, -1, 0, 0, 0, true, {180, 180}},
      {6, 6, 6, -1, 0, 0, 0, true, {168, 168}},     // the right gap borrows the left one
      {6, 6, 6, 2, 3, 0, 0, true, {166, 168}},      // side gaps count on both sides
      {0, 0, 0, -1, 0, 15, 20, true, {180, 145}},   // both text lines come off the height
      {0, 0, 0, -1, 0, 15, 20, false, {180, 180}},  // ... only when texts are shown
      {13, 4, 0, -1, 0, 15, 20, true, {180, 143}},  // an upper gap above 12 replaces the top line
      {-1, 5, -1, -1, 0, 0, 0, true, {170, 170}},   // negative gaps borrow along their chain
      {0, 0, 100, 100, 0, 0, 0, true, {0, 180}},    // never negative
  };
  for (const auto& c : cases) {
    TLMGridSettings settings = browser_grid(1);
    settings.UpperGap = c.upper;
    settings.BottomGap = c.bottom;
    settings.LeftGap = c.left;
    settings.RightGap = c.right;
    settings.SideGap = c.side;
    settings.TopLineHeight = c.topLine;
    settings.BottomLineHeight = c.bottomLine;
    settings.ShowText = c.showText;
    const TLMGridLayout layout(settings);
    EXPECT_EQ(layout.ThumbSize(0), c.box) << c.upper << "/" << c.bottom << "/" << c.left << "/" << c.right;
    EXPECT_EQ(layout.ThumbSize(1), (TSize{180, 180}));  // the cell itself never shrinks
  }
}

TEST(GridLayout, ZoomScalesTheThumbnailTruncating) {
  TLMGridSettings settings = browser_grid(4);
  settings.Zoom = 33.3;
  const TLMGridLayout layout(settings);
  EXPECT_EQ(layout.ThumbSize(1), (TSize{59, 59}));  // 180 × 0.333 = 59.94
  EXPECT_EQ(layout.ColumnCount(), (669 - 8) / 67);
}

TEST(GridLayout, TextColumnStylesWidenTheCell) {
  const struct {
    TLMMStyle style;
    int effectiveColumns, setWidth;
    int textColumn;
  } cases[] = {
      {lmmsFlat, -1, -1, 0},
      {lmmsFlatAndWide, -1, -1, 3 * 180},
      {lmmsFlatAndWide, 1, -1, 2000 - 180 - 16},  // one column: the whole width that is left
      {lmmsFilenames, -1, -1, 2000 - 180 - 16},   // 12 × 180 is more than is left
      {lmmsFlatAndWide, -1, 100, 100},
      {lmmsColumns, -1, -1, 2000 - 180 - 16},     // columns without a width share the rest
  };
  for (const auto& c : cases) {
    TLMGridSettings settings = browser_grid(3);
    settings.ClientWidth = 2000;
    settings.Style = c.style;
    settings.EffectiveColumns = c.effectiveColumns;
    settings.TextColumnWidth = c.setWidth;
    settings.ColumnShown = {true, true, false};
    const TLMGridLayout layout(settings);
    EXPECT_EQ(layout.TextColumnWidth(), c.textColumn) << static_cast<int>(c.style);
    EXPECT_EQ(layout.ThumbSize(1).cx, 180 + c.textColumn);
  }
  TLMGridSettings columns = browser_grid(3);
  columns.Style = lmmsColumns;
  columns.ColumnWidths = {120, -1, 40};
  columns.ColumnShown = {true, false, true};  // the hidden column's "share" does not count
  EXPECT_EQ(TLMGridLayout(columns).TextColumnWidth(), 160);
  EXPECT_EQ(TLMGridLayout(columns).ColumnCount(), 1);
}

TEST(GridLayout, CentringAndRightToLeftMoveTheGrid) {
  TLMGridSettings centred = browser_grid(5);
  centred.CenterColumn = true;
  EXPECT_EQ(TLMGridLayout(centred).HorizontalOffset(), (669 - 3 * 188) / 2);
  EXPECT_EQ(TLMGridLayout(centred).CellPlace(0).X, (669 - 3 * 188) / 2);
  centred.EffectiveColumns = 1;
  EXPECT_EQ(TLMGridLayout(centred).CellPlace(1), (TLMCellPlace{(669 - 188) / 2, 196, 1, 0}));

  TLMGridSettings mirrored = browser_grid(4);
  mirrored.RightToLeft = true;
  const TLMGridLayout layout(mirrored);
  EXPECT_EQ(layout.HorizontalOffset(), 669 - 3 * 188);
  EXPECT_EQ(layout.CellPlace(0), (TLMCellPlace{105 + 2 * 188, 8, 0, 0}));
  EXPECT_EQ(layout.CellPlace(2), (TLMCellPlace{105, 8, 0, 2}));
  for (int index = 0; index < 4; ++index) {
    const TLMCellPlace place = layout.CellPlace(index);
    EXPECT_EQ(layout.IndexAt(place.X + 90, place.Y + 90, true, false), index);
  }
}

TEST(GridLayout, SingleModePutsEveryEntryInTheFirstCell) {
  TLMGridSettings settings = browser_grid(5);
  settings.DisplayMode = TLMMDisplayMode::mdSingle;
  const TLMGridLayout layout(settings);
  for (int index = 0; index < 5; ++index) EXPECT_EQ(layout.CellPlace(index), (TLMCellPlace{0, 0, 0, 0}));
  EXPECT_EQ(layout.ContentSize(), (TSize{188, 188}));
}

TEST(GridLayout, PointsMapToTheEntryWhosePitchHoldsThem) {
  const TLMGridLayout layout(browser_grid(8));  // 3 columns, rows of 3, 3 and 2
  for (int index = 0; index < 8; ++index) {
    const TLMCellPlace place = layout.CellPlace(index);
    for (const auto& [dx, dy] : std::vector<std::pair<int, int>>{{0, 0}, {179, 0}, {0, 179}, {179, 179}, {90, 90}})
      EXPECT_EQ(layout.IndexAt(place.X + dx, place.Y + dy, true, false), index) << index << " +" << dx << "," << dy;
  }
  const struct {
    int x, y;
    bool checkInside, lastPastEnd;
    int index;
  } cases[] = {
      {3, 3, false, false, 0},      // the border strip left of and above the first cell
      {3, 3, true, false, -1},
      {190, 50, false, false, 1},   // the gap between two cells belongs to the right one
      {190, 50, true, false, -1},
      {8 + 180, 50, true, false, -1},  // one pixel right of the cell
      {5000, 50, false, false, 2},  // far right: the last column
      {400, 400, false, false, -1},  // the empty third cell of the last row
      {400, 400, false, true, 7},   // ... or the last entry when selecting regions
      {200, 5000, false, false, 7},  // far below: the last row
      {-500, 50, false, false, -1},  // more than a pitch left of the grid
  };
  for (const auto& c : cases)
    EXPECT_EQ(layout.IndexAt(c.x, c.y, c.checkInside, c.lastPastEnd), c.index) << c.x << "," << c.y;

  TLMGridSettings oneRow = browser_grid(8);
  oneRow.EffectiveColumns = 0;
  EXPECT_EQ(TLMGridLayout(oneRow).IndexAt(8 + 5 * 188 + 20, 150, true, false), 5);
  EXPECT_EQ(TLMGridLayout(oneRow).IndexAt(8 + 5 * 188 + 20, 5000, false, false), 5);
}

TEST(GridLayout, DegenerateSettingsNeverDivideByZero) {
  TLMGridSettings settings = browser_grid(4);
  settings.ThumbWidth = settings.ThumbHeight = 0;
  settings.HorizBorder = settings.VertBorder = 0;
  const TLMGridLayout layout(settings);
  EXPECT_EQ(layout.ThumbSize(2), (TSize{0, 0}));
  EXPECT_GE(layout.ColumnCount(), 1);
  EXPECT_EQ(layout.IndexAt(0, 0, false, false), 0);
  settings.ClientWidth = 0;
  settings.HasWindow = false;
  EXPECT_EQ(TLMGridLayout(settings).ColumnCount(), 0);
  EXPECT_EQ(TLMGridLayout(settings).RowCount(), 0);
  EXPECT_EQ(TLMGridLayout(settings).IndexAt(10, 10, false, false), -1);
}

}  // namespace
}  // namespace lumora
