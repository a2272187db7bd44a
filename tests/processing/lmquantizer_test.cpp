// Colour quantization: the strategy order (source palette, gray ramp, exact colours, the true
// quantizers by setting), the box split's stopping and separation, NeuQuant's search and the
// quality of both quantizers on a photo-like picture.
#include "processing/lmquantizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <numeric>
#include <random>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "processing/lmboxsplit.h"
#include "processing/lmneuquant.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TLMQuantizerStrategy;

// Builds the 0xRRGGBB key that TLMQuantizer::ColorIndex takes, whatever order TRGB has in memory:
// (1, 2, 3) gives 0x010203. The ColorIndex methods of the two quantizer classes take a TRGB
// instead.
constexpr std::uint32_t pack(TRGB c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

// Sum of the absolute channel differences, from 0 to 765. The bytes are promoted to int before the
// subtraction, so a negative difference does not wrap.
int distance(TRGB a, TRGB b) { return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b); }

// A smooth picture with texture: gradients in all three channels plus noise, many thousands of
// distinct colours, like a photograph.
void make_photo(TLMBitmap& bitmap, int width, int height) {
  // ASSERT macros compile only in functions returning void, so the picture is handed back through
  // a parameter. A failure leaves this helper but not the test that called it.
  ASSERT_TRUE(bitmap.Allocate(width, height, lm24RGB));
  std::mt19937 random(7);
  std::uniform_int_distribution<int> noise(-6, 6);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Without the clamp, noise of -6 on a value of 0 would wrap to 250 and put bright specks on
      // the dark edge.
      const auto channel = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + noise(random), 0, 255)); };
      // Red rises with x and green with y. Blue is no ramp but diagonal stripes 32 pixels wide
      // that alternate between 228 and 28, which gives the quantizers hard edges to deal with.
      bitmap.SetPixels24(x, y, CreateRGB(channel(x * 255 / width), channel(y * 255 / height),
                                         channel(128 + 100 * ((x + y) % 64 < 32 ? 1 : -1))));
    }
}

// Mean distance between each pixel and the palette colour the quantizer gives it.
double mean_error(TLMBitmap& bitmap, const TLMQuantizer& quantizer, const std::vector<TRGB>& palette) {
  double total = 0;
  std::vector<std::uint8_t> indexes(static_cast<std::size_t>(bitmap.Width()));
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* row = static_cast<const TRGB*>(bitmap.ScanLine(y));
    // The indexes are only meaningful against the palette this quantizer filled, so the caller
    // must pass that same vector.
    quantizer.MapRow(row, indexes.data(), bitmap.Width());
    for (int x = 0; x < bitmap.Width(); ++x) total += distance(row[x], palette[indexes[x]]);
  }
  // Divided by pixels and not by channels, so the result is the error of all three channels
  // together.
  return total / (static_cast<double>(bitmap.Width()) * bitmap.Height());
}

class TMethodSetting {
public:
  // FSaved is initialised before the body overwrites the setting. The destructor puts it back even
  // when a failed ASSERT leaves the test early.
  explicit TMethodSetting(int method) : FSaved(GlobalSettings().QuantizerMethod) { GlobalSettings().QuantizerMethod = method; }
  ~TMethodSetting() { GlobalSettings().QuantizerMethod = FSaved; }

private:
  int FSaved;
};

TEST(Quantizer, ExactColorsKeptInOrderOfFirstAppearance) {
  // 200 colours appearing in a scrambled order, each several times.
  std::vector<TRGB> colors;
  // Green equals k, so all 200 colours are distinct whatever red and blue do.
  for (int k = 0; k < 200; ++k)
    colors.push_back(CreateRGB(static_cast<std::uint8_t>(k * 37 % 256), static_cast<std::uint8_t>(k), static_cast<std::uint8_t>(255 - k)));
  std::vector<int> order(200);
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(3));
  TLMBitmap bitmap(40, 10, lm24RGB);
  // Pixel p shows entry p % 200 of the scrambled list, so the first five rows introduce every
  // colour in that order and the last five repeat them. The palette must then follow the scrambled
  // list, not any sorting by value.
  for (int p = 0; p < 400; ++p) bitmap.SetPixels24(p % 40, p / 40, colors[order[p % 200]]);
  bitmap.SetPixelFormat(lm8p);
  ASSERT_EQ(bitmap.PixelFormat(), lm8p);
  for (int k = 0; k < 200; ++k) EXPECT_EQ(bitmap.GetPaletteColor(k), colors[order[k]]) << k;
  for (int p = 0; p < 400; ++p) EXPECT_EQ(bitmap.Pixels8(p % 40, p / 40), p % 200) << p;
}

