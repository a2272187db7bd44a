// The BMP codec on files made here field by field: every header variant and bit depth, bit fields,
// top-down rows, both 1-bit palettes, RLE4/RLE8 escapes, 32-bit alpha, native pixel formats, the
// headerless form, damaged and hostile files; and the writer's header, bit depth, palette,
// run-length and alpha choices, read back.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "codecs/bmpfilt.h"
#include "codecs/bmprle.h"
#include "image/lmmask.h"
#include "image/lmsettings.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "tests/codecs/codectesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// Entry i is the colour of index i, so a wrong index shows up as a wrong colour. The entries are
// neither gray nor in brightness order, and the list has fewer entries than 4 or 8 bits allow.
const std::vector<TRGB> kPalette4 = {kRed, kGreen, kBlue, kWhite};

// ---- files made field by field ----------------------------------------------------------------------

struct TBmpFile {
  // False leaves out the 14 bytes before the info header, so the file begins with the header size
  // itself.
  bool FileHeader = true;
  // The value is written into the header's first field and is also the length the header is cut or
  // padded to; 12 switches make_bmp to the layout with 16-bit sizes.
  std::uint32_t HeaderSize = 40;
  std::int32_t Width = 5, Height = 3;  // a negative height stores the rows top-down
  int BitCount = 8;
  std::uint32_t Compression = 0;
  // With 0, make_bmp writes the palette's real size; another value is written as it stands, even
  // if it disagrees with Palette. In headers below 36 bytes the field does not exist and the value
  // has no effect.
  std::uint32_t ColorsUsed = 0;
  std::int32_t PixelsPerMeter = 3780;
  // It is written at whatever BitCount says, so a file above 8 bits has to clear it or the entries
  // land between the header and the pixels.
  std::vector<TRGB> Palette = kPalette4;
  std::vector<std::uint32_t> MasksAfterHeader;   // 40-byte header with bit fields
  // They follow the first 40 bytes, so HeaderSize decides how many survive: 40 keeps none, 52
  // keeps three and 56 keeps all four.
  std::array<std::uint32_t, 4> HeaderMasks{};     // headers of 52 bytes and more
  // The bytes go in unchanged, so padding and row order are the caller's business: uncompressed
  // rows come from stored_rows, run-length code is given by hand.
  std::vector<std::uint8_t> Data;                 // the pixel data as stored
  std::int64_t FileSize = -1;                     // -1: the real size
};

// Headers that name a colour count get the palette's size; the others (the core header and those
// too short for the field) are followed by a palette of 2^bits entries.
std::vector<std::uint8_t> make_bmp(const TBmpFile& file) {
  // The colour count sits at bytes 32 to 35 of the info header, so a header has to be at least 36
  // bytes long to hold it.
  const bool countGiven = file.HeaderSize >= 36;
  const std::uint32_t colorsUsed = file.ColorsUsed != 0 || !countGiven ? file.ColorsUsed
                                                                        : static_cast<std::uint32_t>(file.Palette.size());
  std::vector<TRGB> palette = file.Palette;
  // Without a count the palette's length follows from the bit depth alone. At 8 bits the four
  // colours grow to 256 entries; leaving them at four would make a reader take pixel data for
  // palette entries.
  if (!countGiven && !palette.empty()) palette.resize(std::size_t{1} << file.BitCount);
  TBytes info;
  info.U32LE(file.HeaderSize);
  if (file.HeaderSize == 12) {
    // The core header is complete here at 4 + 4 × 2 = 12 bytes. Its sizes have 16 bits, and it has
    // no field for compression, resolution or colour count.
    info.U16LE(static_cast<unsigned>(file.Width)).U16LE(static_cast<unsigned>(file.Height)).U16LE(1).U16LE(file.BitCount);
  } else {
    info.U32LE(static_cast<std::uint32_t>(file.Width)).U32LE(static_cast<std::uint32_t>(file.Height)).U16LE(1);
    info.U16LE(file.BitCount).U32LE(file.Compression).U32LE(static_cast<std::uint32_t>(file.Data.size()));
    info.U32LE(static_cast<std::uint32_t>(file.PixelsPerMeter)).U32LE(static_cast<std::uint32_t>(file.PixelsPerMeter));
    info.U32LE(colorsUsed).U32LE(0);
    for (const std::uint32_t mask : file.HeaderMasks) info.U32LE(mask);
    // The fields above always come to 40 + 16 = 56 bytes. They are cut to HeaderSize when it is
    // smaller (16 keeps everything up to the bit count) and padded when it is larger, so one
    // layout serves all the sizes except 12.
    TBytes header;
    const std::vector<std::uint8_t> all = info;
    header.Append(std::vector<std::uint8_t>(all.begin(), all.begin() + std::min<std::size_t>(all.size(), file.HeaderSize)));
    info = header.PadTo(file.HeaderSize);
  }
  // These masks lie outside the header, between it and the palette, and are not counted in
  // HeaderSize; they do move the pixel data, since info.Size() below includes them.
  for (const std::uint32_t mask : file.MasksAfterHeader) info.U32LE(mask);
  for (const TRGB c : palette) {
    info.U8(c.b).U8(c.g).U8(c.r);
    // Palette entries take four bytes, blue first, but three after a core header.
    if (file.HeaderSize != 12) info.U8(0);
  }
  TBytes bytes;
  if (file.FileHeader) {
    // Here info already holds header, masks and palette. For the default 8-bit file that is 14 +
    // 40 + 4 × 4 = 70, and with 24 bytes of pixels the file is 94 bytes long.
    const std::size_t offset = 14 + info.Size();
    const std::int64_t size = file.FileSize >= 0 ? file.FileSize : static_cast<std::int64_t>(offset + file.Data.size());
    bytes.Text("BM").U32LE(static_cast<std::uint32_t>(size)).U32LE(0).U32LE(static_cast<std::uint32_t>(offset));
  }
  return bytes.Append(info).Append(file.Data);
}

