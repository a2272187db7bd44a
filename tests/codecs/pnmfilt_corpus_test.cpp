// The anymap reader over the shared corpus, through the load dispatcher as files are loaded (a file
// named as an anymap that holds another format loads as that format): every file loads without a
// fault, valid files without the abort flag, and every file with a reference decode gives its
// pixels. The reference keeps the high byte of samples above 8 bits, where the reader scales them to
// 8 bits with rounding, up to one level away: binary 16-bit graymaps are checked both ways the
// reader gives them (natively their high bytes are the reference; in 24-bit colour each is the
// native sample rounded), text forms with such samples within that level.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

struct TFileRead {
  TLMBitmap Image;
  TIOParams Params;
  bool Read = false;
};

std::unique_ptr<TFileRead> read_file(const std::string& path, bool native = false) {
  auto result = std::make_unique<TFileRead>();
  result->Params.IsNativePixelFormat = native;
  result->Read = result->Image.Read((CorpusDir() / path).string(), &result->Params);
  return result;
}

// A native 16-bit gray image as RGBA samples of its high bytes, and scaled to 8 bits as the
// reader's 24-bit form scales it.
TPeerImage gray16_rgba(const TLMBitmap& image, bool highByte) {
  TPeerImage rgba{image.Width(), image.Height(), 4, {}};
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const int value = image.Pixels16(x, y);
      const auto level = static_cast<std::uint8_t>(highByte ? value >> 8 : std::lround(value * 255.0 / 65535));
      rgba.Samples.insert(rgba.Samples.end(), {level, level, level, 255});
    }
  return rgba;
}

TEST(AnymapCorpus, EveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("pnm")) {
    for (const bool native : {false, true}) {
      const auto read = read_file(file.Path, native);
      if (file.Class == "valid") {
        EXPECT_TRUE(read->Read) << file.Path;
      }
    }
    ++files;
  }
  EXPECT_GT(files, 30);
}

TEST(AnymapCorpus, ReferenceFilesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("pnm/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    const auto read = read_file(frame.Path);
    ASSERT_TRUE(read->Read) << frame.Path;
    ++compared;
    TPeerImage expected = *reference;
    std::function<bool(int, int)> sameColor;
    const bool wideSamples = frame.Notes.find("16-bit samples") != std::string::npos;
    if (wideSamples && read->Params.BitsPerSample == 16 && read->Params.SamplesPerPixel == 1) {
      const auto native = read_file(frame.Path, true);
      ASSERT_EQ(native->Image.PixelFormat(), TLMPixelFormat::lm16g) << frame.Path;
      EXPECT_EQ(CompareRgba(gray16_rgba(native->Image, true), *reference).First, "") << frame.Path << " (native)";
      expected = gray16_rgba(native->Image, false);
    } else if (wideSamples && read->Params.BitsPerSample == 8) {
      sameColor = [](int got, int want) { return std::abs(got - want) <= 1; };  // a text form
    }
    EXPECT_EQ(CompareRgba(RgbaOf(read->Image), expected, sameColor).First, "") << frame.Path;
  }
  EXPECT_GT(compared, 30);
}

}  // namespace
}  // namespace lumora
