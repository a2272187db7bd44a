// The image container. The behavioural cases run at lmMemory and at lmFile (a temporary file behind
// row views), because a file-backed image must behave like a memory image in every operation. The
// rest covers what is specific to one place: the size rule and its fallbacks, allocation refusals,
// platform bitmaps, caller memory, virtual bitmaps and the drawing surface.
#include "image/lmxbitmaps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "image/lmcolorspace.h"
#include "platform/exceptions.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TLMLocation;

// Here x counts bytes, not pixels. The sum wraps modulo 256: byte 2 of row 3 is 14 + 39 + 1 = 54,
// while byte 100 of row 0 is 701, stored as 189. Neighbouring bytes differ by 7 and neighbouring
// rows by 13, so shifted or swapped rows show up.
std::uint8_t pattern_byte(std::int64_t x, int y) {
  return static_cast<std::uint8_t>(x * 7 + y * 13 + 1);
}

// Writes a recognisable byte pattern over the pixel bytes of every row.
void write_pattern(TLMBitmap& image) {
  // An alignment of 8 bits gives the row length without padding: 3 pixels of 24 bits are 9 bytes
  // here, not the 12 of a 32-bit aligned row.
  const auto bytes = RowLength(image.Width(), image.BitCount(), 8);
  for (int y = 0; y < image.Height(); ++y) {
    // The pointer is fetched anew for each row because at lmFile the next ScanLine call releases
    // the previous view.
    auto* row = static_cast<std::uint8_t*>(image.ScanLine(y));
    for (std::int64_t x = 0; x < bytes; ++x) row[x] = pattern_byte(x, y);
  }
}

// True when the top-left width × height pixels hold the pattern (whole bytes only).
::testing::AssertionResult has_pattern(const TLMBitmap& image, int width, int height) {
  // The size comes from the caller, not from the image, so that a resized image can be checked for
  // just the part it kept. The division drops a last partial byte, whose unused bits are not part
  // of the promise.
  const auto bytes = std::int64_t{width} * image.BitCount() / 8;
  for (int y = 0; y < height; ++y) {
    const auto* row = static_cast<const std::uint8_t*>(image.ScanLine(y));
    for (std::int64_t x = 0; x < bytes; ++x)
      if (row[x] != pattern_byte(x, y))
        return ::testing::AssertionFailure()
               << "byte " << x << " of row " << y << " is " << int{row[x]};
  }
  return ::testing::AssertionSuccess();
}

// ---- the same behaviour at both storage places --------------------------------------------------

class BitmapAtLocation : public ::testing::TestWithParam<TLMLocation> {
protected:
  void SetUp() override { GlobalSettings().TempDirectory = FScratch.Path().string(); }

  // A bitmap whose every allocation lands at the location under test.
  std::unique_ptr<TLMBitmap> Make(int width = 0, int height = 0, TLMPixelFormat format = lmNull) {
    // The location is settled before Allocate, since that is when the storage is chosen.
    auto image = std::make_unique<TLMBitmap>();
    Place(*image);
    if (format != lmNull) {
      EXPECT_TRUE(image->Allocate(width, height, format));
      EXPECT_EQ(image->Location(), GetParam());
    }
    return image;
  }
  void Place(TLMBitmap& image) const {
    // Asking for a location is not enough, because the size rule can override it. A threshold of 0
    // sends every size to a file and the largest one keeps every size in memory. It is set first
    // so that SetLocation already works with it.
    image.SetMinFileSize(GetParam() == lmFile ? 0 : std::numeric_limits<std::int64_t>::max());
    image.SetLocation(GetParam());
  }

  test::TStorageSettingsGuard FGuard;
  test::TScratchDir FScratch;
};

// The alpha channel serves as the marker in this test: an Allocate that takes new storage drops
// it, one that keeps the storage leaves it in place.
TEST_P(BitmapAtLocation, AllocateKeepsStorageUnlessAReallocationIsPending) {
  auto image = Make(7, 5, lm24RGB);
  write_pattern(*image);
  image->AlphaChannel();
  ASSERT_TRUE(image->Allocate(7, 5, lm24RGB));  // unchanged: pixels and alpha kept
  EXPECT_TRUE(has_pattern(*image, 7, 5));
  EXPECT_TRUE(image->HasAlphaChannel());

  auto source = Make(7, 5, lm24RGB);
  source->AlphaChannel();
  // Size and format stay the same through this Assign, so only the pending reallocation it leaves
  // behind can explain the dropped alpha channel below.
  image->Assign(*source);
  ASSERT_TRUE(image->HasAlphaChannel());
  ASSERT_TRUE(image->Allocate(7, 5, lm24RGB));  // after Assign: new storage, alpha dropped
  EXPECT_FALSE(image->HasAlphaChannel());

  image->AlphaChannel();
  ASSERT_TRUE(image->Allocate(8, 5, lm24RGB));  // another size: new storage
  EXPECT_FALSE(image->HasAlphaChannel());

  image->AlphaChannel();
  // Moving to a platform bitmap and back keeps the alpha channel. It is the following Allocate,
  // though it asks for the same size and format, that replaces the storage.
  image->SetLocation(lmTBitmap);
  Place(*image);
  ASSERT_TRUE(image->HasAlphaChannel());
  ASSERT_TRUE(image->Allocate(8, 5, lm24RGB));  // after a location change: new storage
  EXPECT_FALSE(image->HasAlphaChannel());
}

