// AVX2 versions of the convolution's 8-bit loops: eight taps of a colour row, or 32 samples of a
// destination row, per step. This file alone is compiled for AVX2 (on x86-64 builds, which then
// define LUMORA_CONVOLVE_AVX2 for the dispatching code).
#include "processing/lmconvolveloops.h"

#include <cstring>

#if defined(__AVX2__)

#include <immintrin.h>

#include "processing/lmconvolvesimd.h"
#include "processing/lmrows.h"

namespace lumora {

using TNormalization = TContributionTable::TNormalization;

namespace {

// Turns eight 32-bit weighted sums into quotients, as TNormalize4 does for four. Mode is resolved
// at compile time, so the loops carry no branch on it. The constructor broadcasts the constants of
// one entry, so an object fits only the sums made with that entry's weights. Results are not
// clamped; saturating packs must follow.
template <TNormalization Mode>
class TNormalize8 {
public:
  explicit TNormalize8(const TContributionTable::TEntry& entry) {
    if constexpr (Mode == TNormalization::nmShift) {
      FBias = _mm256_set1_epi32(entry.Bias);
      FShift = _mm_cvtsi32_si128(entry.Shift);
    } else if constexpr (Mode == TNormalization::nmFloat) {
      FOffsetF = _mm256_set1_ps(entry.RoundingOffsetF);
      FReciprocalF = _mm256_set1_ps(entry.ReciprocalF);
    } else {
      FOffset = _mm256_set1_pd(entry.RoundingOffset);
      FReciprocal = _mm256_set1_pd(entry.Reciprocal);
    }
  }

  // The shift rounds down while both conversions truncate toward zero: a quotient of -0.5 becomes
  // -1 in one and 0 in the others. The difference vanishes once the packs raise negatives to 0.
  __m256i operator()(__m256i sums) const {
    if constexpr (Mode == TNormalization::nmShift) {
      return _mm256_sra_epi32(_mm256_add_epi32(sums, FBias), FShift);
    } else if constexpr (Mode == TNormalization::nmFloat) {
      return _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_add_ps(_mm256_cvtepi32_ps(sums), FOffsetF), FReciprocalF));
    } else {
      // A register holds four doubles, so the lower and upper four sums are converted apart and
      // rejoined in their original lane order.
      const __m256d lo = _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sums)), FOffset), FReciprocal);
      const __m256d hi =
          _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sums, 1)), FOffset), FReciprocal);
      return _mm256_setr_m128i(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi));
    }
  }

private:
  // Only the members that Mode uses are set and read.
  __m256i FBias;
  __m128i FShift;
  __m256 FOffsetF, FReciprocalF;
  __m256d FOffset, FReciprocal;
};

}  // namespace

void BGRToBGRXAvx2(const std::uint8_t* bgr, int width, std::uint8_t* bgrx) {
  // Each 128-bit lane takes four pixels (12 bytes of a 16-byte load) and spreads them to 16.
  const __m256i spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,
                                          0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  int x = 0;
  // The second load ends at byte 28 of the group, so ten pixels (30 bytes) must remain; with nine
  // (27 bytes) the scalar tail takes them all.
  for (; x + 10 <= width; x += 8) {  // the second load reads 4 bytes past its pixels: stay inside the row
    const std::uint8_t* from = bgr + x * 3;
    // The byte shuffle cannot cross lanes, so pixels 4 to 7 must start the upper lane, hence the
    // second load at byte 12.
    const __m256i twelve = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(from + 12),
                                                 reinterpret_cast<const __m128i*>(from));
    // An index of -1 writes zero, which gives each pixel its fourth byte.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bgrx + x * 4), _mm256_shuffle_epi8(twelve, spread));
  }
  BGRToBGRX(bgr + x * 3, width - x, bgrx + x * 4);
}

