// The JPEG codec on files made by libjpeg and by the codec itself: pixels equal libjpeg's own decode
// in every colour space and scale, the record gets what the file says (colour space, scale,
// resolution, markers, EXIF fields, ICC profile), truncated and hostile data fail cleanly, and the
// writer's files carry the chosen settings.
#include <gtest/gtest.h>

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>

#include "codecs/jpegerror.h"
#include "codecs/jpegexif.h"
#include "codecs/jpegfilt.h"
#include "codecs/jpegmarkers.h"
#include "codecs/jpegstreams.h"
#include "codecs/lmcodectable.h"
#include "image/lmcolorspace.h"
#include "image/lmsampleconvert.h"
#include "image/lmsettings.h"
#include "io/lmprogress.h"
#include "platform/streams.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/peertools.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TJpegColorSpace;
using enum TLMPixelFormat;

// Puts back the settings a test changes.
class TSettingsScope {
public:
  // The three settings are copied when the object is created, so a test has to declare it before
  // it changes anything. A test that changes a fourth setting needs a field here as well, or the
  // change stays in force for the tests that run after it in the same process.
  TSettingsScope()
      : FMaxDecodedPixels(GlobalSettings().MaxDecodedPixels),
        FApplyColorProfiles(GlobalSettings().ApplyColorProfiles),
        FColorConvertProc(GlobalSettings().ColorConvertProc) {}
  // Runs on every way out of the test body, including the early return of a failed ASSERT, so a
  // failing test cannot hand its settings on to the next one.
  ~TSettingsScope() {
    GlobalSettings().MaxDecodedPixels = FMaxDecodedPixels;
    GlobalSettings().ApplyColorProfiles = FApplyColorProfiles;
    GlobalSettings().ColorConvertProc = FColorConvertProc;
  }

private:
  std::int64_t FMaxDecodedPixels;
  bool FApplyColorProfiles;
  TLMColorConvertProc FColorConvertProc;
};

// RGB samples of what the library's CMYK rule makes of libjpeg's CMYK samples.
TPeerImage rgb_of_cmyk(const TPeerImage& cmyk) {
  // Samples starts empty and grows by three bytes a pixel in row order, which gives the same
  // layout as an image sized in advance.
  TPeerImage rgb{cmyk.Width, cmyk.Height, 3, {}};
  for (int y = 0; y < cmyk.Height; ++y)
    for (int x = 0; x < cmyk.Width; ++x) {
      const std::uint8_t* s = cmyk.Pixel(x, y);
      // Uses the library's own conversion, so tests built on this helper check that the reader
      // applies that rule to the right samples, not the rule itself.
      const TRGB c = CMYK2RGB(TCMYK{s[0], s[1], s[2], s[3]});
      rgb.Samples.insert(rgb.Samples.end(), {c.r, c.g, c.b});
    }
  return rgb;
}

// A string literal turns into a string_view that ends before its first zero byte. A segment that
// needs a zero byte must get it with a separate push_back, as in xmp_segment.
std::vector<std::uint8_t> marker_bytes(std::string_view text) { return {text.begin(), text.end()}; }

// Builds an APP1 body of the XMP kind: the namespace identifier, the zero byte that ends it, then
// the packet. Without that zero the identifier would run on into the packet text.
std::vector<std::uint8_t> xmp_segment() {
  std::vector<std::uint8_t> data = marker_bytes("http://ns.adobe.com/xap/1.0/");
  data.push_back(0);
  const auto packet = marker_bytes("<x:xmpmeta xmlns:x='adobe:ns:meta/'/>");
  data.insert(data.end(), packet.begin(), packet.end());
  return data;
}

// ---- reading: pixels -----------------------------------------------------------------------------

struct TColourCase {
  const char* Name;
  TJpegColorSpace Space;
  bool Progressive;
  // Asks the reader for the bitmap format nearest to the file's samples. Without it the colour
  // cases all expect 24-bit RGB, whatever the file holds.
  bool Native;
  TLMPixelFormat Format;
  // Counts the components in the file, not in the bitmap: the case "Gray" expects 1 here although
  // its bitmap is lm24RGB.
  int Samples;
};

class JpegReadColour : public ::testing::TestWithParam<TColourCase> {};

TEST_P(JpegReadColour, DeliversWhatLibjpegDecodes) {
  const TColourCase& c = GetParam();
  TLibjpegFile file;
  file.FileSpace = c.Space;
  file.Progressive = c.Progressive;
  // The JFIF header is written only for the two colour spaces it is defined for. On a
  // three-component file libjpeg takes it as a sign of YCbCr, so an RGB file that carried it would
  // be decoded with the wrong colours.
  file.WriteJfif = c.Space == jcsGray || c.Space == jcsYCbCr;
  const auto bytes = MakeJpegWithLibjpeg(file);
  TJpegReadOptions options;
  options.NativePixelFormat = c.Native;
  const TJpegRead read = ReadJpegBytes(bytes, options);

  ASSERT_FALSE(read.Aborting);
  EXPECT_EQ(read.Rows, file.Height);
  EXPECT_EQ(read.Bitmap->PixelFormat(), c.Format);
  EXPECT_EQ(read.Params->JpegColorSpace, c.Space);
  EXPECT_EQ(read.Params->SamplesPerPixel, c.Samples);
  EXPECT_EQ(read.Params->JpegProgressive, c.Progressive);
  EXPECT_EQ(read.Params->Width, file.Width);
  EXPECT_EQ(read.Params->StoredHeight, file.Height);
  ASSERT_FALSE(read.Percentages.empty());
  EXPECT_EQ(read.Percentages.back(), 100);
  // Progress may repeat a value but never go back, and together with the check above it has to end
  // at exactly 100.
  EXPECT_TRUE(std::is_sorted(read.Percentages.begin(), read.Percentages.end()));

  const bool cmyk = c.Space == jcsCMYK || c.Space == jcsYCbCrK;
  // Picks the reference by case. Native cases compare with libjpeg's unconverted output.
  // Four-component files read as RGB need a detour, because libjpeg has no conversion from CMYK to
  // RGB: its CMYK samples go through rgb_of_cmyk. The remaining cases use libjpeg's RGB output
  // directly.
  const TPeerImage expected = c.Native ? DecodeWithLibjpeg(bytes, TLibjpegOutput::Native)
                              : cmyk   ? rgb_of_cmyk(DecodeWithLibjpeg(bytes, TLibjpegOutput::Native))
                                       : DecodeWithLibjpeg(bytes, TLibjpegOutput::RGB);
  EXPECT_EQ(MaxDifference(*read.Bitmap, expected), 0);
}

