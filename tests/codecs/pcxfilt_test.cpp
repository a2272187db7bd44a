// The PCX codec on files made here field by field: every layout of bits and planes, both encodings,
// runs that cross plane lines and rows, the window and resolution fields, the stream prefixes,
// damaged and hostile files; and the writer's depth, palette, line padding and run-length code,
// read back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "codecs/pcxfilt.h"
#include "io/lumoraio.h"
#include "platform/bytereader.h"
#include "tests/codecs/codectesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// ---- files made field by field ----------------------------------------------------------------------

struct TPcxFile {
  // Designated initialisers must name the fields in this declared order. The values go into the
  // file unchecked, so a test makes a damaged file by naming a bad one, such as Manufacturer 11.
  std::uint8_t Manufacturer = 10;
  std::uint8_t Version = 5;
  std::uint8_t Encoding = 1;
  std::uint8_t Bits = 8;
  // First column and row of the window. The file holds no width: make_pcx stores the last column,
  // inclusive, so XMin 100 with Width 3 stores 102.
  std::uint16_t XMin = 0, YMin = 0;
  std::uint16_t Width = 3, Height = 2;
  std::uint16_t DpiX = 72, DpiY = 72;
  // Written from byte 16 on, three bytes a colour. Sixteen entries fill bytes 16 to 63; more would
  // run into the plane count at byte 65.
  std::vector<TRGB> HeaderColors = {};
  std::uint8_t Planes = 1;
  int BytesPerLine = -1;  // -1: the width's bytes, made even
  // Appended as it stands, so it must already be in the form that Encoding announces: through
  // literal_code or with hand-made runs for 1, plain plane lines for 0.
  std::vector<std::uint8_t> Data = {};
  std::vector<TRGB> Trailing = {};  // with the marker byte before it when not empty
};

// Length of one line of one plane, not of a whole row: a 24-bit row takes three of these.
int bytes_per_line(const TPcxFile& file) {
  if (file.BytesPerLine >= 0) return file.BytesPerLine;
  // Rounds the bits up to whole bytes, then to an even count: 10 pixels of 1 bit need 2 bytes, 3
  // pixels of 8 bits need 3 and get 4.
  const int bytes = (file.Width * file.Bits + 7) / 8;
  return bytes + (bytes & 1);
}

// Builds the 128-byte header, the data and the optional palette in file order. Since each field is
// placed by what was appended before it, the order of the calls is the file layout.
std::vector<std::uint8_t> make_pcx(const TPcxFile& file) {
  TBytes bytes;
  bytes.U8(file.Manufacturer).U8(file.Version).U8(file.Encoding).U8(file.Bits);
  bytes.U16LE(file.XMin).U16LE(file.YMin).U16LE(file.XMin + file.Width - 1).U16LE(file.YMin + file.Height - 1);
  bytes.U16LE(file.DpiX).U16LE(file.DpiY);
  for (const TRGB c : file.HeaderColors) bytes.U8(c.r).U8(c.g).U8(c.b);
  // The padding brings the plane count to byte 65 and the line length to byte 66 however many
  // header colours were written; the second padding makes the data start at byte 128.
  bytes.PadTo(65).U8(file.Planes).U16LE(static_cast<unsigned>(bytes_per_line(file))).U16LE(1).PadTo(128);
  bytes.Append(file.Data);
  if (!file.Trailing.empty()) {
    bytes.U8(12);
    for (const TRGB c : file.Trailing) bytes.U8(c.r).U8(c.g).U8(c.b);
    // Fills the palette up to 256 entries, so that the marker byte stands 1 + 3 * 256 = 769 bytes
    // before the end of the file, even when a test gives fewer colours.
    bytes.PadTo(bytes.Size() + 3 * (256 - file.Trailing.size()));
  }
  return bytes;
}

// Plane lines in the run-length code without runs: every byte as it is, or as a run of one when it
// would read as a count.
std::vector<std::uint8_t> literal_code(const std::vector<std::uint8_t>& lines) {
  std::vector<std::uint8_t> code;
  for (const std::uint8_t b : lines) {
    // A byte with both top bits set is a count, its low six bits the length. 200 (0xC8) therefore
    // becomes 0xC1 0xC8, while 5 stays a single byte.
    if (b >= 0xC0) code.push_back(0xC1);
    code.push_back(b);
  }
  return code;
}

