// The renderer: TLMBitmap drawn onto lm24RGB back buffers.
//
// A render clips the rectangles, then either maps destination pixels straight to source pixels
// through integer index maps (the direct path) or resamples the visible part first and maps that
// 1:1 (the filtered path). The direct path works row by row in two stages: a fetch, compiled once
// per source pixel format, turns the mapped source pixels into blue-green-red (applying the display
// adjustments inside the selection mask), and a store copies them into the destination row or mixes
// them into it. Per-pixel work is table lookups and integer arithmetic; an unadjusted opaque fetch
// writes straight into the destination row, and a 1:1 copy of 24-bit rows is one memcpy per row.
// CMYK images with a colour profile are shown through it (CMYKDisplayProfiles): the mapped pixels
// of a row are gathered and converted into the image's display profile in one run.
//
// Invariants: the destination is lm24RGB; every index in the maps lies inside the source; a row of
// the destination outside the drawn range is never touched.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include "image/lmcolorspace.h"
#include "image/lmdebuglog.h"
#include "image/lmsampleconvert.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "processing/lmresample.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumora {

namespace {

using enum TLMPixelFormat;

// ---- geometry ---------------------------------------------------------------------------------------

struct render_rect {
  int DstX, DstY, DstWidth, DstHeight;
  int SrcX, SrcY, SrcWidth, SrcHeight;
};

// Rounding to nearest with ties to even, as the renderer's clipping rounds.
int round_even(double value) { return static_cast<int>(std::nearbyint(value)); }

// Cuts one axis to the destination: a negative start moves the source start by the rounded share
// it loses; an overrun shortens the source by the truncated share.
void clip_axis(int& dstPos, int& dstLen, int& srcPos, int& srcLen, int destLen) {
  if (dstPos < 0) {
    const int cut = round_even(static_cast<double>(-dstPos) * srcLen / dstLen);
    dstLen += dstPos;
    srcLen -= cut;
    srcPos += cut;
    dstPos = 0;
  }
  const std::int64_t overrun = std::int64_t{dstPos} + dstLen - destLen;
  if (overrun > 0 && dstLen > 0) {
    srcLen -= static_cast<int>(overrun * srcLen / dstLen);
    dstLen -= static_cast<int>(overrun);
  }
  // A sliver of an enlarged image may round its source share to nothing; it still shows a pixel.
  if (dstLen > 0 && srcLen < 1) srcLen = 1;
}

// Clips r to both images; false when nothing is left to draw.
bool clip_to_images(render_rect& r, int destWidth, int destHeight, int srcWidth, int srcHeight) {
  if (r.DstWidth <= 0 || r.DstHeight <= 0 || r.SrcWidth <= 0 || r.SrcHeight <= 0) return false;
  if (r.DstX >= destWidth || r.DstY >= destHeight) return false;
  clip_axis(r.DstY, r.DstHeight, r.SrcY, r.SrcHeight, destHeight);
  clip_axis(r.DstX, r.DstWidth, r.SrcX, r.SrcWidth, destWidth);
  if (r.DstWidth <= 0 || r.DstHeight <= 0 || srcWidth <= 0 || srcHeight <= 0) return false;
  r.SrcX = std::clamp(r.SrcX, 0, srcWidth - 1);
  r.SrcY = std::clamp(r.SrcY, 0, srcHeight - 1);
  r.SrcWidth = std::min(r.SrcWidth, srcWidth - r.SrcX);
  r.SrcHeight = std::min(r.SrcHeight, srcHeight - r.SrcY);
  return r.SrcWidth > 0 && r.SrcHeight > 0;
}

// Source index of every destination position in [first, first + count) of one axis.
void compute_map(std::vector<std::int32_t>& map, int first, int count, int dstPos, int dstLen, int srcPos,
                 int srcLen, int srcLimit) {
  map.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::int64_t source = std::int64_t{first + i - dstPos} * srcLen / dstLen + srcPos;
    map[static_cast<std::size_t>(i)] = static_cast<std::int32_t>(std::clamp<std::int64_t>(source, 0, srcLimit - 1));
  }
}

// ---- display adjustments ----------------------------------------------------------------------------

std::uint8_t clamp_byte(std::int64_t v) { return static_cast<std::uint8_t>(std::clamp<std::int64_t>(v, 0, 255)); }

// Channel offsets, contrast and gray range of a source, as lookup tables per channel (blue, green,
// red order, like the pixels).
class display_adjustments {
public:
  display_adjustments(const TLMBitmap& source, TLMBlendMode blendMode) {
    const int contrast = source.Contrast();
    FFactor = contrast < 0 ? 1.0 - std::sqrt(static_cast<double>(-contrast)) / 10.0 : contrast / 10.0 + 1.0;
    const auto k = static_cast<std::int64_t>(FFactor * 65536.0);
    FRangeMin = source.RangeMin();
    FRangeMax = source.RangeMax();
    FHasRange = FRangeMax - FRangeMin != 0;
    FRangeLow = static_cast<std::int64_t>(FRangeMin);
    FRangeHigh = static_cast<std::int64_t>(FRangeMax);
    Active = source.ChannelOffsetUsed() || contrast != 0 || blendMode != TLMBlendMode::lmbmCopy || FHasRange;
    for (int channel = 0; channel < 3; ++channel) {
      // Offsets are indexed red, green, blue; the tables blue, green, red.
      const int offset = source.ChannelOffset(2 - channel);
      FOffset16[channel] = offset;
      for (int v = 0; v < 256; ++v) {
        const std::uint8_t shaped = clamp_byte(k * (v + offset - 128) / 65536 + 128);
        FShape[channel][v] = shaped;
        FShapeThenRange[channel][v] = Range8(shaped);
      }
    }
  }

