// Colour-space formulas against published reference values (sRGB primaries in CIE L*a*b* D65,
// the device CMYK corner cases) and the default sample converter installed in the settings.
#include "image/lmcolorspace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "image/lmsampleconvert.h"
#include "image/lmsettings.h"

namespace lumora {
namespace {

// With the default weights red gives 255 × 21 / 100 = 53.55, cut to 53, and with 30/59/11 it gives
// 76.5, cut to 76, so these results pin truncation rather than rounding.
TEST(ColorSpace, GrayFormulas) {
  const TRGB red = CreateRGB(255, 0, 0), white = CreateRGB(255, 255, 255);
  EXPECT_EQ(WeightedGray(red), 53);
  EXPECT_EQ(WeightedGray(white), 255);
  EXPECT_EQ(WeightedGray(red, TLMGrayWeights{30, 59, 11}), 76);
  // The weighted sum here is 255 × 150 / 100 = 382, which must saturate at 255; keeping only the
  // low byte would give 126.
  EXPECT_EQ(WeightedGray(white, TLMGrayWeights{50, 50, 50}), 255);  // weights above 100 stay in a byte
  EXPECT_EQ(LumaGray16(white), 65535);
  // Red's share in the 16-bit formula is 0.212 (65535 × 0.212 = 13893.4), coarser than the 0.2126
  // of the float formula, which would give 13932.
  EXPECT_EQ(LumaGray16(red), 13893);
  EXPECT_EQ(LumaGray16(65535, 65535, 65535), 65535);
  EXPECT_FLOAT_EQ(LumaGrayFloat(white), 1.0f);
  EXPECT_FLOAT_EQ(LumaGrayFloat(red), 0.2126f);
}

// Channels are stored inverted, 255 meaning no ink, and K is the largest of r, g and b. For (100,
// 50, 0) K is 100 and M is 50 × 255 / 100 = 127; going back, 127 × 100 / 255 = 49.8 becomes 49.
// Black has K = 0, so its other channels cannot come from that division and are expected as 255.
TEST(ColorSpace, DeviceCMYK) {
  struct TCase {
    TRGB Rgb;
    TCMYK Cmyk;
    TRGB Back;  // integer division loses what the relative channels cannot hold
  };
  const TCase cases[] = {
      {CreateRGB(255, 255, 255), {255, 255, 255, 255}, CreateRGB(255, 255, 255)},
      {CreateRGB(0, 0, 0), {255, 255, 255, 0}, CreateRGB(0, 0, 0)},
      {CreateRGB(255, 0, 0), {255, 0, 0, 255}, CreateRGB(255, 0, 0)},
      {CreateRGB(100, 50, 0), {255, 127, 0, 100}, CreateRGB(100, 49, 0)},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(RGB2CMYK(c.Rgb), c.Cmyk);
    // Starts from the tabulated CMYK, not from the result above, so each direction is checked
    // independently.
    EXPECT_EQ(CMYK2RGB(c.Cmyk), c.Back);
  }
}

TEST(ColorSpace, CIELabOfTheSRGBPrimaries) {
  struct TCase {
    TRGB Rgb;
    TCIELab Lab;  // L* × 2.55, a*, b* truncated
  };
  // Truncation is towards zero: red's L* 53.24 × 2.55 = 135.8 is stored as 135, and blue's b*
  // -107.86 as -107, not -108.
  const TCase cases[] = {
      {CreateRGB(255, 255, 255), {255, 0, 0}},
      {CreateRGB(0, 0, 0), {0, 0, 0}},
      {CreateRGB(255, 0, 0), {135, 80, 67}},     // 53.24, 80.09, 67.20
      {CreateRGB(0, 255, 0), {223, -86, 83}},    // 87.73, -86.18, 83.18
      {CreateRGB(0, 0, 255), {82, 79, -107}},    // 32.30, 79.19, -107.86
      {CreateRGB(128, 128, 128), {136, 0, 0}},   // 53.59
  };
  for (const TCase& c : cases) EXPECT_EQ(RGB2CIELab(c.Rgb), c.Lab);
  // Neutral colours come back (a*, b* of 0 lose nothing to truncation).
  for (const int v : {0, 1, 64, 128, 200, 255}) {
    const TRGB gray = CreateRGB(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v));
    const TRGB back = CIELab2RGB(RGB2CIELab(gray));
    // L* still loses its fraction in the byte, hence a tolerance of one level, but the three
    // channels must stay equal or the gray has picked up a tint.
    EXPECT_NEAR(back.r, v, 1);
    EXPECT_EQ(back.r, back.g);
    EXPECT_EQ(back.g, back.b);
  }
}

TEST(SampleConverter, IsInstalledAndConvertsEveryLayoutPair) {
  // Fatal on purpose, since the loop below calls the converter.
  ASSERT_TRUE(GlobalSettings().ColorConvertProc);
  using enum TLMSampleFormat;
  struct TCase {
    TLMSampleFormat From;
    std::vector<std::uint8_t> Source;
    TLMSampleFormat To;
    std::vector<std::uint8_t> Expected;
  };
  // Gray 200 widens to 200 × 257 = 0xC8C8, while 48-bit samples, low byte first, narrow to their
  // high byte. Plain CMYK counts ink upwards, so red is {0, 255, 255, 0} there and {255, 0, 0,
  // 255} inverted.
  const TCase cases[] = {
      {sfRGB24, {1, 2, 3, 4, 5, 6}, sfBGR24, {3, 2, 1, 6, 5, 4}},
      {sfBGR24, {1, 2, 3}, sfBGR24, {1, 2, 3}},
      {sfCMYK32Inverted, {255, 0, 0, 255}, sfBGR24, {0, 0, 255}},
      {sfCMYK32, {0, 255, 255, 0}, sfRGB24, {255, 0, 0}},
      {sfBGR24, {0, 0, 255}, sfCMYK32Inverted, {255, 0, 0, 255}},
      {sfGray8, {200}, sfRGB48, {0xC8, 0xC8, 0xC8, 0xC8, 0xC8, 0xC8}},
      {sfRGB24, {255, 0, 0}, sfGray8, {53}},
      {sfRGBA64, {1, 2, 3, 4, 5, 6, 7, 8}, sfRGB48, {1, 2, 3, 4, 5, 6}},
      {sfRGB48, {0, 0x10, 0, 0x20, 0, 0x30}, sfBGR24, {0x30, 0x20, 0x10}},
      {sfYCbCr24, {128, 128, 128}, sfBGR24, {128, 128, 128}},
      {sfBGR24, {255, 255, 255}, sfYCbCr24, {255, 128, 128}},
      {sfCIELab24, {255, 0, 0}, sfRGB24, {255, 255, 255}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.From) * 100 + static_cast<int>(c.To));
    // Source lengths must be whole multiples of the pixel size; six RGB24 bytes make two pixels.
    const int pixels = static_cast<int>(c.Source.size()) / SampleFormatPixelBytes(c.From);
    std::vector<std::uint8_t> dest(static_cast<std::size_t>(pixels * SampleFormatPixelBytes(c.To)));
    // Null profiles select the plain formulas.
    GlobalSettings().ColorConvertProc(c.Source.data(), c.From, dest.data(), c.To, pixels, nullptr);
    EXPECT_EQ(dest, c.Expected);
  }
}

}  // namespace
}  // namespace lumora
