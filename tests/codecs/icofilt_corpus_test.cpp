// The icon and cursor reader over the shared corpus, through the load dispatcher as files are
// loaded: every image of every file loads without a fault (valid files without the abort flag),
// and every image with a reference decode gives its pixels and transparency, entries in directory
// order, except where the library's reading differs from the reference's (kDisagreements).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "image/lmxbitmaps.h"
#include "io/lmdetect.h"
#include "io/lmioparams.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

enum class TDisagreement : std::uint8_t {
  dgAlpha,       // the colours agree where both are visible; the transparency differs
  dgUnreadable,  // the library refuses the image
};
// One entry holds for every image of its file. Why is printed when an expectation about the
// difference fails.
struct TKnownDisagreement {
  TDisagreement What;
  const char* Why;
};
constexpr const char* kPngCutShort =
    "the entry's stated size ends inside the PNG stream's image data: the reader stays within the entry (as "
    "netpbm and ImageMagick do), the reference's reader reads past it";
// Keys are paths relative to the corpus directory, spelled as the corpus lists them, since the
// lookup is by exact string.
const std::map<std::string, TKnownDisagreement> kDisagreements = {
    {"ico/image-rs/bmp_v5_with_icc.ico",
     {TDisagreement::dgAlpha,
      "no AND mask where the format puts it: the colour profile follows the pixels, and every reader takes other "
      "bytes for the mask"}},
    {"ico/mozilla/ico-png/ico-size-2x2-png.ico", {TDisagreement::dgUnreadable, kPngCutShort}},
    {"ico/mozilla/ico-png/ico-size-3x3-png.ico", {TDisagreement::dgUnreadable, kPngCutShort}},
    {"ico/mozilla/ico-png/ico-size-4x4-png.ico", {TDisagreement::dgUnreadable, kPngCutShort}},
    {"ico/mozilla/ico-png/ico-size-5x5-png.ico", {TDisagreement::dgUnreadable, kPngCutShort}},
    {"cur/pillow/mask_1.cur",
     {TDisagreement::dgAlpha, "the AND mask marks the two bottom pixels transparent; the reference keeps them opaque"}},
    {"cur/pillow/mask_L.cur", {TDisagreement::dgAlpha, "as mask_1.cur"}},
};

// Null means that full agreement is expected. The pointer leads into the constant map, so it stays
// valid for the whole run.
const TKnownDisagreement* disagreement_of(const std::string& path) {
  const auto found = kDisagreements.find(path);
  return found == kDisagreements.end() ? nullptr : &found->second;
}

// The reference with the pixels that got comes out transparent left uncompared.
TPeerImage visible_in_both(const TPeerImage& got, TPeerImage reference) {
  // Samples are four to a pixel with alpha last, hence 3, 7, 11 and so on. The size test keeps the
  // index inside got when the two pictures differ in size; the reference then comes back
  // unchanged.
  for (std::size_t i = 3; i < reference.Samples.size(); i += 4)
    if (got.Samples.size() == reference.Samples.size() && got.Samples[i] == 0) reference.Samples[i] = 0;
  return reference;
}

struct TFrameRead {
  TLMBitmap Image;
  bool Read = false;
};

// Each call opens the file afresh with its own parameters, so nothing carries over from one image
// to the next. The index counts from 0.
std::unique_ptr<TFrameRead> read_frame(const std::string& path, int frame) {
  auto result = std::make_unique<TFrameRead>();
  TIOParams params;
  params.SetImageIndex(frame);
  result->Read = result->Image.Read((CorpusDir() / path).string(), &params);
  return result;
}

TEST(IconCorpus, EveryImageOfEveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int images = 0;
  for (const std::string format : {"ico", "cur"}) {
    for (const TCorpusFile& file : CorpusFiles(format)) {
      // A file whose images cannot be counted is still read once, so that damaged files exercise
      // the reader as well.
      const int frames = std::max(CountFileFrames((CorpusDir() / file.Path).string()), 1);
      for (int frame = 0; frame < frames; ++frame, ++images) {
        const auto read = read_frame(file.Path, frame);
        const TKnownDisagreement* known = disagreement_of(file.Path);
        // A file listed only for its alpha must still load; dgUnreadable alone turns the
        // expectation round, so an image that becomes readable fails here until its entry is
        // removed.
        const bool readable = known == nullptr || known->What != TDisagreement::dgUnreadable;
        // Files of other classes only have to come back from the read; whether it succeeded is not
        // judged.
        if (file.Class == "valid") {
          EXPECT_EQ(read->Read, readable) << file.Path << " image " << frame;
        }
      }
    }
  }
  // Without a floor, an empty or partly missing corpus would pass with nothing read.
  EXPECT_GT(images, 150);
}

TEST(IconCorpus, ReferenceImagesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const std::string folder : {"ico/", "cur/"}) {
    for (const TReferenceFrame& frame : ReferenceFrames(folder)) {
      const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
      ASSERT_TRUE(reference.has_value()) << frame.RefPath;
      const auto read = read_frame(frame.Path, frame.Frame);
      // Counted before the branches below, so refused images are part of the total checked at the
      // end.
      ++compared;
      const TKnownDisagreement* known = disagreement_of(frame.Path);
      if (known != nullptr && known->What == TDisagreement::dgUnreadable) {
        EXPECT_FALSE(read->Read) << frame.Path << ": " << known->Why;
        continue;
      }
      EXPECT_TRUE(read->Read) << frame.Path << " image " << frame.Frame;
      const TPeerImage got = RgbaOf(read->Image);
      if (known != nullptr) {
        // The alpha must really differ, so an entry that no longer applies fails. The colours are
        // then compared with the pixels that got shows as transparent taken out of the reference,
        // which leaves those visible in both.
        EXPECT_GT(CompareRgba(got, *reference).Alpha, 0) << frame.Path << ": " << known->Why;
        EXPECT_EQ(CompareRgba(got, visible_in_both(got, *reference)).Color, 0) << frame.Path;
        continue;
      }
      const TRgbaDifference difference = CompareRgba(got, *reference);
      EXPECT_TRUE(difference.Color == 0 && difference.Alpha == 0)
          << frame.Path << " image " << frame.Frame << ": " << difference.First << " (colour " << difference.Color
          << ", alpha " << difference.Alpha << ")";
    }
  }
  EXPECT_GT(compared, 140);
}

}  // namespace
}  // namespace lumora