TEST_P(BitmapAtLocation, RowWritesSurviveTheNextRowAndHeldRows) {
  auto image = Make(9, 6, lm8g);
  auto* row3 = static_cast<std::uint8_t*>(image->ScanLine(3));
  std::memset(row3, 33, 9);
  image->ScanLine(4);  // at lmFile this releases (writes back) the view of row 3
  EXPECT_EQ(static_cast<const std::uint8_t*>(image->ScanLine(3))[8], 33);

  // Rows taken with ScanLineEx stay valid side by side until FreeRow, whereas a ScanLine view
  // lasts only until the next ScanLine call.
  auto* a = static_cast<std::uint8_t*>(image->ScanLineEx(1));
  auto* b = static_cast<std::uint8_t*>(image->ScanLineEx(2));
  std::memset(a, 11, 9);
  std::memset(b, 22, 9);
  image->ScanLine(0);  // must not disturb the held rows
  image->FreeRow(1);
  image->FreeRow(2);
  image->FreeRow(5);  // never held: ignored
  EXPECT_EQ(image->Pixels8(8, 1), 11);
  EXPECT_EQ(image->Pixels8(8, 2), 22);
  // PixelPtr takes the row first and the column second, the reverse of Pixels8(x, y): this is
  // column 4 of row 2, hence 22.
  EXPECT_EQ(static_cast<std::uint8_t*>(image->PixelPtr(2, 4))[0], 22);

  // A row seen through ScanLine and then held and written through ScanLineEx keeps that write
  // when the next ScanLine releases views; so does a held row written through ScanLine.
  image->ScanLine(4);
  auto* held = static_cast<std::uint8_t*>(image->ScanLineEx(4));
  std::memset(held, 44, 9);
  image->FreeRow(4);
  // Both calls reach the same row, one through the held view and one through ScanLine. Bytes 0 and
  // 1 are written separately, so a view that overwrote the other's work would lose one of them.
  static_cast<std::uint8_t*>(image->ScanLineEx(3))[0] = 30;
  static_cast<std::uint8_t*>(image->ScanLine(3))[1] = 31;
  image->FreeRow(3);
  image->ScanLine(0);
  EXPECT_EQ(image->Pixels8(8, 4), 44);
  EXPECT_EQ(image->Pixels8(0, 3), 30);
  EXPECT_EQ(image->Pixels8(1, 3), 31);

  // A row first read through the const accessors and then written keeps the write.
  image->FillRect(0, 5, 8, 5, 4);
  // Moving to row 0 drops any view of row 5, so the const read below has to open a fresh one.
  image->ScanLine(0);
  EXPECT_EQ(std::as_const(*image).Pixels8(0, 5), 4);
  // This write follows a read of the same row. If the view were still treated as read-only, the 99
  // would be gone once ScanLine(0) releases it.
  image->SetPixels8(0, 5, 99);
  image->ScanLine(0);
  EXPECT_EQ(image->Pixels8(0, 5), 99);
  EXPECT_EQ(image->Pixels8(1, 5), 4);
}

// Going from 10x8 to 6x12 shrinks one side and grows the other, so the common part is 6x8 pixels.
// The content of the added rows 8 to 11 is not checked.
TEST_P(BitmapAtLocation, ResizingKeepsTheCommonPixelsAndTheAlphaChannel) {
  auto image = Make(10, 8, lm24RGB);
  write_pattern(*image);
  image->AlphaChannel().SetPixels8(2, 3, 77);

  image->SetWidth(6);
  image->SetHeight(12);
  EXPECT_EQ(image->Width(), 6);
  EXPECT_EQ(image->Height(), 12);
  EXPECT_EQ(image->Location(), GetParam());
  EXPECT_TRUE(has_pattern(*image, 6, 8));
  ASSERT_TRUE(image->HasAlphaChannel());
  EXPECT_EQ(image->AlphaChannel().Width(), 6);
  EXPECT_EQ(image->AlphaChannel().Height(), 12);
  EXPECT_EQ(image->AlphaPixel(2, 3), 77);
  // A new alpha channel starts at 255, and this corner of the common part was never written, so it
  // must still be opaque.
  EXPECT_EQ(image->AlphaPixel(5, 7), 255);

  image->SetWidth(0);  // an explicit empty size empties the image
  EXPECT_TRUE(image->IsEmpty());
}

TEST_P(BitmapAtLocation, AssignCopiesEverythingThatTravelsWithTheImage) {
  auto source = Make(5, 4, lm8p);
  write_pattern(*source);
  source->SetPaletteColor(3, CreateRGB(1, 2, 3));
  // Zero differs from the 255 a newly made alpha channel holds, so finding zeros in the target
  // proves that the channel was copied and not just created.
  source->AlphaChannel().Fill(0);
  source->SetRangeMax(200);
  source->SetChannelOffset(1, -4);
  source->SetContrast(12);
  source->SetBWConversion(0);

  auto dest = Make(5, 4, lm8p);  // same layout: at lmFile the file is copied in one pass
  dest->Assign(*source);
  EXPECT_EQ(dest->PixelFormat(), lm8p);
  EXPECT_TRUE(has_pattern(*dest, 5, 4));
  EXPECT_EQ(dest->GetPaletteColor(3), CreateRGB(1, 2, 3));
  ASSERT_TRUE(dest->HasAlphaChannel());
  EXPECT_TRUE(dest->AlphaChannel().IsAllZero());
  EXPECT_EQ(dest->RangeMax(), 200);
  EXPECT_EQ(dest->ChannelOffset(1), -4);
  EXPECT_TRUE(dest->ChannelOffsetUsed());
  EXPECT_EQ(dest->Contrast(), 12);
  EXPECT_EQ(dest->BWConversion(), 0);

  const TLMBitmap copy(*source);
  EXPECT_TRUE(has_pattern(copy, 5, 4));

  auto kept = Make(2, 2, lm24RGB);  // AssignImage keeps the target's own alpha channel
  kept->AlphaChannel().Fill(9);
  kept->AssignImage(*source);
  EXPECT_TRUE(has_pattern(*kept, 5, 4));
  EXPECT_EQ(kept->GetPaletteColor(3), CreateRGB(1, 2, 3));
  EXPECT_EQ(kept->AlphaPixel(0, 0), 9);

  auto noAlpha = Make(5, 4, lm8g);
  // The absence of an alpha channel is copied as well: dest had one from the first Assign and must
  // lose it here.
  dest->Assign(*noAlpha);
  EXPECT_FALSE(dest->HasAlphaChannel());
}

