// The TIFF directory builder: entries of a little-endian classic TIFF directory (the only form the
// library writes), their values placed inline or out of line, the directory itself, and the
// relocation of a directory whose data were collected in a block of their own before the block's
// place in the file was known. The reader of directories is io/lmtiffifdreader.h.
//
// Invariants: out-of-line values are written to the given stream when the entry is added, each at
// an even position, and an entry holds the value's offset from the builder's base (the position of
// the TIFF header in that stream, 0 for a block of its own); a value of 4 bytes or fewer is always
// inline, as readers expect; a directory is written with its entries sorted by tag; ASCII texts
// out of line and wide texts end with a zero.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "io/lmtifftags.h"

namespace lumora {

class TStream;

// One directory entry as written: inline values are little-endian from the first byte of Value.
struct TLMTIFFEntry {
  std::uint16_t Tag = 0;
  std::uint16_t Type = 0;
  std::uint32_t Count = 0;
  std::uint32_t Value = 0;
};

// Writes one zero byte when the stream position is odd.
void PadTiffToEven(TStream& stream);

// Eight zero bytes where the header goes once the first directory's offset is known.
void ReserveTiffHeader(TStream& stream);
// "II", 42 and the first directory's offset at position; the stream's position is left after it.
void WriteTiffHeader(TStream& stream, std::int64_t position, std::uint32_t firstOffset);

class TLMTIFFIFDWriter {
public:
  // Offsets count from base in the stream that out-of-line values go to.
  explicit TLMTIFFIFDWriter(std::int64_t base = 0) : FBase(base) {}

  std::int64_t Base() const { return FBase; }
  // The offset of the stream's position from the base (the offset of what is written next).
  std::uint32_t OffsetOf(TStream& stream) const;

  void AddTag(std::uint16_t tag, TLMTIFFType type, std::uint32_t count, std::uint32_t value);
  void AddShort(std::uint16_t tag, std::uint16_t value) { AddTag(tag, TLMTIFFType::ttShort, 1, value); }
  void AddLong(std::uint16_t tag, std::uint32_t value) { AddTag(tag, TLMTIFFType::ttLong, 1, value); }
  void AddByte(std::uint16_t tag, std::uint8_t value) { AddTag(tag, TLMTIFFType::ttByte, 1, value); }
  void AddUndefinedValue(std::uint16_t tag, std::uint8_t value) { AddTag(tag, TLMTIFFType::ttUndefined, 1, value); }
  // RATIONAL, or SRATIONAL for the tags whose values may be negative; either way the numerator
  // carries the sign.
  void AddRational(TStream& stream, std::uint16_t tag, double value, TLMTIFFType type = TLMTIFFType::ttRational) {
    AddRationals(stream, tag, {&value, 1}, type);
  }
  void AddRationals(TStream& stream, std::uint16_t tag, std::span<const double> values,
                    TLMTIFFType type = TLMTIFFType::ttRational);
  // ASCII: 1 to 4 characters inline without terminator, longer texts out of line with one;
  // nothing for an empty text.
  void AddAscii(TStream& stream, std::uint16_t tag, std::string_view text);
  // At most the first 4 characters (or bytes) inline, also for an empty text (count 0): the
  // version fields of EXIF and GPS directories, which are 4 characters without a terminator.
  void AddInlineAscii(std::uint16_t tag, std::string_view text);
  void AddInlineBytes(std::uint16_t tag, std::span<const std::uint8_t> bytes, TLMTIFFType type = TLMTIFFType::ttByte);
  // UTF-16 text as BYTE data with a 16-bit terminator; nothing for an empty text.
  void AddWideText(TStream& stream, std::uint16_t tag, std::string_view text);
  // Nothing for an empty array.
  void AddByteArray(TStream& stream, std::uint16_t tag, std::span<const std::uint8_t> bytes,
                    TLMTIFFType type = TLMTIFFType::ttByte);
  void AddLongArray(TStream& stream, std::uint16_t tag, std::span<const std::uint32_t> values);
  // One or two values inline, more out of line.
  void AddShortArray(TStream& stream, std::uint16_t tag, std::span<const std::uint16_t> values);

  void SortTags();
  int Count() const { return static_cast<int>(FEntries.size()); }
  const TLMTIFFEntry& Entry(int index) const { return FEntries.at(index); }
  // Bytes WriteDirectory writes.
  std::int64_t DirectorySize() const { return 2 + 12 * static_cast<std::int64_t>(FEntries.size()) + 4; }
  // The entry count, the entries sorted by tag and the next-directory offset, at the position.
  void WriteDirectory(TStream& stream, std::uint32_t nextOffset);

private:
  std::uint32_t WriteOutOfLine(TStream& stream, std::span<const std::uint8_t> bytes);
  // The value field for bytes: inline when they fit in it, else their out-of-line offset.
  std::uint32_t PlaceValue(TStream& stream, std::span<const std::uint8_t> bytes);
  // Unsigned values of a LONG or SHORT array, little-endian.
  template <typename T>
  void AddIntegers(TStream& stream, std::uint16_t tag, TLMTIFFType type, std::span<const T> values);

  std::int64_t FBase;
  std::vector<TLMTIFFEntry> FEntries;
};

// Moves every offset of the directory at dirPosition of dirStream by delta: out-of-line values,
// the maker note's entry and the offsets inside the maker note, and the sub-directories that tags
// 34665, 34853 and 40965 point at (which lie in block, at the offsets the entries hold, and are
// relocated first).
void RelocateTiffDirectory(TStream& dirStream, std::int64_t dirPosition, TStream& block, std::int64_t delta);

// Places a directory whose out-of-line data went to a block of their own (offsets from 0 of the
// block): the directory at the next even position of out, the block right after it, every offset
// moved to where the block landed (counted from base in out). Returns the directory's offset from
// base.
std::uint32_t PlaceTiffDirectory(TStream& out, std::int64_t base, TLMTIFFIFDWriter& dir, TStream& block);

}  // namespace lumora