// The Name of each case becomes the suffix of the test's name, so names must be unique and made of
// letters and digits. "RGBProgressive" asks for the native format and still expects lm24RGB, since
// that already is the native form of an RGB file.
INSTANTIATE_TEST_SUITE_P(
    AllColourSpaces, JpegReadColour,
    ::testing::Values(TColourCase{"Gray", jcsGray, false, false, lm24RGB, 1},
                      TColourCase{"GrayNative", jcsGray, false, true, lm8g, 1},
                      TColourCase{"GrayProgressiveNative", jcsGray, true, true, lm8g, 1},
                      TColourCase{"RGB", jcsRGB, false, false, lm24RGB, 3},
                      TColourCase{"RGBProgressive", jcsRGB, true, true, lm24RGB, 3},
                      TColourCase{"YCbCr", jcsYCbCr, false, false, lm24RGB, 3},
                      TColourCase{"YCbCrProgressive", jcsYCbCr, true, false, lm24RGB, 3},
                      TColourCase{"CMYK", jcsCMYK, false, false, lm24RGB, 4},
                      TColourCase{"CMYKNative", jcsCMYK, false, true, lmCMYK, 4},
                      TColourCase{"YCCK", jcsYCbCrK, false, false, lm24RGB, 4},
                      TColourCase{"YCCKProgressiveNative", jcsYCbCrK, true, true, lmCMYK, 4}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(JpegRead, InvertedCmykAndKeptYCbCrDeliverTheRawSamples) {
  TLibjpegFile cmykFile;
  cmykFile.FileSpace = jcsCMYK;
  const auto cmykBytes = MakeJpegWithLibjpeg(cmykFile);
  TJpegReadOptions inverted;
  inverted.InvertedCMYK = true;
  inverted.NativePixelFormat = true;
  TPeerImage complemented = DecodeWithLibjpeg(cmykBytes, TLibjpegOutput::Native);
  // Inversion is the complement to 255, so a stored 200 has to arrive as 55.
  for (auto& sample : complemented.Samples) sample = static_cast<std::uint8_t>(255 - sample);
  EXPECT_EQ(MaxDifference(*ReadJpegBytes(cmykBytes, inverted).Bitmap, complemented), 0);
  // In the RGB case the complement has to be taken before the conversion: the expected picture is
  // the CMYK rule applied to the complemented samples, not the complement of the converted
  // colours.
  inverted.NativePixelFormat = false;
  EXPECT_EQ(MaxDifference(*ReadJpegBytes(cmykBytes, inverted).Bitmap, rgb_of_cmyk(complemented)), 0);

  const auto ycbcrBytes = MakeJpegWithLibjpeg(TLibjpegFile{});
  TJpegReadOptions keep;
  keep.KeepYCbCr = true;
  const TJpegRead read = ReadJpegBytes(ycbcrBytes, keep);
  const TPeerImage samples = DecodeWithLibjpeg(ycbcrBytes, TLibjpegOutput::Native);
  // The row loop below reads as many scan lines as libjpeg delivered, so a height that differs
  // must end the test here. Each row is compared over width * 3 bytes, which leaves out whatever
  // padding a scan line may have.
  ASSERT_EQ(read.Bitmap->Height(), samples.Height);
  for (int y = 0; y < samples.Height; ++y)
    EXPECT_EQ(std::memcmp(read.Bitmap->ScanLine(y), samples.Pixel(0, y), static_cast<std::size_t>(samples.Width) * 3), 0)
        << "row " << y;
}

// ---- reading: scale ------------------------------------------------------------------------------

struct TScaleCase {
  TJpegScale Scale;
  // The size the caller wants to fill. It is looked at only for jsAuto: the jsFullSize case asks
  // for 180 × 180 and still expects the whole picture. Zero in both means no wish and gives full
  // size.
  int RequestedWidth, RequestedHeight;
  int Denominator;
};

class JpegReadScale : public ::testing::TestWithParam<TScaleCase> {
protected:
  // The file is made on the first call and kept in a function-local static, so the twelve cases
  // share one encoding of a twelve-megapixel picture. The reference stays valid until the program
  // ends.
  static const std::vector<std::uint8_t>& Photo4000x3000() {
    static const auto bytes = [] {
      TLibjpegFile file;
      file.Width = 4000;
      file.Height = 3000;
      file.FileSpace = jcsGray;
      file.Quality = 50;
      return MakeJpegWithLibjpeg(file);
    }();
    return bytes;
  }
};

TEST_P(JpegReadScale, DecodesAtTheChosenReduction) {
  const TScaleCase& c = GetParam();
  const auto& bytes = Photo4000x3000();
  // Width and Height work in both directions. Here they carry the requested size into the read,
  // and after it they hold the size of the decoded bitmap, while StoredWidth and StoredHeight keep
  // the size in the file.
  const TJpegRead read = ReadJpegBytes(bytes, {}, [&](TIOParams& params) {
    params.JpegScale = c.Scale;
    params.Width = c.RequestedWidth;
    params.Height = c.RequestedHeight;
  });
  ASSERT_FALSE(read.Aborting);
  // Rounds up, as libjpeg does for reduced output. With 4000 × 3000 and the denominators used here
  // the division is exact, for example 500 × 375 at 8.
  const int width = (4000 + c.Denominator - 1) / c.Denominator, height = (3000 + c.Denominator - 1) / c.Denominator;
  EXPECT_EQ(read.Params->JpegScaleUsed, c.Denominator);
  EXPECT_EQ(read.Bitmap->Width(), width);
  EXPECT_EQ(read.Bitmap->Height(), height);
  EXPECT_EQ(read.Params->Width, width);
  EXPECT_EQ(read.Params->Height, height);
  EXPECT_EQ(read.Params->StoredWidth, 4000);
  EXPECT_EQ(read.Params->StoredHeight, 3000);
  EXPECT_EQ(MaxDifference(*read.Bitmap, DecodeWithLibjpeg(bytes, TLibjpegOutput::RGB, c.Denominator)), 0);
}

// jsAuto takes the strongest reduction that still covers the request after the picture is fitted
// into it. For 1000 × 750, 1/4 gives exactly that size and is enough; 1001 × 751 needs 1/2. For
// 1001 × 750 the height limits the fit to 1000 × 750, so 1/4 does again. For 4000 × 10 the fitted
// picture is about 13 × 10, so 1/8 is plenty. For 4000 × 2999 it is nearly full size, which 1/2
// cannot cover.
INSTANTIATE_TEST_SUITE_P(Scales, JpegReadScale,
                         ::testing::Values(TScaleCase{TJpegScale::jsAuto, 180, 180, 8},
                                           TScaleCase{TJpegScale::jsAuto, 600, 600, 4},
                                           TScaleCase{TJpegScale::jsAuto, 1000, 750, 4},
                                           TScaleCase{TJpegScale::jsAuto, 1001, 751, 2},
                                           // a box: only the fitted picture must be covered
                                           TScaleCase{TJpegScale::jsAuto, 1001, 750, 4},
                                           TScaleCase{TJpegScale::jsAuto, 4000, 10, 8},
                                           TScaleCase{TJpegScale::jsAuto, 4000, 2999, 1},
                                           TScaleCase{TJpegScale::jsAuto, 0, 0, 1},
                                           TScaleCase{TJpegScale::jsFullSize, 180, 180, 1},
                                           TScaleCase{TJpegScale::jsHalf, 0, 0, 2},
                                           TScaleCase{TJpegScale::jsQuarter, 0, 0, 4},
                                           TScaleCase{TJpegScale::jsEighth, 4000, 3000, 8}));

TEST(JpegRead, HeaderOnlyFillsTheRecordAndDecodesNothing) {
  TLibjpegFile file;
  file.Progressive = true;
  TJpegReadOptions options;
  options.HeaderOnly = true;
  const TJpegRead read =
      ReadJpegBytes(MakeJpegWithLibjpeg(file), options, [](TIOParams& params) { params.JpegScale = TJpegScale::jsHalf; });
  EXPECT_FALSE(read.Aborting);
  EXPECT_EQ(read.Rows, 0);
  EXPECT_TRUE(read.Bitmap->IsEmpty());
  // Without decoding, Width and Height stay at the full 48 × 32 even though half size was asked
  // for. The reduction shows only in JpegScaleUsed, unlike in a decoding read, which reports the
  // reduced size.
  EXPECT_EQ(read.Params->Width, 48);
  EXPECT_EQ(read.Params->Height, 32);
  EXPECT_EQ(read.Params->JpegScaleUsed, 2);
  EXPECT_TRUE(read.Params->JpegProgressive);
  EXPECT_EQ(read.Params->JpegColorSpace, jcsYCbCr);
}

// ---- reading: where the data is -------------------------------------------------------------------

TEST(JpegRead, FindsTheStartWithin150Bytes) {
  const auto jpeg = MakeJpegWithLibjpeg(TLibjpegFile{});
  // The pairs surround the limit: data that starts at offset 149 is found, at offset 150 it is
  // not. The filler 0x20 is never 0xFF, so it cannot be taken for the start of a marker.
  for (const auto& [junk, found] : {std::pair{0, true}, {100, true}, {149, true}, {150, false}, {200, false}}) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(junk), 0x20);
    bytes.insert(bytes.end(), jpeg.begin(), jpeg.end());
    TMemoryViewStream stream(bytes);
    // A 3 × 3 bitmap goes in so that a failed search can be told from an empty result: the width
    // must still be 3 afterwards, which shows that the caller's picture was left alone.
    TLMBitmap bitmap(3, 3, lm8g);
    TIOParams params;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    ReadJpegStream(stream, bitmap, params, progress);
    EXPECT_EQ(aborting, !found) << junk << " bytes before the data";
    EXPECT_EQ(bitmap.Width(), found ? 48 : 3) << junk;
  }
}

