// Coded image data read from a stream a buffer at a time, for decoders that take it a byte or a
// packet at a time (run-length codes) or a row at a time.
//
// Text parsers (anymap headers) take it a character at a time and may put the last one back.
//
// A source never reads beyond its limit (the end of the image's data, which a stream header or a
// container directory may set before the end of the stream) nor beyond the stream's end; reading
// there only yields fewer bytes, and the caller decides whether that is truncation. The source reads
// ahead: after it, the stream's position says nothing about how much data was used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <memory>

namespace lumora {

class TStream;

class TLMByteSource {
public:
  // Reads at most limit bytes from the stream's position on (a negative limit: to the stream's end).
  TLMByteSource(TStream& stream, std::int64_t limit);
  TLMByteSource(const TLMByteSource&) = delete;
  TLMByteSource& operator=(const TLMByteSource&) = delete;

  // The next byte into byte; false at the end of the data.
  bool Next(std::uint8_t& byte) {
    if (FNext == FEnd && !Refill()) return false;
    byte = *FNext++;
    return true;
  }
  // The next byte as 0 … 255, or -1 at the end of the data (for text parsers).
  int NextOrEnd() {
    std::uint8_t byte = 0;
    return Next(byte) ? byte : -1;
  }
  // Puts back the byte the last successful Next handed out (it is still in the buffer).
  void Unget() { --FNext; }
  // Up to count bytes into out; fewer only at the end of the data. Large reads bypass the buffer.
  std::size_t Read(std::uint8_t* out, std::size_t count);
  // The buffered bytes not handed out yet (refilled first when there are none), for decoders that
  // walk the data in place; empty at the end of the data. Consume(n) hands out the first n of them.
  std::span<const std::uint8_t> Window() {
    if (FNext == FEnd) Refill();
    return {FNext, static_cast<std::size_t>(FEnd - FNext)};
  }
  void Consume(std::size_t count) { FNext += count; }
  // Whether every byte of the data has been handed out.
  bool AtEnd();
  // The bytes of the data not handed out yet; -1 when the stream cannot tell its size.
  std::int64_t BytesLeft();

private:
  bool Refill();

  TStream& FStream;
  std::int64_t FLeft;  // bytes of the data not yet read from the stream
  std::unique_ptr<std::uint8_t[]> FBuffer;  // uninitialised; sized for the data on first need
  std::size_t FCapacity = 0;
  const std::uint8_t* FNext = nullptr;
  const std::uint8_t* FEnd = nullptr;
};

}  // namespace lumora
