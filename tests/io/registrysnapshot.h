// Puts the format registry and the GIF LZW hooks back as they were when a test that adds, removes
// or re-syncs rows ends. Tests of rules over the registry (the dialog's filter) can pin which
// built-in formats read, so that their expected texts do not change each time a codec arrives.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <memory>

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

  // Replaces the registry by copies of its rows in which exactly the built-in formats listed read
  // (GIF still follows its hooks and codec whenever SyncGifCapability runs).
  void PinReadable(std::initializer_list<TIOFormatId> readable) {
    TLMFileFormatList copies;
    for (const auto& entry : FFormats) {
      auto copy = std::make_shared<TLMFileFormatInfo>(*entry);
      if (copy->BuiltIn) {
        const bool reads = std::find(readable.begin(), readable.end(), copy->TypeId) != readable.end();
        copy->ReadProc = reads ? TLMReadProc([](TStream&, TLMBitmap&, TIOParams&, int, TProgressRec&) {}) : nullptr;
      }
      copies.push_back(std::move(copy));
    }
    GlobalSettings().FileFormats = std::move(copies);
  }

private:
  TLMFileFormatList FFormats;
  TLMGifLzwDecompressProc FGifLzwDecompress;
  TLMGifLzwCompressProc FGifLzwCompress;
};

}  // namespace lumora::test
