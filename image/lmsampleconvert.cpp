// Default sample converter. Managed conversions go to the colour engine first. Otherwise every
// layout is decoded into a pivot of 16-bit red, green, blue and alpha, a chunk of pixels at a time,
// and encoded from there; 8-bit layouts use v × 257 in the pivot so that 8-bit → 8-bit conversions
// are exact. Identical layouts are copied, the two 24-bit orders are swapped and 8-bit colour
// layouts (CMYK, Lab, YCbCr) go to the bitmap's 24-bit layout directly, because those are the runs
// decoders send most.
#include "image/lmsampleconvert.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "image/lmcolorspace.h"
#include "image/lmicc.h"

namespace lumora {

namespace {

using enum TLMSampleFormat;

// Unassociated working form of one pixel: red, green and blue are never scaled by alpha here.
// Layouts without an alpha sample decode to a = 0xFFFF, and of the encoders only sfRGBA64 writes
// a; the others drop it without blending.
struct TPivot {
  std::uint16_t r, g, b, a;
};

// Bounds the pivot array that DefaultColorConvert keeps on the stack: 256 pixels of 8 bytes are
// 2048 bytes, whatever the run length.
constexpr int kChunkPixels = 256;

constexpr std::uint16_t widen(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }
// Truncates rather than rounds, which is exact for widened bytes: 200 × 257 = 51400, and 51400 >>
// 8 = 200. True 16-bit samples lose their low byte, so 0x12FF gives 0x12.
constexpr std::uint8_t narrow(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

// Goes through memcpy because a byte pointer into a sample run need not be aligned for 16-bit
// access; no byte swapping takes place.
std::uint16_t read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void write16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

// v rounded half away from zero and clamped to 0..255, without a library call or a branch per
// sample: below 0.5 it rounds to 0 or less, and for 0.5 <= v < 254.5 the sum v + 0.5 is exact, so
// truncating it is the rounding.
std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(v + 0.5, 0.0, 255.0)); }

TPivot from_rgb8(TRGB c) { return {widen(c.r), widen(c.g), widen(c.b), 0xFFFF}; }
TRGB to_rgb8(const TPivot& p) { return CreateRGB(narrow(p.r), narrow(p.g), narrow(p.b)); }

// JFIF (full-range BT.601) YCbCr. Inlined into the loops that use it: as a call it cost three times
// its arithmetic.
[[gnu::always_inline]] inline TRGB ycbcr_to_rgb(int y, int cb, int cr) {
  return CreateRGB(clamp_byte(y + 1.402 * (cr - 128)),
                   clamp_byte(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
                   clamp_byte(y + 1.772 * (cb - 128)));
}

// The layout is chosen once per run, outside the per-pixel loops: each layout has a loop of its own.
template <typename TReadPixel>
void decode_each(const std::uint8_t* s, int stride, TPivot* out, int count, TReadPixel read) {
  for (int i = 0; i < count; ++i, s += stride) out[i] = read(s);
}

template <typename TWritePixel>
void encode_each(const TPivot* in, std::uint8_t* d, int stride, int count, TWritePixel write) {
  for (int i = 0; i < count; ++i, d += stride) write(in[i], d);
}

using TSourcePixel = const std::uint8_t*;

// Calls use(read) with the reader of one pixel of an 8-bit colour layout as TRGB; false for the
// other layouts (gray and 16-bit ones).
template <typename TUse>
bool with_rgb8_reader(TLMSampleFormat format, TUse use) {
  switch (format) {
    case sfBGR24: use([](TSourcePixel p) { return CreateRGB(p[2], p[1], p[0]); }); return true;
    case sfRGB24: use([](TSourcePixel p) { return CreateRGB(p[0], p[1], p[2]); }); return true;
    case sfCMYK32:
      use([](TSourcePixel p) {
        return CMYK2RGB(TCMYK{static_cast<std::uint8_t>(255 - p[0]), static_cast<std::uint8_t>(255 - p[1]),
                              static_cast<std::uint8_t>(255 - p[2]), static_cast<std::uint8_t>(255 - p[3])});
      });
      return true;
    case sfCMYK32Inverted: use([](TSourcePixel p) { return CMYK2RGB(TCMYK{p[0], p[1], p[2], p[3]}); }); return true;
    case sfCIELab24:
      use([](TSourcePixel p) { return CIELab2RGB(TCIELab{p[0], static_cast<std::int8_t>(p[1]), static_cast<std::int8_t>(p[2])}); });
      return true;
    case sfYCbCr24: use([](TSourcePixel p) { return ycbcr_to_rgb(p[0], p[1], p[2]); }); return true;
    case sfGray8:
    case sfRGB48:
    case sfRGBA64: return false;
  }
  return false;
}

void decode(const std::uint8_t* s, TLMSampleFormat format, TPivot* out, int count) {
  const int stride = SampleFormatPixelBytes(format);
  const auto viaRgb8 = [&](auto read) { decode_each(s, stride, out, count, [read](TSourcePixel p) { return from_rgb8(read(p)); }); };
  if (with_rgb8_reader(format, viaRgb8)) return;
  switch (format) {
    case sfGray8:
      decode_each(s, stride, out, count, [](TSourcePixel p) { return TPivot{widen(p[0]), widen(p[0]), widen(p[0]), 0xFFFF}; });
      break;
    case sfRGB48:
      decode_each(s, stride, out, count, [](TSourcePixel p) { return TPivot{read16(p), read16(p + 2), read16(p + 4), 0xFFFF}; });
      break;
    case sfRGBA64:
      decode_each(s, stride, out, count,
                  [](TSourcePixel p) { return TPivot{read16(p), read16(p + 2), read16(p + 4), read16(p + 6)}; });
      break;
    default: break;  // the 8-bit colour layouts, above
  }
}

// 8-bit colour straight to the bitmap's 24-bit layout, the run decoders of CMYK, Lab and YCbCr send:
// the pivot's v × 257 would come back as v. Each pixel is read before it is written, so the run may
// be converted in place.
bool decode_to_bgr24(const std::uint8_t* s, TLMSampleFormat format, std::uint8_t* d, int count) {
  const int stride = SampleFormatPixelBytes(format);
  return with_rgb8_reader(format, [&](auto read) {
    for (int i = 0; i < count; ++i, s += stride, d += 3) {
      const TRGB c = read(s);
      d[0] = c.b, d[1] = c.g, d[2] = c.r;
    }
  });
}

void encode(const TPivot* in, std::uint8_t* d, TLMSampleFormat format, int count, TLMGrayWeights weights) {
  const int stride = SampleFormatPixelBytes(format);
  using P = std::uint8_t*;
  switch (format) {
    case sfBGR24:
      encode_each(in, d, stride, count, [](const TPivot& p, P o) { o[0] = narrow(p.b), o[1] = narrow(p.g), o[2] = narrow(p.r); });
      break;
    case sfRGB24:
      encode_each(in, d, stride, count, [](const TPivot& p, P o) { o[0] = narrow(p.r), o[1] = narrow(p.g), o[2] = narrow(p.b); });
      break;
    case sfCMYK32:
    case sfCMYK32Inverted: {
      const std::uint8_t flip = format == sfCMYK32 ? 0xFF : 0x00;
      encode_each(in, d, stride, count, [flip](const TPivot& p, P o) {
        const TCMYK c = RGB2CMYK(to_rgb8(p));
        o[0] = c.c ^ flip, o[1] = c.m ^ flip, o[2] = c.y ^ flip, o[3] = c.k ^ flip;
      });
      break;
    }
    case sfCIELab24:
      encode_each(in, d, stride, count, [](const TPivot& p, P o) {
        const TCIELab lab = RGB2CIELab(to_rgb8(p));
        o[0] = lab.l, o[1] = static_cast<std::uint8_t>(lab.a), o[2] = static_cast<std::uint8_t>(lab.b);
      });
      break;
    case sfGray8: encode_each(in, d, stride, count, [weights](const TPivot& p, P o) { o[0] = WeightedGray(to_rgb8(p), weights); }); break;
    case sfRGB48:
      encode_each(in, d, stride, count, [](const TPivot& p, P o) { write16(o, p.r), write16(o + 2, p.g), write16(o + 4, p.b); });
      break;
    case sfRGBA64:
      encode_each(in, d, stride, count, [](const TPivot& p, P o) {
        write16(o, p.r), write16(o + 2, p.g), write16(o + 4, p.b), write16(o + 6, p.a);
      });
      break;
    case sfYCbCr24:
      encode_each(in, d, stride, count, [](const TPivot& p, P o) {
        const double r = narrow(p.r), g = narrow(p.g), b = narrow(p.b);
        o[0] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b);
        o[1] = clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        o[2] = clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
      });
      break;
  }
}

void swap_red_blue(const std::uint8_t* s, std::uint8_t* d, int count) {
  for (int i = 0; i < count; ++i, s += 3, d += 3) {
    // Saved before d[0] is written, so the swap also holds when s and d are the same pointer.
    const std::uint8_t first = s[0];
    d[0] = s[2];
    d[1] = s[1];
    d[2] = first;
  }
}

// Samples the engine does not take (Lab, YCbCr) become RGB by the formulas, a chunk at a time.
bool engine_takes(TLMSampleFormat format) { return format != sfCIELab24 && format != sfYCbCr24; }

// Through the colour engine; false, and nothing written, when there is nothing to convert between
// (no profile, the same profile twice) or the engine refuses the profiles or layouts.
bool managed_convert(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                     TLMSampleFormat destFormat, int pixelCount, const TLMColorProfiles& profiles) {
  const TLMICC* from = profiles.Source;
  const TLMICC* to = profiles.Dest;
  if (from == nullptr || to == nullptr || !from->IsValid() || !to->IsValid() || *from == *to) return false;
  if (engine_takes(sourceFormat))
    return from->Transform(source, sourceFormat, dest, destFormat, pixelCount, *to, profiles.Intent, profiles.Flags);
  if (!from->CanTransform(sfRGB24, *to, destFormat, profiles.Intent, profiles.Flags)) return false;
  const int sourceStride = SampleFormatPixelBytes(sourceFormat), destStride = SampleFormatPixelBytes(destFormat);
  std::array<std::uint8_t, kChunkPixels * 3> rgb;
  for (int done = 0; done < pixelCount; done += kChunkPixels) {
    const int count = std::min(kChunkPixels, pixelCount - done);
    DefaultColorConvert(source + static_cast<std::size_t>(done) * sourceStride, sourceFormat, rgb.data(), sfRGB24, count);
    from->Transform(rgb.data(), sfRGB24, dest + static_cast<std::size_t>(done) * destStride, destFormat, count, *to,
                    profiles.Intent, profiles.Flags);
  }
  return true;
}

}  // namespace

