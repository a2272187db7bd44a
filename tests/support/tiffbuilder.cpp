/*
 * Assembles TIFF bytes in memory from directories, entries and data blocks that callers refer to
 * by index. Adding only records: an entry keeps finished bytes, the index of a target directory or
 * a list of block indices, so it can point at something added later. Build then goes through the
 * same lists twice, first to give directories, large values and blocks their positions, then to
 * write them with those positions filled in. Both passes must agree on order, sizes and padding,
 * or the offsets point at the wrong bytes.
 */
#include "tests/support/tiffbuilder.h"

#include <cstring>

namespace lumora::test {

namespace {

// Lets Build size entries whose offsets are not known yet: three block offsets of type 4 need 3 ×
// 4 = 12 bytes. Unlisted types count as one byte.
std::size_t type_size(std::uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;
    case 3: case 8: return 2;
    case 4: case 9: case 11: case 13: return 4;
    case 5: case 10: case 12: case 16: case 17: case 18: return 8;
    default: return 1;
  }
}

void append(std::vector<std::uint8_t>& out, const std::vector<std::uint8_t>& bytes) {
  out.insert(out.end(), bytes.begin(), bytes.end());
}

}  // namespace

int TTiffBuilder::AddDirectory() {
  FDirectories.emplace_back();
  return static_cast<int>(FDirectories.size()) - 1;
}

int TTiffBuilder::AddBlock(std::vector<std::uint8_t> bytes) {
  FBlocks.push_back(std::move(bytes));
  return static_cast<int>(FBlocks.size()) - 1;
}

std::vector<std::uint8_t> TTiffBuilder::U16(std::uint16_t v) const {
  return FBigEndian ? std::vector<std::uint8_t>{static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)}
                    : std::vector<std::uint8_t>{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
}

// Byte i, counted from the lowest, goes to slot i, or to slot 3 - i when big-endian: 258 gives 02
// 01 00 00 or 00 00 01 02.
std::vector<std::uint8_t> TTiffBuilder::U32(std::uint32_t v) const {
  std::vector<std::uint8_t> bytes(4);
  for (int i = 0; i < 4; ++i)
    bytes[static_cast<std::size_t>(FBigEndian ? 3 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return bytes;
}

std::vector<std::uint8_t> TTiffBuilder::U64(std::uint64_t v) const {
  std::vector<std::uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i)
    bytes[static_cast<std::size_t>(FBigEndian ? 7 - i : i)] = static_cast<std::uint8_t>(v >> (8 * i));
  return bytes;
}

void TTiffBuilder::Raw(int directory, std::uint16_t tag, std::uint16_t type, std::uint64_t count,
                       std::vector<std::uint8_t> bytes) {
  FDirectories[static_cast<std::size_t>(directory)].Entries.push_back({tag, type, count, std::move(bytes), kNone, {}});
}

void TTiffBuilder::Shorts(int directory, std::uint16_t tag, const std::vector<std::uint16_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t v : values) append(bytes, U16(v));
  Raw(directory, tag, kShort, values.size(), std::move(bytes));
}

void TTiffBuilder::Longs(int directory, std::uint16_t tag, const std::vector<std::uint32_t>& values) {
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t v : values) append(bytes, U32(v));
  Raw(directory, tag, kLong, values.size(), std::move(bytes));
}

void TTiffBuilder::Rational(int directory, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator) {
  std::vector<std::uint8_t> bytes = U32(numerator);
  append(bytes, U32(denominator));
  Raw(directory, tag, kRational, 1, std::move(bytes));
}

// The count includes the zero: "abc" is 4 bytes and fits a classic entry, while "abcd" is 5 and
// goes out of line.
void TTiffBuilder::Text(int directory, std::uint16_t tag, const std::string& text) {
  std::vector<std::uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  const std::size_t count = bytes.size();
  Raw(directory, tag, kAscii, count, std::move(bytes));
}

void TTiffBuilder::Bytes(int directory, std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& bytes) {
  Raw(directory, tag, type, bytes.size(), bytes);
}

void TTiffBuilder::Pointer(int directory, std::uint16_t tag, int target) {
  FDirectories[static_cast<std::size_t>(directory)].Entries.push_back(
      {tag, FBigTiff ? kLong8 : kLong, 1, {}, target, {}});
}

// Keeps indices until Build, so the blocks may be added later. The offsets are 32-bit in BigTIFF
// too.
void TTiffBuilder::BlockOffsets(int directory, std::uint16_t tag, const std::vector<int>& blocks) {
  FDirectories[static_cast<std::size_t>(directory)].Entries.push_back({tag, kLong, blocks.size(), {}, kNone, blocks});
}

// Unlike BlockOffsets, this reads the blocks at once, so they must have been added before.
void TTiffBuilder::BlockSizes(int directory, std::uint16_t tag, const std::vector<int>& blocks) {
  std::vector<std::uint32_t> sizes;
  for (const int block : blocks)
    sizes.push_back(static_cast<std::uint32_t>(FBlocks[static_cast<std::size_t>(block)].size()));
  Longs(directory, tag, sizes);
}

