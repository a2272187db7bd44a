// The directory builder, the relocation of directories and their placement.
#include "io/lmtiffifdwriter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "image/lmwidetext.h"
#include "io/lmmakernote.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

namespace {

// Packs up to 4 bytes so that append_u32 later writes them back in the same order, with zeros
// behind them: the bytes 4E 00 become 0x0000004E. Further bytes are dropped, so a caller must
// check the size or cut the count to match.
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

// These entries hold the offset of another directory, which relocation has to follow.
bool is_sub_directory(std::uint16_t tag) {
  return tag == tifftag::kExifDirectory || tag == tifftag::kGpsDirectory || tag == tifftag::kInteropDirectory;
}

}  // namespace

// The parity is that of the stream position, so offsets come out even when the base is even too.
void PadTiffToEven(TStream& stream) {
  if (stream.Position() % 2 != 0) {
    const std::uint8_t zero = 0;
    stream.WriteBuffer(&zero, 1);
  }
}

void ReserveTiffHeader(TStream& stream) {
  const std::uint8_t reserved[8] = {};
  stream.WriteBuffer(reserved, sizeof reserved);
}

// Fills the 8 bytes set aside by ReserveTiffHeader. The stream is left at position + 8, so a
// caller that goes on writing must first seek back to the end of its data.
void WriteTiffHeader(TStream& stream, std::int64_t position, std::uint32_t firstOffset) {
  std::uint8_t header[8] = {'I', 'I'};
  StoreU16LE(header + 2, 42);
  StoreU32LE(header + 4, firstOffset);
  stream.SetPosition(position);
  stream.WriteBuffer(header, sizeof header);
}

// Offsets in classic TIFF are 32-bit: data beyond 4 GiB cannot be addressed.
std::uint32_t TLMTIFFIFDWriter::OffsetOf(TStream& stream) const {
  const std::int64_t offset = stream.Position() - FBase;
  if (offset < 0 || offset > std::numeric_limits<std::uint32_t>::max())
    throw EWriteError("TIFF data beyond the 4 GiB offset range");
  return static_cast<std::uint32_t>(offset);
}

// The value goes into the field as given: either an inline value packed from the low byte up or an
// offset already written. Nothing is checked or written to a stream here.
void TLMTIFFIFDWriter::AddTag(std::uint16_t tag, TLMTIFFType type, std::uint32_t count, std::uint32_t value) {
  FEntries.push_back(TLMTIFFEntry{tag, static_cast<std::uint16_t>(type), count, value});
}

std::uint32_t TLMTIFFIFDWriter::WriteOutOfLine(TStream& stream, std::span<const std::uint8_t> bytes) {
  // The padding must come before the offset is taken, or the entry would point at the padding
  // byte. From position 13 with base 0, the value lands at 14 and 14 is returned.
  PadTiffToEven(stream);
  const std::uint32_t offset = OffsetOf(stream);
  stream.WriteBuffer(bytes);
  return offset;
}

std::uint32_t TLMTIFFIFDWriter::PlaceValue(TStream& stream, std::span<const std::uint8_t> bytes) {
  return bytes.size() <= 4 ? inline_value(bytes) : WriteOutOfLine(stream, bytes);
}

void TLMTIFFIFDWriter::AddRationals(TStream& stream, std::uint16_t tag, std::span<const double> values,
                                    TLMTIFFType type) {
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const double value : values) {
    const TLMRational r = RationalFromDouble(value);
    append_u32(bytes, static_cast<std::uint32_t>(r.Numerator));
    append_u32(bytes, r.Denominator);
  }
  // One rational takes 8 bytes and never fits the 4-byte field, so the values go out of line
  // without a size test. The count is the number of rationals, not of bytes.
  AddTag(tag, type, static_cast<std::uint32_t>(values.size()), WriteOutOfLine(stream, bytes));
}

