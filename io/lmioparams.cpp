// The parameter record: defaults, mirrored setters, resets, copies, the size hint and the texts
// that describe a record. The persistent form is in lmioparamsstream.cpp.
#include "io/lmioparams.h"

#include <langinfo.h>
#include <locale.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "image/lmwidetext.h"
#include "image/lmwords.h"

namespace lumora {
namespace {

// The defaults object's loader flags, in their declared order.
enum TLoaderFlag : std::size_t {
  // The values index OtherLoaderFlags directly, so an entry inserted in the middle would shift
  // every later flag onto the wrong switch.
  lfRawHalfSize,
  lfRawGetEmbeddedPreview,
  lfRawGetExifThumbnail,
  lfRawAutoAdjustColors,
  lfRawUseCameraWB,
  lfRawQuickInterpolate,
  lfRawFourColorRGB,
  lfRawUseAutoWB,
  lfPsdLoadLayers,
};

constexpr std::uint16_t kWordPixels = 137;
constexpr std::uint16_t kWordColors = 57;

// The range is tested before lround because converting a number outside the type's range is not
// defined. The tests are written negated so that NaN, which fails every comparison, takes the
// first return and gives the minimum. 33.4 gives 33, and 1e12 gives 2147483647.
std::int32_t clamp_to_int32(double value) {
  if (!(value > std::numeric_limits<std::int32_t>::min())) return std::numeric_limits<std::int32_t>::min();
  if (!(value < std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(std::lround(value));
}

// 25 frames per second give 40 ms, and 29.97 give 33.37, rounded to 33. A rate of zero, below zero
// or NaN gives 0, and a tiny rate stops at the largest 32-bit delay.
std::int32_t delay_of_rate(double framesPerSecond) {
  return framesPerSecond > 0 ? clamp_to_int32(1000.0 / framesPerSecond) : 0;
}

// The thousands separator of the user's locale (LC_ALL, LC_NUMERIC, LANG); "," when the locale
// has none (the C locale).
const std::string& thousands_separator() {
  // Worked out on the first call and kept for the life of the process, so a later change of the
  // environment has no effect.
  static const std::string separator = [] {
    std::string result;
    // A separate locale object reads the environment without changing the process locale. An
    // unknown locale name yields a null object, and the result stays empty and becomes ",".
    if (const locale_t locale = newlocale(LC_NUMERIC_MASK, "", static_cast<locale_t>(0))) {
      // The text belongs to the locale object, so it is copied into the string before freelocale.
      result = nl_langinfo_l(THOUSEP, locale);
      freelocale(locale);
    }
    return result.empty() ? std::string(",") : result;
  }();
  return separator;
}

// A non-negative count rounded to a whole number, with thousands separators.
std::string grouped_count(double count) {
  // SizeDescription passes infinity for sample layouts of more than 1023 bits.
  if (!std::isfinite(count)) return "INF";
  char buffer[400];  // the digits of any finite double
  std::snprintf(buffer, sizeof buffer, "%.0f", count);
  const std::string digits = buffer;
  std::string result;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A separator goes in front of a digit when the digits left, this one included, are a multiple
    // of three: in "65536" that is at i = 2, giving "65,536". The test i > 0 keeps "256" from
    // starting with one.
    if (i > 0 && (digits.size() - i) % 3 == 0) result += thousands_separator();
    result += digits[i];
  }
  return result;
}

// Changes only a to z, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string upper_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

}  // namespace

TLMDateTime LocalToday() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  // The reentrant form fills the caller's structure, so threads resetting records at the same time
  // do not share a buffer.
  localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, so 100 and 0 stand for January 2000.
  const std::chrono::year_month_day date{std::chrono::year{local.tm_year + 1900},
                                         std::chrono::month{static_cast<unsigned>(local.tm_mon + 1)},
                                         std::chrono::day{static_cast<unsigned>(local.tm_mday)}};
  return TLMDateTime{std::chrono::sys_days{date}};
}

// ---------------------------------------------------------------------------------------------
// Construction and owned objects

TIOParams::TIOParams() { SetDefaultParams(); }

// A bitmap keeps its resolution through resets; a new one starts at the process default.
TIOParams::TIOParams(TLMBitmap* owner) : FOwnerBitmap(owner) {
  // Must be set before SetDefaultParams, which saves the resolution of a bitmap's record and puts
  // it back; otherwise a new record would start at 0.
  FDpiX = GlobalSettings().DefaultDpiX;
  FDpiY = GlobalSettings().DefaultDpiY;
  SetDefaultParams();
}

TIOParams::TIOParams(TLumoraIO* owner, std::function<TIOImageSize()> attachedImageSize)
    : FOwnerIO(owner), FAttachedImageSize(std::move(attachedImageSize)) {
  // This already calls attachedImageSize, so the callback must be usable while the owner is still
  // constructing its record.
  SetDefaultParams();
}

TIOParams::~TIOParams() = default;

TLMAnnotationBlock& TIOParams::ImagingAnnot() {
  // The reference handed out lasts only while the block exists: a reset of the annotations, or
  // Assign from a record without the block, destroys it.
  if (!FImagingAnnot) FImagingAnnot.emplace();
  return *FImagingAnnot;
}

TLMDicomTags& TIOParams::DicomTags() {
  if (!FDicomTags) FDicomTags.emplace();
  return *FDicomTags;
}

TLMBitmap& TIOParams::EnsureExifThumbnail() {
  if (!FExifThumbnail) FExifThumbnail = std::make_unique<TLMBitmap>();
  return *FExifThumbnail;
}

TLMICC& TIOParams::InputProfile() {
  if (!FInputProfile) FInputProfile.emplace();
  return *FInputProfile;
}

TLMICC& TIOParams::OutputProfile() {
  // The sRGB bytes are loaded only when the profile is created, so a profile copied in by Assign
  // or changed by the caller is kept.
  if (!FOutputProfile) FOutputProfile.emplace().LoadSRGB();
  return *FOutputProfile;
}

TLMICC& TIOParams::DefaultProfile() {
  if (!FDefaultProfile) FDefaultProfile.emplace();
  return *FDefaultProfile;
}

// ---------------------------------------------------------------------------------------------
// Mirrored fields

void TIOParams::SetDpiX(std::int32_t value) {
  FDpiX = value;
  Exif.XResolution = value;
}

void TIOParams::SetDpiY(std::int32_t value) {
  FDpiY = value;
  Exif.YResolution = value;
}

void TIOParams::SetImageIndex(std::int32_t value) {
  // Each codec looks at its own copy, so writing one of these fields directly would leave the
  // others with the old index.
  FImageIndex = TiffImageIndex = GifImageIndex = DcxImageIndex = IcoImageIndex = CurImageIndex = value;
}

void TIOParams::SetImageCount(std::int32_t value) {
  FImageCount = TiffImageCount = GifImageCount = AviFrameCount = MediaFrameCount = value;
}

void TIOParams::SetGetThumbnail(bool value) {
  // SetSizeHint calls this first and then gives the camera-raw and Windows-Imaging copies values
  // of their own, so the copies can differ from FGetThumbnail.
  FGetThumbnail = JpegGetExifThumbnail = RawGetExifThumbnail = WicGetThumbnail = value;
}

void TIOParams::SetEnableAdjustOrientation(bool value) {
  FEnableAdjustOrientation = TiffAdjustOrientation = JpegAdjustOrientation = value;
}

// ---------------------------------------------------------------------------------------------
// Resets and copies

void TIOParams::SetDefaultParams() {
  // Saved here because the next statement sets both to 0.
  const std::int32_t ownDpiX = FDpiX, ownDpiY = FDpiY;
  // Resets everything in the base class, including the optional annotation block, DICOM tags and
  // profiles. Members of TIOParams itself are not reached: the dictionary and thumbnail are
  // cleared separately below, and the owner stays.
  static_cast<TIOParamsFields&>(*this) = TIOParamsFields{};
  FDictionary.Clear();
  FExifThumbnail.reset();

  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  const TIOParamDefaults& defaults = settings.IOParamDefaults;
  // Goes through the setter so that the TIFF and JPEG copies follow.
  SetEnableAdjustOrientation(defaults.EnableAdjustOrientation);
  JpegDctMethod = defaults.JpegDctMethod;
  JpegQuality = TiffJpegQuality = HdpQuality = defaults.Quality;
  JpegScale = defaults.JpegScale;
  const auto& flags = defaults.OtherLoaderFlags;
  RawHalfSize = flags[lfRawHalfSize];
  RawGetEmbeddedPreview = flags[lfRawGetEmbeddedPreview];
  RawGetExifThumbnail = flags[lfRawGetExifThumbnail];
  RawAutoAdjustColors = flags[lfRawAutoAdjustColors];
  RawUseCameraWB = flags[lfRawUseCameraWB];
  RawQuickInterpolate = flags[lfRawQuickInterpolate];
  RawFourColorRGB = flags[lfRawFourColorRGB];
  RawUseAutoWB = flags[lfRawUseAutoWB];
  PsdLoadLayers = flags[lfPsdLoadLayers];
  EnsureFileFormatsRegistered();  // the library's start-up sets the codec hooks copied here
  GifLzwDecompress = settings.GifLzwDecompress;
  GifLzwCompress = settings.GifLzwCompress;
  TiffLzwDecompress = settings.TiffLzwDecompress;
  TiffLzwCompress = settings.TiffLzwCompress;
  TgaDate = LocalToday();

  // Stays 0 × 0 for a record without an owner.
  TIOImageSize size;
  try {
    if (FOwnerBitmap != nullptr)
      size = {FOwnerBitmap->Width(), FOwnerBitmap->Height()};
    else if (FOwnerIO != nullptr && FAttachedImageSize)
      size = FAttachedImageSize();
  } catch (...) {
    size = {};  // an owner whose image cannot tell its size gives 0 × 0
  }
  Width = size.Width;
  Height = size.Height;

  if (FOwnerBitmap != nullptr) {
    // The setters are needed even though the values are the old ones: the EXIF resolution was
    // reset with the other fields and has to match again.
    SetDpiX(ownDpiX);
    SetDpiY(ownDpiY);
  } else {
    SetDpiX(settings.DefaultDpiX);
    SetDpiY(settings.DefaultDpiY);
  }
}

void TIOParams::ResetInfo(std::uint8_t parts) {
  // kResetAll has no bit set and would match none of the tests below, so it is turned into the set
  // of all flags.
  if (parts == kResetAll) parts = 0xFF;
  if (parts & kResetIPTC) IPTC.Clear();
  if (parts & kResetAnnotations) {
    FImagingAnnot.reset();
    ImageAnnot.Clear();
  }
  // What happens to the markers depends on a second flag: 0x20 alone keeps the APP2 segments,
  // while 0x28, which also drops the input profile, clears the whole list.
  if (parts & kResetMarkers) {
    if (parts & kResetInputProfile)
      JpegMarkers.Clear();
    else
      JpegMarkers.KeepOnly({kJpegMarkerAPP2});  // the ICC profile travels as APP2 segments
  }
  if (parts & kResetExif) {
    Exif = TIOExifData{};
    // A fresh block has resolution 0, so the mirrored values are written back. The orientation is
    // kept outside the block and needs its own reset.
    Exif.XResolution = FDpiX;
    Exif.YResolution = FDpiY;
    FOrientation = 1;
    FExifThumbnail.reset();
  }
  if (parts & kResetDicom) {
    FDicomTags.reset();
    // These two come from the tags and must not outlive them.
    DicomWindowCenter = DicomWindowWidth = 0;
  }
  if (parts & kResetStrings) {
    PngTextKeys.clear();
    PngTextValues.clear();
    GifComments.clear();
    PxmComments.clear();
    TiffDocumentName.clear();
    TiffImageDescription.clear();
    TiffPageName.clear();
  }
  if (parts & kResetXmp) Xmp.clear();
  // The output and default profiles are left alone; only SetDefaultParams drops them.
  if (parts & kResetInputProfile) FInputProfile.reset();
}

void TIOParams::Assign(const TIOParams& source) {
  if (&source == this) return;
  // Copies only the base part, where the optional blocks copy by value. The owner pointers and the
  // size callback are in TIOParams and so keep pointing at this record's own owner.
  static_cast<TIOParamsFields&>(*this) = source;
  FDictionary.Assign(source.FDictionary);
  // Each record owns its thumbnail, so the picture is duplicated; a source without one frees the
  // thumbnail held here.
  FExifThumbnail = source.FExifThumbnail ? std::make_unique<TLMBitmap>(*source.FExifThumbnail) : nullptr;
  GifLzwDecompress = source.GifLzwDecompress;
  GifLzwCompress = source.GifLzwCompress;
  TiffLzwDecompress = source.TiffLzwDecompress;
  TiffLzwCompress = source.TiffLzwCompress;
}

void TIOParams::AssignCompressionInfo(const TIOParams& source) {
  // TIOMultiParams::Params relies on this to seed a new frame's record. Size, resolution, palette
  // and metadata are not copied, so a new encoding field must be added here by hand to be carried
  // from frame to frame.
  BitsPerSample = source.BitsPerSample;
  SamplesPerPixel = source.SamplesPerPixel;
  // TIFF
  TiffCompression = source.TiffCompression;
  TiffPhotometric = source.TiffPhotometric;
  TiffPlanarConfig = source.TiffPlanarConfig;
  // The same field is the EXIF orientation, so that changes too.
  FOrientation = source.FOrientation;
  TiffLzwDecompress = source.TiffLzwDecompress;
  TiffLzwCompress = source.TiffLzwCompress;
  TiffJpegQuality = source.TiffJpegQuality;
  TiffJpegColorSpace = source.TiffJpegColorSpace;
  // GIF
  GifInterlaced = source.GifInterlaced;
  GifLzwDecompress = source.GifLzwDecompress;
  GifLzwCompress = source.GifLzwCompress;
  // JPEG writer
  JpegColorSpace = source.JpegColorSpace;
  JpegQuality = source.JpegQuality;
  JpegDctMethod = source.JpegDctMethod;
  JpegSubsampling = source.JpegSubsampling;
  JpegOptimizeCoding = source.JpegOptimizeCoding;
  JpegSmoothing = source.JpegSmoothing;
  JpegProgressive = source.JpegProgressive;
  // BMP, PNG, PCX, Targa, JPEG 2000
  BmpVersion = source.BmpVersion;
  BmpCompression = source.BmpCompression;
  BmpHandleAlpha = source.BmpHandleAlpha;
  PngInterlaced = source.PngInterlaced;
  PngFilter = source.PngFilter;
  PngCompression = source.PngCompression;
  PcxVersion = source.PcxVersion;
  PcxCompression = source.PcxCompression;
  TgaCompressed = source.TgaCompressed;
  J2000ColorSpace = source.J2000ColorSpace;
  J2000Rate = source.J2000Rate;
}

void TIOParams::AssignMetadata(const TIOParams& source) {
  if (&source == this) return;
  SetDpiX(source.FDpiX);
  SetDpiY(source.FDpiY);
  ReadMetadata = source.ReadMetadata;
  JpegMarkers = source.JpegMarkers;
  IPTC = source.IPTC;
  Xmp = source.Xmp;
  // Replaces the whole block, including the resolution SetDpiX and SetDpiY have just written, so
  // the EXIF resolution ends up as the source's own numbers.
  Exif = source.Exif;
  FOrientation = source.FOrientation;
  FExifThumbnail = source.FExifThumbnail ? std::make_unique<TLMBitmap>(*source.FExifThumbnail) : nullptr;
  ImageAnnot = source.ImageAnnot;
  FImagingAnnot = source.FImagingAnnot;
  FInputProfile = source.FInputProfile;
}

// ---------------------------------------------------------------------------------------------
// Size hint and frame delay

bool TIOParams::SetSizeHint(std::int32_t width, std::int32_t height, bool fast) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  const TIOParamDefaults& defaults = settings.IOParamDefaults;
  const bool hasSize = width >= 1 && height >= 1;
  // False without a size, so no limit counts as met when either side is below 1.
  const auto within = [&](std::int32_t maxWidth, std::int32_t maxHeight) {
    return hasSize && width <= maxWidth && height <= maxHeight;
  };

