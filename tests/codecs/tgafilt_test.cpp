// The Targa codec on files made here field by field: every image type and pixel depth, colour maps
// with a first index and of every entry size, the four origins, run-length packets that cross rows,
// alpha, the image ID and the TGA 2.0 extension area, damaged and hostile files; and the writer's
// depth, image type, colour map, run-length and extension choices, read back.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/tgafilt.h"
#include "image/lmmask.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "tests/codecs/codectesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using namespace std::chrono;
using enum TLMPixelFormat;

// Much of the test data is worked out by hand for this size: index_at has the row length 3 in it,
// and literal run-length packets count the six pixels. Changing either number means redoing those
// bytes as well.
constexpr int kWidth = 3, kHeight = 2;

// ---- files made field by field ----------------------------------------------------------------------

struct TTgaFile {
  // The length goes into the header's first byte, and the text follows the 18 header bytes
  // directly, before the colour map and the pixels.
  std::string Id = {};
  std::uint8_t MapType = 0;
  std::uint8_t ImageType = 2;
  // The length counts entries, not bytes. It is written as given, whatever Map really holds, so a
  // test can announce 200 entries and store 100.
  std::uint16_t MapFirst = 0, MapLength = 0;
  std::uint8_t MapBits = 0;
  std::vector<std::uint8_t> Map = {};  // the stored entries
  std::uint16_t Width = kWidth, Height = kHeight;
  std::uint8_t Depth = 24;
  // Bit 0x20 puts the first stored row at the top, bit 0x10 stores each row from its right end,
  // and the low four bits give the number of alpha bits, so 0x28 is top-down with 8 of them.
  std::uint8_t Descriptor = 0x20;  // top-down
  std::vector<std::uint8_t> Data = {};
  std::vector<std::uint8_t> Extension = {};  // followed by a footer pointing at it when not empty
};

// Writes the fields in file order without checking them against each other, which is how the
// damaged files are made. Tests patch or read the result by fixed header offsets: 0 is the ID
// length, 1 the map type, 2 the image type, 5 the map length, 16 the depth and 17 the descriptor.
// Inserting or reordering a field here breaks all of those.
std::vector<std::uint8_t> make_tga(const TTgaFile& file) {
  TBytes bytes;
  bytes.U8(static_cast<unsigned>(file.Id.size())).U8(file.MapType).U8(file.ImageType);
  bytes.U16LE(file.MapFirst).U16LE(file.MapLength).U8(file.MapBits);
  // 7 and 9 are the image's x and y position, fixed here; the test of types and depths expects
  // them back as TgaXPos and TgaYPos.
  bytes.U16LE(7).U16LE(9).U16LE(file.Width).U16LE(file.Height).U8(file.Depth).U8(file.Descriptor);
  bytes.Text(file.Id).Append(file.Map).Append(file.Data);
  if (!file.Extension.empty()) {
    // Taken before the area is appended, so it is the position where the area will start. The
    // footer after it is 26 bytes: this offset, a second offset of 0 (no developer area), 17
    // characters of signature and a zero byte. That is why tests find the offset at size - 26.
    const auto offset = static_cast<std::uint32_t>(bytes.Size());
    bytes.Append(file.Extension).U32LE(offset).U32LE(0).Text("TRUEVISION-XFILE.").U8(0);
  }
  return bytes;
}

// The fields of the extension area that the reader passes on to the record; make_extension places
// them and leaves the rest of the area zero.
struct TExtension {
  std::string Author, JobName;
  std::array<unsigned, 6> Date{};  // month, day, year, hour, minute, second
  TRGB Key;
  std::array<unsigned, 4> Ratios{};  // aspect and gamma, numerator and denominator each
};

// Builds the 495 bytes of the area at fixed offsets. The texts are copied without a length check:
// each field has 41 bytes, so they must stay within 40 characters to keep the zero byte that ends
// them.
std::vector<std::uint8_t> make_extension(const TExtension& e) {
  std::vector<std::uint8_t> area(495, 0);
  // The area starts with its own size.
  StoreU16LE(area.data(), 495);
  std::memcpy(area.data() + 2, e.Author.data(), e.Author.size());
  for (int i = 0; i < 6; ++i) StoreU16LE(area.data() + 367 + 2 * i, static_cast<std::uint16_t>(e.Date[i]));
  std::memcpy(area.data() + 379, e.JobName.data(), e.JobName.size());
  // The key colour is stored as alpha, red, green, blue from offset 470. The alpha byte stays 0,
  // and the colour starts one byte later.
  area[471] = e.Key.r, area[472] = e.Key.g, area[473] = e.Key.b;
  // Four 16-bit numbers from offset 474: aspect numerator and denominator, then gamma numerator
  // and denominator. {4, 3, 22, 10} therefore means 4/3 and 2.2.
  for (int i = 0; i < 4; ++i) StoreU16LE(area.data() + 474 + 2 * i, static_cast<std::uint16_t>(e.Ratios[i]));
  return area;
}

// Stored pixels of `depth` bits (8 and more: little-endian values of depth / 8 bytes), value(x, y)
// with rows top to bottom.
std::vector<std::uint8_t> pixels(int depth, const std::function<std::uint32_t(int x, int y)>& value, int width = kWidth,
                                 int height = kHeight) {
  // The byte count is rounded up, so a pixel takes at least one whole byte; rows of 1 or 4 bits
  // are packed by the tests themselves. With 24 bits the value 0x102030 is stored as 30 20 10,
  // which a Targa reader takes as blue, green, red.
  TBytes bytes;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int b = 0; b < (depth + 7) / 8; ++b) bytes.U8(value(x, y) >> (8 * b));
  return bytes;
}

