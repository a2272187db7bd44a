// Row kernels. Each loop reads and writes through __restrict byte pointers with constant strides so
// that GCC and Clang vectorize it; 16-bit and float samples go through memcpy, which compiles to
// plain (unaligned) moves. 1-bit sources are unpacked a chunk at a time through a table of eight
// 0/255 bytes per source byte and then handled by the 8-bit gray kernels, so that their rules
// ("0 or full scale") cannot drift apart.
#include "image/lmconversionrows.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

namespace lumora {

namespace {

using enum TLMPixelFormat;
// The 16-bit and float helpers copy bytes straight into a native value, which is the stored value
// on a little-endian host alone. The bit unpacking and packing below also count on byte 0 of a
// 64-bit word being its lowest eight bits, so a port to another byte order has to change those as
// well as the loads and stores.
static_assert(std::endian::native == std::endian::little, "samples are stored little-endian");

using u8 = std::uint8_t;

std::uint16_t load16(const u8* p) {
  std::uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
void store16(u8* p, std::uint16_t v) { std::memcpy(p, &v, 2); }
float load_float(const u8* p) {
  float v;
  std::memcpy(&v, p, 4);
  return v;
}
void store_float(u8* p, float v) { std::memcpy(p, &v, 4); }

// trunc(v × scale) as an integer whose low bits are stored. Values outside 0.0-1.0 are outside
// the contract of lm32f, but NaN and huge values are cut first so that the conversion to integer
// stays defined.
std::int32_t scaled_trunc(float v, float scale) {
  // fmin returns the operand that is a number, so NaN becomes 1.0e9, which fits a 32-bit integer;
  // casting NaN itself would be undefined. The cast drops the fraction without rounding: 0.5 × 255
  // = 127.5 gives 127, and 1.0 gives 255. The callers narrow the result without saturating, so
  // samples must already lie in 0.0-1.0.
  return static_cast<std::int32_t>(std::fmax(std::fmin(v * scale, 1.0e9f), -1.0e9f));
}

// Eight 0/255 bytes per 1-bit byte, leftmost pixel (bit 7) first.
const std::array<std::uint64_t, 256>& bit_expansion() {
  // Built on the first call and shared from then on; initialization of a function-local static is
  // thread-safe, so rows may be converted from several threads.
  static const std::array<std::uint64_t, 256> table = [] {
    std::array<std::uint64_t, 256> t{};
    // The leftmost pixel goes into the lowest byte of the word, which is first in memory. Byte
    // 0xA0 has pixels 0 and 2 set and becomes 0xFF00FF, stored as FF 00 FF followed by five zero
    // bytes.
    for (int byte = 0; byte < 256; ++byte)
      for (int bit = 0; bit < 8; ++bit)
        if (byte & (0x80 >> bit)) t[byte] |= std::uint64_t{0xFF} << (8 * bit);
    return t;
  }();
  return table;
}

// Pixels [first, first + count) of a 1-bit row as 0/255 bytes; first is a multiple of 8.
void unpack_bits(const u8* bits, int first, int count, u8* levels) {
  const auto& expansion = bit_expansion();
  // The division is exact because first is a multiple of 8; any other start would shift the
  // pixels.
  const u8* s = bits + first / 8;
  int x = 0;
  for (; x + 8 <= count; x += 8, ++s) std::memcpy(levels + x, &expansion[*s], 8);
  // A partial last byte goes through a local copy so that no more than count levels are written:
  // with count 13, eight come from the first byte and five from the second. When count is a
  // multiple of 8 this is skipped, and the byte after the row is never read.
  if (x < count) {
    u8 last[8];
    std::memcpy(last, &expansion[*s], 8);
    std::memcpy(levels + x, last, static_cast<std::size_t>(count - x));
  }
}

// ---- 8-bit gray sources (also the second half of every 1-bit kernel) ------------------------------

void gray8_to_rgb24_plain(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  // Does not look at GrayRange. The 1-bit to 24-bit kernel is built on this variant, so a range in
  // the context leaves 1-bit images unchanged.
  for (int x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}
void gray8_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  // Testing for the range once per row keeps the branch out of the pixel loop. The table is
  // indexed by the raw byte and therefore needs 256 entries.
  if (!c.GrayRange) return gray8_to_rgb24_plain(s, d, width, c);
  const u8* range = c.GrayRange;
  for (int x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = range[s[x]];
}
void gray8_to_gray16(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  // Multiplying by 257 repeats the byte in both halves, so 0x12 becomes 0x1212 and 255 becomes
  // exactly 65535. Shifting right by 8 gives the original byte back, which is how the 16-bit
  // kernels narrow.
  for (int x = 0; x < width; ++x) store16(d + 2 * x, static_cast<std::uint16_t>(s[x] * 257));
}
void gray8_to_float(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) store_float(d + 4 * x, s[x] / 255.0f);
}
void gray8_to_rgb48(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    const auto v = static_cast<std::uint16_t>(s[x] * 257);
    store16(d + 6 * x, v);
    store16(d + 6 * x + 2, v);
    store16(d + 6 * x + 4, v);
  }
}
void gray8_to_rgb32(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = s[x];
    // The source has no fourth channel, so the byte is set to 255, as in the other kernels that
    // write 32-bit pixels.
    d[4 * x + 3] = 255;
  }
}
// Serves in several roles: 8-bit gray as levels or as palette indexes, and the second half of the
// 1-bit to 8-bit conversion, where it receives 0/255 bytes.
void copy_bytes1(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  std::memcpy(d, s, static_cast<std::size_t>(width));
}

// ---- 1-bit sources: unpack a chunk, then the 8-bit gray kernel ------------------------------------

template <TLMRowKernel kGrayKernel, int kDestBytes>
void from_bits(const u8* s, u8* d, int width, const TLMRowContext& c) {
  // A multiple of 8, so each chunk starts on a source byte boundary as unpack_bits requires. A
  // width of 5000 is handled as 2048, 2048 and 904 pixels, and the buffer on the stack stays the
  // same size for any width.
  constexpr int kChunk = 2048;
  alignas(64) u8 levels[kChunk];
  for (int first = 0; first < width; first += kChunk) {
    const int count = std::min(kChunk, width - first);
    unpack_bits(s, first, count, levels);
    // kDestBytes must equal the bytes per pixel that kGrayKernel writes, or every chunk after the
    // first lands in the wrong place. The kernel is a template argument, so the call target is
    // known at compile time.
    kGrayKernel(levels, d + static_cast<std::size_t>(first) * kDestBytes, count, c);
  }
}
void bits_to_indexes(const u8* s, u8* __restrict d, int width, const TLMRowContext&) {
  // Yields 0 or 1 rather than 0 or 255, because the result is a palette index. Pixel 10 is read
  // from byte 1, bit 5.
  for (int x = 0; x < width; ++x) d[x] = (s[x >> 3] >> (7 - (x & 7))) & 1;
}

// ---- 16-bit gray sources -------------------------------------------------------------------------

void gray16_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  // The range table is indexed by the whole 16-bit sample, hence its 65536 entries; taking the
  // high byte first would lose the steps a narrow range is meant to show. Without a range the high
  // byte is used, so 0x12FF becomes 0x12.
  if (const u8* range = c.GrayRange) {
    for (int x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = range[load16(s + 2 * x)];
    return;
  }
  for (int x = 0; x < width; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<u8>(load16(s + 2 * x) >> 8);
}
void gray16_to_gray8(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) d[x] = static_cast<u8>(load16(s + 2 * x) >> 8);
}
void gray16_to_float(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) store_float(d + 4 * x, load16(s + 2 * x) / 65535.0f);
}
void gray16_to_rgb48(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    const std::uint16_t v = load16(s + 2 * x);
    store16(d + 6 * x, v);
    store16(d + 6 * x + 2, v);
    store16(d + 6 * x + 4, v);
  }
}
void gray16_to_rgb32(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = static_cast<u8>(load16(s + 2 * x) >> 8);
    d[4 * x + 3] = 255;
  }
}