TEST_P(BitmapAtLocation, MoveToAndTheImageStack) {
  auto image = Make(6, 6, lm16g);
  write_pattern(*image);
  image->AlphaChannel();
  int changes = 0;
  image->OnChanged = [&](TLMBitmap&) { ++changes; };

  auto dest = Make(3, 3, lm8g);
  // The move replaces the target's own size and format and takes the alpha channel along, leaving
  // the source empty. Event handlers are not part of what moves.
  image->MoveTo(*dest);
  EXPECT_TRUE(image->IsEmpty());
  EXPECT_FALSE(image->HasAlphaChannel());
  EXPECT_EQ(dest->PixelFormat(), lm16g);
  EXPECT_TRUE(has_pattern(*dest, 6, 6));
  EXPECT_TRUE(dest->HasAlphaChannel());
  EXPECT_TRUE(image->OnChanged);  // events stay with their bitmap
  EXPECT_FALSE(dest->OnChanged);
  EXPECT_GT(changes, 0);

  dest->PushImage();
  EXPECT_TRUE(has_pattern(*dest, 6, 6));  // the content stays after a push
  // Both the pixels and the height are changed after the push, so PopImage has to bring back the
  // layout as well as the bytes. Only one image was pushed, so the second pop reports false.
  dest->Fill(0);
  dest->SetHeight(2);
  ASSERT_TRUE(dest->PopImage());
  EXPECT_EQ(dest->Height(), 6);
  EXPECT_TRUE(has_pattern(*dest, 6, 6));
  EXPECT_FALSE(dest->PopImage());
}

TEST_P(BitmapAtLocation, BitAlignmentRelaysRowsKeepingContent) {
  auto image = Make(3, 4, lm24RGB);
  write_pattern(*image);
  // At the start a row of 3 pixels takes 12 bytes; with 8-bit alignment it takes 9. The rows
  // therefore move within the storage and their content must move with them.
  image->SetBitAlignment(8);
  EXPECT_EQ(image->BitAlignment(), 8);
  EXPECT_EQ(image->RowLen(), 9);
  EXPECT_TRUE(has_pattern(*image, 3, 4));
  image->SetBitAlignment(12);  // not a whole number of bytes: ignored
  EXPECT_EQ(image->RowLen(), 9);
}

TEST_P(BitmapAtLocation, FillStoresEachFormatsValueAndTracksFullScale) {
  struct TCase {
    TLMPixelFormat format;
    double value;
    std::vector<std::uint8_t> pixel;  // expected bytes of one pixel (lm1g: of one row byte)
    bool full;
  };
  // The expected float bytes are copied from a real float, so they follow the byte order of the
  // machine.
  const float quarter = 0.25f;
  std::vector<std::uint8_t> quarterBytes(4);
  std::memcpy(quarterBytes.data(), &quarter, 4);
  const TCIELab whiteLab = RGB2CIELab(CreateRGB(255, 255, 255));
  // Colours are stored blue first, so clRed gives {0, 0, 255}. CMYK is stored inverted: white is
  // 255 in all four bytes and black has only the last at 0. In lmRGB48 an 8-bit value fills both
  // bytes, so 1 becomes 0x0101. 300 in lm8g leaves 300 - 256 = 44 and does not count as full
  // scale.
  const std::vector<TCase> cases = {
      {lm1g, 1, {0xFF}, true},
      {lm1g, 0, {0x00}, false},
      {lm8g, 255, {255}, true},
      {lm8g, 300, {44}, false},  // the low byte of the integer value
      {lm8p, 5, {5}, false},
      {lm16g, 65535, {0xFF, 0xFF}, true},
      {lm16g, 258, {0x02, 0x01}, false},
      {lm32f, 0.25, quarterBytes, false},
      {lm24RGB, clRed, {0, 0, 255}, false},
      {lm24RGB, clWhite, {255, 255, 255}, true},
      {lm32RGB, clRed, {0, 0, 255, 0}, false},
      {lmCMYK, clWhite, {255, 255, 255, 255}, true},
      {lmCMYK, clBlack, {255, 255, 255, 0}, false},
      {lmRGB48, RGBColor(1, 2, 3), {1, 1, 2, 2, 3, 3}, false},
      {lmCIELab,
       clWhite,
       {whiteLab.l, static_cast<std::uint8_t>(whiteLab.a), static_cast<std::uint8_t>(whiteLab.b)},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.format));
    SCOPED_TRACE(c.value);
    auto image = Make(17, 3, c.format);
    image->Fill(c.value);
    EXPECT_EQ(image->Full(), c.full);
    const std::size_t size = c.pixel.size();
    // Checked are the first pixel of row 0 and the last pixel of row 2, which at width 17 has
    // index 16. For lm1g the offset is byte 1, covering pixels 8 to 15, because the third byte
    // holds a single pixel and would not be filled as a whole.
    const std::int64_t lastPixel = c.format == lm1g ? 1 : 16 * std::int64_t(size);
    for (const auto& [row, offset] : {std::pair{0, std::int64_t{0}}, std::pair{2, lastPixel}}) {
      const auto* bytes = static_cast<const std::uint8_t*>(image->ScanLine(row)) + offset;
      EXPECT_EQ(std::vector<std::uint8_t>(bytes, bytes + size), c.pixel) << "row " << row;
    }
  }
}