  // Whether any adjustment (or a blend operation) has to be applied.
  bool Active = false;

  // A colour of 8-bit channels: contrast and offset, then the gray range.
  TRGB Color(TRGB c) const {
    return TRGB{FShapeThenRange[0][c.b], FShapeThenRange[1][c.g], FShapeThenRange[2][c.r]};
  }
  // An 8-bit gray: the gray range on the stored value, then contrast and offset.
  TRGB Gray8(std::uint8_t v) const { return Shape(Range8(v)); }
  // A 16-bit gray: the gray range in 16-bit units, then contrast and offset.
  TRGB Gray16(std::uint16_t v) const {
    return Shape(FHasRange ? clamp_byte(RangeScaled(v, 255.0)) : static_cast<std::uint8_t>(v >> 8));
  }
  // A 16-bit channel (channel index in blue, green, red order): range and contrast in 16 bits.
  std::uint8_t Channel16(std::uint16_t v, int channel) const {
    const double ranged = FHasRange ? static_cast<double>(RangeScaled(v, 65535.0)) : v;
    const auto shaped = static_cast<std::int64_t>((ranged + FOffset16[channel] - 32768.0) * FFactor + 32768.0);
    return clamp_byte(shaped >> 8);
  }

private:
  TRGB Shape(std::uint8_t v) const { return TRGB{FShape[0][v], FShape[1][v], FShape[2][v]}; }
  std::uint8_t Range8(std::uint8_t v) const { return FHasRange ? clamp_byte(RangeScaled(v, 255.0)) : v; }
  // trunc((clamp(v, trunc(min), trunc(max)) - trunc(min)) / (max - min) × scale)
  std::int64_t RangeScaled(std::int64_t v, double scale) const {
    const std::int64_t clamped = std::min(std::max(v, FRangeLow), FRangeHigh);
    return static_cast<std::int64_t>(static_cast<double>(clamped - FRangeLow) / (FRangeMax - FRangeMin) * scale);
  }

  double FFactor = 1;
  double FRangeMin = 0, FRangeMax = 0;
  bool FHasRange = false;
  std::int64_t FRangeLow = 0, FRangeHigh = 0;
  std::array<int, 3> FOffset16{};
  std::uint8_t FShape[3][256];
  std::uint8_t FShapeThenRange[3][256];
};

// ---- fetch: mapped source pixels as blue, green, red --------------------------------------------------

struct fetch_job {
  const std::uint8_t* Line;                // the source row
  std::span<const std::int32_t> Columns;   // source column of each drawn pixel
  const TRGB* Palette;
  int PaletteLength;
  const display_adjustments* Adjust;       // null: plain colours
  const std::uint8_t* Inside;              // per drawn pixel: adjust it; null: adjust every pixel
  const TLMColorProfiles* Display;         // profiled CMYK: the image's profile and display profile
  std::uint8_t* Gathered;                  // profiled CMYK: the drawn pixels of the row, 4 bytes each
};

// Row `row` of a source: its storage row, or for a virtual bitmap the pixels it produces.
const std::uint8_t* source_row(TLMBitmap& source, int row) {
  return static_cast<const std::uint8_t*>(source.IsVirtual() ? source.PixelPtr(row, 0, source.Width())
                                                             : std::as_const(source).ScanLine(row));
}

std::uint16_t load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
TRGB gray(std::uint8_t v) { return TRGB{v, v, v}; }

// One struct per stored format: the plain colour of a pixel and its adjusted colour.
struct bw_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    return gray((job.Line[col >> 3] >> (7 - (col & 7))) & 1 ? 255 : 0);
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};
struct palette_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    const int index = job.Line[col];
    return index < job.PaletteLength ? job.Palette[index] : TRGB{};
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};
struct gray8_pixels {
  static TRGB Plain(const fetch_job& job, int col) { return gray(job.Line[col]); }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Gray8(job.Line[col]); }
};
struct gray16_pixels {
  static TRGB Plain(const fetch_job& job, int col) { return gray(job.Line[col * 2 + 1]); }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Gray16(load16(job.Line + col * 2)); }
};
struct rgb24_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    const std::uint8_t* p = job.Line + col * 3;
    return TRGB{p[0], p[1], p[2]};
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};
struct float_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    float value;
    std::memcpy(&value, job.Line + col * 4, sizeof value);
    // Values outside 0..1 are outside the format; clamping keeps the conversion defined.
    const float scaled = std::isnan(value) ? 0.0f : std::clamp(value * 255.0f, 0.0f, 255.0f);
    return gray(static_cast<std::uint8_t>(scaled));
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};
struct cmyk_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    const std::uint8_t* p = job.Line + col * 4;
    return CMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]});
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};
struct rgb48_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    const std::uint8_t* p = job.Line + col * 6;  // red, green, blue; high bytes second
    return TRGB{p[5], p[3], p[1]};
  }
  static TRGB Adjusted(const fetch_job& job, int col) {
    const std::uint8_t* p = job.Line + col * 6;
    const display_adjustments& a = *job.Adjust;
    return TRGB{a.Channel16(load16(p + 4), 0), a.Channel16(load16(p + 2), 1), a.Channel16(load16(p), 2)};
  }
};
struct lab_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    const std::uint8_t* p = job.Line + col * 3;
    return CIELab2RGB(TCIELab{p[0], static_cast<std::int8_t>(p[1]), static_cast<std::int8_t>(p[2])});
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};
struct rgb32_pixels {
  static TRGB Plain(const fetch_job& job, int col) {
    const std::uint8_t* p = job.Line + col * 4;
    return TRGB{p[0], p[1], p[2]};
  }
  static TRGB Adjusted(const fetch_job& job, int col) { return job.Adjust->Color(Plain(job, col)); }
};

