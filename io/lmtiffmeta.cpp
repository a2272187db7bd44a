// Metadata of a parameter record as TIFF tags: writer and reader share the tag tables below, so
// every field is written and read under the same tag.
#include "io/lmtiffmeta.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <string_view>

#include "image/lmsettings.h"
#include "image/lmwidetext.h"
#include "io/lmioparams.h"
#include "io/lmtiffifdreader.h"
#include "io/lmtiffifdwriter.h"
#include "io/lmtifftags.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {
namespace {

using TExif = TIOExifData;

// Tags of the main directory and the EXIF, interoperability and GPS directories that are not in
// the tables below.
constexpr std::uint16_t kTagRating = 18246;
constexpr std::uint16_t kTagWhitePoint = 318;
constexpr std::uint16_t kTagPrimaryChromaticities = 319;
constexpr std::uint16_t kTagYCbCrCoefficients = 529;
constexpr std::uint16_t kTagYCbCrPositioning = 531;
constexpr std::uint16_t kTagReferenceBlackWhite = 532;
constexpr std::uint16_t kTagISOSpeed = 34855;
constexpr std::uint16_t kTagExifVersion = 36864;
constexpr std::uint16_t kTagComponentsConfiguration = 37121;
constexpr std::uint16_t kTagSubjectArea = 37396;
constexpr std::uint16_t kTagUserComment = 37510;
constexpr std::uint16_t kTagFlashPixVersion = 40960;
constexpr std::uint16_t kTagSubjectLocation = 41492;
// Tag numbers are unique only within one directory: 1 and 2 here are also the latitude tags in
// kGpsCoordinates, so each constant must be used with the directory it belongs to.
constexpr std::uint16_t kTagInteropIndex = 1;
constexpr std::uint16_t kTagInteropVersion = 2;
constexpr std::uint16_t kTagRelatedImageWidth = 4097;
constexpr std::uint16_t kTagRelatedImageHeight = 4098;
constexpr std::uint16_t kTagGpsVersion = 0;
constexpr std::uint16_t kTagGpsAltitudeRef = 5;
constexpr std::uint16_t kTagGpsAltitude = 6;
constexpr std::uint16_t kTagGpsTimeStamp = 7;
constexpr std::uint16_t kTagGpsStatus = 9;
constexpr std::uint16_t kTagGpsMeasureMode = 10;
constexpr std::uint16_t kTagGpsDOP = 11;

// The length is given explicitly because the code is seven letters and a NUL; built from the bare
// literal, the view would stop at seven and never match an eight-byte code.
constexpr std::string_view kUnicodeCommentCode{"UNICODE\0", 8};

// Pairs a tag with a pointer to the record's member, so one loop over a table can write the fields
// and another can read them back. A field added to a table is thereby handled in both directions.
struct TTextTag {
  std::uint16_t Tag;
  std::string TExif::*Field;
};
struct TIntegerTag {
  std::uint16_t Tag;
  std::int32_t TExif::*Field;  // absent: -1
};
struct TRationalTag {
  std::uint16_t Tag;
  double TExif::*Field;
  // Marks a missing value in both directions: the writer skips a field equal to it, and the reader
  // uses it as the fallback when the tag is missing.
  double Absent;
  TLMTIFFType Type = TLMTIFFType::ttRational;  // SRATIONAL where a value may be negative
};
template <std::size_t N>
struct TRationalsTag {
  std::uint16_t Tag;
  // The reader does not use these descriptors; it loops over the same tags with literal counts in
  // ReadTiffMetadataTags, so N and those counts must stay equal.
  std::array<double, N> TExif::*Field;  // written when any value is not -1
};
// A reference letter and the value it qualifies (GPS); written when the reference is not empty.
template <class TValue>
struct TGpsReferenced {
  std::uint16_t RefTag;
  std::string TExif::*Ref;
  std::uint16_t ValueTag;
  TValue TExif::*Value;
};

constexpr TTextTag kMainTexts[] = {{305, &TExif::Software}, {315, &TExif::Artist}, {271, &TExif::Make},
                                   {272, &TExif::Model},    {306, &TExif::DateTime}, {33432, &TExif::Copyright}};
// Kept apart from kMainTexts because these go through AddWideText and WideString rather than
// AddAscii and String.
constexpr TTextTag kMainWideTexts[] = {{40091, &TExif::XPTitle},
                                       {40092, &TExif::XPComment},
                                       {40093, &TExif::XPAuthor},
                                       {40094, &TExif::XPKeywords},
                                       {40095, &TExif::XPSubject}};
constexpr TRationalsTag<2> kWhitePoint{kTagWhitePoint, &TExif::WhitePoint};
constexpr TRationalsTag<6> kPrimaryChromaticities{kTagPrimaryChromaticities, &TExif::PrimaryChromaticities};
constexpr TRationalsTag<3> kYCbCrCoefficients{kTagYCbCrCoefficients, &TExif::YCbCrCoefficients};
constexpr TRationalsTag<6> kReferenceBlackWhite{kTagReferenceBlackWhite, &TExif::ReferenceBlackWhite};

// An exposure bias or brightness of -1 is a real value, so those two fields use kExifAbsentSigned
// as their absent marker instead of -1.
constexpr TRationalTag kExifRationals[] = {
    {33434, &TExif::ExposureTime, -1},
    {33437, &TExif::FNumber, -1},
    {37122, &TExif::CompressedBitsPerPixel, -1},
    {37377, &TExif::ShutterSpeedValue, -1, TLMTIFFType::ttSRational},
    {37378, &TExif::ApertureValue, -1},
    {37379, &TExif::BrightnessValue, kExifAbsentSigned, TLMTIFFType::ttSRational},
    {37380, &TExif::ExposureBiasValue, kExifAbsentSigned, TLMTIFFType::ttSRational},
    {37381, &TExif::MaxApertureValue, kExifAbsentSigned},
    {37382, &TExif::SubjectDistance, -1},
    {37386, &TExif::FocalLength, -1},
    {41486, &TExif::FocalPlaneXResolution, -1},
    {41487, &TExif::FocalPlaneYResolution, -1},
    {41493, &TExif::ExposureIndex, -1},
    {41988, &TExif::DigitalZoomRatio, -1},
    {42240, &TExif::Gamma, -1},
};
constexpr TIntegerTag kExifShorts[] = {
    {34850, &TExif::ExposureProgram},    {37383, &TExif::MeteringMode},
    {37384, &TExif::LightSource},        {37385, &TExif::Flash},
    {40961, &TExif::ColorSpace},         {40962, &TExif::ExifImageWidth},
    {40963, &TExif::ExifImageHeight},    {41488, &TExif::FocalPlaneResolutionUnit},
    {41495, &TExif::SensingMethod},      {41985, &TExif::CustomRendered},
    {41986, &TExif::ExposureMode},       {41987, &TExif::WhiteBalance},
    {41989, &TExif::FocalLengthIn35mmFilm},
    {41990, &TExif::SceneCaptureType},   {41991, &TExif::GainControl},
    {41992, &TExif::Contrast},           {41993, &TExif::Saturation},
    {41994, &TExif::Sharpness},          {41996, &TExif::SubjectDistanceRange},
};
// Each of these is a single byte of type UNDEFINED, which is why they are not in kExifShorts.
constexpr TIntegerTag kExifUndefinedValues[] = {{41728, &TExif::FileSource}, {41729, &TExif::SceneType}};
constexpr TTextTag kExifTexts[] = {
    {36867, &TExif::DateTimeOriginal}, {36868, &TExif::DateTimeDigitized}, {37520, &TExif::SubsecTime},
    {37521, &TExif::SubsecTimeOriginal}, {37522, &TExif::SubsecTimeDigitized}, {40964, &TExif::RelatedSoundFile},
    {42016, &TExif::ImageUniqueID},    {42032, &TExif::CameraOwnerName},   {42033, &TExif::BodySerialNumber},
    {42035, &TExif::LensMake},         {42036, &TExif::LensModel},         {42037, &TExif::LensSerialNumber},
};

constexpr TGpsReferenced<std::array<double, 3>> kGpsCoordinates[] = {
    {1, &TExif::GpsLatitudeRef, 2, &TExif::GpsLatitude},
    {3, &TExif::GpsLongitudeRef, 4, &TExif::GpsLongitude},
    {19, &TExif::GpsDestLatitudeRef, 20, &TExif::GpsDestLatitude},
    {21, &TExif::GpsDestLongitudeRef, 22, &TExif::GpsDestLongitude},
};
constexpr TGpsReferenced<double> kGpsReferencedValues[] = {
    {12, &TExif::GpsSpeedRef, 13, &TExif::GpsSpeed},
    {14, &TExif::GpsTrackRef, 15, &TExif::GpsTrack},
    {16, &TExif::GpsImgDirectionRef, 17, &TExif::GpsImgDirection},
    {23, &TExif::GpsDestBearingRef, 24, &TExif::GpsDestBearing},
    {25, &TExif::GpsDestDistanceRef, 26, &TExif::GpsDestDistance},
};
constexpr TTextTag kGpsTexts[] = {{8, &TExif::GpsSatellites}, {18, &TExif::GpsMapDatum}, {29, &TExif::GpsDateStamp}};

// ---------------------------------------------------------------------------------------------
// Writing

template <std::size_t N>
void add_rationals_if_set(TLMTIFFIFDWriter& dir, TStream& data, const TExif& exif, const TRationalsTag<N>& tag) {
  // The values of a group go out together or not at all. When all are -1 the tag is left out, and
  // the reader's fallback of -1 restores the same state.
  const auto& values = exif.*tag.Field;
  if (std::any_of(values.begin(), values.end(), [](double v) { return v != -1; }))
    dir.AddRationals(data, tag.Tag, values);
}

// The cast keeps the low 16 bits, so an absent -1 would turn into 65535. Callers must leave absent
// values out, as AddTiffExifDirectory does by cutting the subject area to its leading values.
std::vector<std::uint16_t> shorts(std::initializer_list<std::int32_t> values) {
  std::vector<std::uint16_t> result;
  for (const std::int32_t value : values) result.push_back(static_cast<std::uint16_t>(value));
  return result;
}

// The value is an eight-byte character code followed by the text. An empty UserCommentCode stands
// for UNICODE; an empty comment or a code of another length writes no tag. The text "A" under
// UNICODE gives 12 bytes: the code, 41 00 for the letter and 00 00 as the end.
void add_user_comment(TLMTIFFIFDWriter& dir, TStream& data, const TExif& exif) {
  const std::string_view code = exif.UserCommentCode.empty() ? kUnicodeCommentCode : std::string_view(exif.UserCommentCode);
  if (exif.UserComment.empty() || code.size() != 8) return;
  std::vector<std::uint8_t> bytes(code.begin(), code.end());
  if (code == kUnicodeCommentCode) {
    for (const char16_t unit : Utf8ToUtf16(exif.UserComment)) {
      // Low byte first, to match the little-endian structure being written; user_comment_text
      // picks the byte order from the file's header when it reads the units back.
      bytes.push_back(static_cast<std::uint8_t>(unit));
      bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    bytes.insert(bytes.end(), {0, 0});
  } else {
    // Under any other code the text is stored byte for byte, without conversion, and ends with a
    // single zero.
    bytes.insert(bytes.end(), exif.UserComment.begin(), exif.UserComment.end());
    bytes.push_back(0);
  }
  dir.AddByteArray(data, kTagUserComment, bytes, TLMTIFFType::ttUndefined);
}

// The EXIF, Flashpix and interoperability versions are four characters ("0230") of type
// UNDEFINED, and so are the component codes: readers that check types ignore them as ASCII.
void add_version(TLMTIFFIFDWriter& dir, std::uint16_t tag, std::string_view text) {
  dir.AddInlineBytes(tag, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()},
                     TLMTIFFType::ttUndefined);
}

// A size in pixels: SHORT when it fits, as cameras write it, else LONG; nothing when absent.
void add_size(TLMTIFFIFDWriter& dir, std::uint16_t tag, std::int32_t value) {
  if (value < 0) return;
  // 65535 still goes out as a SHORT, while 65536 becomes a LONG.
  if (value <= 0xFFFF)
    dir.AddShort(tag, static_cast<std::uint16_t>(value));
  else
    dir.AddLong(tag, static_cast<std::uint32_t>(value));
}

void add_interop_directory(TLMTIFFIFDWriter& exifDir, TMemoryStream& exifData, const TExif& exif) {
  // The index decides whether the directory exists: without it the version and the related image
  // size are not written either.
  if (exif.InteropIndex.empty()) return;
  TLMTIFFIFDWriter interop;
  interop.AddAscii(exifData, kTagInteropIndex, exif.InteropIndex);
  add_version(interop, kTagInteropVersion, exif.InteropVersion);
  add_size(interop, kTagRelatedImageWidth, exif.RelatedImageWidth);
  add_size(interop, kTagRelatedImageHeight, exif.RelatedImageHeight);
  PadTiffToEven(exifData);
  // Taken after the padding, which puts the directory on an even position, and before
  // WriteDirectory moves the stream on; in any other order the pointer tag would miss the
  // directory's start.
  const auto position = static_cast<std::uint32_t>(exifData.Position());
  interop.WriteDirectory(exifData, 0);
  exifDir.AddLong(tifftag::kInteropDirectory, position);
}

}  // namespace

