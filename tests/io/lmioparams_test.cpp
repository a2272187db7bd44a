// The parameter record: defaults that codecs rely on, mirrored setters, ResetInfo's flags, copies,
// the size hint at its boundaries, frame delays, the description texts, the persistent form (its
// framing byte for byte, round trips, rejection of foreign, truncated and lying streams) and the
// per-frame record list.
#include "io/lmioparams.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmwords.h"
#include "io/lmiomultiparams.h"
#include "io/lmpersist.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

const std::string kInvalidStream =
    "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or LoadFromFile to load "
    "parameters from image files.";

// compressBound gives the worst-case size for the buffer; compress2 then puts the real size into
// the same variable, and the buffer is cut to it. With this the tests build streams whose
// compression is valid and whose content is wrong.
std::vector<std::uint8_t> Compress(const std::vector<std::uint8_t>& payload) {
  uLongf size = compressBound(static_cast<uLong>(payload.size()));
  std::vector<std::uint8_t> out(size);
  EXPECT_EQ(compress2(out.data(), &size, payload.data(), static_cast<uLong>(payload.size()), 6), Z_OK);
  out.resize(size);
  return out;
}

// size goes in as the room available, 1 MiB, and comes back as the length produced. A payload
// larger than that would fail the expectation and not be cut silently.
std::vector<std::uint8_t> Decompress(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(1 << 20);
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(out.data(), &size, data.data(), static_cast<uLong>(data.size())), Z_OK);
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> Saved(const TIOParams& params) {
  TMemoryStream stream;
  params.SaveToStream(stream);
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

// The owner pointer of a record owned by an input/output component is only stored, never used.
TLumoraIO* FakeComponent() {
  static int component;
  return reinterpret_cast<TLumoraIO*>(&component);
}

// ---------------------------------------------------------------------------------------------
// Defaults and owners

TEST(IOParams, DefaultsThatCodecsRelyOn) {
  const TIOParams p;
  EXPECT_EQ(p.FileType, fiUnknown);
  EXPECT_EQ(p.BitsPerSample, 8);
  EXPECT_EQ(p.SamplesPerPixel, 3);
  EXPECT_EQ(p.DpiX(), 300);
  EXPECT_EQ(p.DpiY(), 300);
  EXPECT_TRUE(p.ReadMetadata);
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_EQ(p.JpegColorSpace, TJpegColorSpace::jcsYCbCr);
  EXPECT_EQ(p.JpegSubsampling, 1);
  EXPECT_EQ(p.JpegScale, TJpegScale::jsFullSize);
  EXPECT_EQ(p.JpegDctMethod, TJpegDctMethod::dctIntSlow);
  EXPECT_EQ(p.BmpVersion, 1);
  EXPECT_EQ(p.PngCompression, 5);
  EXPECT_EQ(p.GifVersion, "GIF89a");
  EXPECT_EQ(p.GifDisposal, 2);
  EXPECT_EQ(p.TiffPhotometric, 2);
  EXPECT_EQ(p.TiffPlanarConfig, 1);
  EXPECT_EQ(p.TiffPageNumber, -1);
  EXPECT_EQ(p.TiffSubIfdIndex, -1);
  EXPECT_EQ(p.TiffTileIndex, -1);
  EXPECT_EQ(p.TiffFillOrder, 1);
  EXPECT_EQ(p.TiffJpegQuality, 80);
  EXPECT_EQ(p.TiffJpegColorSpace, TJpegColorSpace::jcsYCbCr);
  EXPECT_EQ(p.PcxVersion, 5);
  EXPECT_EQ(p.PcxCompression, 1);
  EXPECT_TRUE(p.TgaCompressed);
  EXPECT_EQ(p.TgaGamma, 2.2);
  EXPECT_EQ(p.PsPaperWidth, 595);
  EXPECT_EQ(p.PdfPaperHeight, 842);
  EXPECT_EQ(p.PdfTitle, "No Title");
  EXPECT_EQ(p.ExifOrientation(), 1);
  EXPECT_EQ(p.Exif.XResolution, 300);
  EXPECT_EQ(p.Exif.BrightnessValue, kExifAbsentSigned);
  EXPECT_TRUE(p.RawUseCameraWB);
  EXPECT_EQ(p.TgaDate.time_since_epoch().count() % 86400, 0);  // a date, no time
  EXPECT_EQ(p.InputProfileOrNil(), nullptr);
  EXPECT_FALSE(p.HasImagingAnnot());
}

TEST(IOParams, ResetTakesTheDefaultsObjectAsItIsThen) {
  // A reference to the global defaults, with a copy kept beside it: the constructor reads this
  // object, so a change left behind would reach every record built later.
  auto& defaults = GlobalSettings().IOParamDefaults;
  const TIOParamDefaults saved = defaults;
  // One quality feeds two fields, the JPEG one and that for JPEG data inside TIFF.
  defaults.Quality = 93;
  defaults.EnableAdjustOrientation = true;
  TIOParams p;
  EXPECT_EQ(p.JpegQuality, 93);
  EXPECT_EQ(p.TiffJpegQuality, 93);
  EXPECT_TRUE(p.JpegAdjustOrientation && p.TiffAdjustOrientation);
  defaults = saved;
  // Putting the defaults back does not touch an existing record; the reset reads them again and so
  // brings 93 back to 80.
  p.SetDefaultParams();
  EXPECT_EQ(p.JpegQuality, 80);
  EXPECT_FALSE(p.EnableAdjustOrientation());
}

TEST(IOParams, OwnerGivesSizeAndDecidesTheResolution) {
  const TIOParams withoutImage(FakeComponent(), [] { return TIOImageSize{}; });
  EXPECT_EQ(withoutImage.Width, 0);
  EXPECT_EQ(withoutImage.Height, 0);
  EXPECT_EQ(withoutImage.DpiX(), 300);
  EXPECT_EQ(withoutImage.OwnerIO(), FakeComponent());

  // The size is asked for in the constructor. An owner that throws must not keep the record from
  // being made; it is left with size 0. The return type is written out because a body that only
  // throws would be deduced as void.
  const TIOParams failing(FakeComponent(), []() -> TIOImageSize { throw ELMException("no image"); });
  EXPECT_EQ(failing.Width, 0);

  const TIOParams attached(FakeComponent(), [] { return TIOImageSize{640, 480}; });
  EXPECT_EQ(attached.Width, 640);
  EXPECT_EQ(attached.Height, 480);

  TLMBitmap bitmap(30, 20, TLMPixelFormat::lm24RGB);
  TIOParams owned(&bitmap);
  EXPECT_EQ(owned.Width, 30);
  EXPECT_EQ(owned.Height, 20);
  EXPECT_EQ(owned.DpiX(), 300);
  owned.SetDpiX(72);
  owned.SetDpiY(96);
  // The same reset gives two results: with a bitmap as owner 72 and 96 stay, without an owner 72
  // goes back to 300.
  owned.SetDefaultParams();  // an image keeps its resolution
  EXPECT_EQ(owned.DpiX(), 72);
  EXPECT_EQ(owned.DpiY(), 96);
  TIOParams unowned;
  unowned.SetDpiX(72);
  unowned.SetDefaultParams();
  EXPECT_EQ(unowned.DpiX(), 300);
}

TEST(IOParams, BitmapHolderOwnsAndCopiesRecords) {
  TLMBitmap bitmap(4, 3, TLMPixelFormat::lm8g);
  TIOParamsHolder holder = NewBitmapParams(bitmap);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder.Get()->OwnerBitmap(), &bitmap);
  EXPECT_EQ(holder.Get()->Width, 4);
  holder.Get()->JpegQuality = 55;
  TIOParamsHolder copy = NewBitmapParams(bitmap);
  copy.CopyFrom(holder);
  EXPECT_EQ(copy.Get()->JpegQuality, 55);
}