template <typename TPixels>
void fetch_row(const fetch_job& job, TRGB* out) {
  const std::size_t count = job.Columns.size();
  const std::int32_t* columns = job.Columns.data();
  if (!job.Adjust) {
    for (std::size_t i = 0; i < count; ++i) out[i] = TPixels::Plain(job, columns[i]);
  } else if (!job.Inside) {
    for (std::size_t i = 0; i < count; ++i) out[i] = TPixels::Adjusted(job, columns[i]);
  } else {
    for (std::size_t i = 0; i < count; ++i)
      out[i] = job.Inside[i] ? TPixels::Adjusted(job, columns[i]) : TPixels::Plain(job, columns[i]);
  }
}

// CMYK pixels through the image's profile into its display profile, then the adjustments.
void fetch_cmyk_through_profile(const fetch_job& job, TRGB* out) {
  const std::size_t count = job.Columns.size();
  for (std::size_t i = 0; i < count; ++i) std::memcpy(job.Gathered + 4 * i, job.Line + 4 * job.Columns[i], 4);
  ConvertSamples(job.Gathered, TLMSampleFormat::sfCMYK32Inverted, reinterpret_cast<std::uint8_t*>(out),
                 TLMSampleFormat::sfBGR24, static_cast<int>(count), job.Display);
  if (!job.Adjust) return;
  for (std::size_t i = 0; i < count; ++i)
    if (!job.Inside || job.Inside[i]) out[i] = job.Adjust->Color(out[i]);
}

using fetch_fn = void (*)(const fetch_job&, TRGB*);

// Whether a source is shown through its colour profile: CMYK with a profile the engine converts
// into the source's display profile, while CMYKDisplayProfiles is on.
bool shown_through_profile(const TLMBitmap& source) {
  return source.PixelFormat() == lmCMYK && GlobalSettings().CMYKDisplayProfiles && source.ColorProfile().IsValid() &&
         source.ColorProfile().CanTransform(TLMSampleFormat::sfCMYK32Inverted, source.DisplayProfile(),
                                            TLMSampleFormat::sfBGR24);
}

fetch_fn fetcher_of(TLMPixelFormat format) {
  switch (format) {
    case lm1g: return fetch_row<bw_pixels>;
    case lm8p: return fetch_row<palette_pixels>;
    case lm8g: return fetch_row<gray8_pixels>;
    case lm16g: return fetch_row<gray16_pixels>;
    case lm24RGB: return fetch_row<rgb24_pixels>;
    case lm32f: return fetch_row<float_pixels>;
    case lmCMYK: return fetch_row<cmyk_pixels>;
    case lmRGB48: return fetch_row<rgb48_pixels>;
    case lmCIELab: return fetch_row<lab_pixels>;
    case lm32RGB: return fetch_row<rgb32_pixels>;
    case lmNull: break;
  }
  return nullptr;
}

// ---- store: source colours into the destination row -------------------------------------------------

std::uint8_t blend_channel(TLMBlendMode mode, std::uint8_t s, std::uint8_t d) {
  switch (mode) {
    case TLMBlendMode::lmbmAdd: return static_cast<std::uint8_t>(std::min(s + d, 255));
    case TLMBlendMode::lmbmDifference: return static_cast<std::uint8_t>(std::abs(s - d));
    default: return s;
  }
}

TRGB blend_pixel(TLMBlendMode mode, TRGB s, TRGB d) {
  return TRGB{blend_channel(mode, s.b, d.b), blend_channel(mode, s.g, d.g), blend_channel(mode, s.r, d.r)};
}

// d + floor(w × (s - d) / 256), computed as (w × s + (256 - w) × d) >> 8: the same value for
// 0 <= w <= 255, and every term fits 16 unsigned bits, which keeps the mixing loops vectorisable.
std::uint8_t mix(std::uint8_t s, std::uint8_t d, unsigned w) {
  return static_cast<std::uint8_t>((w * s + (256 - w) * d) >> 8);
}