// Rows of width values of bitCount bits each, value(x, stored row), padded to 4 bytes.
std::vector<std::uint8_t> stored_rows(int width, int rows, int bitCount,
                                      const std::function<std::uint32_t(int x, int row)>& value) {
  // Rounds the row's bits up to whole 32-bit words: 5 pixels of 8 bits give (40 + 31) / 32 = 2
  // words, so 8 bytes, and 11 pixels of 1 bit give 4 bytes. The buffer starts as zeros, so the
  // padding is 0.
  const std::size_t rowBytes = static_cast<std::size_t>((width * bitCount + 31) / 32 * 4);
  std::vector<std::uint8_t> data(rowBytes * rows, 0);
  for (int row = 0; row < rows; ++row) {
    std::uint8_t* p = data.data() + row * rowBytes;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, row);
      if (bitCount < 8) {
        // The leftmost pixel takes the highest bits of its byte. At 4 bits x = 0 shifts by 4 and x
        // = 1 by 0; at 1 bit x = 10 lands in byte 1 with a shift of 5. The value is not masked, so
        // one wider than bitCount would spill into its neighbours.
        const int shift = 8 - bitCount - (x * bitCount) % 8;
        p[x * bitCount / 8] = static_cast<std::uint8_t>(p[x * bitCount / 8] | (v << shift));
      } else {
        // Low byte first, so a value written as 0xRRGGBB is stored as blue, green, red.
        for (int b = 0; b < bitCount / 8; ++b) p[x * bitCount / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
  }
  return data;
}

// The test picture as palette indexes: index (x + row) mod 4, row 0 the bottom row when stored
// bottom-up.
std::uint32_t index_at(int x, int row) { return static_cast<std::uint32_t>((x + row) % 4); }
// Turns a picture line counted from the top into a stored row counted from the bottom: with height
// 3, y = 0 is row 2, so its first pixel has index 2, blue.
TRGB color_at(int x, int y, int height) { return kPalette4[index_at(x, height - 1 - y)]; }

// The base file for many tests here: 5 × 3 pixels in three rows of 8 bytes, stored bottom-up with
// the four-colour palette. Tests that patch or cut bytes rely on these sizes.
TBmpFile eight_bit_file(std::uint32_t headerSize = 40) {
  TBmpFile file;
  file.HeaderSize = headerSize;
  file.Data = stored_rows(file.Width, file.Height, 8, index_at);
  return file;
}

TCodecRead read_bmp(const std::vector<std::uint8_t>& bytes, const TParamsSetup& setup = {}) {
  return ReadThroughCodec(fiBMP, bytes, setup);
}

// The empty check matters because the loops would pass without comparing anything on a bitmap of
// size 0. A failed ASSERT returns from this helper alone; the calling test carries on with its
// next line.
void expect_picture(const TCodecRead& read, const std::function<TRGB(int x, int y)>& expected, const char* what) {
  ASSERT_FALSE(read.Aborting) << what;
  ASSERT_FALSE(read.Bitmap->IsEmpty()) << what;
  for (int y = 0; y < read.Bitmap->Height(); ++y)
    for (int x = 0; x < read.Bitmap->Width(); ++x)
      ASSERT_EQ(read.Bitmap->Pixels(x, y), expected(x, y)) << what << " at " << x << "," << y;
}

// ---- reading ----------------------------------------------------------------------------------------------

TEST(BmpRead, EveryHeaderSizeReadsTheSamePicture) {
  struct TCase {
    std::uint32_t HeaderSize;
    int Version;
  };
  // Sizes that belong to no numbered version read as version 0 but still have to give the picture.
  // Sizes 12 and 16 are too short for a colour count, so they also cover the palette of 256
  // entries; 200 covers a header longer than the known ones.
  for (const TCase c : {TCase{12, 2}, TCase{16, 0}, TCase{40, 1}, TCase{52, 0}, TCase{56, 0}, TCase{64, 3},
                        TCase{108, 4}, TCase{124, 5}, TCase{200, 0}}) {
    const TCodecRead read = read_bmp(make_bmp(eight_bit_file(c.HeaderSize)));
    const std::string what = "header " + std::to_string(c.HeaderSize);
    expect_picture(read, [](int x, int y) { return color_at(x, y, 3); }, what.c_str());
    EXPECT_EQ(read.Params->BmpVersion, c.Version) << what;
    EXPECT_EQ(read.Params->Width, 5) << what;
    EXPECT_EQ(read.Params->Height, 3) << what;
    EXPECT_EQ(read.Params->ImageCount(), 1) << what;
  }
}

TEST(BmpRead, EveryBitDepthReadsItsColours) {
  // Stored and Expected both count rows as stored, from the bottom, so that a case can be checked
  // by reading its two functions side by side; the loop below does the flip.
  struct TCase {
    const char* What;
    int BitCount;
    std::uint32_t Compression;
    std::vector<std::uint32_t> Masks;                // after a 40-byte header
    std::function<std::uint32_t(int, int)> Stored;   // stored value at (x, row)
    std::function<TRGB(int, int)> Expected;          // colour at (x, row)
    int BitsPerSample, SamplesPerPixel;
  };
  // The factors keep each channel within 5 bits: x * 6 reaches 24 and row * 9 reaches 18. Widening
  // by 8 gives x * 48, row * 72 and 31 * 8 = 248, the colours expected below.
  auto rgb555 = [](int x, int row) { return static_cast<std::uint32_t>((x * 6) << 10 | (row * 9) << 5 | 31); };
  auto rgb888 = [](int x, int row) { return static_cast<std::uint32_t>((x * 40) << 16 | (row * 70) << 8 | 200); };
  // Masks are given in the order red, green, blue, alpha. In 5-6-5 green has 6 bits and widens by
  // 4 (20 → 80) while blue widens by 8 (1 → 8), yet BitsPerSample is still 5. With the red mask on
  // the low byte, red reads the constant 200 and blue reads x * 40. The 10-bit channels lose two
  // bits: 160 → 40, 280 → 70 and 1023 → 255.
  const TCase cases[] = {
      {"4 bits", 4, 0, {}, index_at, [](int x, int row) { return kPalette4[index_at(x, row)]; }, 4, 1},
      {"8 bits", 8, 0, {}, index_at, [](int x, int row) { return kPalette4[index_at(x, row)]; }, 8, 1},
      {"16 bits 5-5-5", 16, 0, {}, rgb555,
       [](int x, int row) { return CreateRGB(static_cast<std::uint8_t>(x * 48), static_cast<std::uint8_t>(row * 72), 248); }, 5, 3},
      {"16 bits 5-6-5", 16, 3, {0xF800, 0x07E0, 0x001F},
       [](int x, int row) { return static_cast<std::uint32_t>((x * 6) << 11 | (row * 20) << 5 | 1); },
       [](int x, int row) { return CreateRGB(static_cast<std::uint8_t>(x * 48), static_cast<std::uint8_t>(row * 80), 8); }, 5, 3},
      {"24 bits", 24, 0, {}, rgb888,
       [](int x, int row) { return CreateRGB(static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(row * 70), 200); }, 8, 3},
      {"32 bits", 32, 0, {}, rgb888,
       [](int x, int row) { return CreateRGB(static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(row * 70), 200); }, 8, 4},
      {"32 bits, masks blue-green-red high to low", 32, 3, {0x000000FF, 0x0000FF00, 0x00FF0000, 0},
       rgb888,
       [](int x, int row) { return CreateRGB(200, static_cast<std::uint8_t>(row * 70), static_cast<std::uint8_t>(x * 40)); }, 8, 4},
      {"32 bits, 10-bit masks keep their top 8 bits", 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0},
       [](int x, int row) { return static_cast<std::uint32_t>((x * 160) << 20 | (row * 280) << 10 | 1023); },
       [](int x, int row) { return CreateRGB(static_cast<std::uint8_t>(x * 40), static_cast<std::uint8_t>(row * 70), 255); }, 8, 4},
  };
  for (const TCase& c : cases) {
    TBmpFile file;
    file.BitCount = c.BitCount;
    file.Compression = c.Compression;
    file.MasksAfterHeader = c.Masks;
    // Direct-colour files have no palette, so the pixels follow the header or its masks at once.
    if (c.BitCount > 8) file.Palette.clear();
    file.Data = stored_rows(file.Width, file.Height, c.BitCount, c.Stored);
    const TCodecRead read = read_bmp(make_bmp(file));
    // The height is 3, so picture line y is stored row 2 - y.
    expect_picture(read, [&](int x, int y) { return c.Expected(x, 2 - y); }, c.What);
    EXPECT_EQ(read.Bitmap->PixelFormat(), lm24RGB) << c.What;
    EXPECT_EQ(read.Params->BitsPerSample, c.BitsPerSample) << c.What;
    EXPECT_EQ(read.Params->SamplesPerPixel, c.SamplesPerPixel) << c.What;
    EXPECT_FALSE(read.Bitmap->HasAlphaChannel()) << c.What;
  }
}

