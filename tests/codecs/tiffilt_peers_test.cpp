// The read side of the TIFF round trip: files that tiffcp and ImageMagick write in every
// compression, strips and tiles, chunky and planar, decode to the pixels of the uncompressed file
// they were made from (JPEG within its loss). The tests are skipped where the tools are missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/codecs/tifftesting.h"
#include "tests/support/peertools.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// An uncompressed page of photo-like content: shading with fine detail (or, smooth, shading
// alone, which JPEG keeps well), odd sizes and strips of 7 rows.
std::vector<std::uint8_t> source_page(int samples, int bits, int photometric, bool smooth = false) {
  // The odd size forces partial units at the edges: 61 rows make eight strips of 7 and a last one
  // of 5, and a 1-bit row of 97 pixels fills twelve bytes and one bit of a thirteenth.
  constexpr int kWidth = 97, kHeight = 61;
  TTiffPage page{.Width = kWidth, .Height = kHeight, .Samples = samples, .Bits = bits, .Photometric = photometric,
                 .RowsPerStrip = 7};
  for (int y0 = 0; y0 < kHeight; y0 += 7) {
    std::vector<std::uint8_t> strip;
    std::uint8_t bitBuffer = 0;
    for (int y = y0; y < std::min(y0 + 7, kHeight); ++y) {
      for (int x = 0; x < kWidth; ++x) {
        for (int s = 0; s < samples; ++s) {
          // The smooth ramp is clamped because it can pass 255: at x 96, y 60, s 2 it reaches 276,
          // and a wrap to 20 would put a hard edge into the picture meant for JPEG. The detailed
          // pattern wraps on purpose.
          const int value =
              smooth ? std::min(255, x + y * 2 + s * 30) : (x * 3 + y * 5 + s * 40 + ((x * y) % 7) * 9) & 0xFF;
          if (bits == 16) {
            // Low byte first, matching the little-endian default of the test files. The high byte
            // is the value itself: 10 gives 0x72, 0x0A, so the sample is 0x0A72.
            strip.push_back(static_cast<std::uint8_t>(value * 37));
            strip.push_back(static_cast<std::uint8_t>(value));
          } else if (bits == 1) {
            // Bits enter from the right, so the leftmost pixel ends in the top bit. The flush
            // below looks at x alone, so this branch suits one sample per pixel.
            bitBuffer = static_cast<std::uint8_t>((bitBuffer << 1) | (((x / 3 + y / 2) % 3) == 0 ? 1 : 0));
            if (x % 8 == 7 || x == kWidth - 1) {
              // A short last byte is moved up to the top: at x 96 it holds one bit, which is
              // shifted left by 7. Each row thus starts on a byte boundary, as TIFF requires.
              strip.push_back(static_cast<std::uint8_t>(bitBuffer << (x % 8 == 7 ? 0 : 7 - x % 8)));
              bitBuffer = 0;
            }
          } else {
            strip.push_back(static_cast<std::uint8_t>(value));
          }
        }
      }
    }
    page.Chunks.push_back(strip);
  }
  return TiffFile({page});
}

struct TWrite {
  std::string Tool;  // "tiffcp" or "convert"
  std::vector<std::string> Options;
  // Largest colour difference allowed, 0 for lossless writes; alpha must match exactly whatever
  // this says.
  int Tolerance = 0;
};

// The wanted pixels are this reader's own decoding of the uncompressed source, so what is tested
// is agreement between layouts. A failed ASSERT leaves this function alone: the remaining writes
// are dropped, but the calling test goes on to its next page.
void expect_same_pixels(const std::vector<std::uint8_t>& source, const std::vector<TWrite>& writes, const char* what) {
  const TScratchDir scratch;
  WriteFileBytes(scratch.Path() / "in.tif", source);
  const TCodecRead original = ReadTiff(source);
  ASSERT_FALSE(original.Aborting) << what << ": " << original.Failure.Text();
  const TPeerImage want = RgbaOf(*original.Bitmap);
  for (const TWrite& write : writes) {
    std::vector<std::string> arguments = {write.Tool};
    // The argument order differs: convert applies its settings to an image already read, so the
    // input precedes them, while tiffcp expects its options before the input. The output comes
    // last for both.
    if (write.Tool == "convert") arguments.push_back(scratch.File("in.tif"));
    arguments.insert(arguments.end(), write.Options.begin(), write.Options.end());
    if (write.Tool == "tiffcp") arguments.push_back(scratch.File("in.tif"));
    arguments.push_back(scratch.File("out.tif"));
    std::string shown;
    for (const std::string& option : write.Options) shown += " " + option;
    const TProgramRun run = RunProgram(arguments);
    ASSERT_EQ(run.ExitCode, 0) << write.Tool << shown << ": " << run.Errors;
    const TCodecRead read = ReadTiff(ReadFileBytes(scratch.Path() / "out.tif"));
    ASSERT_FALSE(read.Aborting) << what << ", " << write.Tool << shown << ": " << read.Failure.Text();
    const TRgbaDifference difference = CompareRgba(RgbaOf(*read.Bitmap), want);
    EXPECT_FALSE(difference.SizeMismatch) << what << ", " << write.Tool << shown;
    EXPECT_LE(difference.Color, write.Tolerance) << what << ", " << write.Tool << shown << " " << difference.First
                                                 << " (largest difference " << difference.Color << ")";
    EXPECT_EQ(difference.Alpha, 0) << what << ", " << write.Tool << shown;
  }
}

