// Resolution of system colours: through the hook when one is set, else the classic fixed values.
#include "platform/colors.h"

#include <array>
#include <mutex>
#include <utility>

namespace lumora {

namespace {

// Turns a colour value into plain 24-bit RGB. Ordinary colours are only masked; those carrying the
// system marker hold an index in their low byte, which goes to the installed hook or, without one,
// picks an entry of this table by position. One mutex covers both installing and calling the hook.
constexpr std::array<TColor, kSystemColorCount> kFallbackSystemColors = {
    RGBColor(200, 200, 200), RGBColor(0, 0, 0),       RGBColor(153, 180, 209),
    RGBColor(191, 205, 219), RGBColor(240, 240, 240), RGBColor(255, 255, 255),
    RGBColor(100, 100, 100), RGBColor(0, 0, 0),       RGBColor(0, 0, 0),
    RGBColor(0, 0, 0),       RGBColor(180, 180, 180), RGBColor(244, 247, 252),
    RGBColor(171, 171, 171), RGBColor(0, 120, 215),   RGBColor(255, 255, 255),
    RGBColor(240, 240, 240), RGBColor(160, 160, 160), RGBColor(109, 109, 109),
    RGBColor(0, 0, 0),       RGBColor(67, 78, 84),    RGBColor(255, 255, 255),
    RGBColor(105, 105, 105), RGBColor(227, 227, 227), RGBColor(0, 0, 0),
    RGBColor(255, 255, 225), RGBColor(0, 0, 0),       RGBColor(0, 102, 204),
    RGBColor(185, 209, 234), RGBColor(215, 228, 242), RGBColor(0, 120, 215),
    RGBColor(240, 240, 240)};

std::mutex& hook_mutex() {
  static std::mutex mutex;
  return mutex;
}

TSystemColorHook& hook() {
  static TSystemColorHook instance;
  return instance;
}

}  // namespace

void SetSystemColorHook(TSystemColorHook newHook) {
  std::lock_guard lock(hook_mutex());
  hook() = std::move(newHook);
}

TColor ColorToRGB(TColor color) {
  if ((color & clSystemColor) != clSystemColor) return color & 0x00FFFFFF;
  const int index = color & 0xFF;
  {
    // The lock stays held during the call, so the hook cannot be replaced while it runs. It must
    // not itself set a hook or resolve a system colour, because std::mutex is not recursive.
    std::lock_guard lock(hook_mutex());
    if (hook()) return hook()(index) & 0x00FFFFFF;
  }
  // The index can reach 255, so one past the table gives black.
  return index < kSystemColorCount ? kFallbackSystemColors[static_cast<std::size_t>(index)] : clBlack;
}

}  // namespace lumora