int SampleFormatPixelBytes(TLMSampleFormat format) {
  switch (format) {
    case sfGray8: return 1;
    case sfBGR24: case sfRGB24: case sfCIELab24: case sfYCbCr24: return 3;
    case sfCMYK32: case sfCMYK32Inverted: return 4;
    case sfRGB48: return 6;
    case sfRGBA64: return 8;
  }
  // Reached only by a value outside the enumeration. A new layout needs its size here as well as a
  // case in both decode and encode, since these switches have no default.
  return 0;
}

void DefaultColorConvert(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                         TLMSampleFormat destFormat, int pixelCount, const TLMColorProfiles* profiles) {
  if (pixelCount <= 0) return;
  if (profiles != nullptr && managed_convert(source, sourceFormat, dest, destFormat, pixelCount, *profiles)) return;
  if (sourceFormat == destFormat) {
    std::memmove(dest, source, static_cast<std::size_t>(pixelCount) * SampleFormatPixelBytes(sourceFormat));
    return;
  }
  if ((sourceFormat == sfBGR24 && destFormat == sfRGB24) || (sourceFormat == sfRGB24 && destFormat == sfBGR24)) {
    swap_red_blue(source, dest, pixelCount);
    return;
  }
  if (destFormat == sfBGR24 && decode_to_bgr24(source, sourceFormat, dest, pixelCount)) return;
  const TLMGrayWeights weights = CurrentGrayWeights();
  const int sourceStride = SampleFormatPixelBytes(sourceFormat), destStride = SampleFormatPixelBytes(destFormat);
  std::array<TPivot, kChunkPixels> pivot;
  for (int done = 0; done < pixelCount; done += kChunkPixels) {
    const int count = std::min(kChunkPixels, pixelCount - done);
    decode(source + static_cast<std::size_t>(done) * sourceStride, sourceFormat, pivot.data(), count);
    encode(pivot.data(), dest + static_cast<std::size_t>(done) * destStride, destFormat, count, weights);
  }
}

void ConvertSamples(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                    TLMSampleFormat destFormat, int pixelCount, const TLMColorProfiles* profiles) {
  const TLMColorConvertProc& proc = GlobalSettings().ColorConvertProc;
  if (proc)
    proc(source, sourceFormat, dest, destFormat, pixelCount, profiles);
  else
    DefaultColorConvert(source, sourceFormat, dest, destFormat, pixelCount, profiles);
}

}  // namespace lumora
