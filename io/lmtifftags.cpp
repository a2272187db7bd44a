// TIFF directory builder, relocation, rationals and the directory reader.
#include "io/lmtifftags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "image/lmwidetext.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {
namespace {

// Entries with these tags look like inline values, one 4-byte number, but hold offsets of
// directories. Relocation has to recognise them by tag, and a new kind of sub-directory must be
// added here and to the test in RelocateTiffDirectory.
constexpr std::uint16_t kExifDirectoryTag = 34665;
constexpr std::uint16_t kGpsDirectoryTag = 34853;
constexpr std::uint16_t kInteropDirectoryTag = 40965;

// Offsets in classic TIFF are 32-bit: data beyond 4 GiB cannot be addressed.
std::uint32_t offset_of(TStream& stream) {
  const std::int64_t position = stream.Position();
  if (position < 0 || position > std::numeric_limits<std::uint32_t>::max())
    throw EWriteError("TIFF data beyond the 4 GiB offset range");
  return static_cast<std::uint32_t>(position);
}

// Packs up to four bytes into the number that WriteDirectory later stores lowest byte first, so
// they reach the file in their original order. "R98" is written as 52 39 38 00; bytes after the
// fourth are dropped.
std::uint32_t inline_value(std::span<const std::uint8_t> bytes) {
  std::uint8_t field[4] = {};
  std::memcpy(field, bytes.data(), std::min<std::size_t>(bytes.size(), 4));
  return LoadU32LE(field);
}

void append_u16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}

void append_u32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

int TiffTypeSize(std::uint16_t type) {
  switch (static_cast<TLMTIFFType>(type)) {
    case TLMTIFFType::ttByte:
    case TLMTIFFType::ttAscii:
    case TLMTIFFType::ttSByte:
    case TLMTIFFType::ttUndefined:
      return 1;
    case TLMTIFFType::ttShort:
    case TLMTIFFType::ttSShort:
      return 2;
    case TLMTIFFType::ttLong:
    case TLMTIFFType::ttSLong:
    case TLMTIFFType::ttFloat:
    case TLMTIFFType::ttIfd:
      return 4;
    case TLMTIFFType::ttRational:
    case TLMTIFFType::ttSRational:
    case TLMTIFFType::ttDouble:
    case TLMTIFFType::ttLong8:
    case TLMTIFFType::ttSLong8:
    case TLMTIFFType::ttIfd8:
      return 8;
  }
  // Zero marks an unknown type. ValueBytes then refuses the entry, and relocation sees a size of 0
  // and leaves its value field alone.
  return 0;
}

// Approximates the value by a continued fraction with terms below 2^31. For 72.5 it starts with
// 72/1 and remainder 0.5; the reciprocal gives the term 2, so the denominator is 2, the numerator
// 145, and the remainder 0 ends the loop with 145/2.
TLMRational RationalFromDouble(double value) {
  constexpr double kLimit = 2147483648.0;  // terms must stay below 2^31
  if (std::isnan(value)) return {0, 1};
  const std::int32_t sign = value < 0 ? -1 : 1;
  const double a = std::fabs(value);
  // Infinity passes this test too and saturates to 2147483647/1 with its sign.
  if (a == std::trunc(a))  // whole numbers beyond the numerator's range saturate
    return {sign * static_cast<std::int32_t>(std::min(a, kLimit - 1)), 1};
  if (a < 1e-19) return {sign, 999999999};
  if (a > 1e19) return {sign * 999999999, 1};

  double integerPart = std::floor(a);
  // A fraction beyond the range, such as 3000000000.5, saturates as well; the cast below needs a
  // value that fits 32 bits.
  if (integerPart >= kLimit) return {sign * static_cast<std::int32_t>(kLimit - 1), 1};
  auto best = TLMRational{static_cast<std::int32_t>(integerPart), 1};
  double remainder = a - integerPart;
  // The last two denominators of the continued fraction. Numerators need no such pair, since they
  // are found by rounding the value times the new denominator.
  double qBefore = 0, q = 1;
  // Ends on an exact result or once the error is below 5e-9. Testing the remainder first also
  // keeps the division below from dividing by zero.
  while (remainder != 0 && std::fabs(a - double(best.Numerator) / best.Denominator) >= 5e-9) {
    const double reciprocal = 1.0 / remainder;
    const double term = std::floor(reciprocal);
    remainder = reciprocal - term;
    const double qNext = term * q + qBefore;
    const double p = std::trunc(a * qNext + 0.5);
    // Checked before the casts: when a term would leave the range, the previous fraction is kept
    // as the best one that fits.
    if (qNext >= kLimit || p >= kLimit) break;
    best = {static_cast<std::int32_t>(p), static_cast<std::uint32_t>(qNext)};
    qBefore = q;
    q = qNext;
  }
  // The denominator is unsigned, so the sign can only go into the numerator.
  best.Numerator *= sign;
  return best;
}

