// The effects of display pictures: the soft shadow's size, placement, direction, strength and
// colour for 24-bit, 1-bit and gray pictures, its mixing under partly transparent pixels, and
// rounded corners.
#include "image/lmthumbeffects.h"

#include <gtest/gtest.h>

#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

// The three colour bytes all differ, so swapped channels would show up in a comparison.
constexpr TColor kPictureColour = 0x3060C0;

// A 24-bit picture of kPictureColour, or a white (1-bit) or full-level (gray) one.
struct TSolid : TLMBitmap {
  TSolid(int width, int height, TLMPixelFormat format = lm24RGB) : TLMBitmap(width, height, format) {
    Fill(format == lm24RGB ? static_cast<double>(kPictureColour) : 255.0);
  }
};

// Radius 0 switches the blur off, so the shadow has hard edges and single pixels can be checked
// for exact values.
TLMSoftShadowParams sharp(int size, int offsetX, int offsetY, int intensity = 100) {
  return {.Size = size, .Radius = 0.0, .OffsetX = offsetX, .OffsetY = offsetY, .Intensity = intensity,
          .Color = RGBColor(0, 128, 0)};
}

TEST(SoftShadow, GrowsThePictureAroundItsUnchangedPixels) {
  TSolid picture(10, 6);
  AddSoftShadow(picture, {.Size = 12, .Radius = 2.0, .OffsetX = 1, .OffsetY = 1, .Intensity = 50});
  // Size is added once to each dimension and the picture is centred in the result: 10 + 12 = 22
  // wide and 6 + 12 = 18 high, with the picture at columns 6 to 15 and rows 6 to 11.
  ASSERT_EQ(picture.Width(), 22);
  ASSERT_EQ(picture.Height(), 18);
  ASSERT_TRUE(picture.HasAlphaChannel());
  EXPECT_FALSE(picture.AlphaChannel().Full());
  for (int y = 6; y < 12; ++y)
    for (int x = 6; x < 16; ++x) {
      EXPECT_EQ(picture.Pixels(x, y), TColor2TRGB(kPictureColour)) << x << "," << y;
      EXPECT_EQ(picture.AlphaPixel(x, y), 255);
    }
  EXPECT_EQ(picture.AlphaPixel(0, 0), 0) << "far from the picture";
  // These are the pixels diagonally next to the lower right and the upper left corner. The offset
  // of 1, 1 has to make the first one darker.
  EXPECT_GT(picture.AlphaPixel(16, 12), picture.AlphaPixel(5, 5)) << "the shadow falls right and down";
  EXPECT_LT(picture.AlphaPixel(16, 12), 128) << "half intensity";
  EXPECT_EQ(picture.Pixels(16, 12), TColor2TRGB(clBlack));
}

TEST(SoftShadow, IntensityDividesTheOpacityBesideThePicture) {
  // Unblurred and moved 2 pixels: the pixel just past the corner is fully under the shadow.
  const struct {
    int Intensity;
    int Alpha;
  } cases[] = {{100, 255}, {50, 127}, {0, 85}, {150, 255}, {-20, 85}};
  // Intensities 100, 50 and 0 give 255 divided by 1, 2 and 3, so even 0 leaves a third of the
  // shadow. Values outside 0 to 100 act like the nearer end.
  for (const auto& c : cases) {
    TSolid picture(6, 4);
    AddSoftShadow(picture, sharp(4, 2, 2, c.Intensity));
    // Size 4 puts the 6 x 4 picture at columns 2 to 7 and rows 2 to 5, and the shadow two further
    // on, at 4 to 9 and 4 to 7. Pixel 8, 6 lies in the shadow alone, pixel 1, 1 in neither.
    EXPECT_EQ(picture.AlphaPixel(8, 6), c.Alpha) << c.Intensity;
    EXPECT_EQ(picture.Pixels(8, 6), CreateRGB(0, 128, 0)) << "the shadow colour";
    EXPECT_EQ(picture.AlphaPixel(1, 1), 0) << "uncovered by the move";
  }
}

TEST(SoftShadow, OffsetsMoveTheShadowBothWays) {
  TSolid right(6, 6);
  TSolid left(6, 6);
  AddSoftShadow(right, {.Size = 10, .Radius = 1.5, .OffsetX = 3, .OffsetY = 0});
  AddSoftShadow(left, {.Size = 10, .Radius = 1.5, .OffsetX = -3, .OffsetY = 0});
  // The result is 6 + 10 = 16 wide, so column x of one picture mirrors column 15 - x of the other.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) EXPECT_EQ(right.AlphaPixel(x, y), left.AlphaPixel(15 - x, y)) << x << "," << y;
  // The picture covers columns 5 to 10 and its shadow 8 to 13, so column 12 is shaded and column 2
  // is beyond the reach of the blur.
  EXPECT_GT(right.AlphaPixel(12, 8), 0);
  EXPECT_EQ(right.AlphaPixel(2, 8), 0);
}