  // Without a size, the JPEG scale, the DCT method and the first two camera-raw switches return to
  // the process defaults, while the thumbnail switches go off.
  JpegScale = hasSize ? TJpegScale::jsAuto : defaults.JpegScale;
  // Must come before the two assignments below that give RawGetExifThumbnail and WicGetThumbnail
  // their own limits, since the setter overwrites both. A fast hint of 130 × 90 fails here but
  // passes the 150 × 100 camera-raw limit.
  SetGetThumbnail(fast && within(120, 120));
  // The quick transform is taken up to a sum of 499: 320 × 179 gets it, 300 × 200 gets the
  // default. The sum is formed in 64 bits so that two large sides cannot overflow.
  JpegDctMethod = hasSize && std::int64_t{width} + height <= 499 ? TJpegDctMethod::dctIntFast : defaults.JpegDctMethod;
  Width = width;
  Height = height;
  // With a size the limit alone decides, so a hint above 1400 on either side turns half size off
  // even when the default has it on.
  RawHalfSize = hasSize ? within(1400, 1400) : defaults.OtherLoaderFlags[lfRawHalfSize];
  RawGetEmbeddedPreview = hasSize ? within(settings.PreviewSizeWidth, settings.PreviewSizeHeight)
                                  : defaults.OtherLoaderFlags[lfRawGetEmbeddedPreview];
  RawGetExifThumbnail = fast && within(150, 100);
  SizeHintMode = hasSize ? -1 : 0;
  // Unlike the other thumbnail switches, this one does not depend on fast.
  WicGetThumbnail = within(settings.EmbeddedPreviewSize, settings.EmbeddedPreviewSize);
  return WicGetThumbnail;
}

