// System colours resolve through the toolkit's hook when set, else through fixed values.
#include "platform/colors.h"

#include <gtest/gtest.h>

namespace lumora {
namespace {

TEST(Colors, PlainAndSystemColors) {
  EXPECT_EQ(ColorToRGB(clRed), 0x0000FF);
  EXPECT_EQ(GetRValue(RGBColor(1, 2, 3)), 1);
  EXPECT_EQ(GetBValue(RGBColor(1, 2, 3)), 3);
  EXPECT_EQ(ColorToRGB(clWindow), 0xFFFFFF);  // fallback without a hook
  SetSystemColorHook([](int index) { return index == 15 ? RGBColor(1, 2, 3) : clBlack; });
  EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(1, 2, 3));
  SetSystemColorHook(nullptr);
  EXPECT_EQ(ColorToRGB(clBtnFace), RGBColor(240, 240, 240));
}

}  // namespace
}  // namespace lumora
