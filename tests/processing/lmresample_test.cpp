// Resampling through the image entry points. Each filter is held to its defining property on
// small fixtures: constants stay constant, the same size is a copy, a single pixel fills the
// destination, box-like reductions average, enlargement then reduction keeps a smooth gradient,
// and the number of bands never changes a result. Then the special algorithms (fast linear,
// projections, 1-bit reduction), alpha, sizes, and file-backed images.
#include "processing/lmresample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "image/lmsettings.h"
#include "processing/lmbands.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TResampleFilter;

// The filters that blend pixels. rfNone, which picks single pixels, and the two projections, which
// produce 1-bit images, are left out because averaging properties do not hold for them. rfNearest
// belongs here: in this library it is a box kernel, not nearest neighbour picking.
constexpr TResampleFilter kSmoothFilters[] = {rfTriangle, rfHermite,  rfBell,     rfBSpline, rfLanczos3,
                                              rfMitchell, rfNearest,  rfLinear,   rfFastLinear,
                                              rfBilinear, rfBicubic,  rfWICLinear, rfWICCubic, rfWICFant};

std::string filter_name(TResampleFilter filter) { return "filter " + std::to_string(static_cast<int>(filter)); }

// Restores the thread settings a test changes.
class TThreadSettingsGuard {
public:
  // Runs on every way out of a test, so a failed ASSERT cannot leave a forced thread count to the
  // tests that follow.
  ~TThreadSettingsGuard() {
    GlobalSettings().MaxThreads = FMaxThreads;
    GlobalSettings().ProcessorCoreCount = FCores;
    GlobalSettings().MinThreadPixels = FMinPixels;
  }

private:
  // The member initialisers take the snapshot when the guard is constructed, so a test must
  // declare the guard before its first change to these settings.
  std::int32_t FMaxThreads = GlobalSettings().MaxThreads;
  std::int32_t FCores = GlobalSettings().ProcessorCoreCount;
  std::int64_t FMinPixels = GlobalSettings().MinThreadPixels;
};

// Builds an image by asking value for every sample, row by row and left to right. The third
// argument is the sample's index in the row, so for 24-bit images sample % 3 is the channel in
// memory order: 0 blue, 1 green, 2 red.
std::unique_ptr<TLMBitmap> make_image(int width, int height, TLMPixelFormat format,
                                      const std::function<int(int x, int y, int sample)>& value) {
  auto image = std::make_unique<TLMBitmap>(width, height, format);
  const int samples = width * ChannelsOf(format);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(image->ScanLine(y));
    for (int s = 0; s < samples; ++s) {
      const int v = value(s / ChannelsOf(format), y, s);
      // Bits per channel decide how a sample is stored: lmRGB48 has 48 / 3 = 16 and is written as
      // 16-bit words, lm24RGB has 24 / 3 = 8 and is written as bytes.
      if (BitCountOf(format) / ChannelsOf(format) == 16)
        reinterpret_cast<std::uint16_t*>(row)[s] = static_cast<std::uint16_t>(v);
      else
        row[s] = static_cast<std::uint8_t>(v);
    }
  }
  return image;
}

// The generator is advanced once per sample in the fixed order of make_image, so the same size,
// format and seed give the same picture. Values stay below 256 in 16-bit formats too.
std::unique_ptr<TLMBitmap> noise_image(int width, int height, TLMPixelFormat format, unsigned seed) {
  std::mt19937 random(seed);
  return make_image(width, height, format, [&](int, int, int) { return static_cast<int>(random() & 0xFF); });
}

// The pixel bytes of every row (padding excluded), for exact comparisons.
std::vector<std::uint8_t> pixel_bytes(const TLMBitmap& image) {
  // The row length in whole bytes without the alignment of the scan line: 17 pixels of 24 bits
  // give 51. Padding bytes have no defined content and would make equal images differ.
  const auto bytes = RowLength(image.Width(), image.BitCount(), 8);
  std::vector<std::uint8_t> all;
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    // Each row is copied before the next is requested, so this also works when an image hands out
    // its rows through one shared buffer.
    all.insert(all.end(), row, row + bytes);
  }
  return all;
}