std::vector<TRGB> sixteen_colors() {
  std::vector<TRGB> colors;
  // Red rises by 16 and green falls by 8 with each entry, so the colours all differ and a wrongly
  // assembled index shows up as a wrong colour. The largest values, 240 and 255, still fit a byte.
  for (int i = 0; i < 16; ++i) colors.push_back(CreateRGB(static_cast<std::uint8_t>(i * 16), static_cast<std::uint8_t>(255 - i * 8), 5));
  return colors;
}

TCodecRead read_pcx(const std::vector<std::uint8_t>& bytes) { return ReadThroughCodec(fiPCX, bytes); }

// ---- reading ----------------------------------------------------------------------------------------------

TEST(PcxRead, EveryLayoutReadsItsColours) {
  const std::vector<TRGB> colors = sixteen_colors();
  std::vector<TRGB> trailing;
  for (int i = 0; i < 256; ++i) trailing.push_back(CreateRGB(static_cast<std::uint8_t>(i), 7, static_cast<std::uint8_t>(255 - i)));
  // Gives 0, 1, 2 in the first row of three pixels and 3, 4, 5 in the second, the same indexes the
  // 4-bit and 8-bit cases hold in their lines.
  const auto index = [](int x, int y) { return (x + 3 * y) % 6; };
  struct TCase {
    std::string What;
    TPcxFile File;
    std::vector<std::uint8_t> Lines;  // the plane lines of both rows, uncoded
    std::function<TRGB(int, int)> Expected;
    // For palette images the record counts the planes into the bits: four planes of 1 bit are
    // expected as 4 bits, 1 sample and 16 colours. Three planes of 8 bits stay 8 bits with 3
    // samples and no colour map.
    int BitsPerSample, SamplesPerPixel, ColorMapCount;
    TLMPixelFormat Format = lm24RGB;
  };
  // Each line is padded to two or four bytes. In the four-plane case the first row's planes start
  // with the bits 101, 011, 000 and 001, so pixel 2 has index 1 + 2 + 8 = 11. In the 2-bit case
  // 0b11100100 holds 3, 2, 1 and a spare 0, hence 3 - x.
  const TCase cases[] = {
      // 1 bit: 10 pixels, two bytes a line; a set bit is white whatever the palette.
      {"1 bit", {.Bits = 1, .Width = 10, .HeaderColors = colors}, {0b10100000, 0b01000000, 0b01000000, 0b10000000},
       [](int x, int y) { return (x < 3 && (x + y) % 2 == 0) || (x == 9 && y == 0) || (x == 8 && y == 1) ? kWhite : kBlack; }, 1, 1, 2, lm1g},
      {"2 bits", {.Bits = 2, .Width = 3, .HeaderColors = colors}, {0b00011000, 0, 0b11100100, 0},
       [&](int x, int y) { return colors[y == 0 ? x : 3 - x]; }, 2, 1, 4},
      {"4 bits", {.Bits = 4, .Width = 3, .HeaderColors = colors}, {0x01, 0x20, 0x34, 0x50},
       [&](int x, int y) { return colors[index(x, y)]; }, 4, 1, 16},
      {"8 bits", {.Bits = 8, .Width = 3, .Trailing = trailing}, {0, 1, 2, 0, 3, 4, 5, 0},
       [&](int x, int y) { return trailing[index(x, y)]; }, 8, 1, 256},
      // Planes of 1 bit: pixel x has bit x of plane p as bit p of its index.
      {"1 bit, 2 planes", {.Bits = 1, .Width = 3, .HeaderColors = colors, .Planes = 2}, {0b01000000, 0, 0b00100000, 0, 0b11100000, 0, 0, 0},
       [&](int x, int y) { return colors[y == 0 ? (x == 1 ? 1 : x == 2 ? 2 : 0) : 1]; }, 2, 1, 4},
      {"1 bit, 3 planes", {.Bits = 1, .Width = 3, .HeaderColors = colors, .Planes = 3}, {0, 0, 0, 0, 0b10000000, 0, 0b11100000, 0, 0, 0, 0, 0},
       [&](int x, int y) { return colors[y == 0 ? (x == 0 ? 4 : 0) : 1]; }, 3, 1, 8},
      {"1 bit, 4 planes", {.Bits = 1, .Width = 3, .HeaderColors = colors, .Planes = 4},
       {0b10100000, 0, 0b01100000, 0, 0, 0, 0b00100000, 0, 0b11100000, 0, 0b01000000, 0, 0b10000000, 0, 0b00100000, 0},
       [&](int x, int y) { return colors[y == 0 ? std::array{1, 2, 11}[x] : std::array{5, 3, 9}[x]]; }, 4, 1, 16},
      {"8 bits, 3 planes", {.Bits = 8, .Width = 3, .Planes = 3}, {10, 11, 12, 0, 20, 21, 22, 0, 30, 31, 32, 0, 13, 14, 15, 0, 23, 24, 25, 0, 33, 34, 35, 0},
       [](int x, int y) { return CreateRGB(static_cast<std::uint8_t>(10 + x + 3 * y), static_cast<std::uint8_t>(20 + x + 3 * y), static_cast<std::uint8_t>(30 + x + 3 * y)); },
       8, 3, 0},
  };
  for (const TCase& c : cases) {
    for (const std::uint8_t encoding : {1, 0}) {
      TPcxFile file = c.File;
      file.Encoding = encoding;
      // The same lines serve both encodings, but need the escape just for run-length: 0b11100100
      // is 0xE4 and would otherwise be read as a run of 36. An uncompressed file must hold it
      // bare.
      file.Data = encoding == 1 ? literal_code(c.Lines) : c.Lines;
      const std::string what = c.What + (encoding == 1 ? ", run-length" : ", uncompressed");
      const TCodecRead read = read_pcx(make_pcx(file));
      EXPECT_EQ(PictureProblem(read, c.Expected), "") << what;
      EXPECT_EQ(read.Bitmap->PixelFormat(), c.Format) << what;
      EXPECT_EQ(read.Params->BitsPerSample, c.BitsPerSample) << what;
      EXPECT_EQ(read.Params->SamplesPerPixel, c.SamplesPerPixel) << what;
      EXPECT_EQ(read.Params->ColorMapCount(), c.ColorMapCount) << what;
      EXPECT_EQ(read.Params->PcxCompression, encoding) << what;
      EXPECT_EQ(read.Params->ImageCount(), 1) << what;
    }
  }
}

