// Every format of the codec table that can both write and read: an image of every pixel format,
// written with the default record and read back, shows the colours it had (as the image container
// shows them). Lossless formats must match exactly; lossy ones stay within their allowance, and
// black-and-white ones match the 1-bit picture their writer makes of the image.
// A codec added to the table is covered here without further code; a lossy or black-and-white one
// adds its row.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

#include "codecs/lmcodectable.h"
#include "codecs/lmwritesource.h"
#include "io/lumoraio.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;

// How far a lossy format may be from the source: the largest and the mean sample difference, and
// the pixel formats it keeps exactly all the same (a palette format keeps palettes and grays).
struct TAllowance {
  int Max = 0;
  double Mean = 0;
  TLMPixelFormatSet Exact{};
};
const std::map<TIOFormatId, TAllowance> kLossy = {
    {fiJPEG, {96, 3.0}},
    {fiGIF, {48, 6.0, {TLMPixelFormat::lm1g, TLMPixelFormat::lm8p, TLMPixelFormat::lm8g, TLMPixelFormat::lm16g}}},
    {fiHDPhoto, {96, 4.0}},  // HdpQuality 80
};
const std::set<TIOFormatId> kBlackAndWhite = {fiWBMP};

constexpr std::array kPixelFormats = {TLMPixelFormat::lm1g,  TLMPixelFormat::lm8p,    TLMPixelFormat::lm8g,
                                      TLMPixelFormat::lm16g, TLMPixelFormat::lm24RGB, TLMPixelFormat::lm32f,
                                      TLMPixelFormat::lmCMYK, TLMPixelFormat::lmRGB48, TLMPixelFormat::lmCIELab,
                                      TLMPixelFormat::lm32RGB};
static_assert(kPixelFormats.size() == kPixelFormatCount - 1);  // all but lmNull

// Encodings a writer has besides the one its default record chooses; each is written too. A
// lossy one is held to the allowance given (CCITT asked for an image that is not 1-bit is
// written uncompressed, so it stays exact).
struct TEncoding {
  const char* Name;
  TParamsSetup Setup;
  const TAllowance* Loss = nullptr;
};
const TAllowance kJpegLoss = kLossy.at(fiJPEG);
TParamsSetup tiff_compression(std::uint8_t code) {
  return [code](TIOParams& params) { params.TiffCompression = code; };
}
const std::map<TIOFormatId, std::vector<TEncoding>> kEncodings = {
    {fiTIFF,
     {{"Huffman", tiff_compression(1)},
      {"Group 3 Fax", tiff_compression(2)},
      {"Group 3 Fax 2D", tiff_compression(3)},
      {"Group 4 Fax", tiff_compression(4)},
      {"LZW", tiff_compression(5)},
      {"Jpeg v5", tiff_compression(6), &kJpegLoss},
      {"Jpeg", tiff_compression(7), &kJpegLoss},
      {"PackBits RLE", tiff_compression(8)},
      {"ZIP", tiff_compression(9)},
      {"Deflate", tiff_compression(10)}}},
};

// Every encoding of a codec: the default record's first.
std::vector<TEncoding> encodings_of(const TLMCodecEntry& codec) {
  const auto lossy = kLossy.find(codec.Id);
  std::vector<TEncoding> all = {{"default", {}, lossy == kLossy.end() ? nullptr : &lossy->second}};
  if (const auto more = kEncodings.find(codec.Id); more != kEncodings.end())
    all.insert(all.end(), more->second.begin(), more->second.end());
  return all;
}

void expect_within(const TPeerImage& got, const TPeerImage& want, const TAllowance& loss, const std::string& what) {
  ASSERT_FALSE(CompareRgba(got, want).SizeMismatch) << what;
  int largest = 0;
  double sum = 0;
  for (std::size_t i = 0; i < want.Samples.size(); ++i) {
    const int difference = std::abs(got.Samples[i] - want.Samples[i]);
    largest = std::max(largest, difference);
    sum += difference;
  }
  EXPECT_LE(largest, loss.Max) << what;
  EXPECT_LE(sum / static_cast<double>(want.Samples.size()), loss.Mean) << what;
}

