// The input/output parameter record, TIOParams: before a save it holds the encoding choices
// (quality, compression, bit depth, colour space), after a load what was read (size, bit depth,
// resolution, format, frame index and count, metadata). One belongs to each TLumoraIO and,
// optionally, one to each TLMBitmap. Every codec reads and writes only the fields of its own
// format plus the common fields.
//
// Layout: TIOParamsFields holds every field that copies by value (all format groups, also of
// formats without a codec here, and the metadata containers); TIOParams adds the owner, the
// dictionary, the EXIF thumbnail image and the codec hooks. Invariants:
//  - a few common fields are mirrored into per-format copies by their setters (ImageIndex,
//    ImageCount, GetThumbnail, EnableAdjustOrientation, DpiX/DpiY into the EXIF resolution); the
//    TIFF and EXIF orientation are one value;
//  - objects "created on demand" (second annotation block, DICOM tags, the three ICC profiles,
//    the EXIF thumbnail) are absent until first asked for, and copies never share them;
//  - setters do not validate: codecs clamp or reject values themselves.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "image/lmdictionary.h"
#include "image/lmpixelformats.h"
#include "image/lmsettings.h"
#include "image/lmtypes.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "io/lmmakernote.h"
#include "image/lmicc.h"
#include "io/lmmetadata.h"

namespace lumora {

class TLumoraIO;
class TStream;

// Colour space of a JPEG file. Values are stored: keep the order.
enum class TJpegColorSpace : std::uint8_t { jcsRGB, jcsGray, jcsYCbCr, jcsCMYK, jcsYCbCrK };
static_assert(static_cast<int>(TJpegColorSpace::jcsYCbCrK) == 4);

// Row filters offered to the PNG encoder. Values are stored: keep the order.
enum class TPngFilter : std::uint8_t { pfNone, pfSub, pfPaeth, pfUp, pfAverage, pfAll };
static_assert(static_cast<int>(TPngFilter::pfAll) == 5);

// Seconds since 1970-01-01 UTC.
using TLMDateTime = std::chrono::sys_seconds;
// The start of today in local civil time, held as if it were UTC (dates of file formats carry no zone).
TLMDateTime LocalToday();

// Parts of the record that ResetInfo clears; 0 means all.
inline constexpr std::uint8_t kResetAll = 0x00;
inline constexpr std::uint8_t kResetAnnotations = 0x01;
inline constexpr std::uint8_t kResetDicom = 0x02;
inline constexpr std::uint8_t kResetExif = 0x04;
inline constexpr std::uint8_t kResetInputProfile = 0x08;
inline constexpr std::uint8_t kResetIPTC = 0x10;
inline constexpr std::uint8_t kResetMarkers = 0x20;
inline constexpr std::uint8_t kResetXmp = 0x40;
inline constexpr std::uint8_t kResetStrings = 0x80;

// Value that marks an EXIF rational as absent for the three fields that can be legitimately
// negative (brightness, exposure bias, maximum aperture); other absent numbers are -1.
inline constexpr double kExifAbsentSigned = -1000;

// The EXIF block: camera, exposure and GPS data as stored under their TIFF tags. A number equal
// to its absent value (-1, or kExifAbsentSigned) is not written; strings are written when not
// empty. The orientation is kept by TIOParams (it is also the TIFF orientation).
struct TIOExifData {
  bool HasData = false;
  // Main directory.
  std::string ImageDescription, Make, Model, DateTime, Software, Artist, Copyright;
  std::string XPTitle, XPComment, XPAuthor, XPKeywords, XPSubject;  // UTF-16 in files
  double XResolution = 0, YResolution = 0;
  std::int32_t ResolutionUnit = 2;
  std::int32_t Rating = -1;
  std::int32_t YCbCrPositioning = 0;
  std::array<double, 2> WhitePoint = {-1, -1};
  std::array<double, 6> PrimaryChromaticities = {-1, -1, -1, -1, -1, -1};
  std::array<double, 3> YCbCrCoefficients = {-1, -1, -1};
  std::array<double, 6> ReferenceBlackWhite = {-1, -1, -1, -1, -1, -1};
  // EXIF directory.
  double ExposureTime = -1, FNumber = -1, CompressedBitsPerPixel = -1, ShutterSpeedValue = -1;
  double ApertureValue = -1, SubjectDistance = -1, FocalLength = -1;
  double FocalPlaneXResolution = -1, FocalPlaneYResolution = -1, ExposureIndex = -1;
  double DigitalZoomRatio = -1, Gamma = -1;
  double BrightnessValue = kExifAbsentSigned, ExposureBiasValue = kExifAbsentSigned;
  double MaxApertureValue = kExifAbsentSigned;
  std::int32_t ExposureProgram = -1, MeteringMode = -1, LightSource = -1, Flash = -1;
  std::int32_t ColorSpace = -1, ExifImageWidth = -1, ExifImageHeight = -1;
  std::int32_t FocalPlaneResolutionUnit = -1, SensingMethod = -1, FileSource = -1, SceneType = -1;
  std::int32_t CustomRendered = -1, ExposureMode = -1, WhiteBalance = -1, FocalLengthIn35mmFilm = -1;
  std::int32_t SceneCaptureType = -1, GainControl = -1, Contrast = -1, Saturation = -1;
  std::int32_t Sharpness = -1, SubjectDistanceRange = -1;
  std::array<std::int32_t, 2> ISOSpeedRatings = {0, 0};  // 0: absent
  std::array<std::int32_t, 4> SubjectArea = {-1, -1, -1, -1};
  std::array<std::int32_t, 2> SubjectLocation = {-1, -1};
  std::string ExifVersion = "0220", FlashPixVersion;
  std::string DateTimeOriginal, DateTimeDigitized, SubsecTime, SubsecTimeOriginal, SubsecTimeDigitized;
  std::string RelatedSoundFile, ImageUniqueID, CameraOwnerName, BodySerialNumber;
  std::string LensMake, LensModel, LensSerialNumber;
  std::string ComponentsConfiguration;  // the 4 component codes (1 2 3 0: Y Cb Cr); empty when absent
  std::string UserComment;
  std::string UserCommentCode;  // 8-byte character-code prefix; empty stands for "UNICODE" and a 0
  TLMTagsHandler MakerNote;  // the maker note as read, and its entries
  // Interoperability directory.
  std::string InteropIndex, InteropVersion = "0100";
  std::int32_t RelatedImageWidth = -1, RelatedImageHeight = -1;  // -1: absent
  // GPS directory.
  std::string GpsVersionID;  // "2.2.0.0"; the GPS directory is written only when not empty
  std::string GpsLatitudeRef, GpsLongitudeRef, GpsAltitudeRef, GpsDestLatitudeRef, GpsDestLongitudeRef;
  std::array<double, 3> GpsLatitude = {}, GpsLongitude = {}, GpsDestLatitude = {}, GpsDestLongitude = {};
  std::array<double, 3> GpsTimeStamp = {};
  double GpsAltitude = 0, GpsDOP = 0;
  std::string GpsSatellites, GpsStatus, GpsMeasureMode, GpsMapDatum, GpsDateStamp;
  std::string GpsSpeedRef, GpsTrackRef, GpsImgDirectionRef, GpsDestBearingRef, GpsDestDistanceRef;
  double GpsSpeed = 0, GpsTrack = 0, GpsImgDirection = 0, GpsDestBearing = 0, GpsDestDistance = 0;

