// Row-level access for the resampling passes, independent of where an image's pixels live: a pass
// asks for one row pointer per row and walks the row itself (no per-pixel calls), so the same pass
// serves memory images, file-backed images and plain buffers in tests and benchmarks.
//
// Invariants: a row pointer is valid until the next Row call on the same accessor, unless the
// accessor is Concurrent, in which case every row pointer stays valid for the whole pass and Row
// may be called from several threads at once. Samples of the 16-bit layouts are native-endian,
// which on the little-endian hosts we build for is the stored order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "image/lmxbitmaps.h"

namespace lumora {

// How the samples of a row are laid out.
enum class TSampleLayout : std::uint8_t {
  slBits1,   // 1 bit per pixel, bit 7 leftmost, 1 = white; read as gray 0 / 255
  slGray8,
  slBGR24,   // blue, green, red
  slGray16,
  slRGB48,   // red, green, blue, 16 bits each
};

constexpr int ChannelsOf(TSampleLayout layout) {
  return layout == TSampleLayout::slBGR24 || layout == TSampleLayout::slRGB48 ? 3 : 1;
}
constexpr bool IsWide(TSampleLayout layout) {
  return layout == TSampleLayout::slGray16 || layout == TSampleLayout::slRGB48;
}

struct TRowSource {
  int Width = 0;
  int Height = 0;
  TSampleLayout Layout = TSampleLayout::slBGR24;
  std::function<const std::uint8_t*(int row)> Row;
  bool Concurrent = false;
};

struct TRowTarget {
  int Width = 0;
  int Height = 0;
  TSampleLayout Layout = TSampleLayout::slBGR24;
  std::function<std::uint8_t*(int row)> Row;
  bool Concurrent = false;
};

// Reports whole percentages to a progress event, each value once (only when it changes). Passes
// running in bands report from their first band only, which runs on the calling thread.
class TProgressReporter {
public:
  TProgressReporter() = default;
  TProgressReporter(TLMProgressEvent event, void* sender) : FEvent(std::move(event)), FSender(sender) {}

  void Report(int percent) {
    if (!FEvent || percent == FLast) return;
    FLast = percent;
    FEvent(FSender, percent);
  }

private:
  TLMProgressEvent FEvent;
  void* FSender = nullptr;
  int FLast = -1;
};

// Row conversions shared by the passes.
void ExpandBitsToGray(const std::uint8_t* bits, int width, std::uint8_t* gray);  // 0 -> 0, 1 -> 255
void GrayToBGR(const std::uint8_t* gray, int width, std::uint8_t* bgr);
void BGRToBGRX(const std::uint8_t* bgr, int width, std::uint8_t* bgrx);         // fourth byte 0

// Rows of an intermediate image that are computed in increasing order and kept while a window of
// at most Capacity rows still needs them. A request must not reach back further than Capacity rows
// behind the highest row requested so far.
template <typename T>
class TRowWindow {
public:
  TRowWindow(int capacity, std::size_t rowSize)
      : FCapacity(std::max(capacity, 1)), FRowSize(rowSize), FData(FCapacity * rowSize) {}

  // Row `row`; fill(y, out) computes every row y not yet computed up to it.
  template <typename TFill>
  T* Get(int row, TFill&& fill) {
    if (row >= FNext) {
      for (int y = std::max(FNext, row - FCapacity + 1); y <= row; ++y) fill(y, Slot(y));
      FNext = row + 1;
    }
    return Slot(row);
  }

private:
  T* Slot(int row) { return FData.data() + static_cast<std::size_t>(row % FCapacity) * FRowSize; }

  int FCapacity;
  std::size_t FRowSize;
  std::vector<T> FData;
  int FNext = 0;
};

}  // namespace lumora