// As a 24-bit pixel the index lands in the lowest byte, which is blue, so such a file reads as
// CreateRGB(0, 0, index).
std::uint32_t index_at(int x, int y) { return static_cast<std::uint32_t>(x + 3 * y); }  // 0 ... 5

TCodecRead read_tga(const std::vector<std::uint8_t>& bytes) { return ReadThroughCodec(fiTGA, bytes); }

// bytes changed by change.
std::vector<std::uint8_t> with_bytes(std::vector<std::uint8_t> bytes, const std::function<void(std::vector<std::uint8_t>&)>& change) {
  // The bytes came in by value, so the change works on a copy and the caller's file stays as it
  // was.
  change(bytes);
  return bytes;
}

TRGB gray(int level) { return CreateRGB(static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level), static_cast<std::uint8_t>(level)); }

// ---- reading ----------------------------------------------------------------------------------------------

TEST(TgaRead, EveryImageTypeAndDepthReadsItsColours) {
  // Besides the picture, each case states what the record must say about the stored form.
  // BitsPerSample is 5 for 15- and 16-bit pixels, but 8 for an 8-bit index whatever the size of
  // the map's entries.
  struct TCase {
    std::string What;
    TTgaFile File;
    std::function<TRGB(int, int)> Expected;
    int BitsPerSample, SamplesPerPixel;
    bool GrayLevel = false;
  };
  // The channels differ from each other and vary along different axes, so swapped channels, rows
  // or columns all show up as wrong colours.
  const auto rgb = [](int x, int y) { return CreateRGB(static_cast<std::uint8_t>(40 * x), static_cast<std::uint8_t>(90 * y), 200); };
  // Packs the colour with blue in the lowest byte, because pixels() writes the lowest byte first
  // and the file wants blue, green, red.
  const auto bgr = [&rgb](int x, int y) { const TRGB c = rgb(x, y); return std::uint32_t{c.r} << 16 | c.g << 8 | c.b; };
  const auto map24 = [](std::uint32_t i) { return CreateRGB(static_cast<std::uint8_t>(i * 40), static_cast<std::uint8_t>(255 - i), 7); };
  std::vector<std::uint8_t> map24Bytes, map16Bytes, map32Bytes;
  for (std::uint32_t i = 0; i < 6; ++i) {
    const TRGB c = map24(i);
    map24Bytes.insert(map24Bytes.end(), {c.b, c.g, c.r});
    // Red is in bits 10 to 14, green in 5 to 9, blue in 0 to 4. Entry 2 is 2 << 10 | 29 << 5 | 3 =
    // 0x0BA3, stored as A3 0B, and from16 expects it back as 16, 232, 24.
    const auto value = static_cast<std::uint16_t>(i << 10 | (31 - i) << 5 | 3);
    map16Bytes.insert(map16Bytes.end(), {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)});
    map32Bytes.insert(map32Bytes.end(), {c.b, c.g, c.r, 255});
  }
  const auto from16 = [](std::uint32_t i) { return CreateRGB(static_cast<std::uint8_t>(i * 8), static_cast<std::uint8_t>((31 - i) * 8), 24); };
  // Bit 15 is set in every pixel to show that it changes nothing. Pixel (2, 1) has the fields 18,
  // 20 and 31, which are shifted up by three bits to 144, 160 and 248; a full field of 31 reads as
  // 248, not 255.
  const auto value555 = [](int x, int y) { return static_cast<std::uint32_t>(0x8000 | (x * 9) << 10 | (y * 20) << 5 | 31); };
  const auto colour555 = [](int x, int y) { return CreateRGB(static_cast<std::uint8_t>(x * 72), static_cast<std::uint8_t>(y * 160), 248); };
  // The designated initialisers must keep the order of TTgaFile's fields. In the 4-bit case a row
  // of four pixels takes two bytes, so 01 23 | 45 01 gives the indexes 0 1 2 3 and 4 5 0 1, which
  // is what (x + 4 * y) % 6 counts out.
  const TCase cases[] = {
      {"24 bits", {.ImageType = 2, .Depth = 24, .Data = pixels(24, bgr)}, rgb, 8, 3},
      {"32 bits", {.ImageType = 2, .Depth = 32, .Data = pixels(32, [&](int x, int y) { return 0xFF000000 | bgr(x, y); })}, rgb, 8, 4},
      {"16 bits (bit 15 ignored)", {.ImageType = 2, .Depth = 16, .Data = pixels(16, value555)}, colour555, 5, 3},
      {"15 bits", {.ImageType = 2, .Depth = 15, .Data = pixels(16, value555)}, colour555, 5, 3},
      {"8-bit gray", {.ImageType = 3, .Depth = 8, .Data = pixels(8, [](int x, int y) { return static_cast<std::uint32_t>(x * 50 + y); })},
       [](int x, int y) { return gray(x * 50 + y); }, 8, 1, true},
      {"8-bit gray with an unused colour map",
       {.MapType = 1, .ImageType = 3, .MapLength = 6, .MapBits = 24, .Map = map24Bytes, .Depth = 8,
        .Data = pixels(8, [](int x, int y) { return static_cast<std::uint32_t>(x * 50 + y); })},
       [](int x, int y) { return gray(x * 50 + y); }, 8, 1, true},
      {"8-bit gray without type", {.ImageType = 2, .Depth = 8, .Data = pixels(8, index_at)}, [](int x, int y) { return gray(x + 3 * y); }, 8, 1, true},
      {"colour map of 24 bits", {.MapType = 1, .ImageType = 1, .MapLength = 6, .MapBits = 24, .Map = map24Bytes, .Depth = 8, .Data = pixels(8, index_at)},
       [&](int x, int y) { return map24(index_at(x, y)); }, 8, 1},
      {"colour map of 16 bits", {.MapType = 1, .ImageType = 1, .MapLength = 6, .MapBits = 16, .Map = map16Bytes, .Depth = 8, .Data = pixels(8, index_at)},
       [&](int x, int y) { return from16(index_at(x, y)); }, 8, 1},
      {"colour map of 15 bits", {.MapType = 1, .ImageType = 1, .MapLength = 6, .MapBits = 15, .Map = map16Bytes, .Depth = 8, .Data = pixels(8, index_at)},
       [&](int x, int y) { return from16(index_at(x, y)); }, 8, 1},
      {"colour map of 32 bits", {.MapType = 1, .ImageType = 1, .MapLength = 6, .MapBits = 32, .Map = map32Bytes, .Depth = 8, .Data = pixels(8, index_at)},
       [&](int x, int y) { return map24(index_at(x, y)); }, 8, 1},
      // Pixel values index the whole palette: the map's entries sit from their first index on.
      {"colour map from index 10", {.MapType = 1, .ImageType = 1, .MapFirst = 10, .MapLength = 6, .MapBits = 24, .Map = map24Bytes, .Depth = 8,
                                    .Data = pixels(8, [](int x, int y) { return index_at(x, y) + 10; })},
       [&](int x, int y) { return map24(index_at(x, y)); }, 8, 1},
      {"4-bit colour map, high nibble first",
       {.MapType = 1, .ImageType = 1, .MapLength = 6, .MapBits = 24, .Map = map24Bytes, .Width = 4, .Depth = 4, .Data = {0x01, 0x23, 0x45, 0x01}},
       [&](int x, int y) { return map24(static_cast<std::uint32_t>((x + 4 * y) % 6)); }, 4, 1},
      {"16-bit gray and alpha", {.ImageType = 3, .Depth = 16, .Descriptor = 0x28, .Data = pixels(16, [](int x, int y) { return 0xFF00u | (x * 50 + y); })},
       [](int x, int y) { return gray(x * 50 + y); }, 8, 2, true},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_tga(make_tga(c.File));
    EXPECT_EQ(PictureProblem(read, c.Expected), "") << c.What;
    // Gray and colour-mapped files arrive as 24-bit colour too; what they were in the file is told
    // only by the record.
    EXPECT_EQ(read.Bitmap->PixelFormat(), lm24RGB) << c.What;
    EXPECT_EQ(read.Params->BitsPerSample, c.BitsPerSample) << c.What;
    EXPECT_EQ(read.Params->SamplesPerPixel, c.SamplesPerPixel) << c.What;
    EXPECT_EQ(read.Params->TgaGrayLevel, c.GrayLevel) << c.What;
    EXPECT_FALSE(read.Params->TgaCompressed) << c.What;
    // The count is the header's, so it is 6 even for the gray file that has a map and does not use
    // it.
    EXPECT_EQ(read.Params->ColorMapCount(), c.File.MapLength) << c.What;
    EXPECT_EQ(read.Params->TgaXPos, 7) << c.What;
    EXPECT_EQ(read.Params->TgaYPos, 9) << c.What;
    EXPECT_EQ(read.Params->ImageCount(), 1) << c.What;
    // None of these files says anything about resolution, so 300 is the value the record has
    // without one.
    EXPECT_EQ(read.Params->DpiX(), 300) << c.What;
    // Opaque alpha values keep an alpha channel that is fully opaque.
    if (read.Bitmap->HasAlphaChannel()) {
      EXPECT_TRUE(read.Bitmap->AlphaChannel().Full()) << c.What;
    }
  }
}

