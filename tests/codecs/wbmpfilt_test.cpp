// The wireless bitmap codec: the header's multi-byte integers both ways, rows as lm1g rows, the
// refusals of other types, extension headers, empty and oversized images and integers that could
// not fit; the writer's conversion to 1 bit and its reduction to 255 pixels a side; and the road
// through the dispatcher, which knows the format by its extension only.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "io/lumoraio.h"
#include "tests/codecs/codectesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// Takes the header by value, so the rows are appended to a private copy and the braced lists of
// the callers can be passed straight in.
std::vector<std::uint8_t> wbmp_file(std::vector<std::uint8_t> header, const std::vector<std::uint8_t>& rows) {
  header.insert(header.end(), rows.begin(), rows.end());
  return header;
}

TEST(WbmpRead, RowsAreOneBitRowsWithWhiteAsOne) {
  // 10 x 2: a width of 10 in one byte, rows of two bytes.
  const TCodecRead read = ReadThroughCodec(fiWBMP, wbmp_file({0, 0, 10, 2}, {0xA0, 0x40, 0xFF, 0xC0}));
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  const TLMBitmap& image = *read.Bitmap;
  ASSERT_EQ(image.PixelFormat(), lm1g);
  ASSERT_EQ(image.Width(), 10);
  ASSERT_EQ(image.Height(), 2);
  // The highest bit of a byte is the leftmost pixel. 0xA0 is 1010 0000, so x = 0 and 2 are white;
  // 0x40 is 0100 0000, so in the second byte x = 8 is black and x = 9 is white. The low six bits
  // of that byte are padding.
  const bool white[2][10] = {{true, false, true, false, false, false, false, false, false, true},
                             {true, true, true, true, true, true, true, true, true, true}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x) EXPECT_EQ(image.PixelsBW(x, y), white[y][x]) << x << "," << y;
  EXPECT_EQ(read.Params->BitsPerSample, 1);
  EXPECT_EQ(read.Params->SamplesPerPixel, 1);
  EXPECT_EQ(read.Params->ImageCount(), 1);
  // The four header bytes carry no resolution, so the default from the settings is expected.
  EXPECT_EQ(read.Params->DpiX(), GlobalSettings().DefaultDpiX);
  EXPECT_EQ(read.Percentages.back(), 100);
}

// Each byte of a size holds 7 bits, highest group first, and a set top bit says that another byte
// follows. 0x81 0x48 gives 1 * 128 + 72 = 200, and 0x82 0x80 0x01 gives 2 * 16384 + 0 * 128 + 1 =
// 32769. 127 and 128 sit on either side of the step from one byte to two.
TEST(WbmpRead, MultiByteSizes) {
  struct TCase {
    std::vector<std::uint8_t> Width;
    int Expected;
  };
  for (const TCase& c : {TCase{{0x7F}, 127}, TCase{{0x81, 0x00}, 128}, TCase{{0x81, 0x48}, 200},
                         TCase{{0x82, 0x80, 0x01}, 32769}}) {
    TBytes header;
    header.U8(0).U8(0).Append(c.Width).U8(1);
    // The data ends after the height, so with the last argument true the read must succeed without
    // rows; the sizes are checked in Params, not in the bitmap.
    const TCodecRead read = ReadThroughCodec(fiWBMP, header.Vector(), {}, true);
    EXPECT_FALSE(read.Aborting) << c.Expected;
    EXPECT_EQ(read.Params->Width, c.Expected);
    EXPECT_EQ(read.Params->Height, 1);
  }
}

TEST(WbmpRead, BadHeadersAndCutRows) {
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> File;
    TLMFailure Reason;
  };
  // The sizes choose the reason. Four bytes hold at most 2^28 - 1 = 268435455 a side, which is
  // well formed but TooLarge. 0xE0 0x00 is 96 * 128 = 12288, so a row takes 1536 bytes and the 64
  // given do not fill even one: that is Truncated.
  const TCase cases[] = {
      {"type 1", {1, 0, 8, 1, 0xFF}, TLMFailure::Unsupported},
      {"extension headers", {0, 0x80, 8, 1, 0xFF}, TLMFailure::Unsupported},
      {"width 0", {0, 0, 0, 1}, TLMFailure::BadHeader},
      {"height 0", {0, 0, 8, 0}, TLMFailure::BadHeader},
      {"a width of 5 bytes, beyond 32 bits", {0, 0, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F, 1, 0}, TLMFailure::BadHeader},
      {"the header cut", {0, 0, 0x81}, TLMFailure::Truncated},
      {"the largest size 4 bytes hold", {0, 0, 0xFF, 0xFF, 0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0x7F}, TLMFailure::TooLarge},
      {"far more rows than the file holds", wbmp_file({0, 0, 0xE0, 0x00, 0xE0, 0x00}, std::vector<std::uint8_t>(64)),
       TLMFailure::Truncated},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = ReadThroughCodec(fiWBMP, c.File);
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.What << ": " << read.Failure.Text();
    // A refused file must leave the bitmap empty, unlike the cut file below, which keeps its full
    // height.
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << c.What;
  }
  // Rows cut short: those present stay.
  const TCodecRead cut = ReadThroughCodec(fiWBMP, wbmp_file({0, 0, 8, 3}, {0xFF, 0x0F}));
  // The failure is still reported although the picture is kept: two of three one-byte rows are
  // present, and the missing third reads as black.
  EXPECT_EQ(cut.Failure.Reason, TLMFailure::Truncated);
  ASSERT_EQ(cut.Bitmap->Height(), 3);
  EXPECT_TRUE(cut.Bitmap->PixelsBW(0, 0));
  EXPECT_TRUE(cut.Bitmap->PixelsBW(7, 1));
  EXPECT_FALSE(cut.Bitmap->PixelsBW(0, 2));
}

