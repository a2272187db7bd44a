// Stretch, projection and 1-bit reduction over rows.
#include "processing/lmblockresample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace lumora {

namespace {

// The leftmost pixel is the high bit of a byte: x = 10 tests mask 0x20 of byte 1.
bool bit_at(const std::uint8_t* row, int x) { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }

// m[i] = trunc(i × source / dest) for i in 0 .. dest - 1, in 64 bits.
std::vector<int> index_map(int sourceSize, int destSize) {
  std::vector<int> map(static_cast<std::size_t>(destSize));
  // Enlarging repeats indexes: 3 source pixels onto 5 give 0, 0, 1, 1, 2.
  for (int i = 0; i < destSize; ++i)
    map[i] = static_cast<int>(std::int64_t{i} * sourceSize / destSize);
  return map;
}

// The added half keeps the result below 100 even for the last row: row 3 of 4 gives 300 / 4.5, so
// 66.
int percent_of_rows(int row, int rows) { return static_cast<int>(row * 100 / (rows + 0.5)); }

// With the pixel size as a template argument, memcpy has a constant length that can become a plain
// load and store.
template <std::size_t Bytes>
void stretch_pixels(const std::uint8_t* source, const std::vector<int>& columns, std::uint8_t* dest) {
  for (const int x : columns) {
    std::memcpy(dest, source + static_cast<std::ptrdiff_t>(x) * Bytes, Bytes);
    dest += Bytes;
  }
}

void stretch_bits(const std::uint8_t* source, const std::vector<int>& columns, std::uint8_t* dest) {
  const int width = static_cast<int>(columns.size());
  for (int byte = 0; byte * 8 < width; ++byte) {
    // Each destination byte is built from zero and stored whole, so padding bits after the last
    // pixel are cleared: at width 10 the second byte holds two pixels and six zero bits.
    std::uint8_t bits = 0;
    for (int b = 0; b < 8 && byte * 8 + b < width; ++b)
      if (bit_at(source, columns[byte * 8 + b])) bits |= static_cast<std::uint8_t>(0x80u >> b);
    dest[byte] = bits;
  }
}

}  // namespace

void StretchResample(const TRowSource& source, const TRowTarget& target, int bitCount, TProgressReporter& progress) {
  if (source.Width <= 0 || source.Height <= 0 || target.Width <= 0 || target.Height <= 0) return;
  // The column map is the same for every row, so it is computed once and the row loop does no
  // divisions per pixel.
  std::vector<int> columns = index_map(source.Width, target.Width);
  for (int& x : columns) x = std::min(x, source.Width - 1);
  const std::vector<int> rows = index_map(source.Height, target.Height);
  const int bytes = bitCount / 8;
  for (int j = 0; j < target.Height; ++j) {
    const std::uint8_t* from = source.Row(std::min(rows[j], source.Height - 1));
    std::uint8_t* to = target.Row(j);
    // A 1-bit image has no whole-byte pixel size and takes the bit path; sizes without a
    // fixed-size copy fall to the general loop.
    switch (bitCount == 1 ? 0 : bytes) {
      case 0: stretch_bits(from, columns, to); break;
      case 1: stretch_pixels<1>(from, columns, to); break;
      case 2: stretch_pixels<2>(from, columns, to); break;
      case 3: stretch_pixels<3>(from, columns, to); break;
      case 4: stretch_pixels<4>(from, columns, to); break;
      case 6: stretch_pixels<6>(from, columns, to); break;
      default:
        for (const int x : columns) {
          std::memcpy(to, from + static_cast<std::ptrdiff_t>(x) * bytes, static_cast<std::size_t>(bytes));
          to += bytes;
        }
    }
    progress.Report(percent_of_rows(j, target.Height));
  }
}