// ---- float gray sources --------------------------------------------------------------------------

void float_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  // Unlike the 8-bit and 16-bit gray kernels, this one ignores GrayRange, which has no table form
  // for float samples.
  for (int x = 0; x < width; ++x)
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<u8>(scaled_trunc(load_float(s + 4 * x), 255.0f));
}
void float_to_gray8(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) d[x] = static_cast<u8>(scaled_trunc(load_float(s + 4 * x), 255.0f));
}
void float_to_gray16(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x)
    store16(d + 2 * x, static_cast<std::uint16_t>(scaled_trunc(load_float(s + 4 * x), 65535.0f)));
}
void float_to_rgb48(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    const auto v = static_cast<std::uint16_t>(scaled_trunc(load_float(s + 4 * x), 65535.0f));
    store16(d + 6 * x, v);
    store16(d + 6 * x + 2, v);
    store16(d + 6 * x + 4, v);
  }
}
void float_to_rgb32(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    d[4 * x] = d[4 * x + 1] = d[4 * x + 2] = static_cast<u8>(scaled_trunc(load_float(s + 4 * x), 255.0f));
    d[4 * x + 3] = 255;
  }
}

// ---- palette, 24-bit and 32-bit sources ------------------------------------------------------------

void palette_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  const TRGB* palette = c.Palette;
  // A source byte cannot exceed 255, so a full 256-entry palette needs no bounds check, but the
  // pointer must be set. The copy relies on the first three bytes of TRGB being in stored pixel
  // order, blue first.
  for (int x = 0; x < width; ++x) std::memcpy(d + 3 * x, &palette[s[x]], 3);
}
void copy_bytes3(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  std::memcpy(d, s, static_cast<std::size_t>(width) * 3);
}
void rgb32_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    // Both formats store blue, green, red, so the bytes keep their order and the fourth is
    // dropped.
    d[3 * x] = s[4 * x];
    d[3 * x + 1] = s[4 * x + 1];
    d[3 * x + 2] = s[4 * x + 2];
  }
}
void rgb24_to_rgb32(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    d[4 * x] = s[3 * x];
    d[4 * x + 1] = s[3 * x + 1];
    d[4 * x + 2] = s[3 * x + 2];
    d[4 * x + 3] = 255;
  }
}
// The channels are split into planes a block at a time first: the vectorizer cannot widen bytes
// read three apart, but it can the planes.
void rgb24_to_gray8(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  const TLMGrayWeights w = c.Weights;
  constexpr int kBlock = 64;
  u8 blue[kBlock], green[kBlock], red[kBlock];
  for (int first = 0; first < width; first += kBlock) {
    // The last block may be short: a width of 150 is split into 64, 64 and 22. The plane arrays
    // hold no more than one block, so count must not exceed kBlock.
    const int count = std::min(kBlock, width - first);
    const u8* p = s + 3 * first;
    for (int i = 0; i < count; ++i) {
      blue[i] = p[3 * i];
      green[i] = p[3 * i + 1];
      red[i] = p[3 * i + 2];
    }
    // WeightedGray takes red first although the pixel stores blue first; the planes are passed by
    // name to keep that straight.
    for (int i = 0; i < count; ++i) d[first + i] = WeightedGray(red[i], green[i], blue[i], w);
  }
}
void rgb24_to_gray16(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  // Takes no weights from the context, and neither does the float kernel below; the configurable
  // weights affect 8-bit gray levels alone.
  for (int x = 0; x < width; ++x) store16(d + 2 * x, LumaGray16(CreateRGB(s[3 * x + 2], s[3 * x + 1], s[3 * x])));
}
void rgb24_to_float(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) store_float(d + 4 * x, LumaGrayFloat(CreateRGB(s[3 * x + 2], s[3 * x + 1], s[3 * x])));
}
void rgb24_to_rgb48(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    // 48-bit pixels hold red first while 24-bit ones hold blue first, so the outer channels swap.
    // The bytes 10, 20, 30 (blue, green, red) become the samples 7710, 5140, 2570.
    store16(d + 6 * x, static_cast<std::uint16_t>(s[3 * x + 2] * 257));
    store16(d + 6 * x + 2, static_cast<std::uint16_t>(s[3 * x + 1] * 257));
    store16(d + 6 * x + 4, static_cast<std::uint16_t>(s[3 * x] * 257));
  }
}