// Entries collect in dir while values too long for an entry collect in dirData. PlaceTiffDirectory
// then puts both into data and returns the offset that main's pointer tag needs, so everything
// must be added before that call.
void AddTiffExifDirectory(TLMTIFFIFDWriter& main, TStream& data, const TIOExifData& exif) {
  TLMTIFFIFDWriter dir;
  TMemoryStream dirData;
  for (const auto& tag : kExifRationals)
    if (exif.*tag.Field != tag.Absent) dir.AddRational(dirData, tag.Tag, exif.*tag.Field, tag.Type);
  for (const auto& tag : kExifShorts)
    if (exif.*tag.Field != -1) dir.AddShort(tag.Tag, static_cast<std::uint16_t>(exif.*tag.Field));
  for (const auto& tag : kExifUndefinedValues)
    if (exif.*tag.Field != -1) dir.AddUndefinedValue(tag.Tag, static_cast<std::uint8_t>(exif.*tag.Field));
  const auto& iso = exif.ISOSpeedRatings;
  // Zero means absent here, unlike the -1 used for most shorts. {100, 200} is written as two
  // values, {100, 0} as the single value 100, and {0, 0} writes nothing.
  if (iso[1] != 0)
    dir.AddShortArray(dirData, kTagISOSpeed, shorts({iso[0], iso[1]}));
  else if (iso[0] != 0)
    dir.AddShort(kTagISOSpeed, static_cast<std::uint16_t>(iso[0]));
  // The EXIF version is passed on without a check for empty text, unlike the two optional codes
  // after it.
  add_version(dir, kTagExifVersion, exif.ExifVersion);
  if (!exif.FlashPixVersion.empty()) add_version(dir, kTagFlashPixVersion, exif.FlashPixVersion);
  if (!exif.ComponentsConfiguration.empty()) add_version(dir, kTagComponentsConfiguration, exif.ComponentsConfiguration);
  for (const auto& tag : kExifTexts) dir.AddAscii(dirData, tag.Tag, exif.*tag.Field);
  const auto& area = exif.SubjectArea;
  // The last value set decides the count: two for a point, three for a circle, four for a
  // rectangle. {120, 80, 40, -1} gives 3, and a lone first value gives 0, so no tag is written.
  const std::size_t areaCount = area[3] != -1 ? 4 : area[2] != -1 ? 3 : area[1] != -1 ? 2 : 0;
  if (areaCount > 0) {
    const auto values = shorts({area[0], area[1], area[2], area[3]});
    dir.AddShortArray(dirData, kTagSubjectArea, std::span(values).first(areaCount));
  }
  // A location needs both coordinates; with one missing the tag is left out.
  if (exif.SubjectLocation[0] != -1 && exif.SubjectLocation[1] != -1)
    dir.AddShortArray(dirData, kTagSubjectLocation, shorts({exif.SubjectLocation[0], exif.SubjectLocation[1]}));
  add_user_comment(dir, dirData, exif);
  PadTiffToEven(dirData);
  // WrittenBytes is given the offset at which the note will lie, so the padding has to come first:
  // a byte added to dirData in between would move the note away from the offset it was made for.
  dir.AddByteArray(dirData, tifftag::kMakerNote, exif.MakerNote.WrittenBytes(dir.OffsetOf(dirData)),
                   TLMTIFFType::ttUndefined);
  // The interoperability directory is stored inside dirData, behind the maker note, so it has to
  // be added before dirData is placed.
  add_interop_directory(dir, dirData, exif);
  main.AddLong(tifftag::kExifDirectory, PlaceTiffDirectory(data, main.Base(), dir, dirData));
}