void ProjectResample(const TRowSource& source, const TRowTarget& target, bool keepBlack,
                     TProgressReporter& progress) {
  const int width = source.Width, height = source.Height;
  if (width <= 0 || height <= 0 || target.Width <= 0 || target.Height <= 0) return;
  const std::vector<int> columns = index_map(width, target.Width);
  const bool bits = source.Layout == TSampleLayout::slBits1;
  // A pixel that decides: black (all channels below 128) when keeping black, white (all above 128)
  // when keeping white.
  auto decides = [&](const std::uint8_t* row, int x) {
    // A set bit is white, so a clear bit decides when keeping black and a set one when keeping
    // white.
    if (bits) return bit_at(row, x) != keepBlack;
    const std::uint8_t* p = row + static_cast<std::ptrdiff_t>(x) * 3;
    return keepBlack ? p[0] < 128 && p[1] < 128 && p[2] < 128 : p[0] > 128 && p[1] > 128 && p[2] > 128;
  };

  // One flag per source column, set when any row of the current block has a deciding pixel there.
  // Flags are 0 or 1, so their prefix counts answer whether a column range holds one with a single
  // subtraction.
  std::vector<std::uint8_t> found(static_cast<std::size_t>(width));
  std::vector<int> foundBefore(static_cast<std::size_t>(width) + 1);  // prefix counts of `found`
  const int rowBytes = (target.Width + 7) / 8;
  for (int j = 0; j < target.Height; ++j) {
    // Both ends are inclusive, so neighbouring blocks share a row and no detail falls between
    // them: 10 rows onto 4 give rows 0, 0 to 2, 2 to 5 and 5 to 7.
    const int firstRow = j == 0 ? 0 : static_cast<int>(std::int64_t{j - 1} * height / target.Height);
    const int lastRow = std::min(static_cast<int>(std::int64_t{j} * height / target.Height), height - 1);
    std::fill(found.begin(), found.end(), 0);
    for (int y = firstRow; y <= lastRow; ++y) {
      const std::uint8_t* row = source.Row(y);
      for (int x = 0; x < width; ++x) found[x] |= decides(row, x);
    }
    for (int x = 0; x < width; ++x) foundBefore[x + 1] = foundBefore[x] + found[x];

    std::uint8_t* out = target.Row(j);
    // The row starts as background, white when keeping black and black otherwise. Each pixel is
    // visited once, so the XOR below flips it to the kept colour in either mode.
    std::memset(out, keepBlack ? 0xFF : 0x00, static_cast<std::size_t>(rowBytes));
    for (int i = 0; i < target.Width; ++i) {
      const int firstColumn = i == 0 ? 0 : columns[i - 1];
      const int lastColumn = std::min(columns[i], width - 1);
      if (foundBefore[lastColumn + 1] - foundBefore[firstColumn] > 0) out[i >> 3] ^= static_cast<std::uint8_t>(0x80u >> (i & 7));
    }
    progress.Report(percent_of_rows(j, target.Height));
  }
}

// Works in two steps per target row: white pixels are summed down each source column of the block,
// then prefix sums give the total for each column range. Overlapping blocks therefore cost no
// recounting within a row.
void Reduce1Bit(const TRowSource& source, int x1, int y1, int x2, int y2, const TRowTarget& target) {
  const int width = source.Width, height = source.Height;
  if (width <= 0 || height <= 0 || target.Width <= 0 || target.Height <= 0) return;
  const double sx = static_cast<double>(x2 - x1 + 1) / target.Width;
  const double sy = static_cast<double>(y2 - y1 + 1) / target.Height;
  const double isy = std::trunc(sy);
  auto clamp_row = [&](double y) { return std::clamp(static_cast<int>(std::trunc(y)), 0, height - 1); };
  auto clamp_column = [&](double x) {
    // Here the offset is added before clamping, in 64 bits, whereas the rows are clamped, offset
    // and clamped again.
    return static_cast<int>(std::clamp<std::int64_t>(x1 + static_cast<std::int64_t>(std::trunc(x)), 0, width - 1));
  };

  std::vector<int> whites(static_cast<std::size_t>(width));
  std::vector<std::int64_t> whitesBefore(static_cast<std::size_t>(width) + 1);  // prefix sums of `whites`
  std::vector<std::uint8_t> gray(static_cast<std::size_t>(width));
  for (int j = 0; j < target.Height; ++j) {
    // The offset can push a clamped row outside the image: clamp again so that no row beyond it is read.
    const int firstRow = std::clamp(clamp_row(j * sy - sy / 2) + y1, 0, height - 1);
    // Using firstRow as the lower bound leaves at least one row in the block, which keeps the
    // divisor below above zero. With 8 rows onto 2, sy is 4 and the blocks are rows 0 to 2 and 2
    // to 6.
    const int lastRow = std::clamp(clamp_row(isy / 2 + j * sy) + y1, firstRow, height - 1);
    std::fill(whites.begin(), whites.end(), 0);
    for (int y = firstRow; y <= lastRow; ++y) {
      ExpandBitsToGray(source.Row(y), width, gray.data());
      // Only the low bit is counted, which relies on white expanding to an odd gray level and
      // black to an even one.
      for (int x = 0; x < width; ++x) whites[x] += gray[x] & 1;
    }
    for (int x = 0; x < width; ++x) whitesBefore[x + 1] = whitesBefore[x] + whites[x];

    std::uint8_t* out = target.Row(j);
    const std::int64_t rows = lastRow - firstRow + 1;
    for (int i = 0; i < target.Width; ++i, out += 3) {
      const int firstColumn = clamp_column(i * sx - sx / 2);
      // An empty range is widened to one column for the same reason as the rows.
      const int lastColumn = std::max(clamp_column(sx / 2 + i * sx), firstColumn);
      const std::int64_t white = whitesBefore[lastColumn + 1] - whitesBefore[firstColumn];
      // Truncating division: 4 white pixels in a block of 3 by 3 give 1020 / 9, so level 113; an
      // all-white block gives exactly 255.
      const auto level = static_cast<std::uint8_t>(255 * white / ((lastColumn - firstColumn + 1) * rows));
      out[0] = out[1] = out[2] = level;
    }
  }
}

}  // namespace lumora
