// Transparency masks into alpha channels: 1-bit masks become 0 / 255, the mask's Full flag travels,
// and no mask means opaque; at memory and at file storage.
#include <gtest/gtest.h>

#include <limits>

#include "image/lmmask.h"
#include "image/lmxbitmaps.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

TEST(CopyFromTLMMask, MasksBecomeAlphaChannels) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  GlobalSettings().TempDirectory = scratch.Path().string();
  for (const TLMLocation location : {TLMLocation::lmMemory, TLMLocation::lmFile}) {
    TLMMask mask(10, 2, 1);
    mask.SetPixel(3, 1, 1);
    TLMBitmap image;
    image.SetMinFileSize(location == TLMLocation::lmFile ? 0 : std::numeric_limits<std::int64_t>::max());
    ASSERT_TRUE(image.Allocate(10, 2, lm24RGB));
    TLMBitmap& alpha = image.AlphaChannel();
    alpha.SetMinFileSize(image.MinFileSize());
    alpha.CopyFromTLMMask(&mask);
    EXPECT_EQ(alpha.PixelFormat(), lm8g);
    EXPECT_EQ(alpha.Pixels8(3, 1), 255);
    EXPECT_EQ(alpha.Pixels8(4, 1), 0);
    EXPECT_FALSE(alpha.Full());

    TLMMask opaque(4, 4, 8);
    opaque.Fill(255);
    opaque.SetFull(true);
    alpha.CopyFromTLMMask(&opaque);
    EXPECT_EQ(alpha.Width(), 4);
    EXPECT_TRUE(alpha.Full());

    alpha.CopyFromTLMMask(nullptr);
    EXPECT_EQ(alpha.Pixels8(2, 2), 255);
    EXPECT_TRUE(alpha.Full());
  }
}

}  // namespace
}  // namespace lumora
