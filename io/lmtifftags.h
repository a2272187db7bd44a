// TIFF field types and their sizes, rationals from floating values, a directory builder that
// writes little-endian classic TIFF entries (the only form the library writes), and the relocation
// of a directory whose data were collected in a separate block. The reader of directories is
// io/lmtiffifdreader.h.
//
// Writer invariants: out-of-line values are written to the given stream when the entry is added,
// each at an even position, and entries hold stream positions; a directory is written with its
// entries sorted by tag.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace lumora {

class TStream;

// Field types, numbered as in files.
enum class TLMTIFFType : std::uint16_t {
  ttByte = 1,
  ttAscii = 2,
  ttShort = 3,
  ttLong = 4,
  ttRational = 5,
  ttSByte = 6,
  ttUndefined = 7,
  ttSShort = 8,
  ttSLong = 9,
  ttSRational = 10,
  ttFloat = 11,
  ttDouble = 12,
  ttIfd = 13,
  ttLong8 = 16,
  ttSLong8 = 17,
  ttIfd8 = 18,
};

// Bytes of one value of a type; 0 for a type number the format does not define.
int TiffTypeSize(std::uint16_t type);

struct TLMRational {
  std::int32_t Numerator = 0;  // carries the sign
  std::uint32_t Denominator = 1;
  friend bool operator==(const TLMRational&, const TLMRational&) = default;
};
// The closest fraction found by continued-fraction expansion (error below 5e-9 or the largest
// terms below 2^31). Magnitudes below 1e-19 and above 1e19 give ±1/999999999 and ±999999999/1.
TLMRational RationalFromDouble(double value);

// One directory entry as written: inline values are little-endian from the first byte of Value.
struct TLMTIFFEntry {
  std::uint16_t Tag = 0;
  std::uint16_t Type = 0;
  std::uint32_t Count = 0;
  std::uint32_t Value = 0;
};

// Writes one zero byte when the stream position is odd.
void PadTiffToEven(TStream& stream);

class TLMTIFFIFDWriter {
public:
  void AddTag(std::uint16_t tag, TLMTIFFType type, std::uint32_t count, std::uint32_t value);
  void AddShort(std::uint16_t tag, std::uint16_t value) { AddTag(tag, TLMTIFFType::ttShort, 1, value); }
  void AddLong(std::uint16_t tag, std::uint32_t value) { AddTag(tag, TLMTIFFType::ttLong, 1, value); }
  void AddByte(std::uint16_t tag, std::uint8_t value) { AddTag(tag, TLMTIFFType::ttByte, 1, value); }
  void AddUndefinedValue(std::uint16_t tag, std::uint8_t value) { AddTag(tag, TLMTIFFType::ttUndefined, 1, value); }
  void AddRational(TStream& stream, std::uint16_t tag, double value) { AddRationals(stream, tag, {&value, 1}); }
  void AddRationals(TStream& stream, std::uint16_t tag, std::span<const double> values);
  // ASCII: 1 to 4 characters inline without terminator, longer texts out of line with one;
  // nothing for an empty text.
  void AddAscii(TStream& stream, std::uint16_t tag, std::string_view text);
  // At most the first 4 characters (or bytes) inline, also for an empty text (count 0).
  void AddInlineAscii(std::uint16_t tag, std::string_view text);
  void AddInlineBytes(std::uint16_t tag, std::span<const std::uint8_t> bytes, TLMTIFFType type = TLMTIFFType::ttByte);
  // UTF-16 text as BYTE data with a 16-bit terminator; nothing for an empty text.
  void AddWideText(TStream& stream, std::uint16_t tag, std::string_view text);
  // Nothing for an empty array. Values of up to 4 bytes are inline, as every reader expects.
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
  std::vector<TLMTIFFEntry> FEntries;
};

// Moves every offset of the directory at dirPosition of dirStream by delta: out-of-line values,
// the maker note's entry, and the sub-directories that tags 34665, 34853 and 40965 point at
// (which lie in block and are relocated first).
void RelocateTiffDirectory(TStream& dirStream, std::int64_t dirPosition, TStream& block, std::int64_t delta);

}  // namespace lumora