  friend bool operator==(const TIOExifData&, const TIOExifData&) = default;
};

// Width and height of the image a record's owner holds.
struct TIOImageSize {
  int Width = 0;
  int Height = 0;
  friend bool operator==(const TIOImageSize&, const TIOImageSize&) = default;
};

// Every field of the record that copies by value, with its default (see SetDefaultParams).
class TIOParamsFields {
public:
  // ---- common ----
  std::string FileName;            // file last read or written; empty for streams
  TIOFormatId FileType = fiUnknown;  // format of the last read or write
  std::int32_t Width = 0, Height = 0;  // before a JPEG load also the requested size
  std::int32_t StoredWidth = 0, StoredHeight = 0;
  std::int32_t BitsPerSample = 8;
  std::int32_t SamplesPerPixel = 3;
  std::vector<TRGB> ColorMap;      // palette read from or written to the file
  bool ReadMetadata = true;        // parse EXIF, IPTC, XMP and similar blocks while reading
  bool IsResource = false;         // BMP data without its 14-byte file header
  bool IsNativePixelFormat = false;
  // Readers may apply an embedded colour profile to the pixels (when the settings'
  // ApplyColorProfiles is on); off, they deliver the pixels as stored and leave the profile with the
  // image: for pictures stored again with their profile, and for views that apply it to the
  // reduced picture they keep. A request of the caller's, not stored in the persistent form.
  bool ColorManagement = true;

