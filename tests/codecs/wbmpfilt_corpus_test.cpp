// The wireless bitmap reader over the shared corpus, through the load dispatcher (the format is
// recognised by its extension): every file gives the pixels of its reference decode.
#include <gtest/gtest.h>

#include <string>

#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

TEST(WbmpCorpus, EveryFileGivesTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("wbmp/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    TLMBitmap image;
    ASSERT_TRUE(image.Read((CorpusDir() / frame.Path).string())) << frame.Path;
    EXPECT_EQ(image.LastFileType(), fiWBMP);
    EXPECT_EQ(image.PixelFormat(), TLMPixelFormat::lm1g);
    EXPECT_EQ(CompareRgba(RgbaOf(image), *reference).First, "") << frame.Path;
    ++compared;
  }
  EXPECT_EQ(compared, static_cast<int>(CorpusFiles("wbmp").size()));
}

}  // namespace
}  // namespace lumora