TEST(BmpRead, TopDownRowsLoadUpright) {
  TBmpFile file = eight_bit_file();
  const TCodecRead bottomUp = read_bmp(make_bmp(file));
  // The sign only tells the row order, so the record is expected to report 3 below, not -3.
  file.Height = -3;
  std::vector<std::uint8_t> topDown;
  // The step of 8 is the stored length of a row, 5 pixels and 3 bytes of padding, not the width.
  for (int row = 2; row >= 0; --row)  // the same picture, top row stored first
    topDown.insert(topDown.end(), file.Data.begin() + row * 8, file.Data.begin() + row * 8 + 8);
  file.Data = topDown;
  const TCodecRead read = read_bmp(make_bmp(file));
  EXPECT_EQ(read.Params->Height, 3);
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*bottomUp.Bitmap)).First, "");
}

TEST(BmpRead, OneBitFilesWithEitherPaletteOrderGiveOnePicture) {
  // Stored bits 1 where the pixel is white: with the palette (black, white) as they are, with
  // (white, black) complemented.
  auto make = [](const std::vector<TRGB>& palette, bool whiteIs1) {
    TBmpFile file;
    file.Width = 11;
    file.BitCount = 1;
    file.Palette = palette;
    // A pixel is white where (x + row) is a multiple of 3. Comparing that with whiteIs1 stores 1
    // for white pixels when it is true and 1 for black ones when it is false. Width 11 makes the
    // rows end inside their second byte.
    file.Data = stored_rows(11, 3, 1, [whiteIs1](int x, int row) { return static_cast<std::uint32_t>(((x + row) % 3 == 0) == whiteIs1); });
    return read_bmp(make_bmp(file));
  };
  const TCodecRead blackWhite = make({kBlack, kWhite}, true);
  // Here index 1 is black, so both the palette and the stored bits are swapped and the visible
  // picture stays the same; a reader that ignored the palette order would give the negative.
  const TCodecRead whiteBlack = make({kWhite, kBlack}, false);
  EXPECT_EQ(blackWhite.Bitmap->PixelFormat(), lm1g);
  expect_picture(blackWhite, [](int x, int y) { return (x + 2 - y) % 3 == 0 ? kWhite : kBlack; }, "black, white");
  EXPECT_EQ(CompareRgba(RgbaOf(*whiteBlack.Bitmap), RgbaOf(*blackWhite.Bitmap)).First, "");
}

TEST(BmpRead, ResolutionInDotsPerInchWithZeroAsTheDefault) {
  // One inch is 0.0254 m, so 3780 gives 96.01 and 2835 gives 72.01. 11811 gives 299.9994, which
  // reaches 300 only by rounding; truncation would give 299. A stored 0 stands for no resolution
  // and reads as 300.
  for (const auto& [pixelsPerMeter, dpi] : {std::pair{3780, 96}, std::pair{11811, 300}, std::pair{0, 300}, std::pair{2835, 72}}) {
    TBmpFile file = eight_bit_file();
    file.PixelsPerMeter = pixelsPerMeter;
    const TCodecRead read = read_bmp(make_bmp(file));
    EXPECT_EQ(read.Params->DpiX(), dpi) << pixelsPerMeter;
    EXPECT_EQ(read.Params->DpiY(), dpi) << pixelsPerMeter;
  }
}

