// The snapshot's persistent form: fields written through the persistent-form writer and sent to
// the body stream record by record, and read back field by field with every text taken in pieces.
#include "io/lmsnapshot.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "image/lmimagelist.h"
#include "image/lmwidetext.h"
#include "image/lmzstreams.h"
#include "io/lmpersist.h"
#include "platform/exceptions.h"

namespace lumora {

namespace {

// The version from which each part of the layout is present.
constexpr std::uint8_t kFirstVersion = 1;
constexpr std::uint8_t kGapsVersion = 3;            // upper and bottom gap
constexpr std::uint8_t kStoreTypeVersion = 4;       // store type, parameters after each entry
constexpr std::uint8_t kDoubleDelayVersion = 5;     // delay time as a 64-bit float
constexpr std::uint8_t kTagVersion = 6;             // tag
constexpr std::uint8_t kMarginVersion = 7;          // side gap, text margin, checked
constexpr std::uint8_t kWideTextVersion = 8;        // texts as plain wide strings
constexpr std::uint8_t kMetadataVersion = 9;        // metadata dictionary text
constexpr std::uint8_t kSideGapsVersion = 80;       // left and right gap

// Texts are read this many bytes at a time, so a lying length costs no more than the data there is.
constexpr std::uint32_t kTextChunk = 64 * 1024;

void write_record(TStream& stream, const TLMPersistWriter& record) { stream.WriteBuffer(record.Data()); }

std::uint8_t read_u8(TStream& stream) {
  std::uint8_t value = 0;
  stream.ReadBuffer(&value, 1);
  return value;
}

std::uint32_t read_u32(TStream& stream) {
  std::array<std::uint8_t, 4> bytes{};
  stream.ReadBuffer(bytes.data(), 4);
  return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
         std::uint32_t{bytes[3]} << 24;
}

std::int32_t read_i32(TStream& stream) { return static_cast<std::int32_t>(read_u32(stream)); }

double read_double(TStream& stream) {
  const std::uint64_t low = read_u32(stream);
  const std::uint64_t bits = low | std::uint64_t{read_u32(stream)} << 32;
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// Fields of old layouts that nothing uses any more (a few bytes each).
void skip(TStream& stream, std::size_t count) {
  std::array<std::uint8_t, 16> sink{};
  while (count > 0) {
    const std::size_t piece = std::min(count, sink.size());
    stream.ReadBuffer(sink.data(), static_cast<std::int64_t>(piece));
    count -= piece;
  }
}

// byteCount bytes, read in chunks.
std::vector<std::uint8_t> read_bytes(TStream& stream, std::uint64_t byteCount) {
  std::vector<std::uint8_t> bytes;
  while (bytes.size() < byteCount) {
    const std::size_t at = bytes.size();
    const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(byteCount - at, kTextChunk));
    bytes.resize(at + piece);
    stream.ReadBuffer(bytes.data() + at, static_cast<std::int64_t>(piece));
  }
  return bytes;
}

// A 32-bit count of UTF-16 code units and the units.
std::string read_wide_string(TStream& stream) {
  const std::uint32_t count = read_u32(stream);
  const std::vector<std::uint8_t> bytes = read_bytes(stream, std::uint64_t{count} * 2);
  std::u16string units(count, u'\0');
  for (std::size_t i = 0; i < count; ++i)
    units[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return Utf16ToUtf8(units);
}

// A 32-bit length and 8-bit characters, taken as Latin-1 (the first 256 code points).
std::string read_byte_string(TStream& stream) {
  const std::vector<std::uint8_t> bytes = read_bytes(stream, read_u32(stream));
  return Utf16ToUtf8(std::u16string(bytes.begin(), bytes.end()));
}

// Before version 8 each text came with the look it was drawn in; only the text is kept.
std::string read_legacy_text(TStream& stream) {
  skip(stream, 1);
  std::string text = read_wide_string(stream);
  skip(stream, 1 + 4 + 4);
  read_bytes(stream, read_u32(stream));
  skip(stream, 2 + 4 + 3);
  return text;
}

// A slot reference: none, or a slot of the store that no other entry refers to (two entries
// sharing a slot would each free it).
bool take_slot(std::int32_t slot, std::vector<bool>& taken) {
  if (slot == -1) return true;
  if (slot < 0 || static_cast<std::size_t>(slot) >= taken.size() || taken[static_cast<std::size_t>(slot)]) return false;
  taken[static_cast<std::size_t>(slot)] = true;
  return true;
}

}  // namespace

// ---- writing -----------------------------------------------------------------------------------------

TLMSnapshotWriter::TLMSnapshotWriter(TStream& dest, bool compressed) : FDest(dest) {
  TLMPersistWriter header;
  header.String(std::string(kSnapshotSignature));
  header.U8(kSnapshotVersion);
  header.Bool(compressed);
  write_record(FDest, header);
  if (compressed) FDeflate = std::make_unique<TLMZCompressionStream>(FDest);
}

TLMSnapshotWriter::~TLMSnapshotWriter() = default;

TStream& TLMSnapshotWriter::Body() { return FDeflate ? static_cast<TStream&>(*FDeflate) : FDest; }

void TLMSnapshotWriter::WriteSettings(const TLMSnapshotSettings& settings) {
  TLMPersistWriter record;
  record.I32(settings.ThumbWidth);
  record.I32(settings.ThumbHeight);
  for (const auto& value : {settings.UpperGap, settings.BottomGap, settings.LeftGap, settings.RightGap,
                            settings.SideGap, settings.TextMargin})
    record.I32(value.value_or(0));
  record.U8(settings.StoreType.value_or(0));
  write_record(Body(), record);
}

void TLMSnapshotWriter::WriteStores(TLMVirtualImageList& entries, TLMVirtualImageList* displayCache) {
  entries.SaveToStream(Body());
  FDisplayCacheWritten = displayCache != nullptr;
  TLMPersistWriter flag;
  flag.Bool(FDisplayCacheWritten);
  write_record(Body(), flag);
  if (displayCache) displayCache->SaveToStream(Body());
}

void TLMSnapshotWriter::WriteEntryCount(std::int32_t count) {
  TLMPersistWriter record;
  record.I32(count);
  write_record(Body(), record);
}

void TLMSnapshotWriter::WriteEntry(const TLMSnapshotEntry& entry, const TIOParams* params) {
  TLMPersistWriter record;
  record.I32(entry.StoredSlot);
  if (FDisplayCacheWritten) record.I32(entry.DisplaySlot);
  record.I32(entry.Background);
  record.WideString(entry.FileName);
  record.I32(entry.ImageID);
  record.Double(entry.DelayTime);
  record.I32(entry.Tag);
  record.WideString(entry.TopText);
  record.WideString(entry.InfoText);
  record.WideString(entry.BottomText);
  record.Bool(entry.Checked);
  record.WideString(entry.Metadata);
  record.Bool(params != nullptr);
  write_record(Body(), record);
  if (params) params->SaveToStream(Body());
}

void TLMSnapshotWriter::Finish() {
  if (FDeflate) FDeflate->Finish();
}

// ---- reading -----------------------------------------------------------------------------------------

TLMSnapshotReader::TLMSnapshotReader(TStream& source) : FSource(source) {}

TLMSnapshotReader::~TLMSnapshotReader() = default;

TStream& TLMSnapshotReader::Body() { return FInflate ? static_cast<TStream&>(*FInflate) : FSource; }

bool TLMSnapshotReader::ReadSignature() {
  std::array<std::uint8_t, 4 + kSnapshotSignature.size()> bytes{};
  if (FSource.Read(bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size())) return false;
  TLMPersistWriter expected;
  expected.String(std::string(kSnapshotSignature));
  return std::ranges::equal(bytes, expected.Data());
}

bool TLMSnapshotReader::ReadVersion() {
  FVersion = read_u8(FSource);
  return FVersion >= kFirstVersion && FVersion <= kSnapshotVersion;
}

void TLMSnapshotReader::BeginBody() {
  if (read_u8(FSource) != 0) FInflate = std::make_unique<TLMZDecompressionStream>(FSource);
}

TLMSnapshotSettings TLMSnapshotReader::ReadSettings() {
  TStream& body = Body();
  TLMSnapshotSettings settings;
  settings.ThumbWidth = read_i32(body);
  settings.ThumbHeight = read_i32(body);
  if (FVersion >= kGapsVersion) {
    settings.UpperGap = read_i32(body);
    settings.BottomGap = read_i32(body);
  }
  if (FVersion >= kSideGapsVersion) {
    settings.LeftGap = read_i32(body);
    settings.RightGap = read_i32(body);
  }
  if (FVersion >= kMarginVersion) {
    settings.SideGap = read_i32(body);
    settings.TextMargin = read_i32(body);
  }
  if (FVersion >= kStoreTypeVersion) settings.StoreType = read_u8(body);
  return settings;
}

bool TLMSnapshotReader::ReadStores(TLMVirtualImageList& entries, TLMVirtualImageList& displayCache) {
  if (!entries.LoadFromStream(Body())) return false;
  FStoredTaken.assign(static_cast<std::size_t>(entries.Count()), false);
  FDisplayCacheIncluded = read_u8(Body()) != 0;
  if (FDisplayCacheIncluded && !displayCache.LoadFromStream(Body())) return false;
  FDisplayTaken.assign(FDisplayCacheIncluded ? static_cast<std::size_t>(displayCache.Count()) : 0, false);
  return true;
}

std::int32_t TLMSnapshotReader::ReadEntryCount() { return read_i32(Body()); }

bool TLMSnapshotReader::ReadEntry(TLMSnapshotEntry& entry) {
  TStream& body = Body();
  entry = TLMSnapshotEntry();
  entry.StoredSlot = read_i32(body);
  if (FDisplayCacheIncluded) entry.DisplaySlot = read_i32(body);
  if (!take_slot(entry.StoredSlot, FStoredTaken) || !take_slot(entry.DisplaySlot, FDisplayTaken)) return false;
  entry.Background = read_i32(body);
  entry.FileName = FVersion == kFirstVersion ? read_byte_string(body) : read_wide_string(body);
  entry.ImageID = read_i32(body);
  entry.DelayTime = FVersion >= kDoubleDelayVersion ? read_double(body) : read_i32(body);
  if (FVersion >= kTagVersion) entry.Tag = read_i32(body);
  for (std::string* text : {&entry.TopText, &entry.InfoText, &entry.BottomText})
    *text = FVersion >= kWideTextVersion ? read_wide_string(body) : read_legacy_text(body);
  if (FVersion >= kMarginVersion) entry.Checked = read_u8(body) != 0;
  if (FVersion >= kMetadataVersion) entry.Metadata = read_wide_string(body);
  if (FVersion >= kStoreTypeVersion && read_u8(body) != 0) {
    entry.Params = std::make_unique<TIOParams>();
    entry.Params->LoadFromStream(body);
  }
  return true;
}

}  // namespace lumora
