// TIFF type sizes, rationals, the directory builder and relocation.
#include "io/lmtifftags.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "image/lmwidetext.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {
namespace {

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
  return 0;
}

TLMRational RationalFromDouble(double value) {
  constexpr double kLimit = 2147483648.0;  // terms must stay below 2^31
  if (std::isnan(value)) return {0, 1};
  const std::int32_t sign = value < 0 ? -1 : 1;
  const double a = std::fabs(value);
  if (a == std::trunc(a))  // whole numbers beyond the numerator's range saturate
    return {sign * static_cast<std::int32_t>(std::min(a, kLimit - 1)), 1};
  if (a < 1e-19) return {sign, 999999999};
  if (a > 1e19) return {sign * 999999999, 1};

  double integerPart = std::floor(a);
  if (integerPart >= kLimit) return {sign * static_cast<std::int32_t>(kLimit - 1), 1};
  auto best = TLMRational{static_cast<std::int32_t>(integerPart), 1};
  double remainder = a - integerPart;
  double qBefore = 0, q = 1;
  while (remainder != 0 && std::fabs(a - double(best.Numerator) / best.Denominator) >= 5e-9) {
    const double reciprocal = 1.0 / remainder;
    const double term = std::floor(reciprocal);
    remainder = reciprocal - term;
    const double qNext = term * q + qBefore;
    const double p = std::trunc(a * qNext + 0.5);
    if (qNext >= kLimit || p >= kLimit) break;
    best = {static_cast<std::int32_t>(p), static_cast<std::uint32_t>(qNext)};
    qBefore = q;
    q = qNext;
  }
  best.Numerator *= sign;
  return best;
}

void PadTiffToEven(TStream& stream) {
  if (stream.Position() % 2 != 0) {
    const std::uint8_t zero = 0;
    stream.WriteBuffer(&zero, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Directory builder

void TLMTIFFIFDWriter::AddTag(std::uint16_t tag, TLMTIFFType type, std::uint32_t count, std::uint32_t value) {
  FEntries.push_back(TLMTIFFEntry{tag, static_cast<std::uint16_t>(type), count, value});
}

std::uint32_t TLMTIFFIFDWriter::WriteOutOfLine(TStream& stream, std::span<const std::uint8_t> bytes) {
  PadTiffToEven(stream);
  const std::uint32_t offset = offset_of(stream);
  stream.WriteBuffer(bytes);
  return offset;
}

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

void TLMTIFFIFDWriter::AddWideText(TStream& stream, std::uint16_t tag, std::string_view text) {
  if (text.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const char16_t unit : Utf8ToUtf16(text)) append_u16(bytes, unit);
  append_u16(bytes, 0);
  AddTag(tag, TLMTIFFType::ttByte, static_cast<std::uint32_t>(bytes.size()), PlaceValue(stream, bytes));
}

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

void TLMTIFFIFDWriter::AddShortArray(TStream& stream, std::uint16_t tag, std::span<const std::uint16_t> values) {
  if (values.empty()) return;
  std::vector<std::uint8_t> bytes;
  for (const std::uint16_t value : values) append_u16(bytes, value);
  AddTag(tag, TLMTIFFType::ttShort, static_cast<std::uint32_t>(values.size()), PlaceValue(stream, bytes));
}

void TLMTIFFIFDWriter::SortTags() {
  std::stable_sort(FEntries.begin(), FEntries.end(),
                   [](const TLMTIFFEntry& a, const TLMTIFFEntry& b) { return a.Tag < b.Tag; });
}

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
    const bool isSubDirectory =
        tag == kExifDirectoryTag || tag == kGpsDirectoryTag || tag == kInteropDirectoryTag;
    if (isInline && !isSubDirectory) continue;
    if (isSubDirectory) RelocateTiffDirectory(block, value, block, delta);
    StoreU32LE(entry + 8, static_cast<std::uint32_t>(value + delta));
  }
  dirStream.SetPosition(dirPosition + 2);
  dirStream.WriteBuffer(entries);
}

}  // namespace lumora