TEST(BmpRead, RunLengthEscapes) {
  // Native reads keep the indexes; the target starts as index 0 where the code skips pixels.
  struct TCase {
    const char* What;
    bool FourBit;
    // Pairs of count and index; a count of 0 starts an escape. The code runs from the bottom row
    // up, the reverse of Rows.
    std::vector<std::uint8_t> Code;
    std::vector<std::vector<int>> Rows;  // expected indexes, top row first (3 rows of 5)
  };
  // In the delta case one pixel of index 2 leaves the position at x = 1, and the delta (2, 1)
  // moves it to x = 3 one row up, where two pixels of 3 follow. A literal of 3 bytes has one
  // padding byte, without which the next pair would be read out of step. The run of 9 keeps 5
  // pixels. A lone last byte draws nothing. In RLE4 the byte 0x12 run for 5 gives 1, 2, 1, 2, 1,
  // and an odd literal ignores its last nibble.
  const TCase cases[] = {
      {"runs and rows", false, {5, 1, 0, 0, 2, 2, 3, 3, 0, 0, 5, 3, 0, 1}, {{3, 3, 3, 3, 3}, {2, 2, 3, 3, 3}, {1, 1, 1, 1, 1}}},
      {"delta leaves skipped pixels", false, {1, 2, 0, 2, 2, 1, 2, 3, 0, 1}, {{0, 0, 0, 0, 0}, {0, 0, 0, 3, 3}, {2, 0, 0, 0, 0}}},
      {"literal padded to even", false, {0, 3, 1, 2, 3, 0, 2, 2, 0, 0, 0, 0}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 2, 3, 2, 2}}},
      {"run past the width is dropped", false, {9, 1, 0, 0, 1, 2, 0, 1}, {{0, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {1, 1, 1, 1, 1}}},
      {"end of bitmap stops", false, {2, 1, 0, 1, 5, 2}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {1, 1, 0, 0, 0}}},
      {"code ends without end of bitmap", false, {5, 3, 0, 0, 2}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {3, 3, 3, 3, 3}}},
      {"RLE4 runs alternate nibbles", true, {5, 0x12, 0, 0, 0, 5, 0x32, 0x10, 0x20, 0, 0, 1}, {{0, 0, 0, 0, 0}, {3, 2, 1, 0, 2}, {1, 2, 1, 2, 1}}},
      {"RLE4 odd literal", true, {0, 3, 0x31, 0x20, 0, 1}, {{0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, {3, 1, 2, 0, 0}}},
  };
  for (const TCase& c : cases) {
    TBmpFile file;
    file.BitCount = c.FourBit ? 4 : 8;
    // The file has separate codes for the two depths, 2 for RLE4 and 1 for RLE8, while the record
    // reports 1 for both, as checked below.
    file.Compression = c.FourBit ? 2 : 1;
    file.Data = c.Code;
    const TCodecRead read = read_bmp(make_bmp(file), [](TIOParams& params) { params.IsNativePixelFormat = true; });
    ASSERT_FALSE(read.Aborting) << c.What;
    ASSERT_EQ(read.Bitmap->PixelFormat(), lm8p) << c.What;
    EXPECT_EQ(read.Params->BmpCompression, 1) << c.What;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) EXPECT_EQ(read.Bitmap->Pixels8(x, y), c.Rows[y][x]) << c.What << " at " << x << "," << y;
  }
}

TEST(BmpRead, RunLengthIntoColoursThroughTheColourMap) {
  TBmpFile file;
  file.BitCount = 8;
  file.Compression = 1;
  // The bottom row is 2 green and 3 blue, the middle one white, and the top one red. The pair (5,
  // 0) is a run of index 0, not an escape, because the 0 is in second place.
  file.Data = {2, 1, 3, 2, 0, 0, 5, 3, 0, 0, 5, 0, 0, 1};
  const TCodecRead read = read_bmp(make_bmp(file));
  expect_picture(read, [](int x, int y) { return y == 0 ? kRed : y == 1 ? kWhite : x < 2 ? kGreen : kBlue; }, "RLE8");
}

TEST(BmpRead, AlphaOf32BitPixels) {
  struct TCase {
    const char* What;
    std::function<std::uint8_t(int x)> Alpha;
    bool HandleAlpha;
    bool ExpectChannel;
  };
  // A channel appears only for the mixed values with the switch on. Values that are all 0 would
  // make the whole picture invisible and are read as opaque; all 255 needs no channel.
  const TCase cases[] = {
      {"mixed alpha", [](int x) { return static_cast<std::uint8_t>(x * 60); }, true, true},
      {"all 0 is opaque", [](int) { return std::uint8_t{0}; }, true, false},
      {"all 255", [](int) { return std::uint8_t{255}; }, true, false},
      {"alpha switched off", [](int x) { return static_cast<std::uint8_t>(x * 60); }, false, false},
  };
  for (const TCase& c : cases) {
    TBmpFile file;
    file.BitCount = 32;
    file.Palette.clear();
    // The alpha depends on x alone, so any line can be checked, and the colour is the same for all
    // the pixels. It has to come back unchanged even at x = 0, where the mixed alpha is 0.
    file.Data = stored_rows(5, 3, 32, [&c](int x, int) { return std::uint32_t{c.Alpha(x)} << 24 | 0x102030; });
    const TCodecRead read = read_bmp(make_bmp(file), [&c](TIOParams& params) { params.BmpHandleAlpha = c.HandleAlpha; });
    expect_picture(read, [](int, int) { return CreateRGB(0x10, 0x20, 0x30); }, c.What);
    // This has to stop the test on a mismatch, since the loop below reads alpha values that exist
    // only with a channel.
    ASSERT_EQ(read.Bitmap->HasAlphaChannel(), c.ExpectChannel) << c.What;
    if (c.ExpectChannel) {
      for (int x = 0; x < 5; ++x) EXPECT_EQ(read.Bitmap->AlphaPixel(x, 1), c.Alpha(x)) << c.What;
    }
  }
}