TEST(IOParams, MirroredSettersWriteEveryCopy) {
  TIOParams p;
  // The setter is the way to keep the common value and its per-format copies equal; a new format
  // field has to be added to the setter and to this list.
  p.SetImageIndex(3);
  for (const int v : {p.TiffImageIndex, p.GifImageIndex, p.DcxImageIndex, p.IcoImageIndex, p.CurImageIndex})
    EXPECT_EQ(v, 3);
  p.SetImageCount(9);
  for (const int v : {p.TiffImageCount, p.GifImageCount, p.AviFrameCount, p.MediaFrameCount}) EXPECT_EQ(v, 9);
  p.SetGetThumbnail(true);
  EXPECT_TRUE(p.JpegGetExifThumbnail && p.RawGetExifThumbnail && p.WicGetThumbnail);
  p.SetEnableAdjustOrientation(true);
  EXPECT_TRUE(p.JpegAdjustOrientation && p.TiffAdjustOrientation);
  p.SetDpiX(150);
  p.SetDpiY(75);
  EXPECT_EQ(p.Exif.XResolution, 150);
  EXPECT_EQ(p.Exif.YResolution, 75);
  p.SetExifOrientation(6);
  EXPECT_EQ(p.TiffOrientation(), 6);
  p.SetTiffOrientation(8);
  EXPECT_EQ(p.ExifOrientation(), 8);
  // Setting a copy leaves the common value alone.
  p.TiffImageIndex = 5;
  EXPECT_EQ(p.ImageIndex(), 3);
}

// ---------------------------------------------------------------------------------------------
// ResetInfo

// A record with something in every part that ResetInfo may clear.
void FillResettableParts(TIOParams& p) {
  const std::uint8_t data[] = {1, 2, 3};
  p.IPTC.AddItem(2, 5, data);
  p.ImageAnnot.SetBlock(data);
  p.ImagingAnnot().SetBlock(data);
  p.JpegMarkers.AddMarker(0xE1, data);
  // The middle one of three markers is the segment that carries an ICC profile; the reset table
  // counts on this number and on there being just one.
  p.JpegMarkers.AddMarker(kJpegMarkerAPP2, data);
  p.JpegMarkers.AddMarker(0xFE, data);
  p.Exif.HasData = true;
  p.Exif.Make = "Maker";
  p.SetExifOrientation(6);
  p.EnsureExifThumbnail().Allocate(2, 2, TLMPixelFormat::lm24RGB);
  p.DicomTags().AddTag({0x0018, 0x0040, "IS", {'1', '0'}});
  p.DicomWindowWidth = 400;
  p.PngTextKeys = {"k"};
  p.PngTextValues = {"v"};
  p.GifComments = {"c"};
  p.PxmComments = {"p"};
  p.TiffDocumentName = p.TiffImageDescription = p.TiffPageName = "t";
  p.Xmp = "<x/>";
  p.InputProfile().LoadSRGB();
}

TEST(IOParams, ResetInfoClearsExactlyTheFlaggedParts) {
  struct TState {
    bool iptc, annotations, exif, dicom, strings, xmp, profile;
    int markers;
  };
  // Joins the pieces of a group with "or", so a flag turns false only when all of them are gone:
  // one PNG key left behind would keep strings true. A piece added to a group in ResetInfo has to
  // be added here as well.
  const auto state = [](const TIOParams& p) {
    return TState{p.IPTC.Count() > 0,
                  !p.ImageAnnot.IsEmpty() || p.HasImagingAnnot(),
                  p.Exif.HasData || p.ExifThumbnail() != nullptr || p.ExifOrientation() != 1,
                  p.DicomTagsOrNil() != nullptr || p.DicomWindowWidth != 0,
                  !p.PngTextKeys.empty() || !p.PngTextValues.empty() || !p.GifComments.empty() ||
                      !p.PxmComments.empty() || !p.TiffDocumentName.empty() || !p.TiffImageDescription.empty() ||
                      !p.TiffPageName.empty(),
                  !p.Xmp.empty(),
                  p.InputProfileOrNil() != nullptr,
                  p.JpegMarkers.Count()};
  };
  // Each row names the parts to reset and what must remain. The markers depend on two flags:
  // resetting markers alone leaves 1 of 3, the ICC segment; resetting the profile alone leaves all
  // 3; both together leave 0.
  const struct {
    std::uint8_t parts;
    TState after;
  } cases[] = {
      {kResetIPTC, {false, true, true, true, true, true, true, 3}},
      {kResetAnnotations, {true, false, true, true, true, true, true, 3}},
      {kResetMarkers, {true, true, true, true, true, true, true, 1}},  // the ICC segment stays
      {kResetMarkers | kResetInputProfile, {true, true, true, true, true, true, false, 0}},
      {kResetExif, {true, true, false, true, true, true, true, 3}},
      {kResetDicom, {true, true, true, false, true, true, true, 3}},
      {kResetStrings, {true, true, true, true, false, true, true, 3}},
      {kResetXmp, {true, true, true, true, true, false, true, 3}},
      {kResetInputProfile, {true, true, true, true, true, true, false, 3}},
      {kResetAll, {false, false, false, false, false, false, false, 0}},
  };
  for (const auto& c : cases) {
    TIOParams p;
    FillResettableParts(p);
    p.JpegQuality = 42;
    p.ResetInfo(c.parts);
    const TState s = state(p);
    const std::string label = "parts " + std::to_string(c.parts);
    EXPECT_EQ(s.iptc, c.after.iptc) << label;
    EXPECT_EQ(s.annotations, c.after.annotations) << label;
    EXPECT_EQ(s.exif, c.after.exif) << label;
    EXPECT_EQ(s.dicom, c.after.dicom) << label;
    EXPECT_EQ(s.strings, c.after.strings) << label;
    EXPECT_EQ(s.xmp, c.after.xmp) << label;
    EXPECT_EQ(s.profile, c.after.profile) << label;
    EXPECT_EQ(s.markers, c.after.markers) << label;
    EXPECT_EQ(p.JpegQuality, 42) << label;  // encoding choices are not touched
  }
  TIOParams p;
  FillResettableParts(p);
  p.ResetInfo(kResetMarkers);
  EXPECT_EQ(p.JpegMarkers.MarkerType(0), kJpegMarkerAPP2);
}

