// The metadata containers a parameter record owns: the JPEG marker list, the IPTC dataset list,
// the opaque annotation blocks and the DICOM tag list. They are values: copying one copies its
// content, never shares it. The marker list knows the order segments are written in, and the IPTC
// list the byte layouts it is read from and written to (JPEG APP13 segments, and the bare datasets
// other formats store).
//
// Each container has a persistent form used inside the record's own stream form; reading one
// checks every length against the bytes that remain and raises EReadError on a short or lying
// stream, leaving the container unchanged. Parsing file data never raises: it stops at the first
// thing that does not fit.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lumora {

class TLMPersistWriter;
class TLMPersistReader;

// JPEG application and comment segments in file order: a marker code (0xE1 for APP1, 0xFE for
// COM, ...) and the segment data without marker and length bytes (at most 65535 bytes).
class TLMMarkerList {
public:
  static constexpr std::size_t kMaxDataLength = 65535;

  int Count() const { return static_cast<int>(FMarkers.size()); }
  std::uint8_t MarkerType(int index) const { return FMarkers.at(index).Code; }
  std::span<const std::uint8_t> MarkerData(int index) const { return FMarkers.at(index).Data; }
  int MarkerLength(int index) const { return static_cast<int>(FMarkers.at(index).Data.size()); }
  // The index of the first segment with this code, -1 when none.
  int IndexOf(std::uint8_t code) const;

  // Data beyond kMaxDataLength is cut: a segment cannot hold more.
  void AddMarker(std::uint8_t code, std::span<const std::uint8_t> data);
  void SetMarker(int index, std::uint8_t code, std::span<const std::uint8_t> data);
  void DeleteMarker(int index);
  void DeleteMarkerType(std::uint8_t code);
  // Deletes the APP2 segments that are ICC profile chunks (other APP2 segments stay).
  void DeleteIccChunks();
  // Keeps only the segments whose code is one of codes.
  void KeepOnly(std::initializer_list<std::uint8_t> codes);
  void Clear() { FMarkers.clear(); }
  void Assign(const TLMMarkerList& source) { *this = source; }

  // Puts the segments in the order they are written: by marker code (ICC profile chunks among
  // themselves by chunk number, other segments of one code keeping their order), then the first
  // EXIF APP1 segment exchanged with the first APP1 segment, so that EXIF comes first among the
  // APP1 segments (XMP, annotations).
  void SortForWriting();

  // One byte 0, a 32-bit count, then per segment its code, a 32-bit length and the data.
  void Save(TLMPersistWriter& writer) const;
  void Load(TLMPersistReader& reader);

  friend bool operator==(const TLMMarkerList&, const TLMMarkerList&) = default;

private:
  struct TMarker {
    std::uint8_t Code = 0;
    std::vector<std::uint8_t> Data;
    friend bool operator==(const TMarker&, const TMarker&) = default;
  };
  std::vector<TMarker> FMarkers;
};

inline constexpr std::uint8_t kJpegMarkerAPP1 = 0xE1;
inline constexpr std::uint8_t kJpegMarkerAPP2 = 0xE2;
inline constexpr std::uint8_t kJpegMarkerAPP13 = 0xED;

// Whether APP1 data is an EXIF block ("Exif" and a zero byte).
bool IsExifSegment(std::span<const std::uint8_t> data);
// APP2 chunks of an ICC profile: "ICC_PROFILE", a zero byte, the 1-based chunk number, the chunk
// count, then the chunk's part of the profile.
inline constexpr std::string_view kIccChunkSignature = "ICC_PROFILE";
inline constexpr std::size_t kIccChunkHeaderBytes = 14;
bool IsIccChunk(std::span<const std::uint8_t> data);

// IPTC datasets: record number, dataset number and data. Every change marks the list as changed
// by the user (writers rebuild the IPTC block only then); parsing clears the mark.
class TLMIPTCInfoList {
public:
  struct TItem {
    std::int32_t Record = 0;
    std::int32_t Dataset = 0;
    std::vector<std::uint8_t> Data;
    friend bool operator==(const TItem&, const TItem&) = default;
  };