// d[j] = mix(s[j], d[j], w[j]) over count bytes; with ConstantWeight, w[0] for every byte.
template <bool ConstantWeight>
void mix_bytes(const std::uint8_t* s, std::uint8_t* d, const std::uint8_t* w, int count) {
  int j = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  const __m128i k256 = _mm_set1_epi16(256);
  const __m128i constant = _mm_set1_epi16(w[0]);
  // 16-bit lanes: w × s + (256 - w) × d <= 255 × 256 never leaves them.
  const auto mix8 = [&](__m128i s16, __m128i d16, __m128i w16) {
    const __m128i sum = _mm_add_epi16(_mm_mullo_epi16(w16, s16), _mm_mullo_epi16(_mm_sub_epi16(k256, w16), d16));
    return _mm_srli_epi16(sum, 8);
  };
  for (; j + 16 <= count; j += 16) {
    const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + j));
    const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + j));
    __m128i wLow = constant, wHigh = constant;
    if constexpr (!ConstantWeight) {
      const __m128i wv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j));
      wLow = _mm_unpacklo_epi8(wv, zero);
      wHigh = _mm_unpackhi_epi8(wv, zero);
    }
    const __m128i low = mix8(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero), wLow);
    const __m128i high = mix8(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero), wHigh);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + j), _mm_packus_epi16(low, high));
  }
#endif
  for (; j < count; ++j) d[j] = mix(s[j], d[j], ConstantWeight ? w[0] : w[j]);
}

struct store_job {
  const TRGB* Source;
  TRGB* Dest;
  int Count;
  TLMBlendMode BlendMode;
  const std::uint8_t* Inside;          // where the blend operation applies; null: everywhere
  const std::uint8_t* AlphaLine;       // per source column; null: the constant weight
  const std::int32_t* Columns;
  const std::uint8_t* WeightOfAlpha;   // 256 entries: trunc(opacity × min(transparency, a))
  int ConstantWeight;
};

TRGB combined(const store_job& job, int i) {
  const TRGB s = job.Source[i];
  if (job.BlendMode == TLMBlendMode::lmbmCopy || (job.Inside && !job.Inside[i])) return s;
  return blend_pixel(job.BlendMode, s, job.Dest[i]);
}

void store_opaque(const store_job& job) {
  for (int i = 0; i < job.Count; ++i) job.Dest[i] = combined(job, i);
}

// Mixes the source into the destination by the weights. The weights are spread to one per byte
// first, so that the mixing runs over plain byte arrays (which the compiler vectorises).
void store_blended(const store_job& job, std::vector<TRGB>& combinedColours, std::vector<std::uint8_t>& byteWeights) {
  const TRGB* source = job.Source;
  if (job.BlendMode != TLMBlendMode::lmbmCopy) {
    for (int i = 0; i < job.Count; ++i) combinedColours[static_cast<std::size_t>(i)] = combined(job, i);
    source = combinedColours.data();
  }
  const auto* s = reinterpret_cast<const std::uint8_t*>(source);
  auto* d = reinterpret_cast<std::uint8_t*>(job.Dest);
  const int bytes = job.Count * 3;
  if (!job.AlphaLine) {
    const auto w = static_cast<std::uint8_t>(job.ConstantWeight);
    mix_bytes<true>(s, d, &w, bytes);
    return;
  }
  std::uint8_t* weights = byteWeights.data();
  for (int i = 0; i < job.Count; ++i) {
    const std::uint8_t w = job.WeightOfAlpha[job.AlphaLine[job.Columns[i]]];
    weights[3 * i] = weights[3 * i + 1] = weights[3 * i + 2] = w;
  }
  mix_bytes<false>(s, d, weights, bytes);
}

// ---- the direct path --------------------------------------------------------------------------------

// The drawn span of the previous destination row, for the uniform-background copy. Rows in memory
// stay where they are; a file-location row view does not outlive the next ScanLine, so its span is
// kept in a buffer instead.
class previous_row {
public:
  previous_row(const TLMBitmap& dest, int width)
      : FBuffer(dest.Location() == TLMLocation::lmFile ? static_cast<std::size_t>(width) : 0) {}
  void Remember(const TRGB* span, int width) {
    if (FBuffer.empty()) {
      FSpan = span;
    } else {
      std::memcpy(FBuffer.data(), span, static_cast<std::size_t>(width) * sizeof(TRGB));
      FSpan = FBuffer.data();
    }
  }
  const TRGB* Span() const { return FSpan; }

private:
  std::vector<TRGB> FBuffer;
  const TRGB* FSpan = nullptr;
};

struct direct_render {
  TLMBitmap& Source;
  TLMBitmap& Dest;
  TRect Drawn;                      // destination pixels written
  std::span<const std::int32_t> Columns, Rows;
  bool OneToOne;
  bool UniformBackground;
  const TLMBitmap* Alpha;           // counts for blending; null otherwise
  bool Opaque;
  int Transparency;
  double Opacity;
  TLMBlendMode BlendMode;
};

// Per drawn column: whether the pixel of source row `row` lies inside the mask.
void mask_row(const TLMMask& mask, int row, std::span<const std::int32_t> columns, std::vector<std::uint8_t>& inside) {
  for (std::size_t i = 0; i < columns.size(); ++i) inside[i] = mask.IsPointInside(columns[i], row);
}

