// Editing operations of the image container. Every behavioural case runs at lmMemory and at lmFile
// (rows behind file views), which must give the same pixels; the cases are the ones that define
// each operation: clipping and bit offsets of CopyRectTo, alignment of Resize, borders, crops, the
// alpha arithmetic, platform bitmaps and masks, resampling sizes, and exact quarter turns.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "image/lmsubbitmap.h"
#include "image/lmxbitmaps.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TLMLocation;

// Fixture for the parameterised cases: GetParam() is the storage location, and Make, Noise and
// Grid build images that are already there. A case states its expected pixels once and so holds
// both locations to the same result.
class EditAtLocation : public ::testing::TestWithParam<TLMLocation> {
protected:
  // Has to run before the first Make, because file-backed images create their buffers in
  // TempDirectory.
  void SetUp() override { GlobalSettings().TempDirectory = FScratch.Path().string(); }

  // A bitmap at the location under test whose byte s of row y is value(x, y, s) (x = s / bytes per pixel).
  std::unique_ptr<TLMBitmap> Make(int width, int height, TLMPixelFormat format,
                                  const std::function<int(int x, int y, int s)>& value = {}) const {
    auto image = std::make_unique<TLMBitmap>();
    // The threshold must be set before Allocate. With 0 even a 1 × 1 image qualifies for a file;
    // with the largest value no size does, so the image stays in memory.
    image->SetMinFileSize(GetParam() == lmFile ? 0 : std::numeric_limits<std::int64_t>::max());
    image->SetLocation(GetParam());
    EXPECT_TRUE(image->Allocate(width, height, format));
    // Guards the whole suite: if allocation fell back to another place, the file run would
    // silently repeat the memory run.
    EXPECT_EQ(image->Location(), GetParam());
    // Row length at 8-bit alignment, so only bytes that hold pixels are written: 13 pixels of lm1g
    // give 2 bytes, 3 pixels of lm24RGB give 9.
    const auto bytes = RowLength(width, BitCountOf(format), 8);
    // lm1g has BitCount / 8 = 0, which would make s / pixelBytes a division by zero. With 1, x is
    // simply the byte index for that format.
    const int pixelBytes = std::max(BitCountOf(format) / 8, 1);
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<std::uint8_t*>(image->ScanLine(y));
      // An empty function is not called (that would throw std::bad_function_call); the row is
      // zeroed instead.
      for (int s = 0; s < bytes; ++s) row[s] = static_cast<std::uint8_t>(value ? value(s / pixelBytes, y, s) : 0);
    }
    return image;
  }
  // Make asks for the bytes row by row from one generator, so equal size, format and seed give
  // equal images. QuarterTurnsAreExact relies on this to build its reference copy.
  std::unique_ptr<TLMBitmap> Noise(int width, int height, TLMPixelFormat format, unsigned seed) const {
    std::mt19937 random(seed);
    return Make(width, height, format, [&](int, int, int) { return static_cast<int>(random() & 0xFF); });
  }
  // Gray levels 10 × x + y, easy to read back after a move.
  std::unique_ptr<TLMBitmap> Grid(int width, int height) const {
    return Make(width, height, lm8g, [](int x, int y, int) { return 10 * x + y; });
  }

  // Built before SetUp touches the global settings and, as members are destroyed in reverse order,
  // released after FScratch.
  test::TStorageSettingsGuard FGuard;
  test::TScratchDir FScratch;
};

// Lists 8-bit values row by row from the top, so pixel (x, y) is at index y * Width + x. For lm8p
// these are palette indexes, not colours.
std::vector<int> gray_rows(const TLMBitmap& image) {
  std::vector<int> values;
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) values.push_back(image.Pixels8(x, y));
  return values;
}

