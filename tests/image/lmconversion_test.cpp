// Pixel-format conversion. The central test converts a fixture of known pixels through every one
// of the 121 pairs of formats, with the image in memory and in a temporary file, and checks each
// pixel against the rule for the pair, the alpha channel, and exact round trips of the lossless
// pairs. The other tests cover the rules with state: gray weights, gray range, the two black-and-
// white methods, EnsurePixelFormat's choice, the platform-bitmap location and the CMYK hook.
#include "image/lmconversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "image/lmcolorspace.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using Bytes = std::vector<std::uint8_t>;

// Wide enough for the vectorized loop bodies and their tails and a partial last 1-bit byte; the
// last pixel is white, so that a kernel stopping short shows.
constexpr int kWidth = 38, kHeight = 3;

const TRGB kColors[4] = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255), CreateRGB(255, 0, 0), CreateRGB(10, 200, 60)};
const std::uint8_t kLevels[4] = {0, 255, 128, 51};
const std::uint16_t kLevels16[4] = {0, 65535, 32768 + 77, 13107};
const float kFloats[4] = {0.0f, 1.0f, 0.5f, 0.2f};
const bool kBits[4] = {false, true, true, false};

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put_float(Bytes& b, float f) {
  const std::size_t at = b.size();
  b.resize(at + 4);
  std::memcpy(b.data() + at, &f, 4);
}

// RGB48 samples with low bits set, so that "shr 8" is really tested.
std::uint16_t wide(std::uint8_t v) { return static_cast<std::uint16_t>(v == 255 ? 65535 : v * 257 + 5); }

// The stored bytes of fixture pixel i (pattern index) in a format; lm1g and lm8p are built apart.
Bytes fixture_pixel(TLMPixelFormat format, int i) {
  const TRGB c = kColors[i];
  Bytes b;
  switch (format) {
    case lm8g: b = {kLevels[i]}; break;
    case lm16g: put16(b, kLevels16[i]); break;
    case lm32f: put_float(b, kFloats[i]); break;
    case lm24RGB: b = {c.b, c.g, c.r}; break;
    case lm32RGB: b = {c.b, c.g, c.r, 7}; break;
    case lmCMYK: {
      const TCMYK k = RGB2CMYK(c);
      b = {k.c, k.m, k.y, k.k};
      break;
    }
    case lmRGB48: put16(b, wide(c.r)); put16(b, wide(c.g)); put16(b, wide(c.b)); break;
    case lmCIELab: {
      const TCIELab lab = RGB2CIELab(c);
      b = {lab.l, static_cast<std::uint8_t>(lab.a), static_cast<std::uint8_t>(lab.b)};
      break;
    }
    default: break;
  }
  return b;
}

// What fixture pixel i of a format means as a colour (how the generic accessor reads it).
TRGB fixture_color(TLMPixelFormat format, int i) {
  const auto gray = [](int v) { return CreateRGB(static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v)); };
  switch (format) {
    case lm1g: return gray(kBits[i] ? 255 : 0);
    case lm8g: return gray(kLevels[i]);
    case lm16g: return gray(kLevels16[i] >> 8);
    case lm32f: return gray(static_cast<int>(kFloats[i] * 255.0f));
    case lmCMYK: return CMYK2RGB(RGB2CMYK(kColors[i]));
    case lmCIELab: return CIELab2RGB(RGB2CIELab(kColors[i]));
    default: return kColors[i];
  }
}

void fill_alpha(TLMBitmap& bitmap) {
  TLMBitmap& alpha = bitmap.AlphaChannel();
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) alpha.SetPixels8(x, y, static_cast<std::uint8_t>(x * 7 + y * 13));
}

Bytes row_bytes(TLMBitmap& bitmap, int y) {
  const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
  return Bytes(row, row + RowLength(bitmap.Width(), bitmap.BitCount(), 8));
}

// The fixture in a format: pixel x is pattern index x mod 4, every row alike, row padding zero.
void make_fixture(TLMBitmap& bitmap, TLMPixelFormat format) {
  ASSERT_TRUE(bitmap.Allocate(kWidth, kHeight, format));
  if (format == lm8p)
    for (int i = 0; i < 4; ++i) bitmap.SetPaletteColor(i, kColors[i]);
  for (int y = 0; y < kHeight; ++y) {
    Bytes row(static_cast<std::size_t>(bitmap.RowLen()), 0);
    for (int x = 0; x < kWidth; ++x) {
      const int i = x % 4;
      if (format == lm1g) {
        if (kBits[i]) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
      } else if (format == lm8p) {
        row[x] = static_cast<std::uint8_t>(i);
      } else {
        const Bytes pixel = fixture_pixel(format, i);
        std::copy(pixel.begin(), pixel.end(), row.begin() + x * static_cast<std::ptrdiff_t>(pixel.size()));
      }
    }
    std::memcpy(bitmap.ScanLine(y), row.data(), row.size());
  }
  fill_alpha(bitmap);
}