  int Count() const { return static_cast<int>(FItems.size()); }
  const TItem& Item(int index) const { return FItems.at(index); }
  void AddItem(std::int32_t record, std::int32_t dataset, std::span<const std::uint8_t> data);
  void AddItem(std::int32_t record, std::int32_t dataset, std::string_view text);
  void Clear();
  void Assign(const TLMIPTCInfoList& source);
  bool UserChanged() const { return FUserChanged; }
  void SetUserChanged(bool changed) { FUserChanged = changed; }

  // The texts of every item with this record and dataset, in UTF-8: as they are when record 1
  // dataset 90 names UTF-8 or the bytes are UTF-8 already, else read as Latin-1.
  std::vector<std::string> Texts(std::int32_t record, std::int32_t dataset) const;

  // Replaces the items with the datasets of block: APP13 data with the signature "Photoshop 3.0"
  // (the datasets of its IPTC resource), or bare datasets (0x1C, record, dataset, length, data).
  // Stops at the first dataset that is inconsistent or runs past the end, keeping those before it.
  // Clears the changed flag; true when at least one item was read.
  bool ParseBlock(std::span<const std::uint8_t> block);
  // The items as an APP13 segment for JPEG (a Photoshop block with one IPTC resource), or as bare
  // datasets for other formats, which start with the record version (2:00, value 2). Items
  // without data and record 2 dataset 0 are left out; lengths of 32768 and more take the extended
  // form. Empty when the list is.
  std::vector<std::uint8_t> BuildBlock(bool forJpeg) const;
  // The items as bare datasets, without the record version (the data of the IPTC resource).
  std::vector<std::uint8_t> BuildDatasets() const;

  // A 32-bit 0, a 32-bit count, then per item its record, dataset and length (32-bit each) and
  // the data.
  void Save(TLMPersistWriter& writer) const;
  void Load(TLMPersistReader& reader);

  friend bool operator==(const TLMIPTCInfoList& a, const TLMIPTCInfoList& b) { return a.FItems == b.FItems; }

private:
  std::vector<TItem> FItems;
  bool FUserChanged = false;
};

// An annotation object kept as the block that files store it in (TIFF tags 32932 and the
// library's private tag, a JPEG APP1 segment); the objects themselves belong to the editing views.
class TLMAnnotationBlock {
public:
  bool IsEmpty() const { return FBlock.empty(); }
  std::span<const std::uint8_t> Block() const { return FBlock; }
  void SetBlock(std::span<const std::uint8_t> block) { FBlock.assign(block.begin(), block.end()); }
  void Clear() { FBlock.clear(); }

  friend bool operator==(const TLMAnnotationBlock&, const TLMAnnotationBlock&) = default;

private:
  std::vector<std::uint8_t> FBlock;
};

// DICOM data elements as read from a file: (group, element), value representation and raw value.
class TLMDicomTags {
public:
  struct TTag {
    std::uint16_t Group = 0;
    std::uint16_t Element = 0;
    std::string VR;  // two letters, "" when the file's transfer syntax has none
    std::vector<std::uint8_t> Data;
    friend bool operator==(const TTag&, const TTag&) = default;
  };

  int Count() const { return static_cast<int>(FTags.size()); }
  const TTag& Tag(int index) const { return FTags.at(index); }
  void AddTag(TTag tag) { FTags.push_back(std::move(tag)); }
  // The first decimal number of a text value (IS and DS values, "\"-separated), 0 when the tag is
  // absent or holds no number.
  double Number(std::uint16_t group, std::uint16_t element) const;

  void Save(TLMPersistWriter& writer) const;
  void Load(TLMPersistReader& reader);

  friend bool operator==(const TLMDicomTags&, const TLMDicomTags&) = default;

private:
  std::vector<TTag> FTags;
};

}  // namespace lumora
