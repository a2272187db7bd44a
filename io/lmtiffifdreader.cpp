// The TIFF header, the directory walk and typed access to directory values.
#include "io/lmtiffifdreader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

#include "image/lmwidetext.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

// The smallest offset a directory can have: the classic header's 8 bytes.
constexpr std::uint64_t kHeaderBytes = 8;

// Unsigneds accepts entries of these types only, so a signed, rational or floating value is never
// taken for an offset or a length. Unsigneds also divides by the type's size, so a type added here
// must have a nonzero TiffTypeSize.
bool is_unsigned_integer(std::uint16_t type) {
  switch (static_cast<TLMTIFFType>(type)) {
    case TLMTIFFType::ttByte:
    case TLMTIFFType::ttShort:
    case TLMTIFFType::ttLong:
    case TLMTIFFType::ttIfd:
    case TLMTIFFType::ttLong8:
    case TLMTIFFType::ttIfd8:
      return true;
    default:
      return false;
  }
}

}  // namespace

// One read of up to 16 bytes covers both header forms. A classic header needs only the first 8, so
// a shorter read is still accepted as long as those arrived.
std::optional<TLMTIFFHeader> ReadTiffHeader(TStream& stream, std::int64_t base) {
  std::uint8_t bytes[16] = {};
  stream.SetPosition(base);
  const std::int64_t got = stream.Read(bytes, sizeof bytes);
  if (got < 8) return std::nullopt;
  TLMTIFFHeader header;
  if (bytes[0] == 'I' && bytes[1] == 'I')
    header.LittleEndian = true;
  else if (bytes[0] == 'M' && bytes[1] == 'M')
    header.LittleEndian = false;
  else
    return std::nullopt;
  const auto u16 = [&](int at) { return header.LittleEndian ? LoadU16LE(bytes + at) : LoadU16BE(bytes + at); };
  const auto u32 = [&](int at) { return header.LittleEndian ? LoadU32LE(bytes + at) : LoadU32BE(bytes + at); };
  // Only 43 selects BigTIFF. Any other number here takes the classic path, where the first offset
  // is the 32-bit value at byte 4.
  if (u16(2) == 43) {
    // A BigTIFF header is 16 bytes long and must declare 8-byte offsets followed by a zero field;
    // otherwise the wider entry layout used later would not apply.
    if (got < 16 || u16(4) != 8 || u16(6) != 0) return std::nullopt;
    header.BigTiff = true;
    // The 64-bit offset is put together from two 32-bit halves whose places depend on the byte
    // order. In a big-endian file the bytes 00 00 00 01 00 00 00 10 give high = 1 and low = 16, so
    // the offset is 0x100000010.
    const std::uint64_t low = u32(header.LittleEndian ? 8 : 12);
    const std::uint64_t high = u32(header.LittleEndian ? 12 : 8);
    header.FirstOffset = low | (high << 32);
  } else {
    header.FirstOffset = u32(4);
  }
  if (header.FirstOffset == 0) return std::nullopt;
  return header;
}

// The stream is held by reference and must outlive the reader. Its size is taken once, and the
// later bounds checks use that number even if the stream changes length afterwards.
TLMTIFFIFDReader::TLMTIFFIFDReader(TStream& stream, const TLMTIFFHeader& header, std::int64_t base)
    : FStream(stream), FHeader(header), FBase(base), FStreamSize(stream.Size()) {}

// Folds the bytes from the most significant down, so the result does not depend on the machine's
// byte order. With size 2 the little-endian bytes 34 12 are taken from the end: 0x12, then 0x1234.
// The caller must supply size readable bytes, at most 8.
std::uint64_t TLMTIFFIFDReader::Unsigned(const std::uint8_t* p, int size) const {
  std::uint64_t value = 0;
  if (FHeader.LittleEndian) {
    for (int i = size; i-- > 0;) value = (value << 8) | p[i];
  } else {
    for (int i = 0; i < size; ++i) value = (value << 8) | p[i];
  }
  return value;
}