// TIFF wants directories and out-of-line values on word boundaries. Evenness is judged by the
// stream position, so a structure that starts at an odd position would not be aligned relative to
// its own start.
void PadTiffToEven(TStream& stream) {
  if (stream.Position() % 2 != 0) {
    const std::uint8_t zero = 0;
    stream.WriteBuffer(&zero, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Directory builder

void TLMTIFFIFDWriter::AddTag(std::uint16_t tag, TLMTIFFType type, std::uint32_t count, std::uint32_t value) {
  // Tags may be added in any order, since writing sorts them. Adding one twice keeps both entries;
  // nothing is replaced.
  FEntries.push_back(TLMTIFFEntry{tag, static_cast<std::uint16_t>(type), count, value});
}

// The offset is taken after padding and counts from the start of the given stream. It becomes
// valid for the final file only through RelocateTiffDirectory.
std::uint32_t TLMTIFFIFDWriter::WriteOutOfLine(TStream& stream, std::span<const std::uint8_t> bytes) {
  PadTiffToEven(stream);
  const std::uint32_t offset = offset_of(stream);
  stream.WriteBuffer(bytes);
  return offset;
}

// A rational takes 8 bytes and so does not fit the value field. Negative numerators are stored as
// two's complement under the unsigned type: -0.5 becomes FFFFFFFF over 2, which Number reads back
// as -1/2.
void TLMTIFFIFDWriter::AddRationals(TStream& stream, std::uint16_t tag, std::span<const double> values) {
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const double value : values) {
    const TLMRational r = RationalFromDouble(value);
    append_u32(bytes, static_cast<std::uint32_t>(r.Numerator));
    append_u32(bytes, r.Denominator);
  }
  AddTag(tag, TLMTIFFType::ttRational, static_cast<std::uint32_t>(values.size()), WriteOutOfLine(stream, bytes));
}

// Up to four characters go into the value field with their exact count and no counted terminator,
// while "Hello" is stored out of line with a zero and count 6. The reader's String accepts both,
// as it stops at a zero or at the end.
void TLMTIFFIFDWriter::AddAscii(TStream& stream, std::uint16_t tag, std::string_view text) {
  if (text.empty()) return;
  const std::span<const std::uint8_t> chars{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  if (text.size() <= 4) {
    AddTag(tag, TLMTIFFType::ttAscii, static_cast<std::uint32_t>(text.size()), inline_value(chars));
    return;
  }
  std::vector<std::uint8_t> bytes(chars.begin(), chars.end());
  bytes.push_back(0);
  AddTag(tag, TLMTIFFType::ttAscii, static_cast<std::uint32_t>(bytes.size()), WriteOutOfLine(stream, bytes));
}

// The count never exceeds the 4 bytes the value field holds: a larger count would make readers
// take the characters for an offset.
void TLMTIFFIFDWriter::AddInlineAscii(std::uint16_t tag, std::string_view text) {
  const std::span<const std::uint8_t> chars{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  AddInlineBytes(tag, chars, TLMTIFFType::ttAscii);
}

void TLMTIFFIFDWriter::AddInlineBytes(std::uint16_t tag, std::span<const std::uint8_t> bytes, TLMTIFFType type) {
  AddTag(tag, type, static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 4)), inline_value(bytes));
}

// The count is in bytes, not characters: "Hi" becomes two units and a zero unit, 6 bytes out of
// line, whereas a single unit with its terminator makes 4 bytes and stays inline.
void TLMTIFFIFDWriter::AddWideText(TStream& stream, std::uint16_t tag, std::string_view text) {
  if (text.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : Utf8ToUtf16(text)) append_u16(bytes, unit);
  append_u16(bytes, 0);
  AddTag(tag, TLMTIFFType::ttByte, static_cast<std::uint32_t>(bytes.size()), PlaceValue(stream, bytes));
}

// The 4-byte limit is the format's own rule. Readers decide from type and count alone whether the
// field holds a value or an offset, so the writer has to draw the line at the same place.
std::uint32_t TLMTIFFIFDWriter::PlaceValue(TStream& stream, std::span<const std::uint8_t> bytes) {
  return bytes.size() <= 4 ? inline_value(bytes) : WriteOutOfLine(stream, bytes);
}

void TLMTIFFIFDWriter::AddByteArray(TStream& stream, std::uint16_t tag, std::span<const std::uint8_t> bytes,
                                    TLMTIFFType type) {
  if (bytes.empty()) return;
  AddTag(tag, type, static_cast<std::uint32_t>(bytes.size()), PlaceValue(stream, bytes));
}

void TLMTIFFIFDWriter::AddLongArray(TStream& stream, std::uint16_t tag, std::span<const std::uint32_t> values) {
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const std::uint32_t value : values) append_u32(bytes, value);
  AddTag(tag, TLMTIFFType::ttLong, static_cast<std::uint32_t>(values.size()), PlaceValue(stream, bytes));
}

// The count is the number of elements. Two values such as 100 and 200 fill 4 bytes and are stored
// inline as 64 00 C8 00; a third one moves the array out of line.
void TLMTIFFIFDWriter::AddShortArray(TStream& stream, std::uint16_t tag, std::span<const std::uint16_t> values) {
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t value : values) append_u16(bytes, value);
  AddTag(tag, TLMTIFFType::ttShort, static_cast<std::uint32_t>(values.size()), PlaceValue(stream, bytes));
}