TEST(BmpRead, NativePixelFormats) {
  auto native = [](TIOParams& params) { params.IsNativePixelFormat = true; };
  for (const int bitCount : {4, 8}) {
    TBmpFile file;
    file.BitCount = bitCount;
    file.Data = stored_rows(5, 3, bitCount, index_at);
    const TCodecRead read = read_bmp(make_bmp(file), native);
    // A 4-bit file is also delivered with one index per byte.
    ASSERT_EQ(read.Bitmap->PixelFormat(), lm8p) << bitCount;
    // The top line is stored row 2, so the index is (1 + 2) % 4 = 3.
    EXPECT_EQ(read.Bitmap->Pixels8(1, 0), index_at(1, 2)) << bitCount;
    EXPECT_EQ(read.Bitmap->GetPaletteColor(2), kBlue) << bitCount;
    EXPECT_EQ(read.Params->ColorMap, kPalette4) << bitCount;
  }
  // 16-bit values under a mask of all 32 bits are gray: kept as they are, or by their high byte.
  TBmpFile gray;
  gray.BitCount = 16;
  gray.Compression = 3;
  gray.Palette.clear();
  gray.MasksAfterHeader = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  // The largest value is 4 * 12000 + 2 * 7 = 48014, within 16 bits. The small row term changes
  // only low-order bits, so losing them in the native read would show.
  gray.Data = stored_rows(5, 3, 16, [](int x, int row) { return static_cast<std::uint32_t>(x * 12000 + row * 7); });
  const TCodecRead kept = read_bmp(make_bmp(gray), native);
  ASSERT_EQ(kept.Bitmap->PixelFormat(), lm16g);
  EXPECT_EQ(kept.Bitmap->Pixels16(3, 0), 3 * 12000 + 2 * 7);
  const TCodecRead colour = read_bmp(make_bmp(gray));
  ASSERT_EQ(colour.Bitmap->PixelFormat(), lm24RGB);
  // The kept value 36014 has the high byte 140 (140 × 256 = 35840), which is used for all three
  // channels.
  EXPECT_EQ(colour.Bitmap->Pixels(3, 0), CreateRGB(140, 140, 140));
}

TEST(BmpRead, HeaderlessResourceForm) {
  TBmpFile file = eight_bit_file();
  file.FileHeader = false;
  const TCodecRead read = read_bmp(make_bmp(file), [](TIOParams& params) { params.IsResource = true; });
  expect_picture(read, [](int x, int y) { return color_at(x, y, 3); }, "resource");
  // The same bytes without the switch begin with the header size 40 where the "BM" signature is
  // expected, so the read aborts.
  const TCodecRead withoutSwitch = read_bmp(make_bmp(file));
  EXPECT_TRUE(withoutSwitch.Aborting);
}

TEST(BmpRead, HeaderOnlyFillsTheRecord) {
  const auto bytes = make_bmp(eight_bit_file());
  // The last argument asks for the header alone. The record is complete, colour map included,
  // while the bitmap stays unallocated.
  const TCodecRead read = ReadThroughCodec(fiBMP, bytes, {}, true);
  EXPECT_FALSE(read.Aborting);
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 5);
  EXPECT_EQ(read.Params->BitsPerSample, 8);
  EXPECT_EQ(read.Params->ColorMap.size(), 4u);
}

TEST(BmpRead, ProgressReachesAHundredOnce) {
  const TCodecRead read = read_bmp(make_bmp(eight_bit_file()));
  ASSERT_FALSE(read.Percentages.empty());
  EXPECT_EQ(read.Percentages.back(), 100);
  // Progress has to end at 100 without reporting it a second time, for example once after the last
  // row and again on closing.
  EXPECT_EQ(std::count(read.Percentages.begin(), read.Percentages.end(), 100), 1);
}

TEST(BmpRead, DamagedFilesFailWithTheirReason) {
  using enum TLMFailure;
  struct TCase {
    const char* What;
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    TLMFailure Reason;  // None: the file loads
    bool Pixels;        // the image is allocated
  };
  // The offsets count from the start of the file, with the info header at 14: width at 18, bit
  // count at 28, compression at 30. Cutting to 30 bytes leaves 16 of the 40 header bytes.
  // 0xFFFFFFFB is -5 as a signed width. Width 0 loads without failure but also without pixels.
  // Dropping 12 of the 24 pixel bytes leaves one and a half rows, and that still counts as loaded.
  const TCase cases[] = {
      {"no BM signature", [](auto& b) { b[0] = 'X'; }, BadHeader, false},
      {"cut in the info header", [](auto& b) { b.resize(30); }, Truncated, false},
      {"info header size 8", [](auto& b) { StoreU32LE(b.data() + 14, 8); }, BadHeader, false},
      {"negative width", [](auto& b) { StoreU32LE(b.data() + 18, 0xFFFFFFFB); }, BadHeader, false},
      {"2 bits per pixel", [](auto& b) { StoreU16LE(b.data() + 28, 2); }, Unsupported, false},
      {"bit fields at 8 bits", [](auto& b) { StoreU32LE(b.data() + 30, 3); }, Unsupported, false},
      {"JPEG compression", [](auto& b) { StoreU32LE(b.data() + 30, 4); }, Unsupported, false},
      {"width 0 reads nothing more", [](auto& b) { StoreU32LE(b.data() + 18, 0); }, None, false},
      {"cut in the pixel data", [](auto& b) { b.erase(b.end() - 12, b.end()); }, None, true},
  };
  for (const TCase& c : cases) {
    // Each case damages a fresh copy, so the changes do not add up.
    auto bytes = make_bmp(eight_bit_file());
    c.Damage(bytes);
    const TCodecRead read = read_bmp(bytes);
    EXPECT_EQ(read.Aborting, c.Reason != None) << c.What;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.What << ": " << read.Failure.Text();
    EXPECT_EQ(!read.Bitmap->IsEmpty(), c.Pixels) << c.What;
  }
}

