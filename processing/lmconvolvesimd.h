// Vector pieces shared by the convolution loops of each instruction set (lmconvolve.cpp for SSE2,
// lmconvolveavx2.cpp for AVX2). Private to those two files.
//
// Everything here has internal linkage on purpose: each file is compiled for its own instruction
// set, and one shared inline copy could be an AVX2 one called on a processor without AVX2.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include "processing/lmcontributions.h"

namespace lumora {
namespace {

using TNormalization = TContributionTable::TNormalization;

// floor((s + Bias) / Divisor) of four 32-bit sums as four 32-bit values, exactly, by the table's
// cheapest method (see TNormalization); the saturating packs that follow do the clamping.
template <TNormalization Mode>
class TNormalize4 {
public:
  explicit TNormalize4(const TContributionTable::TEntry& entry) {
    if constexpr (Mode == TNormalization::nmShift) {
      FBias = _mm_set1_epi32(entry.Bias);
      FShift = _mm_cvtsi32_si128(entry.Shift);
    } else if constexpr (Mode == TNormalization::nmFloat) {
      FOffsetF = _mm_set1_ps(entry.RoundingOffsetF);
      FReciprocalF = _mm_set1_ps(entry.ReciprocalF);
    } else {
      FOffset = _mm_set1_pd(entry.RoundingOffset);
      FReciprocal = _mm_set1_pd(entry.Reciprocal);
    }
  }

  __m128i operator()(__m128i sums) const {
    if constexpr (Mode == TNormalization::nmShift) {
      return _mm_sra_epi32(_mm_add_epi32(sums, FBias), FShift);
    } else if constexpr (Mode == TNormalization::nmFloat) {
      return _mm_cvttps_epi32(_mm_mul_ps(_mm_add_ps(_mm_cvtepi32_ps(sums), FOffsetF), FReciprocalF));
    } else {
      const __m128d lo = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(sums), FOffset), FReciprocal);
      const __m128d hi = _mm_mul_pd(_mm_add_pd(_mm_cvtepi32_pd(_mm_srli_si128(sums, 8)), FOffset), FReciprocal);
      return _mm_unpacklo_epi64(_mm_cvttpd_epi32(lo), _mm_cvttpd_epi32(hi));
    }
  }

private:
  __m128i FBias, FShift;
  __m128 FOffsetF, FReciprocalF;
  __m128d FOffset, FReciprocal;
};

// Four 32-bit values (already clamped to 0 .. 255 by the caller's packs or not) as the low three
// bytes of one blue, green, red pixel written at dest; `last` stores exactly three bytes, otherwise
// four (the fourth is overwritten by the next pixel).
inline void store_pixel(__m128i values, std::uint8_t* dest, bool last) {
  const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(values, values), values);
  const auto bgrx = static_cast<std::uint32_t>(_mm_cvtsi128_si32(bytes));
  std::memcpy(dest, &bgrx, last ? 3 : 4);
}

// The two weights of a pair of taps as one 32-bit lane (first in the low half).
inline std::int32_t weight_pair(std::int16_t first, std::int16_t second) {
  return static_cast<std::int32_t>(static_cast<std::uint16_t>(first) |
                                   (std::uint32_t{static_cast<std::uint16_t>(second)} << 16));
}

}  // namespace
}  // namespace lumora

#endif  // __SSE2__
