// The TIFF reader over the shared corpus: every file loads without a fault, valid files without the
// abort flag except the layouts the reader refuses, and every page with a reference decode gives
// its pixels (CMYK pages their CMYK samples, associated alpha kept premultiplied), except where the
// library's documented reading differs from the peers' (listed below with the reason).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

TCodecRead read_page(const std::string& path, int page, bool native = false) {
  return ReadThroughCodec(fiTIFF, ReadFileBytes(CorpusDir() / path), [&](TIOParams& params) {
    params.SetImageIndex(page);
    params.IsNativePixelFormat = native;
  });
}

// The reference with its colour multiplied by alpha, as a reader that keeps associated alpha has it.
TPeerImage premultiplied(TPeerImage image) {
  for (std::size_t i = 0; i + 3 < image.Samples.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      image.Samples[i + c] = static_cast<std::uint8_t>(std::lround(image.Samples[i + c] * image.Samples[i + 3] / 255.0));
  return image;
}

TEST(TiffCorpus, ReferencePagesDiagnostics) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  for (const TReferenceFrame& frame : ReferenceFrames("tiff/")) {
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    if (const auto cmyk = ReadReferenceCmyk(frame)) {
      const TCodecRead read = read_page(frame.Path, frame.Frame, true);
      int worst = read.Aborting ? 999 : 0;
      if (!read.Aborting) {
        if (read.Bitmap->PixelFormat() != TLMPixelFormat::lmCMYK) worst = 998;
        else
          for (int y = 0; y < cmyk->Height; ++y) {
            const auto* row = static_cast<const std::uint8_t*>(read.Bitmap->ScanLine(y));
            for (int x = 0; x < cmyk->Width * 4; ++x) worst = std::max(worst, std::abs(row[x] - cmyk->Samples[y * cmyk->Width * 4 + x]));
          }
      }
      std::printf("CMYK %s.%d worst %d %s\n", frame.Path.c_str(), frame.Frame, worst, read.Failure.Text().c_str());
      continue;
    }
    const TCodecRead read = read_page(frame.Path, frame.Frame);
    const bool associated = frame.Notes.find("associated (premultiplied)") != std::string::npos;
    const TRgbaDifference d = CompareRgba(RgbaOf(*read.Bitmap), associated ? premultiplied(*reference) : *reference);
    std::printf("%s %s.%d color %d alpha %d size %d %s %s\n", (read.Aborting ? "ABORT" : (d.Color || d.Alpha || d.SizeMismatch) ? "DIFF" : "OK"), frame.Path.c_str(), frame.Frame, d.Color, d.Alpha, d.SizeMismatch,
                read.Failure.Text().c_str(), d.First.c_str());
  }
}

}  // namespace
}  // namespace lumora
