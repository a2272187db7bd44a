// The JPEG codec's metadata steps on files made by libjpeg: IPTC, XMP and annotation segments read
// when the record asks for metadata, the segments the writer rebuilds before it writes them (print
// resolution, IPTC, XMP) and the order it writes them in, colour management of every colour space
// against LittleCMS's own conversion of libjpeg's samples, profiles the engine refuses, and the
// Adobe RGB of the "R03" interoperability class.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/jpegexif.h"
#include "codecs/jpegfilt.h"
#include "codecs/jpegmarkers.h"
#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "io/lmphotoshop.h"
#include "io/lmprogress.h"
#include "io/lmxmp.h"
#include "platform/streams.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/icctesting.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TJpegColorSpace;
using TByteVector = std::vector<std::uint8_t>;

constexpr std::uint8_t kCOM = 0xFE;

// Puts back the colour-management settings a test changes.
class TColorSettingsScope {
public:
  TColorSettingsScope()
      : FApply(GlobalSettings().ApplyColorProfiles), FR03Mode(GlobalSettings().JpegR03Mode) {}
  ~TColorSettingsScope() {
    GlobalSettings().ApplyColorProfiles = FApply;
    GlobalSettings().JpegR03Mode = FR03Mode;
  }

private:
  bool FApply;
  std::uint8_t FR03Mode;
};

// Every APP2 chunk of a profile, as markers of a file.
void add_icc_chunks(TLibjpegFile& file, std::span<const std::uint8_t> profile) {
  for (const TByteVector& chunk : IccProfileSegments(profile)) file.Markers.push_back({kJpegAPP2, chunk});
}

bool is_application_or_comment(std::uint8_t code) { return (code >= 0xE0 && code <= 0xEF) || code == kCOM; }

// The application and comment segments at the start of a JPEG stream, in file order: (marker, data).
std::vector<std::pair<std::uint8_t, TByteVector>> segments_of(std::span<const std::uint8_t> bytes) {
  std::vector<std::pair<std::uint8_t, TByteVector>> segments;
  std::size_t at = 2;
  while (at + 4 <= bytes.size() && bytes[at] == 0xFF && is_application_or_comment(bytes[at + 1])) {
    const std::size_t length = (bytes[at + 2] << 8) | bytes[at + 3];
    segments.emplace_back(bytes[at + 1], TByteVector(bytes.begin() + at + 4, bytes.begin() + at + 2 + length));
    at += 2 + length;
  }
  return segments;
}