TEST_P(BitmapAtLocation, FillRectClipsAndKeepsTheRestOfItsRows) {
  // FillRect takes left, top, right and bottom, with the right and bottom edges included.
  auto gray = Make(6, 5, lm8g);
  gray->Fill(1);
  gray->FillRect(-3, 3, 2, 99, 200);  // clipped to columns 0-2 and rows 3-4
  gray->FillRect(4, 4, 3, 4, 7);      // inverted: nothing
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x)
      EXPECT_EQ(gray->Pixels8(x, y), x <= 2 && y >= 3 ? 200 : 1) << x << "," << y;

  auto bits = Make(20, 2, lm1g);
  bits->Fill(0);
  // Columns 3 to 7 lie in the first byte and 8 to 12 in the second, so both bytes are filled only
  // in part and their other bits must survive.
  bits->FillRect(3, 1, 12, 1, 1);  // crosses a byte boundary at odd bit offsets
  for (int x = 0; x < 20; ++x) {
    EXPECT_FALSE(bits->PixelsBW(x, 0));
    EXPECT_EQ(bits->PixelsBW(x, 1), x >= 3 && x <= 12) << x;
  }

  auto color = Make(4, 4, lm24RGB);
  color->Fill(clWhite);
  // Painting white on a full white image must not clear the Full flag, while the blue fill below
  // must.
  color->FillRect(0, 0, 3, 0, clWhite);
  EXPECT_TRUE(color->Full());
  color->FillRect(0, 0, 3, 1, clBlue);  // whole rows
  EXPECT_FALSE(color->Full());
  EXPECT_EQ(color->Pixels(3, 1), CreateRGB(0, 0, 255));
  EXPECT_EQ(color->Pixels(3, 2), CreateRGB(255, 255, 255));
}

TEST_P(BitmapAtLocation, GenericPixelAccessConvertsPerFormat) {
  struct TCase {
    TLMPixelFormat format;
    TRGB written, read;
  };
  const TRGB white = CreateRGB(255, 255, 255);
  const TRGB sample = CreateRGB(100, 150, 200);
  // The gray formats store one weighted value, so the colour read back has this value in all three
  // channels.
  const std::uint8_t g = WeightedGray(sample);
  for (const TCase& c :
       {TCase{lm1g, CreateRGB(0, 0, 1), white}, TCase{lm1g, CreateRGB(0, 0, 0), TRGB{}},
        TCase{lm8g, sample, CreateRGB(g, g, g)}, TCase{lm16g, sample, CreateRGB(g, g, g)},
        TCase{lm32f, white, white}, TCase{lm24RGB, sample, sample}, TCase{lm32RGB, sample, sample},
        TCase{lmRGB48, sample, sample}, TCase{lmCMYK, CreateRGB(255, 0, 0), CreateRGB(255, 0, 0)},
        TCase{lmCIELab, white, CIELab2RGB(RGB2CIELab(white))}}) {
    SCOPED_TRACE(static_cast<int>(c.format));
    auto image = Make(11, 2, c.format);
    image->Fill(0);
    // In lm1g pixels 8 and 9 share a byte, so the neighbour check below would catch a write that
    // replaces the whole byte. Pixel (0, 0) serves as the reference for what Fill(0) left behind.
    image->SetPixels(9, 1, c.written);
    EXPECT_EQ(image->Pixels(9, 1), c.read);
    EXPECT_EQ(image->Pixels(8, 1), image->Pixels(0, 0));  // the neighbour is untouched
  }

  auto rgba = Make(2, 1, lm32RGB);
  rgba->SetPixels(1, 0, sample);
  // Writing a plain colour to a 32-bit image also sets the fourth byte, which Fill had left at 0
  // in the test above.
  EXPECT_EQ(rgba->Pixels32(1, 0).a, 255);
  auto rgb48 = Make(2, 1, lmRGB48);
  rgb48->SetPixels(0, 0, CreateRGB(1, 2, 3));
  // Each 8-bit value is multiplied by 257, which repeats its byte: 1, 2 and 3 become 257, 514 and
  // 771, and 255 would reach exactly 65535.
  EXPECT_EQ(rgb48->Pixels48(0, 0), (TRGB48{257, 514, 771}));
  auto floats = Make(2, 1, lm32f);
  floats->SetPixels32f(0, 0, 0.5f);
  // 0.5 times 255 is 127.5, which becomes 127.
  EXPECT_EQ(floats->Pixels(0, 0), CreateRGB(127, 127, 127));  // truncated, not rounded
  auto indexed = Make(2, 1, lm8p);
  indexed->SetPaletteColor(4, sample);
  indexed->SetPixels8(1, 0, 4);
  indexed->SetPixels(1, 0, white);  // palette images ignore colour writes
  EXPECT_EQ(indexed->Pixels(1, 0), sample);
}

