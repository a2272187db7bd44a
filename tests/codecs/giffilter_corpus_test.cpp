// The GIF reader over the shared corpus: every file loads every frame without a fault (valid files
// without the abort flag) and within a small pixel limit; every reference frame (composed on the
// logical screen, pixels no frame covered transparent) is what the composed load gives, except where
// the reader refuses the file (listed below with the reason); and composing frame after frame of a
// file through the cache gives what composing each frame afresh gives.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <map>
#include <string>

#include "image/lmsettings.h"
#include "io/lumoraio.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// Files with reference decodes that the reader refuses as damaged data, which the peers read all
// the same: an LZW minimum code size outside 2 to 9, or a frame of more than 65000 rows or columns
// (and not black and white) with less than 2000 bytes of the stream after it.
const std::map<std::string, std::string> kRefused = {
    {"gif/image-gif/set_hsts.gif", "a minimum code size of 1"},
    {"gif/pillow/issue_2811.gif", "a minimum code size of 11"},
    {"gif/pygif/max-codes.gif", "a minimum code size of 11"},
    {"gif/pygif/max-height.gif", "a frame of 1 x 65535 pixels in a file of 405 bytes"},
    {"gif/pygif/max-width.gif", "a frame of 65535 x 1 pixels in a file of 405 bytes"},
};

std::vector<std::uint8_t> corpus_bytes(const std::string& path) { return ReadFileBytes(CorpusDir() / path); }

TCodecRead read_frame(const std::vector<std::uint8_t>& bytes, int frame, bool raw = false) {
  return ReadThroughCodec(fiGIF, bytes, [frame, raw](TIOParams& params) {
    params.SetImageIndex(frame);
    params.GifRawFrame = raw;
  });
}

// The part of an image at (x, y) of the given size, clipped to it.
TPeerImage crop(const TPeerImage& image, int x, int y, int width, int height) {
  TPeerImage part;
  const int left = std::clamp(x, 0, image.Width), top = std::clamp(y, 0, image.Height);
  part.Width = std::clamp(x + width, left, image.Width) - left;
  part.Height = std::clamp(y + height, top, image.Height) - top;
  part.Channels = image.Channels;
  for (int row = 0; row < part.Height; ++row) {
    const std::uint8_t* from = image.Pixel(left, top + row);
    part.Samples.insert(part.Samples.end(), from, from + part.Width * image.Channels);
  }
  return part;
}

// Whether every pixel of the image outside its top left width × height is transparent.
bool transparent_beyond(const TPeerImage& image, int width, int height) {
  for (int y = 0; y < image.Height; ++y)
    for (int x = 0; x < image.Width; ++x)
      if ((x >= width || y >= height) && image.Pixel(x, y)[3] != 0) return false;
  return true;
}

long peak_rss_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

TEST(GifCorpus, EveryFileLoadsEveryFrameWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  const std::int64_t limit = GlobalSettings().MaxDecodedPixels;
  GlobalSettings().MaxDecodedPixels = std::int64_t{16} << 20;
  const long before = peak_rss_kib();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("gif")) {
    const std::vector<std::uint8_t> bytes = corpus_bytes(file.Path);
    const TCodecRead header = ReadThroughCodec(fiGIF, bytes, {}, true);
    const int frames = std::min(header.Params->ImageCount(), 64);
    for (int frame = 0; frame < std::max(frames, 1); ++frame) {
      const TCodecRead composed = read_frame(bytes, frame), raw = read_frame(bytes, frame, true);
      if (kRefused.contains(file.Path)) {
        EXPECT_EQ(composed.Failure.Reason, TLMFailure::Damaged) << file.Path << ": " << kRefused.at(file.Path);
      } else if (file.Class == "valid") {
        EXPECT_FALSE(composed.Aborting) << file.Path << " frame " << frame << ": " << composed.Failure.Text();
        EXPECT_FALSE(raw.Aborting) << file.Path << " frame " << frame << ": " << raw.Failure.Text();
      }
    }
    ++files;
  }
  GlobalSettings().MaxDecodedPixels = limit;
  EXPECT_GT(files, 200);
  EXPECT_LT(peak_rss_kib() - before, 512 * 1024) << "KiB grown while reading the corpus";
}

TEST(GifCorpus, ReferenceFramesAreTheComposedFrames) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("gif/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    if (kRefused.contains(frame.Path)) continue;
    const TCodecRead read = read_frame(corpus_bytes(frame.Path), frame.Frame);
    const std::string what = frame.Path + " frame " + std::to_string(frame.Frame);
    ASSERT_FALSE(read.Aborting) << what << ": " << read.Failure.Text();
    ++compared;
    const TIOParams& params = *read.Params;
    const TPeerImage got = RgbaOf(*read.Bitmap);
    TRgbaDifference difference;
    if (params.ImageCount() == 1) {
      // One frame is read at its own size: it is the reference's part under it.
      const TPeerImage want = crop(*reference, params.GifXPos, params.GifYPos, got.Width, got.Height);
      difference = CompareRgba(crop(got, 0, 0, want.Width, want.Height), want);
    } else {
      // The canvas ends where the frames end; beyond it the reference holds nothing.
      difference = CompareRgba(got, crop(*reference, 0, 0, got.Width, got.Height));
      EXPECT_TRUE(transparent_beyond(*reference, got.Width, got.Height)) << what;
    }
    EXPECT_FALSE(difference.SizeMismatch) << what;
    EXPECT_EQ(difference.Color, 0) << what << " " << difference.First;
    EXPECT_EQ(difference.Alpha, 0) << what << " " << difference.First;
  }
  EXPECT_GT(compared, 400);
}

// Frames loaded one after another from a file continue the cached canvas; the same frames composed
// from a stream start afresh each time. Forward, backward and skipping orders must all agree with
// the fresh ones, image and record.
TEST(GifCorpus, FramesComposedInTurnThroughTheCacheAreTheFramesComposedAfresh) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int animations = 0;
  for (const TCorpusFile& file : CorpusFiles("gif")) {
    if (file.Class == "invalid" || kRefused.contains(file.Path)) continue;
    const std::vector<std::uint8_t> bytes = corpus_bytes(file.Path);
    const int frames = ReadThroughCodec(fiGIF, bytes, {}, true).Params->ImageCount();
    if (frames < 2) continue;
    ++animations;
    std::vector<int> order;
    for (int frame = 0; frame < frames; ++frame) order.push_back(frame);
    for (int frame = frames - 1; frame >= 0; --frame) order.push_back(frame);
    for (int frame = 0; frame < frames; frame += 2) order.push_back(frame);
    TLumoraIO io;
    for (const int frame : order) {
      const std::string what = file.Path + " frame " + std::to_string(frame);
      io.Params().SetImageIndex(frame);
      ASSERT_TRUE(io.LoadFromFileFormat((CorpusDir() / file.Path).string(), fiGIF)) << what;
      const TCodecRead fresh = read_frame(bytes, frame);
      ASSERT_FALSE(fresh.Aborting) << what;
      const TLMBitmap& cached = *io.Target();
      EXPECT_EQ(cached.PixelFormat(), fresh.Bitmap->PixelFormat()) << what;
      EXPECT_EQ(CompareRgba(RgbaOf(cached), RgbaOf(*fresh.Bitmap)).First, "") << what;
      TIOParamsFields record = io.Params(), expected = *fresh.Params;
      record.FileName = expected.FileName, record.FileType = expected.FileType;
      EXPECT_TRUE(record == expected) << what;
    }
  }
  EXPECT_GT(animations, 50);
}

}  // namespace
}  // namespace lumora