// ---------------------------------------------------------------------------------------------
// Copies

TEST(IOParams, AssignIsADeepCopy) {
  TIOParams source;
  FillResettableParts(source);
  source.ColorMap = {CreateRGB(1, 2, 3), CreateRGB(4, 5, 6)};
  source.FileName = "a.tif";
  source.Dictionary().InsertString("XMP", "x");
  source.SetImageIndex(2);

  TIOParams copy;
  copy.Assign(source);
  // The casts pick the comparison of the base class fields. The dictionary and the thumbnail are
  // checked apart from it; the thumbnail pointers must differ, because a shared image would be
  // changed through either record.
  EXPECT_TRUE(static_cast<const TIOParamsFields&>(copy) == static_cast<const TIOParamsFields&>(source));
  EXPECT_EQ(copy.Dictionary().Dump(), source.Dictionary().Dump());
  ASSERT_NE(copy.ExifThumbnail(), nullptr);
  EXPECT_NE(copy.ExifThumbnail(), source.ExifThumbnail());
  EXPECT_EQ(copy.ExifThumbnail()->Width(), 2);

  // The source is changed after the copy was taken: storage shared by the two would let these
  // changes show up in the copy.
  source.ColorMap[0] = CreateRGB(9, 9, 9);
  source.JpegMarkers.Clear();
  source.ImagingAnnot().Clear();
  source.Dictionary().Clear();
  EXPECT_EQ(copy.ColorMap[0], CreateRGB(1, 2, 3));
  EXPECT_EQ(copy.JpegMarkers.Count(), 3);
  EXPECT_FALSE(copy.ImagingAnnot().IsEmpty());
  EXPECT_EQ(copy.Dictionary().GetString("XMP"), "x");
}

TEST(IOParams, AssignCompressionInfoCopiesOnlyEncodingChoices) {
  TIOParams source;
  source.BitsPerSample = 1;
  source.SamplesPerPixel = 1;
  source.TiffCompression = 4;
  source.JpegQuality = 30;
  source.JpegProgressive = true;
  source.PngFilter = TPngFilter::pfPaeth;
  source.GifInterlaced = true;
  source.TgaCompressed = false;
  source.SetTiffOrientation(3);
  // These three say what the image is and not how it is encoded, so they must stay behind when one
  // frame hands its settings to the next.
  source.FileName = "frame0.tif";
  source.Width = 99;
  source.GifDelayTime = 50;

  TIOParams frame;
  frame.AssignCompressionInfo(source);
  EXPECT_EQ(frame.BitsPerSample, 1);
  EXPECT_EQ(frame.SamplesPerPixel, 1);
  EXPECT_EQ(frame.TiffCompression, 4);
  EXPECT_EQ(frame.JpegQuality, 30);
  EXPECT_TRUE(frame.JpegProgressive);
  EXPECT_EQ(frame.PngFilter, TPngFilter::pfPaeth);
  EXPECT_TRUE(frame.GifInterlaced);
  EXPECT_FALSE(frame.TgaCompressed);
  EXPECT_EQ(frame.TiffOrientation(), 3);
  EXPECT_EQ(frame.FileName, "");
  EXPECT_EQ(frame.Width, 0);
  EXPECT_EQ(frame.GifDelayTime, 0);
}

// ---------------------------------------------------------------------------------------------
// Size hint

