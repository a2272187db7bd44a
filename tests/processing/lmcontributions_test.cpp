// The weights of the two-pass kernel filters and of the area resampler: the properties every list
// must have (inside the source, weights summing to the divisor) and the cases the arithmetic of the
// lists is defined by.
#include "processing/lmcontributions.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace lumora {
namespace {

using enum TResampleFilter;

std::vector<std::int32_t> weights_of(const TContributionTable& table, int index) {
  const auto& entry = table[index];
  return {table.Weights(entry), table.Weights(entry) + entry.Count};
}

TEST(KernelContributions, EveryListStaysInsideTheSourceAndSumsToItsDivisor) {
  for (const TResampleFilter filter : {rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest}) {
    for (const auto& [source, dest] : {std::pair{7, 19}, {19, 7}, {4000, 180}, {3, 2}, {1, 5}, {5, 1}, {2000, 1}}) {
      SCOPED_TRACE(::testing::Message() << static_cast<int>(filter) << ": " << source << " -> " << dest);
      const auto table = KernelContributions(*ResampleKernel(filter), source, dest);
      ASSERT_EQ(table.Size(), dest);
      for (int i = 0; i < dest; ++i) {
        const auto& entry = table[i];
        ASSERT_GE(entry.First, 0);
        ASSERT_LE(entry.First + entry.Count, source);
        const auto weights = weights_of(table, i);
        const auto sum = std::accumulate(weights.begin(), weights.end(), 0);
        EXPECT_EQ(sum == 0 ? 256 : sum, entry.Divisor);
        EXPECT_EQ(entry.Bias, 0);
      }
    }
  }
}

TEST(KernelContributions, WeightsAreTheKernelTimes256AndMirrorAtTheEdges) {
  // 2 -> 3 with the triangle: scale 2, the middle column sits half-way between the two pixels.
  const auto enlarge = KernelContributions(*ResampleKernel(rfTriangle), 2, 3);
  EXPECT_EQ(weights_of(enlarge, 0), (std::vector<std::int32_t>{256}));
  EXPECT_EQ(weights_of(enlarge, 1), (std::vector<std::int32_t>{128, 128}));
  EXPECT_EQ(enlarge[2].First, 1);  // the zero weight of pixel 0 is not kept
  EXPECT_EQ(weights_of(enlarge, 2), (std::vector<std::int32_t>{256}));

  // 4 -> 2 with the box: scale 1/3, three taps of Round(256 / 3) = 85; column 0's tap at -1 is
  // mirrored onto pixel 1.
  const auto reduce = KernelContributions(*ResampleKernel(rfNearest), 4, 2);
  EXPECT_EQ(reduce[0].First, 0);
  EXPECT_EQ(weights_of(reduce, 0), (std::vector<std::int32_t>{85, 170}));
  EXPECT_EQ(reduce[0].Divisor, 255);
  EXPECT_EQ(reduce[1].First, 2);
  EXPECT_EQ(weights_of(reduce, 1), (std::vector<std::int32_t>{85, 170}));  // tap 4 mirrored onto 3
}

TEST(KernelContributions, ExtremeReductionStillWeighsTheSource) {
  // At 1 : 2000 every Round(k × 256 × scale) is 0; the lists must not come out empty (black).
  const auto table = KernelContributions(*ResampleKernel(rfLanczos3), 4000, 2);
  for (int i = 0; i < table.Size(); ++i) EXPECT_GT(table[i].Count, 100);
}

TEST(AreaContributions, ReductionCountsCoveredPartsExactly) {
  // 3 -> 2: pixel 0 covers source [0, 1.5), pixel 1 covers [1.5, 3); in halves of a pixel.
  const auto table = AreaContributions(false, 3, 2);
  EXPECT_EQ(weights_of(table, 0), (std::vector<std::int32_t>{2, 1}));
  EXPECT_EQ(weights_of(table, 1), (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(table[0].Divisor, 3);
  EXPECT_EQ(table[0].Bias, 1);
}

TEST(AreaContributions, EnlargementWeightsSumToOneInFixedPoint) {
  for (const bool bicubic : {false, true}) {
    const auto table = AreaContributions(bicubic, 5, 13);
    for (int i = 0; i < table.Size(); ++i) {
      const auto weights = weights_of(table, i);
      EXPECT_EQ(std::accumulate(weights.begin(), weights.end(), 0), 1 << 14);
      EXPECT_EQ(table[i].Divisor, 1 << 14);
    }
  }
}

}  // namespace
}  // namespace lumora
