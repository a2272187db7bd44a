// Maker notes: the layout table, reading a maker note into its entries, rebuilding it for a new
// place, and shifting the offsets of one already written.
#include "io/lmmakernote.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "image/lmsettings.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace std::string_view_literals;

// What the offsets of a layout's out-of-line values count from.
enum class TOffsetBase : std::uint8_t { TiffHeader, NoteStart, OwnHeader };
// The byte order of a layout's directory.
enum class TNoteOrder : std::uint8_t { File, Big, Little, OwnHeader };

// One row of the recognition table. Base and Order also decide what follows the signature: with
// OwnHeader order it is an 8-byte TIFF header, with NoteStart and Little together a 4-byte offset
// to the directory. directory_place and WrittenBytes both test for these combinations, so a new
// row that uses one gets that framing too.
struct TLayout {
  std::string_view Signature;
  TOffsetBase Base;
  TNoteOrder Order;
};

// The order of the rows is the order of recognition; the last row (no signature) takes any block.
constexpr TLayout kLayouts[] = {
    {"SONY CAM \0\0\0"sv, TOffsetBase::TiffHeader, TNoteOrder::File},
    {"SONY DSC \0\0\0"sv, TOffsetBase::TiffHeader, TNoteOrder::File},
    {"Nikon\0\x02\x10\0\0"sv, TOffsetBase::OwnHeader, TNoteOrder::OwnHeader},
    {"Nikon\0\x02\x11\0\0"sv, TOffsetBase::OwnHeader, TNoteOrder::OwnHeader},
    {"Nikon\0\x02\0\0\0"sv, TOffsetBase::OwnHeader, TNoteOrder::OwnHeader},
    {"QVC\0\0\0"sv, TOffsetBase::TiffHeader, TNoteOrder::Big},
    {"EPSON\0\x01\0"sv, TOffsetBase::TiffHeader, TNoteOrder::File},
    {"Nikon\0\x01\0"sv, TOffsetBase::TiffHeader, TNoteOrder::File},
    {"Panasonic\0\0\0"sv, TOffsetBase::TiffHeader, TNoteOrder::File},
    {"FUJIFILM"sv, TOffsetBase::NoteStart, TNoteOrder::Little},
    {"LEICA\0\0\0"sv, TOffsetBase::NoteStart, TNoteOrder::File},
    {"OLYMP\0\x02\0"sv, TOffsetBase::TiffHeader, TNoteOrder::File},
    {""sv, TOffsetBase::TiffHeader, TNoteOrder::File},
};

constexpr std::size_t kMaxEntries = 256;
constexpr std::size_t kMaxWrittenBytes = 65000;
constexpr std::size_t kOwnHeaderBytes = 8;

// The loop has no bound of its own; it ends because the last row takes any block, so that row has
// to stay in place. The result is an index into kLayouts, which TLMTagsHandler keeps in FLayout.
int layout_of(std::span<const std::uint8_t> bytes) {
  for (int i = 0;; ++i) {
    const std::string_view signature = kLayouts[i].Signature;
    if (bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin())) return i;
  }
}

std::uint16_t load16(const std::uint8_t* p, bool big) { return big ? LoadU16BE(p) : LoadU16LE(p); }
std::uint32_t load32(const std::uint8_t* p, bool big) { return big ? LoadU32BE(p) : LoadU32LE(p); }
void store16(std::uint8_t* p, std::uint16_t v, bool big) { big ? StoreU16BE(p, v) : StoreU16LE(p, v); }
void store32(std::uint8_t* p, std::uint32_t v, bool big) { big ? StoreU32BE(p, v) : StoreU32LE(p, v); }

// Values of a type between the byte orders: each value (each half of a rational) reversed.
void swap_values(std::uint8_t* bytes, std::size_t length, std::uint16_t type) {
  // A rational takes 8 bytes but is two 32-bit numbers; reversing all 8 would also exchange
  // numerator and denominator. Taken by halves, 01 02 03 04 05 06 07 08 becomes 04 03 02 01 08 07
  // 06 05.
  const auto kind = static_cast<TLMTIFFType>(type);
  const int size = kind == TLMTIFFType::ttRational || kind == TLMTIFFType::ttSRational ? 4 : TiffTypeSize(type);
  if (size <= 1) return;
  for (std::size_t at = 0; at + static_cast<std::size_t>(size) <= length; at += static_cast<std::size_t>(size))
    std::reverse(bytes + at, bytes + at + size);
}

// Where a maker note's directory lies and how it is read.
struct TDirectoryPlace {
  std::size_t Start = 0;      // of the directory in the maker note
  std::size_t HeaderAt = 0;   // of an own TIFF header
  bool BigEndian = false;
};

