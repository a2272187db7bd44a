// The EXIF fields the JPEG reader takes, on well-formed and on broken segments.
#include <gtest/gtest.h>

#include "codecs/jpegexif.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/io/bytebuilder.h"

namespace lumora {
namespace {

using test::TBytes;

TEST(JpegExif, ReadsTheFieldsAndTheThumbnail) {
  test::TLibjpegFile small;
  small.Width = 16;
  small.Height = 8;
  const std::vector<std::uint8_t> thumbnail = test::MakeJpegWithLibjpeg(small);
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
    return header().Text("II").U16LE(42).U32LE(8).U16LE(1).U16LE(tag).U16LE(type).U32LE(count).U32LE(value).U32LE(next);
  };
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Segment;
    bool Read;
    int Orientation;
  };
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

}  // namespace
}  // namespace lumora