// The destination's size sets the scale, and lmNull stands for the source's format. The format is
// only a request: ResampleTo may change it, which is why many tests check PixelFormat of the
// result before reading pixels.
std::unique_ptr<TLMBitmap> resampled(const TLMBitmap& source, int width, int height, TResampleFilter filter,
                                     TLMPixelFormat destFormat = lmNull) {
  auto dest = std::make_unique<TLMBitmap>(width, height, destFormat == lmNull ? source.PixelFormat() : destFormat);
  ResampleTo(source, *dest, filter);
  return dest;
}

// ---- properties every filter has ----------------------------------------------------------------

TEST(Resample, ConstantImagesStayConstant) {
  // The 16-bit values have a low byte that is not zero, so a filter that keeps the format but
  // drops the low byte does not pass.
  const struct {
    TLMPixelFormat Format;
    int Value;
  } kFormats[] = {{lm24RGB, 0x5A}, {lm8g, 200}, {lm16g, 40000}, {lmRGB48, 1234}};
  for (const auto& tested : kFormats) {
    const TLMPixelFormat format = tested.Format;  // plain locals: lambdas below capture them
    const int value = tested.Value;
    auto source = make_image(17, 11, format, [&](int, int, int) { return value; });
    for (const TResampleFilter filter : kSmoothFilters) {
      // One size enlarges both axes, one reduces both, and one keeps the width while reducing the
      // height, so a pass that has nothing to do is covered too.
      for (const auto& [w, h] : {std::pair{40, 29}, {5, 3}, {17, 4}}) {
        SCOPED_TRACE(::testing::Message() << filter_name(filter) << " format " << static_cast<int>(format) << " to "
                                          << w << " x " << h);
        const auto dest = resampled(*source, w, h, filter);
        // The expected image takes the format the result really has. A 40000 that went through 24
        // bits must come out as 40000 >> 8 = 156 in each channel.
        const auto expected = make_image(w, h, dest->PixelFormat(), [&](int, int, int) {
          return dest->PixelFormat() == format ? value : value >> 8;  // 16-bit formats may go through 24 bits
        });
        EXPECT_EQ(pixel_bytes(*dest), pixel_bytes(*expected));
      }
    }
  }
}

TEST(Resample, ExtremeReductionsKeepTheImageBrightness) {
  // From 3000 to 2 the kernel scale is 1 / 2999, so a weight of 256 times that scale rounds to 0.
  // Without special care the columns would have no weights and come out black.
  auto wide = make_image(3000, 2, lm8g, [](int, int, int) { return 180; });
  for (const TResampleFilter filter : {rfTriangle, rfLanczos3, rfMitchell}) {
    const auto dest = resampled(*wide, 2, 1, filter);
    EXPECT_EQ(dest->Pixels8(0, 0), 180) << filter_name(filter);
    EXPECT_EQ(dest->Pixels8(1, 0), 180) << filter_name(filter);
  }
  // The fast resampler's means of thousands of pixels (pixel or row 0 of the destination takes
  // source pixels 0 .. size / 2) are exact however long the run.
  auto ramp = [](int i) { return i * 37 % 256; };
  auto mean_of_first = [&](int count) {
    int sum = 0;
    for (int i = 0; i < count; ++i) sum += ramp(i);
    // The integer division truncates, and the resampler's mean has to do the same to match.
    return sum / count;
  };
  const auto row = make_image(10000, 1, lm8g, [&](int x, int, int) { return ramp(x); });
  // Pixel 0 takes source pixels 0 to 5000 inclusive, hence 5001 values.
  EXPECT_EQ(resampled(*row, 2, 1, rfFastLinear)->Pixels8(0, 0), mean_of_first(5001));
  // The same long run down a column, to hold the vertical summing to the same exactness; here the
  // run is rows 0 to 6000.
  const auto column = make_image(1, 12000, lm8g, [&](int, int y, int) { return ramp(y); });
  EXPECT_EQ(resampled(*column, 1, 2, rfFastLinear)->Pixels8(0, 0), mean_of_first(6001));
}