// The picture of 3 × 2 distinct colours stored from each corner: a bottom-up file stores the bottom
// row first, a right-to-left one each row from its right end.
TEST(TgaRead, EveryOriginGivesTheUprightPicture) {
  // The values differ along both axes, so a picture flipped either way cannot pass.
  const auto colour = [](int x, int y) { return CreateRGB(static_cast<std::uint8_t>(x * 100), static_cast<std::uint8_t>(y * 200), 50); };
  for (const std::uint8_t descriptor : {0x00, 0x10, 0x20, 0x30}) {
    for (const bool runLength : {false, true}) {
      // The two bits work independently. With 0x10 alone the file is bottom-up and right-to-left,
      // so its first stored pixel is the picture's bottom right one, (2, 1).
      const bool topDown = descriptor & 0x20, rightToLeft = descriptor & 0x10;
      TTgaFile file{.ImageType = static_cast<std::uint8_t>(runLength ? 10 : 2), .Descriptor = descriptor};
      TBytes data;
      // A packet's low seven bits hold its pixel count less one, so 5 stands for six. A reader
      // that started a new packet with each row would take the second row's first colour byte for
      // a packet header.
      if (runLength) data.U8(5);  // one literal packet of all six pixels, across the row end
      for (int stored = 0; stored < kHeight; ++stored)
        for (int i = 0; i < kWidth; ++i) {
          const TRGB c = colour(rightToLeft ? kWidth - 1 - i : i, topDown ? stored : kHeight - 1 - stored);
          data.U8(c.b).U8(c.g).U8(c.r);
        }
      file.Data = data;
      const TCodecRead read = read_tga(make_tga(file));
      EXPECT_EQ(PictureProblem(read, colour), "") << "descriptor " + std::to_string(descriptor) + (runLength ? ", run-length" : "");
    }
  }
}