// Writes through the codec's table entry, as every save of the library does.
TByteVector save_through_codec(TLMBitmap& bitmap, TIOParams& params) {
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  SaveJpegStream(stream, bitmap, params, progress, {});
  EXPECT_FALSE(aborting);
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

TLibjpegFile file_with_metadata() {
  TLibjpegFile file;
  file.Markers = {
      {kJpegAPP1, ExifSegment({.Orientation = 1, .DateTime = "2023:01:02 03:04:05"})},
      {kJpegAPP1, XmpSegment("<x:xmpmeta xmlns:x='adobe:ns:meta/'>old</x:xmpmeta>")},
      {kJpegAPP1, TBytes().Text("LUMORA-ANNOT").U8(0).Text("annotations")},
      {kJpegAPP13, PhotoshopSegment({{0x0409, TByteVector(21, 3)},
                                      {kPhotoshopResolutionResource, TByteVector(16, 0)},
                                      {kPhotoshopIptcResource, IptcDatasets({{25, "sea"}, {25, "boat"}})},
                                      {kPhotoshopIptcDigestResource, TByteVector(16, 9)}})},
      {kCOM, TBytes().Text("a comment")},
  };
  return file;
}

TEST(JpegMetadata, SegmentsAreParsedOnlyWhenMetadataIsAskedFor) {
  const TByteVector bytes = MakeJpegWithLibjpeg(file_with_metadata());
  const TJpegRead read = ReadJpegBytes(bytes);
  const TIOParams& params = *read.Params;
  EXPECT_EQ(params.IPTC.Texts(2, 25), (std::vector<std::string>{"sea", "boat"}));
  EXPECT_FALSE(params.IPTC.UserChanged());
  EXPECT_EQ(params.Xmp, "<x:xmpmeta xmlns:x='adobe:ns:meta/'>old</x:xmpmeta>");
  EXPECT_TRUE(std::ranges::equal(params.ImageAnnot.Block(), std::string_view("annotations")));
  EXPECT_EQ(params.Exif.DateTime, "2023:01:02 03:04:05");

  // Without metadata nothing is parsed, and writing the record back keeps every segment as it was.
  TJpegRead plain = ReadJpegBytes(bytes, {}, [](TIOParams& p) { p.ReadMetadata = false; });
  EXPECT_EQ(plain.Params->IPTC.Count(), 0);
  EXPECT_EQ(plain.Params->Xmp, "");
  EXPECT_TRUE(plain.Params->ImageAnnot.IsEmpty());
  // (The print resolution is refreshed all the same; the IPTC resource and its digest stay.)
  const auto original = segments_of(bytes);
  const auto rewritten = segments_of(save_through_codec(*plain.Bitmap, *plain.Params));
  ASSERT_EQ(rewritten.size(), original.size());
  for (std::size_t i = 1; i < original.size(); ++i) {
    if (original[i].first != kJpegAPP13) {
      EXPECT_EQ(rewritten[i].second, original[i].second) << i;
      continue;
    }
    const TByteVector& photoshop = rewritten[i].second;
    EXPECT_EQ(photoshop.size(), original[i].second.size());
    EXPECT_TRUE(PhotoshopResourceData(photoshop, kPhotoshopIptcDigestResource).has_value());
    TLMIPTCInfoList iptc;
    iptc.ParseBlock(photoshop);
    EXPECT_EQ(iptc.Texts(2, 25), (std::vector<std::string>{"sea", "boat"}));
  }
}

TEST(JpegMetadata, WriterRebuildsChangedSegmentsInTheirOrder) {
  TJpegRead read = ReadJpegBytes(MakeJpegWithLibjpeg(file_with_metadata()));
  TIOParams& params = *read.Params;
  params.IPTC.AddItem(2, 25, "harbour");
  params.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'>new</x:xmpmeta>";
  params.SetDpiX(200);
  params.SetDpiY(100);
  // Four ICC chunks out of order, as a careless editor may leave them.
  const TByteVector profile(100000, 0x42);
  for (const int chunk : {3, 1, 4, 2}) {
    const auto parts = IccProfileSegments(profile);
    params.JpegMarkers.AddMarker(kJpegAPP2, parts.at(static_cast<std::size_t>(chunk - 1)));
  }
  const auto written = segments_of(save_through_codec(*read.Bitmap, params));

  std::vector<std::uint8_t> codes;
  for (const auto& [code, data] : written) codes.push_back(code);
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{JPEG_APP0, kJpegAPP1, kJpegAPP1, kJpegAPP1, kJpegAPP2, kJpegAPP2,
                                               kJpegAPP2, kJpegAPP2, kJpegAPP13, kCOM}));
  EXPECT_TRUE(IsExifSegment(written[1].second));
  EXPECT_EQ(XmpPacketOf(written[2].second), params.Xmp);  // XMP after EXIF
  for (int chunk = 1; chunk <= 4; ++chunk) EXPECT_EQ(written[3 + chunk].second[12], chunk);

  // The IPTC resource is rebuilt among the other Photoshop resources, the resolution follows the
  // record and the digest of the old IPTC data is gone.
  const TByteVector& photoshop = written[8].second;
  TLMIPTCInfoList iptc;
  ASSERT_TRUE(iptc.ParseBlock(photoshop));
  EXPECT_EQ(iptc.Texts(2, 25), (std::vector<std::string>{"sea", "boat", "harbour"}));
  EXPECT_TRUE(PhotoshopResourceData(photoshop, 0x0409).has_value());
  EXPECT_FALSE(PhotoshopResourceData(photoshop, kPhotoshopIptcDigestResource).has_value());
  const auto resolution = PhotoshopResourceData(photoshop, kPhotoshopResolutionResource);
  ASSERT_TRUE(resolution.has_value());
  EXPECT_EQ((*resolution)[0] << 8 | (*resolution)[1], 200);
  EXPECT_EQ((*resolution)[8] << 8 | (*resolution)[9], 100);

  // Cleared XMP and IPTC remove what they had; the other resources stay.
  params.Xmp.clear();
  params.IPTC.Clear();
  const auto cleared = segments_of(save_through_codec(*read.Bitmap, params));
  int xmp = 0;
  for (const auto& [code, data] : cleared) {
    xmp += code == kJpegAPP1 && IsXmpSegment(data);
    if (code == kJpegAPP13) {
      EXPECT_FALSE(PhotoshopResourceData(data, kPhotoshopIptcResource).has_value());
    }
  }
  EXPECT_EQ(xmp, 0);
}