// The directory of a maker note of a layout, or none when the block cannot hold one there.
std::optional<TDirectoryPlace> directory_place(std::span<const std::uint8_t> bytes, const TLayout& layout,
                                               bool fileLittleEndian) {
  TDirectoryPlace place;
  place.Start = layout.Signature.size();
  place.BigEndian = layout.Order == TNoteOrder::Big || (layout.Order == TNoteOrder::File && !fileLittleEndian);
  if (layout.Order == TNoteOrder::OwnHeader) {
    place.HeaderAt = place.Start;
    if (bytes.size() < place.HeaderAt + kOwnHeaderBytes) return std::nullopt;
    const std::uint8_t* header = bytes.data() + place.HeaderAt;
    place.BigEndian = header[0] == 'M';
    // The offset counts from the header itself: after a 10-byte signature HeaderAt is 10, and an
    // offset of 8 puts the directory at 18.
    place.Start = place.HeaderAt + load32(header + 4, place.BigEndian);
  } else if (layout.Base == TOffsetBase::NoteStart && layout.Order == TNoteOrder::Little) {
    if (bytes.size() < place.Start + 4) return std::nullopt;
    place.Start = LoadU32LE(bytes.data() + place.Start);
  }
  // Testing Start first keeps the subtraction from wrapping. Entries take 12 bytes, so a directory
  // of 2 needs 2 + 24 = 26 bytes from Start on; the next-directory offset behind them is not
  // required.
  if (place.Start > bytes.size() || bytes.size() - place.Start < 2) return std::nullopt;
  const std::size_t count = load16(bytes.data() + place.Start, place.BigEndian);
  if (count > kMaxEntries || count * 12 > bytes.size() - place.Start - 2) return std::nullopt;
  return place;
}

// The offset an out-of-line value's entry holds for a value at `local` in the maker note.
std::int64_t stored_offset(const TLayout& layout, const TDirectoryPlace& place, std::int64_t noteOffset,
                           std::int64_t local) {
  // For a note at 1000 with its own header at 10, a value at local position 50 is stored as 1050,
  // 50 or 40, in the order of the cases.
  switch (layout.Base) {
    case TOffsetBase::TiffHeader: return noteOffset + local;
    case TOffsetBase::NoteStart: return local;
    case TOffsetBase::OwnHeader: return local - static_cast<std::int64_t>(place.HeaderAt);
  }
  return local;
}

std::optional<std::size_t> value_bytes(std::uint16_t type, std::uint32_t count) {
  const int size = TiffTypeSize(type);
  if (size == 0) return std::nullopt;
  return static_cast<std::size_t>(size) * count;
}

}  // namespace

// Parses the note into entries whose values are held little-endian, whatever order the note uses;
// WrittenBytes swaps them back where needed. An entry with an unknown type or a value outside the
// note is dropped and the others are kept.
void TLMTagsHandler::Read(std::span<const std::uint8_t> bytes, std::int64_t offset, bool littleEndian) {
  Clear();
  if (bytes.size() <= 1) return;
  const std::uint8_t mode = GlobalSettings().TiffTagsMode;
  const int layoutIndex = layout_of(bytes);
  const TLayout& layout = kLayouts[layoutIndex];
  const auto place = directory_place(bytes, layout, littleEndian);
  if (!place) {
    if (mode >= 2) FRaw.assign(bytes.begin(), bytes.end());
    return;
  }
  // Kept in every mode, because WrittenBytes takes the signature from these bytes.
  FRaw.assign(bytes.begin(), bytes.end());
  FLayout = layoutIndex;
  FHeaderBigEndian = place->BigEndian;
  const bool big = place->BigEndian;
  const std::size_t count = load16(bytes.data() + place->Start, big);
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* field = bytes.data() + place->Start + 2 + 12 * i;
    TEntry entry;
    entry.Tag = load16(field, big);
    entry.Type = load16(field + 2, big);
    entry.Count = load32(field + 4, big);
    const auto size = value_bytes(entry.Type, entry.Count);
    if (!size) continue;
    if (*size <= 4) {
      // All four bytes are copied but only the value's own are swapped: a big-endian 16-bit 5
      // arrives as 00 05 00 00 and is held as 05 00 00 00.
      std::copy_n(field + 8, 4, entry.Inline.begin());
      if (big) swap_values(entry.Inline.data(), *size, entry.Type);
    } else {
      // The stored offset of local position 0 is the layout's base, so subtracting it inverts
      // stored_offset. With the note at 1000, 1050 gives 50; with an own header at 10, 40 gives 40
      // - (-10) = 50.
      const std::int64_t local = static_cast<std::int64_t>(load32(field + 8, big)) -
                                 stored_offset(layout, *place, offset, 0);
      if (local < 0 || static_cast<std::size_t>(local) > bytes.size() || *size > bytes.size() - static_cast<std::size_t>(local))
        continue;
      entry.Data.assign(bytes.begin() + local, bytes.begin() + local + static_cast<std::ptrdiff_t>(*size));
      if (big) swap_values(entry.Data.data(), entry.Data.size(), entry.Type);
    }
    FEntries.push_back(std::move(entry));
  }
  // With no usable entry the note counts as unparsed, so WrittenBytes does not build an empty
  // directory from it.
  if (FEntries.empty()) FLayout = -1;
}

