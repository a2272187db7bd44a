// The TIFF reader on hand-made files: pages and their chains, sub-directories and tiles, the
// record's fields, the reader's rules for colour maps, depths, fill order, bilevel pages and
// alpha, and the layouts it refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "codecs/lmcodectable.h"
#include "codecs/tiffilt.h"
#include "codecs/tiflzw.h"
#include "image/lmsettings.h"
#include "io/lmdetect.h"
#include "io/lmmultibitmap.h"
#include "io/lmprogress.h"
#include "io/lumoraio.h"
#include "platform/streams.h"
#include "tests/codecs/tifftesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// An 8-bit gray page whose pixel values are value, value + 1, ...
TTiffPage gray_page(int width, int height, std::uint8_t value) {
  // The samples run on row by row in a single strip and wrap after 255: pixel (x, y) is value + y
  // * width + x modulo 256, so a 2 x 2 page from 30 holds 30, 31 and then 32, 33.
  TTiffPage page{.Width = width, .Height = height};
  std::vector<std::uint8_t> samples(static_cast<std::size_t>(width) * height);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::uint8_t>(value + i);
  page.Chunks = {samples};
  return page;
}

// Reads through the 24-bit view, where a gray pixel has equal channels, so green serves for the
// different gray formats the tests meet.
std::uint8_t gray_at(const TLMBitmap& image, int x, int y) { return image.Pixels24(x, y).g; }

TEST(TiffPages, EveryPageOfTheChainAndItsCount) {
  const auto bytes = TiffFile({gray_page(3, 2, 10), gray_page(5, 1, 20), gray_page(2, 2, 30)});
  TMemoryViewStream stream(bytes);
  EXPECT_EQ(CountTiffPages(stream), 3);
  for (int page = 0; page < 3; ++page) {
    const TCodecRead read = ReadTiff(bytes, [page](TIOParams& p) { p.SetImageIndex(page); });
    ASSERT_FALSE(read.Aborting) << page << " " << read.Failure.Text();
    EXPECT_EQ(read.Params->ImageCount(), 3);
    // The pages start at 10, 20 and 30, so the first pixel alone tells which page was decoded.
    EXPECT_EQ(gray_at(*read.Bitmap, 0, 0), 10 * (page + 1));
  }
  // Indexes count from 0, so 3 is one past the last page; the read must fail and leave the bitmap
  // empty instead of falling back to another page.
  const TCodecRead missing = ReadTiff(bytes, [](TIOParams& p) { p.SetImageIndex(3); });
  EXPECT_TRUE(missing.Aborting);
  EXPECT_EQ(missing.Failure.Reason, TLMFailure::BadHeader);
  EXPECT_TRUE(missing.Bitmap->IsEmpty());
}

TEST(TiffPages, LoopingChainsCountDistinctPages) {
  for (const bool toSelf : {false, true}) {
    TTiffBuilder tiff;
    const int first = AddTiffPage(tiff, gray_page(2, 2, 1));
    const int second = AddTiffPage(tiff, gray_page(2, 2, 2));
    tiff.SetNext(first, second);
    // The chain becomes first, second, second, ... or first, second, first, ... A guard that
    // compared with the first directory alone would never end on the self-link, so both shapes are
    // tried.
    tiff.SetNext(second, toSelf ? second : first);
    const auto bytes = tiff.Build();
    TMemoryViewStream stream(bytes);
    EXPECT_EQ(CountTiffPages(stream), 2) << toSelf;
    EXPECT_EQ(ReadTiff(bytes, [](TIOParams& p) { p.SetImageIndex(1); }).Params->ImageCount(), 2);
  }
}

TEST(TiffPages, CountedWithoutDecodingAndNotTiffIsNone) {
  auto broken = gray_page(100, 100, 0);
  broken.Chunks = {{1, 2, 3}};  // far too little data: counting never looks at it
  const auto bytes = TiffFile({broken, broken, broken});
  TMemoryViewStream stream(bytes);
  EXPECT_EQ(CountTiffPages(stream), 3);
  // The same stream is counted again without being rewound, so the result must not depend on where
  // the previous count left the position.
  EXPECT_EQ(FindCodec(fiTIFF)->CountFrames(stream), 3);
  // The start of a PNG signature: data without a TIFF header counts as no pages rather than as a
  // failure.
  const std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', 0, 0, 0, 0};
  TMemoryViewStream other(png);
  EXPECT_EQ(CountTiffPages(other), 0);
}