// Pixels compared exactly: bits of lm1g (not the padding after them), bytes of other formats.
::testing::AssertionResult same_pixels(const TLMBitmap& a, const TLMBitmap& b) {
  // Comes first because the loops below use the dimensions of a for both images; a smaller b would
  // be read out of bounds.
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return ::testing::AssertionFailure() << "different size or format";
  const int bytes = a.BitCount() / 8;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      // lm1g needs its own branch: bytes is 0 there, and memcmp over 0 bytes reports any two
      // pixels as equal.
      const bool same = a.PixelFormat() == lm1g
                            ? a.PixelsBW(x, y) == b.PixelsBW(x, y)
                            : std::memcmp(static_cast<const std::uint8_t*>(a.ScanLine(y)) + x * bytes,
                                          static_cast<const std::uint8_t*>(b.ScanLine(y)) + x * bytes,
                                          static_cast<std::size_t>(bytes)) == 0;
      if (!same) return ::testing::AssertionFailure() << "pixel " << x << ", " << y;
    }
  return ::testing::AssertionSuccess();
}

// Leaves out the bytes that only align a row, so images with different row alignment can be
// compared. Unlike same_pixels it keeps the unused low bits in the last byte of an lm1g row.
std::vector<std::uint8_t> pixel_bytes(const TLMBitmap& image) {
  const auto bytes = RowLength(image.Width(), image.BitCount(), 8);
  std::vector<std::uint8_t> all;
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    all.insert(all.end(), row, row + bytes);
  }
  return all;
}

// ---- copying rectangles ------------------------------------------------------------------------------

TEST_P(EditAtLocation, CopyRectToClipsAgainstBothImages) {
  // Source values are 10 × x + y, so each expected number names the pixel it came from. In the
  // fourth case DstY = -1 drops source row 0: rows 1 and 2 land in destination rows 0 and 1, one
  // column to the right, giving 1, 11 and 2, 12.
  const struct {
    int SrcX, SrcY, DstX, DstY, Width, Height;
    std::vector<int> Expected;  // the 3 × 2 destination, cleared to 0 first
  } kCases[] = {
      {0, 0, 0, 0, 3, 2, {0, 10, 20, 1, 11, 21}},
      {1, 1, 0, 0, 9, 9, {11, 21, 31, 12, 22, 32}},      // source and destination limits
      {0, 0, -2, 0, 5, 1, {20, 30, 40, 0, 0, 0}},       // DstX = -2 starts at source column 2
      {0, 0, 1, -1, 2, 3, {0, 1, 11, 0, 2, 12}},
      {0, 0, 3, 0, 2, 2, {0, 0, 0, 0, 0, 0}},           // entirely beyond the destination
  };
  const auto source = Grid(6, 4);
  for (const auto& c : kCases) {
    // A new zeroed destination for each case, so that pixels outside the clipped rectangle must
    // still read 0.
    auto dest = Make(3, 2, lm8g);
    source->CopyRectTo(*dest, c.SrcX, c.SrcY, c.DstX, c.DstY, c.Width, c.Height);
    EXPECT_EQ(gray_rows(*dest), c.Expected) << c.SrcX << "," << c.SrcY << " -> " << c.DstX << "," << c.DstY;
  }
}