TEST(CodecRoundTrip, EveryWritableFormatKeepsEveryPixelFormatsColours) {
  int formats = 0;
  for (const TLMCodecEntry& codec : CodecTable()) {
    if (codec.Save == nullptr || codec.Load == nullptr) continue;
    ++formats;
    for (const TEncoding& encoding : encodings_of(codec)) {
      for (const TLMPixelFormat format : kPixelFormats) {
        auto image = PatternImage(format, 29, 17);
        const TCodecWrite write = WriteThroughCodec(codec.Id, *image, encoding.Setup);
        const std::string what = "format " + std::to_string(codec.Id) + " (" + encoding.Name + "), pixel format " +
                                 std::to_string(static_cast<int>(format));
        ASSERT_FALSE(write.Aborting) << what;
        const TCodecRead read = ReadThroughCodec(codec.Id, write.Bytes);
        ASSERT_FALSE(read.Aborting) << what;
        const TLMOneBitImage oneBit = MakeOneBitImage(*image);
        const TPeerImage got = RgbaOf(*read.Bitmap);
        const TPeerImage want = RgbaOf(kBlackAndWhite.contains(codec.Id) ? *oneBit.Image : *image);
        if (encoding.Loss == nullptr || encoding.Loss->Exact.Contains(format))
          EXPECT_EQ(CompareRgba(got, want).First, "") << what;
        else
          expect_within(got, want, *encoding.Loss, what);
      }
    }
  }
  EXPECT_GE(formats, 2);
}

// The dispatcher finds BMP and PNG through its tables: written by the image container, a file
// loads back by its extension and, under a foreign one, by its content.
TEST(CodecRoundTrip, BmpAndPngFilesLoadThroughTheDispatcher) {
  const TScratchDir scratch;
  for (const auto& [id, extension] : {std::pair{fiBMP, ".bmp"}, std::pair{fiPNG, ".png"}}) {
    auto image = PatternImage(TLMPixelFormat::lm24RGB, 23, 11);
    TMemoryStream written;
    ASSERT_TRUE(image->WriteToStream(written, id)) << extension;
    for (const std::string& name : {std::string("picture") + extension, std::string("picture.dat")}) {
      written.SaveToFile(scratch.File(name));
      TLMBitmap read;
      ASSERT_TRUE(read.Read(scratch.File(name))) << name;
      EXPECT_EQ(read.LastFileType(), id) << name;
      EXPECT_EQ(CompareRgba(RgbaOf(read), RgbaOf(*image)).First, "") << name;
    }
  }
}

// A multi-page PCX saved a page at a time into one stream, each page after the last, keeps all three.
TEST(CodecRoundTrip, DcxKeepsEachOfThreePages) {
  const std::array formats = {TLMPixelFormat::lm1g, TLMPixelFormat::lm8p, TLMPixelFormat::lmRGB48};
  std::vector<std::unique_ptr<TLMBitmap>> pages;
  TMemoryStream stream;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    pages.push_back(PatternImage(formats[i], 20 + static_cast<int>(i), 9));
    TLumoraIO io(*pages.back());
    io.Params().SetImageIndex(static_cast<int>(i));
    stream.SetPosition(0);
    io.SaveToStream(stream, fiDCX);
    ASSERT_FALSE(io.Aborting()) << i;
  }
  for (std::size_t i = 0; i < formats.size(); ++i) {
    TLMBitmap read;
    TIOParams params;
    params.SetImageIndex(static_cast<int>(i));
    stream.SetPosition(0);
    ASSERT_TRUE(read.ReadFromStream(stream, fiDCX, &params)) << i;
    EXPECT_EQ(params.ImageCount(), 3);
    EXPECT_EQ(CompareRgba(RgbaOf(read), RgbaOf(*pages[i])).First, "") << i;
  }
}

}  // namespace
}  // namespace lumora