TEST(Quantizer, OneColorTooManyLeavesTheExactStrategy) {
  // At -1 the number of colours decides, which for 16 means the box split; a setting left at 0
  // would give NeuQuant.
  const TMethodSetting method(-1);
  TLMBitmap bitmap(17, 1, lm24RGB);
  // The 17 reds from 0 to 240 are distinct, and blue 100 with green 0 keeps every pixel from being
  // gray, so the gray ramp cannot take this image first.
  for (int x = 0; x < 17; ++x) bitmap.SetPixels24(x, 0, CreateRGB(static_cast<std::uint8_t>(x * 15), 0, 100));
  std::vector<TRGB> palette(17);
  EXPECT_EQ(TLMQuantizer(bitmap, palette, 17).Strategy(), qsExactColors);
  EXPECT_EQ(TLMQuantizer(bitmap, palette, 16).Strategy(), qsBoxSplit);
}

TEST(Quantizer, GrayImageGetsTheGrayRamp) {
  TLMBitmap bitmap(256, 2, lm24RGB);
  for (int x = 0; x < 256; ++x)
    for (int y = 0; y < 2; ++y) {
      // 7 is odd, so x * 7 % 256 takes each gray level once in a row; the second row is the same
      // sequence shifted by one level.
      const auto v = static_cast<std::uint8_t>((x * 7 + y) % 256);
      bitmap.SetPixels24(x, y, CreateRGB(v, v, v));
    }
  std::vector<TRGB> palette(16);
  const TLMQuantizer sixteen(bitmap, palette, 16);
  EXPECT_EQ(sixteen.Strategy(), qsGrayRamp);
  // The sixteen entries are the lower ends of their ranges, so the last is 240 and not 255.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(palette[i].r, 16 * i);
  // The index is the truncated 47 / 16 = 2, although entry 3 with its value of 48 would be nearer.
  EXPECT_EQ(sixteen.ColorIndex(pack(CreateRGB(47, 47, 47))), 2);

  TLMBitmap copy(bitmap);
  copy.SetPixelFormat(lm8p);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(copy.GetPaletteColor(i), CreateRGB(i, i, i));
  // Entry i is gray i in the full ramp, so the index must equal the gray value of the untouched
  // original.
  for (int x = 0; x < 256; ++x) EXPECT_EQ(copy.Pixels8(x, 1), bitmap.Pixels24(x, 1).r);
}

TEST(Quantizer, PaletteSourceKeepsItsPalette) {
  TLMBitmap bitmap(4, 1, lm8p);
  const TRGB entries[] = {CreateRGB(9, 9, 9), CreateRGB(200, 10, 10), CreateRGB(9, 9, 9), CreateRGB(1, 2, 3)};
  // Only the palette is set and no pixel is written: the entries alone, duplicates included, must
  // reach the result.
  for (int i = 0; i < 4; ++i) bitmap.SetPaletteColor(i, entries[i]);
  std::vector<TRGB> palette(4);
  const TLMQuantizer quantizer(bitmap, palette, 4);
  EXPECT_EQ(quantizer.Strategy(), qsSourcePalette);
  EXPECT_TRUE(std::equal(palette.begin(), palette.end(), entries));
  EXPECT_EQ(quantizer.ColorIndex(pack(CreateRGB(9, 9, 9))), 0);  // the first equal entry
  EXPECT_EQ(quantizer.ColorIndex(pack(CreateRGB(1, 2, 3))), 3);
  // One step off in blue is already no match; this strategy answers -1 instead of the nearest
  // entry.
  EXPECT_EQ(quantizer.ColorIndex(pack(CreateRGB(1, 2, 4))), -1);
}

TEST(Quantizer, SettingsChooseTheTrueQuantizer) {
  TLMBitmap photo;
  // The photo is neither gray nor within 256 colours, so the strategies that come before the true
  // quantizers cannot apply.
  make_photo(photo, 64, 64);
  struct TCase {
    int Method, Colors;
    TLMQuantizerStrategy Expected;
  };
  // With -1 the choice changes between 127 and 128 colours; 0 and 1 force one quantizer at counts
  // where -1 would choose the other.
  const TCase cases[] = {{-1, 16, qsBoxSplit}, {-1, 127, qsBoxSplit}, {-1, 128, qsNeuQuant}, {-1, 256, qsNeuQuant},
                         {0, 16, qsNeuQuant},  {1, 256, qsBoxSplit}};
  std::vector<TRGB> palette(256);
  for (const TCase& c : cases) {
    const TMethodSetting method(c.Method);
    const TLMQuantizer quantizer(photo, palette, c.Colors);
    EXPECT_EQ(quantizer.Strategy(), c.Expected) << c.Method << " " << c.Colors;
    // Method reports the quantizer in use, so it is 0 or 1 here even when the setting is -1.
    EXPECT_EQ(quantizer.Method(), c.Expected == qsNeuQuant ? 0 : 1);
  }
}