Bytes gray16_pixel(TLMPixelFormat to, std::uint16_t v) {
  Bytes b;
  for (int channel = 0; channel < (to == lmRGB48 ? 3 : 1); ++channel) put16(b, v);
  return b;
}
Bytes float_pixel(float f) {
  Bytes b;
  put_float(b, f);
  return b;
}

// The bytes the rules give for pixel i converted from `from` to `to` (not lm1g, lm8p or same).
Bytes expected_pixel(TLMPixelFormat from, TLMPixelFormat to, int i) {
  // Gray and 48-bit sources have their own rules towards the gray and 48-bit formats.
  const bool toWide = to == lm16g || to == lmRGB48;
  if (from == lm1g || from == lm8g) {
    const int v = from == lm1g ? (kBits[i] ? 255 : 0) : kLevels[i];
    if (toWide) return gray16_pixel(to, static_cast<std::uint16_t>(v * 257));
    if (to == lm32f) return float_pixel(v / 255.0f);
  } else if (from == lm16g) {
    const std::uint16_t v = kLevels16[i];
    if (to == lm8g) return {static_cast<std::uint8_t>(v >> 8)};
    if (toWide) return gray16_pixel(to, v);
    if (to == lm32f) return float_pixel(v / 65535.0f);
  } else if (from == lm32f) {
    const float f = kFloats[i];
    if (to == lm8g) return {static_cast<std::uint8_t>(f * 255.0f)};
    if (toWide) return gray16_pixel(to, static_cast<std::uint16_t>(f * 65535.0f));
  } else if (from == lmRGB48) {
    const TRGB c = kColors[i];
    if (to == lm16g) return gray16_pixel(to, LumaGray16(wide(c.r), wide(c.g), wide(c.b)));
    if (to == lm32f) return float_pixel(LumaGrayFloat(wide(c.r), wide(c.g), wide(c.b)));
  }
  // Everything else is the source's colour written in the destination format.
  const TRGB c = fixture_color(from, i);
  switch (to) {
    case lm8g: return {WeightedGray(c, TLMGrayWeights{})};
    case lm16g: return gray16_pixel(to, LumaGray16(c));
    case lm24RGB: return {c.b, c.g, c.r};
    case lm32f: return float_pixel(LumaGrayFloat(c));
    case lmCMYK: {
      const TCMYK k = RGB2CMYK(c);
      return {k.c, k.m, k.y, k.k};
    }
    case lmRGB48: {
      Bytes b;
      put16(b, c.r * 257), put16(b, c.g * 257), put16(b, c.b * 257);
      return b;
    }
    case lmCIELab: {
      const TCIELab lab = RGB2CIELab(c);
      return {lab.l, static_cast<std::uint8_t>(lab.a), static_cast<std::uint8_t>(lab.b)};
    }
    case lm32RGB: return {c.b, c.g, c.r, 255};
    default: return {};
  }
}

// Black and white by the threshold at the mean: the mean of the (identical) rows is the row mean.
bool expected_bit(TLMPixelFormat from, int i) {
  int sums[3] = {0, 0, 0};
  for (int x = 0; x < kWidth; ++x) {
    const TRGB c = fixture_color(from, x % 4);
    sums[0] += c.r, sums[1] += c.g, sums[2] += c.b;
  }
  const TRGB mean = CreateRGB(static_cast<std::uint8_t>(sums[0] / kWidth), static_cast<std::uint8_t>(sums[1] / kWidth),
                              static_cast<std::uint8_t>(sums[2] / kWidth));
  return WeightedGray(fixture_color(from, i), TLMGrayWeights{}) >= WeightedGray(mean, TLMGrayWeights{});
}