TEST_P(BitmapAtLocation, AlphaChannelValuesAndFullFlag) {
  auto image = Make(4, 3, lm24RGB);
  TLMBitmap& alpha = image->AlphaChannel();
  EXPECT_TRUE(alpha.IsAlpha());
  EXPECT_EQ(alpha.PixelFormat(), lm8g);
  EXPECT_EQ(image->AlphaPixel(3, 2), 255);
  // SyncFull derives the flag from the pixels. Writing a lower value clears the flag at once, but
  // after the pixel is back at 255 the test calls SyncFull before it expects the flag to be set
  // again.
  alpha.SyncFull();
  EXPECT_TRUE(alpha.Full());
  EXPECT_EQ(&alpha.AlphaChannel(), &alpha);  // no alpha of its own

  image->SetAlphaPixel(1, 1, 254);
  EXPECT_FALSE(alpha.Full());
  alpha.SyncFull();
  EXPECT_FALSE(alpha.Full());
  image->SetAlphaPixel(1, 1, 255);
  alpha.SyncFull();
  EXPECT_TRUE(alpha.Full());
  EXPECT_FALSE(alpha.IsAllZero());
  alpha.Fill(0);
  EXPECT_TRUE(alpha.IsAllZero());

  alpha.FreeAlphaChannel();  // on the alpha channel itself: nothing
  // Ownership passes to the caller, and the bitmap stops being marked as an alpha channel.
  // ReplaceAlphaChannel takes ownership back, after which the image's channel carries the mark
  // again.
  std::unique_ptr<TLMBitmap> detached = image->DetachAlphaChannel(false);
  ASSERT_NE(detached, nullptr);
  EXPECT_FALSE(image->HasAlphaChannel());
  EXPECT_FALSE(detached->IsAlpha());
  image->ReplaceAlphaChannel(std::move(detached));
  EXPECT_TRUE(image->AlphaChannel().IsAlpha());
  image->FreeAlphaChannel();
  EXPECT_FALSE(image->HasAlphaChannel());
}

// The round trip has to keep pixels, palette and alpha channel in both directions. An 8-bit
// palette image is used because the platform bitmap has a matching layout, so the format can stay
// lm8p.
TEST_P(BitmapAtLocation, MovingToAPlatformBitmapAndBackKeepsTheImage) {
  auto image = Make(5, 3, lm8p);
  write_pattern(*image);
  image->SetPaletteColor(7, CreateRGB(9, 8, 7));
  image->AlphaChannel().SetPixels8(4, 2, 10);

  image->SetLocation(lmTBitmap);
  EXPECT_EQ(image->Location(), lmTBitmap);
  EXPECT_EQ(image->PixelFormat(), lm8p);
  EXPECT_TRUE(has_pattern(*image, 5, 3));
  EXPECT_EQ(image->GetPaletteColor(7), CreateRGB(9, 8, 7));
  // The platform colour table stores blue first, so red 9, green 8, blue 7 appears as {7, 8, 9,
  // 0}.
  EXPECT_EQ(image->VclBitmap().ColorTable()[7], (TRGBQuad{7, 8, 9, 0}));
  EXPECT_EQ(image->AlphaPixel(4, 2), 10);

  Place(*image);
  EXPECT_EQ(image->Location(), GetParam());
  EXPECT_TRUE(has_pattern(*image, 5, 3));
  EXPECT_EQ(image->GetPaletteColor(7), CreateRGB(9, 8, 7));
  EXPECT_EQ(image->AlphaPixel(4, 2), 10);
}

// Each TEST_P above runs twice, once per location. The generated name becomes part of the test
// name and so must consist of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Storage, BitmapAtLocation, ::testing::Values(lmMemory, lmFile),
                         [](const auto& info) {
                           return info.param == lmMemory ? "Memory" : "File";
                         });

// ---- geometry and the storage rule --------------------------------------------------------------

TEST(TLMBitmap, RowLengthFollowsTheBitAlignment) {
  struct TCase {
    int width;
    TLMPixelFormat format;
    int alignment;
    std::int64_t rowLen;
  };
  // The bits of a row are rounded up to the alignment: 3 pixels of 24 bits are 72 bits, which
  // become 96 bits or 12 bytes at 32. 9 one-bit pixels at 8 become 16 bits, and one pixel of 48
  // bits at 32 becomes 64.
  for (const TCase c : {TCase{3, lm24RGB, 32, 12}, TCase{3, lm24RGB, 8, 9}, TCase{1, lm1g, 32, 4},
                        TCase{9, lm1g, 8, 2}, TCase{5, lm16g, 16, 10}, TCase{1, lmRGB48, 32, 8}}) {
    TLMBitmap image;
    image.SetLocation(lmMemory);
    image.SetBitAlignment(c.alignment);
    ASSERT_TRUE(image.Allocate(c.width, 2, c.format));
    EXPECT_EQ(image.RowLen(), c.rowLen) << c.width << " px, alignment " << c.alignment;
  }
}

TEST(TLMBitmap, RefusedAllocationsLeaveAnEmptyImage) {
  test::TStorageSettingsGuard guard;
  struct TCase {
    int width, height;
    TLMPixelFormat format;
  };
  // The product of the two largest sizes exceeds 64 bits, so the size must be refused without
  // relying on a wrapped result. The last case has a single row of 400,000,000 x 6 = 2.4 billion
  // bytes, above the 2,147,483,648 of 2 GiB.
  for (const TCase c :
       {TCase{0, 10, lm24RGB}, TCase{10, 0, lm24RGB}, TCase{-1, 5, lm8g}, TCase{5, 5, lmNull},
        TCase{std::numeric_limits<int>::max(), std::numeric_limits<int>::max(), lmRGB48},
        TCase{400'000'000, 1, lmRGB48}}) {  // one row past 2 GiB
    // The image starts out with pixels, so the checks below show that a refusal also gives up what
    // was there before.
    TLMBitmap image(3, 3, lm24RGB);
    EXPECT_FALSE(image.Allocate(c.width, c.height, c.format)) << c.width << "x" << c.height;
    EXPECT_EQ(image.Width(), 0);
    EXPECT_EQ(image.Height(), 0);
    EXPECT_TRUE(image.IsEmpty());
    EXPECT_EQ(image.ScanLine(0), nullptr);
    EXPECT_FALSE(image.Allocate(c.width, c.height, c.format));  // never "kept" as allocated
  }

  // The limit itself is still allowed: 10x10 is exactly 100 pixels, 11x10 is 110 and is refused.
  // The refusal also empties the image that the first call had allocated.
  GlobalSettings().MaxDecodedPixels = 100;
  TLMBitmap limited;
  EXPECT_TRUE(limited.Allocate(10, 10, lm8g));
  EXPECT_FALSE(limited.Allocate(11, 10, lm8g));
  EXPECT_EQ(limited.Width(), 0);
}

