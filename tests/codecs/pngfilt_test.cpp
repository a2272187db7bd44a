// The PNG codec on files written here by libpng itself: every colour type, bit depth and interlace,
// native formats, tRNS, bKGD, pHYs and text chunks; damaged and hostile files; and the writer's
// choice of colour type, palette and transparency, chunks, filters and errors, read back.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <array>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codecs/pngfilt.h"
#include "image/lmsettings.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "tests/codecs/codectesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// ---- files written by libpng -----------------------------------------------------------------------

struct TPngFile {
  // The defaults give a small 8-bit RGB file, so a test sets only what it is about. An odd width
  // matters at low depths: 7 pixels of 1 bit leave one unused bit at the end of each row, which
  // the reader has to skip.
  int Width = 7, Height = 5;
  int BitDepth = 8;
  int ColorType = PNG_COLOR_TYPE_RGB;
  bool Interlaced = false;
  std::vector<png_color> Palette;
  std::vector<png_byte> Trans;                 // tRNS of palette images
  // Compared at the full depth of the file, before any scaling to 8 bits. For gray only the gray
  // field counts, for RGB the three colour fields.
  std::optional<png_color_16> TransColor;      // tRNS of gray and RGB images
  std::optional<png_color_16> Background;
  // The one number is written for both axes, so files made here have the same resolution in x and
  // y.
  std::optional<std::pair<png_uint_32, int>> Phys;  // pixels per unit, unit
  std::vector<std::tuple<int, std::string, std::string>> Texts;  // compression, key, text
  int CompressionLevel = 6;
  std::size_t IdatSize = 8192;  // the largest IDAT chunk
  // Sample c of pixel (x, y), below 2^BitDepth (palette: an index).
  std::function<unsigned(int x, int y, int c)> Sample = [](int x, int y, int c) { return unsigned(x * 37 + y * 11 + c * 71); };
};

// Samples stored per pixel in the file. Gray and palette images fall to the default of one. The
// row size and the bit positions in make_png both build on this number.
int channels_of(int colorType) {
  switch (colorType) {
    case PNG_COLOR_TYPE_RGB: return 3;
    case PNG_COLOR_TYPE_GRAY_ALPHA: return 2;
    case PNG_COLOR_TYPE_RGB_ALPHA: return 4;
    default: return 1;
  }
}

// The one source of sample values for make_png and expected_rgba, so the file and the expectation
// cannot drift apart. Whatever Sample returns is wrapped into range: the default at x=6, y=4, c=2
// gives 222+44+142=408, stored as 152 at 8 bits. Palette images wrap by the number of colours, not
// by the depth, which keeps every index valid but needs a palette that is not empty.
unsigned sample_of(const TPngFile& file, int x, int y, int c) {
  const unsigned limit = file.ColorType == PNG_COLOR_TYPE_PALETTE ? static_cast<unsigned>(file.Palette.size())
                                                                  : 1u << file.BitDepth;
  return file.Sample(x, y, c) % limit;
}