namespace {

// "2.2.0.0": each dot-separated part as one byte (0 when not a number), four bytes.
std::array<std::uint8_t, 4> gps_version_bytes(std::string_view text) {
  // Parts that are missing stay 0, so "2.3" gives 2, 3, 0, 0; parts after the fourth are ignored.
  std::array<std::uint8_t, 4> bytes{};
  for (std::size_t i = 0; i < bytes.size() && !text.empty(); ++i) {
    const std::string_view part = text.substr(0, text.find('.'));
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The number must fill the whole part: "2a" parses as 2 but stops before the letter, so the
    // byte becomes 0.
    bytes[i] = error == std::errc() && end == part.data() + part.size() ? static_cast<std::uint8_t>(value) : 0;
    // The last part has no dot behind it, so its size plus one exceeds what is left; the limit
    // matters because remove_prefix must not go past the end of the view.
    text.remove_prefix(std::min(text.size(), part.size() + 1));
  }
  return bytes;
}

}  // namespace

void AddTiffGpsDirectory(TLMTIFFIFDWriter& main, TStream& data, const TIOExifData& exif) {
  // The version stands for the presence of GPS data as a whole: when it is empty, no other GPS
  // field is written, even if set.
  if (exif.GpsVersionID.empty()) return;
  TLMTIFFIFDWriter dir;
  TMemoryStream dirData;
  dir.AddInlineBytes(kTagGpsVersion, gps_version_bytes(exif.GpsVersionID));
  for (const auto& tag : kGpsCoordinates) {
    if ((exif.*tag.Ref).empty()) continue;
    dir.AddInlineAscii(tag.RefTag, exif.*tag.Ref);
    dir.AddRationals(dirData, tag.ValueTag, exif.*tag.Value);
  }
  if (!exif.GpsAltitudeRef.empty()) {
    // The record holds the reference as decimal text, while the tag holds a byte. from_chars
    // leaves the variable alone when it finds no number, so such text is written as 0, meaning
    // above sea level.
    int reference = 0;
    std::from_chars(exif.GpsAltitudeRef.data(), exif.GpsAltitudeRef.data() + exif.GpsAltitudeRef.size(), reference);
    dir.AddByte(kTagGpsAltitudeRef, static_cast<std::uint8_t>(reference));
    dir.AddRational(dirData, kTagGpsAltitude, exif.GpsAltitude);
  }
  // The time stamp and the DOP have no reference letter that could mark them as absent, so they
  // are added even when they are 0.
  dir.AddRationals(dirData, kTagGpsTimeStamp, exif.GpsTimeStamp);
  dir.AddInlineAscii(kTagGpsStatus, exif.GpsStatus);
  dir.AddInlineAscii(kTagGpsMeasureMode, exif.GpsMeasureMode);
  dir.AddRational(dirData, kTagGpsDOP, exif.GpsDOP);
  for (const auto& tag : kGpsReferencedValues) {
    if ((exif.*tag.Ref).empty()) continue;
    dir.AddInlineAscii(tag.RefTag, exif.*tag.Ref);
    dir.AddRational(dirData, tag.ValueTag, exif.*tag.Value);
  }
  for (const auto& tag : kGpsTexts) dir.AddAscii(dirData, tag.Tag, exif.*tag.Field);
  main.AddLong(tifftag::kGpsDirectory, PlaceTiffDirectory(data, main.Base(), dir, dirData));
}