TEST(TLMBitmap, SizeDecidesBetweenMemoryAndFileWhateverWasAsked) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.Path().string();
  // Set before the bitmaps below are made, because each takes this default as its own MinFileSize.
  GlobalSettings().DefaultMinFileSize = 1000;

  TLMBitmap large;
  EXPECT_EQ(large.MinFileSize(), 1000);
  large.SetLocation(lmMemory);
  // 100 rows of 300 bytes are far above the threshold of 1000, so the request for memory is
  // overruled.
  ASSERT_TRUE(large.Allocate(100, 100, lm24RGB));  // 30000 bytes
  EXPECT_EQ(large.Location(), lmFile);

  TLMBitmap small;
  // A bitmap reports lmFile before its first allocation; the size then decides where the pixels
  // really go.
  EXPECT_EQ(small.Location(), lmFile);
  // Rows of 30 bytes are padded to 32, which makes 320 bytes in all, below the threshold.
  ASSERT_TRUE(small.Allocate(10, 10, lm24RGB));  // 320 bytes
  EXPECT_EQ(small.Location(), lmMemory);

  small.SetLocation(lmFile);  // the size rule sends it straight back: nothing moves
  EXPECT_EQ(small.Location(), lmMemory);
}

// The order of attempts is one block, then segments, then a temporary file. The block limit is
// lowered step by step so that each stage fails in turn, and the two settings then switch off a
// single stage.
TEST(TLMBitmap, MemoryFallsBackToSegmentsThenToAFile) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.Path().string();
  SetMaxStorageBlockSize(1'000'000);  // one 3 MB block cannot be had, 750 KB segments can

  TLMBitmap image;
  image.SetLocation(lmMemory);
  ASSERT_TRUE(image.Allocate(1000, 1000, lm24RGB));
  EXPECT_EQ(image.Location(), lmMemory);
  EXPECT_EQ(image.SegmentCount(), 4);
  // 250 rows of 3000 bytes make 750,000 bytes per segment, which fits under the limit of
  // 1,000,000, and four of them cover the 1000 rows.
  EXPECT_EQ(image.SegmentRows(), 250);
  // The pattern covers all rows, so a wrong step from one segment to the next would be found.
  write_pattern(image);
  EXPECT_TRUE(has_pattern(image, 1000, 1000));

  SetMaxStorageBlockSize(500'000);  // segments fail too
  TLMBitmap spilled;
  spilled.SetLocation(lmMemory);
  ASSERT_TRUE(spilled.Allocate(1000, 1000, lm24RGB));
  EXPECT_EQ(spilled.Location(), lmFile);
  EXPECT_EQ(spilled.SegmentCount(), 0);

  // With the last stage switched off, the failure has to be reported to the caller.
  GlobalSettings().FileStorageFallback = false;
  TLMBitmap refused;
  refused.SetLocation(lmMemory);
  EXPECT_FALSE(refused.Allocate(1000, 1000, lm24RGB));
  EXPECT_TRUE(refused.IsEmpty());

  // The file stage is allowed again and the limit of 500,000 still holds, so the result depends on
  // skipping the segments.
  GlobalSettings().FileStorageFallback = true;
  GlobalSettings().SegmentedMemory = false;
  TLMBitmap noSegments;
  noSegments.SetLocation(lmMemory);
  ASSERT_TRUE(noSegments.Allocate(1000, 400, lm24RGB));  // 1.2 MB block refused, no segments
  EXPECT_EQ(noSegments.Location(), lmFile);
}

TEST(TLMBitmap, UnusableTemporaryFolderFallsBackToMemory) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.File("missing");
  TLMBitmap image;
  image.SetMinFileSize(100);
  // The image needs 200 x 600 = 120,000 bytes, above the threshold of 100, so a file is tried
  // first. It cannot be created in a folder that does not exist.
  ASSERT_TRUE(image.Allocate(200, 200, lm24RGB));
  EXPECT_EQ(image.Location(), lmMemory);

  SetMaxStorageBlockSize(1000);  // and when memory fails as well: a clean refusal
  TLMBitmap nowhere;
  nowhere.SetMinFileSize(100);
  EXPECT_FALSE(nowhere.Allocate(200, 200, lm24RGB));
  EXPECT_TRUE(nowhere.IsEmpty());
}

// ---- platform bitmaps and caller memory ---------------------------------------------------------