// Pairs that give the fixture back exactly when converted there and back.
const std::set<std::pair<TLMPixelFormat, TLMPixelFormat>> kLosslessPairs = {
    {lm1g, lm8p},  {lm1g, lm8g},  {lm1g, lm16g},  {lm1g, lm24RGB}, {lm1g, lm32f},  {lm1g, lmCMYK},
    {lm1g, lmRGB48}, {lm1g, lmCIELab}, {lm1g, lm32RGB}, {lm8g, lm8p}, {lm8g, lm16g}, {lm8g, lm24RGB},
    {lm8g, lm32f}, {lm8g, lmCMYK}, {lm8g, lmRGB48}, {lm8g, lm32RGB}, {lm16g, lm32f}, {lm16g, lmRGB48},
    {lm24RGB, lm8p}, {lm24RGB, lmRGB48}, {lm24RGB, lm32RGB}, {lm8p, lm24RGB}, {lm8p, lm32RGB}, {lm8p, lmRGB48},
};

// Runs a test with every new bitmap in memory or in a temporary file.
class TStorage {
public:
  explicit TStorage(TLMLocation location) : FSaved(GlobalSettings().DefaultMinFileSize) {
    GlobalSettings().DefaultMinFileSize = location == TLMLocation::lmFile ? 0 : -1;
  }
  ~TStorage() { GlobalSettings().DefaultMinFileSize = FSaved; }

private:
  std::int64_t FSaved;
};

using TPairCase = std::tuple<TLMPixelFormat, TLMPixelFormat, TLMLocation>;

class ConversionPairs : public ::testing::TestWithParam<TPairCase> {};

TEST_P(ConversionPairs, FollowsTheRuleKeepsAlphaAndRoundTrips) {
  const auto [from, to, location] = GetParam();
  const TStorage storage(location);
  TLMBitmap bitmap;
  if (from == lmNull) {
    bitmap.SetPixelFormat(to);
    EXPECT_TRUE(bitmap.IsEmpty());
    EXPECT_EQ(bitmap.PixelFormat(), to);
    return;
  }
  make_fixture(bitmap, from);
  ASSERT_EQ(bitmap.Location(), location);
  TLMBitmap original(bitmap);
  bitmap.SetPixelFormat(to);
  if (to == lmNull) {
    EXPECT_TRUE(bitmap.IsEmpty());
    return;
  }
  ASSERT_EQ(bitmap.PixelFormat(), to);
  ASSERT_EQ(bitmap.Width(), kWidth);
  ASSERT_EQ(bitmap.Height(), kHeight);

  for (int y = 0; y < kHeight; ++y) {
    const Bytes row = row_bytes(bitmap, y);
    for (int x = 0; x < kWidth; ++x) {
      SCOPED_TRACE("pixel " + std::to_string(x) + "," + std::to_string(y));
      const int i = x % 4;
      if (from == to) {
        EXPECT_EQ(bitmap.Pixels(x, y), original.Pixels(x, y));
      } else if (to == lm1g) {
        EXPECT_EQ(bitmap.PixelsBW(x, y), expected_bit(from, i));
      } else if (to == lm8p) {
        EXPECT_EQ(bitmap.Pixels(x, y), fixture_color(from, i));
      } else {
        const Bytes expected = expected_pixel(from, to, i);
        const Bytes actual(row.begin() + x * static_cast<std::ptrdiff_t>(expected.size()),
                           row.begin() + (x + 1) * static_cast<std::ptrdiff_t>(expected.size()));
        EXPECT_EQ(actual, expected);
      }
    }
  }

  ASSERT_TRUE(bitmap.HasAlphaChannel());
  for (int y = 0; y < kHeight; ++y) EXPECT_EQ(row_bytes(bitmap.AlphaChannel(), y), row_bytes(original.AlphaChannel(), y));

  if (kLosslessPairs.contains({from, to})) {
    bitmap.SetPixelFormat(from);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(bitmap.Pixels(x, y), original.Pixels(x, y)) << x << "," << y;
    if (from != lm8p && from != lm1g) {
      for (int y = 0; y < kHeight; ++y) EXPECT_EQ(row_bytes(bitmap, y), row_bytes(original, y));
    }
  }
}

std::string pair_name(const ::testing::TestParamInfo<TPairCase>& info) {
  static const char* const kNames[] = {"Null", "1g", "8p", "8g", "16g", "24RGB", "32f", "CMYK", "RGB48", "CIELab", "32RGB"};
  const auto [from, to, location] = info.param;
  return std::string(kNames[static_cast<int>(from)]) + "_to_" + kNames[static_cast<int>(to)] +
         (location == TLMLocation::lmFile ? "_File" : "_Memory");
}

