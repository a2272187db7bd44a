// The PNG reader over the shared corpus: every file loads without a fault, valid files without the
// abort flag, and every file with a reference decode gives its pixels, alpha included (16-bit
// samples by their high byte, as the references keep them), except where the library's documented
// reading differs from the peers' (listed below with the reason).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// Files whose reference alpha the library's reading differs from, and why. Their colours are still
// compared wherever the reference keeps them (alpha above 0).
const std::map<std::string, std::string> kAlphaDisagreements = {
    {"png/libpng-pngsuite-interlaced/iftbbn0g01.png", "tRNS gives transparency to images of more than 1 bit only"},
    {"png/libpng-testpngs/gray-1-tRNS.png", "as iftbbn0g01.png"},
    {"png/libpng-testpngs/palette-1-tRNS.png", "as iftbbn0g01.png"},
};

TCodecRead read_corpus_file(const std::string& path) { return ReadThroughCodec(fiPNG, ReadFileBytes(CorpusDir() / path)); }

TEST(PngCorpus, EveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("png")) {
    const TCodecRead read = read_corpus_file(file.Path);
    if (file.Class == "valid") {
      EXPECT_FALSE(read.Aborting) << file.Path;
    }
    ++files;
  }
  EXPECT_GT(files, 250);
}

TEST(PngCorpus, ReferenceFilesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("png/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    const TCodecRead read = read_corpus_file(frame.Path);
    EXPECT_FALSE(read.Aborting) << frame.Path;
    ++compared;
    const TRgbaDifference difference = CompareRgba(RgbaOf(*read.Bitmap), *reference);
    EXPECT_EQ(difference.Color, 0) << frame.Path << " " << difference.First;
    if (const auto disagreement = kAlphaDisagreements.find(frame.Path); disagreement != kAlphaDisagreements.end()) {
      EXPECT_FALSE(read.Bitmap->HasAlphaChannel()) << frame.Path << ": " << disagreement->second;
    } else {
      EXPECT_EQ(difference.Alpha, 0) << frame.Path << " " << difference.First;
    }
  }
  EXPECT_GT(compared, 200);
}

}  // namespace
}  // namespace lumora
