// The selection mask: storage layout, pixel access, the bounding rectangle and its resets.
#include "image/lmmask.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Mask, NewMaskIsEmptyWithoutDataAndNothingIsInside) {
  const TLMMask mask(5, 3, 8);
  EXPECT_TRUE(mask.IsEmpty());
  EXPECT_FALSE(mask.HasData());
  EXPECT_EQ(mask.X1(), TLMMask::kEmptyX1);
  EXPECT_EQ(mask.Y1(), TLMMask::kEmptyX1);
  EXPECT_EQ(mask.X2(), 0);
  EXPECT_EQ(mask.ScanLine(0), nullptr);
  EXPECT_FALSE(mask.IsPointInside(0, 0));
}

TEST(Mask, RowsArePaddedToFourBytesAndStoredBottomUp) {
  // Row bits are rounded up to whole bytes and then to a multiple of four: 33 one-bit pixels need
  // 5 bytes and take 8, 5 eight-bit pixels take 8, and 4 already fit in 4.
  for (const auto& [bits, width, rowLen] : {std::array{1, 33, 8}, {8, 5, 8}, {8, 4, 4}}) {
    TLMMask mask(width, 3, bits);
    EXPECT_EQ(mask.RowLen(), rowLen);
    EXPECT_EQ(mask.ScanLine(0) - mask.ScanLine(1), rowLen);  // row 0 is stored after row 1
  }
  TLMMask bw(9, 1, 1);
  bw.SetPixel(0, 0, 1);
  bw.SetPixel(8, 0, 1);
  EXPECT_EQ(bw.ScanLine(0)[0], 0x80);  // bit 7 is the leftmost pixel
  EXPECT_EQ(bw.ScanLine(0)[1], 0x80);
}

TEST(Mask, SetPixelGrowsTheBoundingRectangleAndInsideFollowsTheValues) {
  for (const int bits : {1, 8}) {
    TLMMask mask(10, 8, bits);
    mask.SetPixel(3, 4, 200);
    mask.SetPixel(7, 2, 1);
    mask.SetPixel(5, 6, 0);  // zero values do not grow it
    mask.SetPixel(20, 20, 1);  // outside: ignored
    // Both corners are inclusive. The zero written at (5, 6) would have pushed Y2 to 6, and the
    // write at (20, 20) would have pushed X2 and Y2 past the mask.
    EXPECT_EQ((std::array{mask.X1(), mask.Y1(), mask.X2(), mask.Y2()}), (std::array{3, 2, 7, 4})) << bits;
    EXPECT_TRUE(mask.IsPointInside(3, 4));
    EXPECT_TRUE(mask.IsPointInside(7, 2));
    // (4, 4) lies within the bounding rectangle but was never set, so the rectangle can serve as a
    // quick rejection while the stored value decides. The 1-bit mask keeps the 200 written at (3,
    // 4) as 1.
    EXPECT_FALSE(mask.IsPointInside(4, 4));
    EXPECT_FALSE(mask.IsPointInside(-1, 4));
    EXPECT_EQ(mask.GetPixel(3, 4), bits == 8 ? 200 : 1);
  }
}

TEST(Mask, FillClearAndSyncKeepTheBoundingRectangleTrue) {
  TLMMask mask(6, 4, 8);
  mask.Fill(255);
  EXPECT_EQ((std::array{mask.X1(), mask.Y1(), mask.X2(), mask.Y2()}), (std::array{0, 0, 5, 3}));
  EXPECT_TRUE(mask.IsPointInside(5, 3));
  mask.Clear();
  EXPECT_TRUE(mask.IsEmpty());
  // Clear resets the values and the rectangle but keeps the storage, which the direct row write
  // below relies on. Such a write bypasses SetPixel, so the rectangle is stale until
  // SyncBoundingRect rebuilds it from the values.
  EXPECT_TRUE(mask.HasData());
  EXPECT_FALSE(mask.IsPointInside(5, 3));
  mask.ScanLine(2)[1] = 9;  // written behind the mask's back
  mask.SyncBoundingRect();
  EXPECT_EQ((std::array{mask.X1(), mask.Y1(), mask.X2(), mask.Y2()}), (std::array{1, 2, 1, 2}));
}

TEST(Mask, RefusesOtherDepthsAndNegativeSizes) {
  TLMMask mask;
  EXPECT_FALSE(mask.SetSize(4, 4, 4));
  EXPECT_FALSE(mask.SetSize(-1, 4, 8));
  EXPECT_EQ(mask.Width(), 0);
  EXPECT_TRUE(mask.SetSize(4, 4, 1));
}

}  // namespace
}  // namespace lumora
