// The fast linear/box resampler: per-column and per-row plans, the two passes, and the banded
// driver. Intermediate values are 32-bit (enlarging may overshoot 0 .. 255 before the vertical
// pass clamps); sums are 64-bit so that no image size can overflow them.
#include "processing/lmfastresample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "processing/lmbands.h"

namespace lumora {

namespace {

int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

template <typename TSample>
constexpr std::int64_t kMaxSample = TSample(~TSample{0});

// floor(sum / count) for 0 <= sum <= maxSample × count. A multiply by floor(2^32 / count) + 1 and
// a shift is exact while sum × count < 2^32; beyond that a double multiply is (the quotient stays
// at least 0.5 / count away from the next integer, far above double rounding error).
class TMean {
public:
  TMean() = default;
  TMean(int count, std::int64_t maxSample)
      : FMagic(maxSample * count * count < (std::int64_t{1} << 32) ? (std::uint64_t{1} << 32) / count + 1 : 0),
        FReciprocal(1.0 / count) {}

  std::int64_t Of(std::uint64_t sum) const {
    if (FMagic) return static_cast<std::int64_t>((sum * FMagic) >> 32);
    return static_cast<std::int64_t>((static_cast<double>(sum) + 0.5) * FReciprocal);
  }

private:
  std::uint64_t FMagic = 0;
  double FReciprocal = 1;
};

// The source pixels one destination column (or row) is made of.
struct TSpan {
  int First = 0;     // x0
  int Last = 0;      // x1 (reducing) or the interpolation partner (enlarging)
  double Fraction = 0;
  TMean Mean;
};

std::vector<TSpan> column_plan(int sourceWidth, int destWidth, int from, int to, std::int64_t maxSample) {
  const double sx = static_cast<double>(destWidth) / sourceWidth;
  std::vector<TSpan> plan;
  plan.reserve(static_cast<std::size_t>(to - from));
  for (int i = from; i < to; ++i) {
    TSpan span;
    span.First = std::min(round_even(i / sx), sourceWidth - 1);
    if (sx > 1) {
      span.Fraction = i / sx - span.First;
      span.Last = std::min(span.First + 1, sourceWidth - 1);
    } else {
      span.Last = std::clamp(round_even(std::min(i + 1, destWidth - 1) / sx + 1e-10), span.First, sourceWidth - 1);
      span.Mean = TMean(span.Last - span.First + 1, maxSample);
    }
    plan.push_back(span);
  }
  return plan;
}

std::vector<TSpan> row_plan(int sourceHeight, int destHeight, int from, int to) {
  const double sy = static_cast<double>(destHeight) / sourceHeight;
  std::vector<TSpan> plan;
  plan.reserve(static_cast<std::size_t>(to - from));
  for (int y = from; y < to; ++y) {
    TSpan span;
    if (sy > 1) {
      span.First = std::min(static_cast<int>(y / sy), sourceHeight - 1);
      span.Fraction = y / sy - span.First;
      span.Last = std::min(span.First + 1, sourceHeight - 1);
    } else {
      span.First = std::min(round_even(y / sy), sourceHeight - 1);
      span.Last = std::clamp(round_even(std::min(y + 1, destHeight - 1) / sy), span.First, sourceHeight - 1);
    }
    plan.push_back(span);
  }
  return plan;
}

// One source row into intermediate values of the planned columns. Sums of 8-bit samples fit 32
// bits for any row the library can hold.
template <typename TSample, int Channels>
void horizontal_row(const TSample* source, const std::vector<TSpan>& columns, bool enlarging, std::int32_t* out) {
  using TSum = std::conditional_t<sizeof(TSample) == 1, std::uint32_t, std::uint64_t>;
  for (const TSpan& span : columns) {
    const TSample* first = source + static_cast<std::ptrdiff_t>(span.First) * Channels;
    if (enlarging) {
      const TSample* partner = source + static_cast<std::ptrdiff_t>(span.Last) * Channels;
      for (int c = 0; c < Channels; ++c)
        *out++ = round_even((partner[c] - first[c]) * span.Fraction + first[c]);
      continue;
    }
    TSum sums[Channels] = {};
    const TSample* const end = source + static_cast<std::ptrdiff_t>(span.Last + 1) * Channels;
    for (; first != end; first += Channels)
      for (int c = 0; c < Channels; ++c) sums[c] += first[c];
    for (int c = 0; c < Channels; ++c) *out++ = static_cast<std::int32_t>(span.Mean.Of(sums[c]));
  }
}

template <typename TSample>
TSample clamp_sample(std::int64_t value) {
  return static_cast<TSample>(std::clamp<std::int64_t>(value, 0, kMaxSample<TSample>));
}

// clamp(sum div count) of every column of rows [first, last] of the window. Intermediate values lie
// within ±1.5 × the sample range (enlarging overshoots), so while count × that bound stays below
// 2^21, 32-bit sums and a float multiply are exact (as in TContributionTable's float mode) and
// vectorise; otherwise 64-bit sums and doubles.
template <typename TSample, typename TFetch>
void mean_of_rows(TFetch&& fetch, int first, int last, std::size_t samples, std::vector<std::int64_t>& wideSums,
                  std::vector<std::int32_t>& sums, TSample* result) {
  const int count = last - first + 1;
  const std::int64_t bound = (kMaxSample<TSample> * 3 / 2 + 1) * count;
  if (bound < (std::int64_t{1} << 21)) {
    std::fill(sums.begin(), sums.end(), 0);
    for (int y = last; y >= first; --y) {  // the highest row first, so that none is evicted
      const std::int32_t* row = fetch(y);
      for (std::size_t s = 0; s < samples; ++s) sums[s] += row[s];
    }
    const float reciprocal = 1.0f / static_cast<float>(count);
    for (std::size_t s = 0; s < samples; ++s) {
      const auto mean = static_cast<std::int32_t>((static_cast<float>(sums[s]) + 0.5f) * reciprocal);
      result[s] = static_cast<TSample>(std::clamp<std::int32_t>(mean, 0, kMaxSample<TSample>));
    }
    return;
  }
  std::fill(wideSums.begin(), wideSums.end(), 0);
  for (int y = last; y >= first; --y) {
    const std::int32_t* row = fetch(y);
    for (std::size_t s = 0; s < samples; ++s) wideSums[s] += row[s];
  }
  const double reciprocal = 1.0 / count;
  for (std::size_t s = 0; s < samples; ++s)
    result[s] = clamp_sample<TSample>(static_cast<std::int64_t>((static_cast<double>(wideSums[s]) + 0.5) * reciprocal));
}

template <typename TSample, int Channels>
class TFastPass {
public:
  TFastPass(const TRowSource& source, const TRowTarget& target, const TRect& area)
      : FSource(source), FTarget(target), FArea(area),
        FEnlargeX(target.Width > source.Width), FEnlargeY(target.Height > source.Height),
        FColumns(column_plan(source.Width, target.Width, area.Left, area.Right, kMaxSample<TSample>)),
        FRows(row_plan(source.Height, target.Height, area.Top, area.Bottom)),
        FSamples(static_cast<std::size_t>(area.Width()) * Channels) {
    for (const TSpan& span : FRows) FWindowRows = std::max(FWindowRows, span.Last - span.First + 1);
  }