TEST_P(EditAtLocation, CopyRectToMovesBitsAtAnyOffsetAndExpandsThemToColour) {
  // The leftmost pixel is the highest bit: row 0 reads 1011 0011 0100 0, and row 1 is all ones so
  // that its copy shows exactly which bits were written.
  auto source = Make(13, 2, lm1g, [](int, int y, int s) { return y == 0 ? (s == 0 ? 0b10110011 : 0b01000000) : 0xFF; });
  auto bits = Make(16, 2, lm1g);
  // Source columns 2 to 10 go to columns 5 to 13. The two offsets differ within a byte and the run
  // crosses a byte boundary on both sides, so bits have to be shifted and not just copied as
  // bytes.
  source->CopyRectTo(*bits, 2, 0, 5, 0, 9, 2);
  for (int x = 0; x < 16; ++x) {
    const bool inside = x >= 5 && x < 14;
    // Column x came from x - 3 (5 - 2 = 3). Testing inside first keeps x - 3 from going negative
    // for x below 3.
    EXPECT_EQ(bits->PixelsBW(x, 0), inside && source->PixelsBW(x - 3, 0)) << x;
    EXPECT_EQ(bits->PixelsBW(x, 1), inside) << x;
  }
  // Filled with 7 so that pixel 0, left of the copied rectangle, can be told from the white and
  // black that set and clear bits turn into.
  auto colour = Make(4, 1, lm24RGB, [](int, int, int) { return 7; });
  source->CopyRectTo(*colour, 0, 0, 1, 0, 3, 1);
  EXPECT_EQ(colour->Pixels24(0, 0), CreateRGB(7, 7, 7));
  EXPECT_EQ(colour->Pixels24(1, 0), CreateRGB(255, 255, 255));
  EXPECT_EQ(colour->Pixels24(2, 0), CreateRGB(0, 0, 0));
  // Pairs of other formats copy nothing.
  auto gray = Make(3, 1, lm8g, [](int, int, int) { return 9; });
  colour->CopyRectTo(*gray, 0, 0, 0, 0, 3, 1);
  EXPECT_EQ(gray_rows(*gray), (std::vector<int>{9, 9, 9}));
}

TEST_P(EditAtLocation, CopyRectToCarriesAlphaAndWorksWithinOneImage) {
  auto source = Grid(4, 4);
  source->AlphaChannel().Fill(255);
  // The only alpha value below 255, placed at the corner of the copied rectangle: it must arrive
  // at (0, 0) and keep the new channel from being marked Full.
  source->AlphaChannel().SetPixels8(1, 1, 40);
  auto dest = Make(4, 4, lm8g);
  // The last argument asks for alpha too. The destination has no channel yet, so the copy has to
  // create one.
  source->CopyRectTo(*dest, 1, 1, 0, 0, 2, 2, true);
  ASSERT_TRUE(dest->HasAlphaChannel());
  EXPECT_EQ(dest->AlphaChannelOrNil()->Pixels8(0, 0), 40);
  EXPECT_FALSE(dest->AlphaChannelOrNil()->Full());

  auto image = Grid(3, 4);
  // Source rows 0 to 2 go to rows 1 to 3. Copying from the top down would overwrite row 1 before
  // it was read and repeat row 0 all the way; the expected rows show each one moved once.
  image->CopyRectTo(*image, 0, 0, 0, 1, 3, 3);  // everything one row down, overlapping
  EXPECT_EQ(gray_rows(*image), (std::vector<int>{0, 10, 20, 0, 10, 20, 1, 11, 21, 2, 12, 22}));
}

// ---- canvas --------------------------------------------------------------------------------------------

TEST_P(EditAtLocation, ResizePlacesTheContentByAlignment) {
  // Alignment 0 keeps the content at the left or top, 1 centres it, 2 moves it to the right or
  // bottom. Going from 2 to 4 columns with alignment 1 gives an offset of (4 - 2) / 2 = 1.
  const struct {
    int Width, Height, HorizAlign, VertAlign;
    std::vector<int> Expected;  // 99 is the fill value
  } kCases[] = {
      {3, 2, 0, 0, {0, 10, 99, 1, 11, 99}},
      {3, 3, 2, 2, {99, 99, 99, 99, 0, 10, 99, 1, 11}},
      {4, 2, 1, 0, {99, 0, 10, 99, 99, 1, 11, 99}},  // one on each side
      {1, 1, 2, 2, {11}},                              // shrinking keeps the bottom right
  };
  for (const auto& c : kCases) {
    auto image = Grid(2, 2);
    image->AlphaChannel().Fill(255);
    image->Resize(c.Width, c.Height, 99, 0, c.HorizAlign, c.VertAlign);
    ASSERT_EQ(image->Width(), c.Width);
    EXPECT_EQ(gray_rows(*image), c.Expected) << c.Width << " x " << c.Height;
    // The alpha channel went along, with 0 where the image got fill.
    const TLMBitmap& alpha = *image->AlphaChannelOrNil();
    // 99 can serve as the marker for fill because a 2 × 2 grid holds only 0, 1, 10 and 11.
    for (int y = 0; y < c.Height; ++y)
      for (int x = 0; x < c.Width; ++x)
        EXPECT_EQ(alpha.Pixels8(x, y), c.Expected[y * c.Width + x] == 99 ? 0 : 255);
  }
}

