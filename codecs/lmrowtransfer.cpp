// Row transfer loops. Byte-sized indexes take a straight loop; smaller ones walk the packed bytes
// with a shifting window, which serves 1, 2 and 4 bits alike.
#include "codecs/lmrowtransfer.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/lmbitmapstorage.h"
#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

// Calls emit(index) for count packed indexes of bits bits, leftmost first.
template <typename TEmit>
void for_each_index(const std::uint8_t* packed, int bits, int count, TEmit emit) {
  // Whole-byte indexes need no window, and this branch returns early, so the code below only has
  // to deal with several indexes per byte.
  if (bits == 8) {
    for (int x = 0; x < count; ++x) emit(packed[x]);
    return;
  }
  const unsigned mask = (1u << bits) - 1;
  const int perByte = 8 / bits;
  int x = 0;
  // Takes whole bytes only. With 4 bits the shifts are 4 and 0, so 0x3A emits 3 and then 10.
  for (; x + perByte <= count; x += perByte) {
    const unsigned byte = *packed++;
    for (int shift = 8 - bits; shift >= 0; shift -= bits) emit(static_cast<std::uint8_t>((byte >> shift) & mask));
  }
  // The last byte is read only when pixels are left, so a row that ends on a byte boundary is not
  // read past its end. Ten 1-bit pixels take one full byte, then bits 7 and 6 of the second.
  if (x < count) {
    const unsigned byte = *packed;
    for (int shift = 8 - bits; x < count; ++x, shift -= bits) emit(static_cast<std::uint8_t>((byte >> shift) & mask));
  }
}

// Pixels first..count-1 of SwapRedBlue, one at a time.
void swap_red_blue(const std::uint8_t* from, std::uint8_t* to, int first, int count) {
  for (int x = first; x < count; ++x) {
    // Kept aside because to may be the same row as from, and the next store would overwrite it.
    const std::uint8_t red = from[3 * x];
    to[3 * x] = from[3 * x + 2];
    to[3 * x + 1] = from[3 * x + 1];
    to[3 * x + 2] = red;
  }
}

// Five pixels at a time by a byte shuffle: a 16-byte load whose last byte (the next pixel's
// first) is stored back unchanged, so a row may be swapped in place.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) void swap_red_blue_ssse3(const std::uint8_t* from, std::uint8_t* to, int count) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int x = 0;
  // Each step moves on 15 bytes but touches 16, so a sixth pixel must exist. When the rows differ,
  // the sixteenth byte lands unswapped in the next pixel, and the next step or the scalar tail
  // overwrites it. The tail has at least one pixel left whenever this loop has run.
  for (; x + 6 <= count; x += 5)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 3 * x),
                     _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 3 * x)), order));
  swap_red_blue(from, to, x, count);
}
// SwapRedBlue tests this on each call, so the SSSE3 loop runs only where the processor supports
// it.
const bool kHasSsse3 = __builtin_cpu_supports("ssse3");
#endif

}  // namespace

TLMColorTable MakeColorTable(std::span<const TRGB> colorMap) {
  TLMColorTable table{};
  // A map longer than 256 colours is cut here to the size of the table.
  std::copy_n(colorMap.begin(), std::min(colorMap.size(), table.size()), table.begin());
  return table;
}

void UnpackIndexes(const std::uint8_t* packed, int bitsPerIndex, std::uint8_t* indexes, int count) {
  // The pointer is captured by reference, so each emitted index advances it by one.
  for_each_index(packed, bitsPerIndex, count, [&indexes](std::uint8_t index) { *indexes++ = index; });
}

void LookupIndexes(const std::uint8_t* packed, int bitsPerIndex, const TLMColorTable& table, TRGB* colors,
                   int count) {
  // The index is a single byte and the table has 256 entries, so the lookup needs no range check.
  for_each_index(packed, bitsPerIndex, count, [&](std::uint8_t index) { *colors++ = table[index]; });
}

void PackIndexes(const std::uint8_t* indexes, int bitsPerIndex, std::uint8_t* packed, int count) {
  if (bitsPerIndex == 8) {
    // A negative count would turn into a huge size; clamped to 0 it copies nothing, just as the
    // loop below does nothing for it.
    std::memcpy(packed, indexes, static_cast<std::size_t>(std::max(count, 0)));
    return;
  }
  const int perByte = 8 / bitsPerIndex;
  for (int x = 0; x < count; x += perByte) {
    unsigned byte = 0;
    // The first index goes to the top bits: 4-bit indexes 3, 10, 5 become 0x3A, 0x50. Values are
    // not masked, so one that is too large would spill into its left neighbour's bits.
    for (int i = 0, shift = 8 - bitsPerIndex; i < perByte; ++i, shift -= bitsPerIndex)
      if (x + i < count) byte |= static_cast<unsigned>(indexes[x + i]) << shift;
    *packed++ = static_cast<std::uint8_t>(byte);
  }
}

void SplitBGRA(const std::uint8_t* bgra, TRGB* colors, std::uint8_t* alpha, int count) {
  for (int x = 0; x < count; ++x, bgra += 4) {
    colors[x] = TRGB{bgra[0], bgra[1], bgra[2]};
    alpha[x] = bgra[3];
  }
}

void SwapRedBlue(const std::uint8_t* from, std::uint8_t* to, int count) {
#if defined(__x86_64__)
  if (kHasSsse3) return swap_red_blue_ssse3(from, to, count);
#endif
  swap_red_blue(from, to, 0, count);
}

void SplitRGB(const std::uint8_t* rgb, TRGB* colors, int count) {
  // Writing through a byte pointer relies on TRGB being three bytes in the order blue, green, red.
  SwapRedBlue(rgb, reinterpret_cast<std::uint8_t*>(colors), count);
}