  // ---- JPEG ----
  TJpegColorSpace JpegColorSpace = TJpegColorSpace::jcsYCbCr;
  std::int32_t JpegQuality = 80;
  TJpegDctMethod JpegDctMethod = TJpegDctMethod::dctIntSlow;
  std::uint8_t JpegSubsampling = 1;  // 0 = 2×1, 1 = 2×2, 2 = 1×1
  bool JpegOptimizeCoding = false;
  std::int32_t JpegSmoothing = 0;
  bool JpegProgressive = false;
  TJpegScale JpegScale = TJpegScale::jsFullSize;
  std::int32_t JpegScaleUsed = 1;
  std::int32_t JpegWarningCount = 0, JpegLastMessageCode = 0;
  bool JpegAdjustOrientation = false;  // mirror of EnableAdjustOrientation
  bool JpegGetExifThumbnail = false;   // mirror of GetThumbnail
  TLMMarkerList JpegMarkers;

  // ---- BMP ----
  std::uint8_t BmpVersion = 1;  // 0 "v1", 1 "v3", 2 "OS/2 v1", 3 "OS/2 v2", 4 and 5 the 108/124-byte headers
  std::uint8_t BmpCompression = 0;  // 0 none, 1 run-length
  bool BmpHandleAlpha = false;

  // ---- PNG ----
  bool PngInterlaced = false;
  TRGB PngBackground;
  TPngFilter PngFilter = TPngFilter::pfNone;
  std::int32_t PngCompression = 5;
  std::vector<std::string> PngTextKeys, PngTextValues;

  // ---- GIF ----
  std::string GifVersion = "GIF89a";
  std::int32_t GifImageIndex = 0, GifImageCount = 0;  // mirrors of ImageIndex, ImageCount
  std::int32_t GifXPos = 0, GifYPos = 0;
  std::int32_t GifDelayTime = 0;  // hundredths of a second
  bool GifHasTranspColor = false;
  TRGB GifTranspColor;
  bool GifInterlaced = false;
  std::int32_t GifScreenWidth = 0, GifScreenHeight = 0;
  TRGB GifBackground;
  std::int32_t GifAspectRatio = 0;
  std::vector<std::string> GifComments;
  std::uint8_t GifDisposal = 2;
  bool GifRawFrame = false;  // read the frame alone instead of composing the animation

  // ---- TIFF ----
  std::uint8_t TiffCompression = 0;  // 0 "Uncompressed" ... 10 "Deflate" (FormatDescription)
  std::int32_t TiffImageIndex = 0, TiffImageCount = 0;  // mirrors of ImageIndex, ImageCount
  std::uint32_t TiffNewSubfileType = 0;
  std::uint8_t TiffPhotometric = 2;
  std::int32_t TiffPlanarConfig = 1;
  std::int32_t TiffXPos = 0, TiffYPos = 0;
  std::string TiffDocumentName, TiffImageDescription, TiffPageName;
  std::int32_t TiffPageNumber = -1, TiffPageCount = -1;
  std::int32_t TiffJpegQuality = 80;
  TJpegColorSpace TiffJpegColorSpace = TJpegColorSpace::jcsYCbCr;
  bool TiffAdjustOrientation = false;  // mirror of EnableAdjustOrientation
  std::vector<std::uint8_t> TiffPhotoshopResources, TiffImageSourceData;  // tags 34377, 37724
  std::int32_t TiffSubIfdIndex = -1, TiffTileIndex = -1;
  std::int32_t TiffFillOrder = 1;
  std::int32_t TiffZipCompression = 1;
  std::int32_t TiffStripCount = 0;
  std::uint8_t TiffByteOrder = 1;  // of the file read: 1 little-endian ("II"), 0 big-endian
  bool TiffBigTiff = false;

  // ---- PCX and multi-page PCX ----
  std::uint8_t PcxVersion = 5;
  std::uint8_t PcxCompression = 1;  // 0 "Uncompressed", 1 run-length
  std::int32_t DcxImageIndex = 0;   // mirror of ImageIndex

  // ---- Targa ----
  std::int32_t TgaXPos = 0, TgaYPos = 0;
  bool TgaCompressed = true;
  std::string TgaImageId, TgaAuthor, TgaJobName;
  TLMDateTime TgaDate{};  // civil date and time (no time zone); today at reset
  TRGB TgaKeyColor;
  double TgaAspectRatio = 1.0;
  double TgaGamma = 2.2;
  bool TgaGrayLevel = false;