// TIFF requires ascending tags. The stable sort keeps entries with equal tags in the order they
// were added, so the first one stays the one that Find returns.
void TLMTIFFIFDWriter::SortTags() {
  std::stable_sort(FEntries.begin(), FEntries.end(),
                   [](const TLMTIFFEntry& a, const TLMTIFFEntry& b) { return a.Tag < b.Tag; });
}

// Writes 2 + 12n + 4 bytes at the current position without padding it; callers align the stream
// beforehand. Entry offsets go out unchanged and still refer to the separate data stream.
void TLMTIFFIFDWriter::WriteDirectory(TStream& stream, std::uint32_t nextOffset) {
  SortTags();
  std::vector<std::uint8_t> bytes;
  append_u16(bytes, static_cast<std::uint16_t>(FEntries.size()));
  for (const TLMTIFFEntry& entry : FEntries) {
    append_u16(bytes, entry.Tag);
    append_u16(bytes, entry.Type);
    append_u32(bytes, entry.Count);
    append_u32(bytes, entry.Value);
  }
  append_u32(bytes, nextOffset);
  stream.WriteBuffer(bytes);
}

// Adds delta to the offsets of a little-endian classic directory, and to those of its
// sub-directories, which must still lie in block at their old positions. It must run exactly once
// per move, because nothing records that an entry has been shifted. Both streams have to be
// readable and writable.
void RelocateTiffDirectory(TStream& dirStream, std::int64_t dirPosition, TStream& block, std::int64_t delta) {
  dirStream.SetPosition(dirPosition);
  std::uint8_t countBytes[2];
  dirStream.ReadBuffer(countBytes, 2);
  const std::uint16_t count = LoadU16LE(countBytes);
  // The entries are read in full before the loop, since a recursive call works on block, which may
  // be this very stream, and moves its position.
  std::vector<std::uint8_t> entries(std::size_t{count} * 12);
  dirStream.ReadBuffer(entries.data(), static_cast<std::int64_t>(entries.size()));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* entry = &entries[i * 12];
    const std::uint16_t tag = LoadU16LE(entry);
    const auto size = CheckedMul(TiffTypeSize(LoadU16LE(entry + 2)), LoadU32LE(entry + 4));
    const std::uint32_t value = LoadU32LE(entry + 8);
    // A size that overflows counts as out of line, like one above 4 bytes.
    const bool isInline = size && *size <= 4;
    const bool isSubDirectory =
        tag == kExifDirectoryTag || tag == kGpsDirectoryTag || tag == kInteropDirectoryTag;
    if (isInline && !isSubDirectory) continue;
    // Uses the old offset, because the nested directory has not been moved yet. Its values lie in
    // the same block, so they take the same delta: an offset of 6 with a delta of 62 becomes 68.
    if (isSubDirectory) RelocateTiffDirectory(block, value, block, delta);
    StoreU32LE(entry + 8, static_cast<std::uint32_t>(value + delta));
  }
  // Only the entries are rewritten; the count before them and the next offset after them stay. The
  // stream is left at the next offset, so callers must set the position before they go on writing.
  dirStream.SetPosition(dirPosition + 2);
  dirStream.WriteBuffer(entries);
}

