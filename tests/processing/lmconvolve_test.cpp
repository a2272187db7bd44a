// The vectorised convolution loops (SSE2, and AVX2 where the processor has it) against the
// arithmetic they implement, evaluated literally from the contribution lists: every work sample is
// clamp(floor((Σ weight × sample + bias) / divisor)), first along rows, then down columns. The
// cases reach every way of dividing (shift, float, double) and the tails of every loop.
#include "processing/lmconvolve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "processing/lmconvolveloops.h"

namespace lumora {
namespace {

using enum TResampleFilter;

struct TImage {
  int Width, Height, Channels;
  std::vector<std::uint8_t> Samples;
  const std::uint8_t* Row(int y) const { return Samples.data() + static_cast<std::size_t>(y) * Width * Channels; }
};

std::uint8_t literal(const TContributionTable& table, int index, auto sample) {
  const auto& entry = table[index];
  std::int64_t sum = entry.Bias;
  for (int k = 0; k < entry.Count; ++k) sum += std::int64_t{table.Weights(entry)[k]} * sample(entry.First + k);
  return static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum < 0 ? 0 : sum / entry.Divisor, 0, 255));
}

TImage reference(const TImage& source, const TContributionTable& columns, const TContributionTable& rows) {
  const int c = source.Channels;
  TImage work{columns.Size(), source.Height, c, {}};
  for (int y = 0; y < source.Height; ++y)
    for (int i = 0; i < columns.Size(); ++i)
      for (int ch = 0; ch < c; ++ch)
        work.Samples.push_back(literal(columns, i, [&](int x) { return source.Row(y)[x * c + ch]; }));
  TImage dest{columns.Size(), rows.Size(), c, {}};
  for (int j = 0; j < rows.Size(); ++j)
    for (int s = 0; s < columns.Size() * c; ++s) dest.Samples.push_back(literal(rows, j, [&](int y) { return work.Row(y)[s]; }));
  return dest;
}

TImage convolve(const TImage& source, const TContributionTable& columns, const TContributionTable& rows) {
  TImage dest{columns.Size(), rows.Size(), source.Channels, {}};
  dest.Samples.resize(static_cast<std::size_t>(dest.Width) * dest.Height * dest.Channels);
  const auto layout = source.Channels == 3 ? TSampleLayout::slBGR24 : TSampleLayout::slGray8;
  const TRowSource from{source.Width, source.Height, layout, [&](int y) { return source.Row(y); }, true};
  const TRowTarget to{dest.Width, dest.Height, layout,
                      [&](int y) { return dest.Samples.data() + static_cast<std::size_t>(y) * dest.Width * dest.Channels; },
                      true};
  TProgressReporter progress;
  ConvolveResample(from, to, columns, rows, 2, progress);
  return dest;
}

TEST(ConvolveLoops, AgreeWithTheListsTakenLiterally) {
  const struct {
    int SourceWidth, SourceHeight, DestWidth, DestHeight;
    bool Area;
    TResampleFilter Filter;
  } kCases[] = {
      {37, 23, 101, 67, false, rfLanczos3},  // enlarging: float division, short lists
      {301, 97, 45, 13, false, rfMitchell},  // reducing: long lists
      {64, 48, 32, 16, true, rfBilinear},    // halving and quartering by area: shifts
      {50, 40, 150, 33, true, rfBicubic},    // area enlargement: fixed point
      {12000, 3, 2, 1, false, rfTriangle},   // sums too large for floats: doubles
      {40, 12000, 40, 2, false, rfTriangle},
  };
  std::mt19937 random(11);
  for (const auto& c : kCases) {
    for (const int channels : {1, 3}) {
      TImage source{c.SourceWidth, c.SourceHeight, channels, {}};
      source.Samples.resize(static_cast<std::size_t>(c.SourceWidth) * c.SourceHeight * channels);
      for (auto& sample : source.Samples) sample = static_cast<std::uint8_t>(random());
      const auto columns = c.Area ? AreaContributions(c.Filter == rfBicubic, c.SourceWidth, c.DestWidth)
                                  : KernelContributions(*ResampleKernel(c.Filter), c.SourceWidth, c.DestWidth);
      const auto rows = c.Area ? AreaContributions(c.Filter == rfBicubic, c.SourceHeight, c.DestHeight)
                               : KernelContributions(*ResampleKernel(c.Filter), c.SourceHeight, c.DestHeight);
      const auto expected = reference(source, columns, rows);
      for (const bool avx2 : {false, true}) {
        ConvolveAllowAvx2(avx2);
        EXPECT_EQ(convolve(source, columns, rows).Samples, expected.Samples)
            << c.SourceWidth << " x " << c.SourceHeight << " -> " << c.DestWidth << " x " << c.DestHeight << ", "
            << channels << " channels, AVX2 " << avx2;
      }
      ConvolveAllowAvx2(true);
    }
  }
}

}  // namespace
}  // namespace lumora
