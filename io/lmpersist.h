// Little-endian building blocks of the library's own persistent forms (parameter records and the
// metadata containers inside them): a writer that appends to a byte vector and a reader over a
// byte range that raises EReadError on any read past the end, so a truncated or lying stream
// unwinds cleanly instead of yielding garbage. Strings are a 32-bit byte count and UTF-8 bytes;
// wide strings a 32-bit count of UTF-16 code units and the units. Every count read is checked
// against the bytes that remain before anything is allocated.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "image/lmwidetext.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"

namespace lumora {

class TLMPersistWriter {
public:
  void U8(std::uint8_t value) { FBytes.push_back(value); }
  void Bool(bool value) { U8(value ? 1 : 0); }
  void U32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i) U8(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void I32(std::int32_t value) { U32(static_cast<std::uint32_t>(value)); }
  void I64(std::int64_t value) {
    U32(static_cast<std::uint32_t>(value));
    U32(static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) >> 32));
  }
  void Double(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    I64(static_cast<std::int64_t>(bits));
  }
  void Bytes(std::span<const std::uint8_t> bytes) { FBytes.insert(FBytes.end(), bytes.begin(), bytes.end()); }
  // A 32-bit length and the bytes.
  void Block(std::span<const std::uint8_t> bytes) {
    U32(static_cast<std::uint32_t>(bytes.size()));
    Bytes(bytes);
  }
  void String(const std::string& text) {
    Block({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  }
  void WideString(const std::string& text) {
    const std::u16string units = Utf8ToUtf16(text);
    U32(static_cast<std::uint32_t>(units.size()));
    for (const char16_t unit : units) {
      U8(static_cast<std::uint8_t>(unit));
      U8(static_cast<std::uint8_t>(unit >> 8));
    }
  }

  const std::vector<std::uint8_t>& Data() const { return FBytes; }

private:
  std::vector<std::uint8_t> FBytes;
};

class TLMPersistReader {
public:
  explicit TLMPersistReader(std::span<const std::uint8_t> bytes) : FReader(bytes) {}

  std::size_t Remaining() const { return FReader.Remaining(); }

  std::uint8_t U8() { return Checked(FReader.U8()); }
  bool Bool() { return U8() != 0; }
  std::uint32_t U32() { return Checked(FReader.U32LE()); }
  std::int32_t I32() { return static_cast<std::int32_t>(U32()); }
  std::int64_t I64() {
    const std::uint64_t low = U32();
    return static_cast<std::int64_t>(low | (static_cast<std::uint64_t>(U32()) << 32));
  }
  double Double() {
    const auto bits = static_cast<std::uint64_t>(I64());
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
  }
  std::span<const std::uint8_t> Bytes(std::size_t count) {
    if (count > Remaining()) Fail();
    return FReader.Bytes(count);
  }
  std::vector<std::uint8_t> Block() {
    const auto bytes = Bytes(U32());
    return {bytes.begin(), bytes.end()};
  }
  std::string String() {
    const auto bytes = Bytes(U32());
    return {bytes.begin(), bytes.end()};
  }
  std::string WideString() {
    const std::uint32_t count = U32();
    if (count > Remaining() / 2) Fail();
    const auto bytes = Bytes(std::size_t{count} * 2);
    std::u16string units(count, u'\0');
    for (std::size_t i = 0; i < count; ++i) units[i] = static_cast<char16_t>(LoadU16LE(&bytes[2 * i]));
    return Utf16ToUtf8(units);
  }
  // A 32-bit element count whose elements take at least minBytesEach bytes each.
  std::uint32_t Count(std::size_t minBytesEach) {
    const std::uint32_t count = U32();
    if (minBytesEach > 0 && count > Remaining() / minBytesEach) Fail();
    return count;
  }

  [[noreturn]] static void Fail() { throw EReadError(); }

private:
  template <class T>
  T Checked(T value) {
    if (!FReader.Ok()) Fail();
    return value;
  }

  TLMByteReader FReader;
};

}  // namespace lumora