  // ---- icons and cursors ----
  std::int32_t IcoImageIndex = 0, CurImageIndex = 0;  // mirrors of ImageIndex
  std::array<TIOImageSize, 16> IcoSizes{};
  std::array<std::int32_t, 16> IcoBitCount{};
  TRGB IcoBackground = CreateRGB(255, 255, 255);
  std::int32_t CurXHotSpot = 0, CurYHotSpot = 0;
  TRGB CurBackground = CreateRGB(255, 255, 255);

  // ---- portable anymaps ----
  std::vector<std::string> PxmComments;

  // ---- JPEG 2000 ----
  std::uint8_t J2000ColorSpace = 1;  // 0 gray, 1 RGB, 2 YCbCr
  double J2000Rate = 1.0;            // compression rate, 1 = lossless

  // ---- PostScript and PDF pages (points) ----
  std::int32_t PsPaperWidth = 595, PsPaperHeight = 842;
  std::string PsTitle = "No Title";
  std::int32_t PdfPaperWidth = 595, PdfPaperHeight = 842;
  std::string PdfTitle = "No Title";

  // ---- DICOM ----
  double DicomWindowCenter = 0, DicomWindowWidth = 0;  // from the tags; 0 = none

  // ---- camera raw ----
  bool RawHalfSize = false;
  bool RawGetEmbeddedPreview = false;
  bool RawGetExifThumbnail = false;  // mirror of GetThumbnail
  bool RawAutoAdjustColors = false;
  bool RawUseCameraWB = true;
  bool RawQuickInterpolate = false;
  bool RawFourColorRGB = false;
  bool RawUseAutoWB = false;
  std::string RawCameraName;  // at most 15 characters are shown
  double RawGamma = 0.6, RawBrightness = 1.0;

  // ---- PSD, HD Photo ----
  bool PsdLoadLayers = false;
  std::int32_t HdpQuality = 80;

  // ---- video frames ----
  std::int32_t AviFrameCount = 0, MediaFrameCount = 0;  // mirrors of ImageCount
  double AviFrameRate = 0, MediaFrameRate = 0;           // frames per second

  // ---- Windows-Imaging formats and size hints ----
  bool WicGetThumbnail = false;  // mirror of GetThumbnail
  // -1 while a size hint is in force (see SetSizeHint), 0 otherwise.
  std::int32_t SizeHintMode = 0;

  // ---- metadata blocks ----
  TLMIPTCInfoList IPTC;
  std::string Xmp;  // the XMP packet
  TIOExifData Exif;
  TLMAnnotationBlock ImageAnnot;  // the library's own annotation block

  friend bool operator==(const TIOParamsFields&, const TIOParamsFields&) = default;

protected:
  std::int32_t FDpiX = 0, FDpiY = 0;
  std::int32_t FImageIndex = 0, FImageCount = 0;
  bool FGetThumbnail = false;
  bool FEnableAdjustOrientation = false;
  std::int32_t FOrientation = 1;  // EXIF orientation, also the TIFF orientation
  std::optional<TLMAnnotationBlock> FImagingAnnot;
  std::optional<TLMDicomTags> FDicomTags;
  std::optional<TLMICC> FInputProfile, FOutputProfile, FDefaultProfile;
};

class TIOParams : public TIOParamsFields {
public:
  // Signature and version of the persistent form.
  static constexpr const char* kStreamMagic = "LMIOPARAMSMAGIC";
  static constexpr std::int32_t kStreamVersion = 85;

  TIOParams();  // no owner
  explicit TIOParams(TLMBitmap* owner);
  // attachedImageSize answers the size of the component's attached image; it may raise.
  TIOParams(TLumoraIO* owner, std::function<TIOImageSize()> attachedImageSize);
  TIOParams(const TIOParams&) = delete;
  TIOParams& operator=(const TIOParams&) = delete;
  ~TIOParams();

  TLumoraIO* OwnerIO() const { return FOwnerIO; }
  TLMBitmap* OwnerBitmap() const { return FOwnerBitmap; }

  // ---- mirrored fields ----
  std::int32_t DpiX() const { return FDpiX; }
  std::int32_t DpiY() const { return FDpiY; }
  void SetDpiX(std::int32_t value);  // also the EXIF horizontal resolution
  void SetDpiY(std::int32_t value);
  std::int32_t ImageIndex() const { return FImageIndex; }
  void SetImageIndex(std::int32_t value);  // TIFF, GIF, DCX, icon and cursor indexes too
  std::int32_t ImageCount() const { return FImageCount; }
  void SetImageCount(std::int32_t value);  // TIFF, GIF, AVI and media frame counts too
  bool GetThumbnail() const { return FGetThumbnail; }
  void SetGetThumbnail(bool value);  // JPEG EXIF, camera-raw and Windows-Imaging switches too
  bool EnableAdjustOrientation() const { return FEnableAdjustOrientation; }
  void SetEnableAdjustOrientation(bool value);  // TIFF and JPEG copies too
  std::int32_t ExifOrientation() const { return FOrientation; }
  std::int32_t TiffOrientation() const { return FOrientation; }
  void SetExifOrientation(std::int32_t value) { FOrientation = value; }
  void SetTiffOrientation(std::int32_t value) { FOrientation = value; }