namespace {

// Fills the main directory from the EXIF record and then adds the two sub-directories. The
// orientation is the exception: it comes from params, where the reader also stores it.
void add_exif_block(TLMTIFFIFDWriter& dir, TStream& data, const TIOParams& params) {
  const TExif& exif = params.Exif;
  dir.AddAscii(data, tifftag::kImageDescription, exif.ImageDescription);
  if (exif.XResolution != 0) dir.AddRational(data, tifftag::kXResolution, exif.XResolution);
  if (exif.YResolution != 0) dir.AddRational(data, tifftag::kYResolution, exif.YResolution);
  dir.AddShort(tifftag::kOrientation, static_cast<std::uint16_t>(params.ExifOrientation()));
  dir.AddShort(tifftag::kResolutionUnit, 2);
  // A rating of 0 is a value and is written; only negative ones, such as the reader's fallback of
  // -1, count as absent.
  if (exif.Rating >= 0) dir.AddShort(kTagRating, static_cast<std::uint16_t>(exif.Rating));
  for (const auto& tag : kMainWideTexts) dir.AddWideText(data, tag.Tag, exif.*tag.Field);
  for (const auto& tag : kMainTexts) dir.AddAscii(data, tag.Tag, exif.*tag.Field);
  add_rationals_if_set(dir, data, exif, kWhitePoint);
  if (exif.YCbCrPositioning != 0) dir.AddShort(kTagYCbCrPositioning, static_cast<std::uint16_t>(exif.YCbCrPositioning));
  add_rationals_if_set(dir, data, exif, kPrimaryChromaticities);
  add_rationals_if_set(dir, data, exif, kYCbCrCoefficients);
  add_rationals_if_set(dir, data, exif, kReferenceBlackWhite);
  AddTiffExifDirectory(dir, data, exif);
  AddTiffGpsDirectory(dir, data, exif);
}

}  // namespace

