// Metadata containers of a parameter record and their persistent forms.
#include "io/lmmetadata.h"

#include <algorithm>
#include <charconv>
#include <string_view>
#include <utility>

#include "image/lmwidetext.h"
#include "io/lmpersist.h"
#include "io/lmphotoshop.h"
#include "platform/bytereader.h"

namespace lumora {
namespace {

// The length is given because a view made from the bare literal would end before the zero byte,
// which belongs to the signature.
constexpr std::string_view kExifSignature{"Exif\0", 5};
// The 11 letters of the signature fill bytes 0 to 10 and the zero byte is at 11, so the chunk
// number is at 12 and the chunk count at 13.
constexpr std::size_t kIccChunkNumberAt = 12;

// IPTC datasets: a tag byte, record and dataset numbers, then the length.
constexpr std::uint8_t kIptcTag = 0x1C;
constexpr std::uint16_t kIptcExtendedLength = 0x8000;
// The largest length that leaves the top bit of the 16-bit field clear; that bit marks the
// extended form.
constexpr std::size_t kIptcLargestShortLength = 32767;
constexpr std::int32_t kIptcEnvelopeRecord = 1, kIptcApplicationRecord = 2;
constexpr std::int32_t kIptcCodedCharacterSet = 90, kIptcRecordVersion = 0;
constexpr std::string_view kIptcUtf8{"\x1B%G", 3};

// AddMarker and SetMarker both copy their data through here, which keeps every segment they store
// within the 16-bit limit. Load refuses longer data instead of cutting it.
std::vector<std::uint8_t> segment_data(std::span<const std::uint8_t> data) {
  const auto kept = data.first(std::min(data.size(), TLMMarkerList::kMaxDataLength));
  return {kept.begin(), kept.end()};
}

bool starts_with(std::span<const std::uint8_t> data, std::string_view prefix) {
  return data.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), data.begin());
}

// The datasets of a Photoshop APP13 segment: its IPTC resource, or, when its resources cannot be
// walked, what follows the first "8BIM" 0x04 0x04.
std::span<const std::uint8_t> iptc_part(std::span<const std::uint8_t> block) {
  // Data without the Photoshop signature is taken as bare datasets and handed back whole.
  if (!IsPhotoshopSegment(block)) return block;
  if (const auto resource = PhotoshopResourceData(block, kPhotoshopIptcResource)) return *resource;
  // What follows this match still begins with the rest of the resource header (name and size), so
  // ParseBlock has to look for the first tag byte itself.
  constexpr std::string_view kIptcResource{"8BIM\x04\x04", 6};
  const auto found = std::search(block.begin(), block.end(), kIptcResource.begin(), kIptcResource.end());
  if (found == block.end()) return {};
  return block.subspan(static_cast<std::size_t>(found - block.begin()) + kIptcResource.size());
}

// Record and dataset go out as one byte each, so only numbers from 0 to 255 read back the same.
void append_dataset(std::vector<std::uint8_t>& out, std::int32_t record, std::int32_t dataset,
                    std::span<const std::uint8_t> data) {
  out.push_back(kIptcTag);
  out.push_back(static_cast<std::uint8_t>(record));
  out.push_back(static_cast<std::uint8_t>(dataset));
  std::uint8_t length[6];
  if (data.size() <= kIptcLargestShortLength) {
    StoreU16BE(length, static_cast<std::uint16_t>(data.size()));
    out.insert(out.end(), length, length + 2);
  } else {
    // 0x8004 says that four length bytes follow: 40000 bytes of data give 80 04 00 00 9C 40.
    StoreU16BE(length, kIptcExtendedLength | 4);
    StoreU32BE(length + 2, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), length, length + 6);
  }
  out.insert(out.end(), data.begin(), data.end());
}

}  // namespace

bool IsExifSegment(std::span<const std::uint8_t> data) { return starts_with(data, kExifSignature); }

// The size test also guarantees that the chunk number SortForWriting reads at byte 12 is there.
bool IsIccChunk(std::span<const std::uint8_t> data) {
  return data.size() >= kIccChunkHeaderBytes && starts_with(data, kIccChunkSignature);
}

