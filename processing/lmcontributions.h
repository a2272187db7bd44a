// Contribution lists of separable resampling: for every destination column (or row), the source
// pixels it is made of and their integer weights, computed once per call and shared read-only by
// every band.
//
// Invariants: an entry covers source indexes First .. First + Count - 1, all inside the source;
// its weights are stored contiguously from First (mirrored or clamped edge taps already merged onto
// their index, zeros kept inside the range) and padded with zeros to a multiple of kPadding, so
// vector loops may read up to kPadding - 1 samples past the range. A destination sample is
// clamp(floor((s + Bias) / Divisor)) with s the weighted sum and Divisor > 0 (s + Bias < 0 gives 0).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "processing/lmresamplekernels.h"

namespace lumora {

class TContributionTable {
public:
  static constexpr int kPadding = 8;

  struct TEntry {
    int First = 0;
    int Count = 0;
    std::int64_t Offset = 0;  // index of the entry's first weight
    std::int32_t Divisor = 1;
    std::int32_t Bias = 0;
    // floor((s + Bias) / Divisor) == trunc((s + RoundingOffset) × Reciprocal) for s + Bias ≥ 0:
    // the quotient stays at least 0.5 / Divisor away from the next integer, which is more than the
    // rounding error of the multiplication (see TNormalization).
    double RoundingOffset = 0.5;
    double Reciprocal = 1;
    float RoundingOffsetF = 0.5f;
    float ReciprocalF = 1;
    int Shift = 0;  // log2(Divisor) when the divisor is a power of two
  };

  // How the vector loops divide, the cheapest way that is exact for every entry of the table:
  // a shift when every divisor is a power of two; single-precision floats when every weighted sum
  // (and quotient) is small enough that their error stays below 0.5 / Divisor; else doubles.
  enum class TNormalization : std::uint8_t { nmShift, nmFloat, nmDouble };

  explicit TContributionTable(int sourceSize) : FSourceSize(sourceSize) {}

  // Appends the next destination index: weights[k] applies to source index first + k. Leading and
  // trailing zero weights are dropped.
  void Add(int first, std::span<const std::int32_t> weights, std::int32_t divisor, std::int32_t bias);

  int SourceSize() const { return FSourceSize; }
  int Size() const { return static_cast<int>(FEntries.size()); }
  const TEntry& operator[](int index) const { return FEntries[index]; }
  const std::int32_t* Weights(const TEntry& entry) const { return FWeights.data() + entry.Offset; }
  // The same weights in 16 bits; only when FitsInt16().
  const std::int16_t* Weights16(const TEntry& entry) const { return FWeights16.data() + entry.Offset; }
  // True when every weight fits 16 bits and every weighted sum of 8-bit samples (plus its bias)
  // fits 32 bits, which is what the vectorised 8-bit loops need.
  bool FitsInt16() const { return FFitsInt16; }
  TNormalization Normalization() const { return FNormalization; }
  int MaxCount() const { return FMaxCount; }

private:
  int FSourceSize;
  std::vector<TEntry> FEntries;
  std::vector<std::int32_t> FWeights;
  std::vector<std::int16_t> FWeights16;
  bool FFitsInt16 = true;
  TNormalization FNormalization = TNormalization::nmShift;
  int FMaxCount = 0;
};

// The lists of a two-pass kernel filter from sourceSize to destSize pixels. The scale is
// (dest - 1) / (source - 1) so that the first and last pixels of both coincide (dest / source when
// either is 1); destination index i is centred on source position i / scale. Enlarging samples the
// kernel at unit spacing with weights Round(k × 256); reducing widens it by 1 / scale with weights
// Round(k(x × scale) × 256 × scale). Taps beyond an edge are mirrored back into the image. The
// divisor is the sum of the weights (256 when they cancel out).
//
// Reductions by more than 512× would round every weight of a list to 0 and turn the image black;
// such a list is weighted by Round(k) instead (the kernel's central part with weight 1), which
// keeps the result an average of the source.
TContributionTable KernelContributions(const TResampleKernel& kernel, int sourceSize, int destSize);

// The lists of the area resampler: destination pixel i covers source positions
// [i × source / dest, (i + 1) × source / dest). Reducing, every source pixel weighs the part of it
// that is covered, counted exactly in integers, and the result is rounded to nearest, so a
// reduction by an integer factor is the exact (rounded) mean. Enlarging, the covered part is split
// at source pixel edges into runs whose value is interpolated at the run's centre between source
// pixel centres: linearly, or by cubic convolution over four neighbours with a = -1 (bicubic);
// these weights are fixed-point with 14 fractional bits.
TContributionTable AreaContributions(bool bicubic, int sourceSize, int destSize);

}  // namespace lumora