TEST(TgaRead, RunLengthPacketsCarryOnIntoTheNextRow) {
  // 3 × 3 gray: a repeat packet of 4 (row 0 and the first pixel of row 1), a literal packet of 3
  // (the rest of row 1 and the first of row 2), a repeat packet of 2.
  TTgaFile file{.ImageType = 11, .Height = 3, .Depth = 8, .Data = {0x83, 10, 0x02, 20, 21, 22, 0x81, 30}};
  // The top bit of a packet header marks a repeat: 0x83 repeats the next value 4 times, 0x02
  // announces 3 literal values and 0x81 repeats twice, 9 pixels together.
  const std::array<std::array<int, 3>, 3> levels = {{{10, 10, 10}, {10, 20, 21}, {22, 30, 30}}};
  const TCodecRead read = read_tga(make_tga(file));
  EXPECT_EQ(PictureProblem(read, [&](int x, int y) { return gray(levels[y][x]); }), "") << "packets across rows";
  EXPECT_TRUE(read.Params->TgaCompressed);
  // The same with 32-bit pixels: the repeated value carries its alpha along.
  TTgaFile rgba{.ImageType = 10, .Depth = 32, .Descriptor = 0x28, .Data = {0x84, 1, 2, 3, 40, 0x00, 4, 5, 6, 255}};
  // 0x84 repeats one pixel (blue 1, green 2, red 3, alpha 40) five times, through (1, 1). The
  // literal packet 0x00 then brings the single last pixel at (2, 1) with alpha 255.
  const TCodecRead colours = read_tga(make_tga(rgba));
  EXPECT_EQ(PictureProblem(colours, [](int x, int y) { return x + 3 * y < 5 ? CreateRGB(3, 2, 1) : CreateRGB(6, 5, 4); }), "") << "32 bits";
  ASSERT_TRUE(colours.Bitmap->HasAlphaChannel());
  EXPECT_EQ(colours.Bitmap->AlphaPixel(1, 1), 40);
  EXPECT_EQ(colours.Bitmap->AlphaPixel(2, 1), 255);
}

TEST(TgaRead, OneBitRowsAsStored) {
  // 10 pixels: two bytes a row, bit 7 the leftmost pixel, a set bit white.
  const auto white = [](int x, int y) { return (x + y) % 3 == 0; };
  // Ten pixels leave six unused bits at the end of each second byte. Row 0 is white at 0, 3, 6 and
  // 9 and packs to 92 40; row 1 is white at 2, 5 and 8 and packs to 24 80.
  std::vector<std::uint8_t> rows;
  for (int y = 0; y < 2; ++y) {
    std::uint8_t bytes[2] = {};
    for (int x = 0; x < 10; ++x)
      if (white(x, y)) bytes[x / 8] = static_cast<std::uint8_t>(bytes[x / 8] | (0x80 >> (x % 8)));
    rows.insert(rows.end(), bytes, bytes + 2);
  }
  const auto expected = [&](int x, int y) { return white(x, y) ? kWhite : kBlack; };
  const TCodecRead plain = read_tga(make_tga({.ImageType = 3, .Width = 10, .Depth = 1, .Data = rows}));
  EXPECT_EQ(PictureProblem(plain, expected), "") << "1 bit";
  // Unlike the other gray depths, 1-bit pixels are not widened to 24-bit colour.
  EXPECT_EQ(plain.Bitmap->PixelFormat(), lm1g);
  EXPECT_EQ(plain.Params->BitsPerSample, 1);
  // Run-length packets count bytes of 8 pixels: one literal packet of all four bytes.
  std::vector<std::uint8_t> coded = {0x03};
  // 0x03 counts four units, and here a unit is a byte, not a pixel: both rows with their padding
  // bits are in the one packet.
  coded.insert(coded.end(), rows.begin(), rows.end());
  EXPECT_EQ(PictureProblem(read_tga(make_tga({.ImageType = 11, .Width = 10, .Depth = 1, .Data = coded})), expected), "")
      << "1 bit, run-length";
  // Stored from the right: the bits of each row come reversed.
  std::vector<std::uint8_t> mirrored(4, 0);
  // The unused bits stay at the end of the row, so it is the ten pixels that are reversed and not
  // the two bytes: row 1 changes from 24 80 to 49 00. Row 0 is its own mirror image, so only row 1
  // shows whether the reader turns the bits round.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 10; ++x)
      if (white(9 - x, y)) mirrored[2 * y + x / 8] = static_cast<std::uint8_t>(mirrored[2 * y + x / 8] | (0x80 >> (x % 8)));
  EXPECT_EQ(PictureProblem(read_tga(make_tga({.ImageType = 3, .Width = 10, .Depth = 1, .Descriptor = 0x30, .Data = mirrored})), expected), "")
      << "1 bit, right to left";
}