std::vector<std::uint8_t> TLMTagsHandler::WrittenBytes(std::uint32_t offset) const {
  const std::uint8_t mode = GlobalSettings().TiffTagsMode;
  // Mode 3 returns the raw bytes even for a parsed note, mode 2 only for an unparsed one; below 2
  // an unparsed note yields nothing.
  if (mode == 3 || FLayout < 0) return mode >= 2 ? FRaw : std::vector<std::uint8_t>{};

  const TLayout& layout = kLayouts[FLayout];
  // Layouts in the file's order come out little-endian here, whatever order they were read in, so
  // they match only a little-endian file.
  const bool big = layout.Order == TNoteOrder::Big || (layout.Order == TNoteOrder::OwnHeader && FHeaderBigEndian);
  std::vector<std::uint8_t> note(FRaw.begin(), FRaw.begin() + static_cast<std::ptrdiff_t>(layout.Signature.size()));
  TDirectoryPlace place;
  if (layout.Order == TNoteOrder::OwnHeader) {
    place.HeaderAt = note.size();
    note.resize(note.size() + kOwnHeaderBytes);
    std::uint8_t* header = note.data() + place.HeaderAt;
    header[0] = header[1] = big ? 'M' : 'I';
    store16(header + 2, 42, big);
    store32(header + 4, kOwnHeaderBytes, big);
  } else if (layout.Base == TOffsetBase::NoteStart && layout.Order == TNoteOrder::Little) {
    note.resize(note.size() + 4);
    // The size already includes these four bytes: after an 8-byte signature, 12 is stored at
    // position 8 and the directory starts at 12.
    StoreU32LE(note.data() + note.size() - 4, static_cast<std::uint32_t>(note.size()));
  }
  place.Start = note.size();
  note.resize(place.Start + 2 + 12 * FEntries.size() + 4);  // the next-directory offset stays 0
  store16(note.data() + place.Start, static_cast<std::uint16_t>(FEntries.size()), big);
  for (std::size_t i = 0; i < FEntries.size(); ++i) {
    const TEntry& entry = FEntries[i];
    std::uint8_t* field = note.data() + place.Start + 2 + 12 * i;
    store16(field, entry.Tag, big);
    store16(field + 2, entry.Type, big);
    store32(field + 4, entry.Count, big);
    // Read stores values longer than 4 bytes in Data, so an empty Data marks an inline value, even
    // one with a count of 0.
    if (entry.Data.empty()) {
      std::copy(entry.Inline.begin(), entry.Inline.end(), field + 8);
      if (big) swap_values(field + 8, *value_bytes(entry.Type, entry.Count), entry.Type);
      continue;
    }
    if (note.size() % 2 != 0) note.push_back(0);
    const std::size_t local = note.size();
    // Beyond the limit the whole note is given up, not just this value.
    if (local + entry.Data.size() > kMaxWrittenBytes) return {};
    note.insert(note.end(), entry.Data.begin(), entry.Data.end());
    if (big) swap_values(note.data() + local, entry.Data.size(), entry.Type);
    field = note.data() + place.Start + 2 + 12 * i;  // the insertion may have moved the bytes
    store32(field + 8, static_cast<std::uint32_t>(stored_offset(layout, place, offset, static_cast<std::int64_t>(local))),
            big);
  }
  return note;
}

// Adjusts a note already lying at position, in place: a stored offset of 1050 with a delta of 200
// becomes 1250. Only offset fields change, so the size stays the same. After a short read, or
// without a usable directory, nothing is written.
void TLMTagsHandlerRelocator::Relocate(std::int64_t delta, std::int64_t position, std::uint32_t size) {
  std::vector<std::uint8_t> bytes(size);
  FStream.SetPosition(position);
  if (size <= 1 || FStream.Read(bytes.data(), size) != static_cast<std::int64_t>(size)) return;
  const TLayout& layout = kLayouts[layout_of(bytes)];
  // The other bases count from inside the note, so moving it does not affect them.
  if (layout.Base != TOffsetBase::TiffHeader) return;
  const auto place = directory_place(bytes, layout, FLittleEndian);
  if (!place) return;
  const bool big = place->BigEndian;
  const std::size_t count = load16(bytes.data() + place->Start, big);
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* field = bytes.data() + place->Start + 2 + 12 * i;
    const auto length = value_bytes(load16(field + 2, big), load32(field + 4, big));
    // The same limit as in Read: a value of 4 bytes or fewer sits in the field itself, and adding
    // delta would corrupt it.
    if (length && *length > 4) store32(field + 8, static_cast<std::uint32_t>(load32(field + 8, big) + delta), big);
  }
  FStream.SetPosition(position);
  FStream.WriteBuffer(bytes);
}

}  // namespace lumora
