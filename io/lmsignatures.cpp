// The content tests of format detection (see lmsignatures.h). Offsets stored in the data are taken
// relative to the probe's start, which is where the file begins; every multi-byte field is read
// through the bounds-checked probe or from a record the probe has already read whole.
#include "io/lmsignatures.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "io/lmprobe.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"

namespace lumora {

namespace {

using namespace std::string_view_literals;

// The version character of the newest vector-objects file the library writes.
constexpr char kVectorObjectsVersion = '1';
constexpr int kAnymapMaxTokens = 501;
// Comments may fill an anymap header, but no test needs to read beyond this.
constexpr std::int64_t kAnymapScanBytes = 64 * 1024;
constexpr std::size_t kAnymapMaxTokenLength = 16;  // longer is neither a magic nor a 32-bit size
// A classic directory holds at most 65535 entries; BigTIFF's 64-bit count is held to the same.
constexpr std::uint64_t kMaxDirectoryEntries = 65535;

bool equals_at(std::span<const std::uint8_t> bytes, std::size_t offset, std::string_view text) {
  if (offset > bytes.size() || text.size() > bytes.size() - offset) return false;
  return std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                    [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

bool starts_with(TStreamProbe& probe, std::string_view text) { return equals_at(probe.Head(), 0, text); }

template <typename T, std::size_t N>
bool one_of(T value, const std::array<T, N>& allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// ---- icons and cursors -------------------------------------------------------------------------

constexpr std::uint16_t kIconType = 1;
constexpr std::uint16_t kCursorType = 2;
constexpr std::size_t kIconHeaderBytes = 6;
constexpr std::size_t kIconEntryBytes = 16;

struct TIconHeader {
  std::uint16_t Type;
  std::uint16_t Count;
};

std::optional<TIconHeader> read_icon_header(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  const std::uint16_t reserved = reader.U16LE();
  const TIconHeader header{reader.U16LE(), reader.U16LE()};
  if (!reader.Ok() || reserved != 0) return std::nullopt;
  return header;
}

// Every directory entry must have a zero reserved byte, some data, and data that starts after the
// entry itself.
bool is_icon_directory(TStreamProbe& probe, std::uint16_t type) {
  if (probe.Size() < 23) return false;
  const auto header = read_icon_header(probe);
  if (!header || header->Type != type || header->Count == 0) return false;
  return probe.ForEachRecord(kIconHeaderBytes, kIconEntryBytes, header->Count,
                             [](std::span<const std::uint8_t> entry, std::uint64_t index) {
                               const std::uint64_t entryEnd = kIconHeaderBytes + kIconEntryBytes * (index + 1);
                               return entry[3] == 0 && LoadU32LE(&entry[8]) != 0 &&
                                      LoadU32LE(&entry[12]) >= entryEnd;
                             });
}

// ---- multipage PCX -------------------------------------------------------------------------------

struct TDcxTable {
  std::vector<std::uint32_t> Offsets;
  bool PagesInStream = true;  // every page offset lies before the end of the stream
};

// The page table ends at a zero entry, after kDcxMaxPages entries or at the end of the stream.
std::optional<TDcxTable> read_dcx_table(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  if (reader.U32LE() != kDcxMagic || !reader.Ok()) return std::nullopt;
  TDcxTable table;
  const auto entries = std::min<std::uint64_t>(kDcxMaxPages, static_cast<std::uint64_t>(probe.Size() - 4) / 4);
  probe.ForEachRecord(4, 4, entries, [&](std::span<const std::uint8_t> entry, std::uint64_t) {
    const std::uint32_t offset = LoadU32LE(entry.data());
    if (offset == 0) return false;
    if (offset >= probe.Size()) table.PagesInStream = false;
    table.Offsets.push_back(offset);
    return true;
  });
  return table;
}

// ---- TIFF-structured files -------------------------------------------------------------------------

constexpr std::uint16_t kTagTiffEpStandard = 37398;
constexpr std::uint16_t kTagDngVersion = 50706;
constexpr std::array<std::uint16_t, 2> kRawPhotometrics = {32803, 34892};  // CFA, linear raw
constexpr std::array<std::uint16_t, 5> kHDPhotoTags = {48256, 48257, 48129, 48320, 48321};
constexpr unsigned kAllHDPhotoTags = (1u << kHDPhotoTags.size()) - 1;

constexpr std::uint16_t kTypeByte = 1;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeLong8 = 16;

struct TTiffLayout {
  bool BigEndian = false;
  bool BigTiff = false;
  std::uint64_t FirstDirectory = 0;
};

std::uint16_t load16(const std::uint8_t* p, bool bigEndian) { return bigEndian ? LoadU16BE(p) : LoadU16LE(p); }
std::uint32_t load32(const std::uint8_t* p, bool bigEndian) { return bigEndian ? LoadU32BE(p) : LoadU32LE(p); }
std::uint64_t load64(const std::uint8_t* p, bool bigEndian) {
  const std::uint64_t first = load32(p, bigEndian), second = load32(p + 4, bigEndian);
  return bigEndian ? (first << 32) | second : (second << 32) | first;
}

// Byte order, then version 43 (BigTIFF: offset size 8, a zero word, a 64-bit offset) or any other
// version with a 32-bit offset; the version is not checked further, as by the TIFF reader, so
// camera-raw variants of the header get as far as the camera-raw tests.
std::optional<TTiffLayout> read_tiff_header(TStreamProbe& probe) {
  const auto head = probe.Head();
  if (head.size() < 8) return std::nullopt;
  TTiffLayout layout;
  if (equals_at(head, 0, "MM"))
    layout.BigEndian = true;
  else if (!equals_at(head, 0, "II"))
    return std::nullopt;
  if (load16(&head[2], layout.BigEndian) != 43) {
    layout.FirstDirectory = load32(&head[4], layout.BigEndian);
    return layout;
  }
  if (head.size() < 16 || load16(&head[4], layout.BigEndian) != 8 || load16(&head[6], layout.BigEndian) != 0)
    return std::nullopt;
  layout.BigTiff = true;
  layout.FirstDirectory = load64(&head[8], layout.BigEndian);
  return layout;
}

// The integer of a one-value entry of an integer type, if it is one.
std::optional<std::uint64_t> single_integer(std::uint16_t type, std::uint64_t count, const std::uint8_t* value,
                                            const TTiffLayout& layout) {
  if (count != 1) return std::nullopt;
  switch (type) {
    case kTypeByte: return value[0];
    case kTypeShort: return load16(value, layout.BigEndian);
    case kTypeLong: return load32(value, layout.BigEndian);
    case kTypeLong8:
      if (layout.BigTiff) return load64(value, layout.BigEndian);
      return std::nullopt;
    default: return std::nullopt;
  }
}

void note_entry(TTiffDirectoryFacts& facts, std::span<const std::uint8_t> entry, const TTiffLayout& layout) {
  const bool be = layout.BigEndian;
  const std::uint16_t tag = load16(&entry[0], be);
  const std::uint16_t type = load16(&entry[2], be);
  const std::uint64_t count = layout.BigTiff ? load64(&entry[4], be) : load32(&entry[4], be);
  const std::uint8_t* value = &entry[layout.BigTiff ? 12 : 8];
  const auto integer = single_integer(type, count, value, layout);
  switch (tag) {
    case tifftag::kImageWidth:
      facts.HasWidth = true;
      facts.Width = integer;
      break;
    case tifftag::kImageLength:
      facts.HasHeight = true;
      facts.Height = integer;
      break;
    case tifftag::kPhotometric:
      if (type == kTypeShort && integer && one_of(static_cast<std::uint16_t>(*integer), kRawPhotometrics))
        facts.HasRawPhotometric = true;
      break;
    case tifftag::kSubIfds: facts.HasSubIfds = true; break;
    case kTagTiffEpStandard: facts.HasTiffEpStandard = true; break;
    case kTagDngVersion: facts.HasDngVersion = facts.HasDngVersion || (type == kTypeByte && count == 4); break;
    default:
      for (std::size_t i = 0; i < kHDPhotoTags.size(); ++i) {
        if (tag == kHDPhotoTags[i]) facts.HDPhotoTags |= 1u << i;
      }
  }
}

// Scans the entries of the first directory. Entries cut off by the end of the stream are not
// looked at, so a truncated file still shows the tags it has.
TTiffDirectoryFacts read_directory_facts(TStreamProbe& probe, const TTiffLayout& layout) {
  TTiffDirectoryFacts facts;
  const auto size = static_cast<std::uint64_t>(probe.Size());
  const std::uint64_t offset = layout.FirstDirectory;
  const std::size_t countBytes = layout.BigTiff ? 8 : 2;
  const std::size_t entryBytes = layout.BigTiff ? 20 : 12;
  if (offset < 8 || offset >= size || size - offset < countBytes) return facts;
  std::array<std::uint8_t, 8> countField{};
  const auto at = static_cast<std::int64_t>(offset);
  if (!probe.ReadAt(at, std::span(countField.data(), countBytes))) return facts;
  const std::uint64_t declared =
      layout.BigTiff ? load64(countField.data(), layout.BigEndian) : load16(countField.data(), layout.BigEndian);
  const std::uint64_t present = (size - offset - countBytes) / entryBytes;
  const std::uint64_t entries = std::min({declared, present, kMaxDirectoryEntries});
  probe.ForEachRecord(at + static_cast<std::int64_t>(countBytes), entryBytes, entries,
                      [&](std::span<const std::uint8_t> entry, std::uint64_t) {
                        note_entry(facts, entry, layout);
                        return true;
                      });
  return facts;
}

// ---- anymaps --------------------------------------------------------------------------------

bool is_anymap_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The next whitespace-separated token (at most kAnymapMaxTokenLength characters are kept; a longer
// one is returned with one character too many so that it matches nothing). Empty at the end.
std::string next_token(TStreamProbe::TCursor& cursor) {
  int c = cursor.Next();
  while (is_anymap_space(c)) c = cursor.Next();
  std::string token;
  for (; c >= 0 && !is_anymap_space(c); c = cursor.Next()) {
    if (token.size() <= kAnymapMaxTokenLength) token += static_cast<char>(c);
    if (token.front() == '#') break;  // the caller skips the rest of the comment line
  }
  return token;
}

void skip_line(TStreamProbe::TCursor& cursor) {
  for (int c = cursor.Next(); c >= 0 && c != '\n' && c != '\r'; c = cursor.Next()) {
  }
}

bool is_anymap_magic(std::string_view token) { return token.size() == 2 && token[0] == 'P' && token[1] >= '1' && token[1] <= '6'; }

bool is_positive_integer(std::string_view token) {
  if (token.empty() || token.size() > 10) return false;
  std::uint64_t value = 0;
  for (const char c : token) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value > 0 && value <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
}

// ---- the library's own layer and vector-object files ------------------------------------------

bool is_vector_objects_at(TStreamProbe& probe, std::int64_t offset) {
  std::array<std::uint8_t, 4> header;
  return probe.ReadAt(offset, header) && equals_at(header, 0, "LMV") && header[3] >= '1' &&
         header[3] <= kVectorObjectsVersion;
}

bool is_layers_at(TStreamProbe& probe, std::int64_t offset) {
  std::array<std::uint8_t, 17> header;
  return probe.ReadAt(offset, header) && equals_at(header, 0, "LUMORAXLAYERS") &&
         static_cast<std::int32_t>(LoadU32LE(&header[13])) > 0;
}

}  // namespace

bool TTiffDirectoryFacts::HoldsRawSensorData() const {
  const bool smallImage = Width && Height && *Width < 200 && *Height < 200;
  return HasDngVersion || HasRawPhotometric || (HasSubIfds && HasTiffEpStandard && smallImage);
}

bool TTiffDirectoryFacts::HoldsHDPhotoTags() const { return HDPhotoTags == kAllHDPhotoTags; }

TTiffDirectoryFacts ReadTiffDirectoryFacts(TStreamProbe& probe) {
  if (probe.Size() <= 20) return {};
  const auto layout = read_tiff_header(probe);
  return layout ? read_directory_facts(probe, *layout) : TTiffDirectoryFacts{};
}

TTiffDirectoryFacts ReadHDPhotoDirectoryFacts(TStreamProbe& probe) {
  if (probe.Size() <= 8 || !starts_with(probe, "II")) return {};
  const TTiffLayout layout{false, false, LoadU32LE(&probe.Head()[4])};
  return read_directory_facts(probe, layout);
}

bool IsJfifStreamHeader(TStreamProbe& probe) { return probe.Size() > 12 && starts_with(probe, "JFIF\0"sv); }
bool IsGif(TStreamProbe& probe) { return probe.Size() > 13 && starts_with(probe, "GIF"); }
bool IsPcxStreamHeader(TStreamProbe& probe) { return probe.Size() > 12 && starts_with(probe, "PCX2\0"sv); }
bool IsShortPcxHeader(TStreamProbe& probe) { return probe.Size() > 4 && starts_with(probe, "PCX\0"sv); }
bool IsBmp(TStreamProbe& probe) { return probe.Size() > 14 && starts_with(probe, "BM"); }
bool IsPcx(TStreamProbe& probe) { return probe.Size() > 128 && probe.Head()[0] == 0x0A && probe.Head()[1] <= 5; }
bool IsTiffStreamHeader(TStreamProbe& probe) { return probe.Size() > 12 && starts_with(probe, "TIFF\0"sv); }
bool IsPng(TStreamProbe& probe) { return probe.Size() > 8 && starts_with(probe, "\x89PNG"); }
bool IsDicom(TStreamProbe& probe) { return equals_at(probe.Head(), 128, "DICM"); }
bool IsIcon(TStreamProbe& probe) { return is_icon_directory(probe, kIconType); }
bool IsCursor(TStreamProbe& probe) { return is_icon_directory(probe, kCursorType); }

// A header that an anymap could also start with ("P6 ...") never passes: the anymap's digit sits
// where the colour-map type must be 0 or 1.
bool IsTarga(TStreamProbe& probe) {
  const auto head = probe.Head();
  if (head.size() < 18) return false;
  constexpr std::array<std::uint8_t, 6> kImageTypes = {1, 2, 3, 9, 10, 11};
  constexpr std::array<std::uint8_t, 6> kDepths = {1, 4, 8, 16, 24, 32};
  return head[1] <= 1 && one_of(head[2], kImageTypes) && one_of(head[16], kDepths) && LoadU16LE(&head[12]) != 0 &&
         LoadU16LE(&head[14]) != 0;
}

bool IsAnymap(TStreamProbe& probe) {
  auto cursor = probe.Cursor(0, kAnymapScanBytes);
  int accepted = 0;  // the magic, then the width and the height
  for (int tokens = 0; tokens < kAnymapMaxTokens; ++tokens) {
    const std::string token = next_token(cursor);
    if (token.empty()) return false;
    if (token.front() == '#') {
      skip_line(cursor);
      continue;
    }
    if (!(accepted == 0 ? is_anymap_magic(token) : is_positive_integer(token))) return false;
    if (++accepted == 3) return true;
  }
  return false;
}

bool IsJpeg2000File(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  const std::uint32_t length = reader.U32BE(), box = reader.U32BE(), signature = reader.U32BE();
  return reader.Ok() && length == 12 && box == 0x6A502020 && signature == 0x0D0A870A;
}

bool IsJpeg2000CodeStream(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  const std::uint16_t startOfCodeStream = reader.U16BE(), imageSize = reader.U16BE();
  return reader.Ok() && startOfCodeStream == 0xFF4F && imageSize == 0xFF51;
}

bool IsAvi(TStreamProbe& probe) { return starts_with(probe, "RIFF") && equals_at(probe.Head(), 8, "AVI "); }

bool IsDcx(TStreamProbe& probe) {
  const auto table = read_dcx_table(probe);
  return table && table->PagesInStream;
}

// An optional 22-byte placeable header, then the metafile header: type 1, header size 9 words and
// a zero word at its offset 16.
bool IsWmf(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  const std::size_t header = reader.U32LE() == 0x9AC6CDD7 ? 22 : 0;
  reader.Seek(header);
  const std::uint16_t type = reader.U16LE(), headerWords = reader.U16LE();
  reader.Seek(header + 16);
  const std::uint16_t zero = reader.U16LE();
  return reader.Ok() && type == 1 && headerWords == 9 && zero == 0;
}

bool IsEmf(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  const std::uint32_t recordType = reader.U32LE();
  reader.Seek(40);
  const std::uint32_t signature = reader.U32LE();  // " EMF"
  return reader.Ok() && recordType == 1 && signature == 0x464D4520;
}

bool IsPsd(TStreamProbe& probe) {
  if (!starts_with(probe, "8BPS")) return false;
  TLMByteReader reader(probe.Head());
  reader.Seek(4);
  const std::uint16_t version = reader.U16BE();
  reader.Seek(12);
  const std::uint16_t channels = reader.U16BE();
  reader.Seek(22);
  const std::uint16_t depth = reader.U16BE(), colorMode = reader.U16BE();
  return reader.Ok() && (version == 1 || version == 2) && channels >= 1 && channels <= 24 && depth >= 1 &&
         depth <= 16 && colorMode < 10;
}

bool IsVectorObjectsFile(TStreamProbe& probe) { return is_vector_objects_at(probe, 0); }
bool IsLayersFile(TStreamProbe& probe) { return is_layers_at(probe, 0); }

// The offset of the objects part, the layers part right after that word, the objects part there.
bool IsLayersAndObjectsFile(TStreamProbe& probe) {
  TLMByteReader reader(probe.Head());
  const std::uint32_t objectsAt = reader.U32LE();
  return reader.Ok() && objectsAt <= probe.Size() && is_layers_at(probe, 4) && is_vector_objects_at(probe, objectsAt);
}

bool IsCameraRawHeader(TStreamProbe& probe) {
  const auto head = probe.Head();
  if (probe.Size() <= 16) return false;
  const bool tiffOrder = equals_at(head, 0, "MM") || equals_at(head, 0, "II");
  const bool rawVersion = equals_at(head, 2, "RO") || equals_at(head, 2, "OR") || equals_at(head, 2, "RS");
  return (tiffOrder && rawVersion) || equals_at(head, 0, "FUJIFILM") || equals_at(head, 1, "MRM") ||
         (tiffOrder && equals_at(head, 8, "CR")) || (tiffOrder && head[6] == 'H' && equals_at(head, 11, "CDR"));
}

std::optional<std::size_t> FindJpegStart(std::span<const std::uint8_t> bytes, std::size_t positions) {
  for (std::size_t i = 0; i < positions && i + 3 <= bytes.size(); ++i) {
    if (bytes[i] == 0xFF && bytes[i + 1] == 0xD8 && bytes[i + 2] == 0xFF) return i;
  }
  return std::nullopt;
}

int CountDcxPages(TStream& stream) { return static_cast<int>(DcxPageOffsets(stream).size()); }

std::vector<std::uint32_t> DcxPageOffsets(TStream& stream) {
  TPositionGuard guard(stream);
  TStreamProbe probe(stream);
  auto table = read_dcx_table(probe);
  return table ? std::move(table->Offsets) : std::vector<std::uint32_t>{};
}

}  // namespace lumora