TEST(TLMBitmap, PlatformBitmapLocationMapsFormats) {
  TLMBitmap image;
  image.SetLocation(lmTBitmap);
  ASSERT_TRUE(image.Allocate(5, 4, lm16g));
  // Platform bitmaps have no 16-bit gray layout, so the image becomes 8-bit gray and its format
  // reports what was really allocated. The formats in the loop below have no substitute and are
  // refused.
  EXPECT_EQ(image.PixelFormat(), lm8g);
  EXPECT_EQ(image.BitCount(), 8);
  EXPECT_TRUE(image.VclBitmap().IsGrayColorTable());
  for (const TLMPixelFormat format : {lm32f, lmCMYK, lmRGB48, lmCIELab}) {
    EXPECT_FALSE(image.Allocate(5, 4, format));
    EXPECT_EQ(image.Width(), 0);
  }
  ASSERT_TRUE(image.Allocate(5, 4, lm32RGB));
  EXPECT_EQ(image.VclBitmap().PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(image.RowLen(), 20);

  TLMBitmap wide(4, 2, lm16g);  // moving a 16-bit image there keeps its high bytes
  wide.SetPixels16(3, 1, 0xAB12);
  wide.SetLocation(lmTBitmap);
  EXPECT_EQ(wide.PixelFormat(), lm8g);
  // 0xAB12 is reduced to its high byte 0xAB; the low byte 0x12 is lost for good.
  EXPECT_EQ(wide.Pixels8(3, 1), 0xAB);
  TLMBitmap floats(4, 2, lm32f);
  floats.SetLocation(lmTBitmap);  // no platform layout: the image stays where it was
  EXPECT_EQ(floats.Location(), lmMemory);
  EXPECT_EQ(floats.PixelFormat(), lm32f);
}

TEST(TLMBitmap, EncapsulatedPlatformBitmapIsTheTruth) {
  // Declared outside the block, so that it outlives the image that only borrows it.
  TBitmap platform(6, 4, TPixelFormat::pf8bit);
  platform.SetColorTableEntry(1, TRGBQuad{0, 0, 255, 0});  // no longer a gray ramp
  {
    TLMBitmap image;
    image.EncapsulateTBitmap(platform, true);
    EXPECT_EQ(image.Location(), lmTBitmap);
    // With entry 1 set to red the colour table is no gray ramp, so the 8-bit bitmap is taken as a
    // palette image and not as lm8g.
    EXPECT_EQ(image.PixelFormat(), lm8p);
    EXPECT_EQ(image.GetPaletteColor(1), CreateRGB(255, 0, 0));
    image.AlphaChannel();

    platform.SetSize(9, 7);  // changed behind the image's back
    platform.ScanLine(6)[8] = 42;
    // The size is taken from the platform bitmap as it is now, not from a copy made at
    // encapsulation. The alpha channel follows to 9 columns, and the pixels it gains are opaque.
    EXPECT_EQ(image.Width(), 9);
    EXPECT_EQ(image.Pixels8(8, 6), 42);
    EXPECT_EQ(image.AlphaChannel().Width(), 9);
    EXPECT_EQ(image.AlphaPixel(8, 6), 255);

    image.SetPaletteColor(2, CreateRGB(1, 2, 3));
    EXPECT_EQ(platform.ColorTable()[2], (TRGBQuad{3, 2, 1, 0}));
    image.SetAlphaPixel(1, 1, 5);
    image.SetWidth(3);  // resizes the caller's bitmap in place, and the alpha channel with it
    EXPECT_EQ(platform.Width(), 3);
    EXPECT_EQ(image.AlphaChannel().Width(), 3);
    // Pixel (1, 1) lies within the 3 columns that remain, so its value must survive the resize.
    EXPECT_EQ(image.AlphaPixel(1, 1), 5);
  }
  EXPECT_EQ(platform.Height(), 7);  // not freed with the image
  EXPECT_EQ(platform.ColorTable()[2], (TRGBQuad{3, 2, 1, 0}));
}

TEST(TLMBitmap, BlocksAreBottomUpAndCallerMemoryKeepsItsRowOrder) {
  TLMBitmap owned(5, 3, lm8g);  // the device-independent layout other parts hand on as it is
  ASSERT_EQ(owned.Location(), lmMemory);
  const auto* row0 = static_cast<std::uint8_t*>(owned.ScanLine(0));
  // Row 0 lies one row length above row 1 in memory, so rows run from the bottom up and code that
  // steps through them must expect a negative stride.
  EXPECT_EQ(row0 - static_cast<std::uint8_t*>(owned.ScanLine(1)), owned.RowLen());
  // The last row has the lowest address, so it marks the start of the block, which is aligned to
  // 64 bytes.
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(owned.ScanLine(2)) % 64, 0u);
  EXPECT_FALSE(owned.TopDown());

  std::vector<std::uint8_t> buffer(4 * 3);
  for (const bool topDown : {true, false}) {
    TLMBitmap image;
    ASSERT_TRUE(image.EncapsulateMemory(buffer.data(), 3, 3, lm8g, true, topDown));
    EXPECT_EQ(image.TopDown(), topDown);
    EXPECT_EQ(image.RowLen(), 4);
    // Rows of 3 pixels are padded to 4 bytes. Bottom-up, row 0 is the last in the buffer, at 2 x 4
    // = 8, and row 2 is at its start.
    EXPECT_EQ(image.ScanLine(0), buffer.data() + (topDown ? 0 : 8));
    EXPECT_EQ(image.ScanLine(2), buffer.data() + (topDown ? 8 : 0));
  }
  TLMBitmap image;
  EXPECT_FALSE(image.EncapsulateMemory(nullptr, 3, 3, lm8g, true, false));
  EXPECT_FALSE(image.EncapsulateMemory(buffer.data(), 0, 3, lm8g, true, false));
}

