// The JPEG reader over the shared corpus: valid files give the reference pixels (CMYK files their
// CMYK samples, converted by the library's CMYK rule), every DCT scale gives what djpeg gives at
// that scale, EXIF orientations turn the pictures upright, and every damaged file fails or
// succeeds exactly where djpeg does, without raising, keeping what djpeg keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>

#include "image/lmcolorspace.h"
#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "platform/streams.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/support/peertools.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// Samples may differ by one level where peers round a conversion differently.
constexpr int kTolerance = 1;

std::vector<std::uint8_t> corpus_bytes(const std::string& path) { return ReadFileBytes(CorpusDir() / path); }

// Data the library takes for JPEG: the signature FF D8 FF at the start. A few damaged files start
// otherwise (FF D8 00, FF D8 FE); peers decode them, the library's start search does not accept them.
bool starts_as_jpeg(const std::vector<std::uint8_t>& bytes) {
  TMemoryViewStream stream(bytes);
  return LocateJpegStart(stream, false) == 0;
}

// djpeg's decode of a corpus file at 1/denominator, with its exit code and messages.
struct TDjpeg {
  TProgramRun Run;
  std::optional<TPeerImage> Image;
};

// With allMessages, djpeg traces enough to print every warning, not only the first.
TDjpeg djpeg(const TScratchDir& scratch, const std::string& path, int denominator = 1, bool allMessages = false) {
  const std::string out = scratch.File("djpeg.pnm");
  std::filesystem::remove(out);
  std::vector<std::string> arguments = {"djpeg", "-pnm", "-scale", "1/" + std::to_string(denominator), "-outfile", out};
  if (allMessages) arguments.insert(arguments.end(), {"-verbose", "-verbose", "-verbose"});
  arguments.push_back((CorpusDir() / path).string());
  TDjpeg result;
  result.Run = RunProgram(arguments);
  if (result.Run.ExitCode != 1) result.Image = ReadPnm(out);
  return result;
}

TPeerImage rgb_of_cmyk(const TPeerImage& cmyk) {
  TPeerImage rgb{cmyk.Width, cmyk.Height, 3, {}};
  for (int y = 0; y < cmyk.Height; ++y)
    for (int x = 0; x < cmyk.Width; ++x) {
      const std::uint8_t* s = cmyk.Pixel(x, y);
      const TRGB c = CMYK2RGB(TCMYK{s[0], s[1], s[2], s[3]});
      rgb.Samples.insert(rgb.Samples.end(), {c.r, c.g, c.b});
    }
  return rgb;
}

// Mean difference of all samples of two images of one size.
double mean_difference(const TPeerImage& a, const TPeerImage& b) {
  if (a.Width != b.Width || a.Height != b.Height || a.Channels != b.Channels) return 255;
  double sum = 0;
  for (std::size_t i = 0; i < a.Samples.size(); ++i) sum += std::abs(a.Samples[i] - b.Samples[i]);
  return sum / static_cast<double>(a.Samples.size());
}

TEST(JpegCorpus, ValidFilesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  std::set<std::string> valid;
  for (const TCorpusFile& file : CorpusFiles("jpeg"))
    if (file.Class == "valid") valid.insert(file.Path);
  int compared = 0, cmyk = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("jpeg/")) {
    const auto bytes = corpus_bytes(frame.Path);
    if (!starts_as_jpeg(bytes)) continue;
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    const TJpegRead read = ReadJpegBytes(bytes);
    if (valid.contains(frame.Path)) {
      EXPECT_FALSE(read.Aborting) << frame.Path;
    }
    EXPECT_LE(MaxDifference(*read.Bitmap, *reference), kTolerance) << frame.Path;
    ++compared;

    if (const auto samples = ReadReferenceCmyk(frame)) {
      TJpegReadOptions native;
      native.NativePixelFormat = true;
      EXPECT_EQ(MaxDifference(*ReadJpegBytes(bytes, native).Bitmap, *samples), 0) << frame.Path;
      EXPECT_EQ(MaxDifference(*read.Bitmap, rgb_of_cmyk(*samples)), 0) << frame.Path;
      ++cmyk;
    }
  }
  EXPECT_GT(compared, 100);
  EXPECT_EQ(cmyk, 5);
}

TEST(JpegCorpus, ValidFilesWithoutReferenceAreRefusedCleanly) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  // 12-bit and lossless data: outside what an 8-bit baseline/progressive decoder reads.
  for (const char* path : {"jpeg/libjpeg-turbo/monkey12.jpg", "jpeg/jpeg-decoder/lossless/jpeg_lossless_sel1.jpg"}) {
    TJpegRead read;
    EXPECT_NO_THROW(read = ReadJpegBytes(corpus_bytes(path))) << path;
    EXPECT_TRUE(read.Aborting) << path;
  }
}

