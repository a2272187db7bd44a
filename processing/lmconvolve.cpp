// The separable integer convolution: row preparation, the horizontal and vertical loops (SSE2 for
// 8-bit samples where the weights allow, 64-bit scalar otherwise) and the banded driver.
#include "processing/lmconvolve.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#include "processing/lmbands.h"
#include "processing/lmconvolvesimd.h"
#include "processing/lmworkbitmap.h"

#include "processing/lmconvolveloops.h"

namespace lumora {

namespace {

using TEntry = TContributionTable::TEntry;

// Whether the AVX2 loops are part of this build (x86-64); they run only where the processor has AVX2.
#if defined(LUMORA_CONVOLVE_AVX2)
constexpr bool kAvx2Built = true;
#else
constexpr bool kAvx2Built = false;
#endif

// Process-wide switch that ConvolveHasAvx2 reads on every call. Relaxed ordering is enough because
// no other data is published through it.
std::atomic<bool> g_avx2_allowed{true};

// ~ promotes its operand to int, so the inner cast brings the result back to the sample type: ~0
// is -1, which becomes 255 for 8-bit samples and 65535 for 16-bit ones.
template <typename TSample>
constexpr int kMaxSample = TSample(~TSample{0});

// Turns a weighted sum into a sample: add the bias, divide, clamp. With Divisor 256 and Bias 0, a
// sum of 25700 gives 100, and 70000 gives 273, which is clamped to 255 for 8-bit samples.
template <typename TSample>
TSample normalize(std::int64_t sum, const TEntry& entry) {
  const std::int64_t biased = sum + entry.Bias;
  // Negative kernel lobes can push the sum below zero. Returning here also means the division sees
  // positive values only, where C++ truncation equals the floor the table promises.
  if (biased <= 0) return 0;
  return static_cast<TSample>(std::min<std::int64_t>(biased / entry.Divisor, kMaxSample<TSample>));
}

// A source row in the form the horizontal loops read: 8-bit colour as blue, green, red, 0 (four
// bytes per pixel), 8-bit gray and 1-bit as gray bytes, both padded with zero pixels for the vector
// loops; 16-bit rows are read where they are.
class TRowPreparer {
public:
  TRowPreparer(TSampleLayout layout, int width) : FLayout(layout), FWidth(width) {
    // Stride() reads FLayout, which is already initialised here. The extra kPadding pixels keep
    // the vector loops inside the buffer when a list that ends at the last pixel is rounded up to
    // a whole step. Wide layouts leave the buffer empty because Prepare returns their rows
    // directly.
    if (!IsWide(layout)) FBuffer.assign(static_cast<std::size_t>(width + TContributionTable::kPadding) * Stride(), 0);
  }

  // Samples between two pixels of the prepared row.
  int Stride() const {
    // The distance in the prepared row, not in the source: a BGR24 pixel takes three bytes in the
    // image but four here, so loops must step by this and not by the channel count.
    switch (FLayout) {
      case TSampleLayout::slBGR24: return 4;
      case TSampleLayout::slRGB48: return 3;
      default: return 1;
    }
  }

