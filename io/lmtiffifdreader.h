// The TIFF directory reader: the header of a TIFF structure (classic TIFF and BigTIFF, either byte
// order) and the entries of one image file directory, with typed access to their values. It is
// the one reader of TIFF tags in the library: the TIFF codec reads pages with it, the metadata
// services read EXIF, GPS and interoperability directories with it, and the parameter record's
// persistent form reads its tags back with it.
//
// Invariants: every offset counts from the base position given at construction; directory walks
// stop at a loop (a set of visited offsets), at an entry count of 0, at an offset inside the
// header or at or past the end of the stream; every value is read only after its size (count ×
// type size, in 64 bits) was checked against the stream, so a hostile count yields "absent", never
// a huge allocation or a read elsewhere. The entries of the loaded directory are kept in memory,
// sorted by tag (the first of duplicate tags wins), and looked up by binary search.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumora {

class TStream;

// The header of a TIFF structure.
struct TLMTIFFHeader {
  bool LittleEndian = true;
  bool BigTiff = false;
  std::uint64_t FirstOffset = 0;
};
// Reads a header at base; none for an unknown byte order, a bad BigTIFF header or a first offset
// of 0.
std::optional<TLMTIFFHeader> ReadTiffHeader(TStream& stream, std::int64_t base);

class TLMTIFFIFDReader {
public:
  // Offsets in the structure count from base.
  TLMTIFFIFDReader(TStream& stream, const TLMTIFFHeader& header, std::int64_t base);

  // Walks the chain from offset and keeps the entries of directory number index. Returns the
  // number of distinct directories the walk passed; Loaded() tells whether directory index was
  // reached.
  int LoadDirectory(std::uint64_t offset, int index = 0);
  bool Loaded() const { return FLoaded; }

  bool HasTag(std::uint16_t tag) const { return Find(tag) != nullptr; }
  std::uint64_t EntryCount(std::uint16_t tag) const;
  std::uint16_t EntryType(std::uint16_t tag) const;
  // Value number index of a numeric tag (a rational truncated); def when absent or unreadable.
  std::int64_t Integer(std::uint16_t tag, std::uint64_t index, std::int64_t def) const;
  double Float(std::uint16_t tag, std::uint64_t index, double def) const;
  // ASCII up to the first zero.
  std::string String(std::uint16_t tag) const;
  // UTF-16 (little-endian, as the XP tags store it) up to the first zero.
  std::string WideString(std::uint16_t tag) const;
  // The raw bytes of any tag's values (count × type size), in file order.
  std::vector<std::uint8_t> Bytes(std::uint16_t tag) const;
  // Every value of a numeric tag.
  std::vector<std::int64_t> Integers(std::uint16_t tag) const;
  // The values of an unsigned integer tag (BYTE, SHORT, LONG, LONG8, IFD, IFD8), at most the first
  // maxCount: offsets and byte counts of strips and tiles, directory offsets. Empty for another
  // type or unreadable values.
  std::vector<std::uint64_t> Unsigneds(std::uint16_t tag, std::uint64_t maxCount = UINT64_MAX) const;
  // The stream position of a tag's first value (inline in its entry or out of line); none when
  // the tag is absent or its values do not lie inside the stream.
  std::optional<std::int64_t> ValuePosition(std::uint16_t tag) const;

  const TLMTIFFHeader& Header() const { return FHeader; }
  std::int64_t Base() const { return FBase; }
  TStream& Stream() const { return FStream; }

private:
  struct TEntry {
    std::uint16_t Tag = 0;
    std::uint16_t Type = 0;
    std::uint64_t Count = 0;
    std::uint8_t ValueField[8] = {};
    std::int64_t FieldPosition = 0;  // stream position of ValueField
  };
  // Where a value block lies: inline in the entry, or at a checked offset from the base.
  struct TValueSpan {
    const std::uint8_t* Inline = nullptr;  // set when the values are inline
    std::int64_t Position = 0;             // else their stream position
    std::uint64_t Length = 0;
  };
  const TEntry* Find(std::uint16_t tag) const;
  bool ReadEntryCount(std::uint64_t offset, std::uint64_t& count);
  bool ReadEntries(std::uint64_t offset, std::uint64_t count, std::vector<TEntry>& entries, std::uint64_t& next);
  bool ReadNextOffset(std::uint64_t offset, std::uint64_t count, std::uint64_t& next);
  std::optional<TValueSpan> Locate(const TEntry& entry, std::uint64_t first, std::uint64_t count) const;
  // The raw bytes of values [first, first + count) of an entry; empty when out of range.
  std::vector<std::uint8_t> ValueBytes(const TEntry& entry, std::uint64_t first, std::uint64_t count) const;
  std::uint64_t Unsigned(const std::uint8_t* p, int size) const;
  double Number(const std::uint8_t* p, std::uint16_t type) const;

  TStream& FStream;
  TLMTIFFHeader FHeader;
  std::int64_t FBase;
  std::int64_t FStreamSize;
  std::vector<TEntry> FEntries;
  bool FLoaded = false;
};

}  // namespace lumora
