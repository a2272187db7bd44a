// The buffered reading of coded data declared in lmbytesource.h.
#include "codecs/lmbytesource.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "codecs/lmdatabound.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::size_t kBufferBytes = 65536;

}  // namespace

TLMByteSource::TLMByteSource(TStream& stream, std::int64_t limit)
    : FStream(stream), FLeft(limit < 0 ? std::numeric_limits<std::int64_t>::max() : limit) {}

bool TLMByteSource::Refill() {
  if (FLeft <= 0) return false;
  if (!FBuffer) {
    // Small data gets a buffer of its own size: decoders of small files (and fuzzers) do not pay
    // for a full one.
    std::int64_t size = std::min<std::int64_t>(kBufferBytes, FLeft);
    if (const std::int64_t inStream = lumora::BytesLeft(FStream); inStream > 0) size = std::min(size, inStream);
    FCapacity = static_cast<std::size_t>(std::max<std::int64_t>(size, 1));
    FBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(FCapacity);
  }
  const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(FCapacity, static_cast<std::uint64_t>(FLeft)));
  const std::int64_t moved = FStream.Read(FBuffer.get(), wanted);
  if (moved <= 0) {
    FLeft = 0;  // the stream ended before the limit
    return false;
  }
  FLeft -= moved;
  FNext = FBuffer.get();
  FEnd = FNext + moved;
  return true;
}

std::size_t TLMByteSource::Read(std::uint8_t* out, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    if (FNext == FEnd) {
      // What is left of a large read goes straight from the stream into place.
      if (count - done >= (FCapacity > 0 ? FCapacity : kBufferBytes) && FLeft > 0) {
        const auto wanted = static_cast<std::int64_t>(std::min<std::uint64_t>(count - done, static_cast<std::uint64_t>(FLeft)));
        const std::int64_t moved = FStream.Read(out + done, wanted);
        if (moved <= 0) {
          FLeft = 0;
          break;
        }
        FLeft -= moved;
        done += static_cast<std::size_t>(moved);
        continue;
      }
      if (!Refill()) break;
    }
    const std::size_t piece = std::min(count - done, static_cast<std::size_t>(FEnd - FNext));
    std::memcpy(out + done, FNext, piece);
    FNext += piece;
    done += piece;
  }
  return done;
}

bool TLMByteSource::AtEnd() { return FNext == FEnd && !Refill(); }

std::int64_t TLMByteSource::BytesLeft() {
  const std::int64_t inStream = lumora::BytesLeft(FStream);
  if (inStream < 0) return -1;
  return (FEnd - FNext) + std::min(FLeft, inStream);
}

}  // namespace lumora