TEST_P(EditAtLocation, BordersAndCrops) {
  auto image = Grid(3, 2);
  // The margins are left, top, right, bottom, then the fill value: 3 × 2 grows to 4 × 3 with a
  // column of 5 on the left and a row of 5 at the bottom.
  image->ResizeBorders(1, 0, 0, 1, 5);
  EXPECT_EQ(gray_rows(*image), (std::vector<int>{5, 0, 10, 20, 5, 1, 11, 21, 5, 5, 5, 5}));
  // Takes one column from each side and the bottom row, 4 × 3 to 2 × 2. The right column removed
  // here is original content (20 and 21), not border.
  image->ResizeBorders(-1, 0, -1, -1, 5);  // negative margins take them away again
  EXPECT_EQ(gray_rows(*image), (std::vector<int>{0, 10, 1, 11}));
  // Removing 2 columns from a width of 2 leaves nothing, and the result is an empty image.
  image->ResizeBorders(-2, 0, 0, 0, 5);
  EXPECT_TRUE(image->IsEmpty());

  auto cropped = Grid(4, 3);
  cropped->AlphaChannel().SetPixels8(2, 1, 7);
  // Keeps columns 1 and 2 and rows 1 and 2 of the 4 × 3 grid. The alpha value set at (2, 1) moves
  // by the same offset and is found at (1, 0).
  cropped->Crop(1, 1, 2, 5);  // clipped to the image
  EXPECT_EQ(gray_rows(*cropped), (std::vector<int>{11, 21, 12, 22}));
  EXPECT_EQ(cropped->AlphaChannelOrNil()->Pixels8(1, 0), 7);
  cropped->Crop(1, 0, 0, 1);  // inverted: nothing
  // The right and bottom of a TRect are exclusive, so {0, 0, 2, 2} covers the 2 × 2 image
  // completely.
  cropped->Crop(TRect{0, 0, 2, 2});  // the whole image: nothing
  EXPECT_EQ(gray_rows(*cropped), (std::vector<int>{11, 21, 12, 22}));
}

// ---- alpha ---------------------------------------------------------------------------------------------

TEST_P(EditAtLocation, MergeAlphaWithColorFloorsTowardTheBackground) {
  // The rule is background + floor((value - background) × alpha / 256). At alpha 255 a difference
  // of 100 gives floor(99.6) = 99, hence 199, while -50 gives floor(-49.8) = -50, hence exactly
  // 50. Rounding toward zero would break the second and the last case.
  const struct {
    int Value, Background, Alpha, Expected;
  } kCases[] = {
      {200, 100, 255, 199},  // above the background: one level lower at full alpha
      {50, 100, 255, 50},    // below: unchanged
      {200, 100, 0, 100},
      {200, 100, 128, 150},  // 100 + floor(100 × 128 / 256)
      {51, 100, 128, 75},    // 100 + floor(-49 × 128 / 256) = 100 - 25
  };
  for (const auto& c : kCases) {
    auto image = Make(1, 1, lm24RGB, [&](int, int, int) { return c.Value; });
    image->AlphaChannel().SetPixels8(0, 0, static_cast<std::uint8_t>(c.Alpha));
    image->MergeAlphaWithColor(RGBColor(c.Background, c.Background, c.Background));
    EXPECT_EQ(image->Pixels24(0, 0), CreateRGB(c.Expected, c.Expected, c.Expected))
        << c.Value << " on " << c.Background << " at " << c.Alpha;
  }
}

