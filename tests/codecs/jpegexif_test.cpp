// The EXIF fields the JPEG reader takes, on well-formed and on broken segments, and the segment the
// writer builds from a record's fields and thumbnail.
#include <gtest/gtest.h>

#include "codecs/jpegexif.h"
#include "codecs/jpegmarkers.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/io/bytebuilder.h"

namespace lumora {
namespace {

using test::TBytes;

// A real JPEG from libjpeg serves as the thumbnail, so the test covers both paths over one
// segment: ReadExifSegment fills the record, and ReadExifThumbnail decodes the embedded stream
// into a bitmap of its own.
TEST(JpegExif, ReadsTheFieldsAndTheThumbnail) {
  test::TLibjpegFile small;
  small.Width = 16;
  small.Height = 8;
  const std::vector<std::uint8_t> thumbnail = test::MakeJpegWithLibjpeg(small);
  // Resolutions are fractions, numerator first: {300, 2} has to come back as 150.0, which would
  // fail if the denominator were ignored. Big-endian order complements the little-endian segments
  // built by hand in the next test.
  const auto segment = test::ExifSegment({.BigEndian = true,
                                          .Orientation = 3,
                                          .XResolution = {300, 2},
                                          .YResolution = {75, 1},
                                          .ResolutionUnit = 3,
                                          .DateTime = "2020:01:02 03:04:05",
                                          .InteropIndex = "R03",
                                          .Thumbnail = thumbnail});
  TIOParams params;
  ASSERT_TRUE(ReadExifSegment(segment, params));
  EXPECT_TRUE(params.Exif.HasData);
  EXPECT_EQ(params.ExifOrientation(), 3);
  EXPECT_DOUBLE_EQ(params.Exif.XResolution, 150.0);
  EXPECT_DOUBLE_EQ(params.Exif.YResolution, 75.0);
  EXPECT_EQ(params.Exif.ResolutionUnit, 3);
  EXPECT_EQ(params.Exif.DateTime, "2020:01:02 03:04:05");
  EXPECT_EQ(params.Exif.InteropIndex, "R03");
  TLMBitmap read;
  ASSERT_TRUE(ReadExifThumbnail(segment, read));
  EXPECT_EQ(read.Width(), 16);
  EXPECT_EQ(read.Height(), 8);
}

TEST(JpegExif, BrokenSegmentsAreRefusedOrReadAsFarAsTheyGo) {
  const auto header = [] { return TBytes().Text("Exif").U8(0).U8(0); };
  // Little-endian structure whose first directory has one entry (tag, type, count, value).
  const auto one_entry = [&](unsigned tag, unsigned type, std::uint32_t count, std::uint32_t value, std::uint32_t next) {
    // Offsets count from the "II", not from "Exif". Byte order, 42 and the directory offset take 2
    // + 2 + 4 = 8 bytes, so offset 8 is the directory that follows at once. Its entry is 12 bytes,
    // and next is the offset of a second directory, 0 for none.
    return header().Text("II").U16LE(42).U32LE(8).U16LE(1).U16LE(tag).U16LE(type).U32LE(count).U32LE(value).U32LE(next);
  };
  // Read is the expected result of ReadExifSegment. Orientation is what the record reports
  // afterwards, 1 where no usable orientation was found.
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Segment;
    bool Read;
    int Orientation;
  };
  // The first six segments fail before a directory can be read; the other five have a readable
  // one, so a bad entry costs only itself. The huge count is chosen for overflow: 0x80000000
  // values of two bytes make 2^32, which is 0 in 32-bit arithmetic and would slip past a size
  // check. Tag 34665 points to the EXIF directory, and its value 8 leads back to the directory
  // holding it, so a reader that followed it blindly would not end.
  const TCase cases[] = {
      {"not EXIF", TBytes().Text("Exig").U8(0).U8(0).Text("II").U16LE(42).U32LE(8), false, 1},
      {"too short", header().Text("II").U16LE(42), false, 1},
      {"unknown byte order", header().Text("IM").U16LE(42).U32LE(8).U16LE(0), false, 1},
      {"directory beyond the end", header().Text("II").U16LE(42).U32LE(4000), false, 1},
      {"directory inside the header", header().Text("II").U16LE(42).U32LE(2).U16LE(1), false, 1},
      {"entry count beyond the end", header().Text("II").U16LE(42).U32LE(8).U16LE(60000).Fill(30), false, 1},
      {"orientation", one_entry(274, 3, 1, 8, 0), true, 8},
      {"orientation of an unknown type", one_entry(274, 99, 1, 8, 0), true, 1},
      {"orientation with a huge count", one_entry(274, 3, 0x80000000u, 8, 0), true, 1},
      {"EXIF directory pointing at itself", one_entry(34665, 4, 1, 8, 0), true, 1},
      {"thumbnail directory beyond the end", one_entry(274, 3, 1, 6, 9999), true, 6},
  };
  for (const TCase& c : cases) {
    // A fresh record for each case, so an orientation read from one segment cannot satisfy the
    // check of the next.
    TIOParams params;
    EXPECT_EQ(ReadExifSegment(c.Segment, params), c.Read) << c.Name;
    EXPECT_EQ(params.ExifOrientation(), c.Orientation) << c.Name;
    TLMBitmap thumbnail;
    EXPECT_FALSE(ReadExifThumbnail(c.Segment, thumbnail)) << c.Name;
    EXPECT_TRUE(thumbnail.IsEmpty()) << c.Name;
  }
}

TEST(JpegExif, ThumbnailOutsideTheSegmentIsIgnored) {
  auto segment = test::ExifSegment({.Orientation = 1, .Thumbnail = {0xFF, 0xD8, 0xFF, 0xD9}});
  segment.resize(segment.size() - 6);  // the thumbnail lies past the end
  TLMBitmap thumbnail;
  EXPECT_FALSE(ReadExifThumbnail(segment, thumbnail));
}

// A record as a camera fills it: main-directory, EXIF, interoperability and GPS fields.
void fill_camera_record(TIOParams& params) {
  // A reference, so the assignments below land in the caller's params.
  TIOExifData& e = params.Exif;
  e.HasData = true;
  e.Make = "Maker";
  e.Model = "Model 7";
  e.DateTimeOriginal = "2024:05:06 07:08:09";
  e.ExposureTime = 0.004;
  e.ISOSpeedRatings = {200, 0};
  e.WhiteBalance = 1;
  e.InteropIndex = "R98";
  e.GpsVersionID = "2.2.0.0";
  e.GpsLatitudeRef = "S";
  e.GpsLatitude = {33, 51, 54.5};
  e.GpsAltitudeRef = "0";
  e.GpsAltitude = 12.5;
  params.SetExifOrientation(8);
}

TEST(JpegExifBuild, FieldsAndThumbnailReadBack) {
  TIOParams params;
  fill_camera_record(params);
  // The bitmap belongs to params, so what is drawn through this reference is what BuildExifSegment
  // stores.
  TLMBitmap& thumbnail = params.EnsureExifThumbnail();
  thumbnail.Allocate(40, 30, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < thumbnail.Height(); ++y)
    for (int x = 0; x < thumbnail.Width(); ++x) thumbnail.SetPixels(x, y, CreateRGB(200, 100, 50));
  const std::vector<std::uint8_t> segment = BuildExifSegment(params);
  ASSERT_TRUE(IsExifSegment(segment));

  TIOParams read;
  ASSERT_TRUE(ReadExifSegment(segment, read));
  // The whole record is compared, so a field set above that the writer drops or the reader misses
  // fails here, as does a fraction such as 0.004 that does not come back exactly.
  EXPECT_EQ(read.Exif, params.Exif);
  EXPECT_EQ(read.ExifOrientation(), 8);
  TLMBitmap readThumbnail;
  ASSERT_TRUE(ReadExifThumbnail(segment, readThumbnail));
  EXPECT_EQ(readThumbnail.Width(), 40);
  EXPECT_EQ(readThumbnail.Height(), 30);
  // One flat colour keeps the loss of compression small: red may come back as 197 to 203.
  EXPECT_NEAR(readThumbnail.Pixels24(20, 15).r, 200, 3);

  // Without a thumbnail there is no second directory.
  params.FreeExifThumbnail();
  EXPECT_FALSE(ReadExifThumbnail(BuildExifSegment(params), readThumbnail));
}

TEST(JpegExifBuild, WhatDoesNotFitInASegmentIsLeftOut) {
  // Noise does not compress: a thumbnail of it takes more than a segment holds.
  TIOParams params;
  fill_camera_record(params);
  TLMBitmap& thumbnail = params.EnsureExifThumbnail();
  thumbnail.Allocate(400, 400, TLMPixelFormat::lm24RGB);
  std::uint32_t seed = 1;
  for (int y = 0; y < thumbnail.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(thumbnail.ScanLine(y));
    // The generator starts from a fixed seed and wraps at 32 bits, so each run gets the same
    // noise; the first byte is 65. Three bytes per pixel are written, 1200 a row and 480000 in
    // total.
    for (int i = 0; i < 3 * thumbnail.Width(); ++i) row[i] = static_cast<std::uint8_t>((seed = seed * 1103515245 + 12345) >> 24);
  }
  // The thumbnail is still in params here; the builder itself has to leave it out and keep the
  // fields.
  const std::vector<std::uint8_t> withoutThumbnail = BuildExifSegment(params);
  ASSERT_FALSE(withoutThumbnail.empty());
  EXPECT_LE(withoutThumbnail.size(), kJpegMaxSegmentData);
  TLMBitmap readThumbnail;
  EXPECT_FALSE(ReadExifThumbnail(withoutThumbnail, readThumbnail));
  TIOParams read;
  ASSERT_TRUE(ReadExifSegment(withoutThumbnail, read));
  EXPECT_EQ(read.Exif.Model, "Model 7");

  // Fields beyond a segment: nothing to build.
  params.Exif.UserComment = std::string(70000, 'x');
  EXPECT_TRUE(BuildExifSegment(params).empty());
}

}  // namespace
}  // namespace lumora
