// The raw serialization "TLMBITMAPRAW": its byte layout, round trips of every pixel format at every
// storage place with palette, alpha and the rendering fields, and refusal of foreign, truncated and
// lying data without any change to the image.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "image/lmxbitmaps.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TLMLocation;

// Gathers the picture as one run of bytes, RowLen bytes for each row from the top, so a comparison
// covers whatever a row holds, including bytes past its last pixel.
std::vector<std::uint8_t> pixel_bytes(const TLMBitmap& image) {
  std::vector<std::uint8_t> all;
  for (int y = 0; y < image.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    all.insert(all.end(), row, row + image.RowLen());
  }
  return all;
}

std::vector<std::uint8_t> raw_of(const TLMBitmap& image) {
  std::vector<std::uint8_t> bytes;
  image.SaveRawToStream(bytes);
  return bytes;
}

// Writes a tiny image in which the fields carry recognisable values, then reads the bytes back in
// file order. A field that is moved, resized or added breaks either the size sum or the reads
// after it.
TEST(RawFormat, LaysOutEveryFieldInOrder) {
  TLMBitmap image(3, 2, lm8g);
  // Each value tells its own place: row 1, column 2 holds 12, so swapped rows or columns would
  // show in the bytes.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) image.SetPixels8(x, y, static_cast<std::uint8_t>(10 * y + x));
  image.SetBitAlignment(8);
  image.SetRangeMin(1.5);
  image.SetRangeMax(200);
  image.SetChannelOffset(1, -7);
  image.SetContrast(12);
  image.SetPaletteUsed(16);
  image.AlphaChannel().Fill(255);

  const auto raw = raw_of(image);
  // The fixed fields take 75 bytes when there is no palette. Then come 2 rows of 3 bytes, the
  // alpha flag, 2 alpha rows padded from 3 to 4 bytes, and the alpha's Full byte: 91 in all.
  ASSERT_EQ(raw.size(), 12u + 4 + 4 + 4 + 4 + 1 + 1 + 4 + 8 + 8 + 16 + 1 + 4 + 4 + 2 * 3 + 1 + 2 * 4 + 1);
  EXPECT_EQ(std::string(raw.begin(), raw.begin() + 12), "TLMBITMAPRAW");
  TLMByteReader reader(std::span<const std::uint8_t>(raw).subspan(12));
  EXPECT_EQ(reader.I32LE(), 0);   // version
  EXPECT_EQ(reader.I32LE(), 0);   // no palette
  EXPECT_EQ(reader.I32LE(), 3);   // width
  EXPECT_EQ(reader.I32LE(), 2);   // height
  EXPECT_EQ(reader.U8(), 3);      // lm8g
  EXPECT_EQ(reader.U8(), 0);      // Full
  EXPECT_EQ(reader.I32LE(), 16);  // palette used
  double range[2];
  std::memcpy(range, reader.Bytes(16).data(), 16);
  EXPECT_EQ(range[0], 1.5);
  EXPECT_EQ(range[1], 200);
  EXPECT_EQ(reader.I32LE(), 0);
  EXPECT_EQ(reader.I32LE(), -7);
  // Offsets of channels 2 and 3; four are stored whether or not they were set.
  reader.Skip(8);
  EXPECT_EQ(reader.U8(), 1);      // offsets used
  EXPECT_EQ(reader.I32LE(), 12);  // contrast
  EXPECT_EQ(reader.I32LE(), 8);   // bit alignment: rows of 3 bytes
  const auto rows = reader.Bytes(6);
  EXPECT_EQ(std::vector<std::uint8_t>(rows.begin(), rows.end()), (std::vector<std::uint8_t>{0, 1, 2, 10, 11, 12}));
  EXPECT_EQ(reader.U8(), 1);      // has alpha; its rows are 32-bit aligned
  const auto alpha = reader.Bytes(8);
  EXPECT_EQ(alpha[0], 255);
  EXPECT_EQ(reader.U8(), 1);      // alpha Full
  EXPECT_TRUE(reader.Ok());
  EXPECT_EQ(reader.Remaining(), 0u);
}