TEST(Resample, SameSizeIsAnExactCopyAndOnePixelFillsTheDestination) {
  auto source = noise_image(9, 7, lm24RGB, 1);
  // The samples 10, 60 and 110 are blue, green and red in memory, so the colour expected below is
  // CreateRGB(110, 60, 10). Three different values would expose swapped channels.
  auto single = make_image(1, 1, lm24RGB, [](int, int, int s) { return 10 + 50 * s; });
  // The filters are walked by number up to rfWICFant; a filter added after that value would not be
  // covered here.
  for (int f = 0; f <= static_cast<int>(rfWICFant); ++f) {
    const auto filter = static_cast<TResampleFilter>(f);
    EXPECT_EQ(pixel_bytes(*resampled(*source, 9, 7, filter)), pixel_bytes(*source)) << filter_name(filter);
    const auto filled = resampled(*single, 10, 10, filter);
    ASSERT_EQ(filled->PixelFormat(), lm24RGB);
    for (int y = 0; y < 10; ++y)
      for (int x = 0; x < 10; ++x) ASSERT_EQ(filled->Pixels24(x, y), CreateRGB(110, 60, 10)) << filter_name(filter);
  }
}

TEST(Resample, BandsNeverChangeTheResult) {
  TThreadSettingsGuard guard;
  // Fixing the core count makes the number of bands independent of the machine that runs the test.
  GlobalSettings().ProcessorCoreCount = 4;
  GlobalSettings().MinThreadPixels = 65536;
  const auto colour = noise_image(311, 257, lm24RGB, 2);  // 79927 pixels: enough for bands
  const auto gray = noise_image(311, 257, lm8g, 3);
  for (const TResampleFilter filter : kSmoothFilters) {
    for (const auto* source : {colour.get(), gray.get()}) {
      // One size reduces and one enlarges, because bands share source rows differently in the two
      // directions.
      for (const auto& [w, h] : {std::pair{97, 61}, {640, 515}}) {
        GlobalSettings().MaxThreads = 1;
        const auto single = resampled(*source, w, h, filter);
        GlobalSettings().MaxThreads = 4;
        const auto banded = resampled(*source, w, h, filter);
        // Nothing but MaxThreads differs between the two runs, so any difference comes from the
        // borders between bands. Noise as the source makes a wrong or missing neighbour row
        // visible.
        EXPECT_EQ(pixel_bytes(*banded), pixel_bytes(*single)) << filter_name(filter) << " to " << w << " x " << h;
      }
    }
  }
}

TEST(Resample, BandCountFollowsTheSettingsAndTheStorage) {
  TThreadSettingsGuard guard;
  GlobalSettings().ProcessorCoreCount = 2;
  GlobalSettings().MaxThreads = 4;
  GlobalSettings().MinThreadPixels = 65536;
  // A million pixels pass the threshold, and the smaller of 2 cores and 4 allowed threads gives
  // the count.
  EXPECT_EQ(ResampleBandCount(1000, 1000, true), 2);
  EXPECT_EQ(ResampleBandCount(1000, 1000, false), 1);  // file-backed rows are not shared
  EXPECT_EQ(ResampleBandCount(255, 256, true), 1);      // 65280 pixels: below the threshold
}

