// Buffered streams over another stream, for codecs and detectors that read or write a few bytes at a
// time: TLMBufferedReadStream serves reads from a window of the source, TLMBufferedWriteStream
// collects writes into a buffer. Neither owns the stream it wraps, which must outlive it.
//
// TLMBufferedReadStream sees a fixed range of the source: from its origin (the source's position at
// creation when positions are relative, else 0) to the source's end as it was at creation, or to
// at most a given length past the origin (a part of a file that holds several streams). Its
// position is always inside 0 .. Size(); a read beyond the end is shortened and sets EndReached().
// The source's own position is unspecified while the reader is in use.
// TLMBufferedWriteStream's position is the target's position plus the bytes still in the buffer;
// the buffer reaches the target when it is full, before every seek, size change or Flush, and when
// the object is destroyed (where a failure can no longer be reported: call Flush to see it).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/streams.h"

namespace lumora {

class TLMBufferedReadStream : public TStream {
public:
  // A bufferSize of 0 (or less) passes every read straight to the source. A maxSize of 0 or more
  // ends the range that many bytes after the origin (never beyond the source's end).
  TLMBufferedReadStream(TStream& source, bool relativePositions, std::int64_t bufferSize,
                        std::int64_t maxSize = -1);

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;  // raises EWriteError
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;  // clamped to 0 .. Size()
  void SetSize(std::int64_t newSize) override;                          // raises EWriteError
  std::int64_t Size() override { return FSize; }

  // A read asked for bytes beyond the end.
  bool EndReached() const { return FEndReached; }

private:
  std::int64_t ReadDirect(void* buffer, std::int64_t count);
  void Refill();

  TStream& FSource;
  std::int64_t FOrigin;  // source position of our position 0
  std::int64_t FSize;
  std::int64_t FPosition;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FWindowStart = 0;   // our position of FBuffer[0]
  std::int64_t FWindowLength = 0;  // valid bytes in FBuffer
  bool FEndReached = false;
};

class TLMBufferedWriteStream : public TStream {
public:
  // A bufferSize of 0 (or less) passes every write straight to the target.
  TLMBufferedWriteStream(TStream& target, std::int64_t bufferSize);
  ~TLMBufferedWriteStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;  // raises EReadError
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;
  std::int64_t Size() override;

  // Writes the buffered bytes to the target; raises EWriteError when the target takes fewer.
  void Flush();

private:
  TStream& FTarget;
  std::vector<std::uint8_t> FBuffer;
  std::int64_t FUsed = 0;
};

}  // namespace lumora
