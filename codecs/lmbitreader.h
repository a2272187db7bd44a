// Reading codes of a few bits from a byte range, most significant bit first (TIFF LZW, CCITT fax
// codes) or least significant bit first (the old TIFF LZW bit order). Bits past the end of the
// range read as 0, so a decoder never reads outside its data; Exhausted() tells when the bits
// handed out ran past the end.
//
// The reader keeps up to 64 bits in a buffer that it refills eight bytes at a time while the data
// lasts, so Peek and Skip of codes of up to 32 bits mostly work on the buffer alone. Bits in the
// buffer beyond the counted ones are always 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace lumora {

enum class TLMBitOrder : std::uint8_t { MostSignificantFirst, LeastSignificantFirst };

template <TLMBitOrder Order>
class TLMBitReader {
public:
  TLMBitReader() = default;
  explicit TLMBitReader(std::span<const std::uint8_t> bytes)
      : FNext(bytes.data()), FEnd(bytes.data() + bytes.size()), FTotal(static_cast<std::int64_t>(bytes.size()) * 8),
        FLeft(FTotal) {}

  // The next count bits (1 to 32) without consuming them.
  std::uint32_t Peek(int count) {
    if (FBuffered < count) Refill();
    if constexpr (Order == TLMBitOrder::MostSignificantFirst)
      return static_cast<std::uint32_t>(FBuffer >> (64 - count));
    else
      return static_cast<std::uint32_t>(FBuffer & ((std::uint64_t{1} << count) - 1));
  }
  // Consumes count bits (0 to 32).
  void Skip(int count) {
    if (FBuffered < count) Refill();
    if constexpr (Order == TLMBitOrder::MostSignificantFirst)
      FBuffer <<= count;
    else
      FBuffer >>= count;
    FBuffered -= count;
    FLeft -= count;
  }
  std::uint32_t Read(int count) {
    if (FBuffered < count) Refill();
    std::uint32_t value;
    if constexpr (Order == TLMBitOrder::MostSignificantFirst) {
      value = static_cast<std::uint32_t>(FBuffer >> (64 - count));
      FBuffer <<= count;
    } else {
      value = static_cast<std::uint32_t>(FBuffer & ((std::uint64_t{1} << count) - 1));
      FBuffer >>= count;
    }
    FBuffered -= count;
    FLeft -= count;
    return value;
  }
  // Drops the bits up to the next byte boundary.
  void AlignToByte() { Skip(static_cast<int>((8 - BitsConsumed() % 8) % 8)); }

  // Bits handed out so far, and whether they reached beyond the data.
  std::int64_t BitsConsumed() const { return FTotal - FLeft; }
  bool Exhausted() const { return FLeft < 0; }

private:
  // Tops the buffer up to at least 57 bits; past the end of the data with zero bits.
  void Refill() {
    const int room = (64 - FBuffered) / 8;  // whole bytes that fit
    std::uint64_t bytes = 0;
    int taken = room;
    if (FEnd - FNext >= 8) {
      std::memcpy(&bytes, FNext, 8);
      if constexpr (Order == TLMBitOrder::MostSignificantFirst) bytes = __builtin_bswap64(bytes);
    } else {
      const int left = static_cast<int>(FEnd - FNext);
      for (int i = 0; i < 8; ++i) {
        const std::uint64_t byte = i < left ? FNext[i] : 0;
        if constexpr (Order == TLMBitOrder::MostSignificantFirst)
          bytes |= byte << (56 - 8 * i);
        else
          bytes |= byte << (8 * i);
      }
      if (taken > left) taken = left;
    }
    FNext += taken;
    const int bits = room * 8;  // past the end the zero bytes count as read
    if constexpr (Order == TLMBitOrder::MostSignificantFirst) {
      if (bits < 64) bytes &= ~std::uint64_t{0} << (64 - bits);
      FBuffer |= bytes >> FBuffered;
    } else {
      if (bits < 64) bytes &= (std::uint64_t{1} << bits) - 1;
      FBuffer |= bytes << FBuffered;
    }
    FBuffered += bits;
  }

  const std::uint8_t* FNext = nullptr;
  const std::uint8_t* FEnd = nullptr;
  std::int64_t FTotal = 0;  // bits of the data
  std::uint64_t FBuffer = 0;
  int FBuffered = 0;
  std::int64_t FLeft = 0;  // bits of the data not handed out yet; negative past its end
};

}  // namespace lumora