  // The result points into FBuffer, or at the caller's own row for 16-bit layouts, so it holds
  // only until the next Prepare. Each thread therefore needs its own preparer.
  const void* Prepare(const std::uint8_t* row) {
    switch (FLayout) {
      case TSampleLayout::slBits1: ExpandBitsToGray(row, FWidth, FBuffer.data()); break;
      case TSampleLayout::slGray8: std::memcpy(FBuffer.data(), row, static_cast<std::size_t>(FWidth)); break;
      case TSampleLayout::slBGR24:
        // This is not a template, so the discarded branch is still checked by the compiler:
        // BGRToBGRXAvx2 has to be declared even in builds where kAvx2Built is false.
        if constexpr (kAvx2Built) {
          if (ConvolveHasAvx2()) {
            BGRToBGRXAvx2(row, FWidth, FBuffer.data());
            break;
          }
        }
        BGRToBGRX(row, FWidth, FBuffer.data());
        break;
      case TSampleLayout::slGray16:
      case TSampleLayout::slRGB48: return row;
    }
    return FBuffer.data();
  }

private:
  TSampleLayout FLayout;
  int FWidth;
  std::vector<std::uint8_t> FBuffer;
};

// ---- scalar loops (any sample size, 64-bit sums) ----------------------------------------------------

template <typename TSample>
void filter_row_scalar(const TSample* source, int stride, int channels, const TContributionTable& columns,
                       TSample* dest) {
  // Stride and channels are separate so that the filler byte of four-byte pixels is skipped: with
  // stride 4 and First 10, channel 2 of tap k is read at 40 + 4k + 2. The sums are 64-bit because
  // 16-bit samples times 32-bit weights can exceed 32 bits.
  for (int i = 0; i < columns.Size(); ++i) {
    const TEntry& entry = columns[i];
    const std::int32_t* weights = columns.Weights(entry);
    const TSample* pixel = source + static_cast<std::ptrdiff_t>(entry.First) * stride;
    for (int c = 0; c < channels; ++c) {
      std::int64_t sum = 0;
      for (int k = 0; k < entry.Count; ++k) sum += std::int64_t{weights[k]} * pixel[k * stride + c];
      dest[i * channels + c] = normalize<TSample>(sum, entry);
    }
  }
}

// Samples [from, count) of one destination row from the work rows of its list.
template <typename TSample>
void filter_columns_scalar(const std::uint8_t* const* rows, const TEntry& entry, const std::int32_t* weights,
                           int from, int count, std::vector<std::int64_t>& sums, TSample* dest) {
  // Nothing is left when the vector loops have covered the whole row.
  if (from >= count) return;
  // Accumulates a whole row per tap, so memory is read sequentially instead of jumping between
  // rows for each sample. Sums are indexed from 0, which stands for sample `from`, hence the
  // offset on both the row pointer and the final read.
  sums.assign(static_cast<std::size_t>(count - from), 0);
  for (int k = 0; k < entry.Count; ++k) {
    const auto* row = reinterpret_cast<const TSample*>(rows[k]) + from;
    const std::int64_t weight = weights[k];
    for (int x = 0; x < count - from; ++x) sums[x] += weight * row[x];
  }
  for (int x = from; x < count; ++x) dest[x] = normalize<TSample>(sums[x - from], entry);
}

// ---- SSE2 loops (8-bit samples, 16-bit weights) ---------------------------------------------------

#if defined(__SSE2__)

// Four pixels of blue, green, red, 0 per step: the pixels are paired (p0 p1, p2 p3) byte by byte so
// that one multiply-add applies two taps' weights to all four channels at once.
template <TNormalization Mode>
void filter_row_bgrx_sse2(const std::uint8_t* source, const TContributionTable& columns, std::uint8_t* dest) {
  const __m128i zero = _mm_setzero_si128();
  const int lastColumn = columns.Size() - 1;
  for (int i = 0; i <= lastColumn; ++i) {
    const TEntry& entry = columns[i];
    const std::int16_t* weights = columns.Weights16(entry);
    const std::uint8_t* pixel = source + static_cast<std::ptrdiff_t>(entry.First) * 4;
    __m128i sums = zero;
    // Count need not be a multiple of 4, because the weights are zero-padded to a multiple of 8.
    // With Count 5 the second step reads pixels 4 to 7 with weights w4, 0, 0, 0, so the three
    // extra pixels add nothing.
    for (int k = 0; k < entry.Count; k += 4) {
      const __m128i quad = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixel + k * 4));
      const __m128i order = _mm_shuffle_epi32(quad, _MM_SHUFFLE(3, 1, 2, 0));    // p0 p2 p1 p3
      const __m128i pairs = _mm_unpacklo_epi8(order, _mm_srli_si128(order, 8));  // b0 b1 g0 g1 ...
      // Loads four 16-bit weights. Shuffle 0x00 repeats the pair w0 w1 for pixels p0 p1 in the low
      // half, and 0x55 repeats w2 w3 for p2 p3 in the high half; each 32-bit lane of sums then
      // belongs to one channel.
      const __m128i w = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(weights + k));
      sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpacklo_epi8(pairs, zero), _mm_shuffle_epi32(w, 0x00)));
      sums = _mm_add_epi32(sums, _mm_madd_epi16(_mm_unpackhi_epi8(pairs, zero), _mm_shuffle_epi32(w, 0x55)));
    }
    // Output pixels are three bytes apart although sums has four lanes, so the last column, which
    // has no pixel after it, is flagged to store_pixel.
    store_pixel(TNormalize4<Mode>(entry)(sums), dest + i * 3, i == lastColumn);
  }
}

