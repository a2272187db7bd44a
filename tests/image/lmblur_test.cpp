// The Gaussian blur: what it keeps (flat areas, the total of an impulse, the separate channels)
// and what it leaves alone.
#include "image/lmblur.h"

#include <gtest/gtest.h>

#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

// The comparison is exact and covers the border pixels too, so a kernel whose weights do not add
// up to one, or an edge that mixes in black, fails here. Fill takes a gray level for lm8g and a
// packed colour for lm24RGB.
TEST(GaussianBlur, FlatAreasStayFlat) {
  for (const TLMPixelFormat format : {lm8g, lm24RGB}) {
    TLMBitmap image;
    ASSERT_TRUE(image.Allocate(9, 7, format));
    image.Fill(format == lm8g ? 90.0 : static_cast<double>(RGBColor(10, 200, 90)));
    GaussianBlur(image, 2.5);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x)
        EXPECT_EQ(image.Pixels(x, y), format == lm8g ? CreateRGB(90, 90, 90) : CreateRGB(10, 200, 90));
  }
}

TEST(GaussianBlur, SpreadsAnImpulseSymmetricallyKeepingItsTotal) {
  TLMBitmap image;
  ASSERT_TRUE(image.Allocate(31, 31, lm8g));
  image.Fill(0.0);
  // 15 is the middle of 0 to 30, so the impulse has 15 pixels on every side, ten times the radius,
  // and the borders hardly matter to the total.
  image.SetPixels8(15, 15, 255);
  GaussianBlur(image, 1.5);
  int total = 0;
  for (int y = 0; y < 31; ++y)
    for (int x = 0; x < 31; ++x) {
      total += image.Pixels8(x, y);
      // Mirroring in x plus the transpose check below also implies mirroring in y: (x, y) equals
      // (y, x), then (30 - y, x), then (x, 30 - y).
      EXPECT_EQ(image.Pixels8(x, y), image.Pixels8(30 - x, y));
      EXPECT_EQ(image.Pixels8(x, y), image.Pixels8(y, x));
    }
  EXPECT_LT(image.Pixels8(15, 15), 255);
  EXPECT_GT(image.Pixels8(15, 15), image.Pixels8(16, 15));
  EXPECT_NEAR(total, 255, 12);  // each pass rounds every sample
}

TEST(GaussianBlur, BlursChannelsSeparately) {
  TLMBitmap image;
  ASSERT_TRUE(image.Allocate(9, 1, lm24RGB));
  image.Fill(static_cast<double>(clBlack));
  image.SetPixels24(4, 0, CreateRGB(255, 0, 0));
  GaussianBlur(image, 1.0);
  // Red must reach the neighbour, otherwise the zero checks on green and blue would pass without
  // any blurring.
  EXPECT_GT(image.Pixels24(5, 0).r, 0);
  for (int x = 0; x < 9; ++x) {
    EXPECT_EQ(image.Pixels24(x, 0).g, 0);
    EXPECT_EQ(image.Pixels24(x, 0).b, 0);
  }
}

TEST(GaussianBlur, LeavesOtherFormatsAndNonPositiveRadiiAlone) {
  TLMBitmap gray16;
  ASSERT_TRUE(gray16.Allocate(3, 1, lm16g));
  gray16.Fill(0.0);
  gray16.SetPixels16(1, 0, 65535);
  // The radius is positive here, so only the format can keep the white neighbour from spreading
  // into pixel 0.
  GaussianBlur(gray16, 2.0);
  EXPECT_EQ(gray16.Pixels16(0, 0), 0);

  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(3, 1, lm8g));
  gray.Fill(0.0);
  gray.SetPixels8(1, 0, 255);
  GaussianBlur(gray, 0.0);
  EXPECT_EQ(gray.Pixels8(0, 0), 0);
  EXPECT_EQ(gray.Pixels8(1, 0), 255);
}

}  // namespace
}  // namespace lumora
