// Hand-made TIFF structures for tests: classic TIFF or BigTIFF in either byte order, directories
// whose entries hold values (inline or out of line, as their size says), offsets of other
// directories or offsets of data blocks (strips, tiles, thumbnails); every offset is worked out
// when the bytes are asked for. Entries are written in the order they were added (unsorted
// directories are a case of their own), and nothing is checked: hostile structures are built the
// same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumora::test {

class TTiffBuilder {
public:
  static constexpr int kNone = -1;
  static constexpr std::uint16_t kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5, kUndefined = 7,
                                 kLong8 = 16;

  explicit TTiffBuilder(bool bigEndian = false, bool bigTiff = false) : FBigEndian(bigEndian), FBigTiff(bigTiff) {}

  // A directory; the first one made is the one the header points at unless SetFirst says another.
  int AddDirectory();
  void SetFirst(int directory) { FFirst = directory; }
  // The directory that follows from in its chain (kNone: none).
  void SetNext(int from, int to) { FDirectories[static_cast<std::size_t>(from)].Next = to; }
  // A data block placed after the directories; its offset is what BlockOffsets entries hold.
  int AddBlock(std::vector<std::uint8_t> bytes);

  // An entry of any type with count values whose bytes (in the structure's byte order) are given.
  void Raw(int directory, std::uint16_t tag, std::uint16_t type, std::uint64_t count, std::vector<std::uint8_t> bytes);
  void Short(int directory, std::uint16_t tag, std::uint16_t value) { Shorts(directory, tag, {value}); }
  void Shorts(int directory, std::uint16_t tag, const std::vector<std::uint16_t>& values);
  void Long(int directory, std::uint16_t tag, std::uint32_t value) { Longs(directory, tag, {value}); }
  void Longs(int directory, std::uint16_t tag, const std::vector<std::uint32_t>& values);
  void Rational(int directory, std::uint16_t tag, std::uint32_t numerator, std::uint32_t denominator);
  void Text(int directory, std::uint16_t tag, const std::string& text);  // with its terminating zero
  void Bytes(int directory, std::uint16_t tag, std::uint16_t type, const std::vector<std::uint8_t>& bytes);
  // A LONG entry holding a directory's offset, and one holding the offsets of data blocks.
  void Pointer(int directory, std::uint16_t tag, int target);
  void BlockOffsets(int directory, std::uint16_t tag, const std::vector<int>& blocks);
  // A LONG entry of the byte counts of data blocks.
  void BlockSizes(int directory, std::uint16_t tag, const std::vector<int>& blocks);

  std::vector<std::uint8_t> Build() const;

  // Values in the structure's byte order.
  std::vector<std::uint8_t> U16(std::uint16_t value) const;
  std::vector<std::uint8_t> U32(std::uint32_t value) const;
  std::vector<std::uint8_t> U64(std::uint64_t value) const;

private:
  struct TEntry {
    std::uint16_t Tag = 0, Type = 0;
    std::uint64_t Count = 0;
    std::vector<std::uint8_t> Value;  // the values, or nothing when they are offsets worked out later
    int Directory = kNone;            // the value is this directory's offset
    std::vector<int> Blocks;          // the values are these blocks' offsets
  };
  struct TDirectory {
    std::vector<TEntry> Entries;
    int Next = kNone;
  };

  bool FBigEndian, FBigTiff;
  int FFirst = 0;
  std::vector<TDirectory> FDirectories;
  std::vector<std::vector<std::uint8_t>> FBlocks;
};

// A little-endian TIFF of uncompressed 8-bit RGB pages in one chain, each page one colour.
struct TPlainTiffPage {
  int Width = 1, Height = 1;
  std::uint8_t Red = 0, Green = 0, Blue = 0;
};
std::vector<std::uint8_t> PlainPagesTiff(const std::vector<TPlainTiffPage>& pages);

}  // namespace lumora::test
