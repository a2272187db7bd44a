// The rows of an image as one block, as a library that decodes into the caller's memory writes
// them: row r of the block (from its lowest address, flipped for bottom-up storage) is the image's
// row r, and storage that is not one block (segments, a temporary file) gives none. Blue-green-red
// buffers reach the image's colours and alpha channel row for row; red and blue swap places.
#include "codecs/lmrowtransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "image/lmxbitmaps.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TLMLocation;

// Writes row r through the block as a library would and checks that the image sees it as row r.
void expect_rows_land_in_place(TLMBitmap& image, const TLMRowBlock& block) {
  const int height = image.Height();
  for (int r = 0; r < height; ++r) {
    std::uint8_t* row = block.Lowest + block.Stride * static_cast<std::size_t>(block.BottomUp ? height - 1 - r : r);
    std::memset(row, r + 1, static_cast<std::size_t>(image.RowLen()));
  }
  for (int r = 0; r < height; ++r) EXPECT_EQ(static_cast<const std::uint8_t*>(image.ScanLine(r))[0], r + 1) << r;
}

TEST(RowBlock, OneBlockOfMemoryInEitherOrderAndNoneElsewhere) {
  TLMBitmap owned;
  owned.SetMinFileSize(std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(owned.Allocate(7, 5, lm24RGB));
  const auto bottomUp = RowBlockOf(owned);
  ASSERT_TRUE(bottomUp.has_value());
  EXPECT_TRUE(bottomUp->BottomUp);
  EXPECT_EQ(bottomUp->Stride, static_cast<std::size_t>(owned.RowLen()));
  expect_rows_land_in_place(owned, *bottomUp);

  std::vector<std::uint8_t> memory(static_cast<std::size_t>(owned.RowLen()) * 5);
  TLMBitmap wrapped;
  ASSERT_TRUE(wrapped.EncapsulateMemory(memory.data(), 7, 5, lm24RGB, true, true));
  const auto topDown = RowBlockOf(wrapped);
  ASSERT_TRUE(topDown.has_value());
  EXPECT_FALSE(topDown->BottomUp);
  EXPECT_EQ(topDown->Lowest, memory.data());
  expect_rows_land_in_place(wrapped, *topDown);

  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.Path().string();
  SetMaxStorageBlockSize(1'000'000);  // one 3 MB block cannot be had, segments can
  TLMBitmap segmented;
  segmented.SetLocation(lmMemory);
  ASSERT_TRUE(segmented.Allocate(1000, 1000, lm24RGB));
  ASSERT_GT(segmented.SegmentCount(), 0);
  EXPECT_FALSE(RowBlockOf(segmented).has_value());
  SetMaxStorageBlockSize(0);
  TLMBitmap spilled;
  spilled.SetMinFileSize(0);
  ASSERT_TRUE(spilled.Allocate(7, 5, lm24RGB));
  ASSERT_EQ(spilled.Location(), lmFile);
  EXPECT_FALSE(RowBlockOf(spilled).has_value());
  TLMBitmap empty;
  EXPECT_FALSE(RowBlockOf(empty).has_value());
}

TEST(StoreBGRRows, ColoursAndAlphaRowForRowFromAnyFirstRow) {
  TLMBitmap image(2, 3, lm24RGB);
  const std::size_t stride = 12;  // 2 pixels of 4 bytes and padding
  std::vector<std::uint8_t> buffer(stride * 3, 0xEE);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      std::uint8_t* pixel = buffer.data() + stride * static_cast<std::size_t>(y) + 4 * static_cast<std::size_t>(x);
      pixel[0] = static_cast<std::uint8_t>(10 * y + x);  // blue
      pixel[1] = 100;
      pixel[2] = 200;
      pixel[3] = static_cast<std::uint8_t>(50 + y);  // alpha
    }
  StoreBGRRows(buffer.data(), stride, true, image, 0, 1);
  StoreBGRRows(buffer.data() + stride, stride, true, image, 1, 3);  // the rest, as a later band
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      const TRGB colour = static_cast<const TRGB*>(image.ScanLine(y))[x];
      EXPECT_EQ(colour.b, 10 * y + x);
      EXPECT_EQ(colour.g, 100);
      EXPECT_EQ(colour.r, 200);
      EXPECT_EQ(static_cast<const std::uint8_t*>(image.AlphaChannel().ScanLine(y))[x], 50 + y);
    }
}

}  // namespace
// Every count around the five-pixel steps of the shuffle, into another row and in place: the
// first and third byte of each pixel exchanged, nothing touched past the row.
TEST(SwapRedBlue, EveryPixelInAnotherRowOrInPlaceAndNothingBeyond) {
  for (int count = 0; count <= 21; ++count) {
    const std::size_t bytes = 3 * static_cast<std::size_t>(count);
    std::vector<std::uint8_t> rgb(bytes + 16), expected(bytes + 16, 0xEE);
    for (std::size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<std::uint8_t>(7 * i + 1);
    for (std::size_t x = 0; x < bytes; x += 3) {
      expected[x] = rgb[x + 2];
      expected[x + 1] = rgb[x + 1];
      expected[x + 2] = rgb[x];
    }
    std::vector<std::uint8_t> other(bytes + 16, 0xEE);
    SwapRedBlue(rgb.data(), other.data(), count);
    EXPECT_EQ(other, expected) << count << " pixels into another row";
    std::copy(rgb.begin() + static_cast<std::ptrdiff_t>(bytes), rgb.end(), expected.begin() + static_cast<std::ptrdiff_t>(bytes));
    SwapRedBlue(rgb.data(), rgb.data(), count);
    EXPECT_EQ(rgb, expected) << count << " pixels in place";
  }
}

}  // namespace lumora
