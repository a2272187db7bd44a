// The grid geometry of the thumbnail view.
#include "views/lmmviewlayout.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "platform/checkedmath.h"

namespace lumora {

namespace {

using enum TLMMStyle;

// The thumbnail side after the zoom, truncated toward zero; nonsense zooms give 0.
int scaled_side(int side, double zoom) {
  // The product is computed in double, so a large side times a large zoom cannot overflow an int
  // here.
  const double scaled = side * zoom / 100.0;
  if (!std::isfinite(scaled) || scaled <= 0) return 0;
  // The cap comes before the cast because converting a double beyond the integer range is
  // undefined. A side of 100 at zoom 33.5 gives 33.
  return SaturatedInt(static_cast<std::int64_t>(std::min(scaled, 2147483647.0)));
}

// The order of the chain is the precedence, and 0 counts as a set gap, so only values below 0 are
// passed over.
int first_not_negative(int gap, std::initializer_list<int> chain) {
  if (gap >= 0) return gap;
  for (const int candidate : chain)
    if (candidate >= 0) return candidate;
  return 0;
}

bool has_text_column(TLMMStyle style) {
  return style == lmmsFlatAndWide || style == lmmsColumns || style == lmmsFilenames;
}

}  // namespace

TLMGridLayout::TLMGridLayout(const TLMGridSettings& settings)
    : FSettings(settings),
      FScaledWidth(scaled_side(settings.ThumbWidth, settings.Zoom)),
      FScaledHeight(scaled_side(settings.ThumbHeight, settings.Zoom)) {
  // The order of these steps matters: the column count divides by the pitch, which includes the
  // text column, and the offsets need both the pitch and the column count. FPlacement comes last
  // because it copies the results.
  FTextColumn = ResolveTextColumn();
  FColumns = ResolveColumns();
  ResolveOffsets();
  const TSize pitch = ThumbSize(2);
  FPlacement = {.Columns = FColumns,
                .PitchWidth = pitch.cx,
                .PitchHeight = pitch.cy,
                .OriginX = std::max(FOffsetX, settings.HorizBorder),
                .OriginY = std::max(FOffsetY, settings.VertBorder),
                .RightToLeft = settings.RightToLeft,
                .Single = settings.DisplayMode == TLMMDisplayMode::mdSingle};
}

int TLMGridLayout::HorizontalGap(int gap) const {
  const TLMGridSettings& s = FSettings;
  // With LeftGap 5 and RightGap -1, asking for the right gap gives 5.
  return first_not_negative(gap, {s.LeftGap, s.UpperGap, s.LeftGap, s.BottomGap, s.RightGap});
}

int TLMGridLayout::VerticalGap(int gap) const {
  const TLMGridSettings& s = FSettings;
  return first_not_negative(gap, {s.UpperGap, s.LeftGap, s.BottomGap, s.RightGap});
}

int TLMGridLayout::ResolveTextColumn() const {
  const TLMGridSettings& s = FSettings;
  if (!has_text_column(s.Style)) return 0;
  // The limit is what remains beside the picture and both borders. It can be negative in a narrow
  // client, which the final clamp turns into 0.
  const std::int64_t limit = std::int64_t{s.HasWindow ? s.ClientWidth : s.ControlWidth} - FScaledWidth -
                             2 * std::int64_t{s.HorizBorder};
  std::int64_t width = 0;
  if (s.TextColumnWidth >= 0) {
    width = s.TextColumnWidth;
  } else if (s.Style == lmmsColumns) {
    // Columns without a set width share what the others leave, so they take the whole limit.
    for (std::size_t i = 0; i < s.ColumnWidths.size(); ++i) {
      if (!s.ColumnShown[i]) continue;
      if (s.ColumnWidths[i] < 0) {
        // One shown column without a width is enough to claim the whole limit, so the sum gathered
        // so far is dropped.
        width = limit;
        break;
      }
      width += s.ColumnWidths[i];
    }
  } else if (s.EffectiveColumns == 1) {
    width = limit;
  } else if (s.Style == lmmsFilenames) {
    width = 12 * std::int64_t{FScaledHeight};
  } else {
    width = 3 * std::int64_t{FScaledWidth};
  }
  // A client narrower than the picture leaves no room for text, not a negative column.
  return SaturatedInt(std::max<std::int64_t>(0, std::min(width, limit)));
}

TSize TLMGridLayout::ThumbSize(int kind) const {
  const TLMGridSettings& s = FSettings;
  if (kind == 0) {
    // With LeftGap 5, SideGap 2 and RightGap -1 the sides take 5 + 2 + 5 + 2 = 14, leaving 86 of a
    // 100 pixel cell.
    const std::int64_t sides =
        std::int64_t{HorizontalGap(s.LeftGap)} + s.SideGap + HorizontalGap(s.RightGap) + s.SideGap;
    const bool textLines = s.ShowText && !has_text_column(s.Style);
    // The test reads the raw setting, not the resolved gap, so a borrowed gap (below 0) still
    // reserves the text line, while one above 12 reserves none.
    const std::int64_t top = std::int64_t{VerticalGap(s.UpperGap)} + (textLines && s.UpperGap <= 12 ? s.TopLineHeight : 0);
    const std::int64_t bottom =
        std::int64_t{VerticalGap(s.BottomGap)} + (textLines && s.BottomGap <= 12 ? s.BottomLineHeight : 0);
    return {SaturatedInt(std::max<std::int64_t>(0, FScaledWidth - sides)),
            SaturatedInt(std::max<std::int64_t>(0, FScaledHeight - top - bottom))};
  }
  const std::int64_t width = std::int64_t{FScaledWidth} + FTextColumn;
  if (kind == 1) return {SaturatedInt(width), FScaledHeight};
  return {SaturatedInt(width + s.HorizBorder), SaturatedInt(std::int64_t{FScaledHeight} + s.VertBorder)};
}

int TLMGridLayout::PitchWidthForDivision() const { return std::max(ThumbSize(2).cx, 1); }
int TLMGridLayout::PitchHeightForDivision() const { return std::max(ThumbSize(2).cy, 1); }

int TLMGridLayout::ResolveColumns() const {
  const TLMGridSettings& s = FSettings;
  if (s.Style == lmmsColumns) return 1;
  // All entries share one row, so the column count follows Count and is 0 for an empty list.
  if (s.EffectiveColumns == 0) return s.Count;
  if (s.EffectiveColumns > 0) return s.EffectiveColumns;
  if (!s.HasWindow) return 0;
  // Each pitch already holds one border, so only the leading one is taken off: a client of 500
  // with border 4 and pitch 104 fits 496 / 104 = 4 columns.
  const int fitting = (s.ClientWidth - s.HorizBorder) / PitchWidthForDivision();
  return std::max(fitting, s.Count > 0 ? 1 : 0);
}

int TLMGridLayout::RowCount() const {
  if (FSettings.Count <= 0 || FColumns <= 0) return 0;
  // Rounds up so that a partly filled last row counts: 10 entries in 4 columns give 13 / 4 = 3
  // rows.
  return (FSettings.Count + FColumns - 1) / FColumns;
}

int TLMGridLayout::ColumnHeaderHeight() const {
  const TLMGridSettings& s = FSettings;
  if (s.Style != lmmsColumns) return 0;
  return s.InfoLineHeight + VerticalGap(s.UpperGap) + VerticalGap(s.BottomGap) + 2;
}

void TLMGridLayout::ResolveOffsets() {
  const TLMGridSettings& s = FSettings;
  // Held in 64 bits so that the products with FColumns below cannot overflow.
  const std::int64_t pitchWidth = ThumbSize(2).cx;
  FOffsetX = FOffsetY = 0;
  if (s.CenterColumn) {
    if (s.EffectiveColumns == 0) {
      FOffsetY = (s.ClientHeight - ThumbSize(1).cy) / 2;
    } else if (FColumns == 1) {
      FOffsetX = SaturatedInt((s.ClientWidth - pitchWidth) / 2);
    } else {
      // Four columns of pitch 104 in a client of 500 leave 84 pixels, so the offset is 42. A grid
      // wider than the client starts at 0.
      FOffsetX = SaturatedInt(std::max<std::int64_t>(0, (s.ClientWidth - pitchWidth * FColumns) / 2));
    }
  } else if (s.RightToLeft) {
    FOffsetX = SaturatedInt(std::max<std::int64_t>(0, s.ClientWidth - pitchWidth * FColumns));
  }
  // Replaces any vertical centring set above, since the cells must start below the header strip.
  if (s.Style == lmmsColumns) FOffsetY = ColumnHeaderHeight() + 4;
}

TLMCellPlace TLMGridLayout::PlaceOf(const TLMGridPlacement& placement, int index) {
  // A layout without columns would otherwise divide by zero below.
  const std::int64_t columns = std::max(placement.Columns, 1);
  const std::int64_t row = placement.Single ? 0 : index / columns;
  const std::int64_t col = placement.Single ? 0 : index % columns;
  // Mirrors only the drawn position: with 4 columns, index 5 has Col 1 but lies in slot 2. The
  // returned Col stays the logical one.
  const std::int64_t slot = placement.RightToLeft ? columns - col - 1 : col;
  std::int64_t x = placement.PitchWidth * slot;
  std::int64_t y = placement.PitchHeight * row;
  if (!placement.Single) {
    x += placement.OriginX;
    y += placement.OriginY;
  }
  return {SaturatedInt(x), SaturatedInt(y), SaturatedInt(row), SaturatedInt(col)};
}

TSize TLMGridLayout::ContentSize() const {
  const TLMGridPlacement& p = FPlacement;
  const std::int64_t count = FSettings.Count;
  if (count <= 0) return {p.PitchWidth, p.PitchHeight};
  // The largest corner is that of the last row's entry in the widest column: the first column
  // when right to left, else the last used one.
  const std::int64_t columns = std::max(p.Columns, 1);
  const int widest = static_cast<int>(p.Single || p.RightToLeft ? 0 : std::min(count, columns) - 1);
  const std::int64_t lastRowStart = p.Single ? 0 : (count - 1) / columns * columns;
  // The index may lie past the last entry, which is harmless because PlaceOf is pure arithmetic:
  // 10 entries in 4 columns ask for 8 + 3 = 11, the corner of row 2, column 3.
  const TLMCellPlace corner = PlaceOf(p, static_cast<int>(lastRowStart) + widest);
  return {SaturatedInt(std::int64_t{corner.X} + p.PitchWidth), SaturatedInt(std::int64_t{corner.Y} + p.PitchHeight)};
}

int TLMGridLayout::IndexAt(int x, int y, bool checkInside, bool lastPastEnd) const {
  const std::int64_t count = FSettings.Count;
  const std::int64_t columns = FColumns;
  std::int64_t col = std::min<std::int64_t>((std::int64_t{x} - FOffsetX) / PitchWidthForDivision(), columns - 1);
  const std::int64_t row = std::min<std::int64_t>((std::int64_t{y} - FOffsetY) / PitchHeightForDivision(), RowCount() - 1);
  // Undoes the mirroring of PlaceOf, so that the index counts from the right.
  if (FSettings.RightToLeft) col = columns - 1 - col;
  // With all entries in one row the height of the point does not matter.
  const std::int64_t index = FSettings.EffectiveColumns == 0 ? col : row * columns + col;
  if (index < 0 || count == 0) return -1;
  // Reached in the unused part of the last row: with 10 entries in 4 columns, row 2, column 3
  // gives 11, which becomes 9 with lastPastEnd. VisibleIndexRange relies on this to bound the
  // visible entries.
  if (index >= count) return lastPastEnd ? static_cast<int>(count - 1) : -1;
  if (checkInside) {
    const TLMCellPlace place = CellPlace(static_cast<int>(index));
    // Kind 1 leaves out the border that the pitch includes, so points between columns are
    // rejected.
    const TSize cell = ThumbSize(1);
    const bool inside = x >= place.X && x <= std::int64_t{place.X} + cell.cx - 1 && y >= place.Y &&
                        y <= std::int64_t{place.Y} + cell.cy;
    if (!inside) return -1;
  }
  return static_cast<int>(index);
}

}  // namespace lumora