TEST(Resample, EnlargingThenReducingKeepsASmoothGradient) {
  // The samples run from 40 to 227, so no filter has to clamp and the ramps stay straight through
  // both steps.
  const auto gradient = make_image(64, 48, lm24RGB, [](int x, int y, int s) { return 40 + 2 * x + y + 7 * (s % 3); });
  for (const TResampleFilter filter : kSmoothFilters) {
    const auto large = resampled(*gradient, 160, 120, filter);
    const auto back = resampled(*large, 64, 48, filter);
    int worst = 0;
    for (int y = 4; y < 44; ++y)  // away from the edges, where filters differ in what they assume
      for (int x = 4; x < 60; ++x) {
        const TRGB a = gradient->Pixels24(x, y), b = back->Pixels24(x, y);
        // Keeps the largest difference of any channel at any pixel, so one bad pixel cannot hide
        // in an average.
        worst = std::max({worst, std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
      }
    EXPECT_LE(worst, 3) << filter_name(filter);
  }
}

// ---- what defines each algorithm -----------------------------------------------------------------

TEST(Resample, TriangleMapsTheEndsExactlyAndAveragesBetween) {
  auto source = make_image(2, 1, lm8g, [](int x, int, int) { return x == 0 ? 10 : 21; });
  // Column i lies at source position i / 2, that is 0, 0.5 and 1: the ends fall exactly on the two
  // pixels and the middle weighs both by 128.
  const auto dest = resampled(*source, 3, 1, rfTriangle);
  EXPECT_EQ(dest->Pixels8(0, 0), 10);
  EXPECT_EQ(dest->Pixels8(1, 0), 15);  // (128 × 10 + 128 × 21) div 256
  EXPECT_EQ(dest->Pixels8(2, 0), 21);
}

TEST(Resample, OvershootingKernelsAreClampedNotWrapped) {
  // Kernels with negative lobes overshoot at such an edge and give sums below 0 and above 255.
  // Cast to a byte without a clamp, -10 would become 246, a bright pixel in the dark half.
  auto edge = make_image(8, 1, lm8g, [](int x, int, int) { return x < 4 ? 0 : 255; });
  for (const TResampleFilter filter : {rfLanczos3, rfMitchell, rfBicubic}) {
    const auto dest = resampled(*edge, 29, 1, filter);
    for (int x = 0; x < 29; ++x) {
      const int v = dest->Pixels8(x, 0);
      // The edge between source pixels 3 and 4 lands near column 14. Columns 10 to 18 form the
      // transition and are not checked; outside it, 16 levels leave room for legitimate ringing.
      if (x < 10) {
        EXPECT_LE(v, 16) << filter_name(filter) << " x " << x;
      } else if (x > 18) {
        EXPECT_GE(v, 239) << filter_name(filter) << " x " << x;
      }
    }
  }
}

TEST(Resample, BoxReductionsAverage) {
  // The area resampler reduces by an integer factor to the rounded mean of each block: exactly
  // along one axis; along both each pass rounds, so within one level.
  const auto source = noise_image(12, 9, lm24RGB, 4);
  // The horizontal factors divide 12 and the vertical ones 9, so each destination pixel covers
  // whole source pixels only.
  for (const auto& [factorX, factorY] : {std::pair{3, 1}, {1, 3}, {4, 1}, {2, 3}, {3, 3}}) {
    const auto dest = resampled(*source, 12 / factorX, 9 / factorY, rfBilinear);
    const int n = factorX * factorY;
    const int tolerance = factorX > 1 && factorY > 1 ? 1 : 0;
    for (int y = 0; y < dest->Height(); ++y)
      for (int x = 0; x < dest->Width(); ++x) {
        int sum[3] = {};
        for (int v = 0; v < factorY; ++v)
          for (int u = 0; u < factorX; ++u) {
            const TRGB p = source->Pixels24(x * factorX + u, y * factorY + v);
            sum[0] += p.b, sum[1] += p.g, sum[2] += p.r;
          }
        const TRGB d = dest->Pixels24(x, y);
        // Adding n / 2 before the division rounds the mean: with n = 3 a sum of 5 gives (5 + 1) /
        // 3 = 2.
        ASSERT_NEAR(d.b, (sum[0] + n / 2) / n, tolerance) << factorX << " x " << factorY;
        ASSERT_NEAR(d.g, (sum[1] + n / 2) / n, tolerance) << factorX << " x " << factorY;
        ASSERT_NEAR(d.r, (sum[2] + n / 2) / n, tolerance) << factorX << " x " << factorY;
      }
  }
  // The box kernel halves a 2 × 2 image into the (truncated) mean.
  auto square = make_image(2, 2, lm8g, [](int x, int y, int) { return 10 + 7 * x + 20 * y; });
  // The passes give 27 / 2 = 13 and 67 / 2 = 33, then 46 / 2 = 23, which equals the truncated mean
  // 94 / 4.
  EXPECT_EQ(resampled(*square, 1, 1, rfNearest)->Pixels8(0, 0), (10 + 17 + 30 + 37) / 4);
}

TEST(Resample, FastLinearMeansInclusiveRunsAndInterpolatesWhenEnlarging) {
  // Neighbouring runs share their border pixel: in the first case pixel 2 counts in columns 0 and
  // 1, while pixel 5 is in no run. In the second, column 1 has x0 = 0 and fx = 0.5, giving 15.5,
  // and column 3 has nothing beyond the last pixel to blend with and repeats 21.
  const struct {
    std::vector<int> Source;
    int Width;
    std::vector<int> Expected;
  } kCases[] = {
      // sx = 1/2: columns take pixels 0..2, 2..4 and, being the last, 4 alone.
      {{10, 20, 30, 40, 50, 60}, 3, {20, 40, 50}},
      // sx = 2: x0 = Round(i / 2) (ties to even) and fx = i / 2 - x0; 15.5 rounds to 16.
      {{10, 21}, 4, {10, 16, 21, 21}},
  };
  for (const auto& c : kCases) {
    auto source = make_image(static_cast<int>(c.Source.size()), 1, lm8g, [&](int x, int, int) { return c.Source[x]; });
    const auto dest = resampled(*source, c.Width, 1, rfFastLinear);
    std::vector<int> actual;
    for (int x = 0; x < c.Width; ++x) actual.push_back(dest->Pixels8(x, 0));
    EXPECT_EQ(actual, c.Expected);
  }
}

TEST(Resample, FastLinearComputesOnlyTheDestinationRectangle) {
  const auto source = noise_image(50, 40, lm24RGB, 12);
  const auto whole = resampled(*source, 23, 17, rfFastLinear);
  TLMBitmap part(23, 17, lm24RGB);
  // The fill colour marks every pixel the resampler leaves untouched.
  part.Fill(static_cast<double>(clFuchsia));
  // Left, top, right and bottom, the last two exclusive: rows 3 to 8 are computed, and the right
  // side of 30 is cut to the width of 23.
  const TRect rect{5, 3, 30, 9};  // clipped on the right
  // The rectangle selects which destination pixels are computed but does not change the scale, so
  // inside it each pixel must equal the one at the same place in the whole result.
  ResampleEx(*source, part, nullptr, rfFastLinear, {}, nullptr, &rect);
  for (int y = 0; y < 17; ++y)
    for (int x = 0; x < 23; ++x) {
      const bool inside = x >= 5 && y >= 3 && y < 9;
      ASSERT_EQ(part.Pixels24(x, y), inside ? whole->Pixels24(x, y) : TColor2TRGB(clFuchsia)) << x << ", " << y;
    }
}

TEST(Resample, BilinearBetweenDifferentFormatsRunsTheDefaultFilterInColour) {
  const auto source = noise_image(20, 20, lm24RGB, 5);
  const auto dest = resampled(*source, 7, 7, rfBilinear, lm8g);
  EXPECT_EQ(dest->PixelFormat(), lm24RGB);
  // The filter is read from the settings, so the test still holds when the default changes.
  EXPECT_EQ(pixel_bytes(*dest), pixel_bytes(*resampled(*source, 7, 7, GlobalSettings().DefaultZoomFilter)));
}

TEST(Resample, OtherFormatsAreResampledAsColour) {
  // The four samples of a pixel are 0, 60, 120 and 180; the fourth is not part of the colour and
  // must vanish from the 24-bit result.
  const auto source = make_image(16, 16, lm32RGB, [](int, int, int s) { return (s % 4) * 60; });
  const auto dest = resampled(*source, 5, 5, rfLanczos3);
  ASSERT_EQ(dest->PixelFormat(), lm24RGB);
  EXPECT_EQ(dest->Pixels24(2, 2), CreateRGB(120, 60, 0));
}

TEST(Resample, ProjectionsKeepASinglePixelOfDetail) {
  for (const bool keepBlack : {true, false}) {
    const int background = keepBlack ? 255 : 0;
    // The lone pixel at (23, 17) lies inside the 5 x 5 block that becomes destination pixel (4,
    // 3). A mean would leave it a 25th of its contrast; a projection has to keep it whole.
    auto source = make_image(40, 30, lm24RGB, [&](int x, int y, int) {
      return x == 23 && y == 17 ? 255 - background : background;
    });
    const auto dest = resampled(*source, 8, 6, keepBlack ? rfProjectBW : rfProjectWB, lm24RGB);
    ASSERT_EQ(dest->PixelFormat(), lm1g);
    int detail = 0;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8; ++x) detail += dest->PixelsBW(x, y) == keepBlack ? 0 : 1;
    EXPECT_EQ(detail, 1) << (keepBlack ? "black" : "white");
  }
}

TEST(Resample, OneBitReductionCountsWhitePixelsOfEachBlock) {
  // A level is 255 times the white pixels, divided by the pixels looked at and truncated. In the 3
  // x 3 case the block of four holds the white pixels 0 and 4 but not 8, so 510 / 4 = 127; in the
  // 4 x 4 case one white pixel in nine gives 28.
  const struct {
    int Width, Height;
    std::vector<int> WhiteBits;  // pixel indexes (y × width + x) that are white
    std::vector<int> Levels;     // of the destination pixels, row by row
  } kCases[] = {
      {2, 2, {0, 3}, {127}},  // checkerboard to 1 × 1: 510 div 4
      {2, 2, {0, 1, 2, 3}, {255}},
      {3, 3, {0, 4, 8}, {127}},  // block of destination pixel 0: rows 0..1, columns 0..1
      // Into 2 × 2 (sx = sy = 2): pixel (1, 1) looks at rows and columns 1..3, 9 pixels.
      {4, 4, {15}, {0, 0, 0, 255 / 9}},
  };
  for (const auto& c : kCases) {
    TLMBitmap source(c.Width, c.Height, lm1g);
    for (int i = 0; i < c.Width * c.Height; ++i)
      source.SetPixelsBW(i % c.Width, i / c.Width,
                         std::find(c.WhiteBits.begin(), c.WhiteBits.end(), i) != c.WhiteBits.end());
    const int side = c.Levels.size() == 1 ? 1 : 2;
    TLMBitmap dest(side, side, lm24RGB);
    // The source rectangle is inclusive, so the last column and row are Width - 1 and Height - 1.
    Reduce1BitEx(source, 0, 0, c.Width - 1, c.Height - 1, dest);
    std::vector<int> levels;
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const TRGB p = dest.Pixels24(x, y);
        EXPECT_TRUE(p.r == p.g && p.g == p.b);
        levels.push_back(p.r);
      }
    EXPECT_EQ(levels, c.Levels) << c.Width << " x " << c.Height;
  }
}

