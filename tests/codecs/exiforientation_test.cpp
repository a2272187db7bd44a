// Every EXIF orientation on a 3 × 2 image whose pixels are numbered, in the layouts the JPEG
// reader produces, with the alpha channel following the image.
#include <gtest/gtest.h>

#include "codecs/exiforientation.h"
#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

// Stored:  0 1 2
//          3 4 5
struct TCase {
  int Orientation;
  // The size after the turn: orientations 5 to 8 exchange the sides, giving 2 × 3.
  int Width, Height;
  std::vector<int> Shown;  // row by row
};

// Orientation 6 shows rows 3 0, 4 1, 5 2: the stored left column, read upwards, becomes the top
// row. The 9 lies outside the EXIF range of 1 to 8 and must leave the image as it is.
const TCase kCases[] = {
    {1, 3, 2, {0, 1, 2, 3, 4, 5}}, {2, 3, 2, {2, 1, 0, 5, 4, 3}}, {3, 3, 2, {5, 4, 3, 2, 1, 0}},
    {4, 3, 2, {3, 4, 5, 0, 1, 2}}, {5, 2, 3, {0, 3, 1, 4, 2, 5}}, {6, 2, 3, {3, 0, 4, 1, 5, 2}},
    {7, 2, 3, {5, 2, 4, 1, 3, 0}}, {8, 2, 3, {2, 5, 1, 4, 0, 3}}, {9, 3, 2, {0, 1, 2, 3, 4, 5}},
};

// Fetches each row through ScanLine, so nothing is assumed about padding between rows; bytes is
// the step from pixel to pixel.
std::vector<int> pixels_of(const TLMBitmap& image, int channel, int bytes) {
  std::vector<int> values;
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    for (int x = 0; x < image.Width(); ++x) values.push_back(row[x * bytes + channel]);
  }
  return values;
}

TEST(ExifOrientation, EveryOrientationMovesEveryPixelExactly) {
  for (const TLMPixelFormat format : {lm8g, lm24RGB, lmCMYK}) {
    const int bytes = BitCountOf(format) / 8;
    for (const TCase& c : kCases) {
      TLMBitmap image(3, 2, format);
      for (int y = 0; y < 2; ++y) {
        auto* row = static_cast<std::uint8_t*>(image.ScanLine(y));
        // Channels lie 10 apart, above the largest pixel number 5, so each byte tells its pixel
        // and channel: pixel 4 in lmCMYK is 4, 14, 24, 34.
        for (int x = 0; x < 3; ++x)
          for (int b = 0; b < bytes; ++b) row[x * bytes + b] = static_cast<std::uint8_t>(y * 3 + x + 10 * b);
      }
      TLMBitmap& alpha = image.AlphaChannel();
      for (int i = 0; i < 6; ++i) alpha.SetPixels8(i % 3, i / 3, static_cast<std::uint8_t>(100 + i));

      ApplyExifOrientation(image, c.Orientation);
      // Sizes are asserted first, since a wrong one would make the row-by-row lists below
      // meaningless.
      ASSERT_EQ(image.Width(), c.Width) << c.Orientation;
      ASSERT_EQ(image.Height(), c.Height) << c.Orientation;
      EXPECT_EQ(image.PixelFormat(), format);
      EXPECT_EQ(pixels_of(image, 0, bytes), c.Shown) << "orientation " << c.Orientation;
      std::vector<int> shifted = c.Shown;
      // Checking the last channel as well as the first shows that pixels move whole; for lm8g both
      // are the same channel.
      for (int& v : shifted) v += 10 * (bytes - 1);
      EXPECT_EQ(pixels_of(image, bytes - 1, bytes), shifted) << "orientation " << c.Orientation;
      // Guards the dereference of AlphaChannelOrNil below.
      ASSERT_TRUE(image.HasAlphaChannel());
      std::vector<int> alphaShown = c.Shown;
      for (int& v : alphaShown) v += 100;
      EXPECT_EQ(pixels_of(*image.AlphaChannelOrNil(), 0, 1), alphaShown) << "orientation " << c.Orientation;
    }
  }
}

}  // namespace
}  // namespace lumora