// ---- CMYK and Lab --------------------------------------------------------------------------------

void cmyk_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  // When the hook is present it converts the whole row in one call and the device formula is not
  // used at all. The two sample formats tell it the byte layouts of source and destination;
  // rgb24_to_cmyk makes the same call with them exchanged.
  if (c.ColorConvert) return (*c.ColorConvert)(s, TLMSampleFormat::sfCMYK32Inverted, d, TLMSampleFormat::sfBGR24, width, nullptr);
  for (int x = 0; x < width; ++x) {
    const TRGB rgb = CMYK2RGB(TCMYK{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
    std::memcpy(d + 3 * x, &rgb, 3);
  }
}
void rgb24_to_cmyk(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  if (c.ColorConvert) return (*c.ColorConvert)(s, TLMSampleFormat::sfBGR24, d, TLMSampleFormat::sfCMYK32Inverted, width, nullptr);
  for (int x = 0; x < width; ++x) {
    const TCMYK cmyk = RGB2CMYK(CreateRGB(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    // Copies the struct as it lies in memory, so the members of TCMYK must stay four single bytes
    // in stored order.
    std::memcpy(d + 4 * x, &cmyk, 4);
  }
}
void lab_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    // The second and third bytes are signed: a stored 246 means -10. Without the casts, negative
    // values would reach the formula as large positive ones.
    const TRGB rgb = CIELab2RGB(TCIELab{s[3 * x], static_cast<std::int8_t>(s[3 * x + 1]), static_cast<std::int8_t>(s[3 * x + 2])});
    std::memcpy(d + 3 * x, &rgb, 3);
  }
}
void rgb24_to_lab(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    const TCIELab lab = RGB2CIELab(CreateRGB(s[3 * x + 2], s[3 * x + 1], s[3 * x]));
    std::memcpy(d + 3 * x, &lab, 3);
  }
}