TEST_P(EditAtLocation, FeatherAlphaEdgesRampsAndSmooths) {
  // Radius 0 only smooths: every non-zero alpha becomes the mean of its four neighbours, pixels
  // beside the image count as 0 and rows beyond it repeat the edge row.
  auto column = Make(1, 4, lm8g);
  // Left and right neighbours count as 0 in a one-pixel column. Row 0: (255 + 0) / 4 = 63; row 1
  // is zero and stays so; row 2: (0 + 255) / 4 = 63; row 3: (255 + 255) / 4 = 127. The 127 also
  // shows that the means use the old values: with the new 63 above it, row 3 would give 79.
  const int values[] = {255, 0, 255, 255};
  for (int y = 0; y < 4; ++y) column->AlphaChannel().SetPixels8(0, y, static_cast<std::uint8_t>(values[y]));
  column->FeatherAlphaEdges(0);
  EXPECT_EQ(gray_rows(*column->AlphaChannelOrNil()), (std::vector<int>{63, 0, 63, 127}));

  auto image = Make(21, 21, lm24RGB);
  image->AlphaChannel().Fill(255);
  image->FeatherAlphaEdges(4);
  const TLMBitmap& alpha = *image->AlphaChannelOrNil();
  EXPECT_FALSE(alpha.Full());
  // The centre is 10 pixels from every edge, out of reach of radius 4, and must stay opaque.
  EXPECT_EQ(alpha.Pixels8(10, 10), 255);
  // Only the shape of the ramp is fixed, not its values: alpha never falls from the edge to the
  // centre, and the corner, close to two edges, is lower than the middle of a side.
  for (int x = 1; x <= 10; ++x) EXPECT_GE(alpha.Pixels8(x, 10), alpha.Pixels8(x - 1, 10)) << x;
  EXPECT_LT(alpha.Pixels8(0, 10), 80);
  EXPECT_LT(alpha.Pixels8(0, 0), alpha.Pixels8(0, 10));
}

TEST_P(EditAtLocation, SynchronizeRGBAMovesTheFourthBytes) {
  // The colour bytes are 30 and the fourth byte is 100 × x + y, at most 201, so the alpha values
  // can be traced to their pixels after the move.
  auto image = Make(3, 2, lm32RGB, [](int x, int y, int s) { return s % 4 == 3 ? 100 * x + y : 30; });
  // The first argument chooses the direction, true being from the fourth bytes into the alpha
  // channel. With the second one set the image also drops to lm24RGB.
  image->SynchronizeRGBA(true, true);
  EXPECT_EQ(image->PixelFormat(), lm24RGB);
  ASSERT_TRUE(image->HasAlphaChannel());
  EXPECT_EQ(gray_rows(*image->AlphaChannelOrNil()), (std::vector<int>{0, 100, 200, 1, 101, 201}));
  EXPECT_EQ(image->Pixels24(2, 1), CreateRGB(30, 30, 30));

  auto opaque = Make(2, 1, lm32RGB, [](int, int, int) { return 255; });
  // Without the second argument the image stays lm32RGB, which the Pixels32 check below needs.
  // Fourth bytes that are all 255 must give a channel marked Full.
  opaque->SynchronizeRGBA(true);
  EXPECT_TRUE(opaque->AlphaChannelOrNil()->Full());
  opaque->AlphaChannel().SetPixels8(1, 0, 9);
  // The opposite direction: the 9 just set in the channel is written to the fourth byte of pixel
  // 1.
  opaque->SynchronizeRGBA(false);
  EXPECT_EQ(opaque->Pixels32(1, 0).a, 9);
}

// ---- platform bitmaps and drawing surfaces ---------------------------------------------------------