void AddTiffMetadataTags(TLMTIFFIFDWriter& dir, TStream& data, const TIOParams& params) {
  // The two branches draw the description and resolution from different fields, the EXIF record or
  // params itself. Returning here keeps tags 270, 282, 283 and 296 from being added twice.
  if (params.Exif.HasData) {
    add_exif_block(dir, data, params);
    return;
  }
  dir.AddAscii(data, tifftag::kImageDescription, params.TiffImageDescription);
  dir.AddRational(data, tifftag::kXResolution, params.DpiX());
  dir.AddRational(data, tifftag::kYResolution, params.DpiY());
  // Unit 2 is the inch, matching resolutions in dots per inch.
  dir.AddShort(tifftag::kResolutionUnit, 2);
}

void WriteTiffMetadataStream(TStream& stream, const TIOParams& params) {
  // The structure may begin anywhere in the stream. This start is the base for its offsets, so a
  // reader must be given the same position as its base.
  const std::int64_t start = stream.Position();
  // The header holds the offset of the first directory, which is known only once
  // PlaceTiffDirectory has run. Its room is therefore reserved here and filled in at the end.
  ReserveTiffHeader(stream);
  TLMTIFFIFDWriter dir(start);
  TMemoryStream data;
  AddTiffMetadataTags(dir, data, params);
  const std::uint32_t offset = PlaceTiffDirectory(stream, start, dir, data);
  WriteTiffHeader(stream, start, offset);
  // Writing the header moves the position back to the start of the structure; this returns it to
  // the end, so that a caller's next write does not overwrite the directory.
  stream.SetPosition(stream.Size());
}