TEST(JpegRead, StopsRightAfterItsDataSoThatTheNextImageCanFollow) {
  TLibjpegFile second;
  second.Width = 20;
  auto bytes = MakeJpegWithLibjpeg(TLibjpegFile{});
  const auto secondBytes = MakeJpegWithLibjpeg(second);
  bytes.insert(bytes.end(), secondBytes.begin(), secondBytes.end());
  TMemoryViewStream stream(bytes);
  // Both reads share one stream and nothing repositions it in between. The first read has to leave
  // the position right behind its end-of-image marker, even if it fetched data in larger blocks,
  // or the second would not start at the 20-pixel image.
  for (const int width : {48, 20}) {
    TLMBitmap bitmap;
    TIOParams params;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    ReadJpegStream(stream, bitmap, params, progress);
    EXPECT_FALSE(aborting);
    EXPECT_EQ(bitmap.Width(), width);
  }
  EXPECT_EQ(stream.Position(), static_cast<std::int64_t>(bytes.size()));
}

TEST(JpegRead, AbbreviatedImageNeedsItsTablesStream) {
  // Tables and image written as two abbreviated streams, the way TIFF files keep them.
  TLibjpegCompressor compressor;
  jpeg_compress_struct& info = compressor.Info;
  info.image_width = 16;
  info.image_height = 16;
  info.input_components = 3;
  info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&info);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  // Writes a stream with the tables alone and marks them as sent in this compressor. The same
  // object must therefore write the image too, since a new one would not know that the tables are
  // already out.
  jpeg_write_tables(&info);
  const std::vector<std::uint8_t> tables(buffer, buffer + size);
  std::free(buffer);
  // jpeg_mem_dest allocates a buffer only when it gets a null pointer or a zero size. Left as it
  // was, the pointer to the memory just freed would be taken for a buffer supplied by the caller.
  buffer = nullptr;
  jpeg_mem_dest(&info, &buffer, &size);
  // FALSE keeps the marks set by jpeg_write_tables, so the tables are left out of the image. With
  // TRUE they would be written again and the image would decode on its own, against the check
  // below that it fails without them.
  jpeg_start_compress(&info, FALSE);
  // 16 pixels of three samples. The value 128 becomes zero in the level shift before the
  // transform, so every coefficient is zero and the grey comes back exactly, whatever the
  // quantization. That is why the pixel can be compared without a tolerance.
  std::vector<JSAMPLE> row(48, 128);
  for (int y = 0; y < 16; ++y) {
    JSAMPROW rows[] = {row.data()};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  const std::vector<std::uint8_t> image(buffer, buffer + size);
  std::free(buffer);

  EXPECT_TRUE(ReadJpegBytes(image).Aborting);
  TMemoryViewStream tablesStream(tables);
  TJpegReadOptions options;
  options.Tables = &tablesStream;
  const TJpegRead read = ReadJpegBytes(image, options);
  EXPECT_FALSE(read.Aborting);
  EXPECT_EQ(read.Bitmap->Pixels24(7, 7), CreateRGB(128, 128, 128));
}

// ---- reading: record ------------------------------------------------------------------------------

struct TResolutionCase {
  const char* Name;
  bool Jfif;
  int Unit, X, Y;
  // A ResolutionUnit of 0 stands for no EXIF at all: the loop adds the segment only for another
  // value.
  TExifFields Exif;
  int DpiX, DpiY;
};

TEST(JpegRead, ResolutionComesFromJfifOrFromExifWhenJfifSaysOneByOne) {
  // The second fraction is 360/2, so the expected 180 comes out only if the denominator is used.
  const TExifFields exif180{.XResolution = {180, 1}, .YResolution = {360, 2}, .ResolutionUnit = 2};
  const TExifFields exif50cm{.XResolution = {50, 1}, .YResolution = {100, 1}, .ResolutionUnit = 3};
  // One fraction has a zero denominator, the other the value zero. Neither can serve as a
  // resolution, so the 1 × 1 of the JFIF header has to stay as the result.
  const TExifFields exifZero{.XResolution = {72, 0}, .YResolution = {0, 1}, .ResolutionUnit = 2};
  // Densities per centimetre are multiplied by 2.54 and rounded: 118 gives 299.72, hence 300, and
  // the EXIF values 50 and 100 give 127 and 254. A JFIF unit of 0 states only a pixel aspect
  // ratio, which is when EXIF gets its turn.
  const TResolutionCase cases[] = {
      {"dots per centimetre", true, 2, 118, 118, {}, 300, 300},
      {"dots per inch", true, 1, 72, 96, {}, 72, 96},
      {"aspect ratio with EXIF inches", true, 0, 1, 1, exif180, 180, 180},
      {"aspect ratio with EXIF centimetres", true, 0, 1, 1, exif50cm, 127, 254},
      {"JFIF density wins over EXIF", true, 1, 96, 96, exif180, 96, 96},
      {"no JFIF, EXIF only", false, 0, 0, 0, exif180, 180, 180},
      {"EXIF without usable numbers", true, 0, 1, 1, exifZero, 1, 1},
  };
  for (const TResolutionCase& c : cases) {
    TLibjpegFile file;
    file.WriteJfif = c.Jfif;
    file.DensityUnit = c.Unit;
    file.XDensity = c.X;
    file.YDensity = c.Y;
    if (c.Exif.ResolutionUnit != 0) file.Markers.push_back({kJpegAPP1, ExifSegment(c.Exif)});
    const TJpegRead read = ReadJpegBytes(MakeJpegWithLibjpeg(file));
    EXPECT_EQ(read.Params->DpiX(), c.DpiX) << c.Name;
    EXPECT_EQ(read.Params->DpiY(), c.DpiY) << c.Name;
  }
}