// Runs its tests once for each storage place. Members are built before SetUp, so the scratch path
// exists when the global setting takes it. FGuard is declared first and therefore destroyed last,
// after the directory.
class RawAtLocation : public ::testing::TestWithParam<TLMLocation> {
protected:
  void SetUp() override { GlobalSettings().TempDirectory = FScratch.Path().string(); }
  // A minimum of 0 lets even these tiny images live in a file, while the largest integer keeps the
  // other places from turning into one. Call it before the image gets its pixels.
  void Place(TLMBitmap& image) const {
    image.SetMinFileSize(GetParam() == lmFile ? 0 : std::numeric_limits<std::int64_t>::max());
    image.SetLocation(GetParam());
  }
  test::TStorageSettingsGuard FGuard;
  test::TScratchDir FScratch;
};

TEST_P(RawAtLocation, EveryPixelFormatRoundTrips) {
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(1);
  // Starts at 1 because 0 is lmNull, which has no pixels to store.
  for (int f = 1; f < kPixelFormatCount; ++f) {
    const auto format = static_cast<TLMPixelFormat>(f);
    if (GetParam() == lmTBitmap && format != lm1g && format != lm8p && format != lm8g && format != lm24RGB &&
        format != lm32RGB)
      continue;  // a platform bitmap holds only these
    TLMBitmap image;
    Place(image);
    // A width of 13 is no multiple of 8, so rows of 1-bit pixels end inside a byte.
    ASSERT_TRUE(image.Allocate(13, 5, format));
    for (int y = 0; y < 5; ++y) {
      auto* row = static_cast<std::uint8_t*>(image.ScanLine(y));
      for (std::int64_t s = 0; s < image.RowLen(); ++s) row[s] = static_cast<std::uint8_t>(random());
    }
    // Entry 80, checked below, becomes (80, 240, 175). From entry 86 on, 3 * i passes 255, so pick
    // a lower one if the check is changed.
    if (format == lm8p)
      for (int i = 0; i < 256; ++i) image.SetPaletteColor(i, CreateRGB(i, 3 * i, 255 - i));
    auto& alpha = image.AlphaChannel();
    // The last pixel of the 13 x 5 channel: alpha rows that were cut short or shifted would lose
    // it.
    alpha.SetPixels8(12, 4, 77);
    image.SetRangeMax(99.25);
    image.SetChannelOffset(3, 5);
    image.SetContrast(-4);

    TMemoryStream stream;
    image.SaveRawToStream(stream, true);
    stream.SetPosition(0);
    TLMBitmap loaded;
    Place(loaded);
    // Marks the target as modified first; otherwise the final Modified check could pass without
    // the load having cleared anything.
    loaded.Changed();
    ASSERT_TRUE(loaded.LoadRawFromStream(stream)) << f;
    // The load must stop exactly at the end of its own data, neither short of it nor beyond.
    EXPECT_EQ(stream.Position(), stream.Size());
    EXPECT_EQ(loaded.Location(), GetParam());
    ASSERT_EQ(loaded.PixelFormat(), format);
    EXPECT_EQ(pixel_bytes(loaded), pixel_bytes(image)) << f;
    if (format == lm8p) {
      EXPECT_EQ(loaded.GetPaletteColor(80), CreateRGB(80, 240, 175));
    }
    ASSERT_TRUE(loaded.HasAlphaChannel());
    EXPECT_EQ(loaded.AlphaChannelOrNil()->Pixels8(12, 4), 77);
    EXPECT_FALSE(loaded.AlphaChannelOrNil()->Full());
    EXPECT_EQ(loaded.RangeMax(), 99.25);
    EXPECT_EQ(loaded.ChannelOffset(3), 5);
    EXPECT_EQ(loaded.Contrast(), -4);
    EXPECT_FALSE(loaded.Modified());
  }
}

TEST_P(RawAtLocation, AnImageWithoutAlphaDropsTheOldChannel) {
  TLMBitmap source(4, 4, lm24RGB);
  source.Fill(static_cast<double>(clRed));
  TLMBitmap loaded;
  Place(loaded);
  ASSERT_TRUE(loaded.Allocate(2, 2, lm8g));
  // The call alone creates the channel, so the target has one to lose.
  loaded.AlphaChannel();
  ASSERT_TRUE(loaded.LoadRawFromStream(raw_of(source)));
  EXPECT_FALSE(loaded.HasAlphaChannel());
  EXPECT_EQ(loaded.Pixels24(3, 3), CreateRGB(255, 0, 0));
}