// A directory must start after the header and leave room for its count inside the stream.
bool TLMTIFFIFDReader::ReadEntryCount(std::uint64_t offset, std::uint64_t& count) {
  // A classic directory has a 2-byte count and 12-byte entries, a BigTIFF one an 8-byte count and
  // 20-byte entries.
  const int countSize = FHeader.BigTiff ? 8 : 2;
  const int entrySize = FHeader.BigTiff ? 20 : 12;
  const std::int64_t available = FStreamSize - FBase;
  // Testing for a positive size first keeps the cast to unsigned from turning a base past the end
  // of the stream into a huge limit.
  if (available <= 0 || offset < kHeaderBytes || offset >= static_cast<std::uint64_t>(available)) return false;
  std::uint8_t countBytes[8] = {};
  FStream.SetPosition(FBase + static_cast<std::int64_t>(offset));
  if (FStream.Read(countBytes, countSize) != countSize) return false;
  count = Unsigned(countBytes, countSize);
  // Dividing the room instead of multiplying the count keeps a huge BigTIFF count from wrapping
  // round. With 100 bytes available and a classic directory at 8, room is 90 and 90 / 12 = 7, so 7
  // entries pass and 8 do not.
  const std::uint64_t room = static_cast<std::uint64_t>(available) - offset - countSize;
  return count != 0 && count <= room / entrySize;
}

// Fetches all entries and the next offset in a single read. The buffer is sized from count, so
// ReadEntryCount must have accepted that count first.
bool TLMTIFFIFDReader::ReadEntries(std::uint64_t offset, std::uint64_t count, std::vector<TEntry>& entries,
                                   std::uint64_t& next) {
  const int countSize = FHeader.BigTiff ? 8 : 2;
  const int entrySize = FHeader.BigTiff ? 20 : 12;
  const int valueSize = FHeader.BigTiff ? 8 : 4;
  const int valueAt = FHeader.BigTiff ? 12 : 8;
  std::vector<std::uint8_t> raw(count * entrySize + valueSize);
  const auto wanted = static_cast<std::int64_t>(raw.size());
  const std::int64_t start = FBase + static_cast<std::int64_t>(offset) + countSize;
  FStream.SetPosition(start);
  const std::int64_t got = FStream.Read(raw.data(), wanted);
  if (got < wanted - valueSize) return false;  // a missing next offset reads as 0

  entries.assign(count, TEntry{});
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &raw[i * entrySize];
    TEntry& entry = entries[i];
    entry.Tag = static_cast<std::uint16_t>(Unsigned(p, 2));
    entry.Type = static_cast<std::uint16_t>(Unsigned(p + 2, 2));
    entry.Count = Unsigned(p + 4, FHeader.BigTiff ? 8 : 4);
    // The field is kept in file byte order, because only the type and count tell whether it holds
    // values or an offset. Locate settles that when a value is asked for.
    std::memcpy(entry.ValueField, p + valueAt, valueSize);
    // Kept so that ValuePosition can also answer for inline values. For a classic directory at
    // offset 8 with base 0, start is 10, so the first entry's field lies at 18 and the second's at
    // 30.
    entry.FieldPosition = start + static_cast<std::int64_t>(i * entrySize) + valueAt;
  }
  // Find needs the entries in tag order, which a file may not keep. The sort must be stable so
  // that the first of duplicate tags in the file stays in front, where the binary search lands.
  std::stable_sort(entries.begin(), entries.end(), [](const TEntry& a, const TEntry& b) { return a.Tag < b.Tag; });
  next = got == wanted ? Unsigned(&raw[count * entrySize], valueSize) : 0;
  return true;
}

// The directories before the wanted one are passed without reading their entries.
bool TLMTIFFIFDReader::ReadNextOffset(std::uint64_t offset, std::uint64_t count, std::uint64_t& next) {
  const int countSize = FHeader.BigTiff ? 8 : 2;
  const int entrySize = FHeader.BigTiff ? 20 : 12;
  const int valueSize = FHeader.BigTiff ? 8 : 4;
  std::uint8_t bytes[8] = {};
  // The product cannot overflow because ReadEntryCount has bounded count. A classic directory at 8
  // with 3 entries has its next offset at 8 + 2 + 36 = 46. A short read gives 0, which ends the
  // walk.
  FStream.SetPosition(FBase + static_cast<std::int64_t>(offset + countSize + count * entrySize));
  next = FStream.Read(bytes, valueSize) == valueSize ? Unsigned(bytes, valueSize) : 0;
  return true;
}

