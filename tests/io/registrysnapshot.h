// Puts the format registry and the GIF LZW hooks back as they were when a test that adds, removes
// or re-syncs rows ends.
#pragma once

#include "image/lmsettings.h"
#include "io/lmformats.h"

namespace lumora::test {

class TRegistrySnapshot {
public:
  TRegistrySnapshot()
      : FFormats(RegisteredFormats()),
        FGifLzwDecompress(GlobalSettings().GifLzwDecompress),
        FGifLzwCompress(GlobalSettings().GifLzwCompress) {}
  TRegistrySnapshot(const TRegistrySnapshot&) = delete;
  TRegistrySnapshot& operator=(const TRegistrySnapshot&) = delete;
  ~TRegistrySnapshot() {
    auto& settings = GlobalSettings();
    settings.FileFormats = FFormats;
    settings.GifLzwDecompress = FGifLzwDecompress;
    settings.GifLzwCompress = FGifLzwCompress;
    SyncGifCapability();
  }

private:
  TLMFileFormatList FFormats;
  TLMLzwProc FGifLzwDecompress, FGifLzwCompress;
};

}  // namespace lumora::test