void run_direct(const direct_render& r) {
  const TLMBitmap& source = r.Source;
  const display_adjustments adjust(source, r.BlendMode);
  const TLMMask* mask = source.Mask();
  const bool masked = adjust.Active && mask && mask->HasData() && !mask->IsEmpty();
  const bool profiled = shown_through_profile(source);
  const fetch_fn fetch = profiled ? fetch_cmyk_through_profile : fetcher_of(source.PixelFormat());
  const TLMColorProfiles display{&source.ColorProfile(), &source.DisplayProfile()};
  const int width = r.Drawn.Width();
  const bool direct24 = source.PixelFormat() == lm24RGB && !adjust.Active && !source.IsVirtual();
  const bool fetchIntoDest = r.Opaque && r.BlendMode == TLMBlendMode::lmbmCopy;

  std::vector<TRGB> buffer(fetchIntoDest ? 0 : static_cast<std::size_t>(width));
  std::vector<TRGB> combinedColours(r.Opaque || r.BlendMode == TLMBlendMode::lmbmCopy ? 0 : static_cast<std::size_t>(width));
  std::vector<std::uint8_t> byteWeights(r.Alpha ? static_cast<std::size_t>(width) * 3 : 0);
  std::vector<std::uint8_t> inside(masked ? static_cast<std::size_t>(width) : 0);
  std::vector<std::uint8_t> gathered(profiled ? static_cast<std::size_t>(width) * 4 : 0);
  std::array<std::uint8_t, 256> weightOfAlpha{};
  for (int a = 0; a < 256; ++a)
    weightOfAlpha[static_cast<std::size_t>(a)] = static_cast<std::uint8_t>(r.Opacity * std::min(r.Transparency, a));
  // Without an alpha channel the opacity applies once: trunc(opacity × transparency).
  const int constantWeight = static_cast<int>(r.Opacity * r.Transparency);

  fetch_job job{nullptr,
                r.Columns,
                source.Palette(),
                source.PaletteLength(),
                adjust.Active ? &adjust : nullptr,
                masked ? inside.data() : nullptr,
                &display,
                gathered.data()};
  store_job store{nullptr, nullptr, width, r.BlendMode, masked ? inside.data() : nullptr, nullptr,
                  r.Columns.data(), weightOfAlpha.data(), constantWeight};

  previous_row previous(r.Dest, r.UniformBackground ? width : 0);
  for (int i = 0; i < r.Drawn.Height(); ++i) {
    TRGB* line = static_cast<TRGB*>(r.Dest.ScanLine(r.Drawn.Top + i)) + r.Drawn.Left;
    const int sourceRow = r.Rows[static_cast<std::size_t>(i)];
    if (i > 0 && r.UniformBackground && sourceRow == r.Rows[static_cast<std::size_t>(i) - 1]) {
      std::memcpy(line, previous.Span(), static_cast<std::size_t>(width) * sizeof(TRGB));
      continue;
    }
    job.Line = source_row(r.Source, sourceRow);
    if (masked) mask_row(*mask, sourceRow, r.Columns, inside);

    const TRGB* colours;
    if (direct24 && r.OneToOne) {
      colours = reinterpret_cast<const TRGB*>(job.Line) + r.Columns.front();
      if (fetchIntoDest) std::memcpy(line, colours, static_cast<std::size_t>(width) * sizeof(TRGB));
    } else {
      TRGB* target = fetchIntoDest ? line : buffer.data();
      fetch(job, target);
      colours = target;
    }
    if (!fetchIntoDest) {
      store.Source = colours;
      store.Dest = line;
      if (r.Opaque) {
        store_opaque(store);
      } else {
        if (r.Alpha) store.AlphaLine = static_cast<const std::uint8_t*>(r.Alpha->ScanLine(sourceRow));
        store_blended(store, combinedColours, byteWeights);
      }
    }
    if (r.UniformBackground) previous.Remember(line, width);
  }
}

// ---- the filtered path --------------------------------------------------------------------------------

// Formats that resample in their own layout; everything else (but 1 bit) resamples as 24-bit.
// Keeping gray images gray leaves their gray range to the 1:1 render, which applies it once.
TLMPixelFormat scaled_format(TLMPixelFormat source, TResampleFilter filter) {
  const bool projection = filter == TResampleFilter::rfProjectBW || filter == TResampleFilter::rfProjectWB;
  if (source == lm1g && projection) return lm1g;
  if (source == lm8g || source == lm16g) return source;
  return lm24RGB;
}

// CMYK pixels as 24-bit colour through the display profiles, alpha channel included.
bool convert_through_profile(const TLMBitmap& cmyk, const TLMColorProfiles& display, TLMBitmap& rgb) {
  if (!rgb.Allocate(cmyk.Width(), cmyk.Height(), lm24RGB)) return false;
  for (int y = 0; y < cmyk.Height(); ++y)
    ConvertSamples(static_cast<const std::uint8_t*>(cmyk.ScanLine(y)), TLMSampleFormat::sfCMYK32Inverted,
                   static_cast<std::uint8_t*>(rgb.ScanLine(y)), TLMSampleFormat::sfBGR24, cmyk.Width(), &display);
  if (const TLMBitmap* alpha = cmyk.AlphaChannelOrNil()) rgb.ReplaceAlphaChannel(std::make_unique<TLMBitmap>(*alpha));
  return true;
}