  // ---- owned objects ----
  TLMDictionary& Dictionary() { return FDictionary; }
  const TLMDictionary& Dictionary() const { return FDictionary; }
  std::int32_t ColorMapCount() const { return static_cast<std::int32_t>(ColorMap.size()); }
  void FreeColorMap() { ColorMap = {}; }
  TLMAnnotationBlock& ImagingAnnot();  // created on first use
  bool HasImagingAnnot() const { return FImagingAnnot.has_value(); }
  TLMDicomTags& DicomTags();  // created on first use
  const TLMDicomTags* DicomTagsOrNil() const { return FDicomTags ? &*FDicomTags : nullptr; }
  TLMBitmap* ExifThumbnail() const { return FExifThumbnail.get(); }
  TLMBitmap& EnsureExifThumbnail();
  void FreeExifThumbnail() { FExifThumbnail.reset(); }
  // ICC profiles, created on first use; the output profile starts as the built-in sRGB profile.
  TLMICC& InputProfile();
  TLMICC& OutputProfile();
  TLMICC& DefaultProfile();
  const TLMICC* InputProfileOrNil() const { return FInputProfile ? &*FInputProfile : nullptr; }
  void FreeInputProfile() { FInputProfile.reset(); }

  // Codec hooks, copied from the process-wide hooks at every reset.
  TLMGifLzwDecompressProc GifLzwDecompress;
  TLMGifLzwCompressProc GifLzwCompress;
  TLMTiffLzwDecodeProc TiffLzwDecompress;
  TLMTiffLzwEncodeProc TiffLzwCompress;

  // ---- operations ----
  // Every field to its default, the owned objects cleared or freed; Width and Height from the
  // owner's image; DpiX/DpiY the process default unless the owner is a bitmap (which keeps its
  // resolution).
  void SetDefaultParams();
  // Clears what a reader will refill; parts is a set of kReset... flags, 0 for all.
  void ResetInfo(std::uint8_t parts = kResetAll);
  // Deep copy of every field and owned object; the owner stays.
  void Assign(const TIOParams& source);
  // Copies only the encoding choices (used when re-saving frames with another frame's settings).
  void AssignCompressionInfo(const TIOParams& source);
  // Copies what describes the picture rather than how to encode it: resolution, the JPEG segments,
  // IPTC, XMP, the EXIF block with its thumbnail and orientation, the annotations, the input
  // profile and whether metadata was read. Used to store a picture read elsewhere with this
  // record's encoding choices.
  void AssignMetadata(const TIOParams& source);
  // Prepares the record for loading a reduced picture of about width × height (no size: either
  // below 1). Returns whether the Windows-Imaging thumbnail is asked for.
  bool SetSizeHint(std::int32_t width, std::int32_t height, bool fast);
  // Display duration of one frame in milliseconds (GIF, AVI, WMV/MPEG, DICOM; others 0).
  std::int32_t FrameDelay() const;
  // "<display name> (<EXT> <detail>)" of FileType; empty for an unknown FileType.
  std::string FormatDescription() const;
  // "<w> x <h> pixels, <colours> Colors" in the current language.
  std::string SizeDescription() const;

  // The record's own persistent form, zlib-compressed. Loading raises ELMException for a stream
  // that is not one ("Invalid TIOParams stream. ...") and EReadError for a damaged one; the record
  // is unchanged after a failure. The stream is left right after the compressed data.
  void SaveToStream(TStream& stream) const;
  void LoadFromStream(TStream& stream);
  void SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName);

private:
  friend class TIOParamsStreamer;

  TLumoraIO* FOwnerIO = nullptr;
  TLMBitmap* FOwnerBitmap = nullptr;
  std::function<TIOImageSize()> FAttachedImageSize;
  TLMDictionary FDictionary;
  std::unique_ptr<TLMBitmap> FExifThumbnail;
};

// A TIOParamsHolder owning a new record that belongs to owner (for TLMBitmap::SetParamsEnabled).
TIOParamsHolder NewBitmapParams(TLMBitmap& owner);

}  // namespace lumora