// ---------------------------------------------------------------------------------------------
// Marker list

int TLMMarkerList::IndexOf(std::uint8_t code) const {
  const auto it = std::find_if(FMarkers.begin(), FMarkers.end(), [code](const TMarker& m) { return m.Code == code; });
  return it == FMarkers.end() ? -1 : static_cast<int>(it - FMarkers.begin());
}

void TLMMarkerList::AddMarker(std::uint8_t code, std::span<const std::uint8_t> data) {
  FMarkers.push_back(TMarker{code, segment_data(data)});
}

void TLMMarkerList::SetMarker(int index, std::uint8_t code, std::span<const std::uint8_t> data) {
  // The new data is copied before the old marker is replaced, so data may be a view of this list's
  // own segments. A bad index, negative ones included, raises std::out_of_range.
  FMarkers.at(index) = TMarker{code, segment_data(data)};
}

void TLMMarkerList::DeleteMarker(int index) {
  static_cast<void>(FMarkers.at(index));  // std::out_of_range for a bad index
  FMarkers.erase(FMarkers.begin() + index);
}

void TLMMarkerList::DeleteMarkerType(std::uint8_t code) {
  std::erase_if(FMarkers, [code](const TMarker& m) { return m.Code == code; });
}

void TLMMarkerList::DeleteIccChunks() {
  std::erase_if(FMarkers, [](const TMarker& m) { return m.Code == kJpegMarkerAPP2 && IsIccChunk(m.Data); });
}

void TLMMarkerList::KeepOnly(std::initializer_list<std::uint8_t> codes) {
  std::erase_if(FMarkers, [codes](const TMarker& m) { return std::find(codes.begin(), codes.end(), m.Code) == codes.end(); });
}

// For example, APP2 chunk 2, XMP, APP2 chunk 1, EXIF sorts to XMP, EXIF, chunk 1, chunk 2, and the
// exchange at the end then gives EXIF, XMP, chunk 1, chunk 2.
void TLMMarkerList::SortForWriting() {
  const auto sort_key = [](const TMarker& marker) {
    // Segments that are no ICC chunks get 0, which puts other APP2 segments before a profile whose
    // chunks count from 1.
    const int chunk = marker.Code == kJpegMarkerAPP2 && IsIccChunk(marker.Data) ? marker.Data[kIccChunkNumberAt] : 0;
    return std::pair{marker.Code, chunk};
  };
  // The sort must be stable, since segments with equal keys, such as several comments, would
  // otherwise lose their order.
  std::stable_sort(FMarkers.begin(), FMarkers.end(),
                   [&](const TMarker& a, const TMarker& b) { return sort_key(a) < sort_key(b); });
  const auto is_app1 = [](const TMarker& marker) { return marker.Code == kJpegMarkerAPP1; };
  const auto firstApp1 = std::find_if(FMarkers.begin(), FMarkers.end(), is_app1);
  // Without an APP1 segment both searches end at end() and nothing is exchanged. The exchange
  // moves just two segments: A, B, EXIF becomes EXIF, B, A.
  const auto firstExif = std::find_if(firstApp1, FMarkers.end(),
                                      [&](const TMarker& marker) { return is_app1(marker) && IsExifSegment(marker.Data); });
  if (firstExif != FMarkers.end()) std::iter_swap(firstApp1, firstExif);
}

void TLMMarkerList::Save(TLMPersistWriter& writer) const {
  writer.U8(0);
  writer.U32(static_cast<std::uint32_t>(FMarkers.size()));
  for (const TMarker& marker : FMarkers) {
    writer.U8(marker.Code);
    writer.Block(marker.Data);
  }
}

void TLMMarkerList::Load(TLMPersistReader& reader) {
  reader.U8();
  // 5 bytes is the least a stored segment takes, its code and a 32-bit length of 0, which bounds
  // the count before memory is reserved for it.
  const std::uint32_t count = reader.Count(5);
  std::vector<TMarker> markers;
  markers.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TMarker marker;
    marker.Code = reader.U8();
    marker.Data = reader.Block();
    if (marker.Data.size() > kMaxDataLength) TLMPersistReader::Fail();
    markers.push_back(std::move(marker));
  }
  // The list is replaced only after everything has been read, so an exception on the way leaves
  // the old segments in place.
  FMarkers = std::move(markers);
}