std::int32_t TIOParams::FrameDelay() const {
  switch (FileType) {
    case fiGIF:
      // Hundredths of a second to milliseconds, 7 giving 70. The product is a double, so a huge
      // stored delay is clamped instead of overflowing.
      return clamp_to_int32(GifDelayTime * 10.0);
    case fiAVI:
      return delay_of_rate(AviFrameRate);
    case fiWMV:
    case fiMPEG:
      return delay_of_rate(MediaFrameRate);
    case fiDICOM: {
      // Reads the optional directly because DicomTags() would create the tags, which a const
      // method must not do.
      if (!FDicomTags) return 0;
      // The cine rate wins over the display rate, and the frame time is the last resort. A rate
      // that is not above 0 falls through to the next; a cine rate of 30 gives 33 ms.
      if (const double cineRate = FDicomTags->Number(0x0018, 0x0040); cineRate > 0) return delay_of_rate(cineRate);
      if (const double displayRate = FDicomTags->Number(0x0008, 0x2144); displayRate > 0)
        return delay_of_rate(displayRate);
      return clamp_to_int32(FDicomTags->Number(0x0018, 0x1063));  // frame time, milliseconds
    }
    default:
      return 0;
  }
}

// ---------------------------------------------------------------------------------------------
// Descriptions

