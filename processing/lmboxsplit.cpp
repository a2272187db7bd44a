// Box split. Box variances are in cell units and divided by the image's pixel count, so that boxes
// of different sizes compare by how much of the image's error they hold. A cut is searched only
// between the midpoints of the box's lower bound and mean and of its mean and upper bound, by the
// separation score m / (n - m) × (mean - t)² (m pixels up to the cut, t their running first
// moment over n), which vanishes at both ends of the box and is largest where a sizeable share of
// the pixels lies on each side of the cut.
#include "processing/lmboxsplit.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lumora {

TLMBoxSplit::TLMBoxSplit(int colorCount)
    : FColorCount(std::clamp(colorCount, 1, 256)), FHistogram(kCellCount, 0), FCellBox(kCellCount, 0) {}

void TLMBoxSplit::AddRow(const TRGB* row, int width) {
  std::int64_t* histogram = FHistogram.data();
  for (int x = 0; x < width; ++x) ++histogram[CellOf(row[x])];
  FTotal += width;
}

TLMBoxSplit::TBox TLMBoxSplit::WholeCube() const {
  TBox box;
  box.Low = {0, 0, 0};
  box.High = {kCellsPerChannel, kCellsPerChannel, kCellsPerChannel};
  for (int r = 0; r < kCellsPerChannel; ++r)
    for (int g = 0; g < kCellsPerChannel; ++g)
      for (int b = 0; b < kCellsPerChannel; ++b) {
        const std::int64_t count = Cell(r, g, b);
        box.Marginal[0][r] += count;
        box.Marginal[1][g] += count;
        box.Marginal[2][b] += count;
      }
  box.Count = FTotal;
  Measure(box);
  return box;
}

// Marginal histograms and pixel count from the cube cells inside the box's bounds, then the
// bounds tightened to the cells that hold pixels. False for a box without pixels.
bool TLMBoxSplit::Recount(TBox& box) const {
  box.Marginal = {};
  box.Count = 0;
  for (int r = box.Low[0]; r < box.High[0]; ++r)
    for (int g = box.Low[1]; g < box.High[1]; ++g)
      for (int b = box.Low[2]; b < box.High[2]; ++b) {
        const std::int64_t count = Cell(r, g, b);
        box.Marginal[0][r] += count;
        box.Marginal[1][g] += count;
        box.Marginal[2][b] += count;
        box.Count += count;
      }
  if (box.Count == 0) return false;
  for (int channel = 0; channel < 3; ++channel) {
    const auto& marginal = box.Marginal[channel];
    while (marginal[box.Low[channel]] == 0) ++box.Low[channel];
    while (marginal[box.High[channel] - 1] == 0) --box.High[channel];
  }
  return true;
}

void TLMBoxSplit::Measure(TBox& box) const {
  const double n = static_cast<double>(box.Count);
  double sum = 0;
  for (int channel = 0; channel < 3; ++channel) {
    double first = 0, second = 0;
    for (int v = box.Low[channel]; v < box.High[channel]; ++v) {
      const double count = static_cast<double>(box.Marginal[channel][v]);
      first += v * count;
      second += static_cast<double>(v) * v * count;
    }
    const double mean = first / n;
    box.Mean[channel] = mean;
    sum += second - mean * mean * n;
  }
  box.Variance = sum / static_cast<double>(FTotal);
}

// Cuts box along channel at the best-scoring cell; lower keeps the cells up to and including it.
bool TLMBoxSplit::Cut(const TBox& box, int channel, TBox& lower, TBox& upper) const {
  const int low = box.Low[channel], high = box.High[channel];
  if (high - low <= 1) return false;
  const auto& marginal = box.Marginal[channel];
  const double n = static_cast<double>(box.Count), mean = box.Mean[channel];
  const int first = static_cast<int>(std::nearbyint((low + mean) / 2));
  const int last = static_cast<int>(std::nearbyint((mean + high) / 2));
  double m = 0, t = 0, bestScore = -1;
  int cut = -1;
  for (int v = low; v < high && v <= last; ++v) {
    m += static_cast<double>(marginal[v]);
    t += v * static_cast<double>(marginal[v]) / n;
    if (m >= n) break;
    if (v < first) continue;
    const double score = m / (n - m) * (mean - t) * (mean - t);
    if (score > bestScore) {
      bestScore = score;
      cut = v;
    }
  }
  if (cut < 0) return false;
  lower = box;
  upper = box;
  lower.High[channel] = cut + 1;
  upper.Low[channel] = cut + 1;
  if (!Recount(lower) || !Recount(upper)) return false;
  Measure(lower);
  Measure(upper);
  return true;
}

// Splits box along the channel whose halves leave the least variance; box becomes the lower half.
bool TLMBoxSplit::Split(TBox& box, TBox& upper) const {
  double bestSum = std::numeric_limits<double>::infinity();
  TBox lowerHalf, upperHalf, bestLower, bestUpper;
  for (int channel = 0; channel < 3; ++channel) {
    if (!Cut(box, channel, lowerHalf, upperHalf)) continue;
    const double sum = lowerHalf.Variance + upperHalf.Variance;
    if (sum < bestSum) {
      bestSum = sum;
      bestLower = lowerHalf;
      bestUpper = upperHalf;
    }
  }
  if (bestSum == std::numeric_limits<double>::infinity()) return false;
  box = bestLower;
  upper = bestUpper;
  return true;
}

int TLMBoxSplit::Build(std::span<TRGB> palette) {
  if (FTotal == 0) return 0;
  std::vector<TBox> boxes;
  boxes.reserve(FColorCount);
  boxes.push_back(WholeCube());
  while (static_cast<int>(boxes.size()) < FColorCount) {
    const auto widest = std::max_element(boxes.begin(), boxes.end(), [](const TBox& a, const TBox& b) {
      return a.Variance < b.Variance;  // max_element keeps the first of equal maxima
    });
    if (!(widest->Variance > 0)) break;
    TBox upper;
    if (Split(*widest, upper)) {
      boxes.push_back(upper);
    } else {
      widest->Variance = 0;  // unsplittable: never picked again
    }
  }
  const int count = std::min(static_cast<int>(boxes.size()), static_cast<int>(palette.size()));
  for (int i = 0; i < count; ++i) {
    const TBox& box = boxes[i];
    const auto level = [&](int channel) {
      return static_cast<std::uint8_t>(std::nearbyint(box.Mean[channel]) * (256 / kCellsPerChannel));
    };
    palette[i] = CreateRGB(level(0), level(1), level(2));
    for (int r = box.Low[0]; r < box.High[0]; ++r)
      for (int g = box.Low[1]; g < box.High[1]; ++g)
        for (int b = box.Low[2]; b < box.High[2]; ++b) FCellBox[r << 10 | g << 5 | b] = static_cast<std::uint8_t>(i);
  }
  return count;
}

void TLMBoxSplit::MapRow(const TRGB* row, std::uint8_t* indexes, int width) const {
  const std::uint8_t* cellBox = FCellBox.data();
  for (int x = 0; x < width; ++x) indexes[x] = cellBox[CellOf(row[x])];
}

}  // namespace lumora