TEST(TiffPeers, EveryCompressionOfTiffcpGivesTheUncompressedPixels) {
  if (!ProgramAvailable("tiffcp")) GTEST_SKIP() << "tiffcp missing";
  std::vector<TWrite> common = {
      {"tiffcp", {"-c", "lzw"}},      {"tiffcp", {"-c", "zip"}},  {"tiffcp", {"-c", "packbits"}},
      {"tiffcp", {"-c", "none", "-r", "1"}}, {"tiffcp", {"-c", "zip", "-t", "-w", "32", "-l", "16"}},
  };
  // Copied before the predictor variants are added, so that common stays usable for the bilevel
  // page, whose 1-bit samples libtiff's horizontal predictor does not take.
  auto differenced = common;
  for (const char* predicted : {"lzw:2", "zip:2"}) {
    differenced.push_back({"tiffcp", {"-c", predicted}});
    differenced.push_back({"tiffcp", {"-c", predicted, "-t", "-w", "16", "-l", "32"}});
  }
  expect_same_pixels(source_page(1, 16, 1), differenced, "16-bit gray");
  expect_same_pixels(source_page(3, 16, 2), differenced, "48-bit RGB");
  auto planar = differenced;
  planar.push_back({"tiffcp", {"-c", "lzw:2", "-p", "separate"}});
  planar.push_back({"tiffcp", {"-c", "packbits", "-t", "-w", "16", "-l", "16", "-p", "separate"}});
  expect_same_pixels(source_page(3, 8, 2), planar, "RGB");
  expect_same_pixels(source_page(4, 8, 2), planar, "RGBA");
  expect_same_pixels(source_page(1, 8, 1), planar, "gray");
  // The source's strips of 7 rows cannot stay here: libtiff wants JPEG strips whose height is a
  // multiple of the coding block, so the strips are remade with 16 rows.
  expect_same_pixels(source_page(3, 8, 2, true),
                     {{"tiffcp", {"-c", "jpeg:95", "-r", "16"}, 24},
                      {"tiffcp", {"-c", "jpeg:95", "-t", "-w", "32", "-l", "32"}, 24}},
                     "RGB as JPEG");
  auto bilevel = common;
  for (const char* fax : {"g3", "g3:2d", "g3:fill", "g4"}) bilevel.push_back({"tiffcp", {"-c", fax}});
  // The coded bytes are stored with their bits reversed, so the reader must undo the fill order
  // before it decodes the fax codes.
  bilevel.push_back({"tiffcp", {"-c", "g4", "-f", "lsb2msb"}});
  expect_same_pixels(source_page(1, 1, 0), bilevel, "bilevel");
}

TEST(TiffPeers, ImageMagickCompressionsGiveTheUncompressedPixels) {
  if (!ProgramAvailable("convert")) GTEST_SKIP() << "ImageMagick missing";
  expect_same_pixels(source_page(3, 8, 2),
                     {{"convert", {"-compress", "LZW"}},
                      {"convert", {"-compress", "Zip"}},
                      {"convert", {"-compress", "RLE"}},
                      {"convert", {"-define", "tiff:endian=msb", "-compress", "LZW"}},
                     },
                     "RGB");
  expect_same_pixels(source_page(3, 8, 2, true), {{"convert", {"-compress", "JPEG", "-quality", "95"}, 24}},
                     "RGB as JPEG");
  expect_same_pixels(source_page(1, 1, 0), {{"convert", {"-compress", "Group4"}}, {"convert", {"-compress", "Fax"}}},
                     "bilevel");
}

}  // namespace
}  // namespace lumora
