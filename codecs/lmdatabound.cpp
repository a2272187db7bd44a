#include "codecs/lmdatabound.h"

#include <limits>

#include "platform/streams.h"

namespace lumora {

namespace {

// Decoded data up to this size is allocated whatever the stream holds.
constexpr std::uint64_t kAlwaysAllowed = std::uint64_t{1} << 24;

}  // namespace

bool StreamCanHold(TStream& stream, std::uint64_t decodedBytes, std::uint64_t maxExpansion) {
  if (decodedBytes <= kAlwaysAllowed) return true;
  const std::int64_t size = stream.Size();
  if (size <= 0) return true;
  const std::int64_t available = size - stream.Position();
  if (available <= 0) return false;
  const auto bytes = static_cast<std::uint64_t>(available);
  if (bytes > std::numeric_limits<std::uint64_t>::max() / maxExpansion) return true;
  return decodedBytes <= bytes * maxExpansion;
}

}  // namespace lumora
