// Hand-made minimal headers of the formats that detection recognises, shared by the io tests.
// Each holds just what its content test looks at, plus a few bytes of "data".
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "tests/io/bytebuilder.h"

namespace lumora::test {

inline constexpr std::uint16_t kShort = 3;
inline constexpr std::uint16_t kLong = 4;

struct TIfdEntry {
  std::uint16_t Tag;
  std::uint16_t Type;
  std::uint32_t Count;
  std::uint32_t Value;
};

// Width 100 and height 50: what makes a directory an image.
inline const std::initializer_list<TIfdEntry> kImageSize = {{256, kShort, 1, 100}, {257, kLong, 1, 50}};

// Classic TIFF: the byte-order mark, the version, the offset of the first directory, `gap` (which
// makes the offset 8 + its size), the directory with the given entries, then padding.
inline std::vector<std::uint8_t> Tiff(bool bigEndian, std::initializer_list<TIfdEntry> entries,
                                      std::uint16_t version = 42, const std::vector<std::uint8_t>& gap = {}) {
  TBytes b;
  const auto u16 = [&](unsigned v) -> TBytes& { return bigEndian ? b.U16BE(v) : b.U16LE(v); };
  const auto u32 = [&](std::uint32_t v) -> TBytes& { return bigEndian ? b.U32BE(v) : b.U32LE(v); };
  b.Text(bigEndian ? "MM" : "II");
  u16(version);
  u32(static_cast<std::uint32_t>(8 + gap.size()));
  b.Append(gap);
  u16(static_cast<unsigned>(entries.size()));
  for (const TIfdEntry& e : entries) {
    u16(e.Tag);
    u16(e.Type);
    u32(e.Count);
    if (e.Type == kShort && e.Count == 1) {
      u16(e.Value);  // a SHORT sits in the first half of the value field
      u16(0);
    } else {
      u32(e.Value);
    }
  }
  u32(0);
  return b.Fill(16, 0x55);
}

inline std::vector<std::uint8_t> TiffLE(std::initializer_list<TIfdEntry> entries) { return Tiff(false, entries); }

inline std::vector<std::uint8_t> BigTiff(std::initializer_list<TIfdEntry> entries) {
  TBytes b;
  b.Text("II").U16LE(43).U16LE(8).U16LE(0).U64LE(16).U64LE(entries.size());
  for (const TIfdEntry& e : entries) b.U16LE(e.Tag).U16LE(e.Type).U64LE(e.Count).U64LE(e.Value);
  return b.U64LE(0).Fill(16, 0x55);
}

// An icon or cursor directory with `count` entries of one data byte each, the data after them.
inline std::vector<std::uint8_t> IconFile(std::uint16_t type, std::uint16_t count) {
  TBytes b;
  b.U16LE(0).U16LE(type).U16LE(count);
  const std::uint32_t dataStart = 6 + 16u * count;
  for (std::uint16_t i = 0; i < count; ++i) {
    b.U8(16).U8(16).U8(0).U8(0).U16LE(1).U16LE(32).U32LE(1).U32LE(dataStart + i);
  }
  return b.Fill(count, 0xAA);
}

// A multipage PCX whose page table lists `pages` pages, all inside the file.
inline std::vector<std::uint8_t> DcxFile(int pages) {
  TBytes b;
  b.U32LE(987654321);
  const std::uint32_t firstPage = 4 + 4u * (pages + 1);
  for (int i = 0; i < pages; ++i) b.U32LE(firstPage + 130u * i);
  b.U32LE(0);
  for (int i = 0; i < pages; ++i) b.U8(0x0A).U8(5).Fill(128);
  return b;
}

inline std::vector<std::uint8_t> PngFile() {
  return TBytes().U8(0x89).Text("PNG\r\n\x1a\n").U32BE(13).Text("IHDR").Fill(17);
}

inline std::vector<std::uint8_t> JpegFile() {
  return TBytes().U8(0xFF).U8(0xD8).U8(0xFF).U8(0xE0).U16BE(16).Text("JFIF").Fill(20);
}

}  // namespace lumora::test