TEST(TgaRead, AlphaOf32BitPixels) {
  struct TCase {
    const char* What;
    std::function<std::uint8_t(int x)> Alpha;
    bool ExpectChannel;
  };
  // One alpha value per column. With mixed alpha the columns have 0, 100 and 200, so a single 0
  // does not make the file opaque; only a file with nothing but zeros loses its channel. A file of
  // all 255 keeps it.
  const TCase cases[] = {
      {"mixed alpha", [](int x) { return static_cast<std::uint8_t>(x * 100); }, true},
      {"all 0 is opaque", [](int) { return std::uint8_t{0}; }, false},
      {"all 255", [](int) { return std::uint8_t{255}; }, true},
  };
  for (const TCase& c : cases) {
    // The descriptor stays at 0x20, which announces no alpha bits, and the channel is still
    // expected: the stored bytes decide, not the announced count.
    const TTgaFile file{.Depth = 32, .Data = pixels(32, [&c](int x, int) { return std::uint32_t{c.Alpha(x)} << 24 | 0x102030; })};
    const TCodecRead read = read_tga(make_tga(file));
    EXPECT_EQ(PictureProblem(read, [](int, int) { return CreateRGB(0x10, 0x20, 0x30); }), "") << c.What;
    ASSERT_EQ(read.Bitmap->HasAlphaChannel(), c.ExpectChannel) << c.What;
    if (c.ExpectChannel) {
      for (int x = 0; x < kWidth; ++x) EXPECT_EQ(read.Bitmap->AlphaPixel(x, 1), c.Alpha(x)) << c.What;
    }
  }
  // A reader told to ignore alpha hands back no mask.
  const std::vector<std::uint8_t> bytes = make_tga({.Depth = 32, .Data = pixels(32, [](int x, int) { return std::uint32_t(x) << 30; })});
  TMemoryViewStream stream(bytes);
  TLMBitmap bitmap;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  std::unique_ptr<TLMMask> mask;
  // Called directly because the option is an argument of the reader itself. The mask comes back
  // through the last parameter, separate from the bitmap.
  ReadTgaStream(stream, bitmap, params, progress, {.IgnoreAlpha = true}, mask);
  EXPECT_FALSE(aborting);
  EXPECT_EQ(mask, nullptr);
}

TEST(TgaRead, TheExtensionAreaFillsTheRecord) {
  const TTgaFile plain{.Data = pixels(24, index_at)};
  TTgaFile extended = plain;
  // The date is given month first, and the ratios are 4/3 and 22/10.
  extended.Extension = make_extension({"Ada Artist", "Job 7", {12, 24, 1999, 23, 59, 58}, CreateRGB(1, 2, 3), {4, 3, 22, 10}});
  const TCodecRead read = read_tga(make_tga(extended));
  ASSERT_FALSE(read.Aborting);
  EXPECT_EQ(read.Params->TgaAuthor, "Ada Artist");
  EXPECT_EQ(read.Params->TgaJobName, "Job 7");
  EXPECT_EQ(read.Params->TgaDate, sys_days{1999y / 12 / 24} + 23h + 59min + 58s);
  EXPECT_EQ(read.Params->TgaKeyColor, CreateRGB(1, 2, 3));
  EXPECT_DOUBLE_EQ(read.Params->TgaAspectRatio, 4.0 / 3.0);
  EXPECT_DOUBLE_EQ(read.Params->TgaGamma, 2.2);

  // Without the footer, with a zero extension offset, or with fields that say nothing: the defaults
  // (an invalid date, a ratio over 0).
  TTgaFile nothingSaid = plain;
  // 30 February is not a date, 5/0 cannot be divided and 0/7 would be a gamma of 0. Each of these
  // must give the default instead: today, 1.0 and 2.2.
  nothingSaid.Extension = make_extension({"", "", {2, 30, 2001, 0, 0, 0}, {}, {5, 0, 0, 7}});
  std::vector<std::uint8_t> zeroOffset = make_tga(extended);
  // The footer is the last 26 bytes and begins with the offset. The area itself is still in the
  // file, but nothing points to it any more.
  StoreU32LE(zeroOffset.data() + zeroOffset.size() - 26, 0);
  for (const auto& [what, bytes] : {std::pair{"no footer", make_tga(plain)}, std::pair{"zero offset", zeroOffset},
                                    std::pair{"empty fields", make_tga(nothingSaid)}}) {
    // The record is given other values before the read, because the reader must reset these fields
    // and not merely leave them alone when the file has nothing to say. Otherwise a record used
    // twice would keep the previous file's author.
    const TCodecRead defaults = ReadThroughCodec(fiTGA, bytes, [](TIOParams& params) {
      params.TgaAuthor = "someone", params.TgaGamma = 1.0, params.TgaDate = {};
    });
    ASSERT_FALSE(defaults.Aborting) << what;
    EXPECT_EQ(defaults.Params->TgaAuthor, "") << what;
    EXPECT_EQ(defaults.Params->TgaJobName, "") << what;
    EXPECT_EQ(defaults.Params->TgaDate, LocalToday()) << what;
    EXPECT_EQ(defaults.Params->TgaKeyColor, kBlack) << what;
    EXPECT_DOUBLE_EQ(defaults.Params->TgaAspectRatio, 1.0) << what;
    EXPECT_DOUBLE_EQ(defaults.Params->TgaGamma, 2.2) << what;
  }
}

TEST(TgaRead, ImageIdWithoutTheZeroBytesWritersAppend) {
  // The explicit length 4 keeps the zero byte in the string; without it the string would end at
  // "abc".
  for (const auto& [stored, id] : {std::pair{std::string("abc\0", 4), "abc"}, std::pair{std::string("x y"), "x y"}}) {
    const TCodecRead read = read_tga(make_tga({.Id = stored, .Data = pixels(24, index_at)}));
    // The header counts the zero byte too, so the pixels start after all four bytes. A reader that
    // skipped only the visible text would shift the colours, which this comparison would catch.
    EXPECT_EQ(PictureProblem(read, [](int x, int y) { return CreateRGB(0, 0, static_cast<std::uint8_t>(index_at(x, y))); }), "") << id;
    EXPECT_EQ(read.Params->TgaImageId, id);
  }
}

