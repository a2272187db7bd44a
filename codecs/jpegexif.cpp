// A minimal TIFF directory reader over the bytes of one EXIF segment, and the fields taken from it.
#include "codecs/jpegexif.h"

#include <algorithm>
#include <optional>
#include <string>

#include "codecs/jpegmarkers.h"
#include "io/lmioparams.h"
#include "platform/bytereader.h"

namespace lumora {

namespace {

constexpr std::size_t kExifHeaderBytes = 6;  // "Exif" 0 0

constexpr std::uint16_t kTagOrientation = 274;
constexpr std::uint16_t kTagXResolution = 282;
constexpr std::uint16_t kTagYResolution = 283;
constexpr std::uint16_t kTagResolutionUnit = 296;
constexpr std::uint16_t kTagDateTime = 306;
constexpr std::uint16_t kTagThumbnailOffset = 513;
constexpr std::uint16_t kTagThumbnailLength = 514;
// The value of this field, like that of kTagInteropDirectory, is the offset of another directory,
// which Find then takes as its directory argument.
constexpr std::uint16_t kTagExifDirectory = 34665;
constexpr std::uint16_t kTagDateTimeOriginal = 36867;
constexpr std::uint16_t kTagDateTimeDigitized = 36868;
constexpr std::uint16_t kTagInteropDirectory = 40965;
constexpr std::uint16_t kTagInteropIndex = 1;
constexpr std::uint16_t kTagInteropVersion = 2;

// TIFF field types used here.
constexpr std::uint16_t kTypeByte = 1;
constexpr std::uint16_t kTypeAscii = 2;
constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeRational = 5;
constexpr std::uint16_t kTypeUndefined = 7;

// Bytes per value of the TIFF field types 1 to 12; 0 for unknown types.
std::uint64_t type_size(std::uint16_t type) {
  // Indexed by the type number, so slot 0 covers the undefined type 0. The 64-bit result keeps the
  // product with a 32-bit count in Find from wrapping.
  constexpr std::uint8_t kSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < std::size(kSizes) ? kSizes[type] : 0;
}

// Reads a TIFF structure in place without owning it, so the bytes must outlive the view and each
// span it hands out. Offsets count from the byte-order mark, not from the start of the segment.
// Lookups start at Entries, which reports an unusable directory as empty, so callers may pass on
// offsets from the file unchecked.
class TTiffView {
public:
  struct TField {
    std::uint16_t Type = 0;
    std::uint32_t Count = 0;
    std::span<const std::uint8_t> Value;  // Count values, checked to lie inside the structure
  };

  // On a short structure or an unknown byte order this returns early and FValid stays false. The
  // byte order has to be settled before the first U16, since Load16 depends on it.
  explicit TTiffView(std::span<const std::uint8_t> tiff) : FTiff(tiff) {
    if (tiff.size() < 8) return;
    if (tiff[0] == 'I' && tiff[1] == 'I')
      FLittleEndian = true;
    else if (tiff[0] != 'M' || tiff[1] != 'M')
      return;
    // The bytes 2A 00 after "II" and 00 2A after "MM" both read as 42. The directory offset is
    // stored unchecked here; Entries tests it on use.
    FValid = U16(2) == 42;
    FFirstDirectory = U32(4);
  }

  bool Valid() const { return FValid; }
  bool LittleEndian() const { return FLittleEndian; }
  std::uint32_t FirstDirectory() const { return FFirstDirectory; }
  bool HasDirectory(std::uint32_t directory) const { return Entries(directory) > 0; }

