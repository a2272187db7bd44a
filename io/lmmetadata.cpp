// Metadata containers of a parameter record and their persistent forms.
#include "io/lmmetadata.h"

#include <algorithm>
#include <charconv>

#include "io/lmpersist.h"

namespace lumora {
namespace {

// A block of 70000 bytes keeps its first 65535. Load refuses a longer block, so this cut is what
// lets a list filled through AddMarker and SetMarker be read back after Save.
std::vector<std::uint8_t> segment_data(std::span<const std::uint8_t> data) {
  const auto kept = data.first(std::min(data.size(), TLMMarkerList::kMaxDataLength));
  return {kept.begin(), kept.end()};
}

}  // namespace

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
  // The checked at raises std::out_of_range for a bad index, and a negative one turns into a huge
  // unsigned value and fails the same way.
  FMarkers.at(index) = TMarker{code, segment_data(data)};
}

void TLMMarkerList::DeleteMarker(int index) {
  static_cast<void>(FMarkers.at(index));  // std::out_of_range for a bad index
  // erase checks nothing itself, and an iterator outside the vector is undefined behaviour, so the
  // access above has to come first.
  FMarkers.erase(FMarkers.begin() + index);
}

void TLMMarkerList::DeleteMarkerType(std::uint8_t code) {
  std::erase_if(FMarkers, [code](const TMarker& m) { return m.Code == code; });
}

void TLMMarkerList::KeepOnly(std::initializer_list<std::uint8_t> codes) {
  // Order is kept among the segments that stay. An empty codes list matches nothing and so removes
  // every segment.
  std::erase_if(FMarkers, [codes](const TMarker& m) { return std::find(codes.begin(), codes.end(), m.Code) == codes.end(); });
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
  // The leading byte is read only to move past it; its value is not tested.
  reader.U8();
  // 5 is the least a segment takes in the stream: one code byte and four length bytes, with no
  // data.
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
  // Segments are collected in a local vector and moved in at the end, so an error raised halfway
  // leaves the old list intact.
  FMarkers = std::move(markers);
}

// ---------------------------------------------------------------------------------------------
// IPTC list

void TLMIPTCInfoList::AddItem(std::int32_t record, std::int32_t dataset, std::span<const std::uint8_t> data) {
  FItems.push_back(TItem{record, dataset, {data.begin(), data.end()}});
  FUserChanged = true;
}

void TLMIPTCInfoList::Clear() {
  FItems.clear();
  FUserChanged = true;
}

void TLMIPTCInfoList::Assign(const TLMIPTCInfoList& source) {
  FItems = source.FItems;
  // The source's own mark is not copied: the target counts as changed even when the source was
  // not.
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
  // 12 bytes is an item without data: record, dataset and length at four bytes each.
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
  // FUserChanged stays as it was, since the stream form does not hold it.
  FItems = std::move(items);
}

// ---------------------------------------------------------------------------------------------
// DICOM tags

double TLMDicomTags::Number(std::uint16_t group, std::uint16_t element) const {
  const auto it = std::find_if(FTags.begin(), FTags.end(),
                               [&](const TTag& t) { return t.Group == group && t.Element == element; });
  if (it == FTags.end()) return 0;
  std::string_view text(reinterpret_cast<const char*>(it->Data.data()), it->Data.size());
  // Without a backslash find gives npos and substr keeps the whole text; "0.5\0.25" becomes "0.5".
  text = text.substr(0, text.find('\\'));
  while (!text.empty() && (text.front() == ' ' || text.front() == '+')) text.remove_prefix(1);
  double value = 0;
  // from_chars accepts neither leading blanks nor a plus sign, hence the loop above. It stops at
  // the first character that does not fit, so "12.5 " gives 12.5, and it ignores the locale. A
  // value out of range sets error and ends as 0.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end != text.data() ? value : 0;
}

void TLMDicomTags::Save(TLMPersistWriter& writer) const {
  writer.U32(static_cast<std::uint32_t>(FTags.size()));
  for (const TTag& tag : FTags) {
    // The group takes the low 16 bits and the element the high ones: group 0x0028 with element
    // 0x0010 is written as 0x00100028. Load splits it the same way.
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
