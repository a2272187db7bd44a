// Default sample converter. Managed conversions go to the colour engine first. Otherwise every
// layout is decoded into a pivot of 16-bit red, green, blue and alpha, a chunk of pixels at a time,
// and encoded from there; 8-bit layouts use v × 257 in the pivot so that 8-bit → 8-bit conversions
// are exact. Identical layouts are copied and the two 24-bit orders are swapped directly, because
// those are the runs decoders send most.
#include "image/lmsampleconvert.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "image/lmcolorspace.h"
#include "image/lmicc.h"

namespace lumora {

namespace {

using enum TLMSampleFormat;

struct TPivot {
  std::uint16_t r, g, b, a;
};

constexpr int kChunkPixels = 256;

constexpr std::uint16_t widen(std::uint8_t v) { return static_cast<std::uint16_t>(v * 257); }
constexpr std::uint8_t narrow(std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); }

std::uint16_t read16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void write16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }

std::uint8_t clamp_byte(double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L)); }

TPivot from_rgb8(TRGB c) { return {widen(c.r), widen(c.g), widen(c.b), 0xFFFF}; }
TRGB to_rgb8(const TPivot& p) { return CreateRGB(narrow(p.r), narrow(p.g), narrow(p.b)); }

// JFIF (full-range BT.601) YCbCr.
TRGB ycbcr_to_rgb(int y, int cb, int cr) {
  return CreateRGB(clamp_byte(y + 1.402 * (cr - 128)),
                   clamp_byte(y - 0.344136 * (cb - 128) - 0.714136 * (cr - 128)),
                   clamp_byte(y + 1.772 * (cb - 128)));
}

void decode(const std::uint8_t* s, TLMSampleFormat format, TPivot* out, int count) {
  const int stride = SampleFormatPixelBytes(format);
  for (int i = 0; i < count; ++i, s += stride) {
    switch (format) {
      case sfBGR24: out[i] = from_rgb8(CreateRGB(s[2], s[1], s[0])); break;
      case sfRGB24: out[i] = from_rgb8(CreateRGB(s[0], s[1], s[2])); break;
      case sfCMYK32:
        out[i] = from_rgb8(CMYK2RGB(TCMYK{static_cast<std::uint8_t>(255 - s[0]), static_cast<std::uint8_t>(255 - s[1]),
                                          static_cast<std::uint8_t>(255 - s[2]), static_cast<std::uint8_t>(255 - s[3])}));
        break;
      case sfCMYK32Inverted: out[i] = from_rgb8(CMYK2RGB(TCMYK{s[0], s[1], s[2], s[3]})); break;
      case sfCIELab24:
        out[i] = from_rgb8(CIELab2RGB(TCIELab{s[0], static_cast<std::int8_t>(s[1]), static_cast<std::int8_t>(s[2])}));
        break;
      case sfGray8: out[i] = {widen(s[0]), widen(s[0]), widen(s[0]), 0xFFFF}; break;
      case sfRGB48: out[i] = {read16(s), read16(s + 2), read16(s + 4), 0xFFFF}; break;
      case sfRGBA64: out[i] = {read16(s), read16(s + 2), read16(s + 4), read16(s + 6)}; break;
      case sfYCbCr24: out[i] = from_rgb8(ycbcr_to_rgb(s[0], s[1], s[2])); break;
    }
  }
}

void encode(const TPivot* in, std::uint8_t* d, TLMSampleFormat format, int count, TLMGrayWeights weights) {
  const int stride = SampleFormatPixelBytes(format);
  for (int i = 0; i < count; ++i, d += stride) {
    const TPivot& p = in[i];
    switch (format) {
      case sfBGR24: d[0] = narrow(p.b); d[1] = narrow(p.g); d[2] = narrow(p.r); break;
      case sfRGB24: d[0] = narrow(p.r); d[1] = narrow(p.g); d[2] = narrow(p.b); break;
      case sfCMYK32:
      case sfCMYK32Inverted: {
        const TCMYK c = RGB2CMYK(to_rgb8(p));
        const std::uint8_t flip = format == sfCMYK32 ? 0xFF : 0x00;
        d[0] = c.c ^ flip; d[1] = c.m ^ flip; d[2] = c.y ^ flip; d[3] = c.k ^ flip;
        break;
      }
      case sfCIELab24: {
        const TCIELab lab = RGB2CIELab(to_rgb8(p));
        d[0] = lab.l; d[1] = static_cast<std::uint8_t>(lab.a); d[2] = static_cast<std::uint8_t>(lab.b);
        break;
      }
      case sfGray8: d[0] = WeightedGray(to_rgb8(p), weights); break;
      case sfRGB48: write16(d, p.r); write16(d + 2, p.g); write16(d + 4, p.b); break;
      case sfRGBA64: write16(d, p.r); write16(d + 2, p.g); write16(d + 4, p.b); write16(d + 6, p.a); break;
      case sfYCbCr24: {
        const double r = narrow(p.r), g = narrow(p.g), b = narrow(p.b);
        d[0] = clamp_byte(0.299 * r + 0.587 * g + 0.114 * b);
        d[1] = clamp_byte(-0.168736 * r - 0.331264 * g + 0.5 * b + 128);
        d[2] = clamp_byte(0.5 * r - 0.418688 * g - 0.081312 * b + 128);
        break;
      }
    }
  }
}

void swap_red_blue(const std::uint8_t* s, std::uint8_t* d, int count) {
  for (int i = 0; i < count; ++i, s += 3, d += 3) {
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