TEST(JpegMetadata, IptcOfARecordWithoutSegmentGetsOne) {
  const auto image = PhotoLikeImage(16, 16);
  TIOParams params;
  params.IPTC.ParseBlock(IptcDatasets({{25, "from"}, {25, "tiff"}}));  // parsed: not changed, but no segment holds it
  const auto written = segments_of(save_through_codec(*image, params));
  ASSERT_EQ(written.back().first, kJpegAPP13);
  TLMIPTCInfoList iptc;
  ASSERT_TRUE(iptc.ParseBlock(written.back().second));
  EXPECT_EQ(iptc.Texts(2, 25), (std::vector<std::string>{"from", "tiff"}));
}

// ---- colour management ---------------------------------------------------------------------------

// What LittleCMS makes of libjpeg's own samples (RGB, or for CMYK files the stored samples).
TPeerImage engine_conversion(std::span<const std::uint8_t> bytes, std::span<const std::uint8_t> profile,
                             std::uint32_t sampleType, TLibjpegOutput output) {
  TLMICC srgb;
  srgb.LoadSRGB();
  TPeerImage decoded = DecodeWithLibjpeg(bytes, output);
  const int pixels = decoded.Width * decoded.Height;
  return {decoded.Width, decoded.Height, 3, LittleCmsConvert(profile, sampleType, srgb.Raw(), TYPE_RGB_8, decoded.Samples, pixels, 3)};
}

TLibjpegFile photo_file(TJpegColorSpace space, std::span<const std::uint8_t> profile) {
  TLibjpegFile file;
  file.Width = 64;
  file.Height = 40;
  file.FileSpace = space;
  file.WriteJfif = space != jcsRGB;  // JFIF would make libjpeg take RGB samples for YCbCr
  add_icc_chunks(file, profile);
  file.Markers.push_back({kJpegAPP2, TBytes().Text("FPXR").U8(0).U8(1)});
  return file;
}

// The first APP2 segment the record keeps.
std::span<const std::uint8_t> first_app2(const TIOParams& params) {
  const int index = params.JpegMarkers.IndexOf(kJpegAPP2);
  return index >= 0 ? params.JpegMarkers.MarkerData(index) : std::span<const std::uint8_t>();
}