  // Destination rows [first, first + count) of the area.
  void Run(int first, int count, bool reportProgress, int bands, TProgressReporter& progress) {
    std::vector<std::uint8_t> gray;  // a 1-bit row expanded to gray
    if (FSource.Layout == TSampleLayout::slBits1) gray.resize(static_cast<std::size_t>(FSource.Width));
    std::vector<TSample> result(FSamples);
    std::vector<std::int64_t> wideSums(FSamples);
    std::vector<std::int32_t> sums(FSamples);
    TRowWindow<std::int32_t> window(FWindowRows, FSamples);
    auto fetch = [&](int y) {
      return window.Get(y, [&](int row, std::int32_t* out) {
        const std::uint8_t* samples = FSource.Row(row);
        if (!gray.empty()) {
          ExpandBitsToGray(samples, FSource.Width, gray.data());
          samples = gray.data();
        }
        horizontal_row<TSample, Channels>(reinterpret_cast<const TSample*>(samples), FColumns, FEnlargeX, out);
      });
    };

    const double percentPerRow = 100.0 / (FRows.size() + 0.5);
    for (int j = first; j < first + count; ++j) {
      const TSpan& span = FRows[j];
      if (FEnlargeY) {
        const std::int32_t* next = fetch(span.Last);
        const std::int32_t* current = fetch(span.First);
        for (std::size_t s = 0; s < FSamples; ++s)
          result[s] = clamp_sample<TSample>(round_even((next[s] - current[s]) * span.Fraction + current[s]));
      } else {
        mean_of_rows(fetch, span.First, span.Last, FSamples, wideSums, sums, result.data());
      }
      Store(FArea.Top + j, result);
      if (reportProgress) progress.Report(static_cast<int>(((j - first) * bands + 1) * percentPerRow));
    }
  }

  int Rows() const { return static_cast<int>(FRows.size()); }

private:
  void Store(int y, const std::vector<TSample>& result) {
    std::uint8_t* row = FTarget.Row(y);
    if (Channels == 1 && FTarget.Layout == TSampleLayout::slBGR24) {
      std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(FArea.Left) * 3;
      for (const TSample value : result) {
        pixel[0] = pixel[1] = pixel[2] = static_cast<std::uint8_t>(value);
        pixel += 3;
      }
      return;
    }
    auto* samples = reinterpret_cast<TSample*>(row) + static_cast<std::ptrdiff_t>(FArea.Left) * Channels;
    std::copy(result.begin(), result.end(), samples);
  }

  const TRowSource& FSource;
  const TRowTarget& FTarget;
  TRect FArea;
  bool FEnlargeX, FEnlargeY;
  std::vector<TSpan> FColumns;
  std::vector<TSpan> FRows;
  std::size_t FSamples;
  int FWindowRows = 1;
};

template <typename TSample, int Channels>
void run_fast(const TRowSource& source, const TRowTarget& target, const TRect& area, int bands,
              TProgressReporter& progress) {
  TFastPass<TSample, Channels> pass(source, target, area);
  const int effectiveBands = std::clamp(source.Concurrent && target.Concurrent ? bands : 1, 1, pass.Rows());
  RunInBands(effectiveBands, pass.Rows(), [&](int band, int first, int count) {
    pass.Run(first, count, band == 0, effectiveBands, progress);
  });
}

}  // namespace

void FastResample(const TRowSource& source, const TRowTarget& target, const TRect& area, int bands,
                  TProgressReporter& progress) {
  if (area.IsEmpty() || source.Width <= 0 || source.Height <= 0) return;
  switch (source.Layout) {
    case TSampleLayout::slBits1:
    case TSampleLayout::slGray8: run_fast<std::uint8_t, 1>(source, target, area, bands, progress); break;
    case TSampleLayout::slBGR24: run_fast<std::uint8_t, 3>(source, target, area, bands, progress); break;
    case TSampleLayout::slGray16: run_fast<std::uint16_t, 1>(source, target, area, bands, progress); break;
    case TSampleLayout::slRGB48: run_fast<std::uint16_t, 3>(source, target, area, bands, progress); break;
  }
}

}  // namespace lumora
