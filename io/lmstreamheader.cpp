// Reading and writing the stream header declared in lmstreamheader.h.
#include "io/lmstreamheader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#include "io/lmprobe.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using THeaderBytes = std::array<std::uint8_t, kStreamHeaderSize>;

// Bytes 4 to 7 stay zero because the array starts zeroed. The length is stored lowest byte first,
// so 0x1234 becomes 34 12 00 00 at bytes 8 to 11.
THeaderBytes make_header(std::string_view signature, std::uint32_t length) {
  THeaderBytes bytes{};
  std::memcpy(bytes.data(), signature.data(), std::min<std::size_t>(signature.size(), 4));
  for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<std::uint8_t>(length >> (8 * i));
  return bytes;
}

}  // namespace

// Of the four zero bytes just the first is checked. The length is returned as stored, without
// comparing it with what the stream still holds, so a caller must bound it before relying on it.
std::optional<std::int64_t> ReadStreamHeader(TStream& stream, std::string_view signature) {
  const std::int64_t start = stream.Position();
  THeaderBytes bytes{};
  const bool complete = ReadFully(stream, bytes.data(), kStreamHeaderSize) == kStreamHeaderSize;
  if (!complete || signature.size() != 4 || std::memcmp(bytes.data(), signature.data(), 4) != 0 ||
      bytes[4] != 0) {
    stream.SetPosition(start);
    return std::nullopt;
  }
  std::uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | bytes[8 + i];
  return static_cast<std::int64_t>(length);
}

bool WriteWithStreamHeader(TStream& stream, std::string_view signature, const std::function<void()>& writeData) {
  const std::int64_t start = stream.Position();
  stream.WriteBuffer(make_header(signature, 0).data(), kStreamHeaderSize);
  writeData();
  const std::int64_t end = stream.Position();
  // The callback has to leave the stream at the end of its data, since the length comes from that
  // position: start 100 and end 162 give 162 - 100 - 12 = 50.
  const std::int64_t length = end - start - kStreamHeaderSize;
  const bool fits = length >= 0 && length <= std::numeric_limits<std::uint32_t>::max();
  stream.SetPosition(start);
  stream.WriteBuffer(make_header(signature, fits ? static_cast<std::uint32_t>(length) : 0).data(),
                     kStreamHeaderSize);
  stream.SetPosition(end);
  return fits;
}

}  // namespace lumora