TEST(PcxRead, RunsCarryOnAcrossPlaneLinesAndRows) {
  // 24 bits, 3 × 2, four bytes a plane line: a run of 6 fills the red line and starts the green one,
  // a run of 10 ends the first row and starts the second.
  const TPcxFile file{.Bits = 8, .Width = 3, .Planes = 3,
                      .Data = {0xC6, 50, 60, 61, 0xCA, 70, 0xC4, 80, 1, 2, 3, 4, 5, 6, 7, 8}};
  const TCodecRead read = read_pcx(make_pcx(file));
  // The 6 bytes of 50 are the four of the red line and two green ones; 60 is the last green pixel
  // and 61 its padding. The 10 bytes of 70 are the blue line, the next red line and two green
  // pixels. The four of 80 end green and start blue, 1 is the last blue pixel, 2 its padding, and
  // the remaining six bytes lie past the picture.
  EXPECT_EQ(PictureProblem(read, [](int x, int y) {
    if (y == 0) return CreateRGB(50, x < 2 ? 50 : 60, 70);
    return CreateRGB(70, x < 2 ? 70 : 80, x < 2 ? 80 : 1);
  }), "") << "runs across lines";
}

// A run whose count byte ends one read buffer of 64 KiB and whose value begins the next.
TEST(PcxRead, RunsCutByTheReadBufferDecodeWhole) {
  // The width is even, so plane lines carry no padding and a row is exactly 3000 bytes. The 30
  // rows decode to 90000 bytes, more than one buffer.
  constexpr int kWidth = 1000, kHeight = 30, kRowBytes = 3 * kWidth, kBufferBytes = 65536;
  TBytes code;
  // Literal ones take data offsets 0 to 65534, the count 0xC5 takes 65535 and its value 9 takes
  // 65536. The run yields five bytes, so 90000 - 65540 = 24460 twos complete the picture.
  code.Fill(kBufferBytes - 1, 1).U8(0xC5).U8(9).Fill(kRowBytes * kHeight - (kBufferBytes - 1 + 5), 2);
  const TCodecRead read = read_pcx(make_pcx({.Width = kWidth, .Height = kHeight, .Planes = 3, .Data = code}));
  // Expected byte at offset k of the decoded data, not of the code: the run covers 65535 to 65539.
  // That is row 21, offset 2535, so pixels 535 to 539 of its blue line are 9.
  const auto byte_at = [](int k) { return k < kBufferBytes - 1 ? 1 : k < kBufferBytes + 4 ? 9 : 2; };
  EXPECT_EQ(PictureProblem(read, [&](int x, int y) {
    // Offset of the pixel's red byte; its green and blue bytes lie one and two plane lines further
    // on.
    const int row = y * kRowBytes + x;
    return CreateRGB(static_cast<std::uint8_t>(byte_at(row)), static_cast<std::uint8_t>(byte_at(row + kWidth)),
                     static_cast<std::uint8_t>(byte_at(row + 2 * kWidth)));
  }), "") << "a run across the read buffer";
}