TEST(IOParams, SizeHintAtItsBoundaries) {
  // The last five columns are the expected answers, and neighbouring rows often differ by one
  // pixel around a limit. Fast thumbnails end at 120 x 120, the raw EXIF thumbnail at 150 x 100
  // (fast as well), the WIC one at 250 x 250 and the half-size raw at 1400 x 1400. For the fast
  // DCT one side below 200 is enough: 300 x 199 has it, 300 x 200 has not.
  const struct {
    int width, height;
    bool fast;
    bool thumbnail, intFast, rawHalf, rawExifThumb, wicThumb;
  } cases[] = {
      {120, 120, true, true, true, true, false, true},
      {121, 120, true, false, true, true, false, true},
      {120, 121, true, false, true, true, false, true},
      {120, 120, false, false, true, true, false, true},
      {150, 100, true, false, true, true, true, true},
      {151, 100, true, false, true, true, false, true},
      {150, 101, true, false, true, true, false, true},
      {300, 199, false, false, true, true, false, false},
      {300, 200, false, false, false, true, false, false},
      {250, 250, false, false, false, true, false, true},
      {251, 250, false, false, false, true, false, false},
      {1400, 1400, false, false, false, true, false, false},
      {1401, 1400, false, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    TIOParams p;
    const std::string label = std::to_string(c.width) + "x" + std::to_string(c.height) + (c.fast ? " fast" : "");
    // The result repeats the WIC thumbnail flag. The call has to come first, since the lines below
    // read what it set.
    EXPECT_EQ(p.SetSizeHint(c.width, c.height, c.fast), c.wicThumb) << label;
    EXPECT_EQ(p.GetThumbnail(), c.thumbnail) << label;
    EXPECT_EQ(p.JpegGetExifThumbnail, c.thumbnail) << label;
    EXPECT_EQ(p.JpegDctMethod == TJpegDctMethod::dctIntFast, c.intFast) << label;
    EXPECT_EQ(p.RawHalfSize, c.rawHalf) << label;
    // This flag does not follow the common thumbnail flag here: 120 x 120 with fast turns the
    // common one on, but a height of 120 is beyond the raw limit of 100, so this one stays off.
    EXPECT_EQ(p.RawGetExifThumbnail, c.rawExifThumb) << label;
    EXPECT_EQ(p.WicGetThumbnail, c.wicThumb) << label;
    EXPECT_EQ(p.JpegScale, TJpegScale::jsAuto) << label;
    EXPECT_EQ(p.Width, c.width);
    EXPECT_EQ(p.SizeHintMode, -1);
    EXPECT_EQ(p.RawGetEmbeddedPreview, c.width <= 800 && c.height <= 800) << label;
  }
}

TEST(IOParams, SizeHintWithoutSizeRestoresTheDefaults) {
  for (const auto& [width, height] : {std::pair{0, 100}, {100, 0}, {-5, -5}}) {
    TIOParams p;
    // A fast hint for 100 x 100 switches the shortcuts on first, so the checks show that the
    // second call takes them back and does not merely find them off.
    p.SetSizeHint(100, 100, true);
    EXPECT_FALSE(p.SetSizeHint(width, height, true));
    EXPECT_EQ(p.JpegScale, TJpegScale::jsFullSize);
    EXPECT_FALSE(p.GetThumbnail());
    EXPECT_EQ(p.JpegDctMethod, TJpegDctMethod::dctIntSlow);
    EXPECT_FALSE(p.RawHalfSize);
    EXPECT_FALSE(p.RawGetEmbeddedPreview);
    EXPECT_FALSE(p.RawGetExifThumbnail);
    EXPECT_EQ(p.SizeHintMode, 0);
    EXPECT_EQ(p.Width, width);
  }
}

// ---------------------------------------------------------------------------------------------
// Frame delay and descriptions

TEST(IOParams, FrameDelayPerFormat) {
  // Builds a record with just the given tags. Element 0x2144 belongs to group 0x0008, the others
  // to 0x0018. The record is returned by pointer and lives until the end of the expression that
  // asks for its delay.
  const auto dicom = [](std::vector<std::pair<std::uint16_t, std::string>> tags) {
    auto p = std::make_unique<TIOParams>();
    p->FileType = fiDICOM;
    for (const auto& [element, text] : tags) {
      const std::uint16_t group = element == 0x2144 ? 0x0008 : 0x0018;
      p->DicomTags().AddTag({group, element, "DS", {text.begin(), text.end()}});
    }
    return p;
  };
  TIOParams gif;
  gif.FileType = fiGIF;
  gif.GifDelayTime = 7;
  // GIF counts in hundredths of a second and the result is in milliseconds: 7 gives 70. The same
  // field in a PNG record is ignored.
  EXPECT_EQ(gif.FrameDelay(), 70);
  TIOParams png;
  png.FileType = fiPNG;
  png.GifDelayTime = 7;
  EXPECT_EQ(png.FrameDelay(), 0);
  TIOParams avi;
  avi.FileType = fiAVI;
  avi.AviFrameRate = 29.97;
  EXPECT_EQ(avi.FrameDelay(), 33);
  TIOParams mpeg;
  mpeg.FileType = fiMPEG;
  mpeg.MediaFrameRate = 25;
  EXPECT_EQ(mpeg.FrameDelay(), 40);
  mpeg.MediaFrameRate = 0;
  EXPECT_EQ(mpeg.FrameDelay(), 0);
  // The tags are tried in the order 0x0040, 0x2144, 0x1063. The first two are rates: 1000 / 10
  // gives 100, and in the next line a rate of 0 is passed over, so 1000 / 4 gives 250. The third
  // is already a time in milliseconds; its first value counts, with the blank in front skipped, so
  // 33.3 gives 33.
  EXPECT_EQ(dicom({{0x0040, "10"}, {0x2144, "4"}, {0x1063, "33.3"}})->FrameDelay(), 100);
  EXPECT_EQ(dicom({{0x0040, "0"}, {0x2144, "4"}, {0x1063, "33.3"}})->FrameDelay(), 250);
  EXPECT_EQ(dicom({{0x1063, " 33.3\\40"}})->FrameDelay(), 33);
  EXPECT_EQ(dicom({})->FrameDelay(), 0);
}

TEST(IOParams, FormatDescriptionTexts) {
  const auto describe = [](TIOFormatId type, auto&& set) {
    TIOParams p;
    p.FileType = type;
    set(p);
    return p.FormatDescription();
  };
  const auto nothing = [](TIOParams&) {};
  EXPECT_EQ(describe(fiJPEG, nothing), "JPEG Image (JPEG YCbCr)");
  EXPECT_EQ(describe(fiJPEG, [](TIOParams& p) { p.JpegColorSpace = TJpegColorSpace::jcsRGB; }), "JPEG Image (JPEG)");
  EXPECT_EQ(describe(fiJPEG, [](TIOParams& p) { p.JpegColorSpace = TJpegColorSpace::jcsGray; }),
            "JPEG Image (JPEG Gray Scale)");
  EXPECT_EQ(describe(fiTIFF, [](TIOParams& p) { p.TiffCompression = 5; }), "TIFF Image (TIFF LZW)");
  EXPECT_EQ(describe(fiTIFF, [](TIOParams& p) { p.TiffCompression = 11; }), "TIFF Image (TIFF)");
  EXPECT_EQ(describe(fiBMP, nothing), "Windows Bitmap (BMP v3)");
  EXPECT_EQ(describe(fiBMP, [](TIOParams& p) { p.BmpVersion = 4; }), "Windows Bitmap (BMP)");
  EXPECT_EQ(describe(fiGIF, [](TIOParams& p) { p.GifInterlaced = true; }), "GIF Image (GIF Interlaced)");
  EXPECT_EQ(describe(fiPNG, nothing), "Portable Network Graphics (PNG)");
  EXPECT_EQ(describe(fiPCX, [](TIOParams& p) { p.PcxCompression = 0; }), "PaintBrush (PCX Uncompressed)");
  EXPECT_EQ(describe(fiTGA, nothing), "Targa Image (TARGA Compressed)");
  EXPECT_EQ(describe(fiJ2K, [](TIOParams& p) { p.J2000ColorSpace = 2; }), "JPEG2000 Code Stream (J2K YCbCr)");
  EXPECT_EQ(describe(fiCameraRaw, [](TIOParams& p) { p.RawCameraName = "Camera 15 chars"; }),
            "Camera Raw Image (RAW Camera 15 chars)");
  // A camera name of 15 characters is shown; one of 16 is left out as a whole and not cut.
  EXPECT_EQ(describe(fiCameraRaw, [](TIOParams& p) { p.RawCameraName = "Camera 16 chars!"; }),
            "Camera Raw Image (RAW)");
  // Neither type has a row in the format registry, so there is no display name to build on.
  EXPECT_EQ(describe(fiUnknown, nothing), "");
  EXPECT_EQ(describe(fiAVI, nothing), "");
}

class IOParamsLanguage : public ::testing::Test {
protected:
  static void SetUpTestSuite() { setenv("LC_ALL", "C", 1); }  // "," separates thousands
  void TearDown() override { GlobalSettings().MessageLanguage = FSaved; }
  // Filled when the fixture is built, before the test body changes the language; TearDown puts it
  // back even after a failed assertion.
  TLMMessageLanguage FSaved = GlobalSettings().MessageLanguage;
};

TEST_F(IOParamsLanguage, SizeDescriptionTexts) {
  // The colour count comes from samples times bits: 3 x 8 is 24 bits, shown as 16M, and 1 x 16 is
  // 65,536. Four samples of 8 bits are shown as 16M too, not as 32 bits.
  const auto describe = [](int width, int height, int samples, int bits) {
    TIOParams p;
    p.StoredWidth = width;
    p.StoredHeight = height;
    p.SamplesPerPixel = samples;
    p.BitsPerSample = bits;
    return p.SizeDescription();
  };
  GlobalSettings().MessageLanguage = TLMMessageLanguage::mlEnglish;
  EXPECT_EQ(describe(640, 480, 3, 8), "640 x 480 pixels, 16M Colors");
  EXPECT_EQ(describe(640, 480, 4, 8), "640 x 480 pixels, 16M Colors");
  EXPECT_EQ(describe(640, 480, 3, 16), "640 x 480 pixels, 48 bit Colors");
  EXPECT_EQ(describe(12, 7, 1, 16), "12 x 7 pixels, 65,536 Colors");
  EXPECT_EQ(describe(12, 7, 1, 1), "12 x 7 pixels, 2 Colors");
  // 4 x 16 bits make 2 to the power 64, one more than an unsigned 64-bit integer can hold, so the
  // number cannot be computed in one.
  EXPECT_EQ(describe(12, 7, 4, 16), "12 x 7 pixels, 18,446,744,073,709,551,616 Colors");
  EXPECT_EQ(describe(0, 7, 1, 8), ", 256 Colors");  // no size part without both sizes

  GlobalSettings().MessageLanguage = TLMMessageLanguage::mlGerman;
  EXPECT_EQ(describe(640, 480, 3, 8),
            "640 x 480 " + LocalizedWord(137) + ", 16,777,216 " + LocalizedWord(57));
}

// ---------------------------------------------------------------------------------------------
// Persistent form

// A record that differs from the defaults in every group, with EXIF, GPS and interoperability data.
void FillForRoundTrip(TIOParams& p) {
  // A field left at its default here could get lost in the stream without the round trip noticing,
  // so a new field of the record needs a different value in this function.
  FillResettableParts(p);
  p.FreeExifThumbnail();  // images do not travel in the persistent form
  p.FileName = "/pictures/r\xC3\xA9sum\xC3\xA9.tif";
  p.FileType = fiTIFF;
  p.Width = 640, p.Height = 480, p.StoredWidth = 1280, p.StoredHeight = 960;
  p.BitsPerSample = 4, p.SamplesPerPixel = 1;
  p.SetDpiX(72), p.SetDpiY(96);
  p.ColorMap = {CreateRGB(1, 2, 3), CreateRGB(250, 251, 252)};
  // The setters come before the lines that write single fields. TiffImageIndex then becomes 1
  // while the common index is 2, and WicGetThumbnail false while the common flag is true, so a
  // stream that kept only the common value would fail.
  p.SetImageIndex(2), p.SetImageCount(5), p.SetGetThumbnail(true), p.SetEnableAdjustOrientation(true);
  p.ReadMetadata = false, p.IsResource = true, p.IsNativePixelFormat = true;
  p.TiffCompression = 5, p.TiffImageIndex = 1, p.TiffPhotometric = 3, p.TiffPlanarConfig = 2;
  p.TiffNewSubfileType = 0xFFFFFFFE, p.TiffXPos = -3, p.TiffYPos = 4, p.TiffPageNumber = 2;
  p.TiffImageDescription = "a description longer than four";
  p.TiffPhotoshopResources = {8, 'B', 'I', 'M'};
  p.JpegColorSpace = TJpegColorSpace::jcsCMYK, p.JpegQuality = 33, p.JpegScale = TJpegScale::jsEighth;
  p.BmpVersion = 5, p.PngBackground = CreateRGB(9, 8, 7), p.PngFilter = TPngFilter::pfAll;
  p.GifVersion = "GIF87a", p.GifTranspColor = CreateRGB(1, 1, 1), p.GifDelayTime = 12, p.GifDisposal = 3;
  p.PcxVersion = 3, p.TgaAuthor = "me", p.TgaAspectRatio = 0.75, p.TgaKeyColor = CreateRGB(4, 4, 4);
  p.TgaDate = TLMDateTime{std::chrono::seconds{1234567890}};
  p.IcoSizes[1] = {48, 48}, p.IcoBitCount[1] = 32, p.CurXHotSpot = 5;
  p.J2000ColorSpace = 0, p.J2000Rate = 0.25, p.PsTitle = "T", p.PdfPaperWidth = 612;
  p.RawCameraName = "Cam", p.RawGamma = 0.45, p.PsdLoadLayers = true, p.HdpQuality = 70;
  p.AviFrameRate = 29.97, p.WicGetThumbnail = false, p.SizeHintMode = -1;
  p.OutputProfile();
  p.DefaultProfile().LoadFromBuffer(std::vector<std::uint8_t>{1, 2, 3});
  p.InputProfile().SetApplied(true);
  p.Dictionary().Parse(R"({"XMP":{"dc:title":"t","n":[1,2.5,true]},"PDF:Password":"p\"w"})");

  TIOExifData& e = p.Exif;
  e.ImageDescription = "exif description";
  e.XResolution = 72.5, e.YResolution = 0.5, e.ResolutionUnit = 3;
  e.Rating = 4, e.YCbCrPositioning = 2;
  e.XPTitle = "\xC3\xA9t\xC3\xA9", e.XPAuthor = "A";
  e.Software = "Lumora", e.Artist = "Artist", e.Model = "M", e.DateTime = "2024:01:02 03:04:05";
  e.WhitePoint = {0.3125, 0.25};
  e.ReferenceBlackWhite = {0, 255, 128, 255, 128, 255};
  e.Copyright = "(c)";
  e.ExposureTime = 0.004, e.FNumber = 2.8, e.BrightnessValue = -1, e.ExposureBiasValue = -0.5;
  e.ExposureProgram = 2, e.Flash = 16, e.ExifImageWidth = 1280, e.FileSource = 3;
  e.ISOSpeedRatings = {100, 200};
  e.SubjectArea = {10, 20, 30, -1};
  e.SubjectLocation = {5, 6};
  e.ExifVersion = "0230", e.FlashPixVersion = "0100";
  e.DateTimeOriginal = "2024:01:02 03:04:05", e.LensModel = "Lens 50mm";
  e.UserComment = "comment \xE2\x82\xAC";
  // A maker note of one entry (tag 1, SHORT 7): a directory at its start, no out-of-line values.
  const std::uint8_t makerNote[] = {1, 0, 1, 0, 3, 0, 1, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0};
  // Little-endian: the count 1, a 12-byte entry with tag 1, type 3, count 1 and value 7, then four
  // zero bytes for the next directory, 18 bytes in all.
  e.MakerNote.Read(makerNote, 0, true);
  e.InteropIndex = "R98", e.InteropVersion = "0100";
  e.GpsVersionID = "2.2.0.0";
  e.GpsLatitudeRef = "N", e.GpsLatitude = {52, 31, 12.5};
  e.GpsLongitudeRef = "E", e.GpsLongitude = {13, 24, 0.25};
  e.GpsAltitudeRef = "1", e.GpsAltitude = 34.5;
  e.GpsTimeStamp = {12, 30, 15}, e.GpsStatus = "A", e.GpsMeasureMode = "3", e.GpsDOP = 1.5;
  e.GpsSpeedRef = "K", e.GpsSpeed = 80, e.GpsMapDatum = "WGS-84", e.GpsDateStamp = "2024:01:02";
}