template <TNormalization Mode>
void filter_row_gray_sse2(const std::uint8_t* source, const TContributionTable& columns, std::uint8_t* dest) {
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < columns.Size(); ++i) {
    const TEntry& entry = columns[i];
    const std::int16_t* weights = columns.Weights16(entry);
    const std::uint8_t* pixel = source + entry.First;
    __m128i sums = zero;
    for (int k = 0; k < entry.Count; k += 8) {
      const __m128i eight = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pixel + k)), zero);
      sums = _mm_add_epi32(sums, _mm_madd_epi16(eight, _mm_loadu_si128(reinterpret_cast<const __m128i*>(weights + k))));
    }
    // Folds the four partial sums into lane 0: a b c d becomes a+c in lane 0 and b+d in lane 1,
    // then a+b+c+d in lane 0. The other lanes hold leftovers; they are normalised too but not
    // read.
    sums = _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
    sums = _mm_add_epi32(sums, _mm_srli_si128(sums, 4));
    const __m128i value = TNormalize4<Mode>(entry)(sums);
    dest[i] = static_cast<std::uint8_t>(std::clamp(_mm_cvtsi128_si32(value), 0, 255));
  }
}

// Sixteen samples per step from sample `from` on; work rows are taken in pairs whose bytes are
// interleaved so that one multiply-add applies both rows' weights. Returns where it stopped.
template <TNormalization Mode>
int filter_columns_sse2(const std::uint8_t* const* rows, const TEntry& entry, const std::int16_t* weights,
                        int from, int count, std::vector<std::int32_t>& pairWeights, std::uint8_t* dest) {
  static const std::uint8_t kZeroRow[16] = {};
  // An odd list gets a final pair with weight 0 for the missing tap: Count 5 makes 3 pairs. The
  // pairs are built once per destination row, before the sample loop, since they are the same for
  // every x.
  const int pairs = (entry.Count + 1) / 2;
  pairWeights.resize(static_cast<std::size_t>(pairs));
  for (int p = 0; p < pairs; ++p)
    pairWeights[p] = weight_pair(weights[2 * p], 2 * p + 1 < entry.Count ? weights[2 * p + 1] : 0);
  const __m128i zero = _mm_setzero_si128();
  // This local object hides the scalar normalize function for the rest of the method.
  const TNormalize4<Mode> normalize(entry);
  int x = from;
  for (; x + 16 <= count; x += 16) {
    __m128i s0 = zero, s1 = zero, s2 = zero, s3 = zero;
    for (int p = 0; p < pairs; ++p) {
      const int k = 2 * p;
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k] + x));
      // For an odd Count, rows[k + 1] is not a tap of this entry and may lie past the end of the
      // pointer array, so zeros stand in for it. kZeroRow has just 16 bytes and is therefore not
      // offset by x.
      const __m128i b = k + 1 < entry.Count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[k + 1] + x))
                                            : _mm_loadu_si128(reinterpret_cast<const __m128i*>(kZeroRow));
      const __m128i w = _mm_set1_epi32(pairWeights[p]);
      const __m128i lo = _mm_unpacklo_epi8(a, b);
      const __m128i hi = _mm_unpackhi_epi8(a, b);
      s0 = _mm_add_epi32(s0, _mm_madd_epi16(_mm_unpacklo_epi8(lo, zero), w));
      s1 = _mm_add_epi32(s1, _mm_madd_epi16(_mm_unpackhi_epi8(lo, zero), w));
      s2 = _mm_add_epi32(s2, _mm_madd_epi16(_mm_unpacklo_epi8(hi, zero), w));
      s3 = _mm_add_epi32(s3, _mm_madd_epi16(_mm_unpackhi_epi8(hi, zero), w));
    }
    // The two saturating packs do the clamping: 300 passes through 16 bits and becomes 255, and -4
    // becomes 0. s0 to s3 hold samples x to x+15 in ascending order, so the packed bytes need no
    // reordering.
    const __m128i v01 = _mm_packs_epi32(normalize(s0), normalize(s1));
    const __m128i v23 = _mm_packs_epi32(normalize(s2), normalize(s3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + x), _mm_packus_epi16(v01, v23));
  }
  // The first sample not written. From 0 with count 100 this is 96, leaving four samples to the
  // scalar loop.
  return x;
}