// ---------------------------------------------------------------------------------------------
// Reading

namespace {

std::int32_t to_int32(std::int64_t value) {
  // Clamping keeps large values from wrapping into the absent marker: 4294967295 becomes
  // 2147483647, where a plain cast would give -1.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(value, INT32_MIN, INT32_MAX));
}

// The caller must pass at least eight bytes, since the code is taken from them unconditionally.
// The code is returned through the last parameter and the text as the result.
std::string user_comment_text(std::span<const std::uint8_t> bytes, bool littleEndian, std::string& code) {
  code.assign(reinterpret_cast<const char*>(bytes.data()), 8);
  const auto text = bytes.subspan(8);
  if (code == kUnicodeCommentCode) {
    code.clear();  // the empty code stands for this one
    std::u16string units;
    // The bound skips an odd last byte: seven bytes of text give three units. A zero unit ends the
    // text early, and text without one runs to the end.
    for (std::size_t at = 0; at + 1 < text.size(); at += 2) {
      const auto unit = static_cast<char16_t>(littleEndian ? LoadU16LE(&text[at]) : LoadU16BE(&text[at]));
      if (unit == 0) break;
      units += unit;
    }
    return Utf16ToUtf8(units);
  }
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  return std::string(text.begin(), end);
}

void read_gps_directory(const TLMTIFFIFDReader& gps, TExif& exif) {
  if (gps.HasTag(kTagGpsVersion)) {
    const auto bytes = gps.Bytes(kTagGpsVersion);
    std::string version;
    for (std::size_t i = 0; i < std::min<std::size_t>(bytes.size(), 4); ++i)
      version += (i > 0 ? "." : "") + std::to_string(bytes[i]);
    exif.GpsVersionID = version;
  }
  for (const auto& tag : kGpsCoordinates) {
    exif.*tag.Ref = gps.String(tag.RefTag);
    for (std::size_t i = 0; i < 3; ++i) (exif.*tag.Value)[i] = gps.Float(tag.ValueTag, i, 0);
  }
  // Without the check a missing tag would become "0", which AddTiffGpsDirectory would take for a
  // reference that is set, and it would then write an altitude.
  if (gps.HasTag(kTagGpsAltitudeRef)) exif.GpsAltitudeRef = std::to_string(gps.Integer(kTagGpsAltitudeRef, 0, 0));
  exif.GpsAltitude = gps.Float(kTagGpsAltitude, 0, 0);
  for (std::size_t i = 0; i < 3; ++i) exif.GpsTimeStamp[i] = gps.Float(kTagGpsTimeStamp, i, 0);
  exif.GpsStatus = gps.String(kTagGpsStatus);
  exif.GpsMeasureMode = gps.String(kTagGpsMeasureMode);
  exif.GpsDOP = gps.Float(kTagGpsDOP, 0, 0);
  for (const auto& tag : kGpsReferencedValues) {
    exif.*tag.Ref = gps.String(tag.RefTag);
    exif.*tag.Value = gps.Float(tag.ValueTag, 0, 0);
  }
  for (const auto& tag : kGpsTexts) exif.*tag.Field = gps.String(tag.Tag);
}

void read_exif_directory(const TLMTIFFIFDReader& dir, bool littleEndian, TExif& exif) {
  // Passing the absent marker as the fallback makes a missing tag look unset to the writer, so
  // reading and writing again does not invent a value.
  for (const auto& tag : kExifRationals) exif.*tag.Field = dir.Float(tag.Tag, 0, tag.Absent);
  for (const auto& tag : kExifShorts) exif.*tag.Field = to_int32(dir.Integer(tag.Tag, 0, -1));
  for (const auto& tag : kExifUndefinedValues) exif.*tag.Field = to_int32(dir.Integer(tag.Tag, 0, -1));
  for (std::size_t i = 0; i < 2; ++i) exif.ISOSpeedRatings[i] = to_int32(dir.Integer(kTagISOSpeed, i, 0));
  exif.ExifVersion = dir.String(kTagExifVersion);
  exif.FlashPixVersion = dir.String(kTagFlashPixVersion);
  // A value of any length other than four leaves the field as it was.
  if (const auto codes = dir.Bytes(kTagComponentsConfiguration); codes.size() == 4)
    exif.ComponentsConfiguration.assign(codes.begin(), codes.end());  // codes of 0 included
  for (const auto& tag : kExifTexts) exif.*tag.Field = dir.String(tag.Tag);
  // Values beyond the tag's count fall back to -1, so a stored point reads as {x, y, -1, -1}, from
  // which the writer works out a count of two again.
  for (std::size_t i = 0; i < 4; ++i) exif.SubjectArea[i] = to_int32(dir.Integer(kTagSubjectArea, i, -1));
  for (std::size_t i = 0; i < 2; ++i) exif.SubjectLocation[i] = to_int32(dir.Integer(kTagSubjectLocation, i, -1));
  if (const auto comment = dir.Bytes(kTagUserComment); comment.size() >= 8)
    exif.UserComment = user_comment_text(comment, littleEndian, exif.UserCommentCode);
  if (GlobalSettings().TiffTagsMode != 0) {
    // The stream position becomes an offset from the directory's base, the counterpart of the
    // offset given to WrittenBytes. With TiffTagsMode at 0 the maker note is not read at all.
    if (const auto position = dir.ValuePosition(tifftag::kMakerNote))
      exif.MakerNote.Read(dir.Bytes(tifftag::kMakerNote), *position - dir.Base(), littleEndian);
  }
}

}  // namespace