TEST(Resample, OneBitSourcesBecomeColourOrOneBit) {
  TLMBitmap source(16, 16, lm1g);
  source.Fill(1);  // white
  // All cases ask for lm24RGB, yet rfProjectBW and rfNone must return 1-bit images: a filter that
  // does not blend needs no intermediate levels.
  const struct {
    TResampleFilter Filter;
    TLMPixelFormat Format;
  } kCases[] = {{rfFastLinear, lm24RGB}, {rfLanczos3, lm24RGB}, {rfBicubic, lm24RGB},
                {rfProjectBW, lm1g},     {rfNone, lm1g}};
  for (const auto& c : kCases) {
    const auto dest = resampled(source, 5, 7, c.Filter, lm24RGB);
    ASSERT_EQ(dest->PixelFormat(), c.Format) << filter_name(c.Filter);
    // Pixels gives a colour for both result formats, so white can be checked in one way.
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 5; ++x) ASSERT_EQ(dest->Pixels(x, y), CreateRGB(255, 255, 255)) << filter_name(c.Filter);
  }
}

TEST(Resample, NearestNeighbourStretchPicksPixels) {
  auto source = make_image(4, 1, lm8g, [](int x, int, int) { return 10 * (x + 1); });
  // The positions 0, 0.67, 1.33, 2, 2.67 and 3.33 truncate to the pixels 0, 0, 1, 2, 2 and 3. The
  // single source row has to serve both destination rows.
  const auto dest = resampled(*source, 6, 2, rfNone);
  const int expected[] = {10, 10, 20, 30, 30, 40};  // m[i] = trunc(i × 4 / 6)
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dest->Pixels8(x, y), expected[x]);
}