// Test names must be unique in a suite, and the last branch catches every other location, so a new
// value needs its own name here.
INSTANTIATE_TEST_SUITE_P(Storage, RawAtLocation, ::testing::Values(lmMemory, lmFile, lmTBitmap),
                         [](const auto& info) {
                           return info.param == lmMemory ? "Memory" : info.param == lmFile ? "File" : "PlatformBitmap";
                         });

// ---- refusals ------------------------------------------------------------------------------------

// An image that must come out of every failed load as it went in.
class RawRefusal : public ::testing::Test {
protected:
  RawRefusal() : FImage(5, 3, lm24RGB) { FImage.Fill(static_cast<double>(clLime)); }
  void ExpectUnchanged() const {
    EXPECT_EQ(FImage.Width(), 5);
    EXPECT_EQ(FImage.PixelFormat(), lm24RGB);
    EXPECT_EQ(FImage.Pixels24(4, 2), CreateRGB(0, 255, 0));
  }
  TLMBitmap FImage;
};

TEST_F(RawRefusal, ForeignDataAndImpossibleHeadersGiveFalse) {
  TLMBitmap source(3, 3, lm8g);
  source.Fill(1);
  const auto good = raw_of(source);
  // Overwrites bytes in a fresh copy and never lengthens it, so the patch must lie inside the
  // data. The offsets used below hold only without a palette, whose entries would push the width
  // and all later fields back.
  auto patched = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    auto copy = good;
    std::copy(bytes.begin(), bytes.end(), copy.begin() + static_cast<std::ptrdiff_t>(offset));
    return copy;
  };
  const std::vector<std::uint8_t> kCases[] = {
      {'T', 'L', 'M', 'B', 'I', 'T', 'M', 'A', 'P'},  // shorter than the magic
      patched(0, {'X'}),                                // other bytes
      patched(12, {0xFF, 0xFF, 0xFF, 0xFF}),            // version -1
      patched(16, {0xFE, 0xFF, 0xFF, 0xFF}),            // palette length -2
      patched(20, {0xFF, 0xFF, 0xFF, 0xFF}),            // width -1
      patched(28, {11}),                                // no such pixel format
      patched(28, {0}),                                 // lmNull with a size
      patched(71, {12}),                                // bit alignment 12
  };
  for (const auto& bytes : kCases) {
    TMemoryViewStream stream(bytes);
    EXPECT_FALSE(FImage.LoadRawFromStream(stream));
    // A refusal by false also returns the stream to where it began, even when part of the header
    // was read.
    EXPECT_EQ(stream.Position(), 0);
    ExpectUnchanged();
  }
}

// Once the magic is complete, running out of data throws instead of returning false. The palette
// and alpha channel make the cuts fall in those sections too.
TEST_F(RawRefusal, TruncatedOrLyingDataRaisesTheStreamErrorAndChangesNothing) {
  TLMBitmap source(6, 4, lm8p);
  source.AlphaChannel().Fill(9);
  const auto good = raw_of(source);
  // Starts at 12, the length of the magic; anything shorter counts as foreign data and gives
  // false.
  for (std::size_t size = 12; size < good.size(); ++size) {
    const std::span<const std::uint8_t> cut(good.data(), size);
    EXPECT_THROW(FImage.LoadRawFromStream(cut), EReadError) << size;
    ExpectUnchanged();
  }
  // A whole header announcing 15000 × 15000 pixels (within the pixel limit), and nothing after it:
  // refused before any allocation (the size fields follow the 256 palette entries).
  constexpr std::size_t kSizeAt = 20 + 256 * 3;
  auto lying = good;
  for (const std::size_t at : {kSizeAt, kSizeAt + 4}) StoreU32LE(&lying[at], 15000);
  // Keeps the 55 bytes from the width through the bit alignment, so the header is complete and the
  // first missing byte is pixel data.
  lying.resize(kSizeAt + 55);
  EXPECT_THROW(FImage.LoadRawFromStream(lying), EReadError);
  ExpectUnchanged();
}

}  // namespace
}  // namespace lumora
