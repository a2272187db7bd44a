// The Targa reader over the shared corpus: every file loads without a fault, valid files without
// the abort flag, and every file with a reference decode gives its pixels (alpha included), read
// the library's way where that differs from the peers':
//  - the channels of 15- and 16-bit pixels and colour-map entries are widened by a shift (v × 8),
//    so they read up to one step of the field below a peer that scales;
//  - a 32-bit file whose alpha bytes are all 0 is opaque.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// Files whose reference alpha the library's reading differs from, and why. Their colours are
// still compared wherever the reference keeps them (alpha above 0).
const std::map<std::string, const char*> kReadAsOpaque = {
    {"tga/truevision-suite/utc32.tga", "every alpha byte is 0: the alpha bytes are unused"},
};

// Whether the file's colours come from fields of 5 bits: 15- or 16-bit pixels or colour-map entries.
bool five_bit_channels(const std::vector<std::uint8_t>& file) {
  const auto fiveBits = [](std::uint8_t bits) { return bits == 15 || bits == 16; };
  return file.size() >= 18 && (fiveBits(file[16]) || (file[1] == 1 && fiveBits(file[7])));
}

TEST(TgaCorpus, EveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("tga")) {
    const TCodecRead read = ReadThroughCodec(fiTGA, ReadFileBytes(CorpusDir() / file.Path));
    if (file.Class == "valid") {
      EXPECT_FALSE(read.Aborting) << file.Path << ": " << read.Failure.Text();
    }
    ++files;
  }
  EXPECT_GT(files, 50);
}

TEST(TgaCorpus, ReferenceFilesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("tga/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    const std::vector<std::uint8_t> file = ReadFileBytes(CorpusDir() / frame.Path);
    const TCodecRead read = ReadThroughCodec(fiTGA, file);
    EXPECT_FALSE(read.Aborting) << frame.Path;
    ++compared;
    const std::function<bool(int, int)> sameColor = five_bit_channels(file) ? WidenedByShift : nullptr;
    const TRgbaDifference difference = CompareRgba(RgbaOf(*read.Bitmap), *reference, sameColor);
    EXPECT_EQ(difference.Color, 0) << frame.Path << " " << difference.First;
    if (const auto opaque = kReadAsOpaque.find(frame.Path); opaque != kReadAsOpaque.end()) {
      EXPECT_FALSE(read.Bitmap->HasAlphaChannel()) << frame.Path << ": " << opaque->second;
    } else {
      EXPECT_EQ(difference.Alpha, 0) << frame.Path << " " << difference.First;
    }
  }
  EXPECT_GT(compared, 40);
}

}  // namespace
}  // namespace lumora