// ---- alpha ---------------------------------------------------------------------------------------

TEST(Resample, AlphaIsResampledAlongWithTheImage) {
  const auto source = noise_image(30, 20, lm24RGB, 6);
  // noise_image sets no alpha, so AlphaChannel has to supply a channel that can be written. The
  // reference is used again after the loop.
  auto& alpha = source->AlphaChannel();
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) alpha.SetPixels8(x, y, static_cast<std::uint8_t>(x < 15 ? 255 : 0));
  for (const TResampleFilter filter : {rfNone, rfFastLinear, rfLanczos3, rfBilinear}) {
    const auto dest = resampled(*source, 10, 5, filter);
    ASSERT_TRUE(dest->HasAlphaChannel()) << filter_name(filter);
    const TLMBitmap& destAlpha = *dest->AlphaChannelOrNil();
    ASSERT_EQ(destAlpha.Width(), 10);
    // The step at x = 15 lands between columns 4 and 5 of the result. Columns 1 and 8 are three or
    // more away from it, so even the wide Lanczos kernel sees only one side there.
    EXPECT_EQ(destAlpha.Pixels8(1, 2), 255) << filter_name(filter);
    EXPECT_EQ(destAlpha.Pixels8(8, 2), 0) << filter_name(filter);
    EXPECT_FALSE(destAlpha.Full());
  }
  alpha.Fill(255);
  // Resampling a constant 255 must not lose a single level, or the opaque image would no longer
  // count as full.
  EXPECT_TRUE(resampled(*source, 10, 5, rfFastLinear)->AlphaChannelOrNil()->Full());
}