void TLMTiffPageDirectories::LoadSubDirectories(bool exifOffsetsFromBase) {
  // A reader is left in the optional only if its directory loaded, so later code can test the
  // optional alone. A missing pointer tag reads as 0 and, like a negative offset, means no
  // directory.
  const auto sub_directory = [this](std::optional<TLMTIFFIFDReader>& reader, const TLMTIFFIFDReader& parent,
                                    std::uint16_t tag, std::int64_t base) {
    reader.reset();
    const std::int64_t offset = parent.Integer(tag, 0, 0);
    if (offset <= 0) return;
    reader.emplace(Page.Stream(), Page.Header(), base);
    reader->LoadDirectory(static_cast<std::uint64_t>(offset));
    if (!reader->Loaded()) reader.reset();
  };
  const std::int64_t exifBase = exifOffsetsFromBase ? Page.Base() : 0;
  sub_directory(Exif, Page, tifftag::kExifDirectory, exifBase);
  // The pointer to this directory is a tag of the EXIF directory, so that one has to be loaded
  // first.
  if (Exif) sub_directory(Interop, *Exif, tifftag::kInteropDirectory, exifBase);
  // The GPS offset counts from the page's base whatever exifOffsetsFromBase says.
  sub_directory(Gps, Page, tifftag::kGpsDirectory, Page.Base());
}

