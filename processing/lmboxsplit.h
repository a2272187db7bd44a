// The variance-minimising box split: a palette of at most N colours chosen on a 5-bit-per-channel
// histogram. The colour cube is cut, one box at a time, where the cut separates the box's pixels
// best along one channel, always splitting the box of largest variance, until there are N boxes or
// no box can be split any more. Each box gives one palette entry (its mean) and maps every cell it
// covers to its index.
//
// After the histogram pass the work is on the 32768 cells, never on pixels, and mapping a colour
// is one table lookup. Boxes are disjoint; cells covered by no box (colours absent from the image)
// map to index 0.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "image/lmpixelformats.h"

namespace lumora {

class TLMBoxSplit {
public:
  static constexpr int kCellBits = 5;
  static constexpr int kCellsPerChannel = 1 << kCellBits;
  static constexpr int kCellCount = kCellsPerChannel * kCellsPerChannel * kCellsPerChannel;

  // Cell of a colour: (R shr 3) × 1024 + (G shr 3) × 32 + (B shr 3).
  static constexpr int CellOf(TRGB c) { return (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3); }

  explicit TLMBoxSplit(int colorCount);

  // Histogram pass: call for every row of the image.
  void AddRow(const TRGB* row, int width);
  // Splits the cube and writes one entry per box into palette (which has at least colorCount
  // entries); returns the number of boxes. Call once, after the last AddRow.
  int Build(std::span<TRGB> palette);

  int ColorIndex(TRGB c) const { return FCellBox[CellOf(c)]; }
  void MapRow(const TRGB* row, std::uint8_t* indexes, int width) const;

private:
  struct TBox {
    double Variance = 0;
    std::array<double, 3> Mean{};
    std::int64_t Count = 0;
    std::array<std::array<std::int64_t, kCellsPerChannel>, 3> Marginal{};  // per channel (R, G, B)
    std::array<int, 3> Low{}, High{};  // bounds [Low, High) in cells
  };

  TBox WholeCube() const;
  bool Recount(TBox& box) const;
  void Measure(TBox& box) const;
  bool Cut(const TBox& box, int channel, TBox& lower, TBox& upper) const;
  bool Split(TBox& box, TBox& upper) const;
  std::int64_t& Cell(int r, int g, int b) { return FHistogram[r << 10 | g << 5 | b]; }
  std::int64_t Cell(int r, int g, int b) const { return FHistogram[r << 10 | g << 5 | b]; }

  int FColorCount;
  std::int64_t FTotal = 0;
  std::vector<std::int64_t> FHistogram;
  std::vector<std::uint8_t> FCellBox;
};

}  // namespace lumora