TEST(Resample, AreaResamplerWeighsColourByAlpha) {
  // Left half opaque red, right half fully transparent green: reduced to one pixel the colour is
  // red (the hidden green does not bleed in) and the alpha is half.
  auto source = make_image(4, 2, lm24RGB, [](int x, int, int s) {
    return x < 2 ? (s % 3 == 2 ? 200 : 0) : (s % 3 == 1 ? 255 : 0);
  });
  auto& alpha = source->AlphaChannel();
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) alpha.SetPixels8(x, y, static_cast<std::uint8_t>(x < 2 ? 255 : 0));
  const auto dest = resampled(*source, 1, 1, rfBilinear);
  // Weighted by alpha, the transparent pixels count nothing and red stays 200; a plain mean would
  // give red 100 and about 127 of green.
  EXPECT_EQ(dest->Pixels24(0, 0), CreateRGB(200, 0, 0));
  // Four of eight pixels at 255 give 127.5, rounded up to 128.
  EXPECT_EQ(dest->AlphaChannelOrNil()->Pixels8(0, 0), 128);
}

// ---- sizes ---------------------------------------------------------------------------------------

TEST(Resample, ComputeResampleSizeResolvesRequests) {
  // When both sides are positive and the aspect is kept, the smaller scale wins: 5000 x 900 allows
  // 1.25 and 0.3, so the width becomes 4000 x 0.3 = 1200.
  const struct {
    int Width, Height;
    bool KeepAspect;
    int ExpectedWidth, ExpectedHeight;
  } kCases[] = {
      {180, 180, true, 180, 135},   // fit 4000 × 3000 into a square
      {-1, 300, false, 400, 300},   // width from the aspect ratio
      {200, -1, false, 200, 150},
      {0, 50, false, 4000, 50},     // 0 keeps the old value
      {-20, 30, false, 20, 30},     // other negatives are absolute values
      {-1, -1, false, 4000, 3000},  // both negative: nothing changes
      {0, 0, true, 4000, 3000},     // keepAspect ignored without two positive values
      {5000, 900, true, 1200, 900},
  };
  for (const auto& c : kCases) {
    // The function replaces the request in place, so it works on copies and the case keeps its
    // values for the failure message.
    int w = c.Width, h = c.Height;
    ComputeResampleSize(w, h, 4000, 3000, c.KeepAspect);
    EXPECT_EQ(w, c.ExpectedWidth) << c.Width << " x " << c.Height;
    EXPECT_EQ(h, c.ExpectedHeight) << c.Width << " x " << c.Height;
  }
}