// ---------------------------------------------------------------------------------------------
// Reader

std::optional<TLMTIFFHeader> ReadTiffHeader(TStream& stream, std::int64_t base) {
  std::uint8_t bytes[16] = {};
  stream.SetPosition(base);
  // Asks for the 16 bytes of a BigTIFF header, but a classic stream may end after 8, so a short
  // read is not yet a failure.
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
  if (u16(2) == 43) {
    // BigTIFF fixes these two fields: an offset size of 8 and a zero word.
    if (got < 16 || u16(4) != 8 || u16(6) != 0) return std::nullopt;
    header.BigTiff = true;
    // The 64-bit offset is put together from two 32-bit halves. Little-endian files store the low
    // half first, at byte 8; big-endian files store it second, at byte 12.
    const std::uint64_t low = u32(header.LittleEndian ? 8 : 12);
    const std::uint64_t high = u32(header.LittleEndian ? 12 : 8);
    header.FirstOffset = low | (high << 32);
  } else {
    header.FirstOffset = u32(4);
  }
  // An offset of 0 means there is no directory.
  if (header.FirstOffset == 0) return std::nullopt;
  return header;
}

// The stream size is taken once here, and later bounds checks use it; a reader made before the
// stream grew does not see the new data.
TLMTIFFIFDReader::TLMTIFFIFDReader(TStream& stream, const TLMTIFFHeader& header, std::int64_t base)
    : FStream(stream), FHeader(header), FBase(base), FStreamSize(stream.Size()) {}

// Collects the bytes from the most significant one down: 34 12 in a little-endian file and 12 34
// in a big-endian one both give 0x1234.
std::uint64_t TLMTIFFIFDReader::Unsigned(const std::uint8_t* p, int size) const {
  std::uint64_t value = 0;
  for (int i = 0; i < size; ++i) {
    const int byte = FHeader.LittleEndian ? size - 1 - i : i;
    value = (value << 8) | p[byte];
  }
  return value;
}

