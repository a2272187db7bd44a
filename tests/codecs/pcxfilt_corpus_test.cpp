// The PCX and DCX readers over the shared corpus: every file loads without a fault, valid files
// without the abort flag, and every page with a reference decode gives its pixels. 1-bit files are
// black and white whatever their header palette says (a set bit is white), as the reference peer
// shows them.
#include <gtest/gtest.h>

#include <string>

#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

TCodecRead read_page(const std::string& path, int page) {
  const TIOFormatId id = path.ends_with(".dcx") ? fiDCX : fiPCX;
  return ReadThroughCodec(id, ReadFileBytes(CorpusDir() / path), [page](TIOParams& params) { params.SetImageIndex(page); });
}

TEST(PcxCorpus, EveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("pcx")) {
    const TCodecRead read = read_page(file.Path, 0);
    if (file.Class == "valid") {
      EXPECT_FALSE(read.Aborting) << file.Path << ": " << read.Failure.Text();
    }
    ++files;
  }
  EXPECT_GT(files, 10);
}

TEST(PcxCorpus, ReferencePagesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("pcx/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    const TCodecRead read = read_page(frame.Path, frame.Frame);
    EXPECT_FALSE(read.Aborting) << frame.Path << ": " << read.Failure.Text();
    EXPECT_EQ(read.Params->ImageIndex(), frame.Frame) << frame.Path;
    ++compared;
    const TRgbaDifference difference = CompareRgba(RgbaOf(*read.Bitmap), *reference);
    EXPECT_EQ(difference.Color, 0) << frame.Path << " " << difference.First;
    EXPECT_EQ(difference.Alpha, 0) << frame.Path << " " << difference.First;
  }
  EXPECT_GT(compared, 10);
}

}  // namespace
}  // namespace lumora
