// The TIFF reader over the shared corpus: every file loads without a fault, valid files without the
// abort flag except the layouts the reader refuses, and every page with a reference decode gives
// its pixels (CMYK pages their CMYK samples, associated alpha kept premultiplied). Where the
// library's documented reading differs from the peers' the page is compared with the reference
// read the library's way, each case listed below with the reason.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "image/lmsampleconvert.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/peertools.h"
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

// Layouts outside the conversion table: the reader refuses them ("unsupported variant").
const std::set<std::string> kRefused = {
    "tiff/image-rs/rgb32f_bw.tiff",  // floating-point RGB
    "tiff/image-rs/rgb32f_color.tiff",
    "tiff/image-tiff/cmyk-3c-32b-float.tiff",  // floating-point inks
    "tiff/image-tiff/gradient-1c-64b-float.tiff",  // 64-bit samples
    "tiff/image-tiff/gradient-3c-32b-float.tiff",
    "tiff/image-tiff/gradient-1c-64b.tiff",  // 64-bit integer samples
    "tiff/image-tiff/gradient-3c-64b.tiff",
    "tiff/image-tiff/int16_zstd.tif",  // Zstandard
    "tiff/image-tiff/logluv-3c-16b.tiff",  // LogLuv
    "tiff/image-tiff/predictor-3-gray-f32.tif",  // floating-point predictor
    "tiff/image-tiff/predictor-3-rgb-f32.tif",
    "tiff/image-tiff/random-fp16-pred2.tiff",  // 16-bit floating point
    "tiff/image-tiff/random-fp16-pred3.tiff",
    "tiff/image-tiff/random-fp16.tiff",
    "tiff/image-tiff/single-black-fp16.tiff",
    "tiff/image-tiff/white-fp16-pred2.tiff",
    "tiff/image-tiff/white-fp16-pred3.tiff",
    "tiff/image-tiff/white-fp16.tiff",
    "tiff/libtiff/test_float64_predictor2_be_lzw.tif",
    "tiff/libtiff/test_float64_predictor2_le_lzw.tif",
    "tiff/libtiff/webp_lossless_rgba_alpha_fully_opaque.tif",  // WebP
    "tiff/libtiffpic/caspian.tif",  // 64-bit floating-point RGB
    "tiff/libtiffpic/off_l16.tif",  // LogL
    "tiff/libtiffpic/off_luv24.tif",  // LogLuv
    "tiff/libtiffpic/off_luv32.tif",
    "tiff/libtiffpic/text.tif",  // ThunderScan
    "tiff/libtiffpic/ycbcr-cat.tif",  // YCbCr subsampled 2 x 2 outside JPEG
    "tiff/pillow/tiff_wrong_bits_per_sample_2.tiff",  // bits per sample differ between samples
};

// Largest colour or alpha difference allowed, and why.
struct TTolerance {
  int Max;
  const char* Why;
};
const char* const kOddDepth = "depth other than 8 and 16: the reference peer scales from 16 bits, one level away";
const char* const kOldJpegChroma =
    "old-style JPEG: the peers upsample chroma by repetition from libtiff's raw YCbCr; the JPEG reader interpolates";
const std::map<std::string, TTolerance> kTolerances = {
    {"tiff/image-tiff/minisblack-1c-7b.tiff", {1, kOddDepth}},
    {"tiff/libtiffpic-depth/flower-minisblack-06.tif", {1, kOddDepth}},
    {"tiff/libtiffpic-depth/flower-minisblack-32.tif", {1, kOddDepth}},
    {"tiff/libtiffpic-depth/flower-rgb-contig-32.tif", {1, kOddDepth}},
    {"tiff/libtiffpic-depth/flower-rgb-planar-32.tif", {1, kOddDepth}},
    {"tiff/image-tiff/gradient-3c-32b.tiff", {1, kOddDepth}},
    {"tiff/image-tiff/gradient-1c-32b-float.tiff", {1, "32-bit floating-point gray: rounding of the scaled value"}},
    {"tiff/libtiff/ojpeg_chewey_subsamp21_multi_strip.tiff", {14, kOldJpegChroma}},
    {"tiff/libtiffpic/smallliz.tif", {34, kOldJpegChroma}},
    {"tiff/libtiffpic/strike.tif",
     {5, "associated alpha with colour above alpha: the reference clamps the un-premultiplied colour"}},
};
// Associated alpha: the reference colour is un-premultiplied and rounded, so multiplying it back
// can be one level off.
constexpr int kAssociatedTolerance = 1;

