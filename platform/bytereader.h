// Bounds-checked reading of little- and big-endian fields from a byte range. A read past the end
// yields 0 and makes the reader fail for good, so a parser can read a whole header and check
// Ok() once instead of testing every field; nothing is ever read outside the range.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace lumora {

class TLMByteReader {
public:
  explicit TLMByteReader(std::span<const std::uint8_t> bytes) : FBytes(bytes) {}

  bool Ok() const { return FOk; }
  std::size_t Position() const { return FPosition; }
  std::size_t Remaining() const { return FBytes.size() - FPosition; }
  void Seek(std::size_t position) {
    if (position > FBytes.size()) {
      FOk = false;
      position = FBytes.size();
    }
    FPosition = position;
  }
  void Skip(std::size_t count) { Seek(count > Remaining() ? FBytes.size() + 1 : FPosition + count); }

  std::uint8_t U8() { return static_cast<std::uint8_t>(Take(1)); }
  std::uint16_t U16LE() { return static_cast<std::uint16_t>(Take(2)); }
  std::uint32_t U32LE() { return static_cast<std::uint32_t>(Take(4)); }
  std::int16_t I16LE() { return static_cast<std::int16_t>(U16LE()); }
  std::int32_t I32LE() { return static_cast<std::int32_t>(U32LE()); }
  std::uint16_t U16BE() { return static_cast<std::uint16_t>(TakeBigEndian(2)); }
  std::uint32_t U32BE() { return static_cast<std::uint32_t>(TakeBigEndian(4)); }
  std::int32_t I32BE() { return static_cast<std::int32_t>(U32BE()); }

  // The next count bytes, or an empty span (and failure) when fewer remain.
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    if (count > Remaining()) {
      FOk = false;
      FPosition = FBytes.size();
      return {};
    }
    auto result = FBytes.subspan(FPosition, count);
    FPosition += count;
    return result;
  }

private:
  std::uint64_t Take(std::size_t count) {
    const auto bytes = Bytes(count);
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
  }
  std::uint64_t TakeBigEndian(std::size_t count) {
    std::uint64_t value = 0;
    for (const std::uint8_t byte : Bytes(count)) value = (value << 8) | byte;
    return value;
  }

  std::span<const std::uint8_t> FBytes;
  std::size_t FPosition = 0;
  bool FOk = true;
};

// Unchecked little-/big-endian loads and stores for callers that checked the range already.
inline std::uint16_t LoadU16LE(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t LoadU32LE(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
inline std::uint16_t LoadU16BE(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t LoadU32BE(const std::uint8_t* p) {
  return (static_cast<std::uint32_t>(p[0]) << 24) | (static_cast<std::uint32_t>(p[1]) << 16) |
         (static_cast<std::uint32_t>(p[2]) << 8) | static_cast<std::uint32_t>(p[3]);
}
inline std::uint64_t LoadU64BE(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadU32BE(p)) << 32 | LoadU32BE(p + 4);
}
inline void StoreU16LE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void StoreU32LE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
inline void StoreU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
inline void StoreU32BE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

}  // namespace lumora