// The EXIF data is compared first by itself, so a failure shows whether the loss lies there. The
// dictionary is compared through its text form. An EXIF thumbnail is not compared, as the stream
// does not carry one.
void ExpectSameRecord(const TIOParams& a, const TIOParams& b) {
  EXPECT_TRUE(a.Exif == b.Exif);
  EXPECT_TRUE(static_cast<const TIOParamsFields&>(a) == static_cast<const TIOParamsFields&>(b));
  EXPECT_EQ(a.Dictionary().Dump(), b.Dictionary().Dump());
}

TEST(IOParamsStream, RoundTripsEveryGroup) {
  for (const bool withExif : {true, false}) {
    TIOParams source;
    FillForRoundTrip(source);
    source.Exif.HasData = withExif;
    if (!withExif) {
      // Takes away the EXIF values, also those that FillResettableParts set. The two resolutions
      // are then given back to match the 72 and 96 set as DpiX and DpiY, which mirror into this
      // data.
      source.Exif = TIOExifData{};
      source.Exif.XResolution = 72;
      source.Exif.YResolution = 96;
    }

    TMemoryStream stream;
    source.SaveToStream(stream);
    stream.SetPosition(0);
    TIOParams loaded;
    loaded.LoadFromStream(stream);
    ExpectSameRecord(loaded, source);
    EXPECT_EQ(stream.Position(), stream.Size());
  }
}