TEST(JpegRead, ExifFieldsAndOrientationInEitherByteOrder) {
  for (const bool bigEndian : {false, true}) {
    TLibjpegFile file;
    file.Markers.push_back({kJpegAPP1, ExifSegment({.BigEndian = bigEndian,
                                                     .Orientation = 6,
                                                     .DateTime = "2024:05:06 07:08:09",
                                                     .DateTimeOriginal = "2024:05:06 07:08:00",
                                                     .InteropIndex = "R98"})});
    const auto bytes = MakeJpegWithLibjpeg(file);
    const TJpegRead stored = ReadJpegBytes(bytes);
    const TIOParams& params = *stored.Params;
    EXPECT_TRUE(params.Exif.HasData);
    EXPECT_EQ(params.ExifOrientation(), 6);
    EXPECT_EQ(params.Exif.DateTime, "2024:05:06 07:08:09");
    EXPECT_EQ(params.Exif.DateTimeOriginal, "2024:05:06 07:08:00");
    EXPECT_EQ(params.Exif.InteropIndex, "R98");
    EXPECT_EQ(params.Exif.InteropVersion, "0100");
    // The orientation is only reported here. The pixels stay as stored, 48 wide, until a caller
    // switches the adjustment on.
    EXPECT_EQ(stored.Bitmap->Width(), 48);

    // Orientation 6: the stored image turned a quarter clockwise.
    const TJpegRead turned = ReadJpegBytes(bytes, {}, [](TIOParams& p) { p.SetEnableAdjustOrientation(true); });
    ASSERT_EQ(turned.Bitmap->Width(), 32);
    ASSERT_EQ(turned.Bitmap->Height(), 48);
    EXPECT_EQ(turned.Params->Width, 32);
    EXPECT_EQ(turned.Params->Height, 48);
    // The record has to follow the pixels: once they are turned it must say 1, or whoever looks at
    // it next would turn the picture again.
    EXPECT_EQ(turned.Params->ExifOrientation(), 1);
    // A stored pixel (x, y) moves to (31 - y, x). So the bottom left corner (0, 31) lands at (0,
    // 0), the top left at (31, 0) and the top right (47, 0) at (31, 47). The three corners
    // together also rule out a mirrored result.
    EXPECT_EQ(turned.Bitmap->Pixels24(0, 0), stored.Bitmap->Pixels24(0, 31));
    EXPECT_EQ(turned.Bitmap->Pixels24(31, 0), stored.Bitmap->Pixels24(0, 0));
    EXPECT_EQ(turned.Bitmap->Pixels24(31, 47), stored.Bitmap->Pixels24(47, 0));
    // The block kept for writing back now says upright, so no reader turns the pixels twice.
    const auto kept_orientation = [](const TIOParams& p) {
      const int app1 = p.JpegMarkers.IndexOf(kJpegAPP1);
      TIOParams reread;
      return app1 >= 0 && ReadExifSegment(p.JpegMarkers.MarkerData(app1), reread) ? reread.ExifOrientation() : -1;
    };
    EXPECT_EQ(kept_orientation(*stored.Params), 6);
    EXPECT_EQ(kept_orientation(*turned.Params), 1);
  }
}

TEST(JpegRead, ExifThumbnailInsteadOfTheImageWhenAskedFor) {
  TLibjpegFile thumbnail;
  thumbnail.Width = 16;
  thumbnail.Height = 8;
  TLibjpegFile withThumbnail;
  withThumbnail.Width = 1200;
  withThumbnail.Height = 900;
  withThumbnail.Markers.push_back({kJpegAPP1, ExifSegment({.Orientation = 8, .Thumbnail = MakeJpegWithLibjpeg(thumbnail)})});
  TLibjpegFile without = withThumbnail;
  without.Markers = {{kJpegAPP1, ExifSegment({.Orientation = 1})}};
  // The 10 × 20 request is a decoy. Taken as a wish for a size it would be met by 1/8, which is
  // 150 × 113, so a result of 300 × 225 shows that the read without a thumbnail uses its own box.
  const auto ask = [](TJpegScale scale) {
    return [scale](TIOParams& params) {
      params.SetGetThumbnail(true);
      params.JpegScale = scale;
      params.Width = 10;
      params.Height = 20;
    };
  };

  // The thumbnail, turned by the image's orientation (8: a quarter counter-clockwise).
  const TJpegRead found = ReadJpegBytes(MakeJpegWithLibjpeg(withThumbnail), {}, ask(TJpegScale::jsFullSize));
  EXPECT_FALSE(found.Aborting);
  // The thumbnail is stored as 16 × 8 and arrives as 8 × 16, although this request never switches
  // the orientation adjustment on.
  EXPECT_EQ(found.Bitmap->Width(), 8);
  EXPECT_EQ(found.Bitmap->Height(), 16);

  // No thumbnail: a reduced image that covers a 300 × 300 box (1/4: 300 × 225), the request
  // restored afterwards.
  const TJpegRead reduced = ReadJpegBytes(MakeJpegWithLibjpeg(without), {}, ask(TJpegScale::jsFullSize));
  EXPECT_FALSE(reduced.Aborting);
  EXPECT_EQ(reduced.Bitmap->Width(), 300);
  EXPECT_EQ(reduced.Bitmap->Height(), 225);
  EXPECT_EQ(reduced.Params->JpegScale, TJpegScale::jsFullSize);
  EXPECT_EQ(reduced.Params->Width, 10);
  EXPECT_EQ(reduced.Params->Height, 20);

  // No thumbnail with a scale of its own: that scale.
  const TJpegRead scaled = ReadJpegBytes(MakeJpegWithLibjpeg(without), {}, ask(TJpegScale::jsQuarter));
  EXPECT_EQ(scaled.Bitmap->Width(), 300);
}