// ---- 48-bit sources (red first) ------------------------------------------------------------------

void rgb48_to_rgb24(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    // Swaps back to blue first, taking blue from the third sample. The high byte undoes the ×257
    // widening exactly: 7710 >> 8 is 30.
    d[3 * x] = static_cast<u8>(load16(s + 6 * x + 4) >> 8);
    d[3 * x + 1] = static_cast<u8>(load16(s + 6 * x + 2) >> 8);
    d[3 * x + 2] = static_cast<u8>(load16(s + 6 * x) >> 8);
  }
}
void rgb48_to_rgb32(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x) {
    d[4 * x] = static_cast<u8>(load16(s + 6 * x + 4) >> 8);
    d[4 * x + 1] = static_cast<u8>(load16(s + 6 * x + 2) >> 8);
    d[4 * x + 2] = static_cast<u8>(load16(s + 6 * x) >> 8);
    d[4 * x + 3] = 255;
  }
}
void rgb48_to_gray8(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  // The weights are applied to the high bytes, the same channel values rgb48_to_rgb24 produces, so
  // the direct route and the one through 24-bit rows give the same gray.
  const TLMGrayWeights w = c.Weights;
  for (int x = 0; x < width; ++x)
    d[x] = WeightedGray(load16(s + 6 * x) >> 8, load16(s + 6 * x + 2) >> 8, load16(s + 6 * x + 4) >> 8, w);
}
void rgb48_to_gray16(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  // Works on the full 16-bit samples; a detour through 24-bit rows would discard their low bytes
  // first.
  for (int x = 0; x < width; ++x) store16(d + 2 * x, LumaGray16(load16(s + 6 * x), load16(s + 6 * x + 2), load16(s + 6 * x + 4)));
}
void rgb48_to_float(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext&) {
  for (int x = 0; x < width; ++x)
    store_float(d + 4 * x, LumaGrayFloat(load16(s + 6 * x), load16(s + 6 * x + 2), load16(s + 6 * x + 4)));
}

// ---- gray levels for the conversion to lm1g --------------------------------------------------------

void palette_to_levels(const u8* __restrict s, u8* __restrict d, int width, const TLMRowContext& c) {
  for (int x = 0; x < width; ++x) d[x] = WeightedGray(c.Palette[s[x]], c.Weights);
}

