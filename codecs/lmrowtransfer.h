// Row transfer shared by the codecs: palette indexes of 1, 4 and 8 bits packed and unpacked,
// indexes looked up in a colour table, blue-green-red-alpha rows split into colour and alpha and
// merged back, the rows of an image as one block, and the clearing of freshly allocated images.
//
// Every function works on plain row pointers and a pixel count and touches nothing beyond them: a
// packed row of count indexes of b bits spans ceil(count × b / 8) bytes, most significant bits
// first (the leftmost pixel is bit 7 of the first byte). Nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "image/lmpixelformats.h"

namespace lumora {

class TLMBitmap;

// A colour for every value of a byte. Entries beyond the colour map it was made from are black,
// so an index that a damaged file points past its palette reads black, never outside the table.
using TLMColorTable = std::array<TRGB, 256>;
TLMColorTable MakeColorTable(std::span<const TRGB> colorMap);

// count indexes of bitsPerIndex bits (1, 2, 4 or 8) from packed, one per byte into indexes.
void UnpackIndexes(const std::uint8_t* packed, int bitsPerIndex, std::uint8_t* indexes, int count);
// The colours of count packed indexes of bitsPerIndex bits (1, 2, 4 or 8).
void LookupIndexes(const std::uint8_t* packed, int bitsPerIndex, const TLMColorTable& table, TRGB* colors,
                   int count);
// count indexes (one per byte, each below 2^bitsPerIndex) packed to bitsPerIndex bits; the unused
// low bits of the last byte are 0.
void PackIndexes(const std::uint8_t* indexes, int bitsPerIndex, std::uint8_t* packed, int count);

// Pixels stored blue, green, red, alpha (one byte each) into colours and alpha values.
void SplitBGRA(const std::uint8_t* bgra, TRGB* colors, std::uint8_t* alpha, int count);
// Colours and alpha values into blue, green, red, alpha pixels; no alpha row means 255.
void MergeBGRA(const TRGB* colors, const std::uint8_t* alpha, std::uint8_t* bgra, int count);

// Pixels of three bytes with the first and the third exchanged: red, green, blue into blue,
// green, red (the order of TRGB and of lm24RGB rows) and back. from and to are the same row or do
// not overlap.
void SwapRedBlue(const std::uint8_t* from, std::uint8_t* to, int count);

// Pixels stored red, green, blue (one byte each) into colours; with alpha, red, green, blue,
// alpha into colours and alpha values.
void SplitRGB(const std::uint8_t* rgb, TRGB* colors, int count);
void SplitRGBA(const std::uint8_t* rgba, TRGB* colors, std::uint8_t* alpha, int count);

// Pixels of `channels` (3 or 4) samples of `bits` bits (9 to 16) in 16-bit words, red first: the
// colour widened to the full 16 bits of lmRGB48 samples (the top bits repeated below), a fourth
// sample reduced to an 8-bit alpha value.
void WidenRGB16(const std::uint16_t* samples, int channels, int bits, std::uint16_t* rgb48, std::uint8_t* alpha,
                int count);

// Every byte complemented (a 1-bit row whose two palette entries are swapped).
void InvertBytes(std::uint8_t* bytes, std::size_t count);
// The bits of every byte in reverse order (data stored least significant bit first).
void ReverseBitsInBytes(std::uint8_t* bytes, std::size_t count);

// The palette of an lm8p image: the entries of colorMap (as many as the palette holds), the rest
// black; the palette's used count is the colour map's size.
void SetDecodedPalette(TLMBitmap& bitmap, std::span<const TRGB> colorMap);

// Rows first..last-1 of blue, green, red bytes (with alpha: blue, green, red, alpha), stride apart
// from `rows` (which holds row first), into an lm24RGB image and, with alpha, its alpha channel (made
// on first use), as libraries that decode into a buffer of their own deliver them.
void StoreBGRRows(const std::uint8_t* rows, std::size_t stride, bool alpha, TLMBitmap& bitmap, int first, int last);

// The rows of an image kept as one block of memory, for a library that writes a whole image into a
// caller's buffer: the block's lowest address, the distance between rows and whether row 0 is the
// last row in memory (owned memory stores rows bottom-up). Empty when the rows live elsewhere
// (segments, a temporary file, a platform bitmap) or the image is virtual.
struct TLMRowBlock {
  std::uint8_t* Lowest = nullptr;
  std::size_t Stride = 0;
  bool BottomUp = false;
};
std::optional<TLMRowBlock> RowBlockOf(TLMBitmap& bitmap);

// Zeroes a freshly allocated image whose storage may hold stale bytes, so that rows a damaged file
// does not supply read black instead of leftovers of the heap. Storage larger than the heap serves
// comes zero-filled from the page allocator or a reserved temporary file (image/lmbitmapstorage.h),
// so only small images are cleared here: clearing a huge image that a hostile header announced
// would cost as much as decoding it.
void ClearFreshStorage(TLMBitmap& bitmap);

}  // namespace lumora