// A fill of caller memory writes every row with its padding, in either row order, and nothing
// around the block.
TEST(TLMBitmap, FillOfCallerMemoryStaysInsideTheBlock) {
  for (const bool topDown : {true, false}) {
    // Three rows of 4 bytes sit between two guard areas of 4 bytes, whose 0xAA values reveal any
    // write outside the block.
    std::vector<std::uint8_t> buffer(4 + 4 * 3 + 4, 0xAA);
    TLMBitmap image;
    ASSERT_TRUE(image.EncapsulateMemory(buffer.data() + 4, 3, 3, lm8g, true, topDown));
    image.Fill(7);
    // The fourth byte of each row is padding, which the fill sets to 0 and not to the fill value.
    const std::vector<std::uint8_t> expected = {0xAA, 0xAA, 0xAA, 0xAA, 7, 7, 7, 0, 7, 7, 7, 0, 7, 7, 7, 0,
                                                0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_EQ(buffer, expected) << topDown;
  }
}

// ---- virtual bitmaps, change tracking, the drawing surface --------------------------------------

TEST(TLMBitmap, VirtualBitmapsProducePixelsOnDemand) {
  TLMBitmap image;
  image.OnVirtualPixel = [](TLMBitmap&, int x, int y, void* pixel) {
    *static_cast<std::uint8_t*>(pixel) = static_cast<std::uint8_t>(x * 10 + y);
  };
  // Setting the handler is enough to make the bitmap virtual, even before it has a size.
  EXPECT_TRUE(image.IsVirtual());
  ASSERT_TRUE(image.Allocate(8, 3, lm8g));
  const auto* run = static_cast<const std::uint8_t*>(image.PixelPtr(2, 5, 3));
  // The run starts at row 2, column 5 and holds 3 pixels. The handler gives 5 x 10 + 2 = 52 for
  // the first and 7 x 10 + 2 = 72 for the third.
  EXPECT_EQ(run[0], 52);
  EXPECT_EQ(run[2], 72);
  EXPECT_EQ(image.Pixels8(7, 1), 71);
  image.SetLocation(lmTBitmap);  // virtual bitmaps stay where they are
  EXPECT_EQ(image.Location(), lmFile);

  struct TCountingProvider : TLMVirtualBitmapProvider {
    int Calls = 0;
    // One call delivers count neighbouring pixels of a row, starting at col, in the format of the
    // bitmap, here lm24RGB.
    void ReadPixels(const TLMBitmap&, int row, int col, int count, void* buffer) override {
      ++Calls;
      for (int i = 0; i < count; ++i)
        static_cast<TRGB*>(buffer)[i] =
            CreateRGB(static_cast<std::uint8_t>(col + i), 0, static_cast<std::uint8_t>(row));
    }
  } provider;
  TLMBitmap provided;
  // The bitmap gets only a pointer. The provider is declared first and is therefore destroyed
  // after the bitmap.
  provided.SetVirtualProvider(&provider);
  ASSERT_TRUE(provided.Allocate(100, 10, lm24RGB));
  const auto* row = static_cast<const TRGB*>(provided.ScanLine(9));
  EXPECT_EQ(row[99], CreateRGB(99, 0, 9));
  EXPECT_EQ(provider.Calls, 1);  // a whole row in one call
}

TEST(TLMBitmap, ChangesAreTrackedAndCanBeCleared) {
  TLMBitmap image;
  int events = 0;
  image.OnChanged = [&](TLMBitmap& sender) {
    EXPECT_EQ(&sender, &image);
    ++events;
  };
  ASSERT_TRUE(image.Allocate(2, 2, lm8g));
  image.Fill(3);
  // Allocate and Fill each raise one event.
  EXPECT_EQ(events, 2);
  EXPECT_TRUE(image.Modified());
  // Clearing the flag is silent, while setting it counts as a change and raises an event.
  image.SetModified(false);
  EXPECT_FALSE(image.Modified());
  EXPECT_EQ(events, 2);
  image.SetModified(true);
  EXPECT_EQ(events, 3);
}

TEST(TLMDibbitmap, FixedSizeSurfaceWithoutPalette) {
  TLMDibbitmap surface;
  EXPECT_FALSE(surface.Allocate(4, 4, lm8g));
  ASSERT_TRUE(surface.AllocateFilled(5, 3, clRed, 255));
  EXPECT_EQ(surface.PixelFormat(), lm24RGB);
  // 5 pixels take 15 bytes, padded to 16.
  EXPECT_EQ(surface.RowLen(), 16);
  EXPECT_EQ(static_cast<const TRGB*>(surface.ScanLine(2))[4], CreateRGB(255, 0, 0));
  EXPECT_EQ(surface.PaletteLength(), 0);
  EXPECT_EQ(surface.Palette(), nullptr);
  // Both setters are called through member pointers so that one loop can check that each throws.
  // ADD_FAILURE is reached only when no exception came.
  for (auto resize : {&TLMDibbitmap::SetWidth, &TLMDibbitmap::SetHeight}) {
    try {
      (surface.*resize)(10);
      ADD_FAILURE() << "resized";
    } catch (const ELMException& e) {
      EXPECT_EQ(e.Message(), "Cannot resize TLMDibBitmap");
    }
  }

  // A surface can be copied into another surface, and a bitmap can take its rows as an lm24RGB
  // image. In both cases the last pixel of the last row is compared, which a wrong row length
  // would miss.
  TLMDibbitmap copy;
  copy.Assign(surface);
  EXPECT_EQ(static_cast<const TRGB*>(copy.ScanLine(2))[4], CreateRGB(255, 0, 0));
  TLMBitmap image;
  image.Assign(surface);  // a bitmap takes the surface's rows
  EXPECT_EQ(image.PixelFormat(), lm24RGB);
  EXPECT_EQ(image.Pixels(4, 2), CreateRGB(255, 0, 0));
  copy.Assign(image);  // only from another surface
  EXPECT_EQ(copy.Width(), 5);
}

}  // namespace
}  // namespace lumora
