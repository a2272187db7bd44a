// The ICC profile holder and the colour engine behind it, against LittleCMS's own transforms of the
// same samples: the built-in profiles, the stream forms, conversions of every layout the engine
// takes (in place too), profiles it refuses, the converter's fallback to the formulas, and CMYK
// images shown through their profile by the renderer (in both of its paths) and by the bitmap's
// copies.
#include "image/lmicc.h"

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstring>
#include <vector>

#include "image/lmsampleconvert.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/support/icctesting.h"

namespace lumora {
namespace {

using enum TLMSampleFormat;
using test::CmykTestProfile;
using test::LittleCmsConvert;

// Photo-like samples: smooth ramps in every channel, count pixels of bytesPerPixel bytes.
std::vector<std::uint8_t> ramp_samples(int count, int bytesPerPixel) {
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(count) * bytesPerPixel);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 37 + i / 7) & 0xFF);
  return samples;
}

TLMICC holder_of(std::span<const std::uint8_t> bytes) {
  TLMICC icc;
  icc.LoadFromBuffer(bytes);
  return icc;
}

int max_difference(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(a[i] - b[i]));
  return worst;
}

TEST(ICCProfile, BuiltInProfilesAreTheEnginesOwnAndShared) {
  TLMICC srgb, adobe;
  srgb.LoadSRGB();
  adobe.LoadAdobeRGB();
  for (const TLMICC* icc : {&srgb, &adobe}) {
    EXPECT_EQ(icc->ColorSpace(), "RGB ");
    EXPECT_TRUE(icc->CanTransform(sfBGR24, srgb, sfBGR24));
  }
  EXPECT_EQ(srgb.Description(), "sRGB IEC61966-2.1");
  EXPECT_EQ(adobe.Description(), "Adobe RGB (1998) compatible");
  // Holders share the one copy of a built-in profile, so a bitmap's display profile costs nothing.
  TLMICC other;
  other.LoadSRGB();
  EXPECT_EQ(other.Raw().data(), srgb.Raw().data());

  // Adobe RGB's primaries lie further out than sRGB's: a green of it shows more saturated in sRGB,
  // and its gray, of gamma 2.2, a level lighter at the middle.
  const std::uint8_t colors[6] = {60, 150, 60, 128, 128, 128};
  std::uint8_t shown[6];
  ASSERT_TRUE(adobe.Transform(colors, sfRGB24, shown, sfRGB24, 2, srgb));
  EXPECT_LT(shown[0], 50);
  EXPECT_NEAR(shown[1], 150, 2);
  EXPECT_LT(shown[2], 60);
  for (int c = 3; c < 6; ++c) EXPECT_EQ(shown[c], 129);
}

TEST(ICCProfile, StreamFormsWithAndWithoutLength) {
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  adobe.SetApplied(true);
  for (const bool withLength : {true, false}) {
    TMemoryStream stream;
    adobe.SaveToStream(stream, withLength);
    EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(adobe.Length() + (withLength ? 4 : 0)));
    stream.SetPosition(0);
    TLMICC read;
    read.LoadFromStream(stream, withLength);
    EXPECT_TRUE(std::ranges::equal(read.Raw(), adobe.Raw()));
    EXPECT_FALSE(read.IsApplied());  // the flag belongs to the image, not to the bytes
    EXPECT_EQ(stream.Position(), stream.Size());
  }

  // A short stream, a length beyond it and a header too small to be a profile raise, leaving the
  // holder as it was.
  const auto fails = [&](std::vector<std::uint8_t> bytes, bool withLength) {
    TLMICC holder;
    holder.LoadSRGB();
    TMemoryStream stream;
    stream.WriteBuffer(bytes);
    stream.SetPosition(0);
    EXPECT_THROW(holder.LoadFromStream(stream, withLength), EReadError);
    TLMICC srgb;
    srgb.LoadSRGB();
    EXPECT_EQ(holder, srgb);
  };
  fails({0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3}, true);
  fails({0, 0, 0, 10, 1, 2, 3, 4, 5, 6}, false);
  fails({0, 0, 16, 0, 1, 2}, false);
  fails({1, 2}, true);
}

