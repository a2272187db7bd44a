// The layout choice, sample normalisation and the per-layout pixel converters. Converters are
// chosen once per page and then run over rows; the common cases (8-bit gray, 8-bit RGB with three
// or four samples) have loops of their own.
#include "codecs/tiffsamples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "codecs/lmdecodedprofile.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/tiffcontext.h"
#include "image/lmicc.h"
#include "image/lmsampleconvert.h"
#include "io/lmioparams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;
using enum TTiffConversion;
using enum TTiffSampleKind;

// ChooseTiffLayout refuses a page above this count before it picks any layout, so the shaper and
// converter never get a larger stride.
constexpr int kMaxSamples = 64;
constexpr std::string_view kLookAtMolli = "Look@Molli v1.1";

// The copy goes through memcpy because a sample may start at any address. The value is read in the
// machine's byte order, so rows must already have passed through the shaper's byte reversal.
std::uint16_t load16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void store16(std::uint8_t* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
float loadf(const std::uint8_t* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
// Both ends are settled before the rounding, so lround only sees values strictly between 0 and 1
// and the cast can't overflow. For example, 0.5 gives 127.5, which rounds to 128, and 7.0 or
// infinity gives 255.
std::uint8_t float_byte(float v) {
  if (!(v > 0)) return 0;  // also NaN
  return v >= 1 ? 255 : static_cast<std::uint8_t>(std::lround(v * 255));
}

bool is_ccitt(TTiffCompression compression) {
  return compression == TTiffCompression::CcittHuffman || compression == TTiffCompression::CcittGroup3 ||
         compression == TTiffCompression::CcittGroup4;
}

std::string describe(const TTIFFReaderContext& c) {
  return std::to_string(c.SamplesPerPixel) + " samples of " + std::to_string(c.BitsPerSample) +
         " bits, photometric " + std::to_string(static_cast<std::uint32_t>(c.Photometric));
}

}  // namespace

// ---- the layout ------------------------------------------------------------------------------------

TTiffLayoutChoice ChooseTiffLayout(const TTIFFReaderContext& c, TLMPixelFormat target) {
  // A refusal carries no layout and a reason that ends with the page's sample count, depth and
  // photometric value, so callers must test Layout before they use it.
  const auto refuse = [&](std::string why) {
    return TTiffLayoutChoice{std::nullopt, std::move(why) + " (" + describe(c) + ")"};
  };
  const int bits = c.BitsPerSample, samples = c.SamplesPerPixel;
  if (samples > kMaxSamples) return refuse("more than 64 samples per pixel");
  const bool floating = c.SampleFormat == TTiffSampleFormat::Float;
  // The shaper hands floats on unchanged and the converter reads four bytes for each, so no other
  // float width can be carried.
  if (floating && bits != 32) return refuse("floating-point samples of " + std::to_string(bits) + " bits");
  // The shaper's bit window handles up to 31 bits and a plain copy handles 32; nothing there reads
  // a wider integer.
  if (!floating && bits > 32) return refuse(std::to_string(bits) + "-bit samples");

  TTiffLayout layout;
  layout.Target = target;
  layout.Samples = samples;
  // Integer depths collapse to two widths: 4 bits become U8, while 12, 24 and 32 bits all become
  // U16. Bilevel pages replace this choice with Packed1 further down.
  layout.Kind = floating ? F32 : bits <= 8 ? U8 : U16;
  // The index passed in is the first sample after the colour ones. RGB asks for 3, so a
  // four-sample page gives 3 and a three-sample page gives -1, as does any page whose alpha isn't
  // wanted.
  const auto alpha_at = [&](int sample) { return c.AlphaWanted && samples > sample ? sample : -1; };

  switch (c.Photometric) {
    case TTiffPhotometric::WhiteIsZero:
    case TTiffPhotometric::BlackIsZero:
    case TTiffPhotometric::RGB:
      // A page marked RGB with a single sample goes on to the bilevel and gray code below, where
      // it counts as black-is-zero because only WhiteIsZero is tested there.
      if (c.Photometric == TTiffPhotometric::RGB && samples > 1) {
        if (floating) return refuse("floating-point colour");
        if (samples < 3) return refuse("RGB with fewer than 3 samples");
        layout.Conversion = RGB;
        layout.AlphaSample = alpha_at(3);
        return {layout, {}};
      }
      // Only single-sample pages stay packed. A 1-bit page with a second sample is handled as
      // gray, where the shaper's table spreads 0 and 1 to 0 and 255.
      if (bits == 1 && samples == 1 && !floating) {
        // CCITT rows carry 1 for white: black-is-zero fax data is the inverse of the bitmap.
        const bool whiteIsZero = c.Photometric == TTiffPhotometric::WhiteIsZero;
        layout.Conversion = Bilevel;
        layout.Kind = Packed1;
        layout.Invert = is_ccitt(c.Compression) ? !whiteIsZero : whiteIsZero;
        return {layout, {}};
      }
      layout.Conversion = Gray;
      layout.Invert = c.Photometric == TTiffPhotometric::WhiteIsZero;
      layout.AlphaSample = alpha_at(1);
      // With a shift of 4 the value 4095 already maps to 255, and the converter clamps anything
      // brighter. The usual shift of 8 keeps the high byte. Only the start of the software name is
      // compared, so a longer string also matches.
      layout.GrayShift = bits == 16 && c.Software.starts_with(kLookAtMolli) ? 4 : 8;
      layout.SignedGray = bits == 16 && c.SampleFormat == TTiffSampleFormat::Signed;
      return {layout, {}};
    case TTiffPhotometric::Palette:
      if (floating || bits > 16) return refuse("palette indexes of more than 16 bits");
      if (samples == 2 && bits == 8) return refuse("palette with alpha");
      // Only an entirely empty map is refused. One that is merely short is accepted, and the row
      // converter pads it to the full index range.
      if (c.ColorMap.empty()) return refuse("a palette image without a colour map");
      // An lm8p bitmap keeps the indexes, so its palette must come from elsewhere; for any other
      // target the colours are looked up here.
      layout.Conversion = target == lm8p ? PaletteIndexes : PaletteColors;
      return {layout, {}};
    case TTiffPhotometric::Separated:
      if (floating) return refuse("floating-point inks");
      if (samples < 4) return refuse("fewer than 4 inks");
      layout.Conversion = CMYK;
      layout.AlphaSample = alpha_at(4);
      return {layout, {}};
    case TTiffPhotometric::YCbCr:
      if (bits != 8 || samples != 3) return refuse("YCbCr other than 3 samples of 8 bits");
      if (c.YCbCrSubsamplingY != 1 || c.YCbCrSubsamplingX > 2)
        return refuse("YCbCr subsampling " + std::to_string(c.YCbCrSubsamplingX) + " x " +
                      std::to_string(c.YCbCrSubsamplingY));
      layout.Conversion = YCbCr;
      layout.PairedChroma = c.YCbCrSubsamplingX == 2;
      // The converter expects units of two lumas followed by their shared Cb and Cr in one row,
      // which separate planes don't provide.
      if (layout.PairedChroma && c.Planar()) return refuse("planar subsampled YCbCr");
      // The predictor steps by samples per pixel, here 3, but paired data comes in units of 4
      // bytes. It would also run too far: 10 pixels count as 30 values while the row holds 20
      // bytes.
      if (layout.PairedChroma && c.Predictor == 2) return refuse("differenced subsampled YCbCr");
      return {layout, {}};
    case TTiffPhotometric::CIELab:
      if (bits != 8 || samples < 3) return refuse("CIELab other than 8-bit samples");
      layout.Conversion = CIELab;
      return {layout, {}};
    default:
      return refuse("photometric interpretation " + std::to_string(static_cast<std::uint32_t>(c.Photometric)));
  }
}

// ---- normalising -----------------------------------------------------------------------------------

TTiffSampleShaper::TTiffSampleShaper(const TTIFFReaderContext& c, const TTiffLayout& layout, int pixels,
                                     bool undoPredictor)
    : FBits(c.BitsPerSample),
      FValues(pixels * (c.Planar() ? 1 : c.SamplesPerPixel)),
      FStride(c.Planar() ? 1 : c.SamplesPerPixel),
      FBigEndian(!c.Page().Header().LittleEndian),
      FPredictor(undoPredictor && c.Predictor == 2),
      FIndexes(layout.Conversion == PaletteColors || layout.Conversion == PaletteIndexes),
      FKind(layout.Kind) {
  // A last odd pixel still takes a whole four-byte unit: 5 pixels need 3 units, 12 bytes. Other
  // rows round up to a full byte, so three 12-bit samples, 36 bits, take 5 bytes.
  if (layout.PairedChroma)
    FRowBytes = static_cast<std::size_t>((pixels + 1) / 2) * 4;
  else
    FRowBytes = (static_cast<std::size_t>(FValues) * static_cast<std::size_t>(FBits) + 7) / 8;

  if (FKind == U8 && FBits < 8) {
    // A table from a stored value to its byte, scaled to 0..255 (palette indexes stay as they
    // are; gray follows the reader's rules of 17 × for 4 bits, 85 × for 2 and 2 × for 7).
    const int values = 1 << FBits;
    const int maximum = values - 1;
    const bool gray = layout.Conversion == Gray;
    FScale.resize(static_cast<std::size_t>(values));
    for (int v = 0; v < values; ++v) {
      // Adding half the maximum rounds to nearest. For 4 bits, 7 gives (1785 + 7) / 15 = 119,
      // which is 17 × 7. In 7-bit gray the doubling below replaces this, so the brightest value,
      // 127, becomes 254 and not 255.
      int scaled = (v * 255 + maximum / 2) / maximum;
      if (FIndexes) scaled = v;
      else if (gray && FBits == 7) scaled = v * 2;
      FScale[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(scaled);
    }
  }
  // These cases are returned in the caller's row and need no buffer. Integer samples of 32 bits
  // aren't among them, since they shrink to 16 bits in FOut.
  const bool inPlace = FBits == 8 || FBits == 16 || FKind == F32 || FKind == Packed1;
  if (!inPlace) FOut.resize(static_cast<std::size_t>(FValues) * (FKind == U16 ? 2 : 1));
}

namespace {

// Horizontal differencing undone over values of type T stored at row (any alignment): every value
// adds the one stride values to its left. The running sums live in locals, one per sample of a
// pixel, so that a value never waits for the store of the one before it.
template <typename T, int Stride>
void undo_differences(std::uint8_t* row, int values, int stride) {
  // With a non-zero Stride the step is a compile-time constant the inner loop can be unrolled for;
  // 0 means the run-time stride is used.
  const int step = Stride > 0 ? Stride : stride;
  constexpr int kMaxSums = 8;
  // Pixels with more samples than there are running sums read the left neighbour back from the
  // row. Going left to right matters, because that neighbour must already be restored.
  if (Stride == 0 && step > kMaxSums) {
    for (int i = step; i < values; ++i) {
      T value, left;
      std::memcpy(&value, row + sizeof(T) * i, sizeof(T));
      std::memcpy(&left, row + sizeof(T) * (i - step), sizeof(T));
      value = static_cast<T>(value + left);
      std::memcpy(row + sizeof(T) * i, &value, sizeof(T));
    }
    return;
  }
  // Starting from zero leaves the first pixel as stored. Sums wrap at the width of T, as
  // differencing requires: with stride 3, the bytes 10 20 30 5 0 255 become 10 20 30 15 20 29.
  T sums[kMaxSums] = {};
  for (int i = 0; i < values; i += step) {
    for (int s = 0; s < step && i + s < values; ++s) {
      T value;
      std::memcpy(&value, row + sizeof(T) * (i + s), sizeof(T));
      sums[s] = static_cast<T>(sums[s] + value);
      std::memcpy(row + sizeof(T) * (i + s), &sums[s], sizeof(T));
    }
  }
}

// Picks a fixed-stride loop for one, three or four samples per pixel. Planar pages have a stride
// of 1, since each plane is differenced on its own.
template <typename T>
void undo_differences(std::uint8_t* row, int values, int stride) {
  switch (stride) {
    case 1: undo_differences<T, 1>(row, values, stride); break;
    case 3: undo_differences<T, 3>(row, values, stride); break;
    case 4: undo_differences<T, 4>(row, values, stride); break;
    default: undo_differences<T, 0>(row, values, stride); break;
  }
}

}  // namespace

// Adds whole samples, so 16- and 32-bit values must be in native byte order by now or carries
// would go into the wrong byte. Floats are summed as 32-bit integer patterns, not as numbers.
void TTiffSampleShaper::UndoPredictor(std::uint8_t* row) const {
  switch (FBits) {
    case 8: undo_differences<std::uint8_t>(row, FValues, FStride); break;
    case 16: undo_differences<std::uint16_t>(row, FValues, FStride); break;
    case 32: undo_differences<std::uint32_t>(row, FValues, FStride); break;
    default: break;  // refused before (the pixel pass checks the depth)
  }
}

// Runs byte order, then predictor, then widening and scaling, and each step relies on the one
// before. The result points either into row or into FOut, which the next call overwrites, so use
// it before shaping another row.
const std::uint8_t* TTiffSampleShaper::Shape(std::uint8_t* row) {
  const auto values = static_cast<std::size_t>(FValues);
  // Samples stored in the file's byte order become native first (16 and 32 bits); the other
  // depths are bit streams, most significant bit first.
  if (FBigEndian && (FBits == 16 || FBits == 32)) {
    const int bytes = FBits / 8;
    for (std::size_t i = 0; i < values; ++i) std::reverse(row + i * bytes, row + (i + 1) * bytes);
  }
  // The differences were taken between stored values, so they must be summed before any scaling;
  // rounded differences would no longer add up to the original samples.
  if (FPredictor) UndoPredictor(row);

  switch (FKind) {
    case Packed1:
    case F32:
      return row;
    case U8:
      if (FBits == 8) return row;
      for (std::size_t i = 0; i < values; ++i) {
        // Two bytes are enough, as a sample of at most 7 bits starts at most 7 bits into a byte.
        // For the second 6-bit sample, bit is 6 and the shift is 16 - 6 - 6 = 4, joining the last
        // two bits of one byte to the first four of the next. Past the row's end zeros are read.
        const std::size_t bit = i * static_cast<std::size_t>(FBits);
        const unsigned window = (static_cast<unsigned>(row[bit / 8]) << 8) |
                                (bit / 8 + 1 < FRowBytes ? row[bit / 8 + 1] : 0u);
        const unsigned value = (window >> (16 - FBits - bit % 8)) & ((1u << FBits) - 1);
        FOut[i] = FScale[value];
      }
      return FOut.data();
    case U16: {
      if (FBits == 16) return row;
      // Built in 64 bits because a shift by 32 would be undefined in a 32-bit type.
      const std::uint64_t maximum = (std::uint64_t{1} << FBits) - 1;
      for (std::size_t i = 0; i < values; ++i) {
        std::uint32_t value = 0;
        if (FBits == 32) {
          std::memcpy(&value, row + 4 * i, 4);
        } else {
          // Up to 31 bits starting anywhere in a byte fit in a 5-byte window.
          const std::size_t bit = i * static_cast<std::size_t>(FBits);
          // The worst case is 7 + 31 = 38 bits of the 40. For the second 12-bit sample, bit is 12,
          // so the window starts at byte 1 and the shift is 40 - 12 - 4 = 24, which skips the four
          // bits of the previous sample.
          std::uint64_t window = 0;
          for (std::size_t b = 0; b < 5; ++b)
            window = (window << 8) | (bit / 8 + b < FRowBytes ? row[bit / 8 + b] : 0u);
          value = static_cast<std::uint32_t>((window >> (40 - FBits - bit % 8)) & maximum);
        }
        // Indexes must stay exact to address the colour map. Deeper samples keep their top 16
        // bits, so 0xABCDEF at 24 bits becomes 0xABCD. Shallower ones are stretched with rounding:
        // at 12 bits, 4095 becomes 65535 and 2048 becomes 32776.
        const std::uint64_t scaled = FIndexes   ? value
                                     : FBits > 16 ? value >> (FBits - 16)
                                                  : (value * std::uint64_t{65535} + maximum / 2) / maximum;
        store16(FOut.data() + 2 * i, static_cast<std::uint16_t>(scaled));
      }
      return FOut.data();
    }
  }
  return row;
}

namespace {

// The sample size is a constant of each loop, so that a sample's copy is one load and one store.
template <std::size_t Size>
void interleave_planes(const std::vector<const std::uint8_t*>& planes, int count, std::uint8_t* chunky) {
  // Each plane is written in one pass to its own slot of every pixel. With three 16-bit planes,
  // plane 1 of pixel 2 lands at byte 2 × 6 + 2 = 14. The target must hold planes × count samples
  // and must not overlap the planes.
  const std::size_t samples = planes.size();
  for (std::size_t s = 0; s < samples; ++s) {
    const std::uint8_t* plane = planes[s];
    std::uint8_t* out = chunky + s * Size;
    for (int x = 0; x < count; ++x, plane += Size, out += samples * Size) std::memcpy(out, plane, Size);
  }
}

}  // namespace

// The sizes chosen here match those of TTiffRowConverter::SampleBytes, which gives the room the
// chunky row needs.
void InterleaveTiffPlanes(const std::vector<const std::uint8_t*>& planes, TTiffSampleKind kind, int count,
                          std::uint8_t* chunky) {
  switch (kind) {
    case U16: interleave_planes<2>(planes, count, chunky); break;
    case F32: interleave_planes<4>(planes, count, chunky); break;
    case Packed1:
    case U8: interleave_planes<1>(planes, count, chunky); break;
  }
}

// ---- converting ------------------------------------------------------------------------------------

TTiffRowConverter::TTiffRowConverter(const TTIFFReaderContext& c, const TTiffLayout& layout) : FLayout(layout) {
  // The resize gives the map exactly one entry per possible index: it pads a short map and cuts a
  // long one, so a lookup can't leave it.
  if (layout.Conversion == PaletteColors) {
    FColorMap = c.ColorMap;
    FColorMap.resize(std::size_t{1} << std::min(c.BitsPerSample, 16));
  }
  // Inks kept as lmCMYK need no profile, so it is set only when they turn into colour.
  // InksThroughProfile reports this choice.
  if (layout.Conversion == CMYK && layout.Target != lmCMYK && CmykThroughProfile(c.Params))
    FInkProfiles = TLMColorProfiles{c.Params.InputProfileOrNil(), &c.Params.OutputProfile()};
}

// Packed1 is counted as a byte per pixel, more than the packed row uses: 10 pixels give 10 here,
// while Convert reads 2 bytes.
std::size_t TTiffRowConverter::SampleBytes(int count) const {
  const std::size_t size = FLayout.Kind == U16 ? 2 : FLayout.Kind == F32 ? 4 : 1;
  return static_cast<std::size_t>(count) * static_cast<std::size_t>(FLayout.Samples) * size;
}

namespace {

// 8-bit gray (every stride-th byte) into 8-bit gray or 24-bit colour.
void gray8_row(const std::uint8_t* s, int stride, bool invert, bool toRgb, std::uint8_t* out, int count) {
  // Flipping all bits equals 255 - v, so 10 becomes 245, and a zero mask lets the same loops serve
  // both polarities.
  const std::uint8_t flip = invert ? 0xFF : 0;
  if (toRgb) {
    for (int x = 0; x < count; ++x, s += stride, out += 3)
      out[0] = out[1] = out[2] = static_cast<std::uint8_t>(*s ^ flip);
  } else {
    for (int x = 0; x < count; ++x, s += stride) out[x] = static_cast<std::uint8_t>(*s ^ flip);
  }
}

// 8-bit red, green, blue followed by more samples (stride of them) into blue, green, red.
void rgb_row(const std::uint8_t* s, int stride, std::uint8_t* out, int count) {
  for (int x = 0; x < count; ++x, s += stride, out += 3) {
    out[0] = s[2];
    out[1] = s[1];
    out[2] = s[0];
  }
}

}  // namespace

// Pixels are made first and alpha is then read from the same samples, so the output must not
// overlap the input. FBuffer is scratch space reused by several layouts, so one converter must not
// run two rows at once.
void TTiffRowConverter::Convert(const std::uint8_t* s, std::uint8_t* out, std::uint8_t* alpha, int count) {
  const TTiffLayout& l = FLayout;
  const int stride = l.Samples;
  const bool toRgb = l.Target == lm24RGB;
  switch (l.Conversion) {
    case Bilevel: {
      // Whole bytes are copied, so the run must start on a byte boundary in the bitmap. Padding
      // bits after the last pixel are copied, and inverted, along with the rest.
      const auto bytes = static_cast<std::size_t>((count + 7) / 8);
      std::memcpy(out, s, bytes);
      if (l.Invert) InvertBytes(out, bytes);
      break;
    }
    case PaletteIndexes:
      for (int x = 0; x < count; ++x) out[x] = s[x * stride];
      break;
    case PaletteColors: {
      TRGB* colors = reinterpret_cast<TRGB*>(out);
      // Sixteen-bit indexes need no clamp: the shaper leaves them unscaled and within their depth,
      // and the constructor sized the map to that depth.
      if (l.Kind == U16) {
        for (int x = 0; x < count; ++x) colors[x] = FColorMap[load16(s + 2 * x * stride)];
      } else {
        for (int x = 0; x < count; ++x)
          colors[x] = FColorMap[std::min<std::size_t>(s[x * stride], FColorMap.size() - 1)];
      }
      break;
    }
    case Gray:
      if (l.Kind == U8) {
        gray8_row(s, stride, l.Invert, toRgb, out, count);
      } else if (l.Kind == U16) {
        // Signed 16-bit gray moves to offset binary (+0x8000), as the reader's rules have it.
        const std::uint16_t flip = static_cast<std::uint16_t>((l.Invert ? 0xFFFF : 0) ^ (l.SignedGray ? 0x8000 : 0));
        for (int x = 0; x < count; ++x) {
          // One mask does both the complement and the signed offset. Stored 0x8000, the lowest
          // signed value, becomes 0 and stored 0 becomes 0x8000; with Invert as well the mask is
          // 0x7FFF, so stored 0 becomes 0x7FFF.
          const auto v = static_cast<std::uint16_t>(load16(s + 2 * x * stride) ^ flip);
          // The clamp matters for a shift of 4, where 0x1234 gives 291 and is held at 255. With a
          // shift of 8 the result already fits a byte.
          if (toRgb)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = static_cast<std::uint8_t>(std::min(v >> l.GrayShift, 255));
          else
            store16(out + 2 * x, v);
        }
      } else {
        for (int x = 0; x < count; ++x) {
          // Float output keeps values outside 0 to 1 as they are; only the 24-bit path limits
          // them, through float_byte.
          float v = loadf(s + 4 * x * stride);
          if (l.Invert) v = 1 - v;
          if (toRgb)
            out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = float_byte(v);
          else
            std::memcpy(out + 4 * x, &v, 4);
        }
      }
      break;
    case RGB:
      if (l.Kind == U8) {
        if (stride == 3)
          SwapRedBlue(s, out, count);
        else
          rgb_row(s, stride, out, count);
      } else if (l.Target == lmRGB48) {
        // This target takes red first and all 16 bits, so samples are copied without a swap and
        // any after the third are skipped.
        for (int x = 0; x < count; ++x)
          for (int i = 0; i < 3; ++i) store16(out + 6 * x + 2 * i, load16(s + 2 * (x * stride + i)));
      } else {
        const TLMSampleFormat format = stride == 4 ? TLMSampleFormat::sfRGBA64 : TLMSampleFormat::sfRGB48;
        const std::uint8_t* source = s;
        // The sample converter is given only three- and four-sample 16-bit pixels. Other counts,
        // such as 5, are first packed to their first three samples, 6 bytes a pixel.
        if (stride != 3 && stride != 4) {
          FBuffer.resize(static_cast<std::size_t>(count) * 6);
          for (int x = 0; x < count; ++x) std::memcpy(&FBuffer[6 * static_cast<std::size_t>(x)], s + 2 * x * stride, 6);
          source = FBuffer.data();
        }
        ConvertSamples(source, stride == 4 ? format : TLMSampleFormat::sfRGB48, out, TLMSampleFormat::sfBGR24, count);
      }
      break;
    case CMYK: {
      // Inks as bytes (the high byte of 16-bit inks), four per pixel.
      FBuffer.resize(static_cast<std::size_t>(count) * 4);
      std::uint8_t* inks = FBuffer.data();
      for (int x = 0; x < count; ++x)
        for (int i = 0; i < 4; ++i)
          inks[4 * x + i] =
              l.Kind == U16 ? static_cast<std::uint8_t>(load16(s + 2 * (x * stride + i)) >> 8) : s[x * stride + i];
      // The bitmap holds inks complemented, so ink 0 is stored as 255; the writer's CmykRow
      // complements them back. The loop may run to FBuffer.size() because the buffer was resized
      // to exactly four bytes per pixel.
      if (l.Target == lmCMYK) {
        for (std::size_t i = 0; i < FBuffer.size(); ++i) out[i] = static_cast<std::uint8_t>(255 - inks[i]);
      } else {
        // A null profile pointer selects the plain formulas.
        ConvertSamples(inks, TLMSampleFormat::sfCMYK32, out, TLMSampleFormat::sfBGR24, count,
                       FInkProfiles ? &*FInkProfiles : nullptr);
      }
      break;
    }
    case CIELab: {
      const std::uint8_t* source = s;
      // Samples after the third are dropped by packing, since the converter expects exactly three
      // bytes per pixel.
      if (stride != 3) {
        FBuffer.resize(static_cast<std::size_t>(count) * 3);
        for (int x = 0; x < count; ++x) std::memcpy(&FBuffer[3 * static_cast<std::size_t>(x)], s + x * stride, 3);
        source = FBuffer.data();
      }
      ConvertSamples(source, TLMSampleFormat::sfCIELab24, out, TLMSampleFormat::sfBGR24, count);
      break;
    }
    case YCbCr: {
      const std::uint8_t* source = s;
      if (l.PairedChroma) {
        // Y0, Y1, Cb, Cr per pair of pixels.
        FBuffer.resize(static_cast<std::size_t>(count) * 3);
        // Both pixels of a pair repeat the same Cb and Cr without interpolation. Pixel 5 uses the
        // unit at byte 8 and its second luma. The samples must therefore begin at a pair, and with
        // an odd count the last unit's second luma is unused.
        for (int x = 0; x < count; ++x) {
          const std::uint8_t* unit = s + 4 * (x / 2);
          FBuffer[3 * static_cast<std::size_t>(x)] = unit[x % 2];
          FBuffer[3 * static_cast<std::size_t>(x) + 1] = unit[2];
          FBuffer[3 * static_cast<std::size_t>(x) + 2] = unit[3];
        }
        source = FBuffer.data();
      }
      ConvertSamples(source, TLMSampleFormat::sfYCbCr24, out, TLMSampleFormat::sfBGR24, count);
      break;
    }
  }

  // Alpha is written only if the caller gave a buffer and the layout has an alpha sample. It is
  // taken from the normalised samples, untouched by Invert and the signed offset, which apply to
  // gray alone.
  if (alpha != nullptr && l.AlphaSample >= 0) {
    const int a = l.AlphaSample;
    switch (l.Kind) {
      case U8: for (int x = 0; x < count; ++x) alpha[x] = s[x * stride + a]; break;
      case U16:
        // The high byte is kept without rounding, as for 16-bit inks, so 0x80FF gives 0x80.
        for (int x = 0; x < count; ++x) alpha[x] = static_cast<std::uint8_t>(load16(s + 2 * (x * stride + a)) >> 8);
        break;
      case F32: for (int x = 0; x < count; ++x) alpha[x] = float_byte(loadf(s + 4 * (x * stride + a))); break;
      case Packed1: break;
    }
  }
}

}  // namespace lumora
