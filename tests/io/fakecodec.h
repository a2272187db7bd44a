// Two small plug-in formats for the dispatcher's tests, registered through AddFileFormat like any
// plug-in: "LMFK" (id 9101, extension .lmfk) and "LMFQ" (id 9102, extension .lmfq). Both store
// the 4-byte signature, width, height, DpiX and DpiY as 16-bit little-endian values, then one gray
// byte per pixel, rows top to bottom. The reader decodes into lm8g and reports progress per row;
// the writer stores the green channel of a 24-bit source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "io/lmprobe.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora::test {

inline constexpr TIOFormatId kFakeId = 9101;
inline constexpr TIOFormatId kOtherFakeId = 9102;
inline constexpr std::int64_t kFakeHeaderSize = 12;

// Called by the reader after the header, before the rows (e.g. to block until a test aborts).
inline std::function<void(TProgressRec&)>& FakeReadHook() {
  static std::function<void(TProgressRec&)> hook;
  return hook;
}

// A fake image: pixel (x, y) = (x + 3 × y) & 0xFF.
inline std::vector<std::uint8_t> FakeImage(int width, int height, int dpiX = 96, int dpiY = 96,
                                           const char* signature = "LMFK") {
  std::vector<std::uint8_t> bytes(signature, signature + 4);
  for (const int value : {width, height, dpiX, dpiY}) {
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bytes.push_back(static_cast<std::uint8_t>(x + 3 * y));
  return bytes;
}

namespace fake_detail {

inline int u16_at(const std::array<std::uint8_t, kFakeHeaderSize>& header, int offset) {
  return header[offset] | (header[offset + 1] << 8);
}

inline void read_fake(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      const char* signature) {
  std::array<std::uint8_t, kFakeHeaderSize> header{};
  if (ReadFully(stream, header.data(), kFakeHeaderSize) != kFakeHeaderSize ||
      std::string(header.begin(), header.begin() + 4) != signature)
    return progress.Abort(TLMFailure::BadHeader);
  const int width = u16_at(header, 4), height = u16_at(header, 6);
  params.Width = width;
  params.Height = height;
  params.SetDpiX(u16_at(header, 8));
  params.SetDpiY(u16_at(header, 10));
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 1;
  if (width == 0 || height == 0 || !bitmap.Allocate(width, height, TLMPixelFormat::lm8g))
    return progress.Abort(TLMFailure::OutOfMemory);
  if (FakeReadHook()) FakeReadHook()(progress);
  progress.PerRow = 100.0 / height;
  for (int y = 0; y < height && !progress.IsAborting(); ++y) {
    if (ReadFully(stream, bitmap.ScanLine(y), width) != width) return progress.Abort(TLMFailure::Truncated);
    progress.RowDone();
  }
}

inline void write_fake(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       const char* signature) {
  if (bitmap.IsEmpty() || bitmap.PixelFormat() != TLMPixelFormat::lm24RGB)
    return progress.Abort(TLMFailure::Unsupported);
  std::vector<std::uint8_t> bytes = FakeImage(0, 0, params.DpiX(), params.DpiY(), signature);
  bytes[4] = static_cast<std::uint8_t>(bitmap.Width());
  bytes[5] = static_cast<std::uint8_t>(bitmap.Width() >> 8);
  bytes[6] = static_cast<std::uint8_t>(bitmap.Height());
  bytes[7] = static_cast<std::uint8_t>(bitmap.Height() >> 8);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* row = static_cast<const TRGB*>(bitmap.ScanLine(y));
    for (int x = 0; x < bitmap.Width(); ++x) bytes.push_back(row[x].g);
  }
  stream.WriteBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

inline std::unique_ptr<TLMFileFormatInfo> fake_entry(TIOFormatId id, const char* signature, const char* ext) {
  auto entry = std::make_unique<TLMFileFormatInfo>();
  entry->TypeId = id;
  entry->DisplayName = std::string("Fake ") + signature;
  entry->ExtensionList = ext;
  entry->ReadProc = [signature](TStream& s, TLMBitmap& b, TIOParams& p, int, TProgressRec& r) {
    read_fake(s, b, p, r, signature);
  };
  entry->WriteProc = [signature](TStream& s, TLMBitmap& b, TIOParams& p, TProgressRec& r) {
    write_fake(s, b, p, r, signature);
  };
  entry->DetectProc = [signature](TStream& stream, TIOFormatId) {
    std::array<char, 4> lead{};
    return ReadFully(stream, lead.data(), 4) == 4 && std::string(lead.data(), 4) == signature;
  };
  return entry;
}

}  // namespace fake_detail

// Registers both formats once per process.
inline void RegisterFakeFormats() {
  static const bool registered = [] {
    AddFileFormat(fake_detail::fake_entry(kFakeId, "LMFK", "LMFK"));
    AddFileFormat(fake_detail::fake_entry(kOtherFakeId, "LMFQ", "LMFQ"));
    return true;
  }();
  (void)registered;
}

}  // namespace lumora::test