TEST(ICCProfile, ConversionsAreLittleCmsOwnForEveryLayout) {
  TLMICC adobe, srgb;
  adobe.LoadAdobeRGB();
  srgb.LoadSRGB();
  const TLMICC cmyk = holder_of(CmykTestProfile());
  const TLMICC gray = holder_of(test::GrayTestProfile(1.8));
  constexpr int kPixels = 4099;
  struct TCase {
    const TLMICC* From;
    TLMSampleFormat Layout;
    cmsUInt32Number EngineType;
    int Bytes;
  };
  const TCase cases[] = {
      {&adobe, sfBGR24, TYPE_BGR_8, 3},      {&adobe, sfRGB24, TYPE_RGB_8, 3},
      {&adobe, sfRGB48, TYPE_RGB_16, 6},     {&cmyk, sfCMYK32Inverted, TYPE_CMYK_8_REV, 4},
      {&cmyk, sfCMYK32, TYPE_CMYK_8, 4},     {&gray, sfGray8, TYPE_GRAY_8, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Layout));
    const auto samples = ramp_samples(kPixels, c.Bytes);
    const auto expected = LittleCmsConvert(c.From->Raw(), c.EngineType, srgb.Raw(), TYPE_BGR_8, samples, kPixels, 3);
    std::vector<std::uint8_t> converted(expected.size());
    ASSERT_TRUE(c.From->Transform(samples.data(), c.Layout, converted.data(), sfBGR24, kPixels, srgb));
    EXPECT_EQ(converted, expected);
    // The settings' converter given the two profiles does the same.
    std::fill(converted.begin(), converted.end(), 0);
    const TLMColorProfiles profiles{c.From, &srgb};
    ConvertSamples(samples.data(), c.Layout, converted.data(), sfBGR24, kPixels, &profiles);
    EXPECT_EQ(converted, expected);
  }

  // Rows of the same layout convert in place.
  auto row = ramp_samples(kPixels, 3);
  const auto expected = LittleCmsConvert(adobe.Raw(), TYPE_BGR_8, srgb.Raw(), TYPE_BGR_8, row, kPixels, 3);
  ASSERT_TRUE(adobe.Transform(row.data(), sfBGR24, row.data(), sfBGR24, kPixels, srgb));
  EXPECT_EQ(row, expected);

  // A profile cannot describe samples of another colour space.
  EXPECT_FALSE(cmyk.CanTransform(sfBGR24, srgb, sfBGR24));
  EXPECT_FALSE(adobe.CanTransform(sfGray8, srgb, sfBGR24));
}

TEST(ICCProfile, WithoutTwoUsableProfilesTheFormulasApply) {
  TLMICC srgb, adobe;
  srgb.LoadSRGB();
  adobe.LoadAdobeRGB();
  const TLMICC refused = holder_of(test::RefusedRgbProfile());
  EXPECT_EQ(refused.ColorSpace(), "RGB ");
  EXPECT_FALSE(refused.CanTransform(sfBGR24, srgb, sfBGR24));
  EXPECT_EQ(refused.Description(), "");
  constexpr int kPixels = 300;
  const auto samples = ramp_samples(kPixels, 4);
  std::vector<std::uint8_t> formulas(kPixels * 3);
  DefaultColorConvert(samples.data(), sfCMYK32Inverted, formulas.data(), sfBGR24, kPixels);
  const TLMICC empty;
  const TLMColorProfiles cases[] = {{&refused, &srgb}, {&empty, &srgb}, {&srgb, nullptr}, {&adobe, &adobe}};
  for (const TLMColorProfiles& profiles : cases) {
    std::vector<std::uint8_t> converted(kPixels * 3);
    ConvertSamples(samples.data(), sfCMYK32Inverted, converted.data(), sfBGR24, kPixels, &profiles);
    EXPECT_EQ(converted, formulas);
  }
  // The same profile on both sides changes nothing, not even by rounding.
  const auto rgb = ramp_samples(kPixels, 3);
  std::vector<std::uint8_t> same(rgb.size());
  const TLMColorProfiles unchanged{&adobe, &adobe};
  ConvertSamples(rgb.data(), sfBGR24, same.data(), sfBGR24, kPixels, &unchanged);
  EXPECT_EQ(same, rgb);

  // Samples the engine does not take (YCbCr, Lab) become RGB by the formulas and are then converted.
  std::vector<std::uint8_t> viaFormulas(kPixels * 3), managed(kPixels * 3);
  DefaultColorConvert(rgb.data(), sfYCbCr24, viaFormulas.data(), sfRGB24, kPixels);
  const auto expected = LittleCmsConvert(adobe.Raw(), TYPE_RGB_8, srgb.Raw(), TYPE_BGR_8, viaFormulas, kPixels, 3);
  const TLMColorProfiles toSrgb{&adobe, &srgb};
  ConvertSamples(rgb.data(), sfYCbCr24, managed.data(), sfBGR24, kPixels, &toSrgb);
  EXPECT_EQ(managed, expected);
}