TEST(JpegRead, SegmentsAreKeptInFileOrderAndWrittenBackInMarkerOrder) {
  const auto exif = ExifSegment({.Orientation = 1});
  const auto xmp = xmp_segment();
  const auto comment = marker_bytes("a comment");
  const auto photoshop = marker_bytes("Photoshop 3.0");
  const auto jfxx = marker_bytes("JFXX\0");
  TLibjpegFile file;
  file.FileSpace = jcsCMYK;  // libjpeg writes its JFIF APP0, then an Adobe APP14
  file.Markers = {{JPEG_COM, comment}, {kJpegAPP1, xmp}, {JPEG_APP0, jfxx}, {kJpegAPP1, exif}, {JPEG_APP0 + 13, photoshop}};
  const TJpegRead read = ReadJpegBytes(MakeJpegWithLibjpeg(file));
  const TLMMarkerList& markers = read.Params->JpegMarkers;
  // The JFIF header is not kept as a marker, so the list opens with the Adobe APP14. The two APP1
  // entries have the same type and differ only in content: index 2 is the XMP block and index 4
  // the EXIF block, as they were added.
  const std::vector<std::uint8_t> fileOrder = {kJpegAPP14, JPEG_COM, kJpegAPP1, JPEG_APP0, kJpegAPP1, JPEG_APP0 + 13};
  ASSERT_EQ(markers.Count(), static_cast<int>(fileOrder.size()));
  for (int i = 0; i < markers.Count(); ++i) EXPECT_EQ(markers.MarkerType(i), fileOrder[i]) << i;
  EXPECT_TRUE(std::ranges::equal(markers.MarkerData(2), xmp));

  const TJpegWrite rewritten = WriteJpegBytes(*read.Bitmap, [&](TIOParams& params) { params.JpegMarkers = markers; });
  const TJpegRead reread = ReadJpegBytes(rewritten.Bytes);
  const TLMMarkerList& again = reread.Params->JpegMarkers;
  // The writer sorts by marker, with the comment last, and puts EXIF ahead of XMP although the
  // source had them the other way round. Six segments were handed over and five come back: the
  // Adobe segment described the CMYK source and has no place in this file, which is written with
  // the default YCbCr.
  const std::vector<std::vector<std::uint8_t>> writeOrder = {jfxx, exif, xmp, photoshop, comment};
  ASSERT_EQ(again.Count(), static_cast<int>(writeOrder.size()));
  for (int i = 0; i < again.Count(); ++i) EXPECT_TRUE(std::ranges::equal(again.MarkerData(i), writeOrder[i])) << i;
}

TEST(JpegRead, IccProfileTravelsInChunksAndIsCollectedBeforeDecoding) {
  std::vector<std::uint8_t> profile(70000);
  // The bytes count up and wrap at 256, so byte 300 holds 44. A chunk that is lost, or shifted by
  // anything but a multiple of 256, breaks the comparison.
  std::iota(profile.begin(), profile.end(), 0);
  std::copy_n("RGB ", 4, profile.begin() + 16);  // the colour space its header names
  const auto image = PhotoLikeImage(24, 16);
  const TJpegWrite written = WriteJpegBytes(*image, [&](TIOParams& params) { params.InputProfile().LoadFromBuffer(profile); });
  ASSERT_FALSE(written.Aborting);

  const TJpegRead read = ReadJpegBytes(written.Bytes);
  ASSERT_NE(read.Params->InputProfileOrNil(), nullptr);
  EXPECT_TRUE(std::ranges::equal(read.Params->InputProfileOrNil()->Raw(), profile));
  int chunks = 0;
  for (int i = 0; i < read.Params->JpegMarkers.Count(); ++i) chunks += read.Params->JpegMarkers.MarkerType(i) == kJpegAPP2;
  // Ties the test to the writer's chunk size: with chunks of 35000 bytes or more the 70000 bytes
  // would fit into two segments and this count would have to change.
  EXPECT_EQ(chunks, 3);

  TJpegReadOptions noScan;
  // The chunks are still in the file, but only the scan ahead of decoding joins them, so without
  // it the record has no profile.
  noScan.PreScanIcc = false;
  EXPECT_EQ(ReadJpegBytes(written.Bytes, noScan).Params->InputProfileOrNil(), nullptr);
}

// ---- reading: damaged and hostile data ------------------------------------------------------------

TEST(JpegRead, TruncatedDataKeepsTheRowsDecodedSoFar) {
  TLibjpegFile baseline;
  baseline.Width = 64;
  baseline.Height = 64;
  TLibjpegFile progressive = baseline;
  progressive.Progressive = true;
  const auto whole = MakeJpegWithLibjpeg(baseline);
  const TPeerImage full = DecodeWithLibjpeg(whole, TLibjpegOutput::RGB);
  struct TCut {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    int Rows;            // rows delivered
    int RowsAsInWhole;   // leading rows equal to the whole file's
  };
  const auto cut = [](const std::vector<std::uint8_t>& bytes, std::size_t keep) {
    return std::vector<std::uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(keep));
  };
  const auto progressiveBytes = MakeJpegWithLibjpeg(progressive);
  // A baseline file is coded from top to bottom, so the rows before the cut are intact and at
  // least 16 can be demanded. In a progressive file each scan adds to what earlier ones delivered,
  // so a cut may change any row and none is demanded. All 64 rows are still delivered in both.
  // Without its end marker a picture is complete, yet the read still reports an abort.
  const TCut cuts[] = {
      {"baseline cut in the middle", cut(whole, whole.size() * 6 / 10), 64, 16},
      {"progressive cut in the middle", cut(progressiveBytes, progressiveBytes.size() * 6 / 10), 64, 0},
      {"end-of-image marker missing", cut(whole, whole.size() - 2), 64, 64},
      {"cut inside the header", cut(whole, 30), 0, 0},
  };
  for (const TCut& c : cuts) {
    const TJpegRead read = ReadJpegBytes(c.Bytes);
    EXPECT_TRUE(read.Aborting) << c.Name;
    EXPECT_EQ(read.Rows, c.Rows) << c.Name;
    if (c.Rows == 0) {
      EXPECT_EQ(read.Bitmap->Width(), 0) << c.Name;
      continue;
    }
    const TPeerImage own = PeerImageOf(*read.Bitmap);
    // Number of leading samples to compare, for example 16 * 64 * 3 = 3072. For the progressive
    // cut it is 0, so that case checks the abort flag and the row count alone.
    const std::size_t leading = static_cast<std::size_t>(c.RowsAsInWhole) * full.Width * 3;
    EXPECT_TRUE(std::equal(own.Samples.begin(), own.Samples.begin() + static_cast<std::ptrdiff_t>(leading),
                           full.Samples.begin()))
        << c.Name;
  }
}

TEST(JpegRead, WarningsAreCountedWithTheLastCode) {
  auto bytes = MakeJpegWithLibjpeg(TLibjpegFile{});
  // The start of image takes 2 bytes and the JFIF segment 18, a marker of 2 and a length of 16, so
  // the next marker begins at index 20. The check guards the insertion point should the generated
  // header ever change.
  ASSERT_EQ(bytes[20], 0xFF);  // after the start of image and the JFIF segment: the next marker
  bytes.insert(bytes.begin() + 20, {0x12, 0x34, 0x56});
  const TJpegRead read = ReadJpegBytes(bytes);
  EXPECT_FALSE(read.Aborting);
  // libjpeg skips everything up to the next 0xFF and then warns once, so three stray bytes count
  // as one warning. None of them may be 0xFF, which would be read as the start of a marker.
  EXPECT_EQ(read.Params->JpegWarningCount, 1);
  EXPECT_EQ(read.Params->JpegLastMessageCode, 116);  // extraneous bytes before a marker
  EXPECT_EQ(read.Rows, 32);
}

