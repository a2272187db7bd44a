// The anymap codec on files written here as text: the tokenizer, every form and sample width with
// the scaling by the maximum, native pixel formats, comments, damaged and hostile headers; and the
// writer's choice of form, its header and rows, read back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "codecs/lmbytesource.h"
#include "codecs/pnmfilt.h"
#include "codecs/pnmtokens.h"
#include "image/lmsettings.h"
#include "io/lmprogress.h"
#include "platform/streams.h"
#include "tests/codecs/codectesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// The length of a literal is taken up to its first NUL, so text passed here cannot carry a zero
// byte; binary samples go through the byte list of binary_file instead.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// A header followed by binary samples.
std::vector<std::uint8_t> binary_file(std::string_view header, const std::vector<std::uint8_t>& data) {
  // Nothing is put between the two parts: the header must bring the single whitespace that ends
  // it, or the first sample byte would be taken for that separator.
  return TBytes().Text(header).Append(data);
}

TCodecRead read_pnm(const std::vector<std::uint8_t>& bytes, bool native = false) {
  return ReadThroughCodec(fiPXM, bytes, [native](TIOParams& params) { params.IsNativePixelFormat = native; });
}

std::string text_of(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// ---- tokens ---------------------------------------------------------------------------------------------

TEST(AnymapTokens, RunsOfDigitsAndLettersAndWholeComments) {
  // The literal is split after \x01 because a hex escape takes in every hex digit that follows, so
  // the 99 would become part of the escape.
  const std::vector<std::uint8_t> text = bytes_of("  P6\t#  made by hand  \r\n12,abc;34# no blank\n-5\x01" "99");
  TMemoryViewStream stream(text);
  TLMByteSource source(stream, -1);
  // Each call continues where the last one stopped, so the order of the list is the order in the
  // text. Commas, semicolons, the minus sign and the control byte all separate tokens, which makes
  // -5 read as 5. A comment loses its outer blanks and its \r, and the empty string marks the end
  // of the data.
  for (const std::string expected : {"P6", "#made by hand", "12", "abc", "34", "#no blank", "5", "99", ""})
    EXPECT_EQ(ReadAnymapToken(source), expected);
}

TEST(AnymapTokens, NumbersAndSamples) {
  EXPECT_EQ(AnymapNumber("0"), 0);
  EXPECT_EQ(AnymapNumber("65535"), 65535);
  EXPECT_EQ(AnymapNumber("12a"), -1);
  EXPECT_EQ(AnymapNumber("#1"), -1);
  // A number too long for the integer type settles at one fixed large value instead of wrapping
  // round to a small size that would look valid.
  EXPECT_EQ(AnymapNumber(std::string(5000, '9')), kAnymapHugeNumber);

  // Comments between samples are skipped; a token that is not a number is 0.
  const std::vector<std::uint8_t> text = bytes_of("7 # 8 9\n x2 10#11\n12");
  TMemoryViewStream stream(text);
  TLMByteSource source(stream, -1);
  // Traced: 7 is read, the comment hides 8 and 9, x2 is one token and gives 0, 10 stops at the #
  // whose comment runs to the line end, and 12 is the last. The 0 for a bad token still fills its
  // place, so later samples do not shift; -1 means that the data has ended.
  for (const std::int64_t expected : {7, 0, 10, 12, -1}) EXPECT_EQ(ReadAnymapSample(source), expected);
}

TEST(AnymapTokens, AnEndlessNumberOrCommentCostsNoMemory) {
  // Both runs are 1,048,576 characters long, far above the text a token keeps.
  const std::vector<std::uint8_t> text = bytes_of("#" + std::string(1 << 20, 'c') + "\n" + std::string(1 << 20, '7'));
  TMemoryViewStream stream(text);
  TLMByteSource source(stream, -1);
  EXPECT_EQ(ReadAnymapToken(source).size(), 1 + kMaxAnymapTokenText);  // "#" and the text kept
  // Getting the digits here also shows that the dropped part of the comment was read past up to
  // its newline; otherwise this token would start with leftover letters.
  const std::string number = ReadAnymapToken(source);
  EXPECT_EQ(number.size(), kMaxAnymapTokenText);
  // Cutting the digits short must not turn the number into a smaller valid one: the part kept is
  // still long enough to count as huge.
  EXPECT_EQ(AnymapNumber(number), kAnymapHugeNumber);
}

// ---- reading --------------------------------------------------------------------------------------------

struct TReadCase {
  const char* What;
  std::vector<std::uint8_t> File;
  bool Native;
  TLMPixelFormat Format;
  // What the record reports about the file, which can differ from the bitmap's own depth: binary
  // samples with a maximum of 65535 record 16 bits though the bitmap is 24-bit, while a text form
  // with the same maximum records 8.
  int BitsPerSample, SamplesPerPixel;
  std::vector<TRGB> Pixels;  // of the 24-bit view, row by row
};

constexpr TRGB gray(std::uint8_t level) { return CreateRGB(level, level, level); }
constexpr TRGB kWhite = gray(255), kBlack = gray(0);

TEST(AnymapRead, EveryFormAndSampleWidth) {
  // Scaling is sample * 255 / maximum, rounded: 7 of 15 gives 119, 50 of 100 gives 127.5 and so
  // 128, and 300 of 100 is held at 255. A P4 row starts on a new byte, so 10 pixels take two bytes
  // and the last six bits are padding. The 16-bit sample 0x00C0 is 192, about 0.75 of a level: the
  // scaled form rounds it to 1, while the native image shows its high byte, 0.
  const TReadCase cases[] = {
      {"P1 with separators", bytes_of("P1 3 2\n0 1 0\n1\n1 0"), false, lm1g, 1, 1,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kWhite}},
      {"P1 without separators", bytes_of("P1\n3 2\n010110"), false, lm1g, 1, 1,
       {kWhite, kBlack, kWhite, kBlack, kBlack, kWhite}},
      {"P2, maximum 15", bytes_of("P2 3 1 15 15 7 0"), false, lm24RGB, 8, 1, {gray(255), gray(119), gray(0)}},
      {"P2, a sample above the maximum", bytes_of("P2 2 1 100 50 300"), false, lm24RGB, 8, 1, {gray(128), gray(255)}},
      {"P3", bytes_of("P3 2 1 255  255 0 0  1 2 3"), false, lm24RGB, 8, 3, {CreateRGB(255, 0, 0), CreateRGB(1, 2, 3)}},
      {"P3, maximum 65535", bytes_of("P3 1 1 65535 65535 32768 257"), false, lm24RGB, 8, 3, {CreateRGB(255, 128, 1)}},
      {"P4, 1 is black", binary_file("P4 10 2\n", {0xA0, 0x40, 0x00, 0xFF}), false, lm1g, 1, 1,
       {kBlack, kWhite, kBlack, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack,
        kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kWhite, kBlack, kBlack}},
      {"P5, maximum 255", binary_file("P5 2 1 255\n", {0, 200}), false, lm24RGB, 8, 1, {gray(0), gray(200)}},
      {"P5, maximum 100", binary_file("P5 3 1 100\n", {50, 100, 101}), false, lm24RGB, 8, 1,
       {gray(128), gray(255), gray(255)}},
      {"P5 16-bit is rounded", binary_file("P5 2 1 65535\n", {0xFF, 0xFF, 0x00, 0xC0}), false, lm24RGB, 16, 1,
       {gray(255), gray(1)}},
      {"P5 16-bit, native", binary_file("P5 2 1 65535\n", {0xFF, 0xFF, 0x00, 0xC0}), true, lm16g, 16, 1,
       {gray(255), gray(0)}},
      {"P6, red green blue", binary_file("P6 2 1 255\n", {255, 0, 0, 1, 2, 3}), false, lm24RGB, 8, 3,
       {CreateRGB(255, 0, 0), CreateRGB(1, 2, 3)}},
      {"P6, maximum 15 is scaled", binary_file("P6 1 1 15\n", {15, 7, 0}), false, lm24RGB, 8, 3, {CreateRGB(255, 119, 0)}},
      {"P6 16-bit keeps the high bytes", binary_file("P6 1 1 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), false,
       lm24RGB, 16, 3, {CreateRGB(0x12, 0x56, 0x9A)}},
      {"P6 16-bit, native", binary_file("P6 1 1 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}), true, lmRGB48, 16, 3,
       {CreateRGB(0x12, 0x56, 0x9A)}},
  };
  for (const TReadCase& c : cases) {
    const TCodecRead read = read_pnm(c.File, c.Native);
    ASSERT_FALSE(read.Aborting) << c.What << ": " << read.Failure.Text();
    const TLMBitmap& image = *read.Bitmap;
    EXPECT_EQ(image.PixelFormat(), c.Format) << c.What;
    EXPECT_EQ(read.Params->BitsPerSample, c.BitsPerSample) << c.What;
    EXPECT_EQ(read.Params->SamplesPerPixel, c.SamplesPerPixel) << c.What;
    EXPECT_EQ(read.Params->ImageCount(), 1) << c.What;
    // An anymap header has no field for resolution, so the record must get the global default.
    EXPECT_EQ(read.Params->DpiX(), GlobalSettings().DefaultDpiX) << c.What;
    // The count has to match before the loop, which indexes the expected pixels by y * width + x
    // and would run past their end for a larger image.
    ASSERT_EQ(static_cast<std::size_t>(image.Width()) * image.Height(), c.Pixels.size()) << c.What;
    for (int y = 0; y < image.Height(); ++y)
      for (int x = 0; x < image.Width(); ++x)
        EXPECT_EQ(image.Pixels(x, y), c.Pixels[y * image.Width() + x]) << c.What << " at " << x << "," << y;
    EXPECT_EQ(read.Percentages.back(), 100) << c.What;
  }
}

TEST(AnymapRead, NativeWideSamples) {
  // Graymaps are scaled to the full 16 bits; pixmaps keep their samples as stored, so a maximum of
  // 4095 reads darker than the same values at 65535.
  const TCodecRead grayRead = read_pnm(binary_file("P5 2 1 1000\n", {0x03, 0xE8, 0x01, 0xF4}), true);
  // 0x03E8 is 1000, the maximum itself, so it becomes 65535; 0x01F4 is 500, and 500 * 65535 / 1000
  // = 32767.5 rounds up to 32768.
  EXPECT_EQ(grayRead.Bitmap->Pixels16(0, 0), 65535);
  EXPECT_EQ(grayRead.Bitmap->Pixels16(1, 0), 32768);

  const std::vector<std::uint8_t> samples = {0x0F, 0xFF, 0x08, 0x00, 0x00, 0x10};
  const TCodecRead colorRead = read_pnm(binary_file("P6 1 1 4095\n", samples), true);
  EXPECT_EQ(colorRead.Bitmap->Pixels48(0, 0), (TRGB48{0x0FFF, 0x0800, 0x0010}));
  const TCodecRead shown = read_pnm(binary_file("P6 1 1 4095\n", samples));
  // The 24-bit form of a wide pixmap takes high bytes without regard to the maximum, so 0x0010
  // shows as 0, and the same bytes under a maximum of 65535 give the same pixel.
  EXPECT_EQ(shown.Bitmap->Pixels(0, 0), CreateRGB(0x0F, 0x08, 0x00));
  const TCodecRead full = read_pnm(binary_file("P6 1 1 65535\n", samples));
  EXPECT_EQ(full.Bitmap->Pixels(0, 0), shown.Bitmap->Pixels(0, 0));
}

TEST(AnymapRead, CommentsBeforeTheNumbersAreKept) {
  const TCodecRead read = read_pnm(bytes_of("P2\n#   made by hand \n# second\n2 # a\n1 255\n1 2"));
  ASSERT_FALSE(read.Aborting) << read.Failure.Text();
  // The third comment stands between width and height, so comments are gathered between the
  // numbers of the header too, not just ahead of them.
  EXPECT_EQ(read.Params->PxmComments, (std::vector<std::string>{"made by hand", "second", "a"}));
  EXPECT_EQ(read.Bitmap->Pixels(1, 0), gray(2));
}

TEST(AnymapRead, HeaderOnlyFillsTheRecord) {
  // The final argument asks for the header alone. The file holds none of the 300 * 200 * 6 =
  // 360,000 sample bytes, and that must not count as truncation, since no samples are wanted.
  const TCodecRead read = ReadThroughCodec(fiPXM, binary_file("P6 # c\n300 200 65535\n", {}), {}, true);
  EXPECT_FALSE(read.Aborting) << read.Failure.Text();
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 300);
  EXPECT_EQ(read.Params->StoredHeight, 200);
  EXPECT_EQ(read.Params->BitsPerSample, 16);
  EXPECT_EQ(read.Params->SamplesPerPixel, 3);
  EXPECT_EQ(read.Params->PxmComments, std::vector<std::string>{"c"});
}

TEST(AnymapRead, DamagedFilesKeepWhatTheyHold) {
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> File;
    std::vector<TRGB> FirstRow;
  };
  // The first P6 row needs six bytes and gets five, so the missing blue sample reads as 0. Both
  // text files hold three samples of four, which completes the first row and breaks off in the
  // second.
  const TCase cases[] = {
      {"binary rows cut short", binary_file("P6 2 2 255\n", {9, 9, 9, 8, 8}), {gray(9), CreateRGB(8, 8, 0)}},
      {"text samples end early", bytes_of("P2 2 2 255 5 6 7"), {gray(5), gray(6)}},
      {"text bitmap ends early", bytes_of("P1 2 2 1 0 1"), {kBlack, kWhite}},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_pnm(c.File);
    // Failure and picture come together: the abort flag is set, yet the bitmap keeps its size and
    // the rows read so far.
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, TLMFailure::Truncated) << c.What;
    ASSERT_EQ(read.Bitmap->Width(), 2) << c.What;
    for (int x = 0; x < 2; ++x) EXPECT_EQ(read.Bitmap->Pixels(x, 0), c.FirstRow[x]) << c.What;
  }
}

