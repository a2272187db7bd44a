#include "codecs/lmdatabound.h"

#include <algorithm>
#include <limits>

#include "platform/streams.h"

namespace lumora {

namespace {

// Decoded data up to this size is allocated whatever the stream holds.
constexpr std::uint64_t kAlwaysAllowed = std::uint64_t{1} << 24;

}  // namespace

std::int64_t BytesLeft(TStream& stream) {
  const std::int64_t size = stream.Size();
  return size <= 0 ? -1 : std::max<std::int64_t>(size - stream.Position(), 0);
}

bool DataCanHold(std::int64_t available, std::uint64_t decodedBytes, std::uint64_t maxExpansion) {
  if (decodedBytes <= kAlwaysAllowed || available < 0) return true;
  const auto bytes = static_cast<std::uint64_t>(available);
  if (bytes > std::numeric_limits<std::uint64_t>::max() / maxExpansion) return true;
  return decodedBytes <= bytes * maxExpansion;
}

}  // namespace lumora
