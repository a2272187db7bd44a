// Implementation of the stream probe and the position guard declared in lmprobe.h.
#include "io/lmprobe.h"

#include <cstring>

#include "platform/streams.h"

namespace lumora {

std::int64_t ReadFully(TStream& stream, void* buffer, std::int64_t count) {
  auto* bytes = static_cast<std::uint8_t*>(buffer);
  std::int64_t total = 0;
  while (total < count) {
    const std::int64_t moved = stream.Read(bytes + total, count - total);
    if (moved <= 0) break;
    total += moved;
  }
  return total;
}

TPositionGuard::TPositionGuard(TStream& stream) : FStream(stream), FPosition(stream.Position()) {}

TPositionGuard::~TPositionGuard() {
  try {
    FStream.SetPosition(FPosition);
  } catch (...) {
    // A destructor must not raise; a stream that cannot even seek has failed its caller already.
  }
}

TStreamProbe::TStreamProbe(TStream& stream)
    : FStream(stream), FStart(stream.Position()), FSize(std::max<std::int64_t>(0, stream.Size() - FStart)) {
  const auto wanted = static_cast<std::int64_t>(std::min<std::int64_t>(FSize, kHeadBytes));
  Rewind();
  FHeadLength = static_cast<std::size_t>(ReadFully(stream, FHead.data(), wanted));
  // A stream that ends before its reported size (a file cut short meanwhile) ends there for the tests.
  if (static_cast<std::int64_t>(FHeadLength) < wanted) FSize = static_cast<std::int64_t>(FHeadLength);
}

void TStreamProbe::Rewind() { FStream.SetPosition(FStart); }

bool TStreamProbe::ReadAt(std::int64_t offset, std::span<std::uint8_t> dest) {
  const auto length = static_cast<std::int64_t>(dest.size());
  if (offset < 0 || offset > FSize || length > FSize - offset) return false;
  if (offset + length <= static_cast<std::int64_t>(FHeadLength)) {
    std::memcpy(dest.data(), FHead.data() + offset, dest.size());
    return true;
  }
  FStream.SetPosition(FStart + offset);
  return ReadFully(FStream, dest.data(), length) == length;
}

int TStreamProbe::TCursor::Next() {
  if (FNext >= FEnd) return -1;
  const std::int64_t inChunk = FNext - FChunkStart;
  if (inChunk < 0 || inChunk >= static_cast<std::int64_t>(FChunkLength)) {
    FChunkStart = FNext;
    FChunkLength = static_cast<std::size_t>(std::min<std::int64_t>(FEnd - FNext, FChunk.size()));
    if (!FProbe.ReadAt(FChunkStart, std::span(FChunk.data(), FChunkLength))) {
      FEnd = FNext;
      return -1;
    }
  }
  return FChunk[static_cast<std::size_t>(FNext++ - FChunkStart)];
}

}  // namespace lumora
