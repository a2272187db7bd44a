// The coded data of an image as one block of memory, for the codecs whose libraries decode from a
// buffer rather than from a stream (libwebp, libheif, jxrlib). A memory stream is viewed in place;
// any other stream is read into a buffer that the block owns. The block covers the bytes from the
// stream's position to the end of the data (the length a stream header stored, else the end of the
// stream), and the stream is left after them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

namespace lumora {

class TStream;

class TLMCodedData {
public:
  // Takes at most length bytes (fewer when the stream ends first).
  TLMCodedData(TStream& stream, std::int64_t length);

  std::span<const std::uint8_t> Bytes() const { return FBytes; }

private:
  std::unique_ptr<std::uint8_t[]> FOwned;  // not value-initialised: the read fills what is used
  std::span<const std::uint8_t> FBytes;
};

// count run over the rest of the stream as one block: the frame counters of the codecs whose
// libraries read from memory. 0 when count raises a codec failure (codecs/lmcodecfailure.h).
int CountInCodedData(TStream& stream, const std::function<int(std::span<const std::uint8_t>)>& count);

}  // namespace lumora