TEST(BmpRead, CutPixelDataKeepsTheRowsReadAndClearsTheRest) {
  auto bytes = make_bmp(eight_bit_file());
  bytes.erase(bytes.end() - 8, bytes.end());  // the top row is missing
  const TCodecRead read = read_bmp(bytes);
  expect_picture(read, [](int x, int y) { return y == 0 ? kBlack : color_at(x, y, 3); }, "cut");
}

// A header announcing a huge picture over 64 bytes of pixels is refused before allocation: by the
// pixel limit when one is set, and without one because the file holds too little of its rows.
TEST(BmpRead, HugeHeaderSizesAreRefusedBeforeAllocation) {
  // The picture has 10^10 pixels, far above the limit of 2^24 (about 16.8 million); a limit of 0
  // switches that check off. The second pass then depends on the data: one row needs 300000 bytes
  // and the file has 64.
  for (const std::int64_t limit : {std::int64_t{1} << 24, std::int64_t{0}}) {
    TBmpFile file;
    file.Width = 100000;
    file.Height = 100000;
    file.BitCount = 24;
    file.Palette.clear();
    file.Data.assign(64, 0x55);
    // The settings are global, so the old limit is put back right after the read, before the
    // checks, and later tests see it unchanged.
    const auto previous = std::exchange(GlobalSettings().MaxDecodedPixels, limit);
    const TCodecRead read = read_bmp(make_bmp(file));
    GlobalSettings().MaxDecodedPixels = previous;
    EXPECT_TRUE(read.Aborting) << limit;
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << limit;
    // The size from the header stays in the record even though the picture is refused.
    EXPECT_EQ(read.Params->Width, 100000) << limit;
  }
}

// ---- run-length code -------------------------------------------------------------------------------

TEST(BmpRle, RowsEncodeAsDocumented) {
  struct TCase {
    const char* What;
    bool FourBit;
    // One index per byte in both modes; for RLE4 the encoder does the packing into nibbles.
    std::vector<std::uint8_t> Row;
    std::vector<std::uint8_t> Code;
  };
  // A literal block needs at least three pixels, because 0 followed by 0, 1 or 2 means something
  // else; shorter stretches become runs. In RLE8 the two pixels 1, 2 cost two runs, in RLE4 a
  // single run, 0x34 for 3, 4. Blocks are padded to an even number of bytes: three RLE8 indexes
  // take 3 + 1, three RLE4 indexes fill 0x12 0x30 and need no padding byte. Every row closes with
  // (0, 0).
  const TCase cases[] = {
      {"run", false, {7, 7, 7}, {3, 7, 0, 0}},
      {"one literal as a run of 1", false, {1, 7, 7}, {1, 1, 2, 7, 0, 0}},
      {"two literals as two runs", false, {1, 2, 7, 7}, {1, 1, 1, 2, 2, 7, 0, 0}},
      {"three literals absolute, padded", false, {1, 2, 3}, {0, 3, 1, 2, 3, 0, 0, 0}},
      {"four literals absolute", false, {1, 2, 3, 4, 5, 5}, {0, 4, 1, 2, 3, 4, 2, 5, 0, 0}},
      {"RLE4 run repeats the index in both nibbles", true, {3, 3, 3}, {3, 0x33, 0, 0}},
      {"RLE4 one literal", true, {3}, {1, 0x30, 0, 0}},
      {"RLE4 two literals alternate", true, {3, 4}, {2, 0x34, 0, 0}},
      {"RLE4 three literals packed and padded", true, {1, 2, 3, 9, 9}, {0, 3, 0x12, 0x30, 2, 0x99, 0, 0}},
  };
  for (const TCase& c : cases) {
    std::vector<std::uint8_t> code;
    bmp::EncodeRleRow(c.Row.data(), static_cast<int>(c.Row.size()), c.FourBit, code);
    EXPECT_EQ(code, c.Code) << c.What;
  }
}

TEST(BmpRle, LongRowsSplitIntoPiecesOf255AndDecodeBack) {
  for (const bool fourBit : {false, true}) {
    std::vector<std::uint8_t> row(700);
    // The first 300 pixels are one run, longer than a count byte can hold, so it splits into 255 +
    // 45. After that neighbours always differ, because 7 is a multiple of neither 16 nor 256, and
    // the other 400 pixels exercise long literals.
    for (std::size_t x = 0; x < row.size(); ++x) row[x] = static_cast<std::uint8_t>(x < 300 ? 5 : (x * 7) % (fourBit ? 16 : 256));
    std::vector<std::uint8_t> code;
    bmp::EncodeRleRow(row.data(), static_cast<int>(row.size()), fourBit, code);
    // A pixel the decoder left out would keep 0xEE, a value that neither the run of 5 nor an RLE4
    // index can have.
    std::vector<std::uint8_t> decoded(row.size(), 0xEE);
    // The first callback copies a piece to its x without checking bounds, so it relies on the
    // decoder keeping pieces inside the width passed here.
    bmp::DecodeRle(code, fourBit, static_cast<int>(row.size()), 1,
                   [&](int, int x, const std::uint8_t* indexes, int count) { std::memcpy(&decoded[x], indexes, count); },
                   [](int) { return true; });
    EXPECT_EQ(decoded, row) << fourBit;
  }
}

// ---- writing ----------------------------------------------------------------------------------------------

std::uint32_t u32_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) { return LoadU32LE(bytes.data() + offset); }
// Like u32_at, it does not check the length; the caller has to know that the file reaches past the
// field.
std::uint16_t u16_at(const std::vector<std::uint8_t>& bytes, std::size_t offset) { return LoadU16LE(bytes.data() + offset); }