TEST(IOParamsStream, FramingByteForByte) {
  TIOParams p;
  p.Dictionary().InsertInteger("a", 1);
  p.FileName = "f";
  p.FileType = fiPNG;
  const auto payload = Decompress(Saved(p));
  TLMByteReader r(payload);
  // A string is a 32-bit little-endian length followed by its bytes, without a closing zero.
  EXPECT_EQ(r.U32LE(), 15u);
  const auto magic = r.Bytes(15);
  EXPECT_EQ(std::string(magic.begin(), magic.end()), "LMIOPARAMSMAGIC");
  EXPECT_EQ(r.U32LE(), 85u);
  const std::string dump = R"({"a":1})";
  // The dump {"a":1} has 7 characters, so the length is 7 and 14 bytes follow; counting bytes here
  // would put every later field in the wrong place.
  EXPECT_EQ(r.U32LE(), dump.size());  // UTF-16 code units
  for (const char c : dump) EXPECT_EQ(r.U16LE(), static_cast<std::uint16_t>(c));
  const std::uint32_t tiffSize = r.U32LE();
  const auto tiff = r.Bytes(tiffSize);
  ASSERT_GE(tiff.size(), 8u);
  EXPECT_EQ(LoadU32LE(tiff.data()), 0x002A4949u);  // "II", 42
  EXPECT_EQ(r.U32LE(), 1u);
  EXPECT_EQ(r.U8(), 'f');
  for (const std::uint32_t v : {8u, 8u, 3u, 0u, 0u, 300u, 300u, 0u}) EXPECT_EQ(r.U32LE(), v);  // FileType .. ColorMapCount
  EXPECT_EQ(r.U32LE(), 0u);  // ImageIndex
  EXPECT_EQ(r.U32LE(), 0u);  // ImageCount
  for (const std::uint8_t v : {0, 1, 0, 0}) EXPECT_EQ(r.U8(), v);  // GetThumbnail .. IsResource
  EXPECT_EQ(r.U8(), 0);     // TiffCompression
  EXPECT_EQ(r.U32LE(), 0u);  // TiffImageIndex
  EXPECT_EQ(r.U8(), 2);     // TiffPhotometric
  EXPECT_EQ(r.U32LE(), 1u);  // TiffPlanarConfig
  // Asked once at the end for all reads together. The fields after TiffPlanarConfig are not looked
  // at here; the round trip covers them.
  EXPECT_TRUE(r.Ok());
}

TEST(IOParamsStream, RecordsFollowEachOtherInOneStream) {
  TIOParams first, second;
  first.JpegQuality = 11;
  second.JpegQuality = 22;
  TMemoryStream stream;
  first.SaveToStream(stream);
  second.SaveToStream(stream);
  const std::uint8_t trailer[] = {0xAB};
  stream.WriteBuffer(trailer, 1);
  stream.SetPosition(0);
  TIOParams a, b;
  a.LoadFromStream(stream);
  b.LoadFromStream(stream);
  EXPECT_EQ(a.JpegQuality, 11);
  EXPECT_EQ(b.JpegQuality, 22);
  // The one byte left is the trailer. A loader that reads its input in blocks has to give back
  // what lies behind its record, or the second record and the trailer would be lost.
  EXPECT_EQ(stream.Position(), stream.Size() - 1);
}