using TExpected = std::function<TPeerImage(const TPeerImage& reference, const TPeerImage& got)>;

// Pages whose reference the library's documented reading differs from: the reference read the
// library's way, or the part of it that both readings share.
struct TDisagreement {
  const char* Why;
  // The expected page (empty: the page is not compared here); none: alpha alone is compared.
  TExpected Expected;
  int Tolerance = 0;
  int Rows = -1;           // compare only the first rows
  bool ColorAlone = false;  // the page's alpha is the reader's own
};

TPeerImage as_is(const TPeerImage& reference, const TPeerImage&) { return reference; }
TPeerImage each_color(TPeerImage image, const std::function<void(std::uint8_t* rgb)>& change) {
  for (std::size_t i = 0; i < image.Samples.size(); i += 4) change(&image.Samples[i]);
  return image;
}
TPeerImage inverted(const TPeerImage& reference, const TPeerImage&) {
  return each_color(reference, [](std::uint8_t* p) {
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(255 - p[c]);
  });
}
// The reference's colour bytes taken as YCbCr samples and converted the library's way.
TPeerImage ycbcr_converted(const TPeerImage& reference, const TPeerImage&) {
  return each_color(reference, [&](std::uint8_t* p) {
    std::uint8_t bgr[3];
    ConvertSamples(p, TLMSampleFormat::sfYCbCr24, bgr, TLMSampleFormat::sfBGR24, 1);
    p[0] = bgr[2], p[1] = bgr[1], p[2] = bgr[0];
  });
}
// The reference's L*a*b* bytes hold a and b plus 127.5, each rounded either way: of the four
// readings the one nearest to the page.
TPeerImage lab_converted(const TPeerImage& reference, const TPeerImage& got) {
  TPeerImage expected = reference;
  if (got.Samples.size() != expected.Samples.size()) return expected;
  for (std::size_t i = 0; i < expected.Samples.size(); i += 4) {
    int nearest = 256;
    for (int a = 127; a <= 128; ++a)
      for (int b = 127; b <= 128; ++b) {
        const std::uint8_t* p = &reference.Samples[i];
        const std::uint8_t lab[3] = {p[0], static_cast<std::uint8_t>(p[1] - a), static_cast<std::uint8_t>(p[2] - b)};
        std::uint8_t bgr[3];
        ConvertSamples(lab, TLMSampleFormat::sfCIELab24, bgr, TLMSampleFormat::sfBGR24, 1);
        int distance = 0;
        for (int c = 0; c < 3; ++c) distance = std::max(distance, std::abs(bgr[2 - c] - got.Samples[i + c]));
        if (distance < nearest) {
          nearest = distance;
          for (int c = 0; c < 3; ++c) expected.Samples[i + c] = bgr[2 - c];
        }
      }
  }
  return expected;
}
// The first page's reference of another file.
TExpected reference_of(std::string path) {
  return [path](const TPeerImage&, const TPeerImage&) {
    const auto image = ReadPngRgba(ReferenceDir() / (path + ".0.png"));
    return image ? *image : TPeerImage{};
  };
}
TPeerImage premultiplied(TPeerImage image) {
  for (std::size_t i = 0; i + 3 < image.Samples.size(); i += 4)
    for (std::size_t c = 0; c < 3; ++c)
      image.Samples[i + c] =
          static_cast<std::uint8_t>(std::lround(image.Samples[i + c] * image.Samples[i + 3] / 255.0));
  return image;
}