TEST(PcxRead, WindowAndResolution) {
  struct TCase {
    std::uint16_t DpiX, DpiY;
    int ExpectX, ExpectY;
  };
  // A zero in either resolution field makes both fall back to 300: with 0 and 150 the usable 150
  // is dropped too.
  for (const TCase c : {TCase{72, 96, 72, 96}, TCase{0, 0, 300, 300}, TCase{0, 150, 300, 300}}) {
    const TPcxFile file{.Bits = 8, .XMin = 100, .YMin = 20, .Width = 3, .Height = 1, .DpiX = c.DpiX, .DpiY = c.DpiY,
                        .Planes = 3, .Data = literal_code(std::vector<std::uint8_t>(12, 9))};
    const TCodecRead read = read_pcx(make_pcx(file));
    ASSERT_FALSE(read.Aborting) << read.Failure.Text();
    // The size is last minus first plus one, here 102 - 100 + 1, so the window's offset does not
    // widen the image.
    EXPECT_EQ(read.Params->Width, 3);
    EXPECT_EQ(read.Params->Height, 1);
    EXPECT_EQ(read.Params->DpiX(), c.ExpectX) << c.DpiX << " x " << c.DpiY;
    EXPECT_EQ(read.Params->DpiY(), c.ExpectY) << c.DpiX << " x " << c.DpiY;
  }
}

