// The BMP reader over the shared corpus: every file loads without a fault, valid files without the
// abort flag, and every file with a reference decode gives its pixels (alpha included), read the
// library's way where that differs from the peers':
//  - 1-bit files are black and white: a pixel is white where the file stores 1, except that a
//    palette of white then black is inverted;
//  - the channels of 16-bit pixels are widened by a shift (v × 8 for 5 bits), so they read up to
//    one step of the field below a peer that scales;
//  - 32-bit files whose fourth bytes are all 0 are opaque.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// Files whose reference alpha the library's documented reading differs from, and why. Their
// colours are still compared wherever the reference keeps them (alpha above 0).
struct TDisagreement {
  bool Opaque;  // we read the file as opaque (else with the alpha the peers drop)
  const char* Why;
};
const std::map<std::string, TDisagreement> kAlphaDisagreements = {
    {"bmp/image-rs/V3_A1_R5_G5_B5.bmp", {true, "16-bit pixels have no alpha (and every alpha bit is 0)"}},
    {"bmp/image-rs/V3_A1_R5_G5_B5_Top_Down.bmp", {true, "as V3_A1_R5_G5_B5.bmp"}},
    {"bmp/image-rs/V3_A4_R4_G4_B4.bmp", {true, "16-bit pixels have no alpha (and every alpha value is 0)"}},
    {"bmp/image-rs/V3_A4_R4_G4_B4_Top_Down.bmp", {true, "as V3_A4_R4_G4_B4.bmp"}},
    {"bmp/image-rs/rgba16-1924.bmp", {true, "16-bit pixels have no alpha"}},
    {"bmp/bmpsuite/q/rgb32fakealpha.bmp", {false, "the fourth byte of uncompressed 32-bit pixels is alpha"}},
    {"bmp/image-rs/V5_A8_R8_G8_B8_Rgb.bmp", {false, "as rgb32fakealpha.bmp"}},
    {"bmp/image-rs/lenient/V5_A8_R8_G8_B8_Rgb_BadMask.bmp", {false, "as rgb32fakealpha.bmp"}},
};

std::vector<std::uint8_t> corpus_bytes(const std::string& path) { return ReadFileBytes(CorpusDir() / path); }

TCodecRead read_corpus_file(const std::string& path) {
  return ReadThroughCodec(fiBMP, corpus_bytes(path), [](TIOParams& params) { params.BmpHandleAlpha = true; });
}

// The reference as the library reads 1-bit files: white where the file stores 1.
TPeerImage black_and_white(const TPeerImage& reference, const std::vector<TRGB>& colorMap) {
  TPeerImage expected = reference;
  if (colorMap.empty()) return expected;
  const TRGB one = colorMap.size() > 1 ? colorMap[1] : TRGB{};
  const bool inverted = colorMap.size() == 2 && colorMap[0] == CreateRGB(255, 255, 255) && colorMap[1] == TRGB{};
  for (std::size_t i = 0; i < expected.Samples.size(); i += 4) {
    std::uint8_t* p = expected.Samples.data() + i;
    const bool stored1 = CreateRGB(p[0], p[1], p[2]) == one;
    const std::uint8_t level = stored1 != inverted ? 255 : 0;
    p[0] = p[1] = p[2] = level;
  }
  return expected;
}

TEST(BmpCorpus, EveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("bmp")) {
    const TCodecRead read = read_corpus_file(file.Path);
    if (file.Class == "valid") {
      EXPECT_FALSE(read.Aborting) << file.Path;
    }
    ++files;
  }
  EXPECT_GT(files, 100);
}

TEST(BmpCorpus, ReferenceFilesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("bmp/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    const TCodecRead read = read_corpus_file(frame.Path);
    EXPECT_FALSE(read.Aborting) << frame.Path;
    ++compared;
    TPeerImage expected = *reference;
    std::function<bool(int, int)> sameColor;
    if (read.Params->BitsPerSample == 1) expected = black_and_white(*reference, read.Params->ColorMap);
    if (read.Params->BitsPerSample == 5) sameColor = WidenedByShift;  // 16-bit pixels
    const TRgbaDifference difference = CompareRgba(RgbaOf(*read.Bitmap), expected, sameColor);
    EXPECT_EQ(difference.Color, 0) << frame.Path << " " << difference.First;
    if (const auto disagreement = kAlphaDisagreements.find(frame.Path); disagreement != kAlphaDisagreements.end()) {
      EXPECT_NE(read.Bitmap->HasAlphaChannel(), disagreement->second.Opaque)
          << frame.Path << ": " << disagreement->second.Why;
    } else {
      EXPECT_EQ(difference.Alpha, 0) << frame.Path << " " << difference.First;
    }
  }
  EXPECT_GT(compared, 80);
}

}  // namespace
}  // namespace lumora
