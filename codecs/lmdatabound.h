// The bound a stream's size sets on the image a header may announce. Every coding has a largest
// expansion (deflate about 1032 to 1, a Huffman-coded JPEG at least one bit per 8 × 8 block), so a
// header announcing far more decoded data than its stream could ever expand to is hostile or cut off
// almost at once. Refusing it before the image is allocated keeps a few hundred bytes from costing
// gigabytes of memory or temporary file, and a decoder from filling them row by row.
#pragma once

#include <cstdint>

namespace lumora {

class TStream;

// The bytes from the stream's position to its end; -1 when the stream cannot tell its size.
std::int64_t BytesLeft(TStream& stream);

// Whether `available` coded bytes (negative: unknown) can decode to decodedBytes when each byte
// expands at most maxExpansion times. Images up to a small fixed size always pass (what a stream of
// any size may hold costs nothing to allocate), and so does data of unknown size.
bool DataCanHold(std::int64_t available, std::uint64_t decodedBytes, std::uint64_t maxExpansion);

// DataCanHold over the bytes left in the stream.
inline bool StreamCanHold(TStream& stream, std::uint64_t decodedBytes, std::uint64_t maxExpansion) {
  return DataCanHold(BytesLeft(stream), decodedBytes, maxExpansion);
}

}  // namespace lumora
