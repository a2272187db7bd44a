// The process-wide settings object and the helpers that read machine facts through it.
//
// Linux stands in for the operating-system queries: physical memory comes from sysinfo(2) and
// /proc/meminfo, the core count from the sysfs CPU topology of the CPUs this process may use,
// MMX from the CPU feature flags, and the version class is "any other" (11). Screen facts and
// system metrics keep typical desktop values until the toolkit layer reads the real screen.
#include "image/lmsettings.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "image/lmsampleconvert.h"
#include "platform/sysinfo.h"

namespace lumora {

namespace {

// Keyboard shortcut word: the Ctrl modifier bit combined with the key's virtual-key code.
constexpr std::uint16_t ctrl_shortcut(char key) { return static_cast<std::uint16_t>(0x4000 | key); }

TLMToolkitHooks& toolkit_hooks() {
  static TLMToolkitHooks hooks;
  return hooks;
}

}  // namespace

TLMLumoraGlobalSettings::TLMLumoraGlobalSettings()
    : IsWindowsNT(WindowsVersion > 2),
      HasMMX(SystemHasMMX()),
      ColorConvertProc(DefaultColorConvert),
      TextEditShortcuts{ctrl_shortcut('L'), ctrl_shortcut('E'), ctrl_shortcut('R'),
                        ctrl_shortcut('J'), ctrl_shortcut('C'), ctrl_shortcut('X'),
                        ctrl_shortcut('V'), ctrl_shortcut('F'), ctrl_shortcut('B'),
                        ctrl_shortcut('I'), ctrl_shortcut('U'), ctrl_shortcut('G')} {}

TLMLumoraGlobalSettings::~TLMLumoraGlobalSettings() = default;

bool TLMLumoraGlobalSettings::DecodedSizeAllowed(std::int64_t width, std::int64_t height) const {
  if (width < 0 || height < 0) return false;
  if (MaxDecodedPixels <= 0) return true;
  std::int64_t pixels = 0;
  return !__builtin_mul_overflow(width, height, &pixels) && pixels <= MaxDecodedPixels;
}

TLMFont& TLMLumoraGlobalSettings::DialogFont() {
  if (!FDialogFont) {
    FDialogFont = std::make_unique<TLMFont>();
    const auto& readSystemFont = toolkit_hooks().ReadSystemFont;
    TLMFont systemFont;
    if (readSystemFont && readSystemFont(systemFont)) *FDialogFont = systemFont;
  }
  return *FDialogFont;
}

TLMLumoraGlobalSettings& GlobalSettings() {
  // Created on first use and destroyed at process exit, after every object that used it during
  // static destruction has gone (function-local statics die in reverse order of creation).
  static TLMLumoraGlobalSettings settings;
  return settings;
}

std::int32_t ProcessorCores() {
  auto& settings = GlobalSettings();
  // The first call may come from several workers at once (banded resampling in background loads).
  static std::mutex counting;
  const std::lock_guard<std::mutex> guard(counting);
  if (settings.ProcessorCoreCount == -1) {
    settings.ProcessorCoreCount = 1;
    if (const int cores = SystemProcessorCoreCount(); cores > 0) settings.ProcessorCoreCount = cores;
  }
  return settings.ProcessorCoreCount;
}

std::int32_t ThreadCount(std::int32_t width, std::int32_t height) {
  // 64-bit product: a 32-bit one would wrap for very large images and send them to one thread.
  const std::int64_t pixels = std::int64_t{width} * height;
  const auto& settings = GlobalSettings();
  if (pixels < settings.MinThreadPixels) return 1;
  return std::min(settings.MaxThreads, ProcessorCores());
}

bool IsMessageLanguageEnglish() {
  const TLMMessageLanguage language = GlobalSettings().MessageLanguage;
  if (language == TLMMessageLanguage::mlSystem)
    return SystemMessageLanguage() == TLMMessageLanguage::mlEnglish;
  return language == TLMMessageLanguage::mlEnglish;
}

std::uint64_t TotalPhysicalMemory() { return SystemTotalPhysicalMemory(); }
std::uint64_t AvailablePhysicalMemory() { return SystemAvailablePhysicalMemory(); }

void CenterWindow(TLMWindowHandle window) {
  if (const auto& onCenter = GlobalSettings().OnCenterWindow) {
    onCenter(window);
  } else if (const auto& center = toolkit_hooks().CenterWindow) {
    center(window);
  }
}

void SetToolkitHooks(TLMToolkitHooks hooks) { toolkit_hooks() = std::move(hooks); }

}  // namespace lumora