// The page as tiff2rgba writes it (8-bit RGBA, associated alpha), read back: empty without the tool.
TExpected tiff2rgba_page(std::string path) {
  return [path](const TPeerImage&, const TPeerImage&) -> TPeerImage {
    if (!ProgramAvailable("tiff2rgba")) return {};
    TScratchDir scratch;
    const std::string out = scratch.File("rgba.tif");
    if (RunProgram({"tiff2rgba", (CorpusDir() / path).string(), out}).ExitCode != 0) return {};
    const TCodecRead read = ReadThroughCodec(fiTIFF, ReadFileBytes(out));
    if (read.Aborting) return {};
    return RgbaOf(*read.Bitmap);
  };
}

const char* const kFlower24 =
    "the reference of the 24-bit flower is one pixel out of step; its 16-bit sibling has the same picture (within the "
    "rounding of 24 bits to 16)";
const std::map<std::string, TDisagreement> kDisagreements = {
    {"tiff/image-rs/ycbcr_lzw_bt709.tif",
     {"the reference keeps the stored YCbCr bytes; the reader converts them", ycbcr_converted}},
    {"tiff/pillow/hopper.Lab.tif",
     {"the reference keeps the stored L*a*b* bytes (a and b offset to unsigned); the reader converts them",
      lab_converted}},
    {"tiff/pillow/lab.tif", {"as hopper.Lab.tif", lab_converted}},
    {"tiff/image-tiff/miniswhite-1c-3b.tiff",
     {"white-is-zero is inverted at every depth; the reference is not", inverted}},
    {"tiff/image-tiff/miniswhite-1c-6b.tiff", {"as miniswhite-1c-3b.tiff", inverted, 1}},
    {"tiff/image-tiff/miniswhite-1c-12b.tiff", {"as miniswhite-1c-3b.tiff", inverted}},
    {"tiff/pillow/16bit.s.tif",
     {"signed 16-bit gray is offset by 0x8000 to unsigned; the peers take the high byte of the stored value",
      [](const TPeerImage& r, const TPeerImage&) {
        return each_color(r, [](std::uint8_t* p) {
          for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(p[c] + 128);
        });
      }}},
    {"tiff/image-tiff/extra_bits_rgb_8b.tiff",
     {"a fourth sample of RGB is alpha even when its extra-samples value is unspecified; the colour is compared", as_is,
      0, -1, true}},
    {"tiff/libtiffpic-depth/flower-minisblack-24.tif",
     {kFlower24, reference_of("tiff/libtiffpic-depth/flower-minisblack-16.tif"), 1}},
    {"tiff/libtiffpic-depth/flower-rgb-contig-24.tif",
     {kFlower24, reference_of("tiff/libtiffpic-depth/flower-rgb-contig-16.tif"), 1}},
    {"tiff/libtiffpic-depth/flower-rgb-planar-24.tif",
     {kFlower24, reference_of("tiff/libtiffpic-depth/flower-rgb-planar-16.tif"), 1}},
    {"tiff/libtiffpic/zackthecat.tif",
     {"old-style JPEG: the embedded stream is converted as full-range YCbCr (reference black and white is only "
      "reported); the peers expand the 16-235 range",
      as_is, 34}},
    {"tiff/libtiff/ojpeg_single_strip_no_rowsperstrip.tiff", {"as zackthecat.tif", as_is, 34}},
    {"tiff/libtiff/testfax3_bug54_1dnoEOL.tif",
     {"rows without end-of-line codes: the reader decodes the whole page, the peers stop at row 110", as_is, 0, 110}},
    {"tiff/image-rs/clusterfuzz-testcase-minimized-fuzzer_script_tiff-5026894169374720.tif",
     {"damaged JPEG planes: each decoder fills the missing data its own way (Pillow differs by 96 too); alpha "
      "is compared",
      nullptr}},
    {"tiff/image-tiff/minisblack-2c-8b-alpha.tiff",
     {"the reference drops the associated alpha and keeps other gray levels; compared with tiff2rgba instead",
      tiff2rgba_page("tiff/image-tiff/minisblack-2c-8b-alpha.tiff")}},
};