namespace {

std::string format_detail(const TIOParams& p) {
  // The tables are indexed by the stored field values, so their order is fixed: TiffCompression 5
  // is "LZW".
  static constexpr const char* kTiffCompression[] = {"Uncompressed", "Huffman", "Group 3 Fax", "Group 3 Fax 2D",
                                                     "Group 4 Fax", "LZW", "Jpeg v5", "Jpeg",
                                                     "PackBits RLE", "ZIP", "Deflate"};
  static constexpr const char* kBmpVersion[] = {"v1", "v3", "OS/2 v1", "OS/2 v2"};
  static constexpr const char* kJpegColorSpace[] = {"", "Gray Scale", "YCbCr", "CMYK", "YCbCrK"};
  static constexpr const char* kJ2000ColorSpace[] = {"Gray Scale", "RGB", "YCbCr"};
  const auto pick = [](const auto& table, unsigned index) -> std::string {
    // A value beyond the table gives no detail instead of reading past its end, as for BmpVersion
    // 4 and 5.
    return index < std::size(table) ? table[index] : "";
  };
  switch (p.FileType) {
    case fiTIFF:
      return pick(kTiffCompression, p.TiffCompression);
    case fiGIF:
      return p.GifInterlaced ? "Interlaced" : "";
    case fiJPEG:
      return pick(kJpegColorSpace, static_cast<unsigned>(p.JpegColorSpace));
    case fiPCX:
      return p.PcxCompression == 0 ? "Uncompressed" : "";
    case fiBMP:
      return pick(kBmpVersion, p.BmpVersion);
    case fiPNG:
      return p.PngInterlaced ? "Interlaced" : "";
    case fiTGA:
      return p.TgaCompressed ? "Compressed" : "Uncompressed";
    case fiJP2:
    case fiJ2K:
      return pick(kJ2000ColorSpace, p.J2000ColorSpace);
    case fiCameraRaw:
      // The length is counted in UTF-16 units, not bytes, so accented letters do not use up the
      // limit faster. A longer name is left out whole, not cut.
      return Utf8ToUtf16(p.RawCameraName).size() <= 15 ? p.RawCameraName : "";
    default:
      return "";
  }
}

}  // namespace

