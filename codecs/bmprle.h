// Run-length coding of BMP pixel data: RLE8 (one index per byte) and RLE4 (two 4-bit indexes per
// byte, high nibble first). The code is a sequence of byte pairs:
//   (n, v), n > 0      n pixels of index v (RLE4: the two nibbles of v alternately);
//   (0, 0)             end of row;
//   (0, 1)             end of bitmap;
//   (0, 2, dx, dy)     move dx columns right and dy rows on, in the order rows are stored;
//   (0, n), n >= 3     n literal indexes (RLE4: n nibbles), padded to an even number of bytes.
//
// The decoder never reads outside the code it is given and never hands out pixels outside the
// width and height; pixels that a row or the moves skip are not touched. The encoder writes what
// the decoder reads back exactly.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace lumora::bmp {

inline constexpr std::array<std::uint8_t, 2> kRleEndOfRow = {0, 0};
inline constexpr std::array<std::uint8_t, 2> kRleEndOfBitmap = {0, 1};

// Decodes code into runs: put(row, x, indexes, count) receives count indexes for columns x ..
// of stored row `row` (0 = the first row stored), already clipped to width; rowDone(rows) is told
// how many rows are finished whenever that grows and stops decoding by returning false. Decoding
// ends after the last row, at the end-of-bitmap pair or where the code runs out.
template <typename TPut, typename TRowDone>
void DecodeRle(std::span<const std::uint8_t> code, bool fourBit, int width, int height, TPut put,
               TRowDone rowDone) {
  std::array<std::uint8_t, 255> run;
  std::size_t p = 0;
  int row = 0;
  int x = 0;
  // Hands out the first `count` of run at x and moves on; columns past the width are dropped.
  auto emit = [&](int count) {
    const int inside = std::clamp(width - x, 0, count);
    if (inside > 0) put(row, x, run.data(), inside);
    x = std::min(x + count, width);
  };
  auto advance_rows = [&](int rows) {
    row = std::min(row + rows, height);
    return rowDone(row);
  };
  while (row < height && code.size() - p >= 2) {
    const int count = code[p];
    const std::uint8_t value = code[p + 1];
    p += 2;
    if (count > 0) {
      const std::uint8_t high = fourBit ? static_cast<std::uint8_t>(value >> 4) : value;
      const std::uint8_t low = fourBit ? static_cast<std::uint8_t>(value & 0x0F) : value;
      for (int i = 0; i < count; ++i) run[i] = (i & 1) ? low : high;
      emit(count);
      continue;
    }
    switch (value) {
      case 0:
        x = 0;
        if (!advance_rows(1)) return;
        break;
      case 1: return;
      case 2: {
        if (code.size() - p < 2) return;
        const int dx = code[p], dy = code[p + 1];
        p += 2;
        x = std::min(x + dx, width);
        if (dy > 0 && !advance_rows(dy)) return;
        break;
      }
      default: {
        const int literal = value;
        const std::size_t bytes = fourBit ? (static_cast<std::size_t>(literal) + 1) / 2 : literal;
        const std::size_t available = std::min(bytes, code.size() - p);
        const int pixels = std::min<int>(literal, static_cast<int>(fourBit ? available * 2 : available));
        for (int i = 0; i < pixels; ++i)
          run[i] = fourBit ? static_cast<std::uint8_t>((i & 1) ? code[p + i / 2] & 0x0F : code[p + i / 2] >> 4)
                           : code[p + i];
        emit(pixels);
        if (available < bytes) return;
        p += bytes + (bytes & 1);
        p = std::min(p, code.size());
        break;
      }
    }
  }
}

// Appends the code of one row of width indexes (one per byte, below 16 for RLE4) followed by the
// end-of-row pair.
void EncodeRleRow(const std::uint8_t* indexes, int width, bool fourBit, std::vector<std::uint8_t>& out);

}  // namespace lumora::bmp