TEST(TiffPages, BothByteOrdersAndBigTiff) {
  TTiffPage page{.Width = 2, .Height = 2, .Bits = 16};
  page.Chunks = {{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};
  for (const bool bigEndian : {false, true}) {
    for (const bool bigTiff : {false, true}) {
      // The native format keeps the full 16-bit samples; an 8-bit result could not show both bytes
      // of a sample in the right order.
      const TCodecRead read =
          ReadTiff(TiffFile({page}, bigEndian, bigTiff), [](TIOParams& p) { p.IsNativePixelFormat = true; });
      ASSERT_FALSE(read.Aborting) << bigEndian << bigTiff << " " << read.Failure.Text();
      ASSERT_EQ(read.Bitmap->PixelFormat(), lm16g);
      // The pixel bytes are written as given in both orders, so the same 0x12, 0x34 reads as
      // 0x1234 in a big-endian file and 0x3412 in a little-endian one.
      EXPECT_EQ(read.Bitmap->Pixels16(0, 0), bigEndian ? 0x1234 : 0x3412) << bigEndian << bigTiff;
      EXPECT_EQ(read.Params->TiffByteOrder, bigEndian ? 0 : 1);
      EXPECT_EQ(read.Params->TiffBigTiff, bigTiff);
    }
  }
}

TEST(TiffPages, SubDirectoriesAndTheirAbsence) {
  TTiffBuilder tiff;
  const int main = AddTiffPage(tiff, gray_page(2, 2, 5));
  const int sub = AddTiffPage(tiff, gray_page(1, 1, 99));
  // Tag 330 lists sub-directories. The small page is reached through it and not through the page
  // chain, which is why the page count below stays 1.
  tiff.Pointer(main, 330, sub);
  const auto bytes = tiff.Build();
  const TCodecRead read = ReadTiff(bytes, [](TIOParams& p) { p.TiffSubIfdIndex = 0; });
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_EQ(read.Bitmap->Width(), 1);
  EXPECT_EQ(gray_at(*read.Bitmap, 0, 0), 99);
  EXPECT_EQ(read.Params->ImageCount(), 1);  // sub-directories are not pages
  // The list has one entry, so index 1 names nothing; the read fails and does not return the main
  // page.
  EXPECT_TRUE(ReadTiff(bytes, [](TIOParams& p) { p.TiffSubIfdIndex = 1; }).Aborting);
}

TEST(TiffRecord, ResolutionUnitsAndPositions) {
  struct TCase {
    const char* Name;
    int Unit;                // 0: no tag
    std::uint32_t X[2];      // x resolution
    int DpiX;
    std::uint32_t Position[2];
    int XPos;
  };
  // Centimetres are converted to inches: 118.11 per cm times 2.54 is 299.9994, rounded to 300, and
  // the vertical 200 becomes 508. A position is truncated instead: 5 cm times 2.54 is 12.7 and
  // gives 12. A zero resolution takes the default for its own axis, leaving the other at 200.
  const TCase cases[] = {
      {"centimetres", 3, {11811, 100}, 300, {5, 1}, 12},
      {"inches", 2, {72, 1}, 72, {5, 1}, 5},
      {"no unit means inches", 0, {150, 1}, 150, {0, 1}, 0},
      {"zero resolution takes the default", 2, {0, 1}, 300, {0, 1}, 0},
  };
  for (const TCase& c : cases) {
    auto page = gray_page(2, 2, 0);
    // The callback receives the builder and the number of the page's directory to add tags to. It
    // holds c by reference, which is fine because TiffFile has run it before the loop moves on.
    page.Extra = [&c](TTiffBuilder& tiff, int d) {
      tiff.Rational(d, 282, c.X[0], c.X[1]);
      tiff.Rational(d, 283, 200, 1);
      if (c.Unit != 0) tiff.Short(d, 296, static_cast<std::uint16_t>(c.Unit));
      tiff.Rational(d, 286, c.Position[0], c.Position[1]);
    };
    const TCodecRead read = ReadTiff(TiffFile({page}));
    EXPECT_EQ(read.Params->DpiX(), c.DpiX) << c.Name;
    EXPECT_EQ(read.Params->DpiY(), c.Unit == 3 ? 508 : 200) << c.Name;
    EXPECT_EQ(read.Params->TiffXPos, c.XPos) << c.Name;
  }
}

TEST(TiffRecord, TiffFieldsAndMetadataBlocks) {
  auto page = gray_page(2, 2, 0);
  // Filler, not a real ICC profile: the check further down is that the block comes back byte for
  // byte.
  const std::vector<std::uint8_t> profile(200, 7);
  page.Extra = [&](TTiffBuilder& tiff, int d) {
    tiff.Text(d, 269, "document");
    tiff.Text(d, 285, "page name");
    // The pair is the page's number followed by the total number of pages, split into two fields
    // of the record.
    tiff.Shorts(d, 297, {2, 5});
    tiff.Long(d, 254, 2);
    tiff.Short(d, 274, 3);
    tiff.Bytes(d, 700, TTiffBuilder::kByte, {'<', 'x', '/', '>'});
    // One IPTC dataset: marker 0x1C, record 2, dataset 5, a two-byte big-endian length of 3, then
    // the three characters. It must parse into exactly one item.
    tiff.Bytes(d, 33723, TTiffBuilder::kUndefined, {0x1C, 2, 5, 0, 3, 'a', 'b', 'c'});
    tiff.Bytes(d, 34377, TTiffBuilder::kByte, {1, 2, 3, 4, 5});
    tiff.Bytes(d, 34675, TTiffBuilder::kUndefined, profile);
  };
  const TCodecRead read = ReadTiff(TiffFile({page}));
  ASSERT_FALSE(read.Aborting);
  const TIOParams& p = *read.Params;
  EXPECT_EQ(p.TiffDocumentName, "document");
  EXPECT_EQ(p.TiffPageName, "page name");
  EXPECT_EQ(p.TiffPageNumber, 2);
  EXPECT_EQ(p.TiffPageCount, 5);
  EXPECT_EQ(p.TiffNewSubfileType, 2u);
  EXPECT_EQ(p.TiffOrientation(), 3);
  EXPECT_EQ(p.ExifOrientation(), 3);
  EXPECT_EQ(p.Xmp, "<x/>");
  ASSERT_EQ(p.IPTC.Count(), 1);
  EXPECT_EQ(p.IPTC.Item(0).Dataset, 5);
  EXPECT_EQ(p.TiffPhotoshopResources, (std::vector<std::uint8_t>{1, 2, 3, 4, 5}));
  ASSERT_NE(p.InputProfileOrNil(), nullptr);
  EXPECT_TRUE(std::ranges::equal(read.Bitmap->ColorProfile().Raw(), profile));
  // The record has its own numbering here: uncompressed data is 0, although the TIFF tag says 1
  // for it. The photometric value below is the tag's own.
  EXPECT_EQ(p.TiffCompression, 0);
  EXPECT_EQ(p.TiffPhotometric, 1);
  EXPECT_EQ(p.StoredWidth, 2);
}

TEST(TiffRecord, ExifGpsAndInteroperabilityDirectories) {
  TTiffBuilder tiff;
  const int d = AddTiffPage(tiff, gray_page(2, 2, 0));
  // The maker is stored in the page's main directory, not in the Exif one, yet it is reported in
  // the Exif record.
  tiff.Text(d, 271, "Camera maker");
  const int exif = tiff.AddDirectory();
  tiff.Pointer(d, 34665, exif);
  tiff.Rational(exif, 33434, 1, 250);
  tiff.Shorts(exif, 34855, {400});
  tiff.Text(exif, 36867, "2024:01:02 03:04:05");
  tiff.Short(exif, 41985, 1);  // custom rendered, exposure mode, white balance: neighbours, easily shifted
  tiff.Short(exif, 41986, 2);
  tiff.Short(exif, 41987, 3);
  const int interop = tiff.AddDirectory();
  // The interoperability directory hangs off the Exif directory, while the GPS one hangs off the
  // page, so the reader has to follow pointers at two levels.
  tiff.Pointer(exif, 40965, interop);
  tiff.Text(interop, 1, "R98");
  const int gps = tiff.AddDirectory();
  tiff.Pointer(d, 34853, gps);
  tiff.Bytes(gps, 0, TTiffBuilder::kByte, {2, 2, 0, 0});
  tiff.Text(gps, 1, "N");
  std::vector<std::uint8_t> latitude;
  // Degrees, minutes and seconds as three fractions, 48/1, 30/1 and 0/1. U32 turns each number
  // into bytes for the raw entry, which takes its data ready-made.
  for (const std::uint32_t v : {48u, 1u, 30u, 1u, 0u, 1u})
    for (const std::uint8_t b : tiff.U32(v)) latitude.push_back(b);
  tiff.Raw(gps, 2, TTiffBuilder::kRational, 3, latitude);
  const TCodecRead read = ReadTiff(tiff.Build());
  ASSERT_FALSE(read.Aborting);
  const TIOExifData& e = read.Params->Exif;
  EXPECT_TRUE(e.HasData);
  EXPECT_EQ(e.Make, "Camera maker");
  EXPECT_DOUBLE_EQ(e.ExposureTime, 0.004);
  EXPECT_EQ(e.ISOSpeedRatings[0], 400);
  EXPECT_EQ(e.DateTimeOriginal, "2024:01:02 03:04:05");
  EXPECT_EQ(e.CustomRendered, 1);
  EXPECT_EQ(e.ExposureMode, 2);
  EXPECT_EQ(e.WhiteBalance, 3);
  EXPECT_EQ(e.InteropIndex, "R98");
  EXPECT_EQ(e.GpsVersionID, "2.2.0.0");
  EXPECT_EQ(e.GpsLatitudeRef, "N");
  EXPECT_DOUBLE_EQ(e.GpsLatitude[1], 30);
  // The tag was not written, so the field must hold the absent marker; a plain 0 would look like a
  // measured brightness.
  EXPECT_EQ(e.BrightnessValue, kExifAbsentSigned);
}

TEST(TiffRecord, ParametersOnlyAllocateNothing) {
  const auto bytes = TiffFile({gray_page(4000, 3000, 0)});  // far too little data for the image
  // The last argument asks for the parameters alone: the size and page count are filled in, and
  // the bitmap must remain empty even though the read succeeds.
  const TCodecRead read = ReadThroughCodec(fiTIFF, bytes, {}, true);
  EXPECT_FALSE(read.Aborting);
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 4000);
  EXPECT_EQ(read.Params->ImageCount(), 1);
}

