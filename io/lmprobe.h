// Reading a stream's header for content tests without disturbing the stream.
//
// TStreamProbe gives bounded random access to the bytes of a stream from the position it had when
// the probe was made (offsets are relative to that start). It reads the first bytes once and serves
// them from memory; anything further is read on demand and never past the stream's end, so a size
// or offset taken from the data can only make a test fail, never read out of range or allocate
// more than a small fixed buffer. Stream errors (exceptions) pass through to the caller.
// TPositionGuard puts a stream back where it was, also when a test raises.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora {

class TStream;

// Moves up to count bytes (fewer only at the stream's end); returns the number moved.
std::int64_t ReadFully(TStream& stream, void* buffer, std::int64_t count);

class TPositionGuard {
public:
  explicit TPositionGuard(TStream& stream);
  TPositionGuard(const TPositionGuard&) = delete;
  TPositionGuard& operator=(const TPositionGuard&) = delete;
  // Restores the position; a stream that fails even that is left as it is (nothing escapes).
  ~TPositionGuard();
  std::int64_t Position() const { return FPosition; }

private:
  TStream& FStream;
  std::int64_t FPosition;
};

class TStreamProbe {
public:
  static constexpr std::size_t kHeadBytes = 256;

  explicit TStreamProbe(TStream& stream);

  TStream& Stream() const { return FStream; }
  std::int64_t Start() const { return FStart; }
  // Bytes from the start to the end of the stream (0 when the start lies at or beyond the end).
  std::int64_t Size() const { return FSize; }
  // The first min(Size(), kHeadBytes) bytes; tests may index them as far as Size() allows.
  std::span<const std::uint8_t> Head() const { return {FHead.data(), FHeadLength}; }
  // Puts the stream back at the start.
  void Rewind();

  // Fills dest with the bytes at offset; false when they are not all in the stream.
  bool ReadAt(std::int64_t offset, std::span<std::uint8_t> dest);

  // Calls visit(record, index) for count records of recordSize bytes (at most kChunkBytes) that
  // follow each other from offset, reading them a chunk at a time. Stops when visit returns false.
  // True when every record was present and accepted.
  template <typename Visit>
  bool ForEachRecord(std::int64_t offset, std::size_t recordSize, std::uint64_t count, Visit visit);

  // Sequential reading from an offset, a chunk at a time, up to a byte limit.
  class TCursor {
  public:
    // The next byte, or -1 at the end of the stream or of the limit.
    int Next();

  private:
    friend class TStreamProbe;
    TCursor(TStreamProbe& probe, std::int64_t offset, std::int64_t limit)
        : FProbe(probe), FNext(offset), FEnd(std::min(probe.Size(), offset + limit)) {}
    TStreamProbe& FProbe;
    std::int64_t FNext;
    std::int64_t FEnd;
    std::array<std::uint8_t, 1024> FChunk{};
    std::int64_t FChunkStart = 0;
    std::size_t FChunkLength = 0;
  };
  TCursor Cursor(std::int64_t offset, std::int64_t limit) { return TCursor(*this, offset, limit); }

  static constexpr std::size_t kChunkBytes = 1020;  // a whole number of 12- and 20-byte records

private:
  TStream& FStream;
  std::int64_t FStart;
  std::int64_t FSize;
  std::array<std::uint8_t, kHeadBytes> FHead{};
  std::size_t FHeadLength = 0;
};

template <typename Visit>
bool TStreamProbe::ForEachRecord(std::int64_t offset, std::size_t recordSize, std::uint64_t count, Visit visit) {
  if (recordSize == 0 || recordSize > kChunkBytes || offset < 0) return false;
  const std::size_t perChunk = kChunkBytes / recordSize;
  std::array<std::uint8_t, kChunkBytes> chunk;
  std::uint64_t index = 0;
  while (index < count) {
    const std::size_t records = static_cast<std::size_t>(std::min<std::uint64_t>(perChunk, count - index));
    const std::int64_t at = offset + static_cast<std::int64_t>(index * recordSize);
    if (!ReadAt(at, std::span(chunk.data(), records * recordSize))) return false;
    for (std::size_t i = 0; i < records; ++i, ++index) {
      if (!visit(std::span<const std::uint8_t>(chunk.data() + i * recordSize, recordSize), index)) return false;
    }
  }
  return true;
}

}  // namespace lumora
