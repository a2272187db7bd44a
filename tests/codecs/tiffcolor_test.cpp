// Colour management of the TIFF reader: a page's ICC profile (tag 34675) applied to RGB pixels and
// to CMYK inks as LittleCMS itself converts them into sRGB when the settings ask for it, the pixels
// as stored with the profile on the image when they do not (or the caller takes pixels as stored),
// and a profile the engine refuses leaving the pixels alone without failing the load.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdlib>
#include <span>
#include <utility>
#include <vector>

#include "image/lmicc.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "tests/codecs/tifftesting.h"
#include "tests/support/icctesting.h"

namespace lumora {
namespace {

using namespace test;
using TByteVector = std::vector<std::uint8_t>;

constexpr int kWidth = 16, kHeight = 6;

// Puts back the setting a test changes.
class TApplyProfilesScope {
public:
  explicit TApplyProfilesScope(bool apply) : FSaved(std::exchange(GlobalSettings().ApplyColorProfiles, apply)) {}
  ~TApplyProfilesScope() { GlobalSettings().ApplyColorProfiles = FSaved; }

private:
  bool FSaved;
};

// Samples that vary in every channel, so that a conversion shows in all of them.
TByteVector varied_samples(int samplesPerPixel) {
  TByteVector samples(static_cast<std::size_t>(kWidth) * kHeight * samplesPerPixel);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>((i * 37 + i / 5 * 11) & 0xFF);
  return samples;
}

// A page of RGB (3 samples) or CMYK (4 inks) samples carrying profile.
TByteVector page_with_profile(const TByteVector& samples, int samplesPerPixel, std::span<const std::uint8_t> profile) {
  TTiffPage page{.Width = kWidth, .Height = kHeight, .Samples = samplesPerPixel, .Photometric = samplesPerPixel == 4 ? 5 : 2};
  page.Chunks = {samples};
  const TByteVector bytes(profile.begin(), profile.end());
  page.Extra = [bytes](TTiffBuilder& tiff, int d) { tiff.Bytes(d, 34675, TTiffBuilder::kUndefined, bytes); };
  return TiffFile({page});
}

// The image's rows as blue-green-red bytes.
TByteVector bgr_rows(const TLMBitmap& image) {
  TByteVector rows;
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    rows.insert(rows.end(), row, row + 3 * image.Width());
  }
  return rows;
}

int max_difference(const TByteVector& a, const TByteVector& b) {
  if (a.size() != b.size()) return 256;
  int most = 0;
  for (std::size_t i = 0; i < a.size(); ++i) most = std::max(most, std::abs(a[i] - b[i]));
  return most;
}

// LittleCMS's own conversion of the samples into sRGB, as blue-green-red bytes.
TByteVector engine_to_srgb(std::span<const std::uint8_t> profile, std::uint32_t sampleType, const TByteVector& samples) {
  TLMICC srgb;
  srgb.LoadSRGB();
  return LittleCmsConvert(profile, sampleType, srgb.Raw(), TYPE_BGR_8, samples, kWidth * kHeight, 3);
}

TEST(TiffColorManagement, RgbAndCmykPagesAreLittleCmsOwnConversion) {
  const TApplyProfilesScope apply(true);
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  const TByteVector rgb = varied_samples(3), inks = varied_samples(4), cmykProfile = CmykTestProfile();
  struct TCase {
    const char* Name;
    TByteVector File, Expected;
  };
  const TCase cases[] = {
      {"RGB", page_with_profile(rgb, 3, adobe.Raw()), engine_to_srgb(adobe.Raw(), TYPE_RGB_8, rgb)},
      {"CMYK", page_with_profile(inks, 4, cmykProfile), engine_to_srgb(cmykProfile, TYPE_CMYK_8, inks)},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = ReadTiff(c.File);
    ASSERT_FALSE(read.Aborting) << c.Name << ": " << read.Failure.Text();
    EXPECT_LE(max_difference(bgr_rows(*read.Bitmap), c.Expected), 1) << c.Name;
    // Applied: the profile no longer describes the pixels and goes.
    EXPECT_EQ(read.Params->InputProfileOrNil(), nullptr) << c.Name;
    EXPECT_FALSE(read.Bitmap->ColorProfile().IsValid()) << c.Name;
  }

  // Pixels as stored asked for: RGB stays with its profile; CMYK changes colour space anyway and
  // goes through its profile.
  const auto as_stored = [](TIOParams& params) { params.ColorManagement = false; };
  const TCodecRead stored = ReadTiff(cases[0].File, as_stored);
  EXPECT_GT(max_difference(bgr_rows(*stored.Bitmap), cases[0].Expected), 1);
  EXPECT_EQ(stored.Bitmap->ColorProfile(), adobe);
  const TCodecRead inksStored = ReadTiff(cases[1].File, as_stored);
  EXPECT_LE(max_difference(bgr_rows(*inksStored.Bitmap), cases[1].Expected), 1);
}

TEST(TiffColorManagement, WithoutApplyingOrWithARefusedProfileThePixelsStayAsStored) {
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  const TByteVector rgb = varied_samples(3);
  TByteVector storedBgr = rgb;
  for (std::size_t i = 0; i < storedBgr.size(); i += 3) std::swap(storedBgr[i], storedBgr[i + 2]);
  struct TCase {
    const char* Name;
    bool Apply;
    TByteVector Profile;
  };
  const TCase cases[] = {
      {"not applying", false, TByteVector(adobe.Raw().begin(), adobe.Raw().end())},
      {"refused profile", true, RefusedRgbProfile()},
  };
  for (const TCase& c : cases) {
    const TApplyProfilesScope apply(c.Apply);
    const TCodecRead read = ReadTiff(page_with_profile(rgb, 3, c.Profile));
    ASSERT_FALSE(read.Aborting) << c.Name << ": " << read.Failure.Text();
    EXPECT_EQ(bgr_rows(*read.Bitmap), storedBgr) << c.Name;
    EXPECT_TRUE(std::ranges::equal(read.Bitmap->ColorProfile().Raw(), c.Profile)) << c.Name;
  }
}

}  // namespace
}  // namespace lumora