// Resamples the visible part of the source to the destination rectangle's size (computing, where
// the resampler can, only what lands in the update rectangle) and renders that 1:1.
void render_filtered(TLMBitmap& source, TLMBitmap& dest, const TRect* updateRect, const render_rect& r,
                     bool useAlpha, int transparency, TResampleFilter filter, TLMBlendMode blendMode,
                     double opacity) {
  TRect part = Bounds(0, 0, r.DstWidth, r.DstHeight);
  if (updateRect) part = IntersectRect(part, updateRect->Offset(-r.DstX, -r.DstY));
  if (part.IsEmpty()) return;
  const TLMBitmap* alpha = source.AlphaChannelOrNil();
  const bool alphaCounts = useAlpha && alpha && !alpha->Full();
  const bool projection = filter == TResampleFilter::rfProjectBW || filter == TResampleFilter::rfProjectWB;
  const bool widened = r.DstWidth > r.SrcWidth || r.DstHeight > r.SrcHeight;

  TLMBitmap scaled;
  if (source.PixelFormat() == lm1g && !widened && !alphaCounts && !projection) {
    // Reduced 1-bit pictures become gray levels of the bits around each pixel.
    if (!scaled.Allocate(r.DstWidth, r.DstHeight, lm24RGB)) return;
    Reduce1BitEx(source, r.SrcX, r.SrcY, r.SrcX + r.SrcWidth - 1, r.SrcY + r.SrcHeight - 1, scaled);
  } else {
    const bool whole = r.SrcX == 0 && r.SrcY == 0 && r.SrcWidth == source.Width() && r.SrcHeight == source.Height();
    TLMBitmap visible;
    if (!whole) {
      if (!visible.Allocate(r.SrcWidth, r.SrcHeight, source.PixelFormat())) return;
      source.CopyPaletteTo(visible);
      source.CopyRectTo(visible, r.SrcX, r.SrcY, 0, 0, r.SrcWidth, r.SrcHeight, alphaCounts);
    }
    TLMBitmap profiled;
    const TLMColorProfiles display{&source.ColorProfile(), &source.DisplayProfile()};
    if (shown_through_profile(source) && !convert_through_profile(whole ? source : visible, display, profiled)) return;
    const TLMBitmap& input = !profiled.IsEmpty() ? profiled : whole ? source : visible;
    const TLMBitmap* inputAlpha = alphaCounts ? input.AlphaChannelOrNil() : nullptr;
    if (!scaled.Allocate(r.DstWidth, r.DstHeight, scaled_format(source.PixelFormat(), filter))) return;
    if (input.PixelFormat() == lm1g)
      Resample1BitEx(input, scaled, filter);
    else
      ResampleEx(input, scaled, inputAlpha, filter, {}, nullptr, &part);
    if (inputAlpha) {
      TLMBitmap& scaledAlpha = scaled.AlphaChannel();
      ResampleEx(*inputAlpha, scaledAlpha, nullptr, filter, {}, nullptr, &part);
      scaledAlpha.SetFull(false);
    }
  }
  scaled.CopyInfoFrom(source, false);
  std::vector<std::int32_t> columnMap, rowMap;
  scaled.RenderToTLMBitmapEx(dest, columnMap, rowMap, updateRect, r.DstX, r.DstY, r.DstWidth, r.DstHeight, 0, 0,
                             r.DstWidth, r.DstHeight, useAlpha, false, transparency, TResampleFilter::rfNone, true,
                             blendMode, opacity);
}

}  // namespace

TLMBitmap& TLMBitmap::RenderToTLMBitmapEx(TLMBitmap& dest, std::vector<std::int32_t>& columnMap,
                                          std::vector<std::int32_t>& rowMap, const TRect* updateRect, int dstX,
                                          int dstY, int dstWidth, int dstHeight, int srcX, int srcY, int srcWidth,
                                          int srcHeight, bool useAlpha, bool uniformBackground, int transparency,
                                          TResampleFilter filter, bool freeMaps, TLMBlendMode blendMode,
                                          double opacity) {
  render_rect r{dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth, srcHeight};
  if (&dest == this || dest.PixelFormat() != lm24RGB || IsEmpty() || PixelFormat() == lmNull ||
      (PixelFormat() == lm8p && PaletteLength() == 0) ||
      !clip_to_images(r, dest.Width(), dest.Height(), Width(), Height()))
    return dest;
  const TLMAccessScope readOnly(*this, lmaRead);

  if (filter != TResampleFilter::rfNone && (r.SrcWidth != r.DstWidth || r.SrcHeight != r.DstHeight)) {
    render_filtered(*this, dest, updateRect, r, useAlpha, transparency, filter, blendMode, opacity);
    return dest;
  }

  TRect drawn = IntersectRect(Bounds(r.DstX, r.DstY, r.DstWidth, r.DstHeight), {0, 0, dest.Width(), dest.Height()});
  if (updateRect) drawn = IntersectRect(drawn, *updateRect);
  if (drawn.IsEmpty()) return dest;

  // Maps handed back by an earlier call of this geometry are reused; a map of another length
  // cannot belong to it and is recomputed.
  if (columnMap.size() != static_cast<std::size_t>(drawn.Width()))
    compute_map(columnMap, drawn.Left, drawn.Width(), r.DstX, r.DstWidth, r.SrcX, r.SrcWidth, Width());
  if (rowMap.size() != static_cast<std::size_t>(drawn.Height()))
    compute_map(rowMap, drawn.Top, drawn.Height(), r.DstY, r.DstHeight, r.SrcY, r.SrcHeight, Height());

  const TLMBitmap* alpha = AlphaChannelOrNil();
  const bool alphaCounts = useAlpha && alpha && !alpha->Full() && alpha->Width() == Width() &&
                           alpha->Height() == Height();
  run_direct({*this, dest, drawn, columnMap, rowMap, r.SrcWidth == r.DstWidth && r.SrcHeight == r.DstHeight,
              uniformBackground, alphaCounts ? alpha : nullptr,
              transparency >= 255 && opacity >= 1.0 && !alphaCounts, std::clamp(transparency, 0, 255),
              std::clamp(opacity, 0.0, 1.0), blendMode});

  if (freeMaps) {
    std::vector<std::int32_t>().swap(columnMap);
    std::vector<std::int32_t>().swap(rowMap);
  }
  dest.Changed();
  return dest;
}