TEST(PcxRead, DamagedFilesFailWithTheirReason) {
  // Two rows of three planes with four bytes a line, a full picture at the default 3 x 2 size, so
  // most cases below fail for their named fault and not for lack of data.
  const std::vector<std::uint8_t> lines = literal_code(std::vector<std::uint8_t>(24, 1));
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Bytes;
    TLMFailure Reason;
  };
  std::vector<std::uint8_t> reversedWindow = make_pcx({.Planes = 3, .Data = lines});
  // Patched by hand because make_pcx derives the last column from the width. Bytes 8 and 4 are the
  // last and first column, giving a window from 5 to 0.
  StoreU16LE(&reversedWindow[8], 0);
  StoreU16LE(&reversedWindow[4], 5);
  const std::vector<std::uint8_t> good = make_pcx({.Planes = 3, .Data = lines});
  // BadHeader stands for values that are wrong in themselves or contradict each other, Unsupported
  // for plausible depths and plane counts that form no known layout. The 8000 x 8000 picture needs
  // 192000000 bytes; 24 bytes of code give at most 12 runs of 63, so it is refused as Truncated.
  // The 8-bit case has two bytes where the palette alone takes 769.
  const TCase cases[] = {
      {"manufacturer 11", make_pcx({.Manufacturer = 11, .Planes = 3, .Data = lines}), TLMFailure::BadHeader},
      {"encoding 2", make_pcx({.Encoding = 2, .Planes = 3, .Data = lines}), TLMFailure::BadHeader},
      {"16 bits per plane", make_pcx({.Bits = 16, .Data = lines}), TLMFailure::BadHeader},
      {"4 planes of 4 bits", make_pcx({.Bits = 4, .Planes = 4, .Data = lines}), TLMFailure::Unsupported},
      {"8 bits in 2 planes", make_pcx({.Bits = 8, .Planes = 2, .Data = lines}), TLMFailure::Unsupported},
      {"lines shorter than the width", make_pcx({.Width = 30, .Planes = 3, .BytesPerLine = 4, .Data = lines}), TLMFailure::BadHeader},
      {"a window that ends before it starts", reversedWindow, TLMFailure::BadHeader},
      {"a cut header", std::vector<std::uint8_t>(good.begin(), good.begin() + 100), TLMFailure::Truncated},
      {"8 bits without room for the palette", make_pcx({.Bits = 8, .Data = {1, 2}}), TLMFailure::Truncated},
      {"60000 x 60000 pixels", make_pcx({.Width = 60000, .Height = 60000, .Planes = 3, .Data = lines}), TLMFailure::TooLarge},
      {"8000 x 8000 pixels in a few bytes", make_pcx({.Width = 8000, .Height = 8000, .Planes = 3, .Data = lines}), TLMFailure::Truncated},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_pcx(c.Bytes);
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.What << ": " << read.Failure.Text();
    // These faults must be found before the bitmap gets its storage, unlike a cut inside the rows,
    // which leaves a partial image.
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << c.What;
  }
}

TEST(PcxRead, CutDataFailsKeepingTheRowsBeforeIt) {
  // 3 × 3 at 24 bits: the first row whole, the second cut inside its green line.
  const TPcxFile file{.Width = 3, .Height = 3, .Planes = 3, .Data = literal_code({9, 9, 9, 0, 8, 8, 8, 0, 7, 7, 7, 0, 1, 2, 3, 0, 4})};
  const TCodecRead read = read_pcx(make_pcx(file));
  EXPECT_TRUE(read.Aborting);
  EXPECT_EQ(read.Failure.Reason, TLMFailure::Truncated);
  ASSERT_FALSE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Bitmap->Pixels(1, 0), CreateRGB(9, 8, 7));
  // The second row has its whole red line and one green byte, 4. Samples that were not reached
  // read as 0, so this pixel keeps 1 and 4 without blue, and the next one just its red.
  EXPECT_EQ(read.Bitmap->Pixels(0, 1), CreateRGB(1, 4, 0));
  EXPECT_EQ(read.Bitmap->Pixels(1, 1), CreateRGB(2, 0, 0));
  EXPECT_EQ(read.Bitmap->Pixels(2, 2), kBlack);
}

TEST(PcxRead, DataAfterAStreamPrefix) {
  const std::vector<std::uint8_t> pcx = make_pcx({.Width = 3, .Height = 1, .Planes = 3, .Data = literal_code({1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0})});
  // The short prefix is four bytes. The other takes twelve: four letters, a number left 0 here and
  // the length of the PCX data, after which foreign bytes may follow without harming the picture.
  TBytes shortHeader, streamHeader;
  shortHeader.Text("PCX").U8(0).Append(pcx);
  streamHeader.Text("PCX2").U32LE(0).U32LE(static_cast<std::uint32_t>(pcx.size())).Append(pcx).Text("trailing data");
  for (const auto& [what, bytes] : {std::pair{"PCX and a zero byte", shortHeader.Vector()}, std::pair{"PCX2 stream header", streamHeader.Vector()}}) {
    const TCodecRead read = read_pcx(bytes);
    EXPECT_EQ(PictureProblem(read, [](int x, int) { return CreateRGB(static_cast<std::uint8_t>(1 + x), static_cast<std::uint8_t>(4 + x), static_cast<std::uint8_t>(7 + x)); }), "") << what;
  }
}