TEST(TgaRead, DamagedFilesFailWithTheirReason) {
  // 100 entries of 24 bits. Files that announce 200 entries with these bytes have only half their
  // map.
  const std::vector<std::uint8_t> map(3 * 100, 0);
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    TLMFailure Reason;
  };
  // The reasons follow where the file breaks. Entries 200 to 299 do not fit a palette of 256,
  // hence BadHeader. 65535 x 65535 is about 4.3 thousand million pixels and fails on size alone,
  // while 8000 x 8000 is an accepted size and fails because a few bytes cannot hold 64 million
  // pixels, even at 128 pixels a packet.
  const TCase cases[] = {
      {"image type 4", make_tga({.ImageType = 4, .Data = pixels(24, index_at)}), TLMFailure::Unsupported},
      {"7 bits per pixel", make_tga({.Depth = 7, .Data = pixels(8, index_at)}), TLMFailure::Unsupported},
      {"colour-mapped 16-bit indexes", make_tga({.MapType = 1, .ImageType = 1, .MapLength = 100, .MapBits = 24, .Map = map, .Depth = 16, .Data = pixels(16, index_at)}),
       TLMFailure::Unsupported},
      {"a colour map of 100 from index 200", make_tga({.MapType = 1, .ImageType = 1, .MapFirst = 200, .MapLength = 100, .MapBits = 24, .Map = map, .Depth = 8, .Data = pixels(8, index_at)}),
       TLMFailure::BadHeader},
      {"colour-map entries of 8 bits", make_tga({.MapType = 1, .ImageType = 1, .MapLength = 6, .MapBits = 8, .Map = std::vector<std::uint8_t>(6), .Depth = 8, .Data = pixels(8, index_at)}),
       TLMFailure::BadHeader},
      {"a colour map cut short", make_tga({.MapType = 1, .ImageType = 1, .MapLength = 200, .MapBits = 24, .Map = map, .Depth = 8}), TLMFailure::Truncated},
      {"width 0", make_tga({.Width = 0, .Data = {}}), TLMFailure::BadHeader},
      {"a cut header", with_bytes(make_tga({}), [](auto& b) { b.resize(10); }), TLMFailure::Truncated},
      {"an image ID past the end", with_bytes(make_tga({}), [](auto& b) { b[0] = 200; }), TLMFailure::Truncated},
      {"65535 x 65535 raw pixels in a few bytes", make_tga({.Width = 65535, .Height = 65535, .Data = pixels(24, index_at)}), TLMFailure::TooLarge},
      {"8000 x 8000 raw pixels in a few bytes", make_tga({.Width = 8000, .Height = 8000, .Data = pixels(24, index_at)}), TLMFailure::Truncated},
      {"8000 x 8000 run-length pixels in a few bytes", make_tga({.ImageType = 10, .Width = 8000, .Height = 8000, .Data = {0xFF, 1, 2, 3}}),
       TLMFailure::Truncated},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_tga(c.Bytes);
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.What << ": " << read.Failure.Text();
    // A refused file leaves no bitmap behind, in contrast to pixel data that merely ends early,
    // where the rows read so far are kept.
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << c.What;
  }
  // The unused colour map of a true-colour file keeps the entries that fit.
  const TCodecRead unused = read_tga(make_tga({.MapType = 1, .MapFirst = 200, .MapLength = 100, .MapBits = 24, .Map = map, .Data = pixels(24, index_at)}));
  // Only 56 of the entries, 200 to 255, have a place in the palette. The same range in a
  // colour-mapped file is an error, because there the pixels need it.
  EXPECT_FALSE(unused.Aborting) << unused.Failure.Text();
  EXPECT_EQ(unused.Params->ColorMapCount(), 100);
}

TEST(TgaRead, CutPixelDataKeepsTheRowsDecoded) {
  // 3 × 3 gray, top-down, data ending inside row 1 (raw) or inside a packet of row 1 (run-length).
  for (const auto& [what, file] : {std::pair{"raw", TTgaFile{.ImageType = 3, .Height = 3, .Depth = 8, .Data = {9, 9, 9, 8}}},
                                   std::pair{"run-length", TTgaFile{.ImageType = 11, .Height = 3, .Depth = 8, .Data = {0x82, 9, 0x01, 8}}}}) {
    // Both files hold one full row of 9 and a single pixel of 8. In the run-length file 0x82
    // repeats the 9 three times, then 0x01 announces two pixels and the data ends after the first.
    // What is missing stays black.
    const TCodecRead read = read_tga(make_tga(file));
    EXPECT_EQ(PictureProblem(read, [](int x, int y) { return y == 0 ? gray(9) : y == 1 && x == 0 ? gray(8) : kBlack; }), "") << what;
  }
}

TEST(TgaRead, HeaderOnlyFillsTheRecord) {
  // The file ends after the image ID and has no pixel data at all; the last argument asks for the
  // header only, so that is no error.
  const TCodecRead read = ReadThroughCodec(fiTGA, make_tga({.Id = "id", .ImageType = 10, .Width = 640, .Height = 480, .Depth = 32}), {}, true);
  EXPECT_FALSE(read.Aborting);
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 640);
  EXPECT_EQ(read.Params->StoredHeight, 480);
  EXPECT_EQ(read.Params->SamplesPerPixel, 4);
  EXPECT_TRUE(read.Params->TgaCompressed);
  EXPECT_EQ(read.Params->TgaImageId, "id");
  // An image without pixels fails already here.
  const TCodecRead empty = ReadThroughCodec(fiTGA, make_tga({.Width = 0}), {}, true);
  EXPECT_TRUE(empty.Aborting);
  EXPECT_EQ(empty.Failure.Reason, TLMFailure::BadHeader);
}

TEST(TgaRead, ProgressCountsRowsToAHundred) {
  // Four rows, so each one finished adds 25 per cent. The height given to pixels() must match the
  // header's, or the data would end early.
  const TCodecRead read = read_tga(make_tga({.Height = 4, .Data = pixels(24, index_at, kWidth, 4)}));
  EXPECT_EQ(read.Percentages, (std::vector<int>{25, 50, 75, 100}));
}