// The old entries are dropped before the walk, so after a failed load every lookup reports an
// absent tag. The walk goes on past the wanted directory, so the result counts the whole readable
// chain.
int TLMTIFFIFDReader::LoadDirectory(std::uint64_t offset, int index) {
  FEntries.clear();
  FLoaded = false;
  std::unordered_set<std::uint64_t> visited;
  int walked = 0;
  // The insertion fails for an offset seen before, which ends a looping chain: 8, 200, 8 stops
  // with a result of 2.
  while (offset != 0 && visited.insert(offset).second) {
    std::uint64_t count = 0, next = 0;
    if (!ReadEntryCount(offset, count)) break;
    if (walked == index) {
      std::vector<TEntry> entries;
      // Reading into a local vector keeps a partly read directory out of FEntries. The break comes
      // before the counter moves, so a directory that fails here is not counted.
      if (!ReadEntries(offset, count, entries, next)) break;
      FEntries = std::move(entries);
      FLoaded = true;
    } else {
      ReadNextOffset(offset, count, next);
    }
    ++walked;
    offset = next;
  }
  return walked;
}

// The pointer refers into FEntries and is valid only until the next LoadDirectory.
const TLMTIFFIFDReader::TEntry* TLMTIFFIFDReader::Find(std::uint16_t tag) const {
  const auto found = std::lower_bound(FEntries.begin(), FEntries.end(), tag,
                                      [](const TEntry& entry, std::uint16_t wanted) { return entry.Tag < wanted; });
  return found != FEntries.end() && found->Tag == tag ? &*found : nullptr;
}

// This is the count as stored, not checked against the stream, so it must not be used to size a
// buffer. Bytes and Unsigneds return only what could be read.
std::uint64_t TLMTIFFIFDReader::EntryCount(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  return entry ? entry->Count : 0;
}

std::uint16_t TLMTIFFIFDReader::EntryType(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  return entry ? entry->Type : 0;
}

// Turns a range of values into a place to read from, without touching the stream. The inline
// pointer it may return refers into entry, so the span must not outlive that entry.
std::optional<TLMTIFFIFDReader::TValueSpan> TLMTIFFIFDReader::Locate(const TEntry& entry, std::uint64_t first,
                                                                      std::uint64_t count) const {
  const int size = TiffTypeSize(entry.Type);
  // The limit of 2^60 keeps the multiplication below in 64 bits: 8-byte values give at most 2^63.
  // Comparing count with Count - first avoids an overflowing sum, and the subtraction is sound
  // because first was checked just before.
  if (size == 0 || entry.Count > (std::uint64_t{1} << 60) || first > entry.Count || count > entry.Count - first)
    return std::nullopt;
  const std::uint64_t total = static_cast<std::uint64_t>(size) * entry.Count;
  const std::uint64_t start = first * size;
  TValueSpan span;
  span.Length = count * size;
  const int valueSize = FHeader.BigTiff ? 8 : 4;
  // The size of all the values decides, not that of the part asked for. Three SHORTs take 6 bytes,
  // so a classic entry holds their offset even when only one is wanted, while a BigTIFF entry
  // holds them inline.
  if (total <= static_cast<std::uint64_t>(valueSize)) {
    span.Inline = entry.ValueField + start;
    span.Position = entry.FieldPosition + static_cast<std::int64_t>(start);
    return span;
  }
  const std::uint64_t offset = Unsigned(entry.ValueField, valueSize);
  const std::int64_t available = FStreamSize - FBase;
  if (available <= 0 || offset > static_cast<std::uint64_t>(available) ||
      start + span.Length > static_cast<std::uint64_t>(available) - offset)
    return std::nullopt;
  span.Position = FBase + static_cast<std::int64_t>(offset + start);
  return span;
}