void TLMBitmap::RenderToTLMBitmap(TLMBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX,
                                  int srcY, int srcWidth, int srcHeight, bool useAlpha, int transparency,
                                  TResampleFilter filter, TLMBlendMode blendMode, double opacity) {
  std::vector<std::int32_t> columnMap, rowMap;
  RenderToTLMBitmapEx(dest, columnMap, rowMap, nullptr, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth,
                      srcHeight, useAlpha, false, transparency, filter, true, blendMode, opacity);
}

TBitmap& TLMBitmap::RenderToTBitmapEx(TBitmap& dest, std::vector<std::int32_t>& columnMap,
                                      std::vector<std::int32_t>& rowMap, const TRect* updateRect, int dstX, int dstY,
                                      int dstWidth, int dstHeight, int srcX, int srcY, int srcWidth, int srcHeight,
                                      bool useAlpha, bool uniformBackground, int transparency, TResampleFilter filter,
                                      bool freeMaps, TLMBlendMode blendMode, double opacity) {
  TLMBitmap wrapper;
  wrapper.EncapsulateTBitmap(dest, false);
  RenderToTLMBitmapEx(wrapper, columnMap, rowMap, updateRect, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth,
                      srcHeight, useAlpha, uniformBackground, transparency, filter, freeMaps, blendMode, opacity);
  return dest;
}

void TLMBitmap::RenderToTBitmap(TBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX, int srcY,
                                int srcWidth, int srcHeight, bool useAlpha, int transparency, TResampleFilter filter,
                                TLMBlendMode blendMode, double opacity) {
  std::vector<std::int32_t> columnMap, rowMap;
  RenderToTBitmapEx(dest, columnMap, rowMap, nullptr, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth,
                    srcHeight, useAlpha, false, transparency, filter, true, blendMode, opacity);
}

void TLMBitmap::StretchRectTo(TLMBitmap& dest, int dstX, int dstY, int dstWidth, int dstHeight, int srcX, int srcY,
                              int srcWidth, int srcHeight, TResampleFilter filter, int transparency, double opacity) {
  RenderToTLMBitmap(dest, dstX, dstY, dstWidth, dstHeight, srcX, srcY, srcWidth, srcHeight, false, transparency,
                    filter, TLMBlendMode::lmbmCopy, opacity);
}

namespace {

// On and off run lengths of the dashed pen styles, in pixels.
std::span<const int> dash_runs(TLMPen::TStyle style) {
  static constexpr int dash[] = {18, 6}, dot[] = {3, 3}, dashDot[] = {9, 6, 3, 6}, dashDotDot[] = {9, 3, 3, 3, 3, 3};
  switch (style) {
    case TLMPen::TStyle::psDash: return dash;
    case TLMPen::TStyle::psDot: return dot;
    case TLMPen::TStyle::psDashDot: return dashDot;
    case TLMPen::TStyle::psDashDotDot: return dashDotDot;
    default: return {};
  }
}

// Whether position `along` an edge is drawn by a pen of these runs (solid without runs).
bool dash_on(std::span<const int> runs, int along) {
  if (runs.empty()) return true;
  int period = 0;
  for (const int run : runs) period += run;
  int position = along % period;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (position < runs[i]) return i % 2 == 0;
    position -= runs[i];
  }
  return false;
}

}  // namespace

