// Builds small hand-made file headers for the format tests, field by field in either byte order,
// and the metadata blocks several tests make (Photoshop APP13 segments, IPTC datasets).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumora::test {

// Appends to one growing byte vector; the appending calls return the builder, so a chain reads in
// file order and a field's offset is the sum of the sizes before it. Wider integers are split into
// narrower ones down to single bytes.
class TBytes {
public:
  TBytes& Text(std::string_view text) {
    FBytes.insert(FBytes.end(), text.begin(), text.end());
    return *this;
  }
  TBytes& U8(unsigned value) { return Byte(value); }
  TBytes& U16LE(unsigned value) { return Byte(value).Byte(value >> 8); }
  // 0x00080028 goes out as 28 00 08 00, low half first.
  TBytes& U32LE(std::uint32_t value) { return U16LE(value & 0xFFFF).U16LE(value >> 16); }
  TBytes& U64LE(std::uint64_t value) { return U32LE(static_cast<std::uint32_t>(value)).U32LE(value >> 32); }
  TBytes& U16BE(unsigned value) { return Byte(value >> 8).Byte(value); }
  TBytes& U32BE(std::uint32_t value) { return U16BE(value >> 16).U16BE(value & 0xFFFF); }
  TBytes& Fill(std::size_t count, std::uint8_t value = 0) {
    FBytes.insert(FBytes.end(), count, value);
    return *this;
  }
  // Pads with value up to a total length.
  TBytes& PadTo(std::size_t length, std::uint8_t value = 0) {
    // A buffer already at or past the length stays as it is; nothing is cut.
    if (FBytes.size() < length) Fill(length - FBytes.size(), value);
    return *this;
  }
  TBytes& Append(const std::vector<std::uint8_t>& bytes) {
    FBytes.insert(FBytes.end(), bytes.begin(), bytes.end());
    return *this;
  }
  std::size_t Size() const { return FBytes.size(); }
  operator std::vector<std::uint8_t>() const { return FBytes; }
  // Returns a reference that is valid only while the builder lives; the conversion above copies.
  const std::vector<std::uint8_t>& Vector() const { return FBytes; }

private:
  TBytes& Byte(unsigned value) {
    FBytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    return *this;
  }
  std::vector<std::uint8_t> FBytes;
};

// A Photoshop APP13 segment holding resources given as (id, data), each with an empty name.
inline std::vector<std::uint8_t> PhotoshopSegment(const std::vector<std::pair<std::uint16_t, std::vector<std::uint8_t>>>& resources) {
  TBytes segment;
  segment.Text("Photoshop 3.0").U8(0);
  for (const auto& [id, data] : resources) {
    segment.Text("8BIM").U16BE(id).U8(0).U8(0).U32BE(static_cast<std::uint32_t>(data.size())).Append(data);
    if (data.size() & 1) segment.U8(0);
  }
  return segment;
}

// Bare IPTC datasets of record 2 given as (dataset, text), each with a two-byte length.
inline std::vector<std::uint8_t> IptcDatasets(const std::vector<std::pair<int, std::string>>& items) {
  TBytes out;
  for (const auto& [dataset, text] : items)
    out.U8(0x1C).U8(2).U8(static_cast<unsigned>(dataset)).U16BE(static_cast<unsigned>(text.size())).Text(text);
  return out;
}

}  // namespace lumora::test
