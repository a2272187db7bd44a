// The platform bitmap: the QImage-compatible layout (top-down, 32-bit aligned stride), content kept
// across resizes, layout conversions, colour tables and the change counter owners rely on.
#include "platform/platformbitmap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace lumora {
namespace {

// Checks the bitmap through its raw bytes: the tests write pixels via ScanLine, change the size or
// layout, and read the bytes again at hand-computed offsets. The conversion test is one chain, 8
// to 32 to 24 to 1 and back to 8 bits, so each step starts from the pixels the step before it
// left.
TEST(TLMPlatformBitmap, LayoutIsTopDownWithAlignedStride) {
  struct TCase {
    TPixelFormat format;
    int width;
    std::int64_t stride;
    std::size_t tableSize;
  };
  // Rows are rounded up to a multiple of 4 bytes: 33 one-bit pixels need 5 bytes and take 8, while
  // 3 pixels of 24 bits need 9 and take 12.
  for (const TCase c :
       {TCase{TPixelFormat::pf1bit, 33, 8, 2}, TCase{TPixelFormat::pf8bit, 5, 8, 256},
        TCase{TPixelFormat::pf24bit, 3, 12, 0}, TCase{TPixelFormat::pf32bit, 3, 12, 0}}) {
    TLMPlatformBitmap bitmap(c.width, 4, c.format);
    EXPECT_EQ(bitmap.Stride(), c.stride);
    EXPECT_EQ(bitmap.ScanLine(3), bitmap.Bits() + 3 * c.stride);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(bitmap.Bits()) % 4, 0u);
    EXPECT_EQ(bitmap.ColorTable().size(), c.tableSize);
  }
  EXPECT_TRUE(TLMPlatformBitmap(1, 1, TPixelFormat::pf8bit).IsGrayColorTable());
  EXPECT_EQ(TLMPlatformBitmap().PixelFormat(), TPixelFormat::pfDevice);
  EXPECT_TRUE(TLMPlatformBitmap(0, 5, TPixelFormat::pf24bit).Empty());
}

TEST(TLMPlatformBitmap, ResizeKeepsTopLeftAndZeroFillsTheRest) {
  TLMPlatformBitmap bitmap(3, 2, TPixelFormat::pf24bit);
  // Nine bytes are the three pixels of the row without its padding, so after widening to 4, byte 9
  // starts the new pixel and must be zero.
  std::memset(bitmap.ScanLine(1), 0x44, 9);
  const auto before = bitmap.ChangeCount();
  bitmap.SetSize(4, 3);
  EXPECT_GT(bitmap.ChangeCount(), before);
  EXPECT_EQ(bitmap.ScanLine(1)[8], 0x44);
  EXPECT_EQ(bitmap.ScanLine(1)[9], 0);
  EXPECT_EQ(bitmap.ScanLine(2)[0], 0);
  bitmap.SetWidth(1);
  EXPECT_EQ(bitmap.ScanLine(1)[2], 0x44);
}

TEST(TLMPlatformBitmap, LayoutChangesConvertPixels) {
  TLMPlatformBitmap bitmap(2, 1, TPixelFormat::pf8bit);
  bitmap.SetColorTableEntry(7, TRGBQuad{10, 20, 30, 0});
  bitmap.ScanLine(0)[0] = 7;
  bitmap.ScanLine(0)[1] = 200;
  EXPECT_FALSE(bitmap.IsGrayColorTable());

  bitmap.SetPixelFormat(TPixelFormat::pf32bit);
  EXPECT_EQ(bitmap.ColorTable().size(), 0u);
  EXPECT_EQ(bitmap.ScanLine(0)[0], 10);
  EXPECT_EQ(bitmap.ScanLine(0)[2], 30);
  // Entry 200 was not changed, so it still gives the gray level 200.
  EXPECT_EQ(bitmap.ScanLine(0)[4], 200);

  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  EXPECT_EQ(bitmap.ScanLine(0)[3], 200);
  bitmap.SetPixelFormat(TPixelFormat::pf1bit);  // by luminance: dark pixel 0, light pixel 1
  // The leftmost pixel is the highest bit, so 0x40 under the mask 0xC0 reads as 0, then 1.
  EXPECT_EQ(bitmap.ScanLine(0)[0] & 0xC0, 0x40);

  bitmap.SetPixelFormat(TPixelFormat::pf8bit);  // indexes keep their colours
  EXPECT_EQ(bitmap.ScanLine(0)[1], 1);
  EXPECT_EQ(bitmap.ColorTable()[1], (TRGBQuad{255, 255, 255, 0}));

  TLMPlatformBitmap copy;
  copy.Assign(bitmap);
  EXPECT_EQ(copy.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(copy.ScanLine(0)[1], 1);
  EXPECT_EQ(copy.ColorTable()[1], bitmap.ColorTable()[1]);
  copy.SetColorTableEntry(300, TRGBQuad{});  // outside the table: ignored
}

}  // namespace
}  // namespace lumora