// ---- writing ----------------------------------------------------------------------------------------------

TEST(TgaWrite, DepthImageTypeAndMapFollowTheRecord) {
  // Setup changes the record before writing; Depth, ImageType, MapLength and Descriptor are then
  // looked up in the written header, and Compressed in the record after the write.
  struct TCase {
    const char* What;
    TParamsSetup Setup;
    bool Alpha;
    int Depth, ImageType, MapLength;
    std::uint8_t Descriptor;
    bool Compressed;  // afterwards
    bool Lossless;
  };
  // Run-length coding adds 8 to the image type: 1, 2 and 3 become 9, 10 and 11. The 1-, 4- and
  // 32-bit files come out uncompressed although their setups do not ask for it, and the record is
  // expected to say so. The map has the full 16 or 256 entries of its depth, however few colours
  // the picture uses.
  const TCase cases[] = {
      {"1 bit", [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 1; }, false, 1, 3, 0, 0x20, false, false},
      {"4 bits", [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 4; }, false, 4, 1, 16, 0x20, false, false},
      {"8 bits", [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 8; }, false, 8, 9, 256, 0x20, true, true},
      {"8 bits uncompressed", [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 8, p.TgaCompressed = false; }, false, 8, 1, 256, 0x20, false, true},
      {"8-bit gray", [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 8, p.TgaGrayLevel = true; }, false, 8, 11, 0, 0x20, true, false},
      {"16 bits stand for 8", [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 16, p.TgaCompressed = false; }, false, 8, 1, 256, 0x20, false, true},
      {"24 bits", [](TIOParams&) {}, false, 24, 10, 0, 0x20, true, true},
      {"24 bits uncompressed", [](TIOParams& p) { p.TgaCompressed = false; }, false, 24, 2, 0, 0x20, false, true},
      {"32 bits with alpha", [](TIOParams&) {}, true, 32, 2, 0, 0x28, false, true},
  };
  for (const TCase& c : cases) {
    // 29 × 7 pixels of at most 203 colours: an 8-bit palette holds them exactly.
    auto image = PatternImage(lm24RGB, 29, 7);
    if (c.Alpha) AddAlphaRamp(*image);
    // Receives the record as the codec leaves it, so that the test can see what the writer changed
    // in it.
    TIOParams params;
    const TCodecRoundTrip written = WriteAndRead(fiTGA, *image, c.Setup, &params);
    ASSERT_FALSE(written.Write.Aborting) << c.What << ": " << written.Write.Failure.Text();
    ASSERT_FALSE(written.Read.Aborting) << c.What << ": " << written.Read.Failure.Text();
    EXPECT_EQ(written.Write.Bytes[16], c.Depth) << c.What;
    EXPECT_EQ(written.Write.Bytes[2], c.ImageType) << c.What;
    EXPECT_EQ(written.Write.Bytes[1], c.MapLength > 0 ? 1 : 0) << c.What;
    EXPECT_EQ(LoadU16LE(&written.Write.Bytes[5]), c.MapLength) << c.What;
    EXPECT_EQ(written.Write.Bytes[17], c.Descriptor) << c.What;
    EXPECT_EQ(params.TgaCompressed, c.Compressed) << c.What;
    EXPECT_EQ(params.ColorMapCount(), c.MapLength) << c.What;
    EXPECT_EQ(written.Read.Bitmap->HasAlphaChannel(), c.Alpha) << c.What;
    // The 1-bit, 4-bit and gray cases have to give up colours of the pattern, so only their header
    // and record are compared.
    if (c.Lossless) {
      EXPECT_EQ(CompareRgba(RgbaOf(*written.Read.Bitmap), RgbaOf(*image)).First, "") << c.What;
    }
  }
}

TEST(TgaWrite, GrayLevelsAndBlackAndWhiteReadBack) {
  auto grays = PatternImage(lm8g, 13, 5);
  // The gray flag is what makes this a gray file; an 8-bit file without it gets a colour map.
  // Reading it back sets the flag again from the image type.
  const TCodecRoundTrip gray8 = WriteAndRead(fiTGA, *grays, [](TIOParams& p) { p.SamplesPerPixel = 1, p.TgaGrayLevel = true; });
  EXPECT_EQ(CompareRgba(RgbaOf(*gray8.Read.Bitmap), RgbaOf(*grays)).First, "");
  EXPECT_TRUE(gray8.Read.Params->TgaGrayLevel);
  // 13 pixels do not fill two bytes, so the padding at the end of each row is tested in both
  // directions.
  auto bits = PatternImage(lm1g, 13, 5);
  const TCodecRoundTrip bw = WriteAndRead(fiTGA, *bits, [](TIOParams& p) { p.SamplesPerPixel = 1, p.BitsPerSample = 1; });
  EXPECT_EQ(bw.Read.Bitmap->PixelFormat(), lm1g);
  EXPECT_EQ(CompareRgba(RgbaOf(*bw.Read.Bitmap), RgbaOf(*bits)).First, "");
}