// Calls fn with the table's normalisation as a compile-time constant.
template <typename TFn>
decltype(auto) with_normalization(const TContributionTable& table, TFn&& fn) {
  // The mode is passed as an integral_constant so that fn can use mode() as a template argument.
  // This picks the division once per row instead of once per sample. All three calls must return
  // the same type.
  switch (table.Normalization()) {
    case TNormalization::nmShift: return fn(std::integral_constant<TNormalization, TNormalization::nmShift>{});
    case TNormalization::nmFloat: return fn(std::integral_constant<TNormalization, TNormalization::nmFloat>{});
    default: return fn(std::integral_constant<TNormalization, TNormalization::nmDouble>{});
  }
}

#endif  // __SSE2__

// ---- one row of each pass ---------------------------------------------------------------------------

void filter_row(const void* prepared, const TRowPreparer& preparer, bool wide, int channels,
                const TContributionTable& columns, std::uint8_t* dest) {
  if (wide) {
    filter_row_scalar(static_cast<const std::uint16_t*>(prepared), preparer.Stride(), channels, columns,
                      reinterpret_cast<std::uint16_t*>(dest));
    return;
  }
  const auto* source = static_cast<const std::uint8_t*>(prepared);
#if defined(__SSE2__)
  // The 16-bit weights exist only when FitsInt16() holds, so this test must precede any vector
  // loop; other tables take the 64-bit scalar path below.
  if (columns.FitsInt16()) {
    with_normalization(columns, [&](auto mode) {
      // Inside this generic lambda the condition guards code that depends on mode, so the AVX2
      // call is not instantiated where it is not built. Single-channel rows use the SSE2 loop even
      // on AVX2 processors.
      if constexpr (kAvx2Built) {
        if (channels == 3 && ConvolveHasAvx2()) return FilterRowBGRXAvx2<mode()>(source, columns, dest);
      }
      if (channels == 3)
        filter_row_bgrx_sse2<mode()>(source, columns, dest);
      else
        filter_row_gray_sse2<mode()>(source, columns, dest);
    });
    return;
  }
#endif
  filter_row_scalar(source, preparer.Stride(), channels, columns, dest);
}

// Buffers that keep their capacity from one destination row to the next. They are overwritten for
// each row, so every band owns one.
struct TColumnScratch {
  std::vector<std::int64_t> Sums;
  std::vector<std::int32_t> PairWeights;
};

// Filters one destination row in stages, each starting where the previous one stopped: AVX2, then
// SSE2 in steps of 16, then scalar for the rest. When the vector loops cannot be used, done stays
// 0 and the scalar loop does the whole row. Channels do not matter here, so count is in samples,
// not pixels.
void filter_columns(const std::uint8_t* const* rows, const TContributionTable& table, const TEntry& entry,
                    bool wide, int count, TColumnScratch& scratch, std::uint8_t* dest) {
  if (wide) {
    filter_columns_scalar(rows, entry, table.Weights(entry), 0, count, scratch.Sums,
                          reinterpret_cast<std::uint16_t*>(dest));
    return;
  }
  int done = 0;
#if defined(__SSE2__)
  if (table.FitsInt16())
    done = with_normalization(table, [&](auto mode) {
      const std::int16_t* weights = table.Weights16(entry);
      // A sample position, hiding the bool parameter of the same name; it stays 0 without AVX2, so
      // the SSE2 loop starts at the beginning.
      int wide = 0;
      if constexpr (kAvx2Built) {
        if (ConvolveHasAvx2()) wide = FilterColumnsAvx2<mode()>(rows, entry, weights, count, scratch.PairWeights, dest);
      }
      return filter_columns_sse2<mode()>(rows, entry, weights, wide, count, scratch.PairWeights, dest);
    });
#endif
  filter_columns_scalar(rows, entry, table.Weights(entry), done, count, scratch.Sums, dest);
}

}  // namespace