// Opaque pictures share the shadow of their shape; it must be the one their own opacity gives, and
// a shape must never take another's.
TEST(SoftShadow, AnOpaquePicturesShadowIsTheOneItsOpacityGivesForEveryShape) {
  const TLMSoftShadowParams shadows[] = {{.Size = 8, .Radius = 2.0, .OffsetX = 2, .OffsetY = 2},
                                         {.Size = 8, .Radius = 3.0, .OffsetX = 2, .OffsetY = 2},
                                         {.Size = 8, .Radius = 2.0, .OffsetX = -1, .OffsetY = 3},
                                         {.Size = 6, .Radius = 2.0, .OffsetX = 2, .OffsetY = 2}};
  for (int round = 0; round < 2; ++round) {  // the second round meets every shape kept
    for (const TLMSoftShadowParams& shadow : shadows) {
      for (const TSize size : {TSize{12, 9}, TSize{9, 12}}) {
        TSolid opaque(size.cx, size.cy);
        TSolid flagged(size.cx, size.cy);  // the same opacity, not marked as all opaque
        flagged.AlphaChannel().Fill(255.0);
        flagged.AlphaChannel().SetFull(false);
        AddSoftShadow(opaque, shadow);
        AddSoftShadow(flagged, shadow);
        ASSERT_EQ(opaque.Width(), flagged.Width());
        for (int y = 0; y < opaque.Height(); ++y)
          for (int x = 0; x < opaque.Width(); ++x)
            ASSERT_EQ(opaque.AlphaPixel(x, y), flagged.AlphaPixel(x, y))
                << size.cx << "x" << size.cy << " radius " << shadow.Radius << " at " << x << "," << y;
      }
    }
  }
}

TEST(SoftShadow, MixesTheShadowUnderPartlyTransparentPixels) {
  TLMBitmap picture(1, 1, lm24RGB);
  picture.SetPixels24(0, 0, CreateRGB(200, 100, 0));
  picture.AlphaChannel().SetPixels8(0, 0, 128);
  AddSoftShadow(picture, {.Size = 0, .Radius = 0.0, .OffsetX = 0, .OffsetY = 0, .Color = clBlack});
  // Shadow opacity 128 under own opacity 128: red 200 -> 99 over black -> 149, alpha 191.
  EXPECT_EQ(picture.Pixels24(0, 0), CreateRGB(149, 74, 0));
  // The own opacity of 128 leaves 127 open, and the shadow's 128 fills about half of that: 128 +
  // 63 = 191.
  EXPECT_EQ(picture.AlphaPixel(0, 0), 191);
}

TEST(SoftShadow, OneBitPicturesTakeBlackAndGrayOnesOnlyTheAlpha) {
  TSolid bits(4, 4, lm1g);
  // The picture lands at 2 to 5 and the shadow at 3 to 6 in both directions. The shadow colour is
  // green, but a 1-bit image can only take it as black.
  AddSoftShadow(bits, sharp(4, 1, 1));
  EXPECT_EQ(bits.PixelFormat(), lm1g);
  EXPECT_TRUE(bits.PixelsBW(3, 3)) << "the picture keeps its bits";
  EXPECT_EQ(bits.AlphaPixel(3, 3), 255);
  EXPECT_FALSE(bits.PixelsBW(6, 6)) << "black under the shadow";
  EXPECT_EQ(bits.AlphaPixel(6, 6), 255);
  EXPECT_EQ(bits.AlphaPixel(1, 1), 0);

  TSolid gray(4, 4, lm8g);
  gray.Fill(90.0);
  AddSoftShadow(gray, sharp(4, 1, 1));
  EXPECT_EQ(gray.Pixels8(6, 6), 0) << "pixels stay as they are";
  EXPECT_EQ(gray.Pixels8(3, 3), 90);
  EXPECT_EQ(gray.AlphaPixel(6, 6), 255) << "the alpha is the moved shadow";
  // Pixel 2, 2 belongs to the picture, yet it is transparent: for gray pictures the shadow's
  // alpha, which starts at 3, 3, is not combined with the picture's own coverage.
  EXPECT_EQ(gray.AlphaPixel(2, 2), 0);
}

TEST(RoundCorners, ClearsTheCornersOutsideTheArc) {
  TSolid picture(20, 12);
  RoundCorners(picture, 4);
  for (const auto& [x, y] : {std::pair{0, 0}, {19, 0}, {0, 11}, {19, 11}}) EXPECT_EQ(picture.AlphaPixel(x, y), 0);
  // With radius 4 the arc uses up columns and rows 0 to 3, so index 4 is the first fully opaque
  // pixel on each edge.
  EXPECT_EQ(picture.AlphaPixel(4, 0), 255);
  EXPECT_EQ(picture.AlphaPixel(0, 4), 255);
  EXPECT_EQ(picture.AlphaPixel(10, 6), 255);
  const int edge = picture.AlphaPixel(1, 1);
  EXPECT_GT(edge, 0);
  EXPECT_LT(edge, 255) << "anti-aliased along the arc";
  // Pixel 18, 10 is 1, 1 seen from the opposite corner, so both must get the same partial alpha.
  EXPECT_EQ(picture.AlphaPixel(18, 10), edge);
  EXPECT_FALSE(picture.AlphaChannel().Full());

  TSolid narrow(6, 30);
  // The radius is cut to 6 / 2 = 3, which makes row 3 the first opaque one in column 0.
  RoundCorners(narrow, 100);  // no more than half the narrow side
  EXPECT_EQ(narrow.AlphaPixel(0, 0), 0);
  EXPECT_EQ(narrow.AlphaPixel(0, 3), 255);

  TSolid untouched(6, 6);
  // A radius of 0 returns without even creating an alpha channel.
  RoundCorners(untouched, 0);
  EXPECT_FALSE(untouched.HasAlphaChannel());
}

}  // namespace
}  // namespace lumora