TEST(Resample, ProgressRisesToNearlyOneHundred) {
  const auto source = noise_image(200, 150, lm24RGB, 7);
  for (const TResampleFilter filter : {rfLanczos3, rfFastLinear, rfNone, rfBicubic}) {
    std::vector<int> seen;
    TLMBitmap dest(50, 40, lm24RGB);
    ResampleTo(*source, dest, filter, [&](void*, int percent) { seen.push_back(percent); });
    // Stops here when nothing was reported, because back on an empty vector is undefined.
    ASSERT_FALSE(seen.empty()) << filter_name(filter);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << filter_name(filter);
    // Sorted and without equal neighbours together mean strictly rising: the same percentage is
    // never reported twice.
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << filter_name(filter);
    EXPECT_GE(seen.back(), 95) << filter_name(filter);
    EXPECT_LE(seen.back(), 100) << filter_name(filter);
  }
}

// ---- storage ---------------------------------------------------------------------------------------

TEST(Resample, FileBackedImagesGiveTheSameResults) {
  // The guard comes before the change of TempDirectory so that it saves the old value. The bitmaps
  // live inside the loop and are gone before the scratch directory is removed.
  test::TStorageSettingsGuard storage;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.Path().string();
  const auto source = noise_image(70, 50, lm24RGB, 8);
  source->AlphaChannel().Fill(200);
  for (const TResampleFilter filter : {rfNone, rfFastLinear, rfMitchell, rfBicubic, rfProjectBW}) {
    TLMBitmap fileSource;
    // The limit must be set before Assign, since the storage is chosen when the pixels are
    // allocated; 0 sends even this small image to a file.
    fileSource.SetMinFileSize(0);
    fileSource.Assign(*source);
    // Without this check the comparison could pass with both images in memory and prove nothing
    // about files.
    ASSERT_EQ(fileSource.Location(), TLMLocation::lmFile);
    TLMBitmap fileDest;
    fileDest.SetMinFileSize(0);
    ASSERT_TRUE(fileDest.Allocate(33, 21, lm24RGB));
    ASSERT_EQ(fileDest.Location(), TLMLocation::lmFile);
    ResampleTo(fileSource, fileDest, filter);
    const auto memoryDest = resampled(*source, 33, 21, filter);
    EXPECT_EQ(pixel_bytes(fileDest), pixel_bytes(*memoryDest)) << filter_name(filter);
    // The alpha channel is an image of its own with its own storage, so it is compared separately.
    EXPECT_EQ(pixel_bytes(*fileDest.AlphaChannelOrNil()), pixel_bytes(*memoryDest->AlphaChannelOrNil()));
  }
}

TEST(Resample, InPlaceKeepsLocationAndFormat) {
  test::TStorageSettingsGuard storage;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.Path().string();
  // Declared after the scratch directory and therefore destroyed before it, while its backing file
  // can still be released.
  auto image = noise_image(40, 30, lm8g, 9);
  // Taken while the image is still in memory and unchanged, because the in-place call below
  // overwrites its only source.
  const auto expected = resampled(*image, 15, 12, rfBSpline);
  image->SetMinFileSize(0);
  image->SetLocation(TLMLocation::lmFile);
  // Here the new size follows the filter, and the image is both source and destination. The result
  // has to end up in a file again with its gray format, not just hold the right pixels.
  ResampleInPlace(*image, rfBSpline, 15, 12);
  EXPECT_EQ(image->Location(), TLMLocation::lmFile);
  EXPECT_EQ(image->PixelFormat(), lm8g);
  EXPECT_EQ(pixel_bytes(*image), pixel_bytes(*expected));
}

}  // namespace
}  // namespace lumora