std::string TIOParams::FormatDescription() const {
  const TLMFileFormatInfo* info = LookupFormatById(FileType);
  if (info == nullptr) return {};
  const std::string extension = upper_ascii(info->DefaultExtension);
  const std::string detail = format_detail(*this);
  // Handled apart so that no blank stands before the bracket: "(PNG)" against "(PNG Interlaced)".
  if (detail.empty()) return info->DisplayName + " (" + extension + ")";
  return info->DisplayName + " (" + extension + " " + detail + ")";
}

std::string TIOParams::SizeDescription() const {
  std::string result;
  if (StoredWidth != 0 && StoredHeight != 0)
    result = std::to_string(StoredWidth) + " x " + std::to_string(StoredHeight) + " " + LocalizedWord(kWordPixels);
  result += ", ";
  // Returned early as a bit depth, in place of a 15-digit count of colours.
  if (SamplesPerPixel == 3 && BitsPerSample == 16) return result + "48 bit " + LocalizedWord(kWordColors);

  constexpr double kTrueColor = 16777216.0;
  const std::int64_t bits = std::int64_t{SamplesPerPixel} * BitsPerSample;
  // Four samples of 8 bits count as 2^24 colours, not 2^32. Otherwise the count is 2 to the number
  // of bits: 1 × 8 gives 256. Above 1023 bits the power no longer fits a double and becomes
  // infinity, shown as "INF"; the lower bound keeps the cast to int in range.
  const double colors = SamplesPerPixel == 4 && BitsPerSample == 8 ? kTrueColor
                        : bits > 1023                             ? std::numeric_limits<double>::infinity()
                                                                  : std::ldexp(1.0, static_cast<int>(std::max<std::int64_t>(bits, -1100)));
  // The short form is for English only; other languages get the full number, grouped as 16,777,216
  // with the locale's separator.
  const std::string count = colors == kTrueColor && IsMessageLanguageEnglish() ? "16M" : grouped_count(colors);
  return result + count + " " + LocalizedWord(kWordColors);
}

// ---------------------------------------------------------------------------------------------
// Holder for bitmaps

namespace {

void destroy_params(TIOParams* record) { std::unique_ptr<TIOParams> owned(record); }
// Assign leaves the owner alone, so a copied record still belongs to the bitmap it was made for.
void copy_params(TIOParams& dest, const TIOParams& source) { dest.Assign(source); }
constexpr TIOParamsHolder::TOps kHolderOps{&destroy_params, &copy_params};

}  // namespace

TIOParamsHolder NewBitmapParams(TLMBitmap& owner) {
  // release() passes ownership to the holder, which needs destroy_params to free the record. The
  // constructor asks owner for its width and height, so the bitmap must be able to answer by then.
  return TIOParamsHolder(std::make_unique<TIOParams>(&owner).release(), &kHolderOps);
}

}  // namespace lumora