// 200 needs two size bytes, 0x81 0x48, and 10 needs one, so the header is 5 bytes. A row of 200
// pixels is 25 bytes, which makes 5 + 250 = 255 in total. Both sides are within 255, so the
// picture is not reduced and can be compared pixel by pixel.
TEST(WbmpWrite, HeaderOfMultiByteSizesAndTheRowsAsStored) {
  auto image = PatternImage(lm1g, 200, 10);
  const TCodecWrite write = WriteThroughCodec(fiWBMP, *image);
  ASSERT_FALSE(write.Aborting);
  ASSERT_GE(write.Bytes.size(), 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(write.Bytes.begin(), write.Bytes.begin() + 5),
            (std::vector<std::uint8_t>{0, 0, 0x81, 0x48, 10}));
  EXPECT_EQ(write.Bytes.size(), 5u + 25 * 10);
  const TCodecRead read = ReadThroughCodec(fiWBMP, write.Bytes);
  EXPECT_EQ(read.Params->Width, 200);
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "");
  EXPECT_EQ(write.Percentages.back(), 100);
}

// The longer side becomes 255 and the other follows in proportion: 100 * 255 / 300 = 85. For 2000
// x 3 the height would be 0.38, so it is held at 1, since a height of 0 is refused on reading. 255
// x 255 is the largest size left alone.
TEST(WbmpWrite, LargeImagesAreReducedToFit255) {
  struct TCase {
    int Width, Height, WrittenWidth, WrittenHeight;
  };
  for (const TCase& c : {TCase{300, 100, 255, 85}, TCase{100, 300, 85, 255}, TCase{255, 255, 255, 255},
                         TCase{2000, 3, 255, 1}}) {
    auto image = PatternImage(lm24RGB, c.Width, c.Height);
    const TCodecWrite write = WriteThroughCodec(fiWBMP, *image);
    ASSERT_FALSE(write.Aborting) << c.Width;
    const TCodecRead read = ReadThroughCodec(fiWBMP, write.Bytes);
    EXPECT_EQ(read.Bitmap->Width(), c.WrittenWidth) << c.Width << " x " << c.Height;
    EXPECT_EQ(read.Bitmap->Height(), c.WrittenHeight) << c.Width << " x " << c.Height;
    // The reduction and the change to 1 bit must happen on a copy, so size and format of the
    // source are checked after the write.
    EXPECT_EQ(image->Width(), c.Width) << "the caller's image is not changed";
    EXPECT_EQ(image->PixelFormat(), lm24RGB);
  }
}

// The light colour must come back white and the dark one black at every pixel, so a conversion
// that scattered dots to imitate brightness would fail here. The width of 9 puts the last pixel of
// a row in a second byte.
TEST(WbmpWrite, TwoColourImagesKeepTheirPicture) {
  TLMBitmap image(9, 4, lm24RGB);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) image.SetPixels24(x, y, (x + y) % 3 == 0 ? CreateRGB(250, 240, 10) : CreateRGB(20, 0, 90));
  const TCodecRead read = ReadThroughCodec(fiWBMP, WriteThroughCodec(fiWBMP, image).Bytes);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 9; ++x) EXPECT_EQ(read.Bitmap->PixelsBW(x, y), (x + y) % 3 == 0) << x << "," << y;
}

// Saved by its extension and read back by it: the content alone names no format.
TEST(WbmpDispatcher, FilesAreKnownByTheirExtension) {
  const TScratchDir scratch;
  const std::string path = scratch.File("picture.wbmp");
  auto image = PatternImage(lm1g, 33, 7);
  TLumoraIO io(*image);
  io.SaveToFile(path);
  ASSERT_FALSE(io.Aborting());
  // The same file is asked about twice: the content gives fiUnknown, and the format is found when
  // the extension may be used. Read is given the path for that reason.
  EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmContentOnly), fiUnknown);
  EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmFallbackToExtension), fiWBMP);
  TLMBitmap read;
  ASSERT_TRUE(read.Read(path));
  EXPECT_EQ(read.LastFileType(), fiWBMP);
  EXPECT_EQ(CompareRgba(RgbaOf(read), RgbaOf(*image)).First, "");
}

}  // namespace
}  // namespace lumora
