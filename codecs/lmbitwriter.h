// Writing codes of a few bits into bytes, most significant bit first (TIFF LZW, CCITT fax codes)
// or least significant bit first (GIF LZW): the writing side of codecs/lmbitreader.h.
//
// The pending bits (fewer than 32) wait in a 64-bit buffer; whole 32-bit words go to the byte
// store. Bytes() holds the whole bytes written so far once Flush() has moved the complete bytes of
// the buffer there; the caller may take them and Clear() the store between codes, the pending
// bits stay. Unused bits of a padded last byte are 0.
//
// Inner loops code through a TCursor: the writer's state copied into plain values with room for a
// known number of bytes, which the compiler keeps in registers (a member state would be reloaded
// after every byte stored, since byte stores may alias anything); Commit hands it back.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "codecs/lmbitreader.h"

namespace lumora {

template <TLMBitOrder Order>
class TLMBitWriter {
public:
  class TCursor {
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
          const auto word = static_cast<std::uint32_t>(FBuffer >> FBuffered);
          for (int i = 0; i < 4; ++i) FEnd[i] = static_cast<std::uint8_t>(word >> (24 - 8 * i));
        } else {
          for (int i = 0; i < 4; ++i) FEnd[i] = static_cast<std::uint8_t>(FBuffer >> (8 * i));
          FBuffer >>= 32;
        }
        FEnd += 4;
      }
    }

  private:
    friend class TLMBitWriter;
    std::uint64_t FBuffer = 0;  // most significant first: the low FBuffered bits
    int FBuffered = 0;
    std::uint8_t* FEnd = nullptr;
  };

  // The state for coding at most `bytes` whole bytes more.
  TCursor Begin(std::size_t bytes) {
    if (FBytes.size() - FUsed < bytes + 4) FBytes.resize(std::max(FBytes.size() * 2, FUsed + bytes + 4));
    TCursor cursor;
    cursor.FBuffer = FBuffer;
    cursor.FBuffered = FBuffered;
    cursor.FEnd = FBytes.data() + FUsed;
    return cursor;
  }
  void Commit(const TCursor& cursor) {
    FBuffer = cursor.FBuffer;
    FBuffered = cursor.FBuffered;
    FUsed = static_cast<std::size_t>(cursor.FEnd - FBytes.data());
  }

  void Put(std::uint32_t bits, int count) {
    TCursor cursor = Begin(4);
    cursor.Put(bits, count);
    Commit(cursor);
  }
  // Zero bits up to the next byte boundary.
  void AlignToByte() { Put(0, (8 - FBuffered % 8) % 8); }
  // Moves the whole bytes of the buffer to Bytes(); the bits of an incomplete byte stay.
  void Flush() {
    if (FBytes.size() - FUsed < 8) FBytes.resize(FUsed + 8);
    while (FBuffered >= 8) {
      FBuffered -= 8;
      if constexpr (Order == TLMBitOrder::MostSignificantFirst) {
        FBytes[FUsed++] = static_cast<std::uint8_t>(FBuffer >> FBuffered);
      } else {
        FBytes[FUsed++] = static_cast<std::uint8_t>(FBuffer);
        FBuffer >>= 8;
      }
    }
  }

  std::span<std::uint8_t> Bytes() { return {FBytes.data(), FUsed}; }
  void Clear() { FUsed = 0; }
  // Bits put since the last byte boundary.
  int PendingBits() const { return FBuffered % 8; }

private:
  std::uint64_t FBuffer = 0;
  int FBuffered = 0;
  std::vector<std::uint8_t> FBytes;  // FUsed bytes written, the rest room for more
  std::size_t FUsed = 0;
};

}  // namespace lumora