void ReadTiffMetadataTags(const TLMTiffPageDirectories& directories, TIOParams& params, bool exifBlock) {
  const TLMTIFFIFDReader& page = directories.Page;
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  const std::int64_t unit = page.Integer(tifftag::kResolutionUnit, 0, 2);
  const double factor = TiffResolutionFactor(unit);
  const auto dpi = [&](std::uint16_t tag, std::int32_t fallback) {
    // A file with 118.11 dots per centimetre gives 118.11 * 2.54 = 299.9994, rounded to 300 dpi.
    // Results below 1, too large for 32 bits or not a number give the fallback.
    const double value = std::round(page.Float(tag, 0, fallback) * factor);
    return value >= 1 && value <= INT32_MAX ? static_cast<std::int32_t>(value) : fallback;
  };
  params.SetDpiX(dpi(tifftag::kXResolution, settings.DefaultDpiX));
  params.SetDpiY(dpi(tifftag::kYResolution, settings.DefaultDpiY));
  params.SetTiffOrientation(to_int32(page.Integer(tifftag::kOrientation, 0, 1)));
  params.TiffImageDescription = page.String(tifftag::kImageDescription);

  TExif& exif = params.Exif;
  // This flag later decides which branch AddTiffMetadataTags takes when the record is written.
  exif.HasData = exifBlock || directories.Exif.has_value();
  if (exif.HasData) {
    // In the EXIF block tag 270 is the EXIF description and 282/283 are written only when set.
    exif.ImageDescription = params.TiffImageDescription;
    // Stored as found, in the file's own unit and unrounded, unlike the dpi above; the fallback of
    // 0 means not set, and the writer then omits the tag.
    exif.XResolution = page.Float(tifftag::kXResolution, 0, 0);
    exif.YResolution = page.Float(tifftag::kYResolution, 0, 0);
  }
  exif.ResolutionUnit = to_int32(unit);
  // The main-directory fields from here on are filled even when HasData is false, although the
  // writer uses them only for a record with EXIF data.
  exif.Rating = to_int32(page.Integer(kTagRating, 0, -1));
  for (const auto& tag : kMainWideTexts) exif.*tag.Field = page.WideString(tag.Tag);
  for (const auto& tag : kMainTexts) exif.*tag.Field = page.String(tag.Tag);
  for (std::size_t i = 0; i < 2; ++i) exif.WhitePoint[i] = page.Float(kTagWhitePoint, i, -1);
  exif.YCbCrPositioning = to_int32(page.Integer(kTagYCbCrPositioning, 0, 0));
  for (std::size_t i = 0; i < 6; ++i) exif.PrimaryChromaticities[i] = page.Float(kTagPrimaryChromaticities, i, -1);
  for (std::size_t i = 0; i < 3; ++i) exif.YCbCrCoefficients[i] = page.Float(kTagYCbCrCoefficients, i, -1);
  for (std::size_t i = 0; i < 6; ++i) exif.ReferenceBlackWhite[i] = page.Float(kTagReferenceBlackWhite, i, -1);

  // The byte order is passed along because the user comment and the maker note are handled as raw
  // bytes, whose numbers have to be decoded here or in MakerNote.
  if (directories.Exif) read_exif_directory(*directories.Exif, page.Header().LittleEndian, exif);
  if (directories.Interop) {
    exif.InteropIndex = directories.Interop->String(kTagInteropIndex);
    exif.InteropVersion = directories.Interop->String(kTagInteropVersion);
    exif.RelatedImageWidth = to_int32(directories.Interop->Integer(kTagRelatedImageWidth, 0, -1));
    exif.RelatedImageHeight = to_int32(directories.Interop->Integer(kTagRelatedImageHeight, 0, -1));
  }
  if (directories.Gps) read_gps_directory(*directories.Gps, exif);
}

double TiffResolutionFactor(std::int64_t unit) { return unit == 3 ? 2.54 : 1.0; }

bool ReadTiffMetadataStream(TStream& stream, TIOParams& params, std::int64_t base) {
  const auto header = ReadTiffHeader(stream, base);
  // Both failure returns come before ReadTiffMetadataTags, the first call that changes params.
  if (!header) return false;
  TLMTiffPageDirectories directories(TLMTIFFIFDReader(stream, *header, base));
  directories.Page.LoadDirectory(header->FirstOffset);
  if (!directories.Page.Loaded()) return false;
  directories.LoadSubDirectories(true);
  // With exifBlock false, HasData depends on an EXIF directory being found, so a record stored
  // without EXIF data comes back without it.
  ReadTiffMetadataTags(directories, params, false);
  return true;
}

}  // namespace lumora
