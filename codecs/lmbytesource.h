// Sequential reading of a stream through a buffer of its own, for decoders that parse text or other
// variable-length fields a byte at a time and then read blocks of data (anymap headers, their text
// pixels and the binary rows after them).
//
// The source reads ahead: while it is in use the stream's own position lies up to a buffer's worth
// beyond the source's, so the stream is read only through the source until the decoder is done.
// Nothing is ever read past the stream's end; the end reads as -1 (Next) or as a short count (Read).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumora {

class TStream;

class TLMByteSource {
public:
  static constexpr std::size_t kBufferBytes = 65536;

  explicit TLMByteSource(TStream& stream);
  TLMByteSource(const TLMByteSource&) = delete;
  TLMByteSource& operator=(const TLMByteSource&) = delete;

  // The next byte, or -1 at the end of the stream.
  int Next() { return FNext < FEnd ? FBuffer[FNext++] : Refill(); }
  // Puts back the byte the last Next returned, so that the next call returns it again.
  void Unget() { --FNext; }
  // Moves up to count bytes; fewer only at the end of the stream. Blocks of a buffer's size or more
  // go straight from the stream to the caller once the buffered bytes are used up.
  std::int64_t Read(void* buffer, std::int64_t count);
  // The bytes from the source's position to the end of the stream; -1 when the stream cannot tell.
  std::int64_t BytesLeft();

private:
  // Reads the next buffer's worth; false at the end of the stream.
  bool Fill();
  int Refill();

  TStream& FStream;
  std::vector<std::uint8_t> FBuffer;
  std::size_t FNext = 0;
  std::size_t FEnd = 0;
};

}  // namespace lumora