// Eight pixels per step, paired within each 128-bit lane as in the SSE2 loop (p0 p1, p2 p3 |
// p4 p5, p6 p7), the lanes' weights picked from one load of eight weights; a last group of up to
// four taps takes one 128-bit step.
template <TNormalization Mode>
void FilterRowBGRXAvx2(const std::uint8_t* source, const TContributionTable& columns, std::uint8_t* dest) {
  const __m256i zero = _mm256_setzero_si256();
  // Each index picks a 32-bit pair of weights. Of w0 to w7, the lower lane gets w0 w1 here and the
  // upper w4 w5; highPairs gives w2 w3 and w6 w7, matching the pixel pairs.
  const __m256i lowPairs = _mm256_setr_epi32(0, 0, 0, 0, 2, 2, 2, 2);
  const __m256i highPairs = _mm256_setr_epi32(1, 1, 1, 1, 3, 3, 3, 3);
  const int lastColumn = columns.Size() - 1;
  for (int i = 0; i <= lastColumn; ++i) {
    const TContributionTable::TEntry& entry = columns[i];
    const std::int16_t* weights = columns.Weights16(entry);
    const std::uint8_t* pixel = source + static_cast<std::ptrdiff_t>(entry.First) * 4;
    __m256i sums = zero;
    int k = 0;
    // Runs while more than four taps remain, so 13 taps take two steps and 12 take one plus the
    // four-tap step. A partial group is still read whole: weights past Count must be readable and
    // zero, and the pixels there readable.
    for (; k + 4 < entry.Count; k += 8) {
      const __m256i eight = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pixel + k * 4));
      const __m256i order = _mm256_shuffle_epi32(eight, _MM_SHUFFLE(3, 1, 2, 0));
      const __m256i pairs = _mm256_unpacklo_epi8(order, _mm256_srli_si256(order, 8));
      const __m256i w = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k)));
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_unpacklo_epi8(pairs, zero), _mm256_permutevar8x32_epi32(w, lowPairs)));
      sums = _mm256_add_epi32(sums, _mm256_madd_epi16(_mm256_unpackhi_epi8(pairs, zero), _mm256_permutevar8x32_epi32(w, highPairs)));
    }
    // Both lanes hold blue, green, red and fourth-byte sums in the same order, so adding them
    // merges the taps per channel.
    __m128i total = _mm_add_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    if (k < entry.Count) {
      const __m128i zero4 = _mm_setzero_si128();
      const __m128i quad = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + k * 4));
      const __m128i order = _mm_shuffle_epi32(quad, _MM_SHUFFLE(3, 1, 2, 0));
      const __m128i pairs = _mm_unpacklo_epi8(order, _mm_srli_si128(order, 8));
      const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k));
      // 0x00 repeats the group's first two weights across the register, and 0x55 below the next
      // two.
      total = _mm_add_epi32(total, _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero4), _mm_shuffle_epi32(w, 0x00)));
      total = _mm_add_epi32(total, _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero4), _mm_shuffle_epi32(w, 0x55)));
    }
    store_pixel(TNormalize4<Mode>(entry)(total), dest + i * 3, i == lastColumn);
  }
}

// Finishes all taps for 32 samples before moving right, so the sums stay in registers. The return
// value is where the caller must continue: 96 for a count of 100, 0 below 32. pairWeights is the
// caller's scratch space, overwritten on each call.
template <TNormalization Mode>
int FilterColumnsAvx2(const std::uint8_t* const* rows, const TContributionTable::TEntry& entry,
                      const std::int16_t* weights, int count, std::vector<std::int32_t>& pairWeights,
                      std::uint8_t* dest) {
  // Partner for the last row when Count is odd; it is read without the x offset, so one register's
  // width is enough.
  static const std::uint8_t kZeroRow[32] = {};
  const int pairs = (entry.Count + 1) / 2;
  pairWeights.resize(static_cast<std::size_t>(pairs));
  // Five taps make three pairs, the last with a second weight of 0, so no weight past Count is
  // read.
  for (int p = 0; p < pairs; ++p)
    pairWeights[p] = weight_pair(weights[2 * p], 2 * p + 1 < entry.Count ? weights[2 * p + 1] : 0);
  const __m256i zero = _mm256_setzero_si256();
  const TNormalize8<Mode> normalize(entry);
  int x = 0;
  for (; x + 32 <= count; x += 32) {
    __m256i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int p = 0; p < pairs; ++p) {
      const int k = 2 * p;
      const std::uint8_t* second = k + 1 < entry.Count ? rows[k + 1] + x : kZeroRow;
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[k] + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second));
      const __m256i w = _mm256_set1_epi32(pairWeights[p]);
      // Unpacking works within lanes, so s0 collects samples 0 to 3 and 16 to 19, s1 4 to 7 and 20
      // to 23, s2 8 to 11 and 24 to 27, s3 the rest. Row a comes first, matching the low half of
      // each weight pair.
      const __m256i lo = _mm256_unpacklo_epi8(a, b);
      const __m256i hi = _mm256_unpackhi_epi8(a, b);
      s0 = _mm256_add_epi32(s0, _mm256_madd_epi16(_mm256_unpacklo_epi8(lo, zero), w));
      s1 = _mm256_add_epi32(s1, _mm256_madd_epi16(_mm256_unpackhi_epi8(lo, zero), w));
      s2 = _mm256_add_epi32(s2, _mm256_madd_epi16(_mm256_unpacklo_epi8(hi, zero), w));
      s3 = _mm256_add_epi32(s3, _mm256_madd_epi16(_mm256_unpackhi_epi8(hi, zero), w));
    }
    // Per 128-bit lane the packs restore the order the unpacks took apart.
    const __m256i v01 = _mm256_packs_epi32(normalize(s0), normalize(s1));
    const __m256i v23 = _mm256_packs_epi32(normalize(s2), normalize(s3));
    // The two packs clamp in turn: 70000 becomes 32767 and then 255, and -7 stays -7 and then
    // becomes 0.
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest + x), _mm256_packus_epi16(v01, v23));
  }
  return x;
}

// The header only declares these templates, so each mode the callers use must be instantiated here
// or linking fails.
#define LUMORA_INSTANTIATE(mode)                                                                          \
  template void FilterRowBGRXAvx2<mode>(const std::uint8_t*, const TContributionTable&, std::uint8_t*); \
  template int FilterColumnsAvx2<mode>(const std::uint8_t* const*, const TContributionTable::TEntry&,   \
                                       const std::int16_t*, int, std::vector<std::int32_t>&, std::uint8_t*);
LUMORA_INSTANTIATE(TNormalization::nmShift)
LUMORA_INSTANTIATE(TNormalization::nmFloat)
LUMORA_INSTANTIATE(TNormalization::nmDouble)
#undef LUMORA_INSTANTIATE

}  // namespace lumora

#endif  // __AVX2__
