// The grid geometry of the thumbnail view, free of Qt: from the view's settings, the client size
// and the entry count it derives the cell sizes, the column and row counts, the centring offsets,
// every cell's place, the content size and the entry under a point.
//
// Everything is arithmetic: a cell's place and the entry under a point cost the same for any
// number of entries, so the view never walks its entries to answer them. Sizes are computed in
// 64 bits and saturated to the 32-bit range the records and scroll positions use. A pitch is at
// least 1 pixel in divisions, so zero-sized settings cannot divide by zero.
#pragma once

#include <array>
#include <cstdint>

#include "platform/geometry.h"
#include "views/lmmviewtypes.h"

namespace lumora {

// The settings that place cells, as the view holds them when a layout is computed.
struct TLMGridSettings {
  int ThumbWidth = 100, ThumbHeight = 100;
  double Zoom = 100.0;  // percent applied to ThumbWidth and ThumbHeight
  int HorizBorder = 4, VertBorder = 4;
  int UpperGap = 0, BottomGap = 0, SideGap = 0, LeftGap = 0, RightGap = -1;  // below 0: borrowed
  // Text line heights reserved in each cell (0: no line).
  int TopLineHeight = 0, InfoLineHeight = 0, BottomLineHeight = 0;
  bool ShowText = true;
  TLMMStyle Style = TLMMStyle::lmmsFlat;
  TLMMDisplayMode DisplayMode = TLMMDisplayMode::mdGrid;
  int EffectiveColumns = -1;  // -1: as many as fit; 0: all entries in one row
  int TextColumnWidth = -1;   // -1: automatic
  // lmmsColumns: the widths of the top, bottom and info text columns (-1: share the rest) and
  // whether each column has a default text at all.
  std::array<int, 3> ColumnWidths{-1, -1, -1};
  std::array<bool, 3> ColumnShown{false, false, false};
  bool CenterColumn = false;  // lmtxCenterThumbnailColumn
  bool RightToLeft = false;
  bool HasWindow = false;
  int ClientWidth = 0, ClientHeight = 0;
  int ControlWidth = 0;  // the text column's limit without a window
  int Count = 0;         // entries
};

// Where a cell lies: its top-left corner in content coordinates and its grid row and column.
struct TLMCellPlace {
  std::int32_t X = 0, Y = 0, Row = 0, Col = 0;
  friend constexpr bool operator==(const TLMCellPlace&, const TLMCellPlace&) = default;
};

// The values that decide every cell's place. Two layouts with equal placements put every entry
// in the same spot, so the view re-places only entries that changed.
struct TLMGridPlacement {
  int Columns = 0;
  int PitchWidth = 0, PitchHeight = 0;
  int OriginX = 0, OriginY = 0;  // added to every cell in grid mode
  bool RightToLeft = false;
  bool Single = false;           // mdSingle: every entry in the first cell
  friend constexpr bool operator==(const TLMGridPlacement&, const TLMGridPlacement&) = default;
};

class TLMGridLayout {
public:
  explicit TLMGridLayout(const TLMGridSettings& settings);

  // The thumbnail size after Zoom (truncated).
  int ScaledThumbWidth() const { return FScaledWidth; }
  int ScaledThumbHeight() const { return FScaledHeight; }
  // A gap below 0 borrows the first non-negative of the chain (0 when all are negative).
  int HorizontalGap(int gap) const;
  int VerticalGap(int gap) const;
  // 0 outside the text-column styles.
  int TextColumnWidth() const { return FTextColumn; }
  // Kind 0: the picture box inside a cell; 1: the cell; 2: the pitch (cell and border).
  TSize ThumbSize(int kind) const;
  int ColumnCount() const { return FColumns; }
  int RowCount() const;
  // The centring offsets of the grid (not including the borders).
  int HorizontalOffset() const { return FOffsetX; }
  int VerticalOffset() const { return FOffsetY; }
  // lmmsColumns: the height of the column header strip across the top; else 0.
  int ColumnHeaderHeight() const;

  const TLMGridPlacement& Placement() const { return FPlacement; }
  static TLMCellPlace PlaceOf(const TLMGridPlacement& placement, int index);
  TLMCellPlace CellPlace(int index) const { return PlaceOf(FPlacement, index); }
  // The largest cell corner plus one pitch; one pitch without entries.
  TSize ContentSize() const;

  // The entry whose pitch area holds the content point: columns and rows are clamped to the
  // grid, a point past the last entry answers -1 (the last entry with lastPastEnd) and, with
  // checkInside, a point outside the cell itself answers -1.
  int IndexAt(int x, int y, bool checkInside, bool lastPastEnd) const;

private:
  int ResolveColumns() const;
  int ResolveTextColumn() const;
  void ResolveOffsets();
  int PitchWidthForDivision() const;
  int PitchHeightForDivision() const;

  TLMGridSettings FSettings;
  int FScaledWidth = 0, FScaledHeight = 0;
  int FTextColumn = 0;
  int FColumns = 0;
  int FOffsetX = 0, FOffsetY = 0;
  TLMGridPlacement FPlacement;
};

}  // namespace lumora