void SplitRGBA(const std::uint8_t* rgba, TRGB* colors, std::uint8_t* alpha, int count) {
  for (int x = 0; x < count; ++x, rgba += 4) {
    colors[x] = TRGB{rgba[2], rgba[1], rgba[0]};
    alpha[x] = rgba[3];
  }
}

void WidenRGB16(const std::uint16_t* samples, int channels, int bits, std::uint16_t* rgb48, std::uint8_t* alpha,
                int count) {
  // For 12 bits, up is 4 and down is 8: 0xABC becomes 0xABC0 | 0x00A = 0xABCA, and full scale
  // 0xFFF becomes 0xFFFF. For 16 bits the second term is 0 and the sample stays as it is. Samples
  // must be below 2^bits.
  const int up = 16 - bits, down = bits - up;
  const int toAlpha = bits - 8;
  for (int x = 0; x < count; ++x, samples += channels, rgb48 += 3) {
    for (int c = 0; c < 3; ++c) rgb48[c] = static_cast<std::uint16_t>((samples[c] << up) | (samples[c] >> down));
    // The fourth sample is read only when alpha is given, so three-channel callers must pass null.
    if (alpha != nullptr) alpha[x] = static_cast<std::uint8_t>(samples[3] >> toAlpha);
  }
}

void MergeBGRA(const TRGB* colors, const std::uint8_t* alpha, std::uint8_t* bgra, int count) {
  for (int x = 0; x < count; ++x, bgra += 4) {
    bgra[0] = colors[x].b;
    bgra[1] = colors[x].g;
    bgra[2] = colors[x].r;
    bgra[3] = alpha ? alpha[x] : 255;
  }
}

void InvertBytes(std::uint8_t* bytes, std::size_t count) {
  std::size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    std::uint64_t word;
    // Copying through memcpy allows any alignment of bytes, and a complement gives the same result
    // in either byte order.
    std::memcpy(&word, bytes + i, 8);
    word = ~word;
    std::memcpy(bytes + i, &word, 8);
  }
  for (; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(~bytes[i]);
}

void SetDecodedPalette(TLMBitmap& bitmap, std::span<const TRGB> colorMap) {
  const auto length = static_cast<std::size_t>(std::max(bitmap.PaletteLength(), 0));
  std::fill_n(bitmap.Palette(), length, TRGB{});
  const std::size_t count = std::min(colorMap.size(), length);
  std::copy_n(colorMap.begin(), count, bitmap.Palette());
  // The count is what was copied, so a map longer than the palette counts only as far as it fits.
  bitmap.SetPaletteUsed(static_cast<int>(count));
}

void StoreBGRRows(const std::uint8_t* rows, std::size_t stride, bool alpha, TLMBitmap& bitmap, int first, int last) {
  const int width = bitmap.Width();
  TLMBitmap* alphaChannel = alpha ? &bitmap.AlphaChannel() : nullptr;
  // rows already points at row first, so it advances by stride while y addresses the bitmap. Only
  // the pixels of each source row are copied, not any padding up to stride.
  for (int y = first; y < last; ++y, rows += stride) {
    auto* colors = static_cast<TRGB*>(bitmap.ScanLine(y));
    if (alphaChannel != nullptr)
      SplitBGRA(rows, colors, static_cast<std::uint8_t*>(alphaChannel->ScanLine(y)), width);
    else
      std::memcpy(colors, rows, static_cast<std::size_t>(width) * sizeof(TRGB));
  }
}

std::optional<TLMRowBlock> RowBlockOf(TLMBitmap& bitmap) {
  // This test comes before the ScanLine calls below, which need at least one row and take the rows
  // to be in one block.
  if (bitmap.IsEmpty() || bitmap.IsVirtual() || bitmap.Location() != TLMLocation::lmMemory || bitmap.SegmentCount() > 0)
    return std::nullopt;
  auto* first = static_cast<std::uint8_t*>(bitmap.ScanLine(0));
  auto* last = static_cast<std::uint8_t*>(bitmap.ScanLine(bitmap.Height() - 1));
  // The direction is read from the row addresses themselves. An image of one row has equal
  // addresses and counts as top-down.
  const bool bottomUp = last < first;
  return TLMRowBlock{.Lowest = bottomUp ? last : first, .Stride = static_cast<std::size_t>(bitmap.RowLen()), .BottomUp = bottomUp};
}

void ReverseBitsInBytes(std::uint8_t* bytes, std::size_t count) {
  static constexpr auto kReversed = [] {
    std::array<std::uint8_t, 256> table{};
    for (int value = 0; value < 256; ++value) {
      int reversed = 0;
      // Bit b moves to bit 7 - b, so 0x16 becomes 0x68.
      for (int bit = 0; bit < 8; ++bit) reversed |= ((value >> bit) & 1) << (7 - bit);
      table[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(reversed);
    }
    return table;
  }();
  for (std::size_t i = 0; i < count; ++i) bytes[i] = kReversed[bytes[i]];
}

void ClearFreshStorage(TLMBitmap& bitmap) {
  // An image of exactly kLargeBlockSize bytes is still cleared.
  if (bitmap.IsEmpty() || bitmap.RowLen() * bitmap.Height() > kLargeBlockSize) return;
  const TLMAccessScope writeOnly(bitmap, lmaWrite);
  // Clears the full RowLen of each row, including any bytes after the last pixel.
  for (int y = 0; y < bitmap.Height(); ++y)
    std::memset(bitmap.ScanLine(y), 0, static_cast<std::size_t>(bitmap.RowLen()));
}

}  // namespace lumora