// The first rows of an image.
TPeerImage top_rows(TPeerImage image, int rows) {
  image.Height = std::min(image.Height, rows);
  image.Samples.resize(static_cast<std::size_t>(image.Width) * image.Height * 4);
  return image;
}
TEST(TiffCorpus, EveryFileLoadsWithoutFault) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int files = 0;
  for (const TCorpusFile& file : CorpusFiles("tiff")) {
    const TCodecRead read = read_page(file.Path, 0);
    if (kRefused.contains(file.Path)) {
      EXPECT_TRUE(read.Aborting) << file.Path;
      EXPECT_EQ(FailureName(read.Failure.Reason), "unsupported variant") << file.Path << ": " << read.Failure.Text();
    } else if (file.Class == "valid") {
      EXPECT_FALSE(read.Aborting) << file.Path << ": " << read.Failure.Text();
    }
    ++files;
  }
  EXPECT_GT(files, 250);
}

TEST(TiffCorpus, ReferencePagesGiveTheReferencePixels) {
  LUMORA_REQUIRE_SHARED_CORPUS();
  int compared = 0, cmyk = 0;
  for (const TReferenceFrame& frame : ReferenceFrames("tiff/")) {
    if (kRefused.contains(frame.Path)) continue;
    SCOPED_TRACE(frame.Path + " page " + std::to_string(frame.Frame));
    const auto reference = ReadPngRgba(ReferenceDir() / frame.RefPath);
    ASSERT_TRUE(reference.has_value()) << frame.RefPath;
    if (const auto inks = ReadReferenceCmyk(frame)) {
      // Native reading keeps the CMYK samples, 255 minus the ink as the reference has them.
      const TCodecRead read = read_page(frame.Path, frame.Frame, true);
      ASSERT_FALSE(read.Aborting) << read.Failure.Text();
      ASSERT_EQ(read.Bitmap->PixelFormat(), TLMPixelFormat::lmCMYK);
      ASSERT_EQ(read.Bitmap->Width(), inks->Width);
      ASSERT_EQ(read.Bitmap->Height(), inks->Height);
      int worst = 0;
      for (int y = 0; y < inks->Height; ++y) {
        const auto* row = static_cast<const std::uint8_t*>(read.Bitmap->ScanLine(y));
        for (int x = 0; x < inks->Width * 4; ++x)
          worst = std::max(worst, std::abs(row[x] - inks->Samples[static_cast<std::size_t>(y) * inks->Width * 4 + x]));
      }
      EXPECT_EQ(worst, 0);
      ++cmyk;
      continue;
    }
    const TCodecRead read = read_page(frame.Path, frame.Frame);
    ASSERT_FALSE(read.Aborting) << read.Failure.Text();
    ++compared;
    TPeerImage got = RgbaOf(*read.Bitmap);
    TPeerImage expected = *reference;
    int tolerance = 0;
    bool colorToo = true;
    if (frame.Notes.find("associated (premultiplied)") != std::string::npos) {
      expected = premultiplied(expected);
      tolerance = kAssociatedTolerance;
    }
    if (const auto t = kTolerances.find(frame.Path); t != kTolerances.end()) tolerance = t->second.Max;
    if (const auto d = kDisagreements.find(frame.Path); d != kDisagreements.end()) {
      const TDisagreement& disagreement = d->second;
      SCOPED_TRACE(disagreement.Why);
      if (disagreement.Expected) {
        expected = disagreement.Expected(*reference, got);
        if (expected.Width == 0) continue;
      } else {
        colorToo = false;
      }
      tolerance = std::max(tolerance, disagreement.Tolerance);
      if (disagreement.Rows >= 0) {
        got = top_rows(got, disagreement.Rows);
        expected = top_rows(expected, disagreement.Rows);
      }
      if (disagreement.ColorAlone) {
        for (std::size_t i = 3; i < got.Samples.size(); i += 4) got.Samples[i] = expected.Samples[i] = 255;
      }
    }
    const TRgbaDifference difference = CompareRgba(got, expected);
    ASSERT_FALSE(difference.SizeMismatch) << difference.First;
    if (colorToo) {
      EXPECT_LE(difference.Color, tolerance) << difference.First;
    }
    EXPECT_LE(difference.Alpha, tolerance) << difference.First;
  }
  EXPECT_GT(compared, 150);
  EXPECT_GT(cmyk, 8);
}

}  // namespace
}  // namespace lumora