TEST(IOParamsStream, FileFormsRoundTrip) {
  test::TScratchDir dir;
  TIOParams source;
  FillForRoundTrip(source);
  source.SaveToFile(dir.File("params.bin"));
  TIOParams loaded;
  loaded.LoadFromFile(dir.File("params.bin"));
  ExpectSameRecord(loaded, source);
  EXPECT_THROW(loaded.LoadFromFile(dir.File("missing.bin")), EFOpenError);
}

TEST(IOParamsStream, ForeignStreamsAreRejectedWithTheMessage) {
  TLMPersistWriter otherMagic;
  // Differs from the real word in the last letter alone and has the same length, so the content
  // and not the length must lead to the refusal.
  otherMagic.String("LMIOPARAMSMAGIX");
  otherMagic.I32(85);
  const std::vector<std::vector<std::uint8_t>> foreign = {
      {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
      {0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0},
      {},
      Compress({1, 2, 3, 4}),
      Compress(otherMagic.Data()),
  };
  for (const auto& bytes : foreign) {
    TMemoryViewStream stream(bytes);
    TIOParams p;
    // A value that is not the default 80: if it is still 12 after the failure, this field was
    // neither loaded nor reset.
    p.JpegQuality = 12;
    try {
      p.LoadFromStream(stream);
      ADD_FAILURE() << "loaded " << bytes.size() << " foreign bytes";
    } catch (const ELMException& e) {
      EXPECT_EQ(e.Message(), kInvalidStream);
    }
    EXPECT_EQ(p.JpegQuality, 12);
  }
}

TEST(IOParamsStream, TruncatedStreamsFailAndLeaveTheRecord) {
  TIOParams source;
  FillForRoundTrip(source);
  const auto bytes = Saved(source);
  // Tries about 97 lengths from 0 upwards; the step is at least 1, or a short stream would loop
  // forever. The full length is left out, as it would load.
  for (std::size_t length = 0; length < bytes.size(); length += std::max<std::size_t>(1, bytes.size() / 97)) {
    TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(length));
    TIOParams p;
    p.JpegQuality = 12;
    // The common base class, because a cut can end in different errors: an empty stream gives the
    // ELMException of the foreign streams, damage further in may give an EReadError.
    EXPECT_THROW(p.LoadFromStream(stream), Exception) << length;
    EXPECT_EQ(p.JpegQuality, 12) << length;
  }
}

// A payload with the framing up to the colour map count, then the given tail.
std::vector<std::uint8_t> Framed(std::int32_t version, const std::function<void(TLMPersistWriter&)>& tail) {
  TLMPersistWriter w;
  w.String("LMIOPARAMSMAGIC");
  w.I32(version);
  tail(w);
  return Compress(w.Data());
}

// The compressed payload of p with the 32-bit count just before needle replaced by value.
std::vector<std::uint8_t> PatchedBefore(const TIOParams& p, const std::vector<std::uint8_t>& needle,
                                        std::uint32_t value) {
  // Works on the decompressed payload and compresses it again, so the compression layer stays
  // valid and the false count is what the loader meets.
  auto payload = Decompress(Saved(p));
  // Takes the first match, so the needle must not occur earlier in the payload; unusual values in
  // the record keep it from doing so.
  const auto at = std::search(payload.begin(), payload.end(), needle.begin(), needle.end());
  EXPECT_NE(at, payload.end());
  if (at - payload.begin() >= 4) StoreU32LE(&*(at - 4), value);
  return Compress(payload);
}

TEST(IOParamsStream, LyingCountsAndVersionsFailCleanly) {
  TIOParams p;
  p.FileName = "LYINGNAME";
  const std::uint8_t segment[] = {'Z', 'Z', 'Z', 'Z'};
  p.JpegMarkers.AddMarker(0xE7, segment);
  p.IPTC.AddItem(0x5A5A1234, 1, segment);
  p.PngTextKeys = {"QQQQQ"};
  p.ColorMap = {CreateRGB(0x71, 0x72, 0x73)};
  const std::vector<std::uint8_t> name = {'L', 'Y', 'I', 'N', 'G', 'N', 'A', 'M', 'E'};
  const std::vector<std::uint8_t> marker = {0xE7, 4, 0, 0, 0, 'Z', 'Z', 'Z', 'Z'};
  const std::vector<std::uint8_t> iptcRecord = {0x34, 0x12, 0x5A, 0x5A};
  // The needle begins with the length of the first key; the number in front of it is then the
  // count of the list and not the length of the string.
  const std::vector<std::uint8_t> textKey = {5, 0, 0, 0, 'Q', 'Q', 'Q', 'Q', 'Q'};
  // The stream holds a colour in the reverse order of the CreateRGB arguments.
  const std::vector<std::uint8_t> color = {0x73, 0x72, 0x71};
  const std::vector<std::vector<std::uint8_t>> lying = {
      PatchedBefore(p, name, 0x7FFFFFFF),
      PatchedBefore(p, marker, 0xFFFFFFFF),      // segment count
      PatchedBefore(p, iptcRecord, 0x10000000),  // dataset count
      PatchedBefore(p, textKey, 0x40000000),     // string list count
      PatchedBefore(p, color, 0x7FFFFFFF),       // colour map count
      PatchedBefore(p, color, 0xFFFFFFFF),       // a negative colour map count
      Framed(85, [](TLMPersistWriter& w) { w.U32(0x7FFFFFFF); }),  // dictionary length
      Framed(85, [](TLMPersistWriter& w) {                          // TIFF block length
        w.WideString("{}");
        w.U32(0xFFFFFFF0);
      }),
      Framed(85, [](TLMPersistWriter& w) {  // a TIFF block that is no TIFF
        w.WideString("{}");
        w.Block(std::vector<std::uint8_t>{'X', 'X', 42, 0});
      }),
      Framed(86, [](TLMPersistWriter&) {}),
      Framed(0, [](TLMPersistWriter&) {}),
  };
  for (std::size_t i = 0; i < lying.size(); ++i) {
    TMemoryViewStream stream(lying[i]);
    TIOParams loaded;
    loaded.JpegQuality = 12;
    // All of these decompress well and begin with the right word, so the error is EReadError and
    // not the message for foreign streams.
    EXPECT_THROW(loaded.LoadFromStream(stream), EReadError) << i;
    EXPECT_EQ(loaded.JpegQuality, 12) << i;
  }
}

