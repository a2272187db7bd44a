// TLumoraMView's selection: the one operation that selects an entry (plain or additive), clearing,
// ranges, the entries a rubber band meets, and keyboard navigation with its scrolling.
//
// Invariants: SelectedImage is -1 or a valid index. With EnableMultiSelect the selection list holds
// each selected index once, in the order the entries were selected, and SelectedImage is listed
// (or -1 after it was taken out). Selection events fire only while user input is handled, so
// program code changes the selection silently. Bulk changes (ranges, regions) touch each entry
// once, so selecting thousands of entries stays linear.
#include <algorithm>
#include <cstdint>
#include <mutex>

#include "platform/checkedmath.h"
#include "views/lmmview.h"

namespace lumora {

namespace {

using enum TLMSelectionMove;
using enum TLMMultiSelectionOption;

// Which of count indexes a list holds.
std::vector<bool> membership_of(const std::vector<int>& indexes, int count) {
  std::vector<bool> member(static_cast<std::size_t>(std::max(count, 0)), false);
  for (const int index : indexes)
    if (index >= 0 && index < count) member[static_cast<std::size_t>(index)] = true;
  return member;
}

// The values from `from` toward `to`, both included.
std::vector<int> walk(int from, int to) {
  std::vector<int> values;
  const int step = from <= to ? 1 : -1;
  for (int value = from;; value += step) {
    values.push_back(value);
    if (value == to) break;
  }
  return values;
}

int floor_div(std::int64_t value, std::int64_t divisor) {
  std::int64_t quotient = value / divisor;
  if (value % divisor != 0 && value < 0) --quotient;
  return SaturatedInt(quotient);
}

bool moves_back(TLMSelectionMove direction) {
  return direction == lmsmPrevious || direction == lmsmUp || direction == lmsmPageUp || direction == lmsmHome;
}

}  // namespace

// ---- the selection operation -------------------------------------------------------------------------

int TLumoraMView::SelectedCount() const {
  if (FEnableMultiSelect) return static_cast<int>(FSelection.size());
  return FSelectedImage >= 0 ? 1 : 0;
}

void TLumoraMView::SelectImage(int index) { SelectEntry(index, false, false); }

void TLumoraMView::SelectEntry(int index, bool additive, bool keepCurrent) {
  if (FPlaying || !IsValidIndex(index)) return;
  CheckInCurrentImage();
  if (FEnableMultiSelect) {
    if (!additive) {
      const std::vector<int> previous = std::exchange(FSelection, {});
      for (const int deselected : previous) DoImageDeselect(deselected);
    } else if (const auto listed = std::ranges::find(FSelection, index); listed != FSelection.end()) {
      const bool lastOne = FMultiSelectionOptions.Contains(lmmoLeaveOneSelected) && FSelection.size() == 1;
      if (!lastOne) {
        FSelection.erase(listed);
        DoImageDeselect(index);
        if (!keepCurrent) {
          FSelectedImage = -1;
          SelectionChanged();
          return;
        }
      }
    }
    if (std::ranges::find(FSelection, index) == FSelection.end()) FSelection.push_back(index);
  }
  FSelectedImage = index;
  SelectionChanged();
  DoImageSelect(index);
}

void TLumoraMView::AddToSelection(const std::vector<int>& indexes) {
  if (FPlaying || !FEnableMultiSelect) return;
  std::vector<bool> listed = membership_of(FSelection, ImageCount());
  std::vector<int> added;
  for (const int index : indexes) {
    if (!IsValidIndex(index) || listed[static_cast<std::size_t>(index)]) continue;
    listed[static_cast<std::size_t>(index)] = true;
    FSelection.push_back(index);
    added.push_back(index);
  }
  if (added.empty()) return;
  SelectionChanged();
  for (const int index : added) DoImageSelect(index);
}

void TLumoraMView::DeselectAll() {
  if (FSelectedImage < 0 && FSelection.empty()) return;
  CheckInCurrentImage();
  std::vector<int> previous = std::exchange(FSelection, {});
  if (!FEnableMultiSelect) previous = {FSelectedImage};
  FSelectedImage = -1;
  SelectionChanged();
  for (const int index : previous) DoImageDeselect(index);
}

void TLumoraMView::SelectRegion(const std::vector<int>& met, bool additive) {
  if (FPlaying) return;
  if (!FEnableMultiSelect) {
    // One entry at most: the one met last, nearest the mouse.
    if (!met.empty()) SelectEntry(met.back(), false, false);
    return;
  }
  const int count = ImageCount();
  std::vector<int> dropped;
  if (!additive) {
    // The selection becomes what the band meets; entries that stay keep their place and events.
    const std::vector<bool> inBand = membership_of(met, count);
    const auto outside = [&inBand](int index) { return !inBand[static_cast<std::size_t>(index)]; };
    std::ranges::copy_if(FSelection, std::back_inserter(dropped), outside);
    std::erase_if(FSelection, outside);
  }
  std::vector<bool> listed = membership_of(FSelection, count);
  std::vector<int> added;
  for (const int index : met) {
    if (!IsValidIndex(index) || listed[static_cast<std::size_t>(index)]) continue;
    listed[static_cast<std::size_t>(index)] = true;
    FSelection.push_back(index);
    added.push_back(index);
  }
  if (dropped.empty() && added.empty()) return;
  // The current entry is the one met last; without new ones it stays, unless it left the band.
  int current = FSelectedImage;
  if (!added.empty()) {
    current = added.back();
  } else if (std::ranges::find(FSelection, current) == FSelection.end()) {
    current = FSelection.empty() ? -1 : FSelection.back();
  }
  if (current != FSelectedImage) CheckInCurrentImage();
  FSelectedImage = current;
  SelectionChanged();
  for (const int index : dropped) DoImageDeselect(index);
  for (const int index : added) DoImageSelect(index);
}

void TLumoraMView::SelectionChanged() {
  NotifyListeners(kViewNotifyChanged);
  update();
}

void TLumoraMView::CheckInCurrentImage() {
  const std::lock_guard lock(LoadingLock());
  if (FCurrentImage) FEntries.ImageStore().ReleaseBitmap(FCurrentImage, true);
  ForgetCurrentImage();
}

bool TLumoraMView::SelectionChangeAllowed() {
  bool allow = true;
  if (OnSelectionChanging) OnSelectionChanging(*this, allow);
  return allow;
}

void TLumoraMView::DoImageSelect(int index) {
  if (HandlingUserInput() && OnImageSelect) OnImageSelect(*this, index);
}

void TLumoraMView::DoImageDeselect(int index) {
  if (HandlingUserInput() && OnImageDeselect) OnImageDeselect(*this, index);
}

// ---- ranges and regions ------------------------------------------------------------------------------

std::vector<int> TLumoraMView::RangeBetween(int from, int to, bool block) const {
  std::vector<int> range;
  if (!IsValidIndex(from) || !IsValidIndex(to)) return range;
  if (!block) {
    range = walk(from, to);
  } else {
    const int columns = std::max(ColumnCount(), 1);
    for (const int row : walk(from / columns, to / columns)) {
      for (const int col : walk(from % columns, to % columns)) {
        const std::int64_t index = std::int64_t{row} * columns + col;
        if (index < ImageCount()) range.push_back(static_cast<int>(index));
      }
    }
  }
  std::erase(range, to);
  return range;
}

std::vector<int> TLumoraMView::EntriesInBand(TPoint from, TPoint to) const {
  std::vector<int> met;
  const int count = ImageCount();
  if (count == 0 || FDisplayMode == TLMMDisplayMode::mdSingle) return met;
  const TLMGridLayout layout = Layout();
  const TLMGridPlacement& placement = layout.Placement();
  const int columns = std::max(placement.Columns, 1);
  const int rows = std::max(layout.RowCount(), 1);
  const int pitchWidth = std::max(placement.PitchWidth, 1), pitchHeight = std::max(placement.PitchHeight, 1);
  const TSize cell = layout.ThumbSize(1);
  const TRect band{std::min(from.X, to.X), std::min(from.Y, to.Y), std::max(from.X, to.X) + 1,
                   std::max(from.Y, to.Y) + 1};
  // The slots (visual columns) and rows whose pitch areas the band's corners lie in, walked from
  // the corner the drag started at; each cell met is then checked against the band, so a band
  // over the gaps alone meets nothing.
  const auto slot_of = [&](int x) {
    return std::clamp(floor_div(std::int64_t{x} - placement.OriginX, pitchWidth), 0, columns - 1);
  };
  const auto row_of = [&](int y) {
    return std::clamp(floor_div(std::int64_t{y} - placement.OriginY, pitchHeight), 0, rows - 1);
  };
  for (const int row : walk(row_of(from.Y), row_of(to.Y))) {
    for (const int slot : walk(slot_of(from.X), slot_of(to.X))) {
      const int col = placement.RightToLeft ? columns - 1 - slot : slot;
      const std::int64_t index = std::int64_t{row} * columns + col;
      if (index >= count) continue;
      const TLMCellPlace place = layout.CellPlace(static_cast<int>(index));
      if (!IntersectRect(Bounds(place.X, place.Y, cell.cx, cell.cy), band).IsEmpty())
        met.push_back(static_cast<int>(index));
    }
  }
  return met;
}

// ---- keyboard navigation -----------------------------------------------------------------------------

int TLumoraMView::MoveTarget(TLMSelectionMove direction) const {
  const int count = ImageCount();
  if (count == 0) return -1;
  const int last = count - 1;
  const int current = FSelectedImage;
  if (direction == lmsmHome) return 0;
  if (direction == lmsmEnd) return last;
  if (current < 0) return moves_back(direction) ? -1 : 0;  // nothing selected: forward starts at 0
  const TSize pitch = ThumbSize(2);
  const bool oneRow = FGridWidth == 0 || FEffectiveColumns == 0;
  const int columns = oneRow ? 1 : std::max(ColumnCount(), 1);
  // A page is the rows that fit (in a one-row grid, the columns that fit), at least one.
  const int page = oneRow ? std::max((ClientWidth() - FHorizBorder) / std::max(pitch.cx, 1), 1)
                          : columns * std::max((ClientHeight() - FVertBorder) / std::max(pitch.cy, 1), 1);
  switch (direction) {
    case lmsmPrevious: return current - 1;
    case lmsmNext: return current < last ? current + 1 : -1;
    case lmsmUp: return current - columns;
    case lmsmDown: return current + columns <= last ? current + columns : -1;
    case lmsmPageUp: return current > 0 ? std::max(current - page, 0) : -1;
    case lmsmPageDown: return current < last ? std::min(current + page, last) : -1;
    case lmsmHome:
    case lmsmEnd: break;
  }
  return -1;
}

void TLumoraMView::MoveSelection(TLMSelectionMove direction, int rangeStart, bool additive) {
  if (FPlaying) return;
  // The mouse resting on a cell must not take the hover back until it moves.
  SetHoverImage(-1);
  FHoverWaits = true;
  FHoverOrigin.reset();
  if (FDisplayMode == TLMMDisplayMode::mdSingle) {
    const int frame = direction == lmsmHome  ? 0
                      : direction == lmsmEnd ? ImageCount() - 1
                                             : FVisibleFrame + (moves_back(direction) ? -1 : 1);
    SetVisibleFrame(frame);
    return;
  }
  const int target = MoveTarget(direction);
  if (!IsValidIndex(target)) return;
  const bool range = FEnableMultiSelect && IsValidIndex(rangeStart);
  if (range) {
    DeselectAll();
    AddToSelection(RangeBetween(rangeStart, target, false));
    SelectEntry(target, true, true);
  } else {
    SelectEntry(target, additive, false);
  }
  const TPoint before{FViewX, FViewY};
  if (!CellFullyVisible(target)) ScrollToMoved(direction, target);
  FAnchor = range ? rangeStart : -1;
  if (before != TPoint{FViewX, FViewY}) DoViewChange(0);
}

bool TLumoraMView::CellFullyVisible(int index) const {
  const TLMImageInfo* record = Record(index);
  if (!record) return false;
  const TSize cell = ThumbSize(1);
  return record->X >= FViewX && record->Y >= FViewY &&
         std::int64_t{record->X} + cell.cx <= std::int64_t{FViewX} + ClientWidth() &&
         std::int64_t{record->Y} + cell.cy <= std::int64_t{FViewY} + ClientHeight();
}

void TLumoraMView::ScrollToMoved(TLMSelectionMove direction, int target) {
  const TLMImageInfo& record = *Record(target);
  const TSize cell = ThumbSize(1);
  const int right = record.X + cell.cx, bottom = record.Y + cell.cy;
  switch (direction) {
    case lmsmPrevious: SetViewXY(record.X - FHorizBorder, record.Y - FVertBorder); break;
    case lmsmNext:
      SetViewXY(right + FHorizBorder - ClientWidth(), bottom + FVertBorder - ClientHeight());
      break;
    case lmsmUp:
    case lmsmPageUp:
      SetViewY(record.Y - FVertBorder);
      if (!CellFullyVisible(target)) SetViewX(record.X - FHorizBorder);
      break;
    case lmsmHome: SetViewXY(0, 0); break;
    case lmsmDown:
    case lmsmPageDown:
    case lmsmEnd:
      SetViewY(bottom - ClientHeight());
      if (!CellFullyVisible(target)) SetViewX(right - ClientWidth());
      break;
  }
}

}  // namespace lumora