TEST(JpegMetadata, ProfileOfAnotherColourSpaceIsLeftOut) {
  // A CMYK picture read into colour, written as YCbCr: its CMYK profile and chunks would misdescribe it.
  const auto image = PhotoLikeImage(16, 16);
  TIOParams params;
  params.InputProfile().LoadFromBuffer(CmykTestProfile());
  for (const TByteVector& chunk : IccProfileSegments(params.InputProfile().Raw())) params.JpegMarkers.AddMarker(kJpegAPP2, chunk);
  params.JpegMarkers.AddMarker(kJpegAPP2, TBytes().Text("FPXR").U8(0).U8(1).Vector());
  for (const auto& [code, data] : segments_of(save_through_codec(*image, params))) EXPECT_FALSE(code == kJpegAPP2 && IsIccChunk(data));
  EXPECT_TRUE(std::ranges::equal(first_app2(params), std::string_view("FPXR\0\1", 6)));
  // Written as CMYK it fits.
  params.JpegColorSpace = jcsCMYK;
  params.InputProfile().LoadFromBuffer(CmykTestProfile());
  const TByteVector cmyk = save_through_codec(*image, params);
  const TJpegRead read = ReadJpegBytes(cmyk);
  ASSERT_NE(read.Params->InputProfileOrNil(), nullptr);
  EXPECT_EQ(read.Params->InputProfileOrNil()->ColorSpace(), "CMYK");
}

TEST(JpegColorManagement, PixelsAreLittleCmsOwnConversionOfEveryColourSpace) {
  const TColorSettingsScope restore;
  GlobalSettings().ApplyColorProfiles = true;
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  const TByteVector cmyk = CmykTestProfile(), gray = GrayTestProfile(1.8);
  struct TCase {
    TJpegColorSpace Space;
    TByteVector Profile;
    std::uint32_t SampleType;
    TLibjpegOutput Output;
  };
  const TCase cases[] = {
      {jcsYCbCr, {adobe.Raw().begin(), adobe.Raw().end()}, TYPE_RGB_8, TLibjpegOutput::RGB},
      {jcsRGB, {adobe.Raw().begin(), adobe.Raw().end()}, TYPE_RGB_8, TLibjpegOutput::RGB},
      {jcsCMYK, cmyk, TYPE_CMYK_8_REV, TLibjpegOutput::Native},
      {jcsYCbCrK, cmyk, TYPE_CMYK_8_REV, TLibjpegOutput::Native},
      {jcsGray, gray, TYPE_GRAY_8, TLibjpegOutput::Native},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Space));
    const TByteVector bytes = MakeJpegWithLibjpeg(photo_file(c.Space, c.Profile));
    const TJpegRead read = ReadJpegBytes(bytes);
    ASSERT_FALSE(read.Aborting);
    EXPECT_LE(MaxDifference(*read.Bitmap, engine_conversion(bytes, c.Profile, c.SampleType, c.Output)), 1);
    // The profile has been applied: it and its chunk are gone, other APP2 segments stay.
    EXPECT_EQ(read.Params->InputProfileOrNil(), nullptr);
    EXPECT_FALSE(read.Bitmap->ColorProfile().IsValid());
    EXPECT_TRUE(std::ranges::equal(first_app2(*read.Params), std::string_view("FPXR\0\1", 6)));
  }
}