TEST(TgaWrite, ImageIdExtensionAreaAndFooter) {
  auto image = PatternImage(lm24RGB, 4, 3);
  // A leap day, which must survive the check that replaces impossible dates by today's.
  const TLMDateTime date = sys_days{2024y / 2 / 29} + 13h + 14min + 15s;
  const TCodecRoundTrip written = WriteAndRead(fiTGA, *image, [&](TIOParams& p) {
    p.TgaImageId = "abc", p.TgaAuthor = "An Author", p.TgaJobName = "The Job", p.TgaDate = date;
    p.TgaKeyColor = CreateRGB(10, 20, 30), p.TgaXPos = 5, p.TgaYPos = 6;
  });
  ASSERT_FALSE(written.Read.Aborting);
  const std::vector<std::uint8_t>& bytes = written.Write.Bytes;
  EXPECT_EQ(bytes[0], 4);  // "abc" and its zero byte
  EXPECT_EQ(std::string(bytes.begin() + 18, bytes.begin() + 22), std::string("abc\0", 4));
  EXPECT_EQ(std::string(bytes.end() - 18, bytes.end()), std::string("TRUEVISION-XFILE.\0", 18));
  // The writer puts the area directly before the footer, so its offset must be the file size less
  // 26 and less 495.
  const std::uint32_t extension = LoadU32LE(&bytes[bytes.size() - 26]);
  ASSERT_EQ(extension, bytes.size() - 26 - 495);
  EXPECT_EQ(LoadU16LE(&bytes[extension]), 495);
  // The writer uses 10000 as denominator where the numerator still fits 16 bits, so 2.2 becomes
  // 22000/10000.
  EXPECT_EQ(LoadU16LE(&bytes[extension + 474]), 10000);  // aspect ratio 1.0
  EXPECT_EQ(LoadU16LE(&bytes[extension + 476]), 10000);
  EXPECT_EQ(LoadU16LE(&bytes[extension + 478]), 22000);  // gamma 2.2
  EXPECT_EQ(LoadU16LE(&bytes[extension + 480]), 10000);
  // The key colour's alpha byte, which is written as 0 ahead of red, green and blue.
  EXPECT_EQ(bytes[extension + 470], 0);
  const TIOParams& read = *written.Read.Params;
  EXPECT_EQ(read.TgaImageId, "abc");
  EXPECT_EQ(read.TgaAuthor, "An Author");
  EXPECT_EQ(read.TgaJobName, "The Job");
  EXPECT_EQ(read.TgaDate, date);
  EXPECT_EQ(read.TgaKeyColor, CreateRGB(10, 20, 30));
  EXPECT_EQ(read.TgaXPos, 5);
  EXPECT_EQ(read.TgaYPos, 6);
  EXPECT_DOUBLE_EQ(read.TgaGamma, 2.2);
}

TEST(TgaWrite, LongTextsAndLargeRatiosAreCutToTheirFields) {
  auto image = PatternImage(lm24RGB, 2, 2);
  const TCodecRoundTrip written = WriteAndRead(fiTGA, *image, [](TIOParams& p) {
    // At a denominator of 10000 the ratio 10.0 would need the numerator 100000, which is over
    // 65535. The writer must take a smaller denominator, so the values come back close and not
    // exact.
    p.TgaImageId = std::string(300, 'i'), p.TgaAuthor = std::string(50, 'a'), p.TgaAspectRatio = 10.0, p.TgaGamma = 100.5;
  });
  ASSERT_FALSE(written.Read.Aborting) << written.Read.Failure.Text();
  // The length byte can say 255 at most and the closing zero byte counts, which leaves 254
  // characters of the ID. In the same way the author's field of 41 bytes leaves 40.
  EXPECT_EQ(written.Write.Bytes[0], 255);
  EXPECT_EQ(written.Read.Params->TgaImageId, std::string(254, 'i'));
  EXPECT_EQ(written.Read.Params->TgaAuthor, std::string(40, 'a'));
  EXPECT_NEAR(written.Read.Params->TgaAspectRatio, 10.0, 1e-3);
  EXPECT_NEAR(written.Read.Params->TgaGamma, 100.5, 1e-2);
}

TEST(TgaWrite, RunLengthPacketsOfARow) {
  // One row: A A A B C C, then 130 × D (a repeat packet of 128 and one of 2).
  TLMBitmap image(136, 1, lm24RGB);
  // All three channels of a colour are equal, so the expected bytes do not depend on the channel
  // order.
  const TRGB a = CreateRGB(1, 1, 1), b = CreateRGB(2, 2, 2), c = CreateRGB(3, 3, 3), d = CreateRGB(4, 4, 4);
  for (int x = 0; x < 136; ++x) image.SetPixels24(x, 0, x < 3 ? a : x == 3 ? b : x < 6 ? c : d);
  const TCodecRoundTrip written = WriteAndRead(fiTGA, image, {});
  // Two equal pixels are already enough for a repeat packet (0x81 for C C), while the single B
  // becomes a literal one. 0xFF is the longest packet, 128 pixels, so the 130 D split into 128 and
  // 2.
  const std::vector<std::uint8_t> expected = {0x82, 1, 1, 1, 0x00, 2, 2, 2, 0x81, 3, 3, 3, 0xFF, 4, 4, 4, 0x81, 4, 4, 4};
  const std::vector<std::uint8_t>& bytes = written.Write.Bytes;
  // The packets start after the 18 header bytes and one more: an empty image ID is still written
  // as its zero byte.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 18 + 1, bytes.begin() + 18 + 1 + expected.size()), expected);
  EXPECT_EQ(CompareRgba(RgbaOf(*written.Read.Bitmap), RgbaOf(image)).First, "");
}

TEST(TgaWrite, SidesAbove65535AreRefused) {
  // One more than a 16-bit field can hold; cut to 16 bits the width would be 0. One row of 1-bit
  // pixels keeps the bitmap at about 8 KB.
  TLMBitmap wide(65536, 1, lm1g);
  const TCodecWrite write = WriteThroughCodec(fiTGA, wide);
  EXPECT_TRUE(write.Aborting);
  EXPECT_EQ(write.Failure.Reason, TLMFailure::TooLarge);
}

}  // namespace
}  // namespace lumora