TEST(BmpWrite, HeaderVersionsWriteTheirLayoutAndReadBack) {
  struct TCase {
    std::uint8_t Version;
    std::uint32_t HeaderSize;
  };
  auto image = PatternImage(lm24RGB, 9, 5);
  // Version 0 leaves the choice to the writer, which uses the 40-byte header, so it reads back as
  // version 1 below.
  for (const TCase c : {TCase{0, 40}, TCase{1, 40}, TCase{2, 12}, TCase{3, 64}, TCase{4, 108}, TCase{5, 124}}) {
    const TCodecWrite write = WriteThroughCodec(fiBMP, *image, [&c](TIOParams& params) { params.BmpVersion = c.Version; });
    ASSERT_FALSE(write.Aborting) << int{c.Version};
    const auto& bytes = write.Bytes;
    EXPECT_EQ(u32_at(bytes, 14), c.HeaderSize) << int{c.Version};
    EXPECT_EQ(u32_at(bytes, 2), bytes.size()) << int{c.Version};
    // At 24 bits neither a palette nor masks come between the header and the pixels, so the data
    // starts directly after the header.
    EXPECT_EQ(u32_at(bytes, 10), 14 + c.HeaderSize) << int{c.Version};
    // The core header ends at byte 26 of the file, so offsets 34 and 38 would fall into its pixel
    // data.
    if (c.HeaderSize != 12) {
      EXPECT_EQ(u32_at(bytes, 34), bytes.size() - 14 - c.HeaderSize) << int{c.Version};
      EXPECT_EQ(u32_at(bytes, 38), 11811u) << int{c.Version};  // 300 dpi
    }
    const TCodecRead read = read_bmp(bytes);
    EXPECT_EQ(read.Params->BmpVersion, c.Version == 0 ? 1 : c.Version);
    EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "") << int{c.Version};
  }
}

TEST(BmpWrite, BitDepthFollowsTheRecord) {
  struct TCase {
    int BitsPerSample, SamplesPerPixel;
    bool Alpha, HandleAlpha;
    int BitCount;
  };
  // Depths of 1 and 4 bits give an indexed file even with 3 samples, and one sample gives 8 bits
  // even when 16 are asked for. 32 bits needs both an alpha channel in the image and the switch;
  // the last case shows that 4 samples without a channel stay at 24.
  for (const TCase c : {TCase{8, 3, false, false, 24}, TCase{1, 3, false, false, 1}, TCase{4, 3, false, false, 4},
                        TCase{8, 1, false, false, 8}, TCase{16, 1, false, false, 8}, TCase{8, 3, true, true, 32},
                        TCase{8, 3, true, false, 24}, TCase{8, 4, false, true, 24}}) {
    auto image = PatternImage(lm24RGB, 6, 4);
    if (c.Alpha) AddAlphaRamp(*image);
    const TCodecWrite write = WriteThroughCodec(fiBMP, *image, [&c](TIOParams& params) {
      params.BitsPerSample = c.BitsPerSample;
      params.SamplesPerPixel = c.SamplesPerPixel;
      params.BmpHandleAlpha = c.HandleAlpha;
    });
    ASSERT_FALSE(write.Aborting);
    EXPECT_EQ(u16_at(write.Bytes, 28), c.BitCount) << c.BitsPerSample << "/" << c.SamplesPerPixel;
    // An indexed file announces the full palette, 2, 16 or 256 entries, however few colours the
    // picture has; direct colour announces 0.
    EXPECT_EQ(u32_at(write.Bytes, 46), c.BitCount <= 8 ? 1u << c.BitCount : 0u);  // colours used
  }
}

TEST(BmpWrite, RunLengthRowsEndWithEndOfRowAndTheDataWithEndOfBitmap) {
  for (const int bits : {4, 8}) {
    auto image = PatternImage(lm8p, 37, 4);
    for (int y = 0; y < 4; ++y)  // runs, literals and lone pixels, indexes below 16
      for (int x = 0; x < 37; ++x) image->SetPixels8(x, y, static_cast<std::uint8_t>(x < 20 ? y : (x * 5 + y) % 16));
    const TCodecWrite write = WriteThroughCodec(fiBMP, *image, [bits](TIOParams& params) {
      params.BitsPerSample = bits;
      params.SamplesPerPixel = 1;
      params.BmpCompression = 1;
    });
    ASSERT_FALSE(write.Aborting);
    const auto& bytes = write.Bytes;
    EXPECT_EQ(u32_at(bytes, 30), bits == 4 ? 2u : 1u);
    const std::size_t data = u32_at(bytes, 10);
    // Walk the code pair by pair: every row closes with (0, 0), the data with (0, 1).
    int rowEnds = 0;
    // Starts at the pixel data and moves in steps that always leave p on the first byte of a pair.
    // It has no branch for the delta escape (0, 2), so it holds only for code that does not use
    // one.
    std::size_t p = data;
    while (p + 1 < bytes.size() && !(bytes[p] == 0 && bytes[p + 1] == 1)) {
      if (bytes[p] == 0 && bytes[p + 1] == 0) ++rowEnds;
      if (bytes[p] == 0 && bytes[p + 1] >= 3) {
        // A literal's content has to be skipped whole, since zeros in it would look like row ends.
        // Five RLE4 indexes take (5 + 1) / 2 = 3 bytes and one of padding; the pair itself is
        // added after this block.
        const std::size_t count = bits == 4 ? (bytes[p + 1] + 1) / 2 : bytes[p + 1];
        p += count + (count & 1);
      }
      p += 2;
    }
    EXPECT_EQ(rowEnds, 4) << bits;
    // The walk stops on the end of bitmap marker, so this also shows that nothing follows it in
    // the file.
    EXPECT_EQ(p + 2, bytes.size()) << bits;
    const TCodecRead read = read_bmp(bytes, [](TIOParams& params) { params.IsNativePixelFormat = true; });
    // Comparing colours instead of indexes checks the written palette along with the run-length
    // data.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 37; ++x) ASSERT_EQ(read.Bitmap->Pixels(x, y), image->Pixels(x, y)) << bits << ": " << x << "," << y;
  }
}