// Header, directories, out-of-line values, blocks: sizes first, then every offset is known.
std::vector<std::uint8_t> TTiffBuilder::Build() const {
  // A directory is its count, its entries and the next offset: seven classic entries take 2 + 7 ×
  // 12 + 4 = 90 bytes.
  const std::size_t header = FBigTiff ? 16 : 8, countSize = FBigTiff ? 8 : 2, entrySize = FBigTiff ? 20 : 12,
                    valueSize = FBigTiff ? 8 : 4;
  std::vector<std::size_t> directoryAt;
  std::size_t at = header;
  for (const TDirectory& d : FDirectories) {
    directoryAt.push_back(at);
    at += countSize + entrySize * d.Entries.size() + valueSize;
  }
  std::vector<std::vector<std::size_t>> valueAt(FDirectories.size());
  for (std::size_t d = 0; d < FDirectories.size(); ++d) {
    for (const TEntry& e : FDirectories[d].Entries) {
      const std::size_t bytes = e.Value.empty() ? e.Count * type_size(e.Type) : e.Value.size();
      valueAt[d].push_back(bytes > valueSize ? at : 0);
      // Odd lengths are rounded up to keep offsets even; the writing pass adds the matching zero
      // byte.
      if (bytes > valueSize) at += bytes + bytes % 2;
    }
  }
  std::vector<std::size_t> blockAt;
  for (const auto& block : FBlocks) {
    blockAt.push_back(at);
    at += block.size();
  }

  std::vector<std::uint8_t> out =
      FBigEndian ? std::vector<std::uint8_t>{'M', 'M'} : std::vector<std::uint8_t>{'I', 'I'};
  const std::uint64_t first =
      FDirectories.empty() || FFirst == kNone ? 0 : directoryAt[static_cast<std::size_t>(FFirst)];
  if (FBigTiff) {
    append(out, U16(43));
    append(out, U16(8));
    append(out, U16(0));
    append(out, U64(first));
  } else {
    append(out, U16(42));
    append(out, U32(static_cast<std::uint32_t>(first)));
  }
  const auto offset = [&](std::uint64_t value) {
    return FBigTiff ? U64(value) : U32(static_cast<std::uint32_t>(value));
  };
  // Filled in the entry order used for valueAt, then appended after the last directory, where the
  // first pass placed it.
  std::vector<std::uint8_t> outOfLine;
  for (std::size_t d = 0; d < FDirectories.size(); ++d) {
    const TDirectory& directory = FDirectories[d];
    append(out, FBigTiff ? U64(directory.Entries.size()) : U16(static_cast<std::uint16_t>(directory.Entries.size())));
    for (std::size_t i = 0; i < directory.Entries.size(); ++i) {
      const TEntry& e = directory.Entries[i];
      append(out, U16(e.Tag));
      append(out, U16(e.Type));
      append(out, FBigTiff ? U64(e.Count) : U32(static_cast<std::uint32_t>(e.Count)));
      std::vector<std::uint8_t> value = e.Value;
      if (e.Directory != kNone) value = offset(directoryAt[static_cast<std::size_t>(e.Directory)]);
      // An entry with neither bytes nor a target directory is a block list. An empty list leaves
      // no value, and the field is then filled with zeros.
      if (!e.Blocks.empty() || (e.Value.empty() && e.Directory == kNone)) {
        value.clear();
        for (const int block : e.Blocks)
          append(value, U32(static_cast<std::uint32_t>(blockAt[static_cast<std::size_t>(block)])));
      }
      if (value.size() > valueSize) {
        outOfLine.insert(outOfLine.end(), value.begin(), value.end());
        if (value.size() % 2 != 0) outOfLine.push_back(0);
        value = offset(valueAt[d][i]);
      }
      // Short values sit at the start of the field: a SHORT 8 in classic TIFF is 08 00 00 00, or
      // 00 08 00 00 when big-endian.
      value.resize(valueSize);
      append(out, value);
    }
    append(out, offset(directory.Next == kNone ? 0 : directoryAt[static_cast<std::size_t>(directory.Next)]));
  }
  append(out, outOfLine);
  for (const auto& block : FBlocks) append(out, block);
  return out;
}

// Each page has one strip, added before BlockSizes reads its length, and its tags are added in
// ascending order. For a single 2 x 1 page the directory starts at 8 and takes 90 bytes, the three
// bit depths (6 bytes) go to 98, and the strip starts at 104.
std::vector<std::uint8_t> PlainPagesTiff(const std::vector<TPlainTiffPage>& pages) {
  TTiffBuilder tiff;
  int previous = TTiffBuilder::kNone;
  for (const TPlainTiffPage& page : pages) {
    const int d = tiff.AddDirectory();
    std::vector<std::uint8_t> pixels;
    for (int i = 0; i < page.Width * page.Height; ++i) pixels.insert(pixels.end(), {page.Red, page.Green, page.Blue});
    const int strip = tiff.AddBlock(std::move(pixels));
    tiff.Long(d, 256, static_cast<std::uint32_t>(page.Width));
    tiff.Long(d, 257, static_cast<std::uint32_t>(page.Height));
    tiff.Shorts(d, 258, {8, 8, 8});
    tiff.Short(d, 262, 2);
    tiff.BlockOffsets(d, 273, {strip});
    tiff.Short(d, 277, 3);
    tiff.BlockSizes(d, 279, {strip});
    if (previous != TTiffBuilder::kNone) tiff.SetNext(previous, d);
    previous = d;
  }
  return tiff.Build();
}

}  // namespace lumora::test