TEST(BoxSplit, UniformImageEndsAfterTheFirstBox) {
  TLMBoxSplit split(16);
  const std::vector<TRGB> row(50, CreateRGB(100, 150, 200));
  for (int y = 0; y < 3; ++y) split.AddRow(row.data(), 50);
  // The filler colour shows which entries Build writes.
  std::vector<TRGB> palette(16, CreateRGB(1, 1, 1));
  EXPECT_EQ(split.Build(palette), 1);
  // A channel comes back as the lower edge of its cell of 8 levels, so it can be up to 7 too dark:
  // 150 becomes 144.
  EXPECT_EQ(palette[0], CreateRGB(96, 144, 200));  // cells 12, 18, 25, times 8
  EXPECT_EQ(palette[1], CreateRGB(1, 1, 1));       // entries beyond are left alone
  EXPECT_EQ(split.ColorIndex(CreateRGB(100, 150, 200)), 0);
}

TEST(BoxSplit, SeparatesClustersIntoTheirOwnBoxes) {
  const TRGB centres[] = {CreateRGB(20, 20, 20), CreateRGB(230, 30, 40), CreateRGB(40, 220, 60), CreateRGB(60, 50, 240)};
  std::mt19937 random(11);
  std::uniform_int_distribution<int> jitter(-5, 5);
  std::vector<TRGB> row;
  for (int n = 0; n < 400; ++n) {
    const TRGB c = centres[n % 4];
    const auto near = [&](int v) { return static_cast<std::uint8_t>(std::clamp(v + jitter(random), 0, 255)); };
    row.push_back(CreateRGB(near(c.r), near(c.g), near(c.b)));
  }
  TLMBoxSplit split(4);
  split.AddRow(row.data(), static_cast<int>(row.size()));
  std::vector<TRGB> palette(4);
  ASSERT_EQ(split.Build(palette), 4);
  std::vector<int> seen;
  for (int k = 0; k < 4; ++k) {
    const int index = split.ColorIndex(centres[k]);
    seen.push_back(index);
    // Twelve per channel allows for the jitter of 5 plus the up to 7 levels lost to the cells.
    EXPECT_LE(distance(palette[index], centres[k]), 3 * 12) << k;
    // Pixel n belongs to cluster n % 4, so steps of four visit exactly the members of cluster k.
    for (int n = k; n < 400; n += 4) EXPECT_EQ(split.ColorIndex(row[n]), index);
  }
  std::sort(seen.begin(), seen.end());
  // unique finds only neighbouring duplicates, hence the sort; it returns end when all four
  // indexes differ.
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST(NeuQuant, SearchFindsTheNearestNeuron) {
  TLMBitmap photo;
  make_photo(photo, 96, 64);
  TLMNeuQuant network(256, 1);
  network.Learn(96, 64, [&](int y) { return static_cast<const TRGB*>(photo.ScanLine(y)); });
  std::vector<TRGB> palette(256);
  ASSERT_EQ(network.CopyPalette(palette), 256);
  std::mt19937 random(5);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int n = 0; n < 2000; ++n) {
    const TRGB c = CreateRGB(byte(random), byte(random), byte(random));
    // Starts above the largest possible distance, 765, so the first entry always replaces it.
    int best = 1000;
    for (const TRGB& entry : palette) best = std::min(best, distance(entry, c));
    // Distances are compared and not indexes, because several entries can be equally near and
    // either is a correct answer.
    ASSERT_EQ(distance(palette[network.ColorIndex(c)], c), best);
  }
}

TEST(NeuQuant, SampleFactorFromSizeOrQuality) {
  struct TCase {
    std::int64_t Pixels;
    int Parameter, Expected;
  };
  // With -1 the factor grows with the pixel count, from 1 just below 2000 up to 30. Other
  // parameters are a quality, where 100 gives 1 and 0 gives 30; 250 and -7 are treated as those
  // two ends.
  const TCase cases[] = {{1999, -1, 1},  {2000, -1, 2},   {100000, -1, 11}, {12000000, -1, 30},
                         {100, 100, 1},  {100, 0, 30},    {100, 50, 15},    {100, 250, 1}, {100, -7, 30}};
  for (const TCase& c : cases) EXPECT_EQ(NeuQuantSampleFactor(c.Pixels, c.Parameter), c.Expected) << c.Pixels << " " << c.Parameter;
}

TEST(Quantizer, BothQuantizersApproximateAPhotograph) {
  TLMBitmap photo;
  make_photo(photo, 160, 120);
  struct TCase {
    int Method, Colors;
    double MaxMeanError;  // sum of absolute channel differences per pixel
  };
  // The picture's noise alone costs about 4-5 per channel at 256 colours; a 6 × 6 × 6 colour cube
  // would cost about 38 in all, a palette that failed to learn far more.
  for (const TCase& c : {TCase{0, 256, 18}, TCase{1, 256, 20}, TCase{1, 16, 60}}) {
    const TMethodSetting method(c.Method);
    std::vector<TRGB> palette(256);
    // The palette has room for 256 entries even when 16 are asked for, so the count passed here,
    // not the size of the vector, must limit the quantizer.
    const TLMQuantizer quantizer(photo, palette, c.Colors);
    EXPECT_EQ(quantizer.ColorCount(), c.Colors);
    EXPECT_LT(mean_error(photo, quantizer, palette), c.MaxMeanError) << c.Method << " " << c.Colors;
  }
}

}  // namespace
}  // namespace lumora