TEST(BmpWrite, OneBitPalettes) {
  struct TCase {
    const char* What;
    // The owning pointer makes the cases movable but not copyable, so twoColours is moved into the
    // array and cannot be used afterwards.
    std::unique_ptr<TLMBitmap> Image;
    std::vector<TRGB> Palette;
  };
  auto twoColours = PatternImage(lm24RGB, 10, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) twoColours->SetPixels24(x, y, (x + y) % 2 ? kRed : kBlue);
  TCase cases[] = {
      {"black and white source", PatternImage(lm1g, 10, 3), {kBlack, kWhite}},
      {"two colours, the darker first", std::move(twoColours), {kBlue, kRed}},
  };
  for (TCase& c : cases) {
    // Receives the record after the write, which is how the palette chosen by the writer can be
    // compared with the one read back.
    TIOParams params;
    const TCodecWrite write = WriteThroughCodec(fiBMP, *c.Image, [](TIOParams& p) { p.BitsPerSample = 1; }, &params);
    EXPECT_EQ(params.ColorMap, c.Palette) << c.What;
    const TCodecRead read = read_bmp(write.Bytes);
    // The file keeps its real colours in the colour map although the pixels come back black and
    // white: with blue and red, red is index 1 and so reads as white.
    EXPECT_EQ(read.Params->ColorMap, c.Palette) << c.What;
    // 1-bit files read as black and white: white where the file stores the second colour.
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 10; ++x)
        ASSERT_EQ(read.Bitmap->Pixels(x, y), c.Image->Pixels(x, y) == c.Palette[1] ? kWhite : kBlack) << c.What;
  }
}

TEST(BmpWrite, PaletteSourcesKeepTheirIndexesWhenTheyFit) {
  auto image = PatternImage(lm8p, 12, 3);
  // Indexes 0 to 11 fit into 4 bits, so the writer has no reason to renumber them.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 12; ++x) image->SetPixels8(x, y, static_cast<std::uint8_t>((x + y) % 12));
  TIOParams params;
  const TCodecWrite fits = WriteThroughCodec(fiBMP, *image, [](TIOParams& p) { p.BitsPerSample = 4; }, &params);
  const TCodecRead read = read_bmp(fits.Bytes, [](TIOParams& p) { p.IsNativePixelFormat = true; });
  EXPECT_EQ(read.Bitmap->Pixels8(5, 1), (5 + 1) % 12);
  EXPECT_EQ(read.Bitmap->GetPaletteColor(11), image->GetPaletteColor(11));
  // Indexes beyond 15 are requantized from their colours: a 4-bit file still shows them.
  for (int x = 0; x < 12; ++x) image->SetPixels8(x, 0, static_cast<std::uint8_t>(200 + x % 4));
  const TCodecWrite requantized = WriteThroughCodec(fiBMP, *image, [](TIOParams& p) { p.BitsPerSample = 4; });
  const TCodecRead colours = read_bmp(requantized.Bytes);
  EXPECT_EQ(colours.Bitmap->Pixels(3, 0), image->Pixels(3, 0));
}

TEST(BmpWrite, AlphaIsKeptAt32BitsOrBlendedOntoWhite) {
  auto image = PatternImage(lm24RGB, 8, 3);
  AddAlphaRamp(*image);
  const TCodecWrite kept = WriteThroughCodec(fiBMP, *image, [](TIOParams& p) { p.BmpHandleAlpha = true; });
  // The switch is needed on both sides: the writer uses it to store 32 bits, the reader to turn
  // the fourth byte into a channel.
  const TCodecRead withAlpha = read_bmp(kept.Bytes, [](TIOParams& p) { p.BmpHandleAlpha = true; });
  EXPECT_EQ(CompareRgba(RgbaOf(*withAlpha.Bitmap), RgbaOf(*image)).First, "");

  // With the default record alpha is not kept. The blending has to work on a copy, as the next
  // check on the source shows.
  const TCodecWrite blended = WriteThroughCodec(fiBMP, *image);
  EXPECT_TRUE(image->HasAlphaChannel());  // the source is unchanged
  const TCodecRead flat = read_bmp(blended.Bytes);
  EXPECT_FALSE(flat.Bitmap->HasAlphaChannel());
  // The ramp runs from 0 at the first pixel to 255 at the last: the first shows the white
  // background alone, the last its own colour unchanged.
  EXPECT_EQ(flat.Bitmap->Pixels(0, 0), kWhite);           // alpha 0
  EXPECT_EQ(flat.Bitmap->Pixels(7, 2), image->Pixels(7, 2));  // alpha 255
}

// Takes bytes until its capacity is used up, then refuses.
class TShortStream : public TMemoryStream {
public:
  explicit TShortStream(std::int64_t capacity) : FCapacity(capacity) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // The room left is measured from the current position: with capacity 600 at position 590, a
    // write of 60 bytes is cut to 10. Past the capacity the difference is negative and becomes 0.
    // Because a seek back makes room again, a later overwrite of the header would succeed. The
    // count must not be negative, as the clamp needs its upper bound at or above 0.
    return TMemoryStream::Write(buffer, std::clamp<std::int64_t>(FCapacity - Position(), 0, count));
  }

private:
  // The position at which writing stops, not a count of bytes left, so it never changes.
  std::int64_t FCapacity;
};

TEST(BmpWrite, ShortWriteAbortsAndLeavesTheHeaderUnpatched) {
  auto image = PatternImage(lm24RGB, 20, 20);
  // The whole file would take 54 + 20 × 60 = 1254 bytes, so the stream fills up in the tenth row,
  // well after the header is out.
  TShortStream stream(600);
  TIOParams params;
  // The progress record is built on this flag, so the flag is declared first and outlives it; the
  // write reports its failure through it.
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WriteBmpStream(stream, *image, params, progress, false);
  EXPECT_TRUE(aborting);
  // The file size at offset 2 is written as 0 at first and filled in at the end. The stream would
  // accept that change, so a 0 here shows that the writer did not attempt it after the failure.
  EXPECT_EQ(u32_at(std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end()), 2), 0u);
}

TEST(BmpWrite, CoreHeaderRefusesSizesAbove16Bits) {
  // The core header has 16 bits for the width, at most 65535. Written anyway, 70000 would wrap to
  // 4464, so the writer has to refuse before the first byte goes out.
  auto image = PatternImage(lm1g, 70000, 1);
  const TCodecWrite write = WriteThroughCodec(fiBMP, *image, [](TIOParams& p) { p.BmpVersion = 2; });
  EXPECT_TRUE(write.Aborting);
  EXPECT_TRUE(write.Bytes.empty());
}

}  // namespace
}  // namespace lumora