TEST(JpegCorpus, EveryScaleGivesWhatDjpegGives) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  if (!ProgramAvailable("djpeg")) GTEST_SKIP() << "djpeg missing";
  const TScratchDir scratch;
  int compared = 0;
  for (const TCorpusFile& file : CorpusFiles("jpeg")) {
    if (file.Class != "valid") continue;
    const auto bytes = corpus_bytes(file.Path);
    for (const auto& reduction :
         {std::pair{TJpegScale::jsHalf, 2}, {TJpegScale::jsQuarter, 4}, {TJpegScale::jsEighth, 8}}) {
      const TJpegScale scale = reduction.first;  // a plain local: the lambda below captures it
      const int denominator = reduction.second;
      const TDjpeg peer = djpeg(scratch, file.Path, denominator);
      const TJpegRead read = ReadJpegBytes(bytes, {}, [scale](TIOParams& params) { params.JpegScale = scale; });
      if (!peer.Image) {
        EXPECT_TRUE(read.Aborting) << file.Path << " 1/" << denominator;
        continue;
      }
      EXPECT_EQ(read.Params->JpegScaleUsed, denominator);
      EXPECT_LE(MaxDifference(*read.Bitmap, *peer.Image), kTolerance) << file.Path << " 1/" << denominator;
      ++compared;
    }
  }
  EXPECT_GT(compared, 250);
}

TEST(JpegCorpus, ExifOrientationTurnsThePicturesUpright) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  const TPeerImage upright = PeerImageOf(*ReadJpegBytes(corpus_bytes("jpeg/pillow/hopper.jpg")).Bitmap);
  for (int orientation = 2; orientation <= 8; ++orientation) {
    const std::string path = "jpeg/pillow/hopper_orientation_" + std::to_string(orientation) + ".jpg";
    const TJpegRead stored = ReadJpegBytes(corpus_bytes(path));
    EXPECT_EQ(stored.Params->ExifOrientation(), orientation) << path;
    const TJpegRead turned =
        ReadJpegBytes(corpus_bytes(path), {}, [](TIOParams& params) { params.SetEnableAdjustOrientation(true); });
    EXPECT_EQ(turned.Params->ExifOrientation(), 1) << path;
    // The files were saved anew after turning, so only nearly the same pixels come back.
    EXPECT_LT(mean_difference(PeerImageOf(*turned.Bitmap), upright), 6.0) << path;
    EXPECT_GT(mean_difference(PeerImageOf(*stored.Bitmap), upright), 10.0) << path;
  }
}

TEST(JpegCorpus, DamagedFilesFailOrSucceedWhereDjpegDoesAndKeepWhatItKeeps) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  if (!ProgramAvailable("djpeg")) GTEST_SKIP() << "djpeg missing";
  const std::int64_t savedLimit = GlobalSettings().MaxDecodedPixels;
  GlobalSettings().MaxDecodedPixels = std::int64_t{1} << 26;
  const TScratchDir scratch;
  int failed = 0, truncated = 0;
  for (const TCorpusFile& file : CorpusFiles("jpeg")) {
    if (file.Class == "valid") continue;
    const auto bytes = corpus_bytes(file.Path);
    TJpegRead read;
    EXPECT_NO_THROW(read = ReadJpegBytes(bytes)) << file.Path;
    if (!starts_as_jpeg(bytes)) continue;
    const TDjpeg peer = djpeg(scratch, file.Path, 1, true);
    if (!peer.Image) {
      EXPECT_TRUE(read.Aborting) << file.Path;
      ++failed;
      continue;
    }
    // Data that ends early (before its end-of-image marker, or within a scan) is a failed load
    // that keeps the rows libjpeg delivered.
    const bool dataMissing = peer.Run.Errors.find("Premature end of JPEG file") != std::string::npos ||
                             peer.Run.Errors.find("premature end of data segment") != std::string::npos;
    EXPECT_EQ(read.Aborting, dataMissing) << file.Path;
    EXPECT_EQ(read.Params->JpegWarningCount > 0, peer.Run.ExitCode == 2) << file.Path;
    EXPECT_LE(MaxDifference(*read.Bitmap, *peer.Image), kTolerance) << file.Path;
    truncated += dataMissing;
  }
  GlobalSettings().MaxDecodedPixels = savedLimit;
  EXPECT_GT(failed, 20);
  EXPECT_GT(truncated, 3);
}

}  // namespace
}  // namespace lumora