bool ConvolveHasAvx2() {
#if defined(__x86_64__) || defined(__i386__)
  // The processor is queried once and the answer kept, while the switch is read each time, so a
  // call to ConvolveAllowAvx2 takes effect from the next row on.
  static const bool available = __builtin_cpu_supports("avx2");
  return available && g_avx2_allowed.load(std::memory_order_relaxed);
#else
  return false;
#endif
}

// Can only withhold AVX2: allowing it on a processor without the instructions changes nothing.
void ConvolveAllowAvx2(bool allowed) { g_avx2_allowed.store(allowed, std::memory_order_relaxed); }

// Filters every source row to the destination width into a work bitmap, then combines work rows
// into destination rows. The second pass needs the first to be complete, since a vertical list can
// reach rows made by another band; RunInBands must therefore not return before its bands are done.
void ConvolveResample(const TRowSource& source, const TRowTarget& target, const TContributionTable& columns,
                      const TContributionTable& rows, int bands, TProgressReporter& progress) {
  const int channels = ChannelsOf(source.Layout);
  const bool wide = IsWide(source.Layout);
  const bool widenGray = channels == 1 && target.Layout == TSampleLayout::slBGR24;
  const int destWidth = columns.Size();
  const int destHeight = rows.Size();
  const int sourceHeight = source.Height;
  // The extra half row keeps the last report under 100: with 100 source and 50 destination rows,
  // 150 × 100 / 150.5 is truncated to 99.
  const double percentPerRow = 100.0 / (sourceHeight + destHeight + 0.5);
  TLMWorkBitmap work(destWidth, sourceHeight, channels * (wide ? 16 : 8));

  // A source that does not allow concurrent reads is handled by one band. std::clamp needs its
  // lower bound not to exceed the upper, so both heights must be at least 1.
  const int horizontalBands = std::clamp(source.Concurrent ? bands : 1, 1, sourceHeight);
  RunInBands(horizontalBands, sourceHeight, [&](int band, int first, int count) {
    TRowPreparer preparer(source.Layout, source.Width);
    for (int y = first; y < first + count; ++y) {
      filter_row(preparer.Prepare(source.Row(y)), preparer, wide, channels, columns, work.Row(y));
      // Only band 0 reports, each of its rows standing for one row in every band: with 4 bands, y
      // = 24 counts as 97 rows done.
      if (band == 0) progress.Report(static_cast<int>((y * horizontalBands + 1) * percentPerRow));
    }
  });

  const int verticalBands = std::clamp(target.Concurrent ? bands : 1, 1, destHeight);
  const int samples = destWidth * channels;
  RunInBands(verticalBands, destHeight, [&](int band, int first, int count) {
    // Holds pointers into the work bitmap, so gathering a list copies no samples. MaxCount is the
    // longest list of the table, which makes one allocation per band enough.
    std::vector<const std::uint8_t*> taps(static_cast<std::size_t>(std::max(rows.MaxCount(), 1)));
    std::vector<std::uint8_t> gray(widenGray ? static_cast<std::size_t>(destWidth) : 0);
    TColumnScratch scratch;
    for (int y = first; y < first + count; ++y) {
      const TEntry& entry = rows[y];
      for (int k = 0; k < entry.Count; ++k) taps[k] = work.Row(entry.First + k);
      std::uint8_t* out = target.Row(y);
      // Gray going to a 24-bit target is filtered as one channel into a side buffer and expanded
      // afterwards, which avoids filtering three equal channels.
      filter_columns(taps.data(), rows, entry, wide, samples, scratch, widenGray ? gray.data() : out);
      if (widenGray) GrayToBGR(gray.data(), destWidth, out);
      if (band == 0)
        progress.Report(static_cast<int>((sourceHeight + y * verticalBands + 1) * percentPerRow));
    }
  });
}