TEST(AnymapRead, BadHeadersAreRefusedBeforeAllocation) {
  struct TCase {
    const char* What;
    std::string File;
    TLMFailure Reason;
  };
  // The 20-digit width is a valid number that is too big, hence TooLarge, whereas x is no number
  // and makes a bad header. In the last two cases 10000 * 10000 samples need at least 100,000,000
  // bytes against about 1000 present, so they are refused up front instead of giving a partly
  // filled image.
  const TCase cases[] = {
      {"no magic", "P7 2 2 255\n", TLMFailure::BadHeader},
      {"not a token", "hello world", TLMFailure::BadHeader},
      {"no size", "P5\n", TLMFailure::BadHeader},
      {"width 0", "P5 0 2 255\n", TLMFailure::BadHeader},
      {"a size that is not a number", "P5 x 2 255\n", TLMFailure::BadHeader},
      {"maximum 0", "P5 2 2 0\n", TLMFailure::BadHeader},
      {"maximum above 65535", "P6 2 2 65536\n", TLMFailure::BadHeader},
      {"a width beyond 32 bits", "P5 99999999999999999999 2 255\n", TLMFailure::TooLarge},
      {"100 000 x 100 000", "P6 100000 100000 255\n", TLMFailure::TooLarge},
      {"far more rows than the file holds", "P5 10000 10000 255\n" + std::string(1000, 'x'), TLMFailure::Truncated},
      {"far more text samples than the file holds", "P2 10000 10000 255 " + std::string(1000, ' '), TLMFailure::Truncated},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_pnm(bytes_of(c.File));
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, c.Reason) << c.What << ": " << read.Failure.Text();
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << c.What;
  }
}