TEST(JpegRead, RowLimitStopsCleanlyAndBlanksTheRest) {
  TJpegReadOptions options;
  options.MaxRows = 10;
  const TJpegRead read = ReadJpegBytes(MakeJpegWithLibjpeg(TLibjpegFile{}), options);
  EXPECT_FALSE(read.Aborting);
  // Only the rows up to the limit are decoded, but the bitmap keeps its full height of 32. The
  // last row must then be black rather than hold leftover memory.
  EXPECT_EQ(read.Rows, 10);
  EXPECT_EQ(read.Bitmap->Height(), 32);
  EXPECT_EQ(read.Bitmap->Pixels24(5, 31), TRGB{});
}

TEST(JpegRead, RefusesImagesAboveTheDecodedPixelLimit) {
  const TSettingsScope restore;
  const auto bytes = MakeJpegWithLibjpeg(TLibjpegFile{});  // 48 × 32
  // One pixel below the picture's 1536, so it is refused. Further down the limit equals the pixel
  // count and the picture loads: the limit itself is still allowed. The header-only read passes in
  // spite of the lower limit because it decodes no pixels.
  GlobalSettings().MaxDecodedPixels = 48 * 32 - 1;
  const TJpegRead refused = ReadJpegBytes(bytes);
  EXPECT_TRUE(refused.Aborting);
  EXPECT_TRUE(refused.Bitmap->IsEmpty());
  TJpegReadOptions headerOnly;
  headerOnly.HeaderOnly = true;
  EXPECT_FALSE(ReadJpegBytes(bytes, headerOnly).Aborting);
  GlobalSettings().MaxDecodedPixels = 48 * 32;
  EXPECT_FALSE(ReadJpegBytes(bytes).Aborting);
}

TEST(JpegRead, HostileDataFailsCleanly) {
  const auto good = MakeJpegWithLibjpeg(TLibjpegFile{});
  // Returns an iterator into the vector it was given, through which the cases below overwrite
  // single bytes. It takes the vector by reference for that reason, and the vector must not grow
  // while the iterator is in use.
  const auto find_marker = [](std::vector<std::uint8_t>& bytes, std::uint8_t code) {
    const std::uint8_t marker[] = {0xFF, code};
    return std::search(bytes.begin(), bytes.end(), std::begin(marker), std::end(marker));
  };
  auto zeroHeight = good;  // frame header: FF C0, length, precision, height (2 bytes), width
  const auto sof = find_marker(zeroHeight, 0xC0);
  ASSERT_NE(sof, zeroHeight.end());
  sof[5] = sof[6] = 0;
  auto huge = good;  // 60000 × 60000 announced over a few hundred bytes of coded data
  const auto hugeSof = find_marker(huge, 0xC0);
  ASSERT_NE(hugeSof, huge.end());
  // Bytes 5 and 6 behind the start of the marker hold the height, 7 and 8 the width, high byte
  // first: 0xEA60 is 234 * 256 + 96 = 60000.
  hugeSof[5] = hugeSof[7] = 0xEA;
  hugeSof[6] = hugeSof[8] = 0x60;
  auto badTable = good;  // the first quantization table claims slot 9
  const auto dqt = find_marker(badTable, 0xDB);
  ASSERT_NE(dqt, badTable.end());
  // Byte 4 follows the marker and the segment length. Its low half names the table slot, and
  // libjpeg has only the slots 0 to 3.
  dqt[4] = 9;
  // The length of a segment includes its own two bytes, so the value 1 in the case "segment length
  // below two" is impossible, and a reader that subtracts 2 without checking would get a negative
  // size.
  const std::pair<const char*, std::vector<std::uint8_t>> cases[] = {
      {"empty", {}},
      {"text", marker_bytes("not a picture at all")},
      {"start of image only", {0xFF, 0xD8, 0xFF}},
      {"start of image then end", {0xFF, 0xD8, 0xFF, 0xD9}},
      {"segment length below two", TBytes().U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE0).U16BE(1).Fill(20)},
      {"zero height", zeroHeight},
      {"quantization table slot out of range", badTable},
      {"far larger than its data", huge},
  };
  const TSettingsScope restore;
  GlobalSettings().MaxDecodedPixels = 0;  // no limit: the data itself must bound the picture
  for (const auto& [name, bytes] : cases) {
    TJpegRead read;
    EXPECT_NO_THROW(read = ReadJpegBytes(bytes)) << name;
    EXPECT_TRUE(read.Aborting) << name;
  }
}

// The bound on announced sizes counts the bytes libjpeg has read ahead: a uniform 23-megapixel
// picture coded progressively takes under 100 KB, most of it read with the header, and what is
// left in the stream alone would be too little for its 360 000 blocks.
TEST(JpegRead, UniformPictureFarLargerThanItsFileStillLoads) {
  const TSettingsScope restore;
  GlobalSettings().MaxDecodedPixels = 0;
  TLibjpegFile file;
  file.Width = file.Height = 4800;
  file.FileSpace = TJpegColorSpace::jcsGray;
  file.Progressive = true;
  // Constant grey at 128 leaves no coefficient other than zero, which makes the file tiny and the
  // decoded value exact.
  file.Sample = [](int, int, int) { return std::uint8_t{128}; };
  const auto bytes = MakeJpegWithLibjpeg(file);
  // Makes sure the file still fits the purpose of the test: 4800 / 8 = 600 blocks each way gives
  // 360 000, and what remains after one buffer must be under one bit a block, 45 000 bytes. A file
  // smaller than the buffer would wrap the unsigned subtraction to a huge number and fail here
  // too.
  ASSERT_LT(bytes.size() - kJpegStreamBufferSize, 360000u / 8);
  const TJpegRead read = ReadJpegBytes(bytes);
  EXPECT_FALSE(read.Aborting);
  ASSERT_EQ(read.Bitmap->Width(), 4800);
  EXPECT_EQ(read.Bitmap->Pixels8(4799, 4799), 128);
}

// ---- writing --------------------------------------------------------------------------------------

// What libjpeg reads from the header of a file.
struct THeader {
  J_COLOR_SPACE Space = JCS_UNKNOWN;
  bool Progressive = false, Jfif = false, Adobe = false;
  int DensityUnit = 0, XDensity = 0, YDensity = 0;
  // One pair for each component in file order, the horizontal factor first.
  std::vector<std::pair<int, int>> Sampling;
  std::vector<UINT16> LumaTable;
};

THeader header_of(const std::vector<std::uint8_t>& bytes) {
  TLibjpegDecompressor decompressor;
  jpeg_decompress_struct& info = decompressor.Info;
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&info, TRUE);
  // Initialised by position, so the values must stay in the order of THeader's fields. The last
  // two are empty and filled below.
  THeader header{info.jpeg_color_space, info.progressive_mode != 0, info.saw_JFIF_marker != 0,
                 info.saw_Adobe_marker != 0, info.density_unit, info.X_density, info.Y_density, {}, {}};
  for (int i = 0; i < info.num_components; ++i)
    header.Sampling.emplace_back(info.comp_info[i].h_samp_factor, info.comp_info[i].v_samp_factor);
  // Copies the 64 entries, because the table belongs to the decompressor and goes away with it. It
  // expects table 0 to be defined ahead of the first scan.
  header.LumaTable.assign(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
  return header;
}