// An empty result stands for a range outside the entry, values outside the stream, a short read or
// a count of 0. Reading out-of-line values moves the position of the shared stream, although the
// method is const.
std::vector<std::uint8_t> TLMTIFFIFDReader::ValueBytes(const TEntry& entry, std::uint64_t first,
                                                        std::uint64_t count) const {
  const auto span = Locate(entry, first, count);
  if (!span) return {};
  if (span->Inline) return {span->Inline, span->Inline + span->Length};
  std::vector<std::uint8_t> bytes(span->Length);
  FStream.SetPosition(span->Position);
  const auto length = static_cast<std::int64_t>(span->Length);
  if (FStream.Read(bytes.data(), length) != length) return {};
  return bytes;
}

std::optional<std::int64_t> TLMTIFFIFDReader::ValuePosition(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  // Locate accepts an empty range, so a count of 0 is turned away here: there is no first value to
  // point at.
  if (entry == nullptr || entry->Count == 0) return std::nullopt;
  const auto span = Locate(*entry, 0, entry->Count);
  if (!span) return std::nullopt;
  return span->Position;
}

// Decodes one value; p must hold the type's full size. An unknown type gives 0. A double is exact
// only up to 2^53, which is why Integer and Integers decode 8-byte integers themselves.
double TLMTIFFIFDReader::Number(const std::uint8_t* p, std::uint16_t type) const {
  switch (static_cast<TLMTIFFType>(type)) {
    case TLMTIFFType::ttByte:
    case TLMTIFFType::ttUndefined:
    case TLMTIFFType::ttAscii:
      return p[0];
    case TLMTIFFType::ttSByte:
      return static_cast<std::int8_t>(p[0]);
    case TLMTIFFType::ttShort:
      return static_cast<double>(Unsigned(p, 2));
    case TLMTIFFType::ttSShort:
      // The narrowing cast restores the sign: 0xFFFE becomes -2.
      return static_cast<std::int16_t>(Unsigned(p, 2));
    case TLMTIFFType::ttLong:
    case TLMTIFFType::ttIfd:
      return static_cast<double>(Unsigned(p, 4));
    case TLMTIFFType::ttSLong:
      return static_cast<std::int32_t>(Unsigned(p, 4));
    // The library writes the sign of a rational in its numerator, so numerators read as signed.
    case TLMTIFFType::ttRational:
    case TLMTIFFType::ttSRational: {
      const auto numerator = static_cast<std::int32_t>(Unsigned(p, 4));
      const auto denominatorBits = Unsigned(p + 4, 4);
      const double denominator = type == static_cast<std::uint16_t>(TLMTIFFType::ttRational)
                                     ? static_cast<double>(denominatorBits)
                                     : static_cast<std::int32_t>(denominatorBits);
      // A zero denominator counts as 0, so Float and Integer return 0 for it and not the default.
      // A RATIONAL with numerator bits FFFFFFFF and denominator 2 gives -0.5.
      return denominator == 0 ? 0 : numerator / denominator;
    }
    case TLMTIFFType::ttFloat: {
      // Unsigned settles the byte order first; the bits are then copied into the float unchanged,
      // where a cast would convert the number.
      const auto bits = static_cast<std::uint32_t>(Unsigned(p, 4));
      float value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case TLMTIFFType::ttDouble: {
      const std::uint64_t bits = Unsigned(p, 8);
      double value = 0;
      std::memcpy(&value, &bits, sizeof value);
      return value;
    }
    case TLMTIFFType::ttLong8:
    case TLMTIFFType::ttIfd8:
      return static_cast<double>(Unsigned(p, 8));
    case TLMTIFFType::ttSLong8:
      return static_cast<double>(static_cast<std::int64_t>(Unsigned(p, 8)));
  }
  return 0;
}

double TLMTIFFIFDReader::Float(std::uint16_t tag, std::uint64_t index, double def) const {
  const TEntry* entry = Find(tag);
  if (entry == nullptr) return def;
  const auto bytes = ValueBytes(*entry, index, 1);
  if (bytes.empty()) return def;
  const double value = Number(bytes.data(), entry->Type);
  return std::isfinite(value) ? value : def;
}

std::int64_t TLMTIFFIFDReader::Integer(std::uint16_t tag, std::uint64_t index, std::int64_t def) const {
  const TEntry* entry = Find(tag);
  if (entry == nullptr) return def;
  const auto bytes = ValueBytes(*entry, index, 1);
  if (bytes.empty()) return def;
  const auto type = static_cast<TLMTIFFType>(entry->Type);
  if (type == TLMTIFFType::ttLong8 || type == TLMTIFFType::ttIfd8 || type == TLMTIFFType::ttSLong8)
    return static_cast<std::int64_t>(Unsigned(bytes.data(), 8));
  const double value = Number(bytes.data(), entry->Type);
  // 9.2e18 lies just below 2^63, so the cast that follows stays in range; converting a larger
  // double would be undefined. A rational of -7/2 is cut to -3.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return def;
  return static_cast<std::int64_t>(std::trunc(value));
}

// A value that cannot be converted becomes 0 instead of being left out, so index i still means the
// file's value i. If the block as a whole cannot be read, the result is empty.
std::vector<std::int64_t> TLMTIFFIFDReader::Integers(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  if (entry == nullptr) return {};
  const auto bytes = ValueBytes(*entry, 0, entry->Count);
  const int size = TiffTypeSize(entry->Type);
  std::vector<std::int64_t> values;
  // An unknown type has size 0, which would otherwise divide by zero in the next line and keep the
  // loop from advancing.
  if (size == 0) return values;
  values.reserve(bytes.size() / size);
  const auto type = static_cast<TLMTIFFType>(entry->Type);
  const bool eightByteInteger =
      type == TLMTIFFType::ttLong8 || type == TLMTIFFType::ttIfd8 || type == TLMTIFFType::ttSLong8;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    if (eightByteInteger) {
      values.push_back(static_cast<std::int64_t>(Unsigned(&bytes[at], 8)));
      continue;
    }
    // Rationals and floating-point values out of range (or not numbers) count as 0.
    const double value = Number(&bytes[at], entry->Type);
    values.push_back(std::isfinite(value) && std::fabs(value) < 9.2e18 ? static_cast<std::int64_t>(std::trunc(value))
                                                                       : 0);
  }
  return values;
}