// ---- writing --------------------------------------------------------------------------------------------

struct TWriteCase {
  const char* What;
  TLMPixelFormat Format;
  int BitsPerSample, SamplesPerPixel;
  // Matters for images of 16 bits a sample under an 8-bit record: a file keeps the full depth, a
  // stream gets 8-bit samples.
  bool ToFile;
  const char* Header;
  TLMPixelFormat ReadNative;  // what the file reads back as natively
};

// Writes through the writer itself, which the codec table calls with toFile for files.
TCodecWrite write_pnm(const TLMBitmap& image, const TParamsSetup& setup, bool toFile, TIOParams* record = nullptr) {
  // A caller that passes its own record hands on what it holds, such as comments; otherwise each
  // call starts from a fresh one. An empty setup is skipped, because calling an empty
  // std::function throws.
  TCodecWrite result;
  TIOParams fresh;
  TIOParams& params = record != nullptr ? *record : fresh;
  if (setup) setup(params);
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WriteAnymapStream(stream, image, params, progress, toFile);
  result.Bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
  // The flag is shared with the progress object, so it is read after the writer has returned.
  result.Aborting = aborting;
  return result;
}

TEST(AnymapWrite, FormFollowsTheRecordAndThePixelFormat) {
  // The pixel format can outrank the record: a 1-bit image becomes P4 though 8 bits and 3 samples
  // are asked for. A 16-bit gray image sent to a stream follows the record instead and becomes a
  // P6.
  const TWriteCase cases[] = {
      {"1-bit image", lm1g, 8, 3, false, "P4 5 3\n", lm1g},
      {"1 bit asked for", lm24RGB, 1, 1, false, "P4 5 3\n", lm1g},
      {"8-bit gray asked for", lm24RGB, 8, 1, false, "P5 5 3 255\n", lm24RGB},
      {"16-bit colour asked for", lm24RGB, 16, 3, false, "P6 5 3 65535\n", lmRGB48},
      {"48-bit image to a file", lmRGB48, 8, 3, true, "P6 5 3 65535\n", lmRGB48},
      {"48-bit image to a stream", lmRGB48, 8, 3, false, "P6 5 3 255\n", lm24RGB},
      {"16-bit gray image to a file", lm16g, 8, 3, true, "P5 5 3 65535\n", lm16g},
      {"16-bit gray image to a stream", lm16g, 8, 3, false, "P6 5 3 255\n", lm24RGB},
      {"palette image", lm8p, 8, 3, false, "P6 5 3 255\n", lm24RGB},
      {"CMYK image", lmCMYK, 8, 3, false, "P6 5 3 255\n", lm24RGB},
  };
  for (const TWriteCase& c : cases) {
    auto image = PatternImage(c.Format, 5, 3);
    const TCodecWrite write = write_pnm(*image, [&c](TIOParams& params) {
      params.BitsPerSample = c.BitsPerSample;
      params.SamplesPerPixel = c.SamplesPerPixel;
    }, c.ToFile);
    ASSERT_FALSE(write.Aborting) << c.What;
    const std::string text = text_of(write.Bytes);
    EXPECT_EQ(text.substr(0, std::strlen(c.Header)), c.Header) << c.What;
    const TCodecRead native = read_pnm(write.Bytes, true);
    ASSERT_FALSE(native.Aborting) << c.What;
    EXPECT_EQ(native.Bitmap->PixelFormat(), c.ReadNative) << c.What;
    if (c.ReadNative == lm16g) {
      // Compared at full 16 bits, as the 24-bit view would hide an error in the low bytes. The
      // last row is used, so a wrong row length shows up as well.
      for (int x = 0; x < 5; ++x) EXPECT_EQ(native.Bitmap->Pixels16(x, 2), image->Pixels16(x, 2)) << c.What;
      continue;
    }
    // Asking for 1 bit or for gray changes the colours of these images, so the file cannot match
    // its source. A 1-bit source is exempt because P4 holds it exactly.
    const bool converted = c.Format != lm1g && (c.BitsPerSample == 1 || (c.BitsPerSample == 8 && c.SamplesPerPixel == 1));
    if (converted) continue;  // checked sample by sample below
    const TCodecRead read = read_pnm(write.Bytes);
    EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "") << c.What;
  }
}