TEST(PcxRead, StreamHeadersLetImagesFollowEachOther) {
  // Different sizes and pixel formats, so that images read in the wrong order or from a wrong
  // offset cannot pass for each other.
  auto first = PatternImage(lm24RGB, 7, 5), second = PatternImage(lm8g, 4, 3);
  TMemoryStream stream;
  TLumoraIO writer;
  writer.SetStreamHeaders(true);
  for (TLMBitmap* image : {first.get(), second.get()}) {
    writer.SetAttachedBitmap(image);
    writer.SaveToStream(stream, fiPCX);
    ASSERT_FALSE(writer.Aborting());
  }
  EXPECT_EQ(std::string(stream.Bytes().begin(), stream.Bytes().begin() + 4), "PCX2");
  // Saving leaves the position behind the second image; reading must start again at the first
  // header.
  stream.SetPosition(0);
  for (TLMBitmap* image : {first.get(), second.get()}) {
    TLMBitmap read;
    // No format is given, so the reader has to recognise PCX behind the stream header from the
    // content.
    ASSERT_TRUE(read.ReadFromStream(stream, fiUnknown));
    EXPECT_EQ(read.LastFileType(), fiPCX);
    EXPECT_EQ(CompareRgba(RgbaOf(read), RgbaOf(*image)).First, "");
  }
  // Each read must stop exactly at the end of its own image, or the second would not begin at its
  // header.
  EXPECT_EQ(stream.Position(), stream.Size());
}

TEST(PcxRead, HeaderOnlyFillsTheRecord) {
  // The file ends after its header: with the header-only flag set, missing pixel data is no fault
  // and the bitmap stays empty.
  const TCodecRead read = ReadThroughCodec(fiPCX, make_pcx({.Version = 3, .Bits = 1, .Width = 640, .Height = 480, .Planes = 4}), {}, true);
  EXPECT_FALSE(read.Aborting);
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 640);
  EXPECT_EQ(read.Params->StoredHeight, 480);
  EXPECT_EQ(read.Params->BitsPerSample, 4);
  EXPECT_EQ(read.Params->PcxVersion, 3);
  // A layout no row is decoded from fails already here.
  const TCodecRead unsupported = ReadThroughCodec(fiPCX, make_pcx({.Bits = 4, .Planes = 4}), {}, true);
  EXPECT_TRUE(unsupported.Aborting);
  EXPECT_EQ(unsupported.Failure.Reason, TLMFailure::Unsupported);
}

// ---- writing ----------------------------------------------------------------------------------------------