void TLMBitmap::DrawRect(int x1, int y1, int x2, int y2, const TLMPen& pen, TColor brushColor,
                         int brushTransparency) {
  const TLMPixelFormat format = PixelFormat();
  if (format != lm24RGB && format != lm32RGB) return;
  const TRect area = IntersectRect({x1, y1, x2, y2}, {0, 0, Width(), Height()});
  if (area.IsEmpty()) return;
  const int pixelBytes = format == lm24RGB ? 3 : 4;
  const bool fill = brushColor != clNone && brushTransparency > 0;
  const bool outline = pen.Color != clNone && pen.Style != TLMPen::TStyle::psClear;
  const TRGB brush = TColor2TRGB(brushColor), ink = TColor2TRGB(pen.Color);
  const int weight = std::min(brushTransparency, 255);
  const int penWidth = std::max(pen.Width, 1);
  const std::span<const int> runs = dash_runs(pen.Style);
  const auto on_outline = [&](int x, int y) {
    if (y < y1 + penWidth || y >= y2 - penWidth) return dash_on(runs, x - x1);
    if (x < x1 + penWidth || x >= x2 - penWidth) return dash_on(runs, y - y1);
    return false;
  };
  for (int y = area.Top; y < area.Bottom; ++y) {
    auto* line = static_cast<std::uint8_t*>(ScanLine(y));
    for (int x = area.Left; x < area.Right; ++x) {
      std::uint8_t* p = line + x * pixelBytes;
      if (outline && on_outline(x, y)) {
        p[0] = ink.b, p[1] = ink.g, p[2] = ink.r;
      } else if (fill && weight >= 255) {
        p[0] = brush.b, p[1] = brush.g, p[2] = brush.r;
      } else if (fill) {
        p[0] = mix(brush.b, p[0], weight), p[1] = mix(brush.g, p[1], weight), p[2] = mix(brush.r, p[2], weight);
      }
    }
  }
  Changed();
}

namespace {

// One line of the printing path's debug log; the text is only built when logging is on.
void log_printing(const std::function<std::string()>& text) {
  if (DebugLogEnabled()) DebugLog("TLMBitmap.RenderToCanvas: " + text());
}

std::string resampler_name(const TLMBitmap& source, TResampleFilter filter) {
  if (filter == TResampleFilter::rfNone) return "_LMBmpStretchEx";
  return source.PixelFormat() == lm1g ? "_Resample1BitEx" : "_ResampleEx";
}

}  // namespace

void RenderPrintStrips(TLMBitmap& source, int width, int height, TResampleFilter filter, double gamma,
                       TColor background, const std::function<void(TLMBitmap& strip, int top)>& sink) {
  if (source.IsEmpty() || width <= 0 || height <= 0) return;
  log_printing([] { return "begin"; });
  if (filter == TResampleFilter::rfNone) log_printing([] { return "filter=none, gamma=1, gamma=0"; });
  constexpr std::int64_t kMaxStripBytes = 41943040;  // 40 MiB
  const std::int64_t rowLen = RowLength(width, 24);
  std::int64_t stripHeight = std::min<std::int64_t>(height, kMaxStripBytes / rowLen);
  if (source.MinFileSize() > 0) stripHeight = std::min(stripHeight, source.MinFileSize() / 4 / rowLen);
  stripHeight = std::max<std::int64_t>(stripHeight, 1);
  log_printing([&] { return "stripHeight=" + std::to_string(stripHeight); });

  std::array<std::uint8_t, 256> gammaTable{};
  const bool correctGamma = gamma > 0 && gamma != 1;
  for (int i = 0; i < 256; ++i)
    gammaTable[static_cast<std::size_t>(i)] =
        clamp_byte(static_cast<std::int64_t>(std::nearbyint(std::pow(i / 255.0, 1.0 / gamma) * 255.0)));

  // Nearest-neighbour strips use slices of the whole target's maps, so that they join seamlessly.
  std::vector<std::int32_t> columnMap, targetRows;
  if (filter == TResampleFilter::rfNone) {
    compute_map(columnMap, 0, width, 0, width, 0, source.Width(), source.Width());
    compute_map(targetRows, 0, height, 0, height, 0, source.Height(), source.Height());
  }

  TLMBitmap strip;
  strip.SetLocation(TLMLocation::lmTBitmap);
  for (int top = 0; top < height; top += static_cast<int>(stripHeight)) {
    const int rows = static_cast<int>(std::min<std::int64_t>(stripHeight, height - top));
    log_printing([&] { return "allocating " + std::to_string(width) + "x" + std::to_string(rows); });
    if (!strip.Allocate(width, rows, lm24RGB)) break;
    // A translucent image is printed as seen on the background colour.
    strip.Fill(static_cast<double>(ColorToRGB(background)));
    log_printing([&] { return resampler_name(source, filter); });
    std::vector<std::int32_t> columns = columnMap, stripRows;
    if (!targetRows.empty()) stripRows.assign(targetRows.begin() + top, targetRows.begin() + top + rows);
    source.RenderToTLMBitmapEx(strip, columns, stripRows, nullptr, 0, -top, width, height, 0, 0, source.Width(),
                               source.Height(), true, false, 255, filter, true, TLMBlendMode::lmbmCopy, 1.0);
    if (correctGamma) {
      log_printing([] { return "gamma"; });
      for (int y = 0; y < rows; ++y) {
        auto* line = static_cast<std::uint8_t*>(strip.ScanLine(y));
        for (std::int64_t i = 0; i < std::int64_t{width} * 3; ++i) line[i] = gammaTable[line[i]];
      }
    }
    log_printing([&] { return "PrintPict y=" + std::to_string(top); });
    sink(strip, top);
  }
  log_printing([] { return "end"; });
}

}  // namespace lumora