// A CMYK image with the test profile, its pixels a smooth ramp.
void make_profiled_cmyk(TLMBitmap& image, int width, int height) {
  ASSERT_TRUE(image.Allocate(width, height, TLMPixelFormat::lmCMYK));
  const auto samples = ramp_samples(width * height, 4);
  for (int y = 0; y < height; ++y) std::memcpy(image.ScanLine(y), samples.data() + y * width * 4, width * 4);
  image.ColorProfile().LoadFromBuffer(CmykTestProfile());
}

TEST(ICCProfile, CmykImagesAreShownThroughTheirProfile) {
  TLMBitmap cmyk;
  make_profiled_cmyk(cmyk, 40, 30);
  const auto all = LittleCmsConvert(cmyk.ColorProfile().Raw(), TYPE_CMYK_8_REV, cmyk.DisplayProfile().Raw(), TYPE_BGR_8,
                                    ramp_samples(40 * 30, 4), 40 * 30, 3);
  const auto expected_row = [&](const TLMBitmap&, int y) {
    return std::vector<std::uint8_t>(all.begin() + y * 40 * 3, all.begin() + (y + 1) * 40 * 3);
  };
  const auto row_of = [](const TLMBitmap& image, int y) {
    const auto* p = static_cast<const std::uint8_t*>(image.ScanLine(y));
    return std::vector<std::uint8_t>(p, p + image.Width() * 3);
  };
  TLMBitmap shown(40, 30, TLMPixelFormat::lm24RGB);
  cmyk.RenderToTLMBitmap(shown, 0, 0, 40, 30, 0, 0, 40, 30, false, 255, TResampleFilter::rfNone,
                         TLMBlendMode::lmbmCopy, 1.0);
  for (int y : {0, 17, 29}) EXPECT_EQ(row_of(shown, y), expected_row(cmyk, y));

  // A copy keeps the profile. The filtered path converts before it resamples: it draws what the
  // converted image would draw.
  TLMBitmap copy(cmyk);
  EXPECT_EQ(copy.ColorProfile(), cmyk.ColorProfile());
  TLMBitmap converted(40, 30, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < 30; ++y) std::memcpy(converted.ScanLine(y), expected_row(cmyk, y).data(), 40 * 3);
  TLMBitmap filtered(80, 60, TLMPixelFormat::lm24RGB), reference(80, 60, TLMPixelFormat::lm24RGB);
  copy.RenderToTLMBitmap(filtered, 0, 0, 80, 60, 0, 0, 40, 30, false, 255, TResampleFilter::rfFastLinear,
                         TLMBlendMode::lmbmCopy, 1.0);
  converted.RenderToTLMBitmap(reference, 0, 0, 80, 60, 0, 0, 40, 30, false, 255, TResampleFilter::rfFastLinear,
                              TLMBlendMode::lmbmCopy, 1.0);
  for (int y : {0, 31, 59}) EXPECT_EQ(row_of(filtered, y), row_of(reference, y));

  // Without the setting, or without a profile, the device formula.
  TLMBitmap formula(40, 30, TLMPixelFormat::lm24RGB);
  GlobalSettings().CMYKDisplayProfiles = false;
  cmyk.RenderToTLMBitmap(formula, 0, 0, 40, 30, 0, 0, 40, 30, false, 255, TResampleFilter::rfNone,
                         TLMBlendMode::lmbmCopy, 1.0);
  GlobalSettings().CMYKDisplayProfiles = true;
  std::vector<std::uint8_t> device(40 * 3);
  DefaultColorConvert(static_cast<const std::uint8_t*>(cmyk.ScanLine(5)), sfCMYK32Inverted, device.data(), sfBGR24, 40);
  EXPECT_EQ(row_of(formula, 5), device);
  EXPECT_GT(max_difference(row_of(formula, 5), expected_row(cmyk, 5)), 2);
}

}  // namespace
}  // namespace lumora