// The luminance table libjpeg makes for a quality with baseline tables.
std::vector<UINT16> luma_table_for_quality(int quality) {
  TLibjpegCompressor compressor;
  jpeg_compress_struct& info = compressor.Info;
  info.in_color_space = JCS_RGB;
  info.input_components = 3;
  // Must come after the input colour space is set, since it chooses the file's colour space and
  // tables from it, and before the quality, whose tables it would otherwise overwrite.
  jpeg_set_defaults(&info);
  // TRUE limits the entries to 255, the largest that fits the 8-bit tables of a baseline file.
  jpeg_set_quality(&info, quality, TRUE);
  std::vector<UINT16> table(info.quant_tbl_ptrs[0]->quantval, info.quant_tbl_ptrs[0]->quantval + DCTSIZE2);
  return table;
}

TEST(JpegWrite, DefaultsAreBaselineQuality80Subsampled2x2At300Dpi) {
  const TJpegWrite written = WriteJpegBytes(*PhotoLikeImage(40, 30));
  ASSERT_FALSE(written.Aborting);
  EXPECT_EQ(written.Percentages.back(), 100);
  const THeader header = header_of(written.Bytes);
  EXPECT_EQ(header.Space, JCS_YCbCr);
  EXPECT_FALSE(header.Progressive);
  EXPECT_TRUE(header.Jfif);
  EXPECT_EQ(header.DensityUnit, 1);
  EXPECT_EQ(header.XDensity, 300);
  EXPECT_EQ(header.YDensity, 300);
  EXPECT_EQ(header.Sampling, (std::vector<std::pair<int, int>>{{2, 2}, {1, 1}, {1, 1}}));
  EXPECT_EQ(header.LumaTable, luma_table_for_quality(80));
}

struct TWriteCase {
  const char* Name;
  TJpegColorSpace Space;
  bool Progressive;
  // The setting as the writer takes it: in the cases below 0 gives 2x1, 1 gives 2x2 and 2 gives
  // 1x1. It affects only files with separate chroma, so gray, RGB and CMYK stay at 1x1 with the
  // value 1. In YCCK the black component keeps full resolution like the luma, hence 2x2 at both
  // ends.
  int Subsampling;
  J_COLOR_SPACE FileSpace;
  std::vector<std::pair<int, int>> Sampling;
  bool Jfif;
};

TEST(JpegWrite, ColourSpacesSubsamplingAndProgressionReadBack) {
  const auto image = PhotoLikeImage(64, 48);
  const TWriteCase cases[] = {
      {"gray", jcsGray, false, 1, JCS_GRAYSCALE, {{1, 1}}, true},
      {"RGB", jcsRGB, true, 1, JCS_RGB, {{1, 1}, {1, 1}, {1, 1}}, false},
      {"YCbCr 2x1", jcsYCbCr, false, 0, JCS_YCbCr, {{2, 1}, {1, 1}, {1, 1}}, true},
      {"YCbCr 1x1 progressive", jcsYCbCr, true, 2, JCS_YCbCr, {{1, 1}, {1, 1}, {1, 1}}, true},
      {"CMYK", jcsCMYK, false, 1, JCS_CMYK, {{1, 1}, {1, 1}, {1, 1}, {1, 1}}, true},
      {"YCCK", jcsYCbCrK, true, 1, JCS_YCCK, {{2, 2}, {1, 1}, {1, 1}, {2, 2}}, true},
  };
  for (const TWriteCase& c : cases) {
    const TJpegWrite written = WriteJpegBytes(*image, [&](TIOParams& params) {
      params.JpegColorSpace = c.Space;
      params.JpegProgressive = c.Progressive;
      params.JpegSubsampling = static_cast<std::uint8_t>(c.Subsampling);
      params.JpegQuality = 95;
      // Zero means not set and falls back to 300 for this axis alone, while the 150 for the other
      // is kept.
      params.SetDpiX(0);
      params.SetDpiY(150);
    });
    ASSERT_FALSE(written.Aborting) << c.Name;
    const THeader header = header_of(written.Bytes);
    EXPECT_EQ(header.Space, c.FileSpace) << c.Name;
    EXPECT_EQ(header.Progressive, c.Progressive) << c.Name;
    EXPECT_EQ(header.Sampling, c.Sampling) << c.Name;
    EXPECT_EQ(header.Jfif, c.Jfif) << c.Name;
    if (c.Jfif) {
      EXPECT_EQ(header.XDensity, 300) << c.Name;
      EXPECT_EQ(header.YDensity, 150) << c.Name;
    }
    const TJpegRead read = ReadJpegBytes(written.Bytes);
    ASSERT_FALSE(read.Aborting) << c.Name;
    EXPECT_EQ(read.Params->JpegColorSpace, c.Space) << c.Name;
    TPeerImage expected = PeerImageOf(*image);
    // All three channels of the expected picture get the luma, since a gray file is read back as
    // 24-bit RGB. For example (200, 100, 50) gives 59.8 + 58.7 + 5.7 = 124.2, so 124.
    if (c.Space == jcsGray) {  // libjpeg's gray is the luma of the colour
      for (std::size_t i = 0; i < expected.Samples.size(); i += 3) {
        const auto* p = &expected.Samples[i];
        const auto luma = static_cast<std::uint8_t>(std::lround(0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2]));
        std::fill_n(&expected.Samples[i], 3, luma);
      }
    }
    EXPECT_LE(MaxDifference(*read.Bitmap, expected), 12) << c.Name;
  }
}

TEST(JpegWrite, AlphaIsBlendedOntoWhiteInACopy) {
  TLMBitmap image(16, 16, lm24RGB);
  image.Fill(static_cast<double>(RGBColor(0, 0, 200)));
  TLMBitmap& alpha = image.AlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) alpha.SetPixels8(x, y, x < 8 ? 0 : 255);
  const TJpegWrite written = WriteJpegBytes(image, [](TIOParams& params) { params.JpegQuality = 100; });
  ASSERT_FALSE(written.Aborting);
  // The blending has to happen in a copy: after the write the source still has its alpha channel,
  // and the fully transparent pixel (2, 2) still has its blue.
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.AlphaChannel().Pixels8(2, 2), 0);
  EXPECT_EQ(image.Pixels24(2, 2), CreateRGB(0, 0, 200));
  const TJpegRead read = ReadJpegBytes(written.Bytes);
  const auto near = [](TRGB a, TRGB b) { return std::abs(a.r - b.r) <= 6 && std::abs(a.g - b.g) <= 6 && std::abs(a.b - b.b) <= 6; };
  // The two samples lie well inside their halves. Close to x = 8 the default chroma subsampling
  // mixes the white and the blue, and the tolerance of 6 would not hold there.
  EXPECT_TRUE(near(read.Bitmap->Pixels24(2, 8), CreateRGB(255, 255, 255)));
  EXPECT_TRUE(near(read.Bitmap->Pixels24(13, 8), CreateRGB(0, 0, 200)));
}

