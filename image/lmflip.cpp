// Mirroring: rows are swapped through two row buffers; columns are reversed within a row buffer,
// byte groups for formats of whole bytes per pixel and bit by bit for 1-bit rows.
#include "image/lmflip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

void swap_rows(TLMBitmap& bitmap) {
  const auto length = static_cast<std::size_t>(bitmap.RowLen());
  std::vector<std::uint8_t> upper(length), lower(length);
  // Stops where the two indices meet, so the middle row of an odd height stays put: height 5 swaps
  // 0 with 4 and 1 with 3.
  for (int top = 0, bottom = bitmap.Height() - 1; top < bottom; ++top, --bottom) {
    std::memcpy(upper.data(), bitmap.ScanLine(top), length);
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(bottom));
    std::memcpy(lower.data(), row, length);
    std::memcpy(row, upper.data(), length);
    // The top row is fetched again because its earlier view may not outlive the fetch of the
    // bottom row.
    std::memcpy(bitmap.ScanLine(top), lower.data(), length);
  }
}

void reverse_pixels(std::uint8_t* row, int width, int bytesPerPixel) {
  for (int left = 0, right = width - 1; left < right; ++left, --right)
    std::swap_ranges(row + left * bytesPerPixel, row + (left + 1) * bytesPerPixel, row + right * bytesPerPixel);
}

void reverse_bits(const std::uint8_t* source, std::uint8_t* dest, int width) {
  // Only set bits are written below, and the caller reuses dest for each row, so bits of the
  // previous row would otherwise remain.
  std::memset(dest, 0, static_cast<std::size_t>((width + 7) / 8));
  for (int x = 0; x < width; ++x) {
    if (source[x >> 3] & (0x80 >> (x & 7))) {
      // The leftmost pixel is a byte's high bit. With width 10, x = 0 maps to 9, which is byte 1,
      // mask 0x40.
      const int mirrored = width - 1 - x;
      dest[mirrored >> 3] |= static_cast<std::uint8_t>(0x80 >> (mirrored & 7));
    }
  }
}

void mirror_columns(TLMBitmap& bitmap) {
  const int width = bitmap.Width();
  const int bitCount = bitmap.BitCount();
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(bitmap.RowLen()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    if (bitCount == 1) {
      reverse_bits(row, buffer.data(), width);
      // Copies only the bytes that hold pixels; any row padding after them keeps its content.
      std::memcpy(row, buffer.data(), static_cast<std::size_t>((width + 7) / 8));
    } else {
      reverse_pixels(row, width, bitCount / 8);
    }
  }
}

void flip_one(TLMBitmap& bitmap, TLMFlipDirection direction) {
  if (bitmap.IsEmpty()) return;
  if (direction == TLMFlipDirection::fdVertical) {
    swap_rows(bitmap);
  } else {
    mirror_columns(bitmap);
  }
}

}  // namespace

void FlipBitmap(TLMBitmap& bitmap, TLMFlipDirection direction) {
  flip_one(bitmap, direction);
  // The alpha channel is mirrored by its own size and bit depth, which may differ from the
  // image's.
  if (TLMBitmap* alpha = bitmap.AlphaChannelOrNil()) flip_one(*alpha, direction);
  bitmap.Changed();
}

}  // namespace lumora