bool TLMTIFFIFDReader::ReadDirectoryAt(std::uint64_t offset, std::vector<TEntry>& entries, std::uint64_t& next) {
  const int countSize = FHeader.BigTiff ? 8 : 2;
  const int entrySize = FHeader.BigTiff ? 20 : 12;
  const int valueSize = FHeader.BigTiff ? 8 : 4;
  const std::int64_t available = FStreamSize - FBase;
  // Offsets are relative to the base. Those below 8 would fall into the header, and those at or
  // past the end have nothing to read.
  if (offset < 8 || offset >= static_cast<std::uint64_t>(std::max<std::int64_t>(available, 0))) return false;

  std::uint8_t countBytes[8] = {};
  FStream.SetPosition(FBase + static_cast<std::int64_t>(offset));
  if (FStream.Read(countBytes, countSize) != countSize) return false;
  const std::uint64_t count = Unsigned(countBytes, countSize);
  // This cannot go below zero, because the count field has just been read in full.
  const std::uint64_t room = static_cast<std::uint64_t>(available) - offset - countSize;
  // Dividing instead of multiplying avoids overflow with a huge count and limits the allocation
  // below to what the stream can hold. With 100 bytes available, a classic directory at 8 has room
  // for 90 / 12 = 7 entries.
  if (count == 0 || count > room / entrySize) return false;

  std::vector<std::uint8_t> raw(count * entrySize + valueSize);
  const auto wanted = static_cast<std::int64_t>(raw.size());
  const std::int64_t got = FStream.Read(raw.data(), wanted);
  if (got < wanted - valueSize) return false;  // a missing next offset reads as 0

  entries.assign(count, TEntry{});
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint8_t* p = &raw[i * entrySize];
    TEntry& entry = entries[i];
    entry.Tag = static_cast<std::uint16_t>(Unsigned(p, 2));
    entry.Type = static_cast<std::uint16_t>(Unsigned(p + 2, 2));
    entry.Count = Unsigned(p + 4, FHeader.BigTiff ? 8 : 4);
    // The field is kept as raw bytes, since its byte order can be resolved only once the type
    // tells how wide the values are.
    std::memcpy(entry.ValueField, p + (FHeader.BigTiff ? 12 : 8), valueSize);
  }
  next = got == wanted ? Unsigned(&raw[count * entrySize], valueSize) : 0;
  return true;
}

// Walks the chain to its end even after the wanted directory is found, so the result is the number
// of readable directories: index 1 in a three-page file loads the second and returns 3. When the
// index is not reached, the reader stays empty and unloaded.
int TLMTIFFIFDReader::LoadDirectory(std::uint64_t offset, int index) {
  FEntries.clear();
  FLoaded = false;
  std::set<std::uint64_t> visited;
  int walked = 0;
  // Remembering visited offsets ends the walk when a damaged file links a directory back to an
  // earlier one.
  while (offset != 0 && visited.insert(offset).second) {
    std::vector<TEntry> entries;
    std::uint64_t next = 0;
    if (!ReadDirectoryAt(offset, entries, next)) break;
    if (walked == index) {
      FEntries = std::move(entries);
      FLoaded = true;
    }
    ++walked;
    offset = next;
  }
  return walked;
}

// Searches linearly and takes the first match, so files with unsorted tags work too. The pointer
// refers into the loaded entries and is invalid after another LoadDirectory.
const TLMTIFFIFDReader::TEntry* TLMTIFFIFDReader::Find(std::uint16_t tag) const {
  for (const TEntry& entry : FEntries)
    if (entry.Tag == tag) return &entry;
  return nullptr;
}

std::uint64_t TLMTIFFIFDReader::EntryCount(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  return entry ? entry->Count : 0;
}

std::uint16_t TLMTIFFIFDReader::EntryType(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  return entry ? entry->Type : 0;
}