TEST(PcxWrite, DepthFollowsTheRecord) {
  struct TCase {
    const char* What;
    TParamsSetup Setup;
    // For 29 pixels a line takes 4 bytes at 1 bit, 15 made even to 16 at 4 bits, and 29 made even
    // to 30 at 8 bits. PaletteInfo is the word at byte 68, expected as 0 for the 24-bit files.
    int Bits, Planes, BytesPerLine, PaletteInfo;
    // The 203 colours fit a palette of 256 but not one of 16 or 2, so the picture must come back
    // unchanged just at 8 and 24 bits.
    bool Lossless;
  };
  // Depths between the writable ones go up: 2 bits are stored as 4, and any sample count here
  // other than 1 gives three planes.
  const TCase cases[] = {
      {"1 bit", [](TIOParams& p) { p.BitsPerSample = 1; }, 1, 1, 4, 1, false},
      {"2 bits write 4", [](TIOParams& p) { p.BitsPerSample = 2, p.SamplesPerPixel = 1; }, 4, 1, 16, 1, false},
      {"4 bits", [](TIOParams& p) { p.BitsPerSample = 4, p.SamplesPerPixel = 1; }, 4, 1, 16, 1, false},
      {"8 bits", [](TIOParams& p) { p.BitsPerSample = 8, p.SamplesPerPixel = 1; }, 8, 1, 30, 1, true},
      {"24 bits", [](TIOParams&) {}, 8, 3, 30, 0, true},
      {"2 samples write 24 bits", [](TIOParams& p) { p.SamplesPerPixel = 2; }, 8, 3, 30, 0, true},
      {"4 samples write 24 bits", [](TIOParams& p) { p.SamplesPerPixel = 4; }, 8, 3, 30, 0, true},
      {"24 bits uncompressed", [](TIOParams& p) { p.PcxCompression = 0; }, 8, 3, 30, 0, true},
  };
  for (const TCase& c : cases) {
    auto image = PatternImage(lm24RGB, 29, 7);  // 203 colours
    const TCodecRoundTrip written = WriteAndRead(fiPCX, *image, c.Setup);
    ASSERT_FALSE(written.Write.Aborting) << c.What << ": " << written.Write.Failure.Text();
    ASSERT_FALSE(written.Read.Aborting) << c.What << ": " << written.Read.Failure.Text();
    const std::vector<std::uint8_t>& bytes = written.Write.Bytes;
    EXPECT_EQ(bytes[0], 10) << c.What;
    EXPECT_EQ(bytes[3], c.Bits) << c.What;
    EXPECT_EQ(bytes[65], c.Planes) << c.What;
    EXPECT_EQ(LoadU16LE(&bytes[66]), c.BytesPerLine) << c.What;
    EXPECT_EQ(LoadU16LE(&bytes[68]), c.PaletteInfo) << c.What;
    // The header holds the last column and row, so 29 x 7 pixels are stored as 28 and 6.
    EXPECT_EQ(LoadU16LE(&bytes[8]), 28) << c.What;
    EXPECT_EQ(LoadU16LE(&bytes[10]), 6) << c.What;
    if (c.Bits == 8 && c.Planes == 1) {
      EXPECT_EQ(bytes[bytes.size() - 769], 12) << c.What;
    }
    if (c.Lossless) {
      EXPECT_EQ(CompareRgba(RgbaOf(*written.Read.Bitmap), RgbaOf(*image)).First, "") << c.What;
    }
  }
}

TEST(PcxWrite, ThreePixelsWideGivesLinesOfFourBytesEndingInAZero) {
  TLMBitmap image(3, 1, lm24RGB);
  for (int x = 0; x < 3; ++x) image.SetPixels24(x, 0, CreateRGB(static_cast<std::uint8_t>(1 + x), static_cast<std::uint8_t>(4 + x), static_cast<std::uint8_t>(7 + x)));
  const TCodecRoundTrip written = WriteAndRead(fiPCX, image, {});
  const std::vector<std::uint8_t>& bytes = written.Write.Bytes;
  EXPECT_EQ(LoadU16LE(&bytes[66]), 4);
  // No byte repeats its neighbour or reaches 0xC0, so the run-length code equals the plain plane
  // lines. Nothing follows them, as a 24-bit file has no palette at its end.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 128, bytes.end()), (std::vector<std::uint8_t>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
  EXPECT_EQ(CompareRgba(RgbaOf(*written.Read.Bitmap), RgbaOf(image)).First, "");
}

TEST(PcxWrite, RunLengthCodeOfALine) {
  // One 8-bit gray row: 70 × 5, then 200, then 7 and 7: a run of 63, a run of 7, a run of one for
  // the byte that would read as a count, a run of 2, and the zero byte that pads the line.
  TLMBitmap image(73, 1, lm8g);
  // The 70 equal bytes exceed the longest run a count can hold, 63, and are split: 0xFF is 0xC0 +
  // 63, 0xC7 is 0xC0 + 7.
  for (int x = 0; x < 73; ++x) image.SetPixels8(x, 0, static_cast<std::uint8_t>(x < 70 ? 5 : x == 70 ? 200 : 7));
  const TCodecRoundTrip written = WriteAndRead(fiPCX, image, [](TIOParams& p) { p.SamplesPerPixel = 1; });
  const std::vector<std::uint8_t>& bytes = written.Write.Bytes;
  // The gray palette maps each level to itself.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 128, bytes.end() - 769),
            (std::vector<std::uint8_t>{0xFF, 5, 0xC7, 5, 0xC1, 200, 0xC2, 7, 0}));
  EXPECT_EQ(CompareRgba(RgbaOf(*written.Read.Bitmap), RgbaOf(image)).First, "");
  // Uncompressed, the line is its bytes and the padding.
  const TCodecRoundTrip plain = WriteAndRead(fiPCX, image, [](TIOParams& p) { p.SamplesPerPixel = 1, p.PcxCompression = 0; });
  // 73 pixels are padded to 74 bytes, between the header of 128 and the palette with its marker.
  // Here 200 is stored bare, without the 0xC1 it needs in run-length code.
  EXPECT_EQ(plain.Write.Bytes.size(), 128u + 74 + 769);
  EXPECT_EQ(plain.Write.Bytes[2], 0);
  EXPECT_EQ(CompareRgba(RgbaOf(*plain.Read.Bitmap), RgbaOf(image)).First, "");
}

