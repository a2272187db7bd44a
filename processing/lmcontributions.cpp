// Building the contribution lists of the kernel filters and of the area resampler.
#include "processing/lmcontributions.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <utility>

namespace lumora {

namespace {

constexpr std::int32_t kKernelWeightSum = 256;   // weights of the kernel filters are k × 256
constexpr int kAreaFractionBits = 14;            // fixed point of the area resampler's enlargement
constexpr std::int32_t kAreaOne = 1 << kAreaFractionBits;
constexpr double kEdgeSnap = 1e-4;               // a run boundary this close to a pixel edge is that edge

// A tap beyond an edge is reflected back into the image (and, for sources narrower than the
// kernel, clamped).
int mirror_index(std::int64_t j, int size) {
  if (j < 0) j = -j;
  if (j >= size) j = 2 * std::int64_t{size} - 1 - j;
  return static_cast<int>(std::clamp<std::int64_t>(j, 0, size - 1));
}

// Collects (index, weight) taps and merges those that land on the same index into one dense run.
template <typename TWeight>
class TTapRun {
public:
  void Clear() { FTaps.clear(); }
  bool Empty() const { return FTaps.empty(); }
  void Add(int index, TWeight weight) { FTaps.emplace_back(index, weight); }

  // The first index and the merged weights from it on.
  std::pair<int, std::span<TWeight>> Merge() {
    if (FTaps.empty()) return {0, {}};
    const auto [lo, hi] = std::minmax_element(FTaps.begin(), FTaps.end(),
                                              [](const auto& a, const auto& b) { return a.first < b.first; });
    const int first = lo->first;
    FDense.assign(static_cast<std::size_t>(hi->first - first + 1), TWeight{});
    for (const auto& [index, weight] : FTaps) FDense[index - first] += weight;
    return {first, FDense};
  }

private:
  std::vector<std::pair<int, TWeight>> FTaps;
  std::vector<TWeight> FDense;
};

double position_scale(int sourceSize, int destSize) {
  if (sourceSize == 1 || destSize == 1) return static_cast<double>(destSize) / sourceSize;
  return static_cast<double>(destSize - 1) / (sourceSize - 1);
}

// Taps of destination index i centred on source position centre.
void collect_kernel_taps(const TResampleKernel& kernel, double centre, double scale, double weightScale,
                         int sourceSize, TTapRun<std::int32_t>& taps) {
  const bool reducing = scale < 1;
  const double reach = reducing ? kernel.Support / scale : kernel.Support;
  const auto from = static_cast<std::int64_t>(std::floor(centre - reach));
  const auto to = static_cast<std::int64_t>(std::ceil(centre + reach));
  for (std::int64_t j = from; j <= to; ++j) {
    const double x = reducing ? (centre - j) * scale : centre - j;
    const auto weight = static_cast<std::int32_t>(std::nearbyint(kernel.Weight(x) * weightScale));
    if (weight != 0) taps.Add(mirror_index(j, sourceSize), weight);
  }
}

// Cubic convolution with a = -1.
double cubic_weight(double t) {
  t = std::abs(t);
  if (t < 1) return (t - 2) * t * t + 1;
  if (t < 2) return ((-t + 5) * t - 8) * t + 4;
  return 0;
}

double snap_to_edge(double position) {
  const double edge = std::nearbyint(position);
  return std::abs(position - edge) < kEdgeSnap ? edge : position;
}

// Enlarging: the value of each run of [a, b) between source pixel edges is interpolated at the
// run's centre; the run weighs its share of the covered length.
void collect_enlarging_area_taps(bool bicubic, double a, double b, int sourceSize, TTapRun<double>& taps) {
  auto add = [&](std::int64_t j, double weight) {
    taps.Add(static_cast<int>(std::clamp<std::int64_t>(j, 0, sourceSize - 1)), weight);
  };
  const double length = b - a;
  for (double u = a; u < b;) {
    const double v = std::min(b, std::floor(u) + 1);
    const double share = (v - u) / length;
    const double p = (u + v) / 2 - 0.5;  // in source pixel-centre coordinates
    const double j0 = std::floor(p);
    const double t = p - j0;
    const auto j = static_cast<std::int64_t>(j0);
    if (bicubic) {
      add(j - 1, cubic_weight(1 + t) * share);
      add(j, cubic_weight(t) * share);
      add(j + 1, cubic_weight(1 - t) * share);
      add(j + 2, cubic_weight(2 - t) * share);
    } else {
      add(j, (1 - t) * share);
      add(j + 1, t * share);
    }
    u = v;
  }
}

// Fixed point with kAreaFractionBits bits whose sum is exactly kAreaOne: the rounding error goes to
// the heaviest weight.
std::vector<std::int32_t> to_fixed_point(std::span<const double> weights) {
  std::vector<std::int32_t> fixed(weights.size());
  std::int32_t sum = 0;
  std::size_t heaviest = 0;
  for (std::size_t k = 0; k < weights.size(); ++k) {
    fixed[k] = static_cast<std::int32_t>(std::nearbyint(weights[k] * kAreaOne));
    sum += fixed[k];
    if (std::abs(weights[k]) > std::abs(weights[heaviest])) heaviest = k;
  }
  if (!fixed.empty()) fixed[heaviest] += kAreaOne - sum;
  return fixed;
}

}  // namespace

void TContributionTable::Add(int first, std::span<const std::int32_t> weights, std::int32_t divisor,
                             std::int32_t bias) {
  while (!weights.empty() && weights.front() == 0) {
    weights = weights.subspan(1);
    ++first;
  }
  while (!weights.empty() && weights.back() == 0) weights = weights.first(weights.size() - 1);

  TEntry entry;
  entry.First = weights.empty() ? 0 : first;
  entry.Count = static_cast<int>(weights.size());
  entry.Offset = static_cast<std::int64_t>(FWeights.size());
  entry.Divisor = divisor;
  entry.Bias = bias;
  entry.RoundingOffset = bias + 0.5;
  entry.Reciprocal = 1.0 / divisor;
  entry.RoundingOffsetF = static_cast<float>(entry.RoundingOffset);
  entry.ReciprocalF = 1.0f / static_cast<float>(divisor);
  const bool powerOfTwo = (divisor & (divisor - 1)) == 0;
  entry.Shift = powerOfTwo ? std::countr_zero(static_cast<std::uint32_t>(divisor)) : 0;
  FEntries.push_back(entry);
  FMaxCount = std::max(FMaxCount, entry.Count);

  const std::size_t padded = (weights.size() + kPadding - 1) / kPadding * kPadding;
  FWeights.insert(FWeights.end(), weights.begin(), weights.end());
  FWeights.resize(FWeights.size() + padded - weights.size(), 0);

  std::int64_t magnitude = std::abs(std::int64_t{bias});
  for (const std::int32_t w : weights) {
    magnitude += std::int64_t{255} * std::abs(std::int64_t{w});
    if (w < std::numeric_limits<std::int16_t>::min() || w > std::numeric_limits<std::int16_t>::max())
      FFitsInt16 = false;
  }
  if (magnitude > std::numeric_limits<std::int32_t>::max()) FFitsInt16 = false;
  // Floats carry 24 bits: sums below 2^24 are exact, and with sums below 2^21 the quotient's
  // relative error of 2^-23 stays under 0.5 / Divisor.
  if (!powerOfTwo && FNormalization == TNormalization::nmShift) FNormalization = TNormalization::nmFloat;
  if (!powerOfTwo && magnitude + 1 >= (std::int64_t{1} << 21)) FNormalization = TNormalization::nmDouble;
  if (FFitsInt16) {
    FWeights16.reserve(FWeights.size());
    for (std::size_t k = FWeights16.size(); k < FWeights.size(); ++k)
      FWeights16.push_back(static_cast<std::int16_t>(FWeights[k]));
  } else {
    FWeights16.clear();
  }
}

TContributionTable KernelContributions(const TResampleKernel& kernel, int sourceSize, int destSize) {
  TContributionTable table(sourceSize);
  const double scale = position_scale(sourceSize, destSize);
  const double weightScale = scale < 1 ? kKernelWeightSum * scale : kKernelWeightSum;
  TTapRun<std::int32_t> taps;
  for (int i = 0; i < destSize; ++i) {
    const double centre = i / scale;
    taps.Clear();
    collect_kernel_taps(kernel, centre, scale, weightScale, sourceSize, taps);
    if (taps.Empty()) collect_kernel_taps(kernel, centre, scale, 1, sourceSize, taps);
    auto [first, weights] = taps.Merge();
    std::int64_t sum = std::accumulate(weights.begin(), weights.end(), std::int64_t{0});
    if (sum == 0) sum = kKernelWeightSum;
    if (sum < 0) {  // s div t == (-s) div (-t): keep the divisor positive
      for (std::int32_t& w : weights) w = -w;
      sum = -sum;
    }
    table.Add(first, weights, static_cast<std::int32_t>(sum), 0);
  }
  return table;
}

TContributionTable AreaContributions(bool bicubic, int sourceSize, int destSize) {
  TContributionTable table(sourceSize);
  if (destSize <= sourceSize) {
    // In units of 1 / destSize source pixels every boundary is an integer: source pixel j spans
    // [j × dest, (j + 1) × dest) and destination pixel i spans [i × source, (i + 1) × source).
    const std::int64_t g = std::gcd(sourceSize, destSize);
    const auto divisor = static_cast<std::int32_t>(sourceSize / g);
    std::vector<std::int32_t> weights;
    for (std::int64_t i = 0; i < destSize; ++i) {
      const std::int64_t a = i * sourceSize;
      const std::int64_t b = a + sourceSize;
      const std::int64_t first = a / destSize;
      const std::int64_t last = (b - 1) / destSize;
      weights.clear();
      for (std::int64_t j = first; j <= last; ++j)
        weights.push_back(static_cast<std::int32_t>(
            (std::min(b, (j + 1) * destSize) - std::max(a, j * destSize)) / g));
      table.Add(static_cast<int>(first), weights, divisor, divisor / 2);
    }
    return table;
  }
  const double ratio = static_cast<double>(sourceSize) / destSize;
  TTapRun<double> taps;
  for (int i = 0; i < destSize; ++i) {
    taps.Clear();
    collect_enlarging_area_taps(bicubic, snap_to_edge(i * ratio), snap_to_edge((i + 1) * ratio),
                                sourceSize, taps);
    const auto [first, weights] = taps.Merge();
    table.Add(first, to_fixed_point(weights), kAreaOne, kAreaOne / 2);
  }
  return table;
}

}  // namespace lumora