INSTANTIATE_TEST_SUITE_P(AllFormats, ConversionPairs,
                         ::testing::Combine(::testing::Values(lmNull, lm1g, lm8p, lm8g, lm16g, lm24RGB, lm32f, lmCMYK,
                                                              lmRGB48, lmCIELab, lm32RGB),
                                            ::testing::Values(lmNull, lm1g, lm8p, lm8g, lm16g, lm24RGB, lm32f, lmCMYK,
                                                              lmRGB48, lmCIELab, lm32RGB),
                                            ::testing::Values(TLMLocation::lmMemory, TLMLocation::lmFile)),
                         pair_name);

// ---- rules with state ----------------------------------------------------------------------------

void make_one_pixel(TLMBitmap& bitmap, TRGB color) {
  ASSERT_TRUE(bitmap.Allocate(1, 1, lm24RGB));
  bitmap.SetPixels24(0, 0, color);
}

TEST(Conversion, GrayWeightsAreReadAtEachConversion) {
  auto& settings = GlobalSettings();
  TLMBitmap red;
  make_one_pixel(red, CreateRGB(255, 0, 0));
  TLMBitmap copy(red);
  red.SetPixelFormat(lm8g);
  EXPECT_EQ(red.Pixels8(0, 0), 53);
  settings.GrayWeightRed = 30, settings.GrayWeightGreen = 59, settings.GrayWeightBlue = 11;
  copy.SetPixelFormat(lm8g);
  settings.GrayWeightRed = 21, settings.GrayWeightGreen = 71, settings.GrayWeightBlue = 8;
  EXPECT_EQ(copy.Pixels8(0, 0), 76);
}

TEST(Conversion, GrayRangeStretchesAndIsReset) {
  struct TCase {
    TLMPixelFormat Format;
    double Min, Max;
    std::vector<int> Values, Expected;
  };
  const TCase cases[] = {
      {lm8g, 50, 100, {0, 50, 75, 100, 255}, {0, 0, 127, 255, 255}},
      {lm16g, 1000, 2000, {0, 1000, 1500, 2000, 65535}, {0, 0, 127, 255, 255}},
      {lm16g, 0, 0, {0, 1000, 65535}, {0, 3, 255}},  // no range: v shr 8
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Max);
    TLMBitmap bitmap(static_cast<int>(c.Values.size()), 1, c.Format);
    for (std::size_t x = 0; x < c.Values.size(); ++x) {
      if (c.Format == lm8g) bitmap.SetPixels8(static_cast<int>(x), 0, static_cast<std::uint8_t>(c.Values[x]));
      else bitmap.SetPixels16(static_cast<int>(x), 0, static_cast<std::uint16_t>(c.Values[x]));
    }
    bitmap.SetRangeMin(c.Min);
    bitmap.SetRangeMax(c.Max);
    bitmap.SetPixelFormat(lm24RGB);
    for (std::size_t x = 0; x < c.Values.size(); ++x)
      EXPECT_EQ(bitmap.Pixels24(static_cast<int>(x), 0).g, c.Expected[x]) << x;
    EXPECT_EQ(bitmap.RangeMin(), 0);
    EXPECT_EQ(bitmap.RangeMax(), 0);
  }
}

TEST(Conversion, UniformImageThresholdsToAllWhite) {
  TLMBitmap bitmap(19, 2, lm24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 19; ++x) bitmap.SetPixels24(x, y, CreateRGB(90, 30, 200));
  bitmap.SetPixelFormat(lm1g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 19; ++x) EXPECT_TRUE(bitmap.PixelsBW(x, y)) << x;
}

TEST(Conversion, OrderedDitherFollowsTheMatrix) {
  // Level 40 (gray 160): a pixel is white where the matrix entry is below 40, so 40 of 64 are;
  // M[0][1] = 32 and M[1][0] = 48 tell which index is the column.
  TLMBitmap bitmap(8, 8, lm8g);
  bitmap.Fill(160.0);
  bitmap.SetBWConversion(0);
  bitmap.SetPixelFormat(lm1g);
  int white = 0;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) white += bitmap.PixelsBW(x, y);
  EXPECT_EQ(white, 40);
  EXPECT_TRUE(bitmap.PixelsBW(0, 1));
  EXPECT_FALSE(bitmap.PixelsBW(1, 0));
}

TEST(Conversion, FloatOutsideZeroToOneIsTruncatedWithoutClamping) {
  TLMBitmap bitmap(4, 1, lm32f);
  const float values[] = {2.0f, -1.0f, std::numeric_limits<float>::quiet_NaN(), 1e30f};
  for (int x = 0; x < 4; ++x) bitmap.SetPixels32f(x, 0, values[x]);
  bitmap.SetPixelFormat(lm8g);
  EXPECT_EQ(bitmap.Pixels8(0, 0), 510 & 0xFF);  // low bits of trunc(2.0 × 255)
  EXPECT_EQ(bitmap.Pixels8(1, 0), static_cast<std::uint8_t>(-255));
}