TEST(PcxWrite, OneBitPalettes) {
  const TRGB navy = CreateRGB(0, 0, 80), sand = CreateRGB(230, 210, 150);
  TLMBitmap twoColors(9, 2, lm24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x) twoColors.SetPixels24(x, y, (x + y) % 2 ? sand : navy);
  TIOParams params;
  const TCodecRoundTrip written = WriteAndRead(fiPCX, twoColors, [](TIOParams& p) { p.BitsPerSample = 1; }, &params);
  const std::vector<std::uint8_t>& bytes = written.Write.Bytes;
  // The two palette entries lie at bytes 16 to 21, the darker colour first, since a clear bit
  // selects entry 0.
  EXPECT_EQ(std::vector<std::uint8_t>(bytes.begin() + 16, bytes.begin() + 22), (std::vector<std::uint8_t>{0, 0, 80, 230, 210, 150}));
  // The writer reports the palette it chose in its own record, and the reader returns the same
  // colours in the map even though it shows the pixels in black and white.
  EXPECT_EQ(params.ColorMap, (std::vector<TRGB>{navy, sand}));
  EXPECT_EQ(written.Read.Params->ColorMap, (std::vector<TRGB>{navy, sand}));
  // Read back black and white: the lighter colour is the set bit.
  EXPECT_EQ(PictureProblem(written.Read, [](int x, int y) { return (x + y) % 2 ? kWhite : kBlack; }), "") << "two colours";
  auto bits = PatternImage(lm1g, 9, 2);
  const TCodecRoundTrip bw = WriteAndRead(fiPCX, *bits, [](TIOParams& p) { p.BitsPerSample = 1; });
  EXPECT_EQ(bw.Read.Bitmap->PixelFormat(), lm1g);
  EXPECT_EQ(written.Read.Params->BitsPerSample, 1);
  EXPECT_EQ(std::vector<std::uint8_t>(bw.Write.Bytes.begin() + 16, bw.Write.Bytes.begin() + 22), (std::vector<std::uint8_t>{0, 0, 0, 255, 255, 255}));
  EXPECT_EQ(CompareRgba(RgbaOf(*bw.Read.Bitmap), RgbaOf(*bits)).First, "");
}

TEST(PcxWrite, VersionAndResolutionGoIntoTheHeader) {
  auto image = PatternImage(lm24RGB, 4, 4);
  // The resolution fields have 16 bits, so 65536 + 72 is stored by its low half, 72, and the save
  // still succeeds.
  const TCodecRoundTrip written = WriteAndRead(fiPCX, *image, [](TIOParams& p) { p.PcxVersion = 3, p.SetDpiX(150), p.SetDpiY(65536 + 72); });
  EXPECT_EQ(written.Write.Bytes[1], 3);
  EXPECT_EQ(LoadU16LE(&written.Write.Bytes[12]), 150);
  EXPECT_EQ(LoadU16LE(&written.Write.Bytes[14]), 72);
  EXPECT_EQ(written.Read.Params->PcxVersion, 3);
}

TEST(PcxWrite, SidesAbove65536AreRefused) {
  // The last column of 65537 pixels is 65536, one more than the 16-bit field holds; a side of
  // 65536 ends at 65535 and still fits.
  TLMBitmap wide(65537, 1, lm1g);
  const TCodecWrite write = WriteThroughCodec(fiPCX, wide);
  EXPECT_TRUE(write.Aborting);
  EXPECT_EQ(write.Failure.Reason, TLMFailure::TooLarge);
}

}  // namespace
}  // namespace lumora