// Components wrap at 256: entry 5 is 205, 190 and 485-256=229. Since 41 is odd, the red values
// differ for all of up to 256 entries, so a wrong index always shows as a wrong colour. Tests
// below state some of these entries as literals, so a change of the factors must be carried over
// to them.
std::vector<png_color> test_palette(int count) {
  std::vector<png_color> palette(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    palette[i] = png_color{static_cast<png_byte>(i * 41), static_cast<png_byte>(255 - i * 13), static_cast<png_byte>(i * 97)};
  return palette;
}

// Encodes the described image in memory. The settings and chunks go into the info struct first,
// then png_write_info puts out everything that stands before the image data, then the rows are
// packed by hand and written in one call.
std::vector<std::uint8_t> make_png(const TPngFile& file) {
  std::vector<std::uint8_t> bytes;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports errors by jumping back to this point, so it has to be set before the calls that
  // can fail. A failed fixture is recorded as a test failure and gives an empty file.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    ADD_FAILURE() << "libpng could not write the fixture";
    return {};
  }
  // The vector travels as libpng's I/O pointer. The callback gets it back and appends each piece,
  // so the bytes end up in file order.
  png_set_write_fn(
      png, &bytes,
      [](png_structp p, png_bytep data, std::size_t length) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
        out->insert(out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(png, info, file.Width, file.Height, file.BitDepth, file.ColorType,
               file.Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_compression_level(png, file.CompressionLevel);
  // libpng puts out an IDAT chunk each time this buffer is full, so its size bounds the data of
  // one chunk.
  png_set_compression_buffer_size(png, file.IdatSize);
  if (!file.Palette.empty()) png_set_PLTE(png, info, file.Palette.data(), static_cast<int>(file.Palette.size()));
  if (!file.Trans.empty()) png_set_tRNS(png, info, file.Trans.data(), static_cast<int>(file.Trans.size()), nullptr);
  if (file.TransColor) {
    png_color_16 color = *file.TransColor;
    png_set_tRNS(png, info, nullptr, 0, &color);
  }
  if (file.Background) {
    png_color_16 color = *file.Background;
    png_set_bKGD(png, info, &color);
  }
  if (file.Phys) png_set_pHYs(png, info, file.Phys->first, file.Phys->first, file.Phys->second);
  std::vector<png_text> texts;
  // The entries only point into the strings of file.Texts, so the loop binds by reference; a copy
  // made per turn would leave the pointers dangling. Zeroing the struct leaves the language and
  // translated key of an iTXt entry null, which libpng takes as empty.
  for (const auto& [compression, key, text] : file.Texts) {
    png_text t{};
    t.compression = compression;
    t.key = const_cast<char*>(key.c_str());
    t.text = const_cast<char*>(text.c_str());
    t.text_length = text.size();
    texts.push_back(t);
  }
  if (!texts.empty()) png_set_text(png, info, texts.data(), static_cast<int>(texts.size()));
  png_write_info(png, info);

  const int channels = channels_of(file.ColorType);
  // Rounded up to whole bytes, as PNG starts each row on a byte boundary: 7 gray pixels of 4 bits
  // are 28 bits, so (28+7)/8 gives 4 bytes.
  const std::size_t rowBytes = (static_cast<std::size_t>(file.Width) * channels * file.BitDepth + 7) / 8;
  // The rows start at zero because samples under 8 bits are merged in with OR; this also leaves
  // the padding bits at zero. All rows exist before their addresses are taken below, so the
  // pointers stay valid.
  std::vector<std::vector<png_byte>> rows(file.Height, std::vector<png_byte>(rowBytes, 0));
  std::vector<png_bytep> rowPointers;
  for (int y = 0; y < file.Height; ++y) {
    for (int x = 0; x < file.Width; ++x)
      for (int c = 0; c < channels; ++c) {
        const unsigned v = sample_of(file, x, y, c);
        // Position of the sample counted in bits from the start of the row; dividing by 8 gives
        // its byte.
        const std::size_t bit = (static_cast<std::size_t>(x) * channels + c) * file.BitDepth;
        // PNG stores 16-bit samples with the high byte first.
        if (file.BitDepth == 16) {
          rows[y][bit / 8] = static_cast<png_byte>(v >> 8);
          rows[y][bit / 8 + 1] = static_cast<png_byte>(v);
        } else {
          // The first pixel takes the highest bits of a byte. At 2 bits, pixel 5 starts at bit 10,
          // so it lies in byte 1 shifted left by 8-2-2=4. At 8 bits the shift is 0 and the sample
          // fills the byte.
          rows[y][bit / 8] = static_cast<png_byte>(rows[y][bit / 8] | (v << (8 - file.BitDepth - bit % 8)));
        }
      }
    rowPointers.push_back(rows[y].data());
  }
  // Takes the complete rows and makes the seven Adam7 passes itself when the header asks for them,
  // so interlaced files need no other code here.
  png_write_image(png, rowPointers.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return bytes;
}

// What the library reads from a file when it converts: 8-bit RGBA with 16-bit samples by their high
// byte, smaller gray samples scaled, palettes looked up, and alpha from the alpha channel or from
// tRNS (which 1-bit images do not use).
TPeerImage expected_rgba(const TPngFile& file) {
  // Built from the description and never from the encoded bytes, so it is an independent check on
  // the reader. Pixels are appended row by row, four samples each.
  TPeerImage image{file.Width, file.Height, 4, {}};
  const unsigned maximum = (1u << file.BitDepth) - 1;
  // Full scale maps to 255: the 4-bit gray 5 becomes 5*255/15=85, the 1-bit 1 becomes 255, and
  // 8-bit values stay as they are. A 16-bit 0x1234 keeps 0x12 without rounding.
  auto level = [&](unsigned v) { return static_cast<std::uint8_t>(file.BitDepth == 16 ? v >> 8 : v * 255 / maximum); };
  // Guards both the palette and the gray branch; RGB has no 1-bit form, so its branch does
  // without.
  const bool keyed = file.BitDepth > 1;
  for (int y = 0; y < file.Height; ++y)
    for (int x = 0; x < file.Width; ++x) {
      const unsigned s0 = sample_of(file, x, y, 0);
      std::array<std::uint8_t, 4> p{};
      switch (file.ColorType) {
        case PNG_COLOR_TYPE_PALETTE: {
          const png_color c = file.Palette[s0];
          // tRNS may be shorter than the palette; the entries past its end are opaque.
          p = {c.red, c.green, c.blue, s0 < file.Trans.size() && keyed ? file.Trans[s0] : std::uint8_t{255}};
          break;
        }
        case PNG_COLOR_TYPE_GRAY:
        case PNG_COLOR_TYPE_GRAY_ALPHA: {
          // The key is matched against the raw sample. After scaling, different 16-bit grays with
          // the same high byte would match as well.
          const bool transparent = keyed && file.TransColor && file.TransColor->gray == s0;
          const std::uint8_t alpha = file.ColorType == PNG_COLOR_TYPE_GRAY_ALPHA ? level(sample_of(file, x, y, 1)) : 255;
          p = {level(s0), level(s0), level(s0), transparent ? std::uint8_t{0} : alpha};
          break;
        }
        default: {
          const unsigned s1 = sample_of(file, x, y, 1), s2 = sample_of(file, x, y, 2);
          const bool transparent = file.TransColor && file.TransColor->red == s0 && file.TransColor->green == s1 &&
                                   file.TransColor->blue == s2;
          const std::uint8_t alpha = file.ColorType == PNG_COLOR_TYPE_RGB_ALPHA ? level(sample_of(file, x, y, 3)) : 255;
          p = {level(s0), level(s1), level(s2), transparent ? std::uint8_t{0} : alpha};
          break;
        }
      }
      if (p[3] == 0) p = {0, 0, 0, 0};  // colour of transparent pixels is not significant
      image.Samples.insert(image.Samples.end(), p.begin(), p.end());
    }
  return image;
}

// Clears the colour of fully transparent pixels in a decoded image, as expected_rgba does in its
// own result. Without it a comparison would fail on colours that cannot be seen. Samples must come
// in groups of four with alpha last.
TPeerImage significant(TPeerImage image) {
  for (std::size_t i = 0; i < image.Samples.size(); i += 4)
    if (image.Samples[i + 3] == 0) std::fill_n(image.Samples.begin() + static_cast<std::ptrdiff_t>(i), 4, 0);
  return image;
}

// Reads the whole picture, not just the header. The background is the colour handed in, which
// matters only to tests that look at it afterwards.
TCodecRead read_png(const std::vector<std::uint8_t>& bytes, const TParamsSetup& setup = {}, TColor background = 0) {
  return ReadThroughCodec(fiPNG, bytes, setup, false, background);
}

// Setup for read_png that asks for the file's own pixel format instead of a conversion to 24 bits.
auto native = [](TIOParams& params) { params.IsNativePixelFormat = true; };

// Chunks of a PNG file: type and data.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks_of(const std::vector<std::uint8_t>& bytes) {
  // Begins after the 8-byte signature. Each chunk takes 12 bytes besides its data: 4 for the
  // length, 4 for the type and 4 for the CRC, which is not checked. The walk ends at the first
  // chunk that runs past the end of the file.
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> chunks;
  for (std::size_t p = 8; p + 12 <= bytes.size();) {
    const std::uint32_t length = LoadU32BE(bytes.data() + p);
    if (p + 12 + length > bytes.size()) break;
    chunks.emplace_back(std::string(bytes.begin() + p + 4, bytes.begin() + p + 8),
                        std::vector<std::uint8_t>(bytes.begin() + p + 8, bytes.begin() + p + 8 + length));
    p += 12 + length;
  }
  return chunks;
}

// Gives the first chunk of that type. A missing chunk and one without data both come back empty,
// so callers check the size or the content.
std::vector<std::uint8_t> chunk_data(const std::vector<std::uint8_t>& bytes, const std::string& type) {
  for (const auto& [name, data] : chunks_of(bytes))
    if (name == type) return data;
  return {};
}

// The file with new IHDR width and height (and its CRC fixed).
std::vector<std::uint8_t> with_size(std::vector<std::uint8_t> bytes, std::uint32_t width, std::uint32_t height) {
  // IHDR is the first chunk, so the places are fixed: 8 bytes of signature, 4 of length and 4 of
  // type put the width at 16 and the height at 20. The CRC at 29 covers the type and the 13 data
  // bytes, 17 bytes from offset 12. It is computed last, over the new values; otherwise a reader
  // would stop at the CRC and never get to judge the size.
  StoreU32BE(bytes.data() + 16, width);
  StoreU32BE(bytes.data() + 20, height);
  StoreU32BE(bytes.data() + 29, static_cast<std::uint32_t>(crc32(0, bytes.data() + 12, 17)));
  return bytes;
}

// ---- reading ----------------------------------------------------------------------------------------------

TEST(PngRead, EveryColourTypeAndDepthReadsItsPixels) {
  struct TCase {
    int ColorType, BitDepth;
    TLMPixelFormat Format;
    // Also tells whether the file has alpha: the even counts are gray with alpha (2) and RGB with
    // alpha (4).
    int SamplesPerPixel;
  };
  const TCase cases[] = {
      {PNG_COLOR_TYPE_GRAY, 1, lm1g, 1},         {PNG_COLOR_TYPE_GRAY, 2, lm24RGB, 1},
      {PNG_COLOR_TYPE_GRAY, 4, lm24RGB, 1},      {PNG_COLOR_TYPE_GRAY, 8, lm24RGB, 1},
      {PNG_COLOR_TYPE_GRAY, 16, lm24RGB, 1},     {PNG_COLOR_TYPE_RGB, 8, lm24RGB, 3},
      {PNG_COLOR_TYPE_RGB, 16, lm24RGB, 3},      {PNG_COLOR_TYPE_PALETTE, 1, lm24RGB, 1},
      {PNG_COLOR_TYPE_PALETTE, 2, lm24RGB, 1},   {PNG_COLOR_TYPE_PALETTE, 4, lm24RGB, 1},
      {PNG_COLOR_TYPE_PALETTE, 8, lm24RGB, 1},   {PNG_COLOR_TYPE_GRAY_ALPHA, 8, lm24RGB, 2},
      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, lm24RGB, 2}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, lm24RGB, 4},
      {PNG_COLOR_TYPE_RGB_ALPHA, 16, lm24RGB, 4},
  };
  for (const TCase& c : cases) {
    for (const bool interlaced : {false, true}) {
      TPngFile file;
      // Neither side is a multiple of 8, so interlaced files end in partial Adam7 blocks while all
      // seven passes still hold pixels, and rows of low depth end in padding bits.
      file.Width = 13;
      file.Height = 9;
      file.ColorType = c.ColorType;
      file.BitDepth = c.BitDepth;
      file.Interlaced = interlaced;
      // A palette may not have more entries than the depth can index: 2, 4 and 16 for 1, 2 and 4
      // bits. 8-bit images get 32, enough for the check.
      if (c.ColorType == PNG_COLOR_TYPE_PALETTE) file.Palette = test_palette(1 << std::min(c.BitDepth, 5));
      const std::string what = "colour type " + std::to_string(c.ColorType) + ", " + std::to_string(c.BitDepth) +
                               " bits" + (interlaced ? ", interlaced" : "");
      const TCodecRead read = read_png(make_png(file));
      ASSERT_FALSE(read.Aborting) << what;
      EXPECT_EQ(read.Bitmap->PixelFormat(), c.Format) << what;
      EXPECT_EQ(read.Bitmap->HasAlphaChannel(), c.SamplesPerPixel % 2 == 0) << what;
      // Palette images report the 8 bits of their colours, whatever the depth of the indexes.
      EXPECT_EQ(read.Params->BitsPerSample, c.ColorType == PNG_COLOR_TYPE_PALETTE ? 8 : c.BitDepth) << what;
      EXPECT_EQ(read.Params->SamplesPerPixel, c.SamplesPerPixel) << what;
      EXPECT_EQ(read.Params->PngInterlaced, interlaced) << what;
      EXPECT_EQ(CompareRgba(significant(RgbaOf(*read.Bitmap)), expected_rgba(file)).First, "") << what;
      // Progress must reach 100 exactly once and as the last report, also when the rows arrive in
      // several passes.
      EXPECT_EQ(std::count(read.Percentages.begin(), read.Percentages.end(), 100), 1) << what;
      EXPECT_EQ(read.Percentages.back(), 100) << what;
    }
  }
}

TEST(PngRead, TransparencyChunk) {
  struct TCase {
    const char* What;
    TPngFile File;
    bool Alpha;
  };
  TPngFile palette;
  palette.ColorType = PNG_COLOR_TYPE_PALETTE;
  palette.Palette = test_palette(6);
  // Four alphas for six colours, so entries 4 and 5 check that the missing ones count as opaque.
  palette.Trans = {0, 128, 255, 40};
  TPngFile gray;
  gray.ColorType = PNG_COLOR_TYPE_GRAY;
  gray.Sample = [](int x, int y, int) { return unsigned(x + y); };
  // The fields are index, red, green, blue and gray. Samples are x+y, so the key 4 makes one
  // diagonal of five pixels transparent.
  gray.TransColor = png_color_16{0, 0, 0, 0, 4};
  TPngFile rgb;
  rgb.BitDepth = 16;
  rgb.Sample = [](int x, int, int c) { return unsigned(x * 1000 + c); };
  // Samples are x*1000+c, so only the column x=3 has all three values of the key.
  rgb.TransColor = png_color_16{0, 3000, 3001, 3002, 0};
  // The samples wrap to 0 and 1 here, so the key 1 matches about half of the pixels, and yet no
  // alpha channel may appear.
  TPngFile oneBit = gray;
  oneBit.BitDepth = 1;
  oneBit.TransColor = png_color_16{0, 0, 0, 0, 1};
  const TCase cases[] = {{"palette", palette, true}, {"gray key", gray, true}, {"RGB key", rgb, true},
                         {"1-bit gray takes no transparency", oneBit, false}};
  for (const TCase& c : cases) {
    const TCodecRead read = read_png(make_png(c.File));
    ASSERT_FALSE(read.Aborting) << c.What;
    EXPECT_EQ(read.Bitmap->HasAlphaChannel(), c.Alpha) << c.What;
    EXPECT_EQ(CompareRgba(significant(RgbaOf(*read.Bitmap)), expected_rgba(c.File)).First, "") << c.What;
  }
}

TEST(PngRead, NativePixelFormats) {
  TPngFile gray16;
  gray16.ColorType = PNG_COLOR_TYPE_GRAY;
  gray16.BitDepth = 16;
  gray16.Sample = [](int x, int y, int) { return unsigned(x * 9001 + y * 3); };
  const TCodecRead wide = read_png(make_png(gray16), native);
  ASSERT_EQ(wide.Bitmap->PixelFormat(), lm16g);
  // The last pixel is 54006+12=54018, which only a reader that keeps both bytes can return.
  EXPECT_EQ(wide.Bitmap->Pixels16(6, 4), 6 * 9001 + 4 * 3);

  TPngFile gray8 = gray16;
  gray8.BitDepth = 8;
  const TCodecRead narrow = read_png(make_png(gray8), native);
  ASSERT_EQ(narrow.Bitmap->PixelFormat(), lm8g);
  // Wrapped by sample_of when the file was made: 54018 leaves 2.
  EXPECT_EQ(narrow.Bitmap->Pixels8(6, 4), (6 * 9001 + 4 * 3) % 256);

  TPngFile palette;
  palette.ColorType = PNG_COLOR_TYPE_PALETTE;
  palette.Palette = test_palette(6);
  palette.Trans = {0, 128};
  const TCodecRead indexed = read_png(make_png(palette), native);
  ASSERT_EQ(indexed.Bitmap->PixelFormat(), lm8p);
  EXPECT_EQ(indexed.Params->ColorMap.size(), 6u);
  // Entry 5 of test_palette, its blue wrapped from 485 to 229.
  EXPECT_EQ(indexed.Bitmap->GetPaletteColor(5), CreateRGB(205, 190, 229));
  EXPECT_EQ(CompareRgba(significant(RgbaOf(*indexed.Bitmap)), expected_rgba(palette)).First, "");
  EXPECT_EQ(indexed.Bitmap->AlphaPixel(0, 0), 0);  // index 0, tRNS 0

  palette.BitDepth = 4;  // native only at 8 and 16 bits
  // A palette of lower depth is converted to 24 bits although the native format is asked for.
  EXPECT_EQ(read_png(make_png(palette), native).Bitmap->PixelFormat(), lm24RGB);
}

TEST(PngRead, ResolutionFromPhys) {
  struct TCase {
    std::optional<std::pair<png_uint_32, int>> Phys;
    int Dpi;
  };
  // 3780 pixels per metre times 0.0254 is 96.01, so 96 dpi. Without the chunk, with an unknown
  // unit or with a value of zero the file gives no usable resolution and the record shows 300.
  for (const TCase& c : {TCase{std::pair{3780u, PNG_RESOLUTION_METER}, 96}, TCase{std::nullopt, 300},
                         TCase{std::pair{3780u, PNG_RESOLUTION_UNKNOWN}, 300}, TCase{std::pair{0u, PNG_RESOLUTION_METER}, 300}}) {
    TPngFile file;
    file.Phys = c.Phys;
    const TCodecRead read = read_png(make_png(file));
    EXPECT_EQ(read.Params->DpiX(), c.Dpi);
    EXPECT_EQ(read.Params->DpiY(), c.Dpi);
  }
}

TEST(PngRead, BackgroundFromBkgd) {
  struct TCase {
    const char* What;
    TPngFile File;
    TRGB Background;
  };
  TPngFile rgb8;
  rgb8.Background = png_color_16{0, 10, 20, 30, 0};
  TPngFile rgb16;
  rgb16.BitDepth = 16;
  rgb16.Background = png_color_16{0, 0x1234, 0x5678, 0x9ABC, 0};
  TPngFile palette;
  palette.ColorType = PNG_COLOR_TYPE_PALETTE;
  palette.Palette = test_palette(4);
  // For palette images bKGD holds an index in the first field: entry 2 is (82, 229, 194).
  palette.Background = png_color_16{2, 0, 0, 0, 0};
  TPngFile gray4;
  gray4.ColorType = PNG_COLOR_TYPE_GRAY;
  gray4.BitDepth = 4;
  gray4.Background = png_color_16{0, 0, 0, 0, 5};
  TPngFile none;
  const TCase cases[] = {
      {"8-bit values as they are", rgb8, CreateRGB(10, 20, 30)},
      {"16-bit values by their high byte", rgb16, CreateRGB(0x12, 0x56, 0x9A)},
      {"palette index looked up", palette, CreateRGB(82, 229, 194)},
      {"4-bit gray scaled", gray4, CreateRGB(85, 85, 85)},
      {"no bKGD keeps the background handed in", none, CreateRGB(1, 2, 3)},
  };
  for (const TCase& c : cases) {
    // The colour handed in differs from every colour in the files, so a chunk that was ignored
    // would show. The result is checked in the record and in the background variable, which must
    // agree.
    const TCodecRead read = read_png(make_png(c.File), {}, RGBColor(1, 2, 3));
    EXPECT_EQ(read.Params->PngBackground, c.Background) << c.What;
    EXPECT_EQ(read.Background, TRGB2TColor(c.Background)) << c.What;
  }
}

TEST(PngRead, TextChunksInFileOrder) {
  TPngFile file;
  // The three kinds of chunk differ in encoding. tEXt and zTXt hold Latin-1, so the byte E9 must
  // come back as the UTF-8 pair C3 A9, while the iTXt value is UTF-8 already and must stay
  // unchanged. Keys and values stand at the same place in both lists.
  file.Texts = {{PNG_TEXT_COMPRESSION_NONE, "Title", "caf\xe9"},
                {PNG_TEXT_COMPRESSION_zTXt, "Comment", std::string(300, 'z')},
                {PNG_ITXT_COMPRESSION_NONE, "Author", "\xc3\x85sa"}};
  const TCodecRead read = read_png(make_png(file));
  EXPECT_EQ(read.Params->PngTextKeys, (std::vector<std::string>{"Title", "Comment", "Author"}));
  EXPECT_EQ(read.Params->PngTextValues, (std::vector<std::string>{"caf\xc3\xa9", std::string(300, 'z'), "\xc3\x85sa"}));
}

TEST(PngRead, HeaderOnlyFillsTheRecord) {
  TPngFile file;
  file.ColorType = PNG_COLOR_TYPE_PALETTE;
  file.Palette = test_palette(3);
  file.Interlaced = true;
  const TCodecRead read = ReadThroughCodec(fiPNG, make_png(file), {}, true);
  EXPECT_FALSE(read.Aborting);
  // No pixels are decoded, but the palette behind the IHDR has been read, as the size of ColorMap
  // shows.
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  EXPECT_EQ(read.Params->Width, 7);
  EXPECT_EQ(read.Params->ColorMap.size(), 3u);
  EXPECT_TRUE(read.Params->PngInterlaced);
}

TEST(PngRead, CutFileKeepsTheRowsDecoded) {
  TPngFile file;
  file.Width = 40;
  file.Height = 40;
  file.CompressionLevel = 0;  // the data of each row lies at a known place,
  file.IdatSize = 256;        // in chunks that libpng reads one by one
  const auto bytes = make_png(file);
  // A row is 1 filter byte and 120 bytes of samples, the file a little over 5000 bytes with its
  // chunk overhead. Half of it holds about 19 rows; only 15 are compared, which leaves room for
  // the chunk that the cut goes through.
  const TCodecRead read = read_png(std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
  EXPECT_TRUE(read.Aborting);
  const TPeerImage got = RgbaOf(*read.Bitmap), want = expected_rgba(file);
  EXPECT_TRUE(std::equal(got.Samples.begin(), got.Samples.begin() + 40 * 4 * 15, want.Samples.begin()));
  // The file has 5*37+39*11=614, wrapped to 102, at this place, so a zero can only mean that the
  // row was not decoded.
  EXPECT_EQ(got.Pixel(5, 39)[0], 0);  // never decoded: cleared
}

TEST(PngRead, DamagedFiles) {
  struct TCase {
    const char* What;
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    bool Aborting;
  };
  // IEND is an empty chunk, so dropping the last 12 bytes removes exactly that. Before it stand
  // the 4 CRC bytes of the IDAT chunk, so size-20 hits the end of the compressed stream itself.
  // Surplus image data is the one case that is tolerated: a header of 3 rows over data for 5 still
  // loads.
  const TCase cases[] = {
      {"not a PNG signature", [](auto& b) { b[1] = 'Q'; }, true},
      {"IHDR CRC wrong", [](auto& b) { b[29] ^= 0xFF; }, true},
      {"bit depth 3", [](auto& b) {
         // Writing back the same size renews the CRC, so the file is refused for its depth and not
         // for a wrong checksum.
         b[24] = 3;
         b = with_size(b, 7, 5);
       }, true},
      {"no IEND", [](auto& b) { b.erase(b.end() - 12, b.end()); }, true},
      {"compressed data corrupt", [](auto& b) { b[b.size() - 20] ^= 0x5A; }, true},
      {"more image data than the rows need", [](auto& b) { b = with_size(b, 7, 3); }, false},
  };
  for (const TCase& c : cases) {
    auto bytes = make_png(TPngFile{});
    c.Damage(bytes);
    EXPECT_EQ(read_png(bytes).Aborting, c.Aborting) << c.What;
  }
}

// A header announcing a huge picture over a few bytes of image data is refused before allocation:
// by the pixel limit when one is set, and without one because deflate cannot expand the data that
// far. The header's size is still reported.
TEST(PngRead, HugeHeaderSizesAreRefusedBeforeAllocation) {
  // The header claims 10^10 pixels, far above the limit of 2^24 (16777216) in the first round. The
  // second round sets 0, which means no limit, so there the refusal must come from the size of the
  // data.
  const auto bytes = with_size(make_png(TPngFile{}), 100000, 100000);
  for (const std::int64_t limit : {std::int64_t{1} << 24, std::int64_t{0}}) {
    const auto previous = std::exchange(GlobalSettings().MaxDecodedPixels, limit);
    const TCodecRead read = read_png(bytes);
    // The setting is global to the process, so it is put back right after the read, before
    // anything is checked.
    GlobalSettings().MaxDecodedPixels = previous;
    EXPECT_TRUE(read.Aborting) << limit;
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << limit;
    EXPECT_EQ(read.Params->Width, 100000) << limit;
  }
}

// ---- writing ----------------------------------------------------------------------------------------------

struct TIhdr {
  int BitDepth, ColorType, Interlace;
};
// The signature, length and type take 16 bytes and the two sizes 8 more, so the depth is at 24 and
// the colour type at 25. Compression and filter method follow, then interlace at 28. The file must
// hold at least 29 bytes.
TIhdr ihdr_of(const std::vector<std::uint8_t>& bytes) { return {bytes[24], bytes[25], bytes[28]}; }

TEST(PngWrite, ColourTypeFollowsTheRecordAndTheImage) {
  struct TCase {
    const char* What;
    TLMPixelFormat Format;
    // What the record asks for; the BitDepth and ColorType below are what the file must then
    // contain. They can differ: 16 bits asked of a colour image with one sample give an 8-bit
    // palette.
    int BitsPerSample, SamplesPerPixel;
    enum { kNone, kRamp, kOpaque } Alpha;
    int BitDepth, ColorType;
    bool Exact;  // reads back with the same colours and alpha
  };
  // An alpha channel that is 255 everywhere is left out of the file, so that case is written as
  // plain RGB. The three inexact cases reduce colours to a palette or to 1 bit, so only their
  // header is checked.
  const TCase cases[] = {
      {"24-bit", lm24RGB, 8, 3, TCase::kNone, 8, PNG_COLOR_TYPE_RGB, true},
      {"24-bit with alpha", lm24RGB, 8, 3, TCase::kRamp, 8, PNG_COLOR_TYPE_RGB_ALPHA, true},
      {"24-bit with opaque alpha", lm24RGB, 8, 3, TCase::kOpaque, 8, PNG_COLOR_TYPE_RGB, true},
      {"8-bit gray", lm8g, 8, 1, TCase::kNone, 8, PNG_COLOR_TYPE_GRAY, true},
      {"16-bit gray", lm16g, 16, 1, TCase::kNone, 16, PNG_COLOR_TYPE_GRAY, true},
      {"palette", lm8p, 8, 1, TCase::kNone, 8, PNG_COLOR_TYPE_PALETTE, true},
      {"black and white", lm1g, 1, 1, TCase::kNone, 1, PNG_COLOR_TYPE_GRAY, true},
      {"colours to a palette", lm24RGB, 8, 1, TCase::kNone, 8, PNG_COLOR_TYPE_PALETTE, false},
      {"colours to 1 bit", lm24RGB, 1, 1, TCase::kNone, 1, PNG_COLOR_TYPE_GRAY, false},
      {"16 bits asked of colours", lm24RGB, 16, 1, TCase::kNone, 8, PNG_COLOR_TYPE_PALETTE, false},
      {"CMYK", lmCMYK, 8, 3, TCase::kNone, 8, PNG_COLOR_TYPE_RGB, true},
  };
  for (const TCase& c : cases) {
    auto image = PatternImage(c.Format, 33, 21);
    if (c.Alpha == TCase::kRamp) AddAlphaRamp(*image);
    if (c.Alpha == TCase::kOpaque) image->AlphaChannel().Fill(255);
    const TCodecWrite write = WriteThroughCodec(fiPNG, *image, [&c](TIOParams& params) {
      params.BitsPerSample = c.BitsPerSample;
      params.SamplesPerPixel = c.SamplesPerPixel;
    });
    ASSERT_FALSE(write.Aborting) << c.What;
    const TIhdr header = ihdr_of(write.Bytes);
    EXPECT_EQ(header.BitDepth, c.BitDepth) << c.What;
    EXPECT_EQ(header.ColorType, c.ColorType) << c.What;
    // Read in the native format, as otherwise 16-bit gray would come back as 24-bit and its low
    // bytes could not be checked.
    const TCodecRead read = read_png(write.Bytes, native);
    ASSERT_FALSE(read.Aborting) << c.What;
    if (c.Exact) {
      EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "") << c.What;
    }
    // The RGBA comparison sees only 8 bits per sample, so the low byte needs a check of its own.
    if (c.Format == lm16g) {
      EXPECT_EQ(read.Bitmap->Pixels16(17, 9), image->Pixels16(17, 9)) << "16-bit samples are kept whole";
    }
  }
}

TEST(PngWrite, TransparentPaletteStartsWithTheBackground) {
  auto image = PatternImage(lm24RGB, 16, 8);
  // Red runs from 0 to 240 in steps of 16 over constant green and blue, which gives exactly 16
  // colours. They fit in a palette without loss, so the opaque pixels can be compared exactly.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) image->SetPixels24(x, y, CreateRGB(static_cast<std::uint8_t>(x * 16), 7, 9));
  AddAlphaRamp(*image);
  const TRGB background = CreateRGB(1, 2, 3);
  const TCodecWrite write = WriteThroughCodec(fiPNG, *image, [background](TIOParams& params) {
    params.BitsPerSample = 4;
    params.SamplesPerPixel = 1;
    params.PngBackground = background;
  });
  // The record asks for 4 bits, but the palette is written with 8.
  EXPECT_EQ(ihdr_of(write.Bytes).BitDepth, 8);
  EXPECT_EQ(ihdr_of(write.Bytes).ColorType, PNG_COLOR_TYPE_PALETTE);
  // A single zero is enough: it makes entry 0 transparent, and entries beyond the end of tRNS are
  // opaque.
  EXPECT_EQ(chunk_data(write.Bytes, "tRNS"), std::vector<std::uint8_t>{0});
  const auto plte = chunk_data(write.Bytes, "PLTE");
  ASSERT_EQ(plte.size(), 17u * 3);  // the background and the 16 colours
  EXPECT_EQ(std::vector<std::uint8_t>(plte.begin(), plte.begin() + 3), (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(chunk_data(write.Bytes, "bKGD"), std::vector<std::uint8_t>{0});
  // Pixels that are not fully opaque become the transparent entry; the others keep their colour.
  TPeerImage expected = RgbaOf(*image);
  // A palette with one transparent entry has no partial alpha, so 254 already counts as
  // transparent and only 255 stays.
  for (std::size_t i = 0; i < expected.Samples.size(); i += 4)
    expected.Samples[i + 3] = expected.Samples[i + 3] == 255 ? 255 : 0;
  const TCodecRead read = read_png(write.Bytes);
  // Both sides are cleaned, because the transparent pixels read back with the background's colour
  // while the image still has its own.
  EXPECT_EQ(CompareRgba(significant(RgbaOf(*read.Bitmap)), significant(expected)).First, "");
}

TEST(PngWrite, TextChunksAsManyAsTheShorterListHas) {
  auto image = PatternImage(lm24RGB, 4, 4);
  struct TCase {
    std::vector<std::string> Keys, Values;
    std::vector<std::string> Chunks;  // keyword NUL text
  };
  // The lengths are given because a plain literal would end at the NUL between keyword and text.
  // The literals with digits are split, since "\01" would be read as one octal escape. The last
  // case also checks the way back from UTF-8 to Latin-1: C3 A9 is written as E9, in the keyword as
  // well as in the text.
  const TCase cases[] = {
      {{"Title", "Author"}, {"One", "Two"}, {std::string("Title\0One", 9), std::string("Author\0Two", 10)}},
      {{"A", "B", "C"}, {"1", "2"}, {std::string("A\0" "1", 3), std::string("B\0" "2", 3)}},
      {{"Caf\xc3\xa9"}, {"\xc3\xa9t\xc3\xa9", "x"}, {std::string("Caf\xe9\0\xe9t\xe9", 8)}},
  };
  for (const TCase& c : cases) {
    const TCodecWrite write = WriteThroughCodec(fiPNG, *image, [&c](TIOParams& params) {
      params.PngTextKeys = c.Keys;
      params.PngTextValues = c.Values;
    });
    std::vector<std::string> texts;
    for (const auto& [type, data] : chunks_of(write.Bytes))
      if (type == "tEXt") texts.emplace_back(data.begin(), data.end());
    EXPECT_EQ(texts, c.Chunks);
  }
}

TEST(PngWrite, ChunksForResolutionAndBackground) {
  auto image = PatternImage(lm24RGB, 4, 4);
  const TCodecWrite write = WriteThroughCodec(fiPNG, *image, [](TIOParams& params) {
    params.SetDpiX(96);
    params.SetDpiY(300);
    params.PngBackground = CreateRGB(10, 20, 30);
  });
  const auto phys = chunk_data(write.Bytes, "pHYs");
  ASSERT_EQ(phys.size(), 9u);
  // 96/0.0254 is 3779.5 and 300/0.0254 is 11811.02, both rounded to the nearest whole number.
  // Different values for x and y show that the axes are not swapped. The last byte, 1, is the unit
  // metre.
  EXPECT_EQ(LoadU32BE(phys.data()), 3780u);
  EXPECT_EQ(LoadU32BE(phys.data() + 4), 11811u);
  EXPECT_EQ(phys[8], 1);
  // In an RGB file bKGD has 16 bits for each colour, high byte first, even if the samples have 8.
  EXPECT_EQ(chunk_data(write.Bytes, "bKGD"), (std::vector<std::uint8_t>{0, 10, 0, 20, 0, 30}));
  const TCodecRead read = read_png(write.Bytes);
  EXPECT_EQ(read.Params->DpiX(), 96);
  EXPECT_EQ(read.Params->PngBackground, CreateRGB(10, 20, 30));
}

TEST(PngWrite, InterlaceFiltersAndCompressionReadBack) {
  auto image = PatternImage(lm24RGB, 41, 23);
  AddAlphaRamp(*image);
  std::size_t storedSize = 0, smallestSize = 0;
  for (const bool interlaced : {false, true}) {
    for (const TPngFilter filter : {TPngFilter::pfNone, TPngFilter::pfSub, TPngFilter::pfPaeth, TPngFilter::pfUp,
                                    TPngFilter::pfAverage, TPngFilter::pfAll}) {
      for (const int level : {0, 9}) {
        const TCodecWrite write = WriteThroughCodec(fiPNG, *image, [&](TIOParams& params) {
          params.PngInterlaced = interlaced;
          params.PngFilter = filter;
          params.PngCompression = level;
        });
        EXPECT_EQ(ihdr_of(write.Bytes).Interlace, interlaced ? 1 : 0);
        EXPECT_EQ(std::count(write.Percentages.begin(), write.Percentages.end(), 100), 1);
        const TCodecRead read = read_png(write.Bytes);
        EXPECT_EQ(read.Params->PngInterlaced, interlaced);
        EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(*image)).First, "")
            << interlaced << " " << static_cast<int>(filter) << " " << level;
        // Sizes are kept only for the files without interlace and filter, so the two compared
        // below differ in nothing but the compression level. The conditional yields the variable
        // itself, which is then assigned.
        if (!interlaced && filter == TPngFilter::pfNone) (level == 0 ? storedSize : smallestSize) = write.Bytes.size();
      }
    }
  }
  // Shows that the level reaches the encoder; the pixels alone would read back the same if it were
  // ignored.
  EXPECT_LT(smallestSize, storedSize);
}

TEST(PngWrite, EncoderErrorsRaise) {
  auto image = PatternImage(lm24RGB, 4, 4);
  try {
    // The error arises inside libpng, and the caller must see it as an exception with the codec's
    // fixed message. An exception of another type is not caught here and fails the test too.
    WriteThroughCodec(fiPNG, *image, [](TIOParams& params) {
      params.PngTextKeys = {""};  // a keyword must have 1 to 79 characters
      params.PngTextValues = {"text"};
    });
    FAIL() << "no exception";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Error on creating PNG");
  }
}

// Takes bytes until its capacity is used up, then refuses.
class TShortStream : public TMemoryStream {
public:
  explicit TShortStream(std::int64_t capacity) : FCapacity(capacity) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Passes on only what still fits: at position 90 of 100 a request for 30 bytes takes 10, and
    // the next one takes 0. The lower count goes back to the caller, which is its only sign of the
    // failure. The count must not be negative, as it is the upper bound of the clamp.
    return TMemoryStream::Write(buffer, std::clamp<std::int64_t>(FCapacity - Position(), 0, count));
  }

private:
  std::int64_t FCapacity;
};

TEST(PngWrite, ShortWriteAborts) {
  auto image = PatternImage(lm24RGB, 200, 200);
  // The signature and IHDR alone take 33 bytes, so 100 bytes run out while the 200 by 200 picture
  // is being written.
  TShortStream stream(100);
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  // Called directly, since the test needs a stream of its own. Unlike an encoder error, a stream
  // that takes too few bytes raises no exception here; it sets the abort flag that the progress
  // record was built on.
  WritePngStream(stream, *image, params, progress);
  EXPECT_TRUE(aborting);
}

}  // namespace
}  // namespace lumora