TEST_P(EditAtLocation, PlatformBitmapsRoundTrip) {
  for (const TLMPixelFormat format : {lm1g, lm8p, lm24RGB, lm32RGB}) {
    const auto image = Noise(7, 5, format, 3);
    if (format == lm8p)
      for (int i = 0; i < 256; ++i) image->SetPaletteColor(i, CreateRGB(i, 255 - i, i / 2));
    TBitmap platform;
    image->CopyToTBitmap(platform);
    // Starts with another size and format, so both must be taken over from the platform bitmap.
    auto back = Make(1, 1, lm8g);
    back->CopyFromTBitmap(platform);
    ASSERT_EQ(back->PixelFormat(), format);
    EXPECT_EQ(pixel_bytes(*back), pixel_bytes(*image)) << static_cast<int>(format);
    if (format == lm8p) {
      EXPECT_EQ(back->GetPaletteColor(200), CreateRGB(200, 55, 100));
    }
  }
  // A 1-bit platform bitmap with colours becomes indexes into them.
  TBitmap twoColours(3, 1, TPixelFormat::pf1bit);
  // The entries are in blue, green, red order, so index 0 is red and index 1 is blue.
  const TRGBQuad table[] = {{0, 0, 255, 0}, {255, 0, 0, 0}};
  twoColours.SetColorTable(table);
  // Sets only the second highest bit, which is pixel 1 and therefore index 1, blue.
  twoColours.ScanLine(0)[0] = 0b01000000;
  auto image = Make(1, 1, lm8g);
  image->CopyFromTBitmap(twoColours);
  ASSERT_EQ(image->PixelFormat(), lm8p);
  EXPECT_EQ(gray_rows(*image), (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(image->Pixels(1, 0), CreateRGB(0, 0, 255));
}

TEST_P(EditAtLocation, DrawingSurfacesAreCopiedIn) {
  TLMDibbitmap dib;
  ASSERT_TRUE(dib.Allocate(5, 3, lm24RGB));
  // Five pixels of three bytes make 15 bytes a row; the largest value, 14 × 16 + 2 = 226, still
  // fits a byte.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 15; ++x) static_cast<std::uint8_t*>(dib.ScanLine(y))[x] = static_cast<std::uint8_t>(x * 16 + y);
  auto image = Make(1, 1, lm8g);
  image->CopyFromDibBitmap(dib);
  ASSERT_EQ(image->PixelFormat(), lm24RGB);
  // Pixel 4 starts at byte 12, so row 2 gives 12 × 16 + 2 = 194, then 210 and 226.
  EXPECT_EQ(image->Pixels24(4, 2), (TRGB{194, 210, 226}));
}

// ---- resampling and rotation ------------------------------------------------------------------------

TEST_P(EditAtLocation, ResampleComputesTheSizeAndRefusesToEnlargeWhenAsked) {
  auto image = Noise(40, 30, lm24RGB, 4);
  image->Resample(40, 20, TResampleFilter::rfFastLinear, false, true);  // width not smaller: nothing
  EXPECT_EQ(image->Width(), 40);
  // Keeping the proportions fits 40 × 30 into 20 × 20: the smaller of the factors 20 / 40 and 20 /
  // 30 is 0.5, giving 20 × 15.
  image->Resample(20, 20, TResampleFilter::rfTriangle, true, true);
  EXPECT_EQ(image->Width(), 20);
  EXPECT_EQ(image->Height(), 15);
  EXPECT_EQ(image->Location(), GetParam());
  image->Resample(0.5, TResampleFilter::rfLanczos3);
  EXPECT_EQ(image->Width(), 10);
  EXPECT_EQ(image->Height(), 8);  // Round(7.5): ties to even
}

TEST_P(EditAtLocation, QuarterTurnsAreExact) {
  for (const TLMPixelFormat format : {lm1g, lm8g, lm24RGB, lmRGB48}) {
    // The same seed twice gives an untouched reference for the image that is turned.
    auto original = Noise(7, 3, format, 5);
    auto image = Noise(7, 3, format, 5);
    // Marks the top right corner in alpha as well, so the channel can be seen to turn with the
    // pixels.
    image->AlphaChannel().SetPixels8(6, 0, 3);
    image->Rotate(90);
    ASSERT_EQ(image->Width(), 3);
    ASSERT_EQ(image->Height(), 7);
    EXPECT_EQ(image->Pixels(0, 0), original->Pixels(6, 0)) << "the top right corner goes to the top left";
    EXPECT_EQ(image->AlphaChannelOrNil()->Pixels8(0, 0), 3);
    image->Rotate(-90);
    EXPECT_TRUE(same_pixels(*image, *original)) << static_cast<int>(format);
    image->Rotate(180);
    // 540 is 180 plus a whole turn, so the two calls together add up to two full turns and must
    // restore the image.
    image->Rotate(540);
    EXPECT_TRUE(same_pixels(*image, *original)) << static_cast<int>(format);
  }
}

TEST_P(EditAtLocation, OtherAnglesFillTheBoundingBox) {
  auto image = Make(20, 10, lm24RGB, [](int, int, int) { return 200; });
  // Called only to create the channel. A new one is opaque, which is why the centre reads 255
  // afterwards although nothing was written to it.
  image->AlphaChannel();
  image->Rotate(45, true, clBlue);
  // 30 × 0.7071 = 21.2, rounded up to 22. The corner of that box lies outside the turned image and
  // gets the fill colour with alpha 0; the centre keeps both its values.
  EXPECT_EQ(image->Width(), 22);  // ceil((20 + 10) × cos 45°)
  EXPECT_EQ(image->Height(), 22);
  EXPECT_EQ(image->Pixels24(0, 0), CreateRGB(0, 0, 255));
  EXPECT_EQ(image->Pixels24(11, 11), CreateRGB(200, 200, 200));
  EXPECT_EQ(image->AlphaChannelOrNil()->Pixels8(0, 0), 0);
  EXPECT_EQ(image->AlphaChannelOrNil()->Pixels8(11, 11), 255);
}

// ---- sub-bitmaps ---------------------------------------------------------------------------------------

TEST_P(EditAtLocation, SubBitmapsWriteThemselvesBack) {
  auto parent = Make(6, 4, lm24RGB, [](int, int, int) { return 100; });
  {
    // Covers columns 2 to 4 and rows 1 and 2, converted to gray. The parent gets the changes when
    // sub is destroyed at the end of the block, so the parent is checked only after it.
    auto sub = CreateSubBitmap(*parent, TRect{2, 1, 5, 3}, lm8g);
    ASSERT_EQ(sub->Width(), 3);
    ASSERT_EQ(sub->PixelFormat(), lm8g);
    EXPECT_EQ(sub->Pixels8(0, 0), 100);
    sub->Fill(30);
  }
  EXPECT_EQ(parent->Pixels24(2, 1), CreateRGB(30, 30, 30));
  EXPECT_EQ(parent->Pixels24(1, 1), CreateRGB(100, 100, 100));
  {
    // With lmNull and the last argument true the sub-bitmap is lm32RGB, and writing it back blends
    // by alpha: 255 replaces the parent pixel, 51 moves it a fifth of the way.
    auto overlay = CreateSubBitmap(*parent, TRect{0, 0, 2, 1}, lmNull, true);
    ASSERT_EQ(overlay->PixelFormat(), lm32RGB);
    overlay->SetPixels32(0, 0, TRGBA{250, 250, 250, 255});
    overlay->SetPixels32(1, 0, TRGBA{200, 200, 200, 51});
  }
  EXPECT_EQ(parent->Pixels24(0, 0), CreateRGB(250, 250, 250));
  EXPECT_EQ(parent->Pixels24(1, 0), CreateRGB(120, 120, 120));  // 100 + (200 - 100) × 51 / 255
  EXPECT_EQ(parent->Pixels24(2, 0), CreateRGB(100, 100, 100));  // outside the rectangle
}

// The suffix becomes part of the test name and has to be unique. Another location added here would
// also be called File until it gets a name of its own.
INSTANTIATE_TEST_SUITE_P(Storage, EditAtLocation, ::testing::Values(lmMemory, lmFile),
                         [](const auto& info) { return info.param == lmMemory ? "Memory" : "File"; });

}  // namespace
}  // namespace lumora
