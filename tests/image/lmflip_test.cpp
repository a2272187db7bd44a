// Tests of mirroring: every pixel lands at its mirrored place, in 1-bit rows of odd widths, whole-
// byte formats of several sizes, with the alpha channel, and at file storage.
#include "image/lmflip.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

// Bits of pixel (x, y) (the whole pixel for byte formats, one bit for lm1g).
std::uint64_t pixel_bits(const TLMBitmap& bitmap, int x, int y) {
  const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
  if (bitmap.BitCount() == 1) return (row[x >> 3] >> (7 - (x & 7))) & 1;
  const int bytes = bitmap.BitCount() / 8;
  std::uint64_t value = 0;
  std::memcpy(&value, row + x * bytes, static_cast<std::size_t>(bytes));
  return value;
}

void fill_random(TLMBitmap& bitmap, std::uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    for (std::int64_t i = 0; i < bitmap.RowLen(); ++i) row[i] = static_cast<std::uint8_t>(random());
  }
}

TEST(FlipBitmap, EveryPixelGoesToItsMirroredPlace) {
  struct TCase {
    TLMPixelFormat Format;
    int Width, Height;
    bool Alpha;
    bool AtFile;
  } const cases[] = {
      {lm1g, 13, 5, false, false}, {lm1g, 16, 4, false, false}, {lm8g, 7, 6, true, false},
      {lm24RGB, 9, 7, true, false}, {lmRGB48, 5, 3, false, false}, {lm32RGB, 6, 1, false, false},
      {lm24RGB, 11, 4, true, true},
  };
  for (const TCase& c : cases) {
    for (const auto direction : {TLMFlipDirection::fdHorizontal, TLMFlipDirection::fdVertical}) {
      SCOPED_TRACE(testing::Message() << static_cast<int>(c.Format) << " " << c.Width << "x" << c.Height << " "
                                      << static_cast<int>(direction));
      TLMBitmap original;
      if (c.AtFile) original.SetMinFileSize(0);  // every size goes to a temporary file
      original.Allocate(c.Width, c.Height, c.Format);
      fill_random(original, 1);
      if (c.Alpha) fill_random(original.AlphaChannel(), 2);
      TLMBitmap flipped;
      if (c.AtFile) flipped.SetMinFileSize(0);
      flipped.Assign(original);
      ASSERT_EQ(flipped.Location() == TLMLocation::lmFile, c.AtFile);
      FlipBitmap(flipped, direction);
      for (int y = 0; y < c.Height; ++y) {
        for (int x = 0; x < c.Width; ++x) {
          const int mx = direction == TLMFlipDirection::fdHorizontal ? c.Width - 1 - x : x;
          const int my = direction == TLMFlipDirection::fdVertical ? c.Height - 1 - y : y;
          ASSERT_EQ(pixel_bits(flipped, mx, my), pixel_bits(original, x, y)) << x << "," << y;
          if (c.Alpha) {
            ASSERT_EQ(flipped.AlphaChannelOrNil()->Pixels8(mx, my), original.AlphaChannelOrNil()->Pixels8(x, y));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace lumora
