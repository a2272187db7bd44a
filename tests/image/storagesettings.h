// Test helper: restores the process-wide storage settings (temporary directory, fallbacks, limits)
// and the storage block limit when a test that changed them ends.
#pragma once

#include <cstdint>
#include <string>

#include "image/lmbitmapstorage.h"
#include "image/lmsettings.h"

namespace lumora::test {

// Copies the six global settings and the block limit when constructed and writes them back when
// destroyed, which also covers a test that leaves early through a failed assertion or an
// exception. Create it before the first change, since it keeps whatever values it finds. Nested
// guards unwind from the innermost outwards.
class TStorageSettingsGuard {
public:
  TStorageSettingsGuard()
      : FTempDirectory(GlobalSettings().TempDirectory),
        FFileStorageFallback(GlobalSettings().FileStorageFallback),
        FSegmentedMemory(GlobalSettings().SegmentedMemory),
        FMaxDecodedPixels(GlobalSettings().MaxDecodedPixels),
        FDefaultMinFileSize(GlobalSettings().DefaultMinFileSize),
        FUseRTLFileExists(GlobalSettings().UseRTLFileExists),
        FMaxBlock(MaxStorageBlockSize()) {}
  // A copy would restore the same values a second time and could undo changes made in between.
  TStorageSettingsGuard(const TStorageSettingsGuard&) = delete;
  TStorageSettingsGuard& operator=(const TStorageSettingsGuard&) = delete;
  ~TStorageSettingsGuard() {
    auto& settings = GlobalSettings();
    settings.TempDirectory = FTempDirectory;
    settings.FileStorageFallback = FFileStorageFallback;
    settings.SegmentedMemory = FSegmentedMemory;
    settings.MaxDecodedPixels = FMaxDecodedPixels;
    settings.DefaultMinFileSize = FDefaultMinFileSize;
    settings.UseRTLFileExists = FUseRTLFileExists;
    // The block limit is not a field of the global settings, so it goes back through its own
    // setter.
    SetMaxStorageBlockSize(FMaxBlock);
  }

private:
  std::string FTempDirectory;
  bool FFileStorageFallback;
  bool FSegmentedMemory;
  std::int64_t FMaxDecodedPixels;
  std::int64_t FDefaultMinFileSize;
  bool FUseRTLFileExists;
  std::int64_t FMaxBlock;
};

}  // namespace lumora::test