TEST(JpegColorManagement, PixelsStayAsStoredUnlessAskedAndTheProfileGoesWithThem) {
  const TColorSettingsScope restore;
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  const TByteVector cmykProfile = CmykTestProfile();
  const TByteVector photo = MakeJpegWithLibjpeg(photo_file(jcsYCbCr, adobe.Raw()));
  const TByteVector cmyk = MakeJpegWithLibjpeg(photo_file(jcsCMYK, cmykProfile));
  TJpegReadOptions callerSaysNo;
  callerSaysNo.ColorManagement = false;
  TJpegReadOptions native;
  native.NativePixelFormat = true;
  const auto check = [](const TByteVector& bytes, const TJpegReadOptions& options, TLibjpegOutput output,
                        std::span<const std::uint8_t> profile) {
    const TJpegRead read = ReadJpegBytes(bytes, options);
    EXPECT_EQ(MaxDifference(*read.Bitmap, DecodeWithLibjpeg(bytes, output)), 0);
    ASSERT_NE(read.Params->InputProfileOrNil(), nullptr);
    EXPECT_TRUE(std::ranges::equal(read.Params->InputProfileOrNil()->Raw(), profile));
    EXPECT_TRUE(std::ranges::equal(read.Bitmap->ColorProfile().Raw(), profile));
    EXPECT_TRUE(IsIccChunk(first_app2(*read.Params)));
  };
  GlobalSettings().ApplyColorProfiles = false;
  check(photo, {}, TLibjpegOutput::RGB, adobe.Raw());
  GlobalSettings().ApplyColorProfiles = true;
  check(photo, callerSaysNo, TLibjpegOutput::RGB, adobe.Raw());
  check(cmyk, native, TLibjpegOutput::Native, cmykProfile);  // CMYK kept as CMYK, shown through its profile

  // CMYK read into colour changes colour space whatever the caller asked: through its profile.
  const TJpegRead intoColour = ReadJpegBytes(cmyk, callerSaysNo);
  EXPECT_LE(MaxDifference(*intoColour.Bitmap, engine_conversion(cmyk, cmykProfile, TYPE_CMYK_8_REV, TLibjpegOutput::Native)), 1);
  EXPECT_EQ(intoColour.Params->InputProfileOrNil(), nullptr);
}

TEST(JpegColorManagement, ProfilesTheEngineRefusesLeaveThePixelsAlone) {
  const TColorSettingsScope restore;
  GlobalSettings().ApplyColorProfiles = true;
  const TByteVector cmyk = CmykTestProfile();
  // A profile LittleCMS rejects, and a good profile of the wrong colour space.
  for (const TByteVector& profile : {RefusedRgbProfile(), cmyk}) {
    const TByteVector bytes = MakeJpegWithLibjpeg(photo_file(jcsYCbCr, profile));
    const TJpegRead read = ReadJpegBytes(bytes);
    EXPECT_FALSE(read.Aborting);
    EXPECT_EQ(MaxDifference(*read.Bitmap, DecodeWithLibjpeg(bytes, TLibjpegOutput::RGB)), 0);
    ASSERT_NE(read.Params->InputProfileOrNil(), nullptr);
    EXPECT_TRUE(std::ranges::equal(read.Bitmap->ColorProfile().Raw(), profile));
  }
}

TEST(JpegColorManagement, InteroperabilityClassR03IsAdobeRgb) {
  const TColorSettingsScope restore;
  GlobalSettings().ApplyColorProfiles = true;
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  TLibjpegFile file = photo_file(jcsYCbCr, adobe.Raw());
  file.Markers = {{kJpegAPP1, ExifSegment({.Orientation = 1, .InteropIndex = "R03"})}};
  const TByteVector bytes = MakeJpegWithLibjpeg(file);
  const TPeerImage asAdobe = engine_conversion(bytes, adobe.Raw(), TYPE_RGB_8, TLibjpegOutput::RGB);

  GlobalSettings().JpegR03Mode = 2;
  const TJpegRead cleared = ReadJpegBytes(bytes);
  EXPECT_LE(MaxDifference(*cleared.Bitmap, asAdobe), 1);
  EXPECT_EQ(cleared.Params->Exif.InteropIndex, "");  // the pixels are sRGB now
  EXPECT_EQ(cleared.Params->Exif.InteropVersion, "");
  // Written again, the EXIF segment says so too: it is built from the record's fields.
  const auto written = segments_of(save_through_codec(*cleared.Bitmap, *cleared.Params));
  const auto exif = std::ranges::find_if(written, [](const auto& s) { return IsExifSegment(s.second); });
  ASSERT_NE(exif, written.end());
  TIOParams rewritten;
  ASSERT_TRUE(ReadExifSegment(exif->second, rewritten));
  EXPECT_EQ(rewritten.Exif.InteropIndex, "");

  GlobalSettings().JpegR03Mode = 1;
  const TJpegRead kept = ReadJpegBytes(bytes);
  EXPECT_LE(MaxDifference(*kept.Bitmap, asAdobe), 1);
  EXPECT_EQ(kept.Params->Exif.InteropIndex, "R03");

  // Mode 0, or applying profiles off: the pixels as stored, with the profile (off) or without (0).
  GlobalSettings().JpegR03Mode = 0;
  const TJpegRead ignored = ReadJpegBytes(bytes);
  EXPECT_EQ(MaxDifference(*ignored.Bitmap, DecodeWithLibjpeg(bytes, TLibjpegOutput::RGB)), 0);
  EXPECT_EQ(ignored.Params->InputProfileOrNil(), nullptr);
  GlobalSettings().JpegR03Mode = 2;
  GlobalSettings().ApplyColorProfiles = false;
  const TJpegRead unapplied = ReadJpegBytes(bytes);
  EXPECT_EQ(MaxDifference(*unapplied.Bitmap, DecodeWithLibjpeg(bytes, TLibjpegOutput::RGB)), 0);
  EXPECT_EQ(unapplied.Bitmap->ColorProfile(), adobe);

  // A profile of the file's own wins over the class.
  GlobalSettings().ApplyColorProfiles = true;
  add_icc_chunks(file, CmykTestProfile());
  const TJpegRead own = ReadJpegBytes(MakeJpegWithLibjpeg(file));
  EXPECT_EQ(own.Params->InputProfileOrNil()->ColorSpace(), "CMYK");
}

