// Writing codes of a few bits into bytes, most significant bit first (TIFF LZW, CCITT fax codes)
// or least significant bit first (GIF LZW): the writing side of codecs/lmbitreader.h.
//
// The writer keeps the bits not yet making a whole 32-bit word in a 64-bit buffer and appends
// whole words to its byte vector, so Put costs a shift and an or for most codes. Bytes() holds the
// whole bytes written so far once Flush() has moved the complete bytes of the buffer there; the
// caller may take them and Clear() the vector between codes, the pending bits stay. Unused bits
// of a padded last byte are 0.
#pragma once

#include <cstdint>
#include <vector>

#include "codecs/lmbitreader.h"

namespace lumora {

template <TLMBitOrder Order>
class TLMBitWriter {
public:
  // Appends the count low bits of bits (count 0 to 32; bits above count must be 0).
  void Put(std::uint32_t bits, int count) {
    if constexpr (Order == TLMBitOrder::MostSignificantFirst)
      FBuffer = (FBuffer << count) | bits;
    else
      FBuffer |= static_cast<std::uint64_t>(bits) << FBuffered;
    FBuffered += count;
    if (FBuffered >= 32) {
      FBuffered -= 32;
      if constexpr (Order == TLMBitOrder::MostSignificantFirst) {
        PutWord(static_cast<std::uint32_t>(FBuffer >> FBuffered));
      } else {
        PutWord(static_cast<std::uint32_t>(FBuffer));
        FBuffer >>= 32;
      }
    }
  }
  // Zero bits up to the next byte boundary.
  void AlignToByte() { Put(0, (8 - FBuffered % 8) % 8); }
  // Moves the whole bytes of the buffer to Bytes(); the bits of an incomplete byte stay.
  void Flush() {
    while (FBuffered >= 8) {
      FBuffered -= 8;
      if constexpr (Order == TLMBitOrder::MostSignificantFirst) {
        FBytes.push_back(static_cast<std::uint8_t>(FBuffer >> FBuffered));
      } else {
        FBytes.push_back(static_cast<std::uint8_t>(FBuffer));
        FBuffer >>= 8;
      }
    }
  }

  std::vector<std::uint8_t>& Bytes() { return FBytes; }
  // Bits put since the last byte boundary.
  int PendingBits() const { return FBuffered % 8; }

private:
  void PutWord(std::uint32_t word) {
    for (int i = 0; i < 4; ++i) {
      if constexpr (Order == TLMBitOrder::MostSignificantFirst)
        FBytes.push_back(static_cast<std::uint8_t>(word >> (24 - 8 * i)));
      else
        FBytes.push_back(static_cast<std::uint8_t>(word >> (8 * i)));
    }
  }

  std::uint64_t FBuffer = 0;  // the bits not yet in FBytes (most significant first: the low FBuffered bits)
  int FBuffered = 0;
  std::vector<std::uint8_t> FBytes;
};

}  // namespace lumora