// ---------------------------------------------------------------------------------------------
// IPTC list

void TLMIPTCInfoList::AddItem(std::int32_t record, std::int32_t dataset, std::span<const std::uint8_t> data) {
  FItems.push_back(TItem{record, dataset, {data.begin(), data.end()}});
  FUserChanged = true;
}

void TLMIPTCInfoList::AddItem(std::int32_t record, std::int32_t dataset, std::string_view text) {
  AddItem(record, dataset, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<std::string> TLMIPTCInfoList::Texts(std::int32_t record, std::int32_t dataset) const {
  // The first item of record 1 dataset 90 decides for the whole list; later ones are not looked
  // at.
  const auto charset = std::find_if(FItems.begin(), FItems.end(), [](const TItem& item) {
    return item.Record == kIptcEnvelopeRecord && item.Dataset == kIptcCodedCharacterSet;
  });
  const bool declaredUtf8 = charset != FItems.end() && starts_with(charset->Data, kIptcUtf8);
  std::vector<std::string> texts;
  for (const TItem& item : FItems) {
    if (item.Record != record || item.Dataset != dataset) continue;
    std::string text(item.Data.begin(), item.Data.end());
    // With UTF-8 declared the bytes pass through unchecked. Otherwise a lone E9, which is not
    // valid UTF-8, is read as Latin-1 and becomes C3 A9.
    texts.push_back(declaredUtf8 || IsUtf8(text) ? std::move(text) : Latin1ToUtf8(text));
  }
  return texts;
}

bool TLMIPTCInfoList::ParseBlock(std::span<const std::uint8_t> block) {
  // The old items go first, so block must not point into the data of an item of this list.
  FItems.clear();
  const std::span<const std::uint8_t> data = iptc_part(block);
  // Start at the first tag byte, or at the last of a run of them (a length field may end in one).
  std::size_t at = static_cast<std::size_t>(std::find(data.begin(), data.end(), kIptcTag) - data.begin());
  while (at + 1 < data.size() && data[at + 1] == kIptcTag) ++at;
  while (at < data.size() && data[at] == kIptcTag) {
    // The reader starts behind the tag byte, so its position counts record, dataset, length and
    // data. For 1C 02 05 00 03 "abc" it ends at 7, and at moves on by 8 to the next tag.
    TLMByteReader in(data.subspan(at + 1));
    const std::uint8_t record = in.U8(), dataset = in.U8();
    std::uint64_t length = in.U16BE();
    if (length & kIptcExtendedLength) {
      // The low bits count the bytes of the real length that follow.
      const std::size_t lengthBytes = length & ~std::uint64_t{kIptcExtendedLength};
      // More than four length bytes, or none, ends the parse; the items before stay.
      if (lengthBytes == 0 || lengthBytes > 4) break;
      length = 0;
      for (const std::uint8_t byte : in.Bytes(lengthBytes)) length = (length << 8) | byte;
    }
    // One test covers all the reads above, and it comes before the item is added, so a dataset cut
    // short leaves no partial item behind.
    if (!in.Ok() || length > in.Remaining()) break;
    FItems.push_back(TItem{record, dataset, {}});
    const auto value = in.Bytes(static_cast<std::size_t>(length));
    FItems.back().Data.assign(value.begin(), value.end());
    at += 1 + in.Position();
  }
  // Cleared even when nothing was read: the list now mirrors the file, not an edit.
  FUserChanged = false;
  return !FItems.empty();
}

std::vector<std::uint8_t> TLMIPTCInfoList::BuildDatasets() const {
  std::vector<std::uint8_t> out;
  for (const TItem& item : FItems) {
    // BuildBlock writes a record version of its own for the bare form, so one read from a file is
    // dropped here and cannot appear twice.
    if (item.Data.empty() || (item.Record == kIptcApplicationRecord && item.Dataset == kIptcRecordVersion)) continue;
    append_dataset(out, item.Record, item.Dataset, item.Data);
  }
  return out;
}

std::vector<std::uint8_t> TLMIPTCInfoList::BuildBlock(bool forJpeg) const {
  if (FItems.empty()) return {};
  if (forJpeg) return ReplacePhotoshopResource({}, kPhotoshopIptcResource, BuildDatasets());
  constexpr std::uint8_t kVersion[2] = {0, 2};
  std::vector<std::uint8_t> out;
  append_dataset(out, kIptcApplicationRecord, kIptcRecordVersion, kVersion);
  const std::vector<std::uint8_t> datasets = BuildDatasets();
  out.insert(out.end(), datasets.begin(), datasets.end());
  // Pads to an even size: the version dataset alone is 1C 02 00 00 02 00 02, 7 bytes, and becomes
  // 8. ParseBlock stops at the added zero because it is no tag byte.
  if (out.size() & 1) out.push_back(0);
  return out;
}

void TLMIPTCInfoList::Clear() {
  FItems.clear();
  // Set even if the list was empty already, so that writers see the removal as a change.
  FUserChanged = true;
}

void TLMIPTCInfoList::Assign(const TLMIPTCInfoList& source) {
  FItems = source.FItems;
  // Marks this list as changed whatever the source's flag says; plain copying with = takes over
  // the source's flag instead.
  FUserChanged = true;
}

void TLMIPTCInfoList::Save(TLMPersistWriter& writer) const {
  writer.U32(0);
  writer.U32(static_cast<std::uint32_t>(FItems.size()));
  for (const TItem& item : FItems) {
    writer.I32(item.Record);
    writer.I32(item.Dataset);
    writer.Block(item.Data);
  }
}

void TLMIPTCInfoList::Load(TLMPersistReader& reader) {
  reader.U32();
  // Record, dataset and length take 4 bytes each, so 12 is the size of an item without data.
  const std::uint32_t count = reader.Count(12);
  std::vector<TItem> items;
  items.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TItem item;
    item.Record = reader.I32();
    item.Dataset = reader.I32();
    item.Data = reader.Block();
    items.push_back(std::move(item));
  }
  // The changed flag is not part of the stored form and keeps the value it had before loading.
  FItems = std::move(items);
}

// ---------------------------------------------------------------------------------------------
// DICOM tags

double TLMDicomTags::Number(std::uint16_t group, std::uint16_t element) const {
  const auto it = std::find_if(FTags.begin(), FTags.end(),
                               [&](const TTag& t) { return t.Group == group && t.Element == element; });
  if (it == FTags.end()) return 0;
  std::string_view text(reinterpret_cast<const char*>(it->Data.data()), it->Data.size());
  // Only the first of several values counts: "+1.5\2.5" is cut to "+1.5". Without a backslash find
  // gives npos and the whole text stays.
  text = text.substr(0, text.find('\\'));
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  double value = 0;
  // from_chars accepts neither leading spaces nor a plus sign, which is why they are removed
  // first. It stops at the first character that does not fit, so trailing padding does no harm,
  // and a number out of range gives 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data() ? value : 0;
}

void TLMDicomTags::Save(TLMPersistWriter& writer) const {
  writer.U32(static_cast<std::uint32_t>(FTags.size()));
  for (const TTag& tag : FTags) {
    // The group takes the low half and the element the high half: (0028,0010) is stored as
    // 0x00100028, and Load splits it the same way.
    writer.U32(tag.Group | (static_cast<std::uint32_t>(tag.Element) << 16));
    writer.String(tag.VR);
    writer.Block(tag.Data);
  }
}

void TLMDicomTags::Load(TLMPersistReader& reader) {
  const std::uint32_t count = reader.Count(12);
  std::vector<TTag> tags;
  tags.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    TTag tag;
    const std::uint32_t id = reader.U32();
    tag.Group = static_cast<std::uint16_t>(id);
    tag.Element = static_cast<std::uint16_t>(id >> 16);
    tag.VR = reader.String();
    tag.Data = reader.Block();
    tags.push_back(std::move(tag));
  }
  FTags = std::move(tags);
}

}  // namespace lumora
