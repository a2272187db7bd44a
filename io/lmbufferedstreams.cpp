// Implementation of the buffered streams declared in lmbufferedstreams.h.
#include "io/lmbufferedstreams.h"

#include <algorithm>
#include <cstring>

#include "platform/exceptions.h"

namespace lumora {

// ---- TLMBufferedReadStream --------------------------------------------------------------------

TLMBufferedReadStream::TLMBufferedReadStream(TStream& source, bool relativePositions,
                                             std::int64_t bufferSize, std::int64_t maxSize)
    : FSource(source) {
  // For a source of 1000 bytes standing at 100, relative positions give origin 100, size 900 and
  // position 0; absolute ones give origin 0, size 1000 and position 100. A maxSize of 50 in the
  // absolute case cuts the size to 50 and clamps the position to 50.
  const std::int64_t sourcePosition = source.Position();
  FOrigin = relativePositions ? sourcePosition : 0;
  FSize = std::max<std::int64_t>(source.Size() - FOrigin, 0);
  if (maxSize >= 0) FSize = std::min(FSize, maxSize);
  FPosition = std::clamp<std::int64_t>(sourcePosition - FOrigin, 0, FSize);
  if (bufferSize > 0) FBuffer.resize(static_cast<std::size_t>(bufferSize));
}

std::int64_t TLMBufferedReadStream::ReadDirect(void* buffer, std::int64_t count) {
  // The source is positioned before each read because its own position may have moved since. The
  // window stays valid, as it is keyed by stream position.
  FSource.SetPosition(FOrigin + FPosition);
  const std::int64_t moved = std::max<std::int64_t>(FSource.Read(buffer, count), 0);
  FPosition += moved;
  return moved;
}

// Loads the window that starts at the current position (never past the end).
void TLMBufferedReadStream::Refill() {
  FWindowStart = FPosition;
  // Emptying the window first means that a read that throws leaves no stale bytes marked as valid.
  FWindowLength = 0;
  const std::int64_t wanted =
      std::min<std::int64_t>(static_cast<std::int64_t>(FBuffer.size()), FSize - FPosition);
  if (wanted <= 0) return;
  FSource.SetPosition(FOrigin + FPosition);
  FWindowLength = std::max<std::int64_t>(FSource.Read(FBuffer.data(), wanted), 0);
}

std::int64_t TLMBufferedReadStream::Read(void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  // Reading exactly up to the end does not count as passing it: with 10 bytes left, a request for
  // 10 leaves the flag alone, while one for 20 sets it and returns 10.
  if (count > FSize - FPosition) {
    FEndReached = true;
    count = FSize - FPosition;
    if (count <= 0) return 0;
  }
  // Requests of a whole buffer or more gain nothing from copying through it.
  if (FBuffer.empty() || count >= static_cast<std::int64_t>(FBuffer.size())) {
    const std::int64_t moved = ReadDirect(buffer, count);
    if (moved < count) FEndReached = true;  // the source shrank under us
    return moved;
  }
  auto* out = static_cast<std::uint8_t*>(buffer);
  std::int64_t done = 0;
  while (done < count) {
    // A seek that stays inside the window costs no source read. With a 4096-byte window from 0 and
    // the position at 4000, a read of 200 copies 96 bytes, refills at 4096 and copies 104 more.
    if (FPosition < FWindowStart || FPosition >= FWindowStart + FWindowLength) {
      Refill();
      // The source gave nothing although the range promised more, so the bytes copied so far are
      // returned.
      if (FWindowLength == 0) {
        FEndReached = true;
        break;
      }
    }
    const std::int64_t offset = FPosition - FWindowStart;
    const std::int64_t n = std::min(count - done, FWindowLength - offset);
    std::memcpy(out + done, FBuffer.data() + offset, static_cast<std::size_t>(n));
    done += n;
    FPosition += n;
  }
  return done;
}

std::int64_t TLMBufferedReadStream::Write(const void*, std::int64_t) {
  throw EWriteError("TLMBufferedReadStream cannot write!");
}

void TLMBufferedReadStream::SetSize(std::int64_t) {
  throw EWriteError("TLMBufferedReadStream cannot write!");
}

// Only moves the position: a target outside the window is loaded by the next read.
std::int64_t TLMBufferedReadStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t target = offset;
  if (origin == TSeekOrigin::soCurrent) target += FPosition;
  if (origin == TSeekOrigin::soEnd) target += FSize;
  // With size 1000, an offset of -10 from the end gives 990 and one of +10 gives 1000.
  // EndReached() stays set after a seek.
  FPosition = std::clamp<std::int64_t>(target, 0, FSize);
  return FPosition;
}

// ---- TLMBufferedWriteStream -------------------------------------------------------------------

TLMBufferedWriteStream::TLMBufferedWriteStream(TStream& target, std::int64_t bufferSize)
    : FTarget(target) {
  if (bufferSize > 0) FBuffer.resize(static_cast<std::size_t>(bufferSize));
}

TLMBufferedWriteStream::~TLMBufferedWriteStream() {
  try {
    Flush();
  } catch (const Exception&) {
    // Nothing can be reported from a destructor; callers that must know call Flush first.
  }
}

void TLMBufferedWriteStream::Flush() {
  if (FUsed == 0) return;
  const std::int64_t used = FUsed;
  FUsed = 0;  // a failed flush is reported once, not again by the destructor
  FTarget.WriteBuffer(FBuffer.data(), used);
}

std::int64_t TLMBufferedWriteStream::Read(void*, std::int64_t) {
  throw EReadError("TLMBufferedWriteStream cannot read!");
}

std::int64_t TLMBufferedWriteStream::Write(const void* buffer, std::int64_t count) {
  if (count <= 0) return 0;
  const auto capacity = static_cast<std::int64_t>(FBuffer.size());
  // Older bytes must reach the target before newer ones. With 4000 of 4096 bytes used, a write of
  // 200 flushes the 4000 and then buffers the 200; a write that fits exactly stays buffered until
  // a later call flushes it.
  if (count > capacity - FUsed) Flush();
  // The buffer is empty by now, so writing directly keeps the order. A capacity of 0 sends every
  // write this way.
  if (count >= capacity) return FTarget.Write(buffer, count);
  std::memcpy(FBuffer.data() + FUsed, buffer, static_cast<std::size_t>(count));
  FUsed += count;
  return count;
}

std::int64_t TLMBufferedWriteStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Asking for the position does not flush: a target at 500 with 30 bytes buffered answers 530.
  if (origin == TSeekOrigin::soCurrent && offset == 0) return FTarget.Position() + FUsed;
  // The buffered bytes belong at the old position, so they go out before the target moves.
  Flush();
  return FTarget.Seek(offset, origin);
}

void TLMBufferedWriteStream::SetSize(std::int64_t newSize) {
  Flush();
  FTarget.SetSize(newSize);
}

std::int64_t TLMBufferedWriteStream::Size() {
  // Flushing first lets the target's size include the buffered bytes.
  Flush();
  return FTarget.Size();
}

}  // namespace lumora
