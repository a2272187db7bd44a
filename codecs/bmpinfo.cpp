#include "codecs/bmpinfo.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "codecs/lmcodecfailure.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace bmp;

// Unknown header sizes are read with the 40-byte layout from at most this many bytes.
constexpr std::uint32_t kMaxLayoutBytes = 64;
// The smallest info header that still holds width, height, planes and bit count.
constexpr std::uint32_t kMinInfoHeaderSize = 16;

std::uint8_t version_of(std::uint32_t headerSize) {
  switch (headerSize) {
    case kCoreHeaderSize: return kVersionCore;
    case kInfoHeaderSize: return kVersionV3;
    case kOs2v2HeaderSize: return kVersionOs2v2;
    case kV4HeaderSize: return kVersionV4;
    case kV5HeaderSize: return kVersionV5;
    default: return kVersionOther;
  }
}

TBmpInfo read_core_header(TStream& stream, TBmpInfo info) {
  std::array<std::uint8_t, kCoreHeaderSize - 4> bytes;
  ReadExact(stream, bytes.data(), bytes.size(), "info header");
  TLMByteReader reader(bytes);
  info.Width = reader.U16LE();
  info.Height = reader.U16LE();
  reader.Skip(2);  // planes
  info.BitCount = reader.U16LE();
  return info;
}

// The 40-byte layout from the first bytes of the header (fields beyond a shorter header read 0);
// the rest of a longer header is skipped.
TBmpInfo read_info_header(TStream& stream, TBmpInfo info) {
  std::array<std::uint8_t, kMaxLayoutBytes> bytes{};
  const std::uint32_t layoutBytes = std::min(info.HeaderSize, kMaxLayoutBytes);
  ReadExact(stream, bytes.data() + 4, layoutBytes - 4, "info header");
  if (info.HeaderSize > layoutBytes) stream.Seek(info.HeaderSize - layoutBytes, TSeekOrigin::soCurrent);
  TLMByteReader reader(bytes);
  reader.Skip(4);
  info.Width = reader.I32LE();
  const std::int32_t height = reader.I32LE();
  info.TopDown = height < 0;
  info.Height = std::abs(static_cast<std::int64_t>(height));
  reader.Skip(2);  // planes
  info.BitCount = reader.U16LE();
  info.Compression = reader.U32LE();
  info.ImageSize = reader.U32LE();
  info.XPelsPerMeter = reader.I32LE();
  info.YPelsPerMeter = reader.I32LE();
  info.ColorsUsed = reader.U32LE();
  reader.Skip(4);  // colours important
  // Headers of 52 bytes and more hold the masks at offset 40 (the 64-byte OS/2 header holds other
  // fields there); shorter ones are followed by them.
  info.MasksInHeader = info.HeaderSize >= kMaskOffset + 12 && info.HeaderSize != kOs2v2HeaderSize;
  for (std::uint32_t& mask : info.HeaderMasks) mask = reader.U32LE();
  if (info.HeaderSize < kMaskOffset + 16) info.HeaderMasks[3] = 0;
  return info;
}

}  // namespace

TBmpInfo ReadBmpInfo(TStream& stream) {
  std::array<std::uint8_t, 4> sizeBytes;
  ReadExact(stream, sizeBytes.data(), sizeBytes.size(), "info header");
  TBmpInfo info;
  info.HeaderSize = LoadU32LE(sizeBytes.data());
  info.Version = version_of(info.HeaderSize);
  if (info.HeaderSize == kCoreHeaderSize) return read_core_header(stream, info);
  if (info.HeaderSize < kMinInfoHeaderSize)
    FailCodec(TLMFailure::BadHeader, "an info header of " + std::to_string(info.HeaderSize) + " bytes");
  return read_info_header(stream, info);
}

std::vector<TRGB> ReadBmpColorMap(TStream& stream, std::uint32_t count, bool coreEntries) {
  const int entryBytes = coreEntries ? 3 : 4;
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(count) * entryBytes);
  ReadExact(stream, bytes.data(), static_cast<std::int64_t>(bytes.size()), "palette");
  std::vector<TRGB> colorMap(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* entry = bytes.data() + i * entryBytes;
    colorMap[i] = TRGB{entry[0], entry[1], entry[2]};
  }
  return colorMap;
}

std::int32_t DpiOfPixelsPerMeter(std::int32_t pixelsPerMeter, std::int32_t fallback) {
  const auto dpi = static_cast<std::int32_t>(std::lround(pixelsPerMeter / 100.0 * 2.54));
  return dpi < 1 ? fallback : dpi;
}

}  // namespace lumora