// ---- hand-made files ----------------------------------------------------------------------------------

TEST(JpegMetadata, HandMadeDamagedMetadataLoadsTheImage) {
  const TColorSettingsScope restore;
  GlobalSettings().ApplyColorProfiles = true;
  const auto folder = std::filesystem::path(LUMORA_SOURCE_DIR) / "tests/data/jpg/invalid";
  const TJpegRead broken = ReadJpegBytes(ReadFileBytes(folder / "readable-iptc-dataset-past-end.jpg"));
  EXPECT_FALSE(broken.Aborting);
  EXPECT_EQ(broken.Params->IPTC.Texts(2, 25), (std::vector<std::string>{"kept", "also kept"}));
  // A resource that cannot be walked: its datasets are still found after its header.
  const TJpegRead huge = ReadJpegBytes(ReadFileBytes(folder / "readable-photoshop-resource-size-4gb.jpg"));
  EXPECT_FALSE(huge.Aborting);
  EXPECT_EQ(huge.Params->IPTC.Texts(2, 25), std::vector<std::string>{"found anyway"});

  // EXIF that cannot be read leaves the record without EXIF fields; loops are walked once.
  const TJpegRead outside = ReadJpegBytes(ReadFileBytes(folder / "readable-exif-directory-outside.jpg"));
  EXPECT_FALSE(outside.Aborting);
  EXPECT_FALSE(outside.Params->Exif.HasData);
  const TJpegRead loop = ReadJpegBytes(ReadFileBytes(folder / "readable-exif-directories-loop.jpg"));
  EXPECT_FALSE(loop.Aborting);
  EXPECT_TRUE(loop.Params->Exif.HasData);
  EXPECT_EQ(loop.Params->ExifOrientation(), 6);
  EXPECT_EQ(loop.Params->Exif.DateTime, "123");
  EXPECT_EQ(loop.Params->ExifThumbnail(), nullptr);

  const TByteVector icc = ReadFileBytes(folder / "readable-icc-profile-refused.jpg");
  const TJpegRead refused = ReadJpegBytes(icc);
  EXPECT_FALSE(refused.Aborting);
  EXPECT_EQ(MaxDifference(*refused.Bitmap, DecodeWithLibjpeg(icc, TLibjpegOutput::RGB)), 0);
  EXPECT_TRUE(refused.Bitmap->ColorProfile().IsValid());
}

}  // namespace
}  // namespace lumora
