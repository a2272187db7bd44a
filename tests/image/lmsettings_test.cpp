// Process-wide settings: the thread-count rule at its boundary, the core count, and our
// decoded-size limit, which must change nothing while it is at its default.
#include "image/lmsettings.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace lumora {
namespace {

// ThreadCount gives one thread below MinThreadPixels and min(MaxThreads, ProcessorCores()) from
// that value on: 255 x 257 is 65535 pixels, one short, while 256 x 256 is exactly 65536.
TEST(GlobalSettings, ThreadCountSwitchesAtMinThreadPixels) {
  auto& settings = GlobalSettings();
  ASSERT_EQ(settings.MinThreadPixels, 65536);
  ASSERT_EQ(settings.MaxThreads, 4);
  EXPECT_GE(ProcessorCores(), 1);
  EXPECT_EQ(ThreadCount(255, 257), 1);  // 65535 pixels
  EXPECT_EQ(ThreadCount(256, 256), std::min(4, ProcessorCores()));
  EXPECT_EQ(ThreadCount(100000, 100000), std::min(4, ProcessorCores()));  // no 32-bit wrap

  // The settings object is shared by the whole process, so the old value is put back below; a
  // leftover 1 would fail the MaxThreads check above on a repeated run.
  const int saved = settings.MaxThreads;
  settings.MaxThreads = 1;
  EXPECT_EQ(ThreadCount(4000, 3000), 1);
  settings.MaxThreads = saved;
}

TEST(GlobalSettings, SameObjectAndCountedCoresKept) {
  EXPECT_EQ(&GlobalSettings(), &GlobalSettings());
  const int cores = ProcessorCores();
  EXPECT_EQ(GlobalSettings().ProcessorCoreCount, cores);
}

TEST(GlobalSettings, DecodedSizeLimit) {
  auto& settings = GlobalSettings();
  // On by default: above any camera picture, below what a small hostile file announces.
  ASSERT_EQ(settings.MaxDecodedPixels, 256'000'000);
  EXPECT_TRUE(settings.DecodedSizeAllowed(16000, 16000));
  EXPECT_TRUE(settings.DecodedSizeAllowed(24000, 10000));
  EXPECT_FALSE(settings.DecodedSizeAllowed(16001, 16000));
  EXPECT_FALSE(settings.DecodedSizeAllowed(65500, 65500));
  settings.MaxDecodedPixels = 0;
  EXPECT_TRUE(settings.DecodedSizeAllowed(100000, 100000));
  EXPECT_TRUE(settings.DecodedSizeAllowed(std::int64_t{1} << 40, std::int64_t{1} << 40));
  EXPECT_FALSE(settings.DecodedSizeAllowed(-1, 10));
  settings.MaxDecodedPixels = 1000;
  EXPECT_TRUE(settings.DecodedSizeAllowed(10, 100));
  EXPECT_FALSE(settings.DecodedSizeAllowed(10, 101));
  EXPECT_FALSE(settings.DecodedSizeAllowed(std::int64_t{1} << 40, std::int64_t{1} << 40));
  settings.MaxDecodedPixels = TLMLumoraGlobalSettings::kDefaultMaxDecodedPixels;
}

TEST(GlobalSettings, DialogFontFallbackAndCenterHook) {
  auto& font = GlobalSettings().DialogFont();
  EXPECT_EQ(font.Height, -12);
  EXPECT_EQ(font.Charset, 1);
  EXPECT_EQ(&font, &GlobalSettings().DialogFont());

  TLMWindowHandle centred = nullptr;
  int marker = 0;
  // The hook captures locals by reference, so it must be cleared before this test returns.
  GlobalSettings().OnCenterWindow = [&](TLMWindowHandle w) { centred = w; };
  CenterWindow(&marker);
  EXPECT_EQ(centred, &marker);
  GlobalSettings().OnCenterWindow = nullptr;
}

}  // namespace
}  // namespace lumora