  // The directory's field with this tag, if the directory and the field's value are in range.
  std::optional<TField> Find(std::uint32_t directory, std::uint16_t tag) const {
    const auto count = Entries(directory);
    for (std::uint32_t i = 0; i < count; ++i) {
      // A directory is a 2-byte count followed by 12-byte entries: tag at +0, type at +2, count at
      // +4, value or offset at +8. Entry 1 of a directory at 8 starts at 8 + 2 + 12 = 22.
      const std::uint32_t entry = directory + 2 + 12 * i;
      if (U16(entry) != tag) continue;
      TField field{U16(entry + 2), U32(entry + 4), {}};
      const std::uint64_t size = type_size(field.Type) * field.Count;
      // An unknown type or a zero count ends the search. A field that is returned thus holds at
      // least one whole value, which Integer and Rational rely on when they load without a check.
      if (size == 0) return std::nullopt;
      // Values of up to four bytes sit in the entry itself, larger ones at the offset stored
      // there: one short (2 bytes) is read at entry + 8, one rational (8 bytes) elsewhere.
      const std::uint64_t at = size <= 4 ? entry + 8 : U32(entry + 8);
      if (at + size > FTiff.size()) return std::nullopt;
      field.Value = FTiff.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
      return field;
    }
    return std::nullopt;
  }

  // The offset of the directory that follows this one; 0 when none.
  std::uint32_t NextDirectory(std::uint32_t directory) const {
    const auto count = Entries(directory);
    // The link comes right after the last entry: with 3 entries at 8 it lies at 8 + 2 + 36 = 46.
    return count == 0 ? 0 : U32(directory + 2 + 12 * count);
  }

  // Only the first value counts when the field holds several; types other than byte, short and
  // long give none.
  std::optional<std::uint32_t> Integer(std::uint32_t directory, std::uint16_t tag) const {
    const auto field = Find(directory, tag);
    if (!field) return std::nullopt;
    switch (field->Type) {
      case kTypeByte: return field->Value[0];
      case kTypeShort: return Load16(field->Value.data());
      case kTypeLong: return Load32(field->Value.data());
      default: return std::nullopt;
    }
  }

  // An unsigned rational as a number; none for a zero denominator.
  std::optional<double> Rational(std::uint32_t directory, std::uint16_t tag) const {
    const auto field = Find(directory, tag);
    if (!field || field->Type != kTypeRational) return std::nullopt;
    const std::uint32_t numerator = Load32(field->Value.data()), denominator = Load32(field->Value.data() + 4);
    if (denominator == 0) return std::nullopt;
    return static_cast<double>(numerator) / denominator;
  }

  // ASCII or undefined bytes up to the first zero byte.
  std::optional<std::string> Text(std::uint32_t directory, std::uint16_t tag) const {
    const auto field = Find(directory, tag);
    if (!field || (field->Type != kTypeAscii && field->Type != kTypeUndefined)) return std::nullopt;
    // Without a zero byte the whole value is taken, so an unterminated four-character version
    // keeps all its characters.
    const auto end = std::find(field->Value.begin(), field->Value.end(), 0);
    return std::string(field->Value.begin(), end);
  }

private:
  // Entries of a directory that lies wholly inside the structure; 0 otherwise.
  std::uint32_t Entries(std::uint32_t directory) const {
    // Offsets below 8 would fall into the header; this also turns a zero link into an empty
    // directory.
    if (directory < 8 || std::uint64_t{directory} + 2 > FTiff.size()) return 0;
    const std::uint32_t count = U16(directory);
    // The final 4 bytes are the link that NextDirectory reads. Two entries at offset 8 need 8 + 2
    // + 24 + 4 = 38 bytes; with fewer, the whole directory is dropped, not just its tail.
    return std::uint64_t{directory} + 2 + 12 * std::uint64_t{count} + 4 <= FTiff.size() ? count : 0;
  }
  // U16 and U32 read as 0 beyond the end, whereas Load16 and Load32 check nothing and need a range
  // their caller has tested.
  std::uint16_t U16(std::uint64_t at) const { return at + 2 <= FTiff.size() ? Load16(FTiff.data() + at) : 0; }
  std::uint32_t U32(std::uint64_t at) const { return at + 4 <= FTiff.size() ? Load32(FTiff.data() + at) : 0; }
  std::uint16_t Load16(const std::uint8_t* p) const { return FLittleEndian ? LoadU16LE(p) : LoadU16BE(p); }
  std::uint32_t Load32(const std::uint8_t* p) const { return FLittleEndian ? LoadU32LE(p) : LoadU32BE(p); }

