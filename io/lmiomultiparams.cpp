// Per-frame parameter records that follow the frame list of their container.
#include "io/lmiomultiparams.h"

#include <algorithm>

#include "io/lmioparams.h"

namespace lumora {

TIOMultiParams::TIOMultiParams() = default;
TIOMultiParams::~TIOMultiParams() = default;

bool TIOMultiParams::IsFilled(int index) const { return Valid(index) && FSlots[index] != nullptr; }

TIOParams* TIOMultiParams::Params(int index) {
  if (!Valid(index)) return nullptr;
  auto& slot = FSlots[index];
  if (!slot) {
    slot = std::make_unique<TIOParams>();
    // The previous frame's encoding choices; an empty previous slot would get them from the
    // filled one before it, so the nearest filled slot gives the same choices.
    for (int previous = index - 1; previous >= 0; --previous) {
      if (FSlots[previous]) {
        slot->AssignCompressionInfo(*FSlots[previous]);
        break;
      }
    }
  }
  return slot.get();
}

void TIOMultiParams::Empty(int index) {
  if (Valid(index)) FSlots[index].reset();
}

void TIOMultiParams::Change(TIOMultiParamsChange change, int index, int newIndex, std::span<const int> indexes) {
  switch (change) {
    case TIOMultiParamsChange::mpInsert:
      Insert(index);
      break;
    case TIOMultiParamsChange::mpDelete:
      Delete(index);
      break;
    case TIOMultiParamsChange::mpMove:
      Move(index, newIndex);
      break;
    case TIOMultiParamsChange::mpExchange:
      Exchange(index, newIndex);
      break;
    case TIOMultiParamsChange::mpMoveSet:
      MoveSet(indexes, index);
      break;
    case TIOMultiParamsChange::mpClear:
      FSlots.clear();
      break;
    case TIOMultiParamsChange::mpGrow:
      Grow(index);
      break;
  }
}

void TIOMultiParams::Insert(int index) {
  if (index < 0) return;
  FSlots.insert(FSlots.begin() + std::min(index, Count()), nullptr);
}

void TIOMultiParams::Delete(int index) {
  if (Valid(index)) FSlots.erase(FSlots.begin() + index);
}

void TIOMultiParams::Move(int index, int newIndex) {
  if (!Valid(index) || newIndex < 0 || index == newIndex) return;
  auto record = std::move(FSlots[index]);
  FSlots.erase(FSlots.begin() + index);
  FSlots.insert(FSlots.begin() + std::min(newIndex, Count()), std::move(record));
}

void TIOMultiParams::Exchange(int index, int other) {
  if (Valid(index) && Valid(other)) std::swap(FSlots[index], FSlots[other]);
}

// The moved slots are taken out in the given order (each index once), put before the slot that
// stood at position, and the places they left are dropped.
void TIOMultiParams::MoveSet(std::span<const int> indexes, int position) {
  if (position < 0) return;
  std::vector<bool> moving(FSlots.size(), false);
  std::vector<std::unique_ptr<TIOParams>> moved;
  for (const int index : indexes) {
    if (!Valid(index) || moving[index]) continue;
    moving[index] = true;
    moved.push_back(std::move(FSlots[index]));
  }
  std::vector<std::unique_ptr<TIOParams>> result;
  result.reserve(FSlots.size());
  const auto insertMoved = [&] {
    for (auto& record : moved) result.push_back(std::move(record));
  };
  for (int i = 0; i < Count(); ++i) {
    if (i == position) insertMoved();
    if (!moving[i]) result.push_back(std::move(FSlots[i]));
  }
  if (position >= Count()) insertMoved();
  FSlots = std::move(result);
}

void TIOMultiParams::Grow(int count) {
  if (count > Count()) FSlots.resize(static_cast<std::size_t>(count));
}

}  // namespace lumora