TEST(TiffSamples, ColorMapsOfEightAndSixteenBits) {
  struct TCase {
    const char* Name;
    std::uint16_t Red1;  // the map's red value of index 1
    std::uint8_t Expected;
  };
  // The depth of the map is judged from its values. With 200 as the largest entry they are taken
  // as they are; once 0xC800 appears, the high byte of every entry counts, so 0xC800 gives 0xC8
  // while 10 and 3 become 0.
  for (const TCase& c : {TCase{"8-bit values", 200, 200}, TCase{"16-bit values", 0xC800, 0xC8}}) {
    TTiffPage page{.Width = 2, .Height = 1, .Bits = 2, .Photometric = 3};
    page.Chunks = {{0b0001'0000}};  // indexes 0 and 1
    page.Extra = [&c](TTiffBuilder& tiff, int d) {
      // Two bits give 4 colours, and the map holds all reds, then all greens, then all blues: 12
      // values, with the greens starting at 4 and the blues at 8.
      std::vector<std::uint16_t> map(12, 0);
      map[1] = c.Red1;        // red of index 1
      map[4 + 1] = 10;        // green of index 1
      map[8 + 0] = 3;         // blue of index 0
      tiff.Shorts(d, 320, map);
    };
    const TCodecRead read = ReadTiff(TiffFile({page}));
    ASSERT_FALSE(read.Aborting) << c.Name << " " << read.Failure.Text();
    EXPECT_EQ(read.Bitmap->Pixels24(1, 0), CreateRGB(c.Expected, c.Red1 < 256 ? 10 : 0, 0)) << c.Name;
    EXPECT_EQ(read.Bitmap->Pixels24(0, 0).b, c.Red1 < 256 ? 3 : 0) << c.Name;
    EXPECT_EQ(read.Params->ColorMapCount(), 4) << c.Name;
  }
}

TEST(TiffSamples, PaletteIndexesKeptWithNativeFormats) {
  TTiffPage page{.Width = 3, .Height = 1, .Photometric = 3};
  page.Chunks = {{0, 1, 255}};
  page.Extra = [](TTiffBuilder& tiff, int d) {
    // 256 entries for each of the three colours. No value exceeds 255, so 250 is taken as an 8-bit
    // level.
    std::vector<std::uint16_t> map(768, 0);
    map[255] = 250;  // red of the last index
    tiff.Shorts(d, 320, map);
  };
  const TCodecRead read = ReadTiff(TiffFile({page}), [](TIOParams& p) { p.IsNativePixelFormat = true; });
  // In the native format the bitmap stores the indexes with their palette, so pixel and colour can
  // be checked separately.
  ASSERT_EQ(read.Bitmap->PixelFormat(), lm8p);
  EXPECT_EQ(read.Bitmap->Pixels8(2, 0), 255);
  EXPECT_EQ(read.Bitmap->GetPaletteColor(255), CreateRGB(250, 0, 0));
}

TEST(TiffSamples, FillOrderTwoReversesEveryByte) {
  TTiffPage page{.Width = 3, .Height = 1};
  // Mirrored bit by bit, 0x01 and 0x80 change places and 0x0F becomes 0xF0, so the reversal
  // reaches whole 8-bit samples as well as packed bits.
  page.Chunks = {{0x01, 0x80, 0x0F}};
  page.Extra = [](TTiffBuilder& tiff, int d) { tiff.Short(d, 266, 2); };
  const TCodecRead read = ReadTiff(TiffFile({page}));
  EXPECT_EQ(gray_at(*read.Bitmap, 0, 0), 0x80);
  EXPECT_EQ(gray_at(*read.Bitmap, 1, 0), 0x01);
  EXPECT_EQ(gray_at(*read.Bitmap, 2, 0), 0xF0);
  EXPECT_EQ(read.Params->TiffFillOrder, 2);
}

TEST(TiffSamples, SixteenBitGrayShiftsAndSigns) {
  struct TCase {
    const char* Name;
    const char* Software;
    int SampleFormat;
    std::uint8_t Expected;
  };
  // The sample is 0x0ABC in all cases. Its high byte is 0x0A; read as 12 bits it is shifted right
  // by 4, giving 0xAB; as a signed value it gets 0x8000 added, 0x8ABC, whose high byte is 0x8A.
  // The second case is chosen by the software tag alone.
  const TCase cases[] = {
      {"high byte", "", 1, 0x0A},
      {"the Look@Molli writer's 12 bits in 16", "Look@Molli v1.1 (Windows)", 1, 0xAB},
      {"signed values in offset binary", "", 2, 0x8A},
  };
  for (const TCase& c : cases) {
    TTiffPage page{.Width = 1, .Height = 1, .Bits = 16};
    page.Chunks = {{0xBC, 0x0A}};  // 0x0ABC, little-endian
    page.Extra = [&c](TTiffBuilder& tiff, int d) {
      if (*c.Software) tiff.Text(d, 305, c.Software);
      tiff.Short(d, 339, static_cast<std::uint16_t>(c.SampleFormat));
    };
    const TCodecRead read = ReadTiff(TiffFile({page}));
    EXPECT_EQ(gray_at(*read.Bitmap, 0, 0), c.Expected) << c.Name;
  }
}

TEST(TiffSamples, GrayDepthsAndWhiteIsZero) {
  struct TCase {
    int Bits, Photometric;
    std::vector<std::uint8_t> Data;  // one row
    std::vector<std::uint8_t> Expected;
  };
  // Levels are stretched to 255: four bits by 17 (8 gives 136), two bits by 85. Seven bits are
  // doubled, so 127 ends at 254. White-is-zero pages are inverted after that: the 12-bit 0xFFF
  // becomes 0 and 0x000 becomes 255.
  const TCase cases[] = {
      {4, 1, {0x0F, 0x80}, {0, 255, 136}},
      {2, 1, {0b00011011}, {0, 85, 170, 255}},
      {7, 1, {0b1111111'0}, {254}},   // the reader's 2 × for 7 bits
      {4, 0, {0x0F}, {255, 0}},       // white is zero
      {12, 0, {0xFF, 0xF0, 0x00}, {0, 255}},
  };
  for (const TCase& c : cases) {
    // The width follows from the expected values, so spare bits at the end of a row are padding:
    // 0x0F, 0x80 holds three 4-bit pixels and one unused half byte.
    TTiffPage page{
        .Width = static_cast<int>(c.Expected.size()), .Height = 1, .Bits = c.Bits, .Photometric = c.Photometric};
    page.Chunks = {c.Data};
    const TCodecRead read = ReadTiff(TiffFile({page}));
    ASSERT_FALSE(read.Aborting) << c.Bits;
    for (std::size_t x = 0; x < c.Expected.size(); ++x)
      EXPECT_EQ(gray_at(*read.Bitmap, static_cast<int>(x), 0), c.Expected[x]) << c.Bits << "-bit " << x;
  }
}

TEST(TiffSamples, BilevelPagesMarkedRgbAreRepaired) {
  struct TCase {
    const char* Name;
    int Compression;
    int Photometric;     // TiffPhotometric afterwards
    bool FirstWhite;     // a stored 1 bit first
  };
  // A 1-bit RGB page with the byte 0x80: stored bits 1, 0, 0, ...
  for (const TCase& c : {TCase{"uncompressed: white is zero", 1, 0, false},
                         TCase{"PackBits: black is zero", 32773, 1, true}}) {
    TTiffPage page{.Width = 8, .Height = 1, .Bits = 1, .Photometric = 2, .Compression = c.Compression};
    // In PackBits the leading 0x00 announces one literal byte, so both variants unpack to the same
    // 0x80.
    page.Chunks = {c.Compression == 1 ? std::vector<std::uint8_t>{0x80} : std::vector<std::uint8_t>{0x00, 0x80}};
    const TCodecRead read = ReadTiff(TiffFile({page}));
    ASSERT_FALSE(read.Aborting) << c.Name;
    EXPECT_EQ(read.Bitmap->PixelFormat(), lm1g);
    EXPECT_EQ(read.Params->TiffPhotometric, c.Photometric) << c.Name;
    EXPECT_EQ(read.Bitmap->PixelsBW(0, 0), c.FirstWhite) << c.Name;
    // The second stored bit is 0, so it must have the opposite colour; this rules out a page that
    // came out in one colour.
    EXPECT_EQ(read.Bitmap->PixelsBW(1, 0), !c.FirstWhite) << c.Name;
  }
}

TEST(TiffSamples, GroupFourInversionFollowsThePhotometric) {
  // Eight rows coded as "vertical 0" against an all-white reference: all white as coded.
  for (const int photometric : {0, 1}) {
    TTiffPage page{.Width = 16, .Height = 8, .Bits = 1, .Photometric = photometric, .Compression = 4};
    // "Vertical 0" is the single bit 1. Against a white reference row it puts the next colour
    // change at the end of the row, so one bit codes a whole row and the eight bits of 0xFF code
    // the eight rows.
    page.Chunks = {{0xFF}};
    const TCodecRead read = ReadTiff(TiffFile({page}));
    ASSERT_FALSE(read.Aborting);
    // Coded white is a 0 bit. It stays white where zero means white, and turns black where zero
    // means black.
    EXPECT_EQ(read.Bitmap->PixelsBW(3, 5), photometric == 0) << "photometric " << photometric;
  }
}

TEST(TiffSamples, AlphaFromExtraSamplesAndFromFourRgbSamples) {
  struct TCase {
    const char* Name;
    int Samples, Photometric;
    std::vector<std::uint16_t> Extra;
    bool Alpha;
  };
  // With three colour samples or one gray, a further sample is alpha even without the
  // extra-samples tag. The fourth CMYK sample is the black ink, so CMYK needs a fifth one.
  const TCase cases[] = {
      {"RGBA without extra samples", 4, 2, {}, true},
      {"RGB and unassociated alpha", 4, 2, {2}, true},
      {"gray and alpha", 2, 1, {}, true},
      {"CMYK without extra samples", 4, 5, {}, false},
      {"CMYK and alpha", 5, 5, {2}, true},
  };
  for (const TCase& c : cases) {
    TTiffPage page{.Width = 1, .Height = 1, .Samples = c.Samples, .Photometric = c.Photometric};
    std::vector<std::uint8_t> pixel(static_cast<std::size_t>(c.Samples), 40);
    // The last sample differs from the others, so reading alpha from the wrong position would give
    // 40 instead of 77.
    pixel.back() = 77;
    page.Chunks = {pixel};
    page.Extra = [&c](TTiffBuilder& tiff, int d) {
      if (!c.Extra.empty()) tiff.Shorts(d, 338, c.Extra);
    };
    const TCodecRead read = ReadTiff(TiffFile({page}));
    ASSERT_FALSE(read.Aborting) << c.Name << " " << read.Failure.Text();
    EXPECT_EQ(read.Bitmap->HasAlphaChannel(), c.Alpha) << c.Name;
    if (c.Alpha) {
      EXPECT_EQ(read.Bitmap->AlphaPixel(0, 0), 77) << c.Name;
    }
  }
}

TEST(TiffSamples, ChunkyAndPlanarStripsAndTilesGiveTheSameImage) {
  constexpr int kWidth = 21, kHeight = 13;  // tiles of 16 leave partial tiles at both edges
  // The sum passes 255 towards the far corner and wraps; the factors keep neighbouring pixels and
  // the three samples apart, so a shifted or swapped sample shows up.
  const auto sample = [](int x, int y, int s) { return static_cast<std::uint8_t>(x * 11 + y * 7 + s * 50); };
  // Builds the bytes of one strip or tile, with all three samples per pixel or those of one plane.
  // Positions outside the image are filled with 0, because a tile is stored at full size even
  // where it overhangs the edge.
  const auto chunk = [&](int x0, int y0, int width, int rows, bool planar, int plane) {
    std::vector<std::uint8_t> bytes;
    for (int y = y0; y < y0 + rows; ++y)
      for (int x = x0; x < x0 + width; ++x)
        for (int s = 0; s < 3; ++s)
          if (!planar || s == plane) bytes.push_back(x < kWidth && y < kHeight ? sample(x, y, s) : 0);
    return bytes;
  };
  for (const bool planar : {false, true}) {
    for (const bool tiled : {false, true}) {
      TTiffPage page{.Width = kWidth, .Height = kHeight, .Samples = 3, .Photometric = 2, .Planar = planar ? 2 : 1};
      // The order of the chunks matters: TIFF lists all chunks of the first plane before those of
      // the second, and tiles go left to right, then down. Here a plane takes two tiles, or three
      // strips of 5, 5 and 3 rows.
      for (int plane = 0; plane < (planar ? 3 : 1); ++plane) {
        if (tiled) {
          page.TileWidth = page.TileLength = 16;
          for (int y = 0; y < kHeight; y += 16)
            for (int x = 0; x < kWidth; x += 16) page.Chunks.push_back(chunk(x, y, 16, 16, planar, plane));
        } else {
          page.RowsPerStrip = 5;
          for (int y = 0; y < kHeight; y += 5)
            page.Chunks.push_back(chunk(0, y, kWidth, std::min(5, kHeight - y), planar, plane));
        }
      }
      const TCodecRead read = ReadTiff(TiffFile({page}));
      ASSERT_FALSE(read.Aborting) << planar << tiled << " " << read.Failure.Text();
      ASSERT_EQ(read.Bitmap->Width(), kWidth);
      ASSERT_EQ(read.Bitmap->Height(), kHeight);
      // The points cover the places where layouts differ: the first pixel, the last one, the first
      // column of the second tile, and the bottom row, which lies in the short last strip.
      for (const auto& [x, y] : {std::pair{0, 0}, std::pair{20, 12}, std::pair{16, 3}, std::pair{7, 12}})
        EXPECT_EQ(read.Bitmap->Pixels24(x, y), CreateRGB(sample(x, y, 0), sample(x, y, 1), sample(x, y, 2)))
            << planar << tiled << " " << x << "," << y;
    }
  }
}

TEST(TiffSamples, OneTileReadAsTheWholeImage) {
  TTiffPage page{.Width = 32, .Height = 32, .TileWidth = 16, .TileLength = 16};
  for (int tile = 0; tile < 4; ++tile)
    page.Chunks.push_back(std::vector<std::uint8_t>(256, static_cast<std::uint8_t>(tile * 10)));
  const auto bytes = TiffFile({page});
  // Tiles count from 0 across and then down, so 3 is the bottom right one, filled with 30. The
  // bitmap takes the size of the tile, not of the page, and index 4 fails.
  const TCodecRead read = ReadTiff(bytes, [](TIOParams& p) { p.TiffTileIndex = 3; });
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_EQ(read.Bitmap->Width(), 16);
  EXPECT_EQ(gray_at(*read.Bitmap, 15, 15), 30);
  EXPECT_TRUE(ReadTiff(bytes, [](TIOParams& p) { p.TiffTileIndex = 4; }).Aborting);
}

TEST(TiffSamples, OrientationTurnedUprightWhenAsked) {
  for (const bool bilevel : {false, true}) {
    TTiffPage page{.Width = 16, .Height = 2, .Bits = bilevel ? 1 : 8};
    // A bilevel row of 16 pixels takes two bytes, so four bytes make the two rows. In both
    // variants the top-left pixel alone is white.
    page.Chunks = {bilevel ? std::vector<std::uint8_t>{0x80, 0, 0, 0} : std::vector<std::uint8_t>(32, 0)};
    if (!bilevel) page.Chunks[0][0] = 255;
    page.Extra = [](TTiffBuilder& tiff, int d) { tiff.Short(d, 274, 6); };
    const TCodecRead read = ReadTiff(TiffFile({page}), [](TIOParams& p) { p.SetEnableAdjustOrientation(true); });
    ASSERT_FALSE(read.Aborting);
    EXPECT_EQ(read.Bitmap->Width(), 2) << bilevel;
    EXPECT_EQ(read.Bitmap->Height(), 16) << bilevel;
    // Once the pixels are turned, the record must say upright; keeping the stored 6 would make a
    // later user turn the image again.
    EXPECT_EQ(read.Params->TiffOrientation(), 1);
    // A quarter turn clockwise puts the top-left pixel at the top right.
    EXPECT_EQ(bilevel ? read.Bitmap->PixelsBW(1, 0) : gray_at(*read.Bitmap, 1, 0) == 255, true) << bilevel;
  }
}

TEST(TiffSamples, LzwGoesThroughTheHook) {
  // Codes (9 bits, most significant first): clear, 'A', 'B', 258 ("AB"), end.
  const std::vector<std::uint8_t> lzw = {0x80, 0x10, 0x48, 0x50, 0x28, 0x08};
  TTiffPage page{.Width = 4, .Height = 1, .Compression = 5};
  page.Chunks = {lzw};
  const auto bytes = TiffFile({page});
  int calls = 0;
  const TCodecRead read = ReadTiff(bytes, [&calls](TIOParams& p) {
    // The replacement counts its calls and hands the work to the library's decoder, so the pixels
    // stay checkable. The state is passed by reference because decoding continues from row to row.
    p.TiffLzwDecompress = [&calls](std::span<const std::uint8_t> strip, std::size_t rowBytes,
                                   std::unique_ptr<TLMTiffLzwState>& state, int fillOrder, std::uint8_t* row) {
      ++calls;
      return TiffLzwDecode(strip, rowBytes, state, fillOrder, row);
    };
  });
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_GE(calls, 1);
  EXPECT_EQ(gray_at(*read.Bitmap, 2, 0), 'A');
  EXPECT_EQ(gray_at(*read.Bitmap, 3, 0), 'B');
  const TCodecRead without = ReadTiff(bytes, [](TIOParams& p) { p.TiffLzwDecompress = nullptr; });
  // The process-wide hook is shared with the other tests, so it is put back straight after the one
  // read that needs it missing, before any expectation is checked.
  const TLMTiffLzwDecodeProc saved = GlobalSettings().TiffLzwDecompress;
  GlobalSettings().TiffLzwDecompress = nullptr;
  const TCodecRead none = ReadTiff(bytes, [](TIOParams& p) { p.TiffLzwDecompress = nullptr; });
  GlobalSettings().TiffLzwDecompress = saved;
  EXPECT_FALSE(without.Aborting);  // the process-wide hook stands in
  EXPECT_TRUE(none.Aborting);
  EXPECT_EQ(none.Failure.Reason, TLMFailure::Unsupported);
}

TEST(TiffSamples, LayoutsTheReaderDoesNotConvertAreRefusedBeforeAllocation) {
  struct TCase {
    const char* Name;
    int Samples, Bits, Photometric, SampleFormat, Compression;
  };
  // The refusal follows from the tags. The YCbCr page has no subsampling tag, for which TIFF's
  // default is 2 x 2, and the palette page has a second sample next to its index.
  const TCase cases[] = {
      {"floating-point colour", 3, 32, 2, 3, 1},
      {"64-bit gray", 1, 64, 1, 1, 1},
      {"16-bit floats", 1, 16, 1, 3, 1},
      {"YCbCr subsampled 2 x 2 without JPEG", 3, 8, 6, 1, 1},
      {"LogLuv compression", 3, 16, 32845, 1, 34676},
      {"palette with alpha", 2, 8, 3, 1, 1},
  };
  for (const TCase& c : cases) {
    TTiffPage page{.Width = 64, .Height = 64, .Samples = c.Samples, .Bits = c.Bits, .Photometric = c.Photometric,
                   .Compression = c.Compression};
    // Sixteen bytes are far too few for 64 x 64 pixels, so expecting Unsupported rather than a
    // data error shows that the layout is judged before the strips.
    page.Chunks = {std::vector<std::uint8_t>(16, 0)};
    page.Extra = [&c](TTiffBuilder& tiff, int d) {
      tiff.Short(d, 339, static_cast<std::uint16_t>(c.SampleFormat));
      // A complete colour map is supplied so that the palette page is refused for its extra sample
      // and not for a missing map.
      if (c.Photometric == 3) tiff.Shorts(d, 320, std::vector<std::uint16_t>(768, 0));
    };
    const TCodecRead read = ReadTiff(TiffFile({page}));
    EXPECT_TRUE(read.Aborting) << c.Name;
    EXPECT_EQ(read.Failure.Reason, TLMFailure::Unsupported) << c.Name << ": " << read.Failure.Text();
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << c.Name;
  }
}

TEST(TiffSamples, EmbeddedHeaderAndBaseAtThePosition) {
  const auto file = TiffFile({gray_page(2, 1, 42)});
  // The filler before the file is not zero, so an offset resolved from the wrong origin lands on
  // 0xEE bytes and cannot pass unnoticed.
  std::vector<std::uint8_t> embedded(100 + file.size(), 0xEE);
  std::copy(file.begin(), file.end(), embedded.begin() + 100);
  TMemoryViewStream stream(embedded);
  stream.SetPosition(100);
  TLMBitmap bitmap;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TTiffReadOptions options;
  // Offsets inside a TIFF count from its own header. With this option offset n means stream byte
  // 100 + n; otherwise the directory would be looked for in the filler.
  options.BaseAtPosition = true;
  ReadTiffStream(stream, &bitmap, params, progress, options);
  ASSERT_FALSE(aborting) << progress.Failure().Text();
  EXPECT_EQ(gray_at(bitmap, 0, 0), 42);
}

// Every way into the reader reaches the chosen page: files, streams and buffers through the load
// dispatcher (the page is the image index), TIFF images framed by the 12-byte stream header one
// after another, the frame counter and the multi-image container.
TEST(TiffRoads, FilesStreamsBuffersFramesAndTheContainer) {
  const auto bytes = TiffFile({gray_page(3, 2, 10), gray_page(5, 1, 20), gray_page(2, 2, 30)});
  TScratchDir scratch;
  const std::string path = scratch.File("pages.tif");
  WriteFileBytes(path, bytes);
  EXPECT_EQ(CountFileFrames(path), 3);

  constexpr int kWidths[] = {3, 5, 2};
  for (int page = 0; page < 3; ++page) {
    SCOPED_TRACE(page);
    TLumoraIO byFile;
    byFile.Params().SetImageIndex(page);
    ASSERT_TRUE(byFile.LoadFromFile(path));
    EXPECT_EQ(gray_at(*byFile.Target(), 0, 0), 10 * (page + 1));
    EXPECT_EQ(byFile.Params().ImageCount(), 3);

    TLumoraIO byStream;
    byStream.Params().SetImageIndex(page);
    // No format is named here, so it has to be detected from the stream; the buffer road below
    // names it.
    TMemoryViewStream stream(bytes);
    ASSERT_TRUE(byStream.LoadFromStream(stream));
    EXPECT_EQ(gray_at(*byStream.Target(), 0, 0), 10 * (page + 1));

    TLumoraIO byBuffer;
    byBuffer.Params().SetImageIndex(page);
    ASSERT_TRUE(byBuffer.LoadFromBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()), fiTIFF));
    EXPECT_EQ(byBuffer.Target()->Width(), kWidths[page]);
  }
  TLumoraIO missing;
  missing.Params().SetImageIndex(3);
  EXPECT_FALSE(missing.LoadFromFile(path));

  // "TIFF", 4 zero bytes and the length, then the file; a second framed image follows.
  const auto second = TiffFile({gray_page(4, 4, 99)});
  std::vector<std::uint8_t> framed;
  for (const auto* image : {&bytes, &second}) {
    const auto length = static_cast<std::uint32_t>(image->size());
    framed.insert(framed.end(), {'T', 'I', 'F', 'F', 0, 0, 0, 0});
    // The length goes in lowest byte first: 300, or 0x12C, is written as 0x2C, 0x01, 0, 0.
    for (int shift = 0; shift < 32; shift += 8) framed.push_back(static_cast<std::uint8_t>(length >> shift));
    framed.insert(framed.end(), image->begin(), image->end());
  }
  TMemoryViewStream stream(framed);
  TLumoraIO reader;
  ASSERT_TRUE(reader.LoadFromStream(stream));
  EXPECT_EQ(gray_at(*reader.Target(), 0, 0), 10);
  // The position must end exactly behind the first image, 12 header bytes plus its length, or the
  // next load would not start on the second header. Reading one page out of three must not leave
  // it in the middle of the file.
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(12 + bytes.size()));
  // Naming the format must not bypass the stream header: the framed image loads as it did with
  // detection.
  ASSERT_TRUE(reader.LoadFromStream(stream, fiTIFF));
  EXPECT_EQ(gray_at(*reader.Target(), 0, 0), 99);
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(framed.size()));

  TLMMultiBitmap container;
  const int first = container.AppendImage(path);  // the file's first page
  // Without a path the container adds a slot that is filled by the next call, which is how a page
  // other than the first gets in.
  const int third = container.AppendImage();
  ASSERT_TRUE(container.SetImageFromFile(third, path, 2));
  EXPECT_EQ(container.ImageWidth(first), 3);
  EXPECT_EQ(container.ImageWidth(third), 2);
  // Page 3 does not exist. The call reports failure, and the slot keeps the image it had, as its
  // unchanged width of 2 shows.
  EXPECT_FALSE(container.SetImageFromFile(third, path, 3));
  EXPECT_EQ(container.ImageWidth(third), 2);
}

}  // namespace
}  // namespace lumora