TEST(AnymapWrite, SamplesAsStored) {
  TLMBitmap bits(10, 1, lm1g);
  for (int x = 0; x < 10; ++x) bits.SetPixelsBW(x, 0, x % 3 == 0);
  const std::vector<std::uint8_t> bitmap = write_pnm(bits, {}, false).Bytes;
  // The complement of the row's bits, the bits past the width 0.
  const auto* row = static_cast<const std::uint8_t*>(bits.ScanLine(0));
  // Ten pixels fill one byte and two bits of the next, so the mask 0xC0 keeps those two. The casts
  // are needed because ~ works on int and would yield a negative value.
  EXPECT_EQ(bitmap, binary_file("P4 10 1\n", {static_cast<std::uint8_t>(~row[0]), static_cast<std::uint8_t>(~row[1] & 0xC0)}));

  TLMBitmap color(1, 1, lm24RGB);
  color.SetPixels24(0, 0, CreateRGB(1, 2, 3));
  EXPECT_EQ(write_pnm(color, {}, false).Bytes, binary_file("P6 1 1 255\n", {1, 2, 3}));
  const auto wide = [](TIOParams& params) { params.BitsPerSample = 16; };
  // Going from 8 to 16 bits repeats the byte, which multiplies by 257: 2 becomes 0x0202, and 255
  // would reach exactly 65535.
  EXPECT_EQ(write_pnm(color, wide, false).Bytes, binary_file("P6 1 1 65535\n", {1, 1, 2, 2, 3, 3}));
  const auto gray8 = [](TIOParams& params) { params.SamplesPerPixel = 1; };
  color.SetPixels24(0, 0, CreateRGB(200, 100, 50));  // weighted 21, 71, 8
  // (200 * 21 + 100 * 71 + 50 * 8) / 100 = 11700 / 100 = 117.
  EXPECT_EQ(write_pnm(color, gray8, false).Bytes, binary_file("P5 1 1 255\n", {117}));

  TLMBitmap deep(1, 1, lmRGB48);
  deep.SetPixels48(0, 0, TRGB48{0x1234, 0x5678, 0x9ABC});
  // Wide samples are stored high byte first, whatever the byte order of the machine. Writing as a
  // file is what keeps the 16 bits here, since the record is left at its defaults.
  EXPECT_EQ(write_pnm(deep, {}, true).Bytes, binary_file("P6 1 1 65535\n", {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  TLMBitmap grays(2, 1, lm16g);
  grays.SetPixels16(0, 0, 0x0102);
  grays.SetPixels16(1, 0, 0xFFFE);
  EXPECT_EQ(write_pnm(grays, {}, true).Bytes, binary_file("P5 2 1 65535\n", {0x01, 0x02, 0xFF, 0xFE}));
}

TEST(AnymapWrite, CommentsFollowTheMagicOneLineEach) {
  const TCodecRead read = read_pnm(bytes_of("P2\n# made by hand\n2 1 255\n1 2"));
  // Written as it stands, the line break would end the comment and leave "lines" to be read as the
  // width; the writer must put a blank in its place.
  read.Params->PxmComments.push_back("two\nlines");
  const std::vector<std::uint8_t> written = write_pnm(*read.Bitmap, {}, false, read.Params.get()).Bytes;
  const std::string text = text_of(written);
  // The text form P2 comes back as binary P5, because the record still says one sample per pixel.
  // The empty line between the comments does no harm, as whitespace is skipped between tokens.
  const std::string header = "P5 \n# made by hand\n\n# two lines\n2 1 255\n";
  EXPECT_EQ(text.substr(0, header.size()), header);
  const TCodecRead back = read_pnm(written);
  EXPECT_EQ(back.Params->PxmComments, (std::vector<std::string>{"made by hand", "two lines"}));
  // The second sample is still 2, so the comments have not moved the point where the reader starts
  // on the binary data.
  EXPECT_EQ(back.Bitmap->Pixels(1, 0), gray(2));
}

}  // namespace
}  // namespace lumora