std::vector<std::uint64_t> TLMTIFFIFDReader::Unsigneds(std::uint16_t tag, std::uint64_t maxCount) const {
  const TEntry* entry = Find(tag);
  if (entry == nullptr || !is_unsigned_integer(entry->Type)) return {};
  // Cutting the count before the read limits the memory used to what the caller asked for, however
  // many values the entry declares.
  const auto bytes = ValueBytes(*entry, 0, std::min(entry->Count, maxCount));
  const int size = TiffTypeSize(entry->Type);
  std::vector<std::uint64_t> values(bytes.size() / size);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = Unsigned(&bytes[i * size], size);
  return values;
}

std::vector<std::uint8_t> TLMTIFFIFDReader::Bytes(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  return entry ? ValueBytes(*entry, 0, entry->Count) : std::vector<std::uint8_t>{};
}

std::string TLMTIFFIFDReader::String(std::uint16_t tag) const {
  const auto bytes = Bytes(tag);
  // Without a zero the whole value is the text, as with the short inline texts that
  // TLMTIFFIFDWriter::AddAscii writes.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

std::string TLMTIFFIFDReader::WideString(std::uint16_t tag) const {
  const auto bytes = Bytes(tag);
  std::u16string units;
  // The units are read as little-endian even in a big-endian file, and an odd last byte is
  // ignored. The bytes 41 00 42 00 00 00 give "AB".
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(LoadU16LE(&bytes[at]));
    if (unit == 0) break;
    units += unit;
  }
  return Utf16ToUtf8(units);
}

}  // namespace lumora