// The 8 × 8 ordered-dither matrix; the first index is the column phase (x mod 8).
constexpr u8 kDither[8][8] = {
    {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26}, {12, 44, 4, 36, 14, 46, 6, 38},
    {60, 28, 52, 20, 62, 30, 54, 22}, {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
    {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};

// Eight 0/1 flags (one byte each) as one 1-bit byte, the first flag in bit 7: the multiplication
// moves flag k to bit 63 - k and drops or keeps below bit 56 every other product.
u8 pack_eight(const u8* flags) {
  // Flag k sits at bit 8k, and the multiplier has bits at the multiples of 9 from 0 to 63, so the
  // term 9 × (7 - k) moves it to bit 63 - k. No two products share a bit, so nothing carries.
  // Flags 1,0,1,0,0,0,0,0 give 0xA0. The flags must be exactly 0 or 1, since a larger value would
  // spill into its neighbours.
  std::uint64_t v;
  std::memcpy(&v, flags, 8);
  return static_cast<u8>((v * 0x8040201008040201ULL) >> 56);
}

// 1-bit row from a per-pixel decision: flags are computed a chunk at a time by a loop the compiler
// vectorizes (flagsOf(first, count, flags)), then packed; the unused bits of the last byte are 0.
template <typename TFlags>
void binarize(u8* __restrict dest, int width, TFlags flagsOf) {
  constexpr int kChunk = 2048;  // a multiple of 8, so chunks start on byte boundaries
  // The eight extra bytes leave room for the zero padding written after a full chunk.
  alignas(64) u8 flags[kChunk + 8];
  for (int first = 0; first < width; first += kChunk) {
    const int count = std::min(kChunk, width - first);
    flagsOf(first, count, flags);
    // Clears flags left from the previous chunk or never initialized, which pack_eight would
    // otherwise read. With 13 flags, entries 13 to 15 are zero, and so are the low three bits of
    // the second byte.
    std::memset(flags + count, 0, 8);
    for (int x = 0; x < count; x += 8) dest[(first + x) >> 3] = pack_eight(flags + x);
  }
}

}  // namespace

// The switch names the formats and has no default, so a compiler with switch warnings on reports a
// newly added one; the final return covers values outside the enumeration. Of the kernels chosen
// here, those for lm8g and lm16g apply the gray range.
TLMRowKernel RowToRGB24(TLMPixelFormat source) {
  switch (source) {
    case lmNull: return nullptr;
    case lm1g: return from_bits<gray8_to_rgb24_plain, 3>;
    case lm8p: return palette_to_rgb24;
    case lm8g: return gray8_to_rgb24;
    case lm16g: return gray16_to_rgb24;
    case lm24RGB: return copy_bytes3;
    case lm32f: return float_to_rgb24;
    case lmCMYK: return cmyk_to_rgb24;
    case lmRGB48: return rgb48_to_rgb24;
    case lmCIELab: return lab_to_rgb24;
    case lm32RGB: return rgb32_to_rgb24;
  }
  return nullptr;
}

// lm1g and lm8p fall to the default, because they need a threshold, a dither or a palette that a
// plain row kernel does not have.
TLMRowKernel RowFromRGB24(TLMPixelFormat dest) {
  switch (dest) {
    case lm8g: return rgb24_to_gray8;
    case lm16g: return rgb24_to_gray16;
    case lm24RGB: return copy_bytes3;
    case lm32f: return rgb24_to_float;
    case lmCMYK: return rgb24_to_cmyk;
    case lmRGB48: return rgb24_to_rgb48;
    case lmCIELab: return rgb24_to_lab;
    case lm32RGB: return rgb24_to_rgb32;
    default: return nullptr;
  }
}

// The two lm24RGB tests come first, so the switch below deals with pairs that avoid 24 bits. That
// preserves precision: an lm16g sample 0x1234 reaches lmRGB48 unchanged, whereas going through
// bytes would make it 0x1212. These direct kernels do not apply the gray range. A caller must
// check for null.
TLMRowKernel DirectRowKernel(TLMPixelFormat source, TLMPixelFormat dest) {
  if (source == lm24RGB) return RowFromRGB24(dest);
  if (dest == lm24RGB) return RowToRGB24(source);
  switch (source) {
    case lm1g:
      switch (dest) {
        case lm8g: return from_bits<copy_bytes1, 1>;
        case lm16g: return from_bits<gray8_to_gray16, 2>;
        case lm32f: return from_bits<gray8_to_float, 4>;
        case lmRGB48: return from_bits<gray8_to_rgb48, 6>;
        case lm32RGB: return from_bits<gray8_to_rgb32, 4>;
        default: return nullptr;
      }
    case lm8g:
      switch (dest) {
        case lm16g: return gray8_to_gray16;
        case lm32f: return gray8_to_float;
        case lmRGB48: return gray8_to_rgb48;
        case lm32RGB: return gray8_to_rgb32;
        default: return nullptr;
      }
    case lm16g:
      switch (dest) {
        case lm8g: return gray16_to_gray8;
        case lm32f: return gray16_to_float;
        case lmRGB48: return gray16_to_rgb48;
        case lm32RGB: return gray16_to_rgb32;
        default: return nullptr;
      }
    case lm32f:
      switch (dest) {
        case lm8g: return float_to_gray8;
        case lm16g: return float_to_gray16;
        case lmRGB48: return float_to_rgb48;
        case lm32RGB: return float_to_rgb32;
        default: return nullptr;
      }
    case lmRGB48:
      switch (dest) {
        case lm8g: return rgb48_to_gray8;
        case lm16g: return rgb48_to_gray16;
        case lm32f: return rgb48_to_float;
        case lm32RGB: return rgb48_to_rgb32;
        default: return nullptr;
      }
    default: return nullptr;
  }
}

// The result feeds ThresholdRow or DitherRow, which expect one byte per pixel. For lm24RGB, lm8p
// and lmRGB48 the context must carry the weights, and for lm8p the palette too.
TLMRowKernel RowToGrayLevels(TLMPixelFormat source) {
  switch (source) {
    case lm8p: return palette_to_levels;
    case lm8g: return copy_bytes1;
    case lm16g: return gray16_to_gray8;
    case lm24RGB: return rgb24_to_gray8;
    case lm32f: return float_to_gray8;
    case lmRGB48: return rgb48_to_gray8;
    default: return nullptr;
  }
}

// Differs from RowToGrayLevels in that lm1g yields 0 or 1 here, and colour formats give null
// because their indexes depend on a palette chosen for the image.
TLMRowKernel RowToGrayIndexes(TLMPixelFormat source) {
  switch (source) {
    case lm1g: return bits_to_indexes;
    case lm8g: return copy_bytes1;
    case lm16g: return gray16_to_gray8;
    case lm32f: return float_to_gray8;
    default: return nullptr;
  }
}

void ThresholdRow(const std::uint8_t* levels, std::uint8_t* dest, int width, int threshold) {
  binarize(dest, width, [=](int first, int count, u8* __restrict flags) {
    const u8* __restrict source = levels + first;
    // The comparison is made in int, so a threshold of 0 or less sets every pixel and one above
    // 255 sets none.
    for (int i = 0; i < count; ++i) flags[i] = source[i] >= threshold;
  });
}

void DitherRow(const std::uint8_t* levels, std::uint8_t* dest, int width, int row) {
  // The row's matrix column repeated along the row, so the comparison runs on aligned vectors.
  alignas(64) u8 phase[64];
  // The matrix repeats every 8 pixels, so 64 entries hold eight whole periods. Chunks and blocks
  // start at multiples of 64, which keeps entry i in step with x mod 8 across the row. Row 9 uses
  // the same phases as row 1.
  for (int i = 0; i < 64; ++i) phase[i] = kDither[i & 7][row & 7];
  binarize(dest, width, [&](int first, int count, u8* __restrict flags) {
    const u8* __restrict source = levels + first;
    for (int base = 0; base < count; base += 64) {
      const int n = std::min(64, count - base);
      // Shifting by 2 brings the level to the matrix's range of 0-63. Level 128 becomes 32, which
      // exceeds the entries 0 to 31, so half the pixels of a flat area are set; levels below 4 set
      // none.
      for (int i = 0; i < n; ++i) flags[base + i] = phase[i] < (source[base + i] >> 2);
    }
  });
}

void GatherRow(const std::uint8_t* indexes, const std::uint8_t* table, int pixelBytes, std::uint8_t* dest,
               int width) {
  // The pixel size is a template argument so that memcpy has a constant length and needs no call
  // per pixel. With 3-byte pixels, index 5 copies table bytes 15 to 17.
  const auto gather = [&]<int kBytes>() {
    for (int x = 0; x < width; ++x) std::memcpy(dest + x * kBytes, table + indexes[x] * kBytes, kBytes);
  };
  switch (pixelBytes) {
    case 1: gather.operator()<1>(); break;
    case 2: gather.operator()<2>(); break;
    case 3: gather.operator()<3>(); break;
    case 4: gather.operator()<4>(); break;
    case 6: gather.operator()<6>(); break;
    // Any other pixel size leaves the destination untouched.
    default: break;
  }
}

std::uint64_t SumBytes(const std::uint8_t* row, int width) {
  // A 64-bit sum leaves room for the caller to add up many rows; 32 bits would overflow after
  // about 16.8 million pixels of value 255.
  std::uint64_t sum = 0;
  for (int x = 0; x < width; ++x) sum += row[x];
  return sum;
}

void SumRGB24(const std::uint8_t* row, int width, std::uint64_t& red, std::uint64_t& green, std::uint64_t& blue) {
  // Local sums keep the loop from writing through three references that the compiler must assume
  // could alias.
  std::uint64_t r = 0, g = 0, b = 0;
  for (int x = 0; x < width; ++x) {
    b += row[3 * x];
    g += row[3 * x + 1];
    r += row[3 * x + 2];
  }
  // The results replace what the arguments held, so a caller totalling an image adds them up
  // itself; a width of 0 gives three zeros.
  red = r;
  green = g;
  blue = b;
}

}  // namespace lumora