namespace {

// One source row filtered horizontally, keeping per destination pixel the alpha-weighted sums of
// every channel, the sum of the alpha weights and the plain sums of every channel.
template <typename TSample>
void alpha_weighted_row(const TSample* source, int stride, int channels, const std::uint8_t* alpha,
                        const TContributionTable& columns, double* out) {
  // Layout per destination pixel for three channels: 0 to 2 alpha-weighted colour, 3 the alpha
  // sum, 4 to 6 plain colour. Nothing is divided here; the sums stay unnormalised until the
  // vertical pass has combined them.
  const int fields = 2 * channels + 1;
  for (int i = 0; i < columns.Size(); ++i, out += fields) {
    const TEntry& entry = columns[i];
    const std::int32_t* weights = columns.Weights(entry);
    std::fill(out, out + fields, 0.0);
    for (int k = 0; k < entry.Count; ++k) {
      const int x = entry.First + k;
      const double w = weights[k];
      const double wa = w * alpha[x];
      const TSample* pixel = source + static_cast<std::ptrdiff_t>(x) * stride;
      for (int c = 0; c < channels; ++c) {
        out[c] += wa * pixel[c];
        out[channels + 1 + c] += w * pixel[c];
      }
      out[channels] += wa;
    }
  }
}

// Runs in one thread, because the single preparer and the window of filtered rows are shared by
// all destination rows. The window holds as many rows as the longest vertical list, so
// neighbouring destination rows can reuse filtered source rows. Alpha is indexed with the colour
// source's x and y and must cover the same area.
template <typename TSample>
void alpha_weighted_resample(const TRowSource& source, const TRowSource& alpha, const TRowTarget& target,
                             const TContributionTable& columns, const TContributionTable& rows,
                             TProgressReporter& progress) {
  const int channels = ChannelsOf(source.Layout);
  const int fields = 2 * channels + 1;
  const int destWidth = columns.Size();
  const std::size_t rowSize = static_cast<std::size_t>(destWidth) * fields;
  TRowPreparer preparer(source.Layout, source.Width);
  TRowWindow<double> window(rows.MaxCount(), rowSize);
  auto fill = [&](int y, double* out) {
    const auto* samples = static_cast<const TSample*>(preparer.Prepare(source.Row(y)));
    alpha_weighted_row(samples, preparer.Stride(), channels, alpha.Row(y), columns, out);
  };

  std::vector<double> sums(rowSize);
  const double percentPerRow = 100.0 / (rows.Size() + 0.5);
  for (int y = 0; y < rows.Size(); ++y) {
    const TEntry& entry = rows[y];
    const std::int32_t* weights = rows.Weights(entry);
    std::fill(sums.begin(), sums.end(), 0.0);
    for (int k = entry.Count - 1; k >= 0; --k) {  // the highest row first: it may evict none we need
      const double* row = window.Get(entry.First + k, fill);
      for (std::size_t f = 0; f < rowSize; ++f) sums[f] += weights[k] * row[f];
    }
    auto* dest = reinterpret_cast<TSample*>(target.Row(y));
    for (int i = 0; i < destWidth; ++i) {
      const double* s = &sums[static_cast<std::size_t>(i) * fields];
      const double alphaSum = s[channels];
      const double columnDivisor = columns[i].Divisor;
      for (int c = 0; c < channels; ++c) {
        // Dividing by the alpha sum cancels both tables' divisors. Two equally weighted pixels,
        // 200 with alpha 255 and 100 with alpha 0, give 200, so hidden colour does not bleed in.
        // If the alpha sum is zero, or negative through negative weights, the plain mean is used
        // instead, here 150, and needs both divisors.
        const double mean = alphaSum > 0 ? s[c] / alphaSum : s[channels + 1 + c] / (columnDivisor * entry.Divisor);
        dest[i * channels + c] =
            static_cast<TSample>(std::clamp(std::floor(mean + 0.5), 0.0, double{kMaxSample<TSample>}));
      }
    }
    progress.Report(static_cast<int>((y + 1) * percentPerRow));
  }
}

}  // namespace

// Picks the sample type of the colour rows; alpha is read as one byte per pixel in both cases.
void ConvolveResampleAlphaWeighted(const TRowSource& source, const TRowSource& alpha, const TRowTarget& target,
                                   const TContributionTable& columns, const TContributionTable& rows,
                                   TProgressReporter& progress) {
  if (IsWide(source.Layout))
    alpha_weighted_resample<std::uint16_t>(source, alpha, target, columns, rows, progress);
  else
    alpha_weighted_resample<std::uint8_t>(source, alpha, target, columns, rows, progress);
}

}  // namespace lumora
