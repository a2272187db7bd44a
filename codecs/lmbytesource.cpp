#include "codecs/lmbytesource.h"

#include <algorithm>
#include <cstring>

#include "codecs/lmdatabound.h"
#include "platform/streams.h"

namespace lumora {

TLMByteSource::TLMByteSource(TStream& stream) : FStream(stream), FBuffer(kBufferBytes) {}

bool TLMByteSource::Fill() {
  FNext = 0;
  FEnd = static_cast<std::size_t>(std::max<std::int64_t>(FStream.Read(FBuffer.data(), kBufferBytes), 0));
  return FEnd > 0;
}

int TLMByteSource::Refill() { return Fill() ? FBuffer[FNext++] : -1; }

std::int64_t TLMByteSource::Read(void* buffer, std::int64_t count) {
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    if (FNext == FEnd) {
      if (count - done >= static_cast<std::int64_t>(kBufferBytes))
        return done + std::max<std::int64_t>(FStream.Read(out + done, count - done), 0);
      if (!Fill()) break;
    }
    const auto n = static_cast<std::size_t>(std::min<std::int64_t>(count - done, static_cast<std::int64_t>(FEnd - FNext)));
    std::memcpy(out + done, FBuffer.data() + FNext, n);
    FNext += n;
    done += static_cast<std::int64_t>(n);
  }
  return done;
}

std::int64_t TLMByteSource::BytesLeft() {
  const std::int64_t unread = lumora::BytesLeft(FStream);
  return unread < 0 ? -1 : unread + static_cast<std::int64_t>(FEnd - FNext);
}

}  // namespace lumora
