// TIOMultiParams: one parameter record per frame of a multi-frame image, as a list indexed by
// frame number whose slots may be empty. It follows the frame list of its container through one
// change operation at a time, so slot i always describes frame i.
//
// Invariants: the list owns its records; an empty slot gets a record (without owner) on first
// access, seeded with the encoding choices of the record before it; indexes outside the list give
// no record and change nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumora {

class TIOParams;

// Change operations, in their documented numbering.
enum class TIOMultiParamsChange : std::uint8_t {
  mpInsert = 1,    // an empty slot at index (appended beyond the end)
  mpDelete = 2,    // the slot at index, freeing its record
  mpMove = 3,      // the slot at index to newIndex (to the end when newIndex is beyond it)
  mpExchange = 4,  // the slots at index and newIndex
  mpMoveSet = 5,   // the slots at indexes, in that order, to position index
  mpClear = 6,     // every slot
  mpGrow = 7,      // empty slots appended until the list holds index slots
};

class TIOMultiParams {
public:
  TIOMultiParams();
  TIOMultiParams(const TIOMultiParams&) = delete;
  TIOMultiParams& operator=(const TIOMultiParams&) = delete;
  ~TIOMultiParams();

  int Count() const { return static_cast<int>(FSlots.size()); }
  // The record of frame index, created on first access; nullptr outside the list.
  TIOParams* Params(int index);
  // Whether slot index holds a record already (no record is created).
  bool IsFilled(int index) const;
  // Frees the record of slot index, which is empty again.
  void Empty(int index);

  void Change(TIOMultiParamsChange change, int index, int newIndex = 0, std::span<const int> indexes = {});

private:
  void Insert(int index);
  void Delete(int index);
  void Move(int index, int newIndex);
  void Exchange(int index, int other);
  void MoveSet(std::span<const int> indexes, int position);
  void Grow(int count);
  bool Valid(int index) const { return index >= 0 && index < Count(); }

  std::vector<std::unique_ptr<TIOParams>> FSlots;
};

}  // namespace lumora