// Texts that fit the value field go there without a terminator, as the readers of these files
// expect (every reader of the format takes the count as the text's length).
void TLMTIFFIFDWriter::AddAscii(TStream& stream, std::uint16_t tag, std::string_view text) {
  if (text.empty()) return;
  const std::span<const std::uint8_t> chars{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
  if (text.size() <= 4) {
    AddTag(tag, TLMTIFFType::ttAscii, static_cast<std::uint32_t>(text.size()), inline_value(chars));
    return;
  }
  std::vector<std::uint8_t> bytes(chars.begin(), chars.end());
  // The terminator is included in the count: "hello" is stored as 6 bytes with count 6, while "N"
  // goes inline with count 1.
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
  // The count is cut together with the bytes, so 6 bytes give count 4 and the first 4 bytes.
  AddTag(tag, type, static_cast<std::uint32_t>(std::min<std::size_t>(bytes.size(), 4)), inline_value(bytes));
}

void TLMTIFFIFDWriter::AddWideText(TStream& stream, std::uint16_t tag, std::string_view text) {
  if (text.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : Utf8ToUtf16(text)) append_u16(bytes, unit);
  append_u16(bytes, 0);
  // The type is BYTE, so the count is in bytes and includes the terminator. "A" becomes 41 00 00
  // 00 and fits inline; "AB" takes 6 bytes and goes out of line.
  AddTag(tag, TLMTIFFType::ttByte, static_cast<std::uint32_t>(bytes.size()), PlaceValue(stream, bytes));
}

void TLMTIFFIFDWriter::AddByteArray(TStream& stream, std::uint16_t tag, std::span<const std::uint8_t> bytes,
                                    TLMTIFFType type) {
  if (bytes.empty()) return;
  AddTag(tag, type, static_cast<std::uint32_t>(bytes.size()), PlaceValue(stream, bytes));
}

void TLMTIFFIFDWriter::AddLongArray(TStream& stream, std::uint16_t tag, std::span<const std::uint32_t> values) {
  AddIntegers(stream, tag, TLMTIFFType::ttLong, values);
}

void TLMTIFFIFDWriter::AddShortArray(TStream& stream, std::uint16_t tag, std::span<const std::uint16_t> values) {
  AddIntegers(stream, tag, TLMTIFFType::ttShort, values);
}

// Writes each value low byte first whatever the machine's byte order. The SHORTs 1 and 2 become 01
// 00 02 00 and fit the field; a third makes 6 bytes, which go out of line.
template <typename T>
void TLMTIFFIFDWriter::AddIntegers(TStream& stream, std::uint16_t tag, TLMTIFFType type, std::span<const T> values) {
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(values.size() * sizeof(T));
  for (const T value : values)
    for (std::size_t i = 0; i < sizeof(T); ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  AddTag(tag, type, static_cast<std::uint32_t>(values.size()), PlaceValue(stream, bytes));
}

void TLMTIFFIFDWriter::SortTags() {
  std::stable_sort(FEntries.begin(), FEntries.end(),
                   [](const TLMTIFFEntry& a, const TLMTIFFEntry& b) { return a.Tag < b.Tag; });
}

// Out-of-line values were written when their entries were added, so only the table is written
// here. Its length must stay equal to DirectorySize, from which PlaceTiffDirectory works out where
// the block starts: 3 entries take 2 + 36 + 4 = 42 bytes.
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

// The entries are changed in memory and written back at the end, because the nested calls move the
// position of block, which is also dirStream for a sub-directory.
void RelocateTiffDirectory(TStream& dirStream, std::int64_t dirPosition, TStream& block, std::int64_t delta) {
  dirStream.SetPosition(dirPosition);
  std::uint8_t countBytes[2];
  dirStream.ReadBuffer(countBytes, 2);
  const std::uint16_t count = LoadU16LE(countBytes);
  std::vector<std::uint8_t> entries(std::size_t{count} * 12);
  dirStream.ReadBuffer(entries.data(), static_cast<std::int64_t>(entries.size()));
  for (std::size_t i = 0; i < count; ++i) {
    std::uint8_t* entry = &entries[i * 12];
    const std::uint16_t tag = LoadU16LE(entry);
    const auto size = CheckedMul(TiffTypeSize(LoadU16LE(entry + 2)), LoadU32LE(entry + 4));
    const std::uint32_t value = LoadU32LE(entry + 8);
    const bool isInline = size && *size <= 4;
    // A sub-directory entry with one LONG has a size of 4 and looks inline, yet its value is an
    // offset. It is therefore exempt from the skip that leaves real inline values alone.
    if (isInline && !is_sub_directory(tag)) continue;
    // The old value is used because the block has not moved yet: its sub-directories still lie at
    // their offsets from 0. The same holds for the maker note below.
    if (is_sub_directory(tag)) RelocateTiffDirectory(block, value, block, delta);
    if (tag == tifftag::kMakerNote && size)
      TLMTagsHandlerRelocator(block, true).Relocate(delta, value, static_cast<std::uint32_t>(*size));
    StoreU32LE(entry + 8, static_cast<std::uint32_t>(value + delta));
  }
  dirStream.SetPosition(dirPosition + 2);
  dirStream.WriteBuffer(entries);
}

// With out at 8, base 0 and 3 entries, the directory fills 8 to 49 and the block starts at 50, so
// a value at 20 in the block is found at 70. Sub-directories and a maker note are changed inside
// block itself, so a block can be placed only once.
std::uint32_t PlaceTiffDirectory(TStream& out, std::int64_t base, TLMTIFFIFDWriter& dir, TStream& block) {
  PadTiffToEven(out);
  const std::int64_t position = out.Position();
  // The temporary writer supplies the base of out, since dir counts its own offsets from the start
  // of the block.
  const std::uint32_t offset = TLMTIFFIFDWriter(base).OffsetOf(out);
  dir.WriteDirectory(out, 0);
  const std::int64_t blockStart = position + dir.DirectorySize();
  // This must run before the copy, because it also changes offsets inside the block.
  RelocateTiffDirectory(out, position, block, blockStart - base);
  // Relocation leaves out just after the entries, 4 bytes short of the directory's end, so copying
  // from there would overwrite the next-directory offset.
  out.SetPosition(blockStart);
  if (block.Size() > 0) out.CopyFrom(block, 0);
  return offset;
}

}  // namespace lumora