TEST(Conversion, ConvertPixelsIgnoresASourceOfAnotherSize) {
  TLMBitmap dest(4, 4, lm8g), source(5, 4, lm24RGB);
  dest.Fill(9.0);
  source.Fill(static_cast<double>(clWhite));
  dest.ConvertPixels(source);
  EXPECT_EQ(dest.Pixels8(3, 3), 9);
}

TEST(Conversion, EnsurePixelFormatPrefersTheListThenTheHighestAllowed) {
  struct TCase {
    TLMPixelFormat Current;
    TLMPixelFormatSet Allowed;
    bool Convert;
    bool Result;
    TLMPixelFormat After;
  };
  const TCase cases[] = {
      {lm24RGB, {}, true, true, lm24RGB},
      {lm24RGB, {lm24RGB, lm8g}, true, true, lm24RGB},
      {lm24RGB, {lm8g, lm1g}, true, true, lm8g},
      {lm1g, {lmCMYK}, true, true, lmCMYK},
      {lm16g, {lm1g, lm8p}, true, true, lm8p},
      {lm24RGB, {lm8g}, false, false, lm24RGB},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Current));
    TLMBitmap bitmap(3, 2, c.Current);
    bitmap.Fill(0.0);
    EXPECT_EQ(bitmap.EnsurePixelFormat(c.Allowed, c.Convert), c.Result);
    EXPECT_EQ(bitmap.PixelFormat(), c.After);
    EXPECT_EQ(bitmap.Width(), 3);
  }
}

TEST(Conversion, PlatformBitmapOfTheCallerIsConvertedInPlace) {
  TBitmap platform(5, 2, TPixelFormat::pf24bit);
  TLMBitmap bitmap;
  bitmap.EncapsulateTBitmap(platform, true);
  for (int x = 0; x < 5; ++x) bitmap.SetPixels24(x, 0, CreateRGB(255, 0, 0));
  bitmap.SetPixelFormat(lm8g);
  EXPECT_EQ(platform.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_TRUE(platform.IsGrayColorTable());
  EXPECT_EQ(platform.ScanLine(0)[4], 53);
  EXPECT_EQ(bitmap.PixelFormat(), lm8g);

  // A format a platform bitmap cannot hold moves the image to memory.
  bitmap.SetPixelFormat(lmCMYK);
  EXPECT_EQ(bitmap.Location(), TLMLocation::lmMemory);
  EXPECT_EQ(bitmap.PixelFormat(), lmCMYK);
  EXPECT_EQ(bitmap.Pixels(4, 0), CreateRGB(53, 53, 53));

  // An empty platform bitmap only switches between its two starting layouts.
  TBitmap empty;
  empty.SetPixelFormat(TPixelFormat::pf24bit);
  TLMBitmap wrapper;
  wrapper.EncapsulateTBitmap(empty, true);
  wrapper.SetPixelFormat(lm1g);
  EXPECT_EQ(empty.PixelFormat(), TPixelFormat::pf1bit);
  wrapper.SetPixelFormat(lm8g);
  EXPECT_EQ(empty.PixelFormat(), TPixelFormat::pf1bit);
  EXPECT_EQ(wrapper.PixelFormat(), lm1g);
}

TEST(Conversion, CMYKGoesThroughTheColorConvertHookWhenManaged) {
  auto& settings = GlobalSettings();
  const TLMColorConvertProc saved = settings.ColorConvertProc;
  int calls = 0;
  settings.ColorConvertProc = [&](const std::uint8_t* s, TLMSampleFormat sf, std::uint8_t* d, TLMSampleFormat df, int n,
                                  const TLMColorProfiles* profiles) {
    ++calls;
    saved(s, sf, d, df, n, profiles);
  };
  for (const bool managed : {true, false}) {
    calls = 0;
    settings.CMYKColorManagement = managed;
    TLMBitmap bitmap;
    make_one_pixel(bitmap, CreateRGB(255, 0, 0));
    bitmap.SetPixelFormat(lmCMYK);
    EXPECT_EQ(bitmap.Pixels(0, 0), CreateRGB(255, 0, 0));
    EXPECT_EQ(calls, managed ? 1 : 0);
  }
  settings.CMYKColorManagement = true;
  settings.ColorConvertProc = saved;
}

}  // namespace
}  // namespace lumora