TEST(JpegWrite, OtherPixelFormatsAreWrittenFromA24BitCopy) {
  const auto photo = PhotoLikeImage(32, 24);
  for (const TLMPixelFormat format : {lm8g, lmCMYK, lm32RGB, lmRGB48}) {
    TLMBitmap source(*photo);
    source.SetPixelFormat(format);
    const TJpegWrite written = WriteJpegBytes(source, [](TIOParams& params) {
      params.JpegQuality = 95;
      params.JpegSubsampling = 2;  // no chroma subsampling: what differs is the conversion only
    });
    ASSERT_FALSE(written.Aborting) << static_cast<int>(format);
    EXPECT_EQ(source.PixelFormat(), format);
    TLMBitmap expected(source);
    // The reference is the already converted source turned back to 24 bits. What gray or CMYK lost
    // of the photo is thus in both pictures, and the tolerance covers only what the JPEG coding
    // adds.
    expected.SetPixelFormat(lm24RGB);
    EXPECT_LE(MaxDifference(*ReadJpegBytes(written.Bytes).Bitmap, PeerImageOf(expected)), 12) << static_cast<int>(format);
  }
}

// A stream that takes only so many bytes.
class TShortStream : public TMemoryStream {
public:
  explicit TShortStream(std::int64_t capacity) : FCapacity(capacity) {}
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    // Passes on no more than the room that is left: with a capacity of 1000 and 900 bytes stored,
    // a request for 4096 writes 100, and a full stream takes 0. The smaller count is how the
    // writer learns of the failure. The count must not be negative, since std::clamp needs its
    // lower bound to be no higher than the upper one.
    return TMemoryStream::Write(buffer, std::clamp<std::int64_t>(FCapacity - Size(), 0, count));
  }

private:
  std::int64_t FCapacity;
};

TEST(JpegWrite, FailuresSetTheAbortFlagAndRaiseNothing) {
  const auto photo = PhotoLikeImage(300, 300);
  const TLMBitmap empty;
  // The size fields in a JPEG frame header have 16 bits, so 70000 cannot be stored.
  const TLMBitmap tooWide(70000, 1, lm24RGB);
  // Gives the photo the same pointer-to-const type as the other two pictures, which the list of
  // tuples below needs because its elements must all have one type.
  const TLMBitmap& photoRef = *photo;
  for (const auto& [name, bitmap, capacity] : {std::tuple{"empty image", &empty, std::int64_t{1} << 30},
                                               std::tuple{"wider than JPEG allows", &tooWide, std::int64_t{1} << 30},
                                               std::tuple{"stream takes 1000 bytes", &photoRef, std::int64_t{1000}}}) {
    TShortStream stream(capacity);
    TIOParams params;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    EXPECT_NO_THROW(WriteJpegStream(stream, *bitmap, params, progress)) << name;
    EXPECT_TRUE(aborting) << name;
  }
}

// ---- through the dispatcher -----------------------------------------------------------------------

TEST(JpegDispatcher, ImagesTravelThroughTheContainersWriteAndRead) {
  const auto image = PhotoLikeImage(400, 300);
  TMemoryStream stream;
  ASSERT_TRUE(image->WriteToStream(stream, fiJPEG));
  // Writing leaves the position at the end, so without this the read would find no data.
  stream.SetPosition(0);
  TLMBitmap read;
  ASSERT_TRUE(read.ReadFromStream(stream));  // found by its content
  EXPECT_EQ(read.LastFileType(), fiJPEG);
  EXPECT_EQ(read.Width(), 400);
  EXPECT_EQ(read.Height(), 300);

  // The first two thirds of the file. The type is named in the call below, so this exercises the
  // read alone and not the detection by content.
  TMemoryViewStream cut(stream.Memory(), stream.Size() * 2 / 3);
  TLMBitmap partial;
  EXPECT_FALSE(partial.ReadFromStream(cut, fiJPEG));
  EXPECT_EQ(partial.Height(), 300);  // the rows decoded before the cut stay
}

// ---- error manager ---------------------------------------------------------------------------------

TEST(JpegError, MessagesAreTheLibraryTextsWithPlaceholdersShown) {
  // Formatting codes in a text come out as question marks, because only the code is known here and
  // not its values. 123 is the last valid code, and the numbers on either side of the range get
  // the fallback text.
  const std::pair<int, const char*> cases[] = {
      {0, "Bogus message code ?"},
      {60, "Unsupported JPEG process: SOF type 0x?"},
      {67, "Application transferred too few scanlines"},
      {73, "Copyright (C) 1998, Thomas G. Lane"},
      {116, "Corrupt JPEG data: ? extraneous bytes before marker 0x?"},
      {119, "Warning: unknown JFIF revision number ?.?"},
      {123, "Application transferred too many scanlines"},
      {124, "Corrupted"},
      {-1, "Corrupted"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(JpegMessageText(code), text) << code;
}

TEST(JpegError, TooFewScanlinesSetsTheAbortFlagWithoutRaising) {
  TLibjpegCompressor compressor;
  jpeg_compress_struct& info = compressor.Info;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&info, &buffer, &size);
  info.image_width = info.image_height = 8;
  info.input_components = 1;
  info.in_color_space = JCS_GRAYSCALE;
  jpeg_set_defaults(&info);
  jpeg_start_compress(&info, TRUE);
  // None of the 8 announced rows was written, so libjpeg reports the error with code 67 in the
  // table above. It must end in the Aborting flag, with the call returning normally.
  EXPECT_NO_THROW(jpeg_finish_compress(&info));
  EXPECT_TRUE(compressor.Aborting);
  std::free(buffer);
}

// ---- peers ------------------------------------------------------------------------------------------

TEST(JpegPeers, DefaultFileReadsInDjpegAndIdentifyShowsItsSettings) {
  if (!ProgramAvailable("djpeg") || !ProgramAvailable("identify")) GTEST_SKIP() << "djpeg or identify missing";
  const TScratchDir scratch;
  const std::string file = scratch.File("defaults.jpg");
  const TJpegWrite written = WriteJpegBytes(*PhotoLikeImage(120, 80));
  WriteFileBytes(file, written.Bytes);

  const TProgramRun djpeg = RunProgram({"djpeg", "-pnm", "-outfile", scratch.File("defaults.ppm"), file});
  EXPECT_EQ(djpeg.ExitCode, 0) << djpeg.Errors;
  const auto decoded = ReadPnm(scratch.File("defaults.ppm"));
  ASSERT_TRUE(decoded.has_value());
  // Demands equality to the last bit, so the reader has to decode with the same transform and
  // chroma upsampling that djpeg uses by default.
  EXPECT_EQ(MaxDifference(*ReadJpegBytes(written.Bytes).Bitmap, *decoded), 0);

  const TProgramRun identify = RunProgram({"identify", "-verbose", file});
  ASSERT_EQ(identify.ExitCode, 0) << identify.Errors;
  // A JPEG file does not store its quality. The program estimates it from the quantization tables,
  // so this also confirms that those are the standard tables scaled for 80.
  EXPECT_NE(identify.Output.find("Quality: 80"), std::string::npos) << identify.Output;
  EXPECT_NE(identify.Output.find("sampling-factor: 2x2,1x1,1x1"), std::string::npos);
  EXPECT_NE(identify.Output.find("Resolution: 300x300"), std::string::npos);
  EXPECT_NE(identify.Output.find("Units: PixelsPerInch"), std::string::npos);
  EXPECT_NE(identify.Output.find("Interlace: None"), std::string::npos);
}

}  // namespace
}  // namespace lumora