// Returns the bytes of count elements from first on, still in file order, or nothing at all when a
// part of them is out of range or cannot be read.
std::vector<std::uint8_t> TLMTIFFIFDReader::ValueBytes(const TEntry& entry, std::uint64_t first,
                                                        std::uint64_t count) const {
  const int size = TiffTypeSize(entry.Type);
  // The 2^60 limit keeps the multiplication by at most 8 within 64 bits, and testing first before
  // subtracting keeps the difference from wrapping.
  if (size == 0 || entry.Count > (std::uint64_t{1} << 60) || first > entry.Count || count > entry.Count - first)
    return {};
  const std::uint64_t total = static_cast<std::uint64_t>(size) * entry.Count;
  const std::uint64_t start = first * size;
  const std::uint64_t length = count * size;
  const int valueSize = FHeader.BigTiff ? 8 : 4;
  // The size of the whole value decides, not that of the requested part: three SHORTs take 6
  // bytes, so they are out of line in classic TIFF but inline in BigTIFF, even when one element is
  // asked for.
  if (total <= static_cast<std::uint64_t>(valueSize))
    return {entry.ValueField + start, entry.ValueField + start + length};
  const std::uint64_t offset = Unsigned(entry.ValueField, valueSize);
  const std::int64_t available = FStreamSize - FBase;
  // The offset is compared first, so the subtraction on the next line cannot wrap.
  if (available <= 0 || offset > static_cast<std::uint64_t>(available) ||
      start + length > static_cast<std::uint64_t>(available) - offset)
    return {};
  std::vector<std::uint8_t> bytes(length);
  FStream.SetPosition(FBase + static_cast<std::int64_t>(offset + start));
  if (FStream.Read(bytes.data(), static_cast<std::int64_t>(length)) != static_cast<std::int64_t>(length)) return {};
  return bytes;
}

// The caller must supply as many bytes as TiffTypeSize gives for the type. An unknown type yields
// 0.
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
      // A zero denominator, which some files use for an unknown value, gives 0 instead of infinity
      // or NaN.
      return denominator == 0 ? 0 : numerator / denominator;
    }
    case TLMTIFFType::ttFloat: {
      // The bits are first assembled as an integer, which settles the byte order, and then copied
      // unchanged into the float.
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

// The default covers a missing tag, an index past the count, unreadable data and results that are
// not finite, so callers need no separate checks.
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
  // The 64-bit integers skip Number, because a double holds just 53 bits exactly and large offsets
  // would be altered.
  if (type == TLMTIFFType::ttLong8 || type == TLMTIFFType::ttIfd8 || type == TLMTIFFType::ttSLong8)
    return static_cast<std::int64_t>(Unsigned(bytes.data(), 8));
  const double value = Number(bytes.data(), entry->Type);
  // Checked before the cast, since converting a double outside the integer's range is undefined.
  // Fractions are cut toward zero: a rational 5/2 gives 2.
  if (!std::isfinite(value) || std::fabs(value) >= 9.2e18) return def;
  return static_cast<std::int64_t>(std::trunc(value));
}

std::vector<std::int64_t> TLMTIFFIFDReader::Integers(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  if (entry == nullptr) return {};
  // Fetches the whole array with one read instead of one per element. If any part is out of reach,
  // the result is an empty list, not a shortened one.
  const auto bytes = ValueBytes(*entry, 0, entry->Count);
  const int size = TiffTypeSize(entry->Type);
  std::vector<std::int64_t> values;
  if (size == 0) return values;
  values.reserve(bytes.size() / size);
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) {
    const double value = Number(&bytes[at], entry->Type);
    values.push_back(size == 8 ? static_cast<std::int64_t>(Unsigned(&bytes[at], 8))
                               : static_cast<std::int64_t>(std::trunc(value)));
  }
  return values;
}

std::vector<std::uint8_t> TLMTIFFIFDReader::Bytes(std::uint16_t tag) const {
  const TEntry* entry = Find(tag);
  return entry ? ValueBytes(*entry, 0, entry->Count) : std::vector<std::uint8_t>{};
}

// The entry's type is not checked, so undefined-type values such as the EXIF version can be read
// as text as well. The text ends at the first zero or, without one, at the end of the value.
std::string TLMTIFFIFDReader::String(std::uint16_t tag) const {
  const auto bytes = Bytes(tag);
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  return std::string(bytes.begin(), end);
}

// The units are read lowest byte first whatever the file's byte order, since these texts are
// stored as plain bytes. Reading stops at a zero unit, and an odd last byte is ignored.
std::string TLMTIFFIFDReader::WideString(std::uint16_t tag) const {
  const auto bytes = Bytes(tag);
  std::u16string units;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    const char16_t unit = static_cast<char16_t>(LoadU16LE(&bytes[at]));
    if (unit == 0) break;
    units += unit;
  }
  return Utf16ToUtf8(units);
}

}  // namespace lumora