TEST(IOParamsStream, OlderVersionsReadTheirFraming) {
  // Version 1: no dictionary, no TIFF block, a one-byte FileType; the rest keeps its defaults.
  const auto v1 = Framed(1, [](TLMPersistWriter& w) {
    w.String("old.bmp");
    w.U8(static_cast<std::uint8_t>(fiBMP));
    // 24 bits, 3 samples, 10 and 20, twice 72 dpi, and the colour count 1, which calls for the
    // three bytes in the next line.
    for (const std::int32_t v : {24, 3, 10, 20, 72, 72, 1}) w.I32(v);
    w.Bytes(std::vector<std::uint8_t>{1, 2, 3});
    w.I32(0);
    w.I32(1);
    w.Bytes(std::vector<std::uint8_t>{0, 1, 0, 1});
    w.U8(0);
    w.I32(0);
    w.U8(2);
    w.I32(1);
    for (int i = 0; i < 3; ++i) w.I32(0);
    w.String("doc");
    w.String("desc");
  });
  TMemoryViewStream stream(v1);
  TIOParams p;
  // Loading starts from the defaults and not from the record as it was: what version 1 does not
  // hold comes out as 80 and not 12.
  p.JpegQuality = 12;
  p.LoadFromStream(stream);
  EXPECT_EQ(p.FileName, "old.bmp");
  EXPECT_EQ(p.FileType, fiBMP);
  EXPECT_EQ(p.BitsPerSample, 24);
  EXPECT_EQ(p.DpiX(), 72);
  ASSERT_EQ(p.ColorMapCount(), 1);
  EXPECT_EQ(p.ColorMap[0], (TRGB{1, 2, 3}));
  EXPECT_TRUE(p.IsResource);
  EXPECT_EQ(p.TiffImageDescription, "desc");
  EXPECT_EQ(p.JpegQuality, 80);  // not in the old framing: the default
}

// ---------------------------------------------------------------------------------------------
// Per-frame records

TEST(IOMultiParams, SlotsFillOnFirstAccessWithThePreviousEncoding) {
  TIOMultiParams list;
  // Makes slots and no records; a record is made when Params is first called for its slot, while
  // IsFilled asks without making one.
  list.Change(TIOMultiParamsChange::mpGrow, 3);
  EXPECT_EQ(list.Count(), 3);
  EXPECT_EQ(list.Params(3), nullptr);
  EXPECT_EQ(list.Params(-1), nullptr);
  EXPECT_FALSE(list.IsFilled(0));
  list.Params(0)->JpegQuality = 42;
  list.Params(0)->FileName = "frame0";
  // Slot 2 takes its encoding from the nearest filled slot before it, slot 0, and leaves the empty
  // slot 1 as it is. The file name does not come along, the same rule as in AssignCompressionInfo.
  EXPECT_EQ(list.Params(2)->JpegQuality, 42);  // through the empty slot 1
  EXPECT_EQ(list.Params(2)->FileName, "");
  EXPECT_FALSE(list.IsFilled(1));
  EXPECT_EQ(list.Params(2)->OwnerIO(), nullptr);
}

// The JpegQuality of each slot as a string, "-" for an empty one.
std::string Layout(TIOMultiParams& list) {
  std::string text;
  // IsFilled has to be asked first, because Params would fill the empty slot and the "-" would
  // never appear.
  for (int i = 0; i < list.Count(); ++i) text += list.IsFilled(i) ? std::to_string(list.Params(i)->JpegQuality) : "-";
  return text;
}

TEST(IOMultiParams, FollowsEveryChangeOfTheFrameList) {
  const auto fresh = [] {
    auto list = std::make_unique<TIOMultiParams>();
    list->Change(TIOMultiParamsChange::mpGrow, 4);
    for (int i = 0; i < 4; ++i) list->Params(i)->JpegQuality = i + 1;  // "1234"
    return list;
  };
  // 3 comes twice and 9 is out of range. What remains is 3, 0 in this order, the records "4" and
  // "1"; moved to index 2 they stand before the "3" and give "2413", and with index 9 they go to
  // the end, "2341".
  const std::vector<int> set = {3, 0, 3, 9};
  // An insert or move target past the end means the end: moving 1 to 9 gives "1342". A source out
  // of range changes nothing, and neither does an exchange with index 4. mpGrow takes the wanted
  // count and does not shrink, so 2 leaves "1234".
  const struct {
    TIOMultiParamsChange change;
    int index, newIndex;
    bool withSet;
    const char* expected;
  } cases[] = {
      {TIOMultiParamsChange::mpInsert, 1, 0, false, "1-234"},
      {TIOMultiParamsChange::mpInsert, 9, 0, false, "1234-"},
      {TIOMultiParamsChange::mpDelete, 1, 0, false, "134"},
      {TIOMultiParamsChange::mpDelete, 4, 0, false, "1234"},
      {TIOMultiParamsChange::mpMove, 0, 2, false, "2314"},
      {TIOMultiParamsChange::mpMove, 1, 9, false, "1342"},
      {TIOMultiParamsChange::mpMove, 2, 2, false, "1234"},
      {TIOMultiParamsChange::mpMove, 7, 0, false, "1234"},
      {TIOMultiParamsChange::mpExchange, 0, 3, false, "4231"},
      {TIOMultiParamsChange::mpExchange, 0, 4, false, "1234"},
      {TIOMultiParamsChange::mpMoveSet, 2, 0, true, "2413"},
      {TIOMultiParamsChange::mpMoveSet, 9, 0, true, "2341"},
      {TIOMultiParamsChange::mpClear, 0, 0, false, ""},
      {TIOMultiParamsChange::mpGrow, 6, 0, false, "1234--"},
      {TIOMultiParamsChange::mpGrow, 2, 0, false, "1234"},
  };
  for (const auto& c : cases) {
    auto list = fresh();
    list->Change(c.change, c.index, c.newIndex, c.withSet ? std::span<const int>(set) : std::span<const int>());
    EXPECT_EQ(Layout(*list), c.expected) << static_cast<int>(c.change) << " " << c.index << " " << c.newIndex;
  }
}

}  // namespace
}  // namespace lumora