  std::span<const std::uint8_t> FTiff;
  bool FLittleEndian = false;
  bool FValid = false;
  std::uint32_t FFirstDirectory = 0;
};

std::optional<TTiffView> exif_structure(std::span<const std::uint8_t> segment) {
  // The size test must precede subspan, which is undefined for an offset past the end.
  if (!IsExifSegment(segment) || segment.size() < kExifHeaderBytes) return std::nullopt;
  TTiffView view(segment.subspan(kExifHeaderBytes));
  if (!view.Valid()) return std::nullopt;
  return view;
}

// A missing value leaves the field as it was, so whatever params held before the call stays.
template <class T>
void take(std::optional<T> value, T& field) {
  if (value) field = std::move(*value);
}

}  // namespace

bool SetExifSegmentOrientation(std::span<std::uint8_t> segment, std::uint16_t orientation) {
  const auto tiff = exif_structure(segment);
  if (!tiff) return false;
  const auto field = tiff->Find(tiff->FirstDirectory(), kTagOrientation);
  // Exactly two bytes are overwritten below, so only a short qualifies; no size or offset in the
  // block changes.
  if (!field || field->Type != kTypeShort) return false;
  // Find returns a read-only view into this same segment; its distance from the start gives the
  // writable position.
  std::uint8_t* value = segment.data() + (field->Value.data() - segment.data());
  if (tiff->LittleEndian())
    StoreU16LE(value, orientation);
  else
    StoreU16BE(value, orientation);
  return true;
}

bool ReadExifSegment(std::span<const std::uint8_t> segment, TIOParams& params) {
  const auto tiff = exif_structure(segment);
  if (!tiff) return false;
  const std::uint32_t main = tiff->FirstDirectory();
  // This has to come before the first write to params, which a failed read must leave alone.
  if (!tiff->HasDirectory(main)) return false;

  TIOExifData& exif = params.Exif;
  exif.HasData = true;
  if (const auto orientation = tiff->Integer(main, kTagOrientation))
    params.SetExifOrientation(static_cast<std::int32_t>(*orientation));
  take(tiff->Rational(main, kTagXResolution), exif.XResolution);
  take(tiff->Rational(main, kTagYResolution), exif.YResolution);
  if (const auto unit = tiff->Integer(main, kTagResolutionUnit)) exif.ResolutionUnit = static_cast<std::int32_t>(*unit);
  take(tiff->Text(main, kTagDateTime), exif.DateTime);

  // Each nested directory is reached through one fixed tag and no links are followed, so the depth
  // ends at the interoperability directory. A bad offset merely makes the lookups in it find
  // nothing.
  if (const auto exifDirectory = tiff->Integer(main, kTagExifDirectory)) {
    take(tiff->Text(*exifDirectory, kTagDateTimeOriginal), exif.DateTimeOriginal);
    take(tiff->Text(*exifDirectory, kTagDateTimeDigitized), exif.DateTimeDigitized);
    if (const auto interop = tiff->Integer(*exifDirectory, kTagInteropDirectory)) {
      take(tiff->Text(*interop, kTagInteropIndex), exif.InteropIndex);
      take(tiff->Text(*interop, kTagInteropVersion), exif.InteropVersion);
    }
  }
  return true;
}

std::span<const std::uint8_t> ExifJpegThumbnail(std::span<const std::uint8_t> segment) {
  const auto tiff = exif_structure(segment);
  if (!tiff) return {};
  const std::uint32_t thumbnail = tiff->NextDirectory(tiff->FirstDirectory());
  if (thumbnail == 0) return {};
  const auto offset = tiff->Integer(thumbnail, kTagThumbnailOffset);
  const auto length = tiff->Integer(thumbnail, kTagThumbnailLength);
  // The thumbnail offset counts from the TIFF header, so the six leading bytes are cut off first.
  const auto data = segment.subspan(kExifHeaderBytes);
  // The sum is formed in 64 bits: offset 0xFFFFFFFF plus length 2 would wrap to 1 in 32 bits and
  // pass the test.
  if (!offset || !length || *length == 0 || std::uint64_t{*offset} + *length > data.size()) return {};
  return data.subspan(*offset, *length);
}

}  // namespace lumora
