// Deflate streams: one that compresses everything written to it into a zlib stream (RFC 1950) on
// another stream, and one that inflates such a stream read from another stream. Picture stores and
// the view's snapshot save and load through them, so one persistent form serves both the plain
// and the compressed case.
//
// Invariants: the compressing stream moves forward only. Position() is the count of uncompressed
// bytes moved; the compressing stream answers no other seek. The inflating stream skips forward by
// reading and moves back within the last kLookBack bytes it handed out, so a reader that takes a
// nested self-delimiting form (a compressed parameter record) in chunks can hand back what it read
// past that form's end.
// The underlying stream is borrowed and must outlive the deflate stream. Once the inflating stream
// has met the end of the compressed data it leaves its source right after that data.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/streams.h"

namespace lumora {

// Compresses what is written into dest. Finish() writes the end of the compressed data; the
// destructor finishes when nobody did, but can only swallow a write error there, so callers that
// want to see errors call Finish().
class TLMZCompressionStream : public TStream {
public:
  // level: 0 (stored) .. 9 (smallest); -1 is zlib's default.
  explicit TLMZCompressionStream(TStream& dest, int level = -1);
  ~TLMZCompressionStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;  // raises EReadError
  std::int64_t Write(const void* buffer, std::int64_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;  // raises EStreamError
  std::int64_t Size() override { return FTotalIn; }

  // Flushes the compressor and ends the compressed data; writing afterwards raises EWriteError.
  void Finish();

private:
  void Deflate(int flush);

  struct TState;
  std::unique_ptr<TState> FState;
  TStream& FDest;
  std::int64_t FTotalIn = 0;
  bool FFinished = false;
};

// Inflates the compressed data that starts at source's current position. Damaged data raises
// EReadError; the end of the compressed data reads as the end of the stream.
class TLMZDecompressionStream : public TStream {
public:
  static constexpr std::int64_t kLookBack = 64 * 1024;

  explicit TLMZDecompressionStream(TStream& source);
  ~TLMZDecompressionStream() override;

  std::int64_t Read(void* buffer, std::int64_t count) override;
  std::int64_t Write(const void* buffer, std::int64_t count) override;  // raises EWriteError
  // Forward moves read and drop bytes; a move back of more than kLookBack bytes behind the
  // furthest byte handed out raises EStreamError.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t newSize) override;  // raises EStreamError
  std::int64_t Size() override;                 // unknown before the end: raises EStreamError

  // True once the end of the compressed data was met and every byte was handed out.
  bool AtEnd() const { return FEnded && FBehind == 0; }

private:
  std::int64_t Inflate(std::uint8_t* out, std::int64_t count);
  std::int64_t Replay(std::uint8_t* out, std::int64_t count);
  void Remember(const std::uint8_t* bytes, std::int64_t count);
  void Skip(std::int64_t count);

  struct TState;
  std::unique_ptr<TState> FState;
  TStream& FSource;
  std::int64_t FTotalOut = 0;  // bytes inflated so far
  std::int64_t FBehind = 0;    // how far the position lies behind FTotalOut (within the look-back)
  bool FEnded = false;
};

}  // namespace lumora
