// Reader and writer around libjpeg. Each call owns one libjpeg object with its error manager and
// stream manager; libjpeg's fatal errors arrive as ELMJpegException and end in the abort flag here.
//
// Rows go straight between libjpeg and the image wherever no conversion of ours is needed: libjpeg
// writes and reads the image's blue-green-red order itself (JCS_EXT_BGR), also from gray files
// into 24-bit images. Colour-managed RGB and YCbCr rows are converted in place in the image's rows;
// only CMYK into 24-bit images and colour-managed gray pass a row buffer.
#include "codecs/jpegfilt.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include <jpeglib.h>

#include "codecs/exiforientation.h"
#include "codecs/jpegerror.h"
#include "codecs/jpegexif.h"
#include "codecs/jpegmarkers.h"
#include "codecs/jpegmetadata.h"
#include "codecs/jpegstreams.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodelimits.h"
#include "image/lmsampleconvert.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmdetect.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;
using enum TJpegColorSpace;
using enum TLMSampleFormat;

constexpr int kMaxScaleShift = 3;             // 1/8, the smallest reduction libjpeg decodes
constexpr int kThumbnailFallbackSize = 300;   // requested size when an EXIF thumbnail is missing
constexpr int kMaxDensity = 65535;

// ---- libjpeg objects ------------------------------------------------------------------------------

class TDecompressor {
public:
  explicit TDecompressor(TProgressRec& progress) : FErrors(progress) {
    FInfo.err = FErrors.Record();
    jpeg_create_decompress(&FInfo);
  }
  TDecompressor(const TDecompressor&) = delete;
  TDecompressor& operator=(const TDecompressor&) = delete;
  ~TDecompressor() { jpeg_destroy_decompress(&FInfo); }

  jpeg_decompress_struct& Info() { return FInfo; }
  const TJpegErrorManager& Errors() const { return FErrors; }

private:
  TJpegErrorManager FErrors;
  jpeg_decompress_struct FInfo{};
};

class TCompressor {
public:
  explicit TCompressor(TProgressRec& progress) : FErrors(progress) {
    FInfo.err = FErrors.Record();
    jpeg_create_compress(&FInfo);
  }
  TCompressor(const TCompressor&) = delete;
  TCompressor& operator=(const TCompressor&) = delete;
  ~TCompressor() { jpeg_destroy_compress(&FInfo); }

  jpeg_compress_struct& Info() { return FInfo; }

private:
  TJpegErrorManager FErrors;
  jpeg_compress_struct FInfo{};
};

J_DCT_METHOD dct_method_of(TJpegDctMethod method) {
  switch (method) {
    case TJpegDctMethod::dctIntFast: return JDCT_IFAST;
    case TJpegDctMethod::dctFloat: return JDCT_FLOAT;
    case TJpegDctMethod::dctIntSlow: break;
  }
  return JDCT_ISLOW;
}

void complement(std::uint8_t* samples, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint8_t>(255 - samples[i]);
}

// ---- reading ----------------------------------------------------------------------------------------

// The colour space a caller knows the data to be in, where the component count agrees with it.
J_COLOR_SPACE coded_color_space(TJpegColorSpace space, J_COLOR_SPACE guessed) {
  switch (space) {
    case jcsRGB: return guessed == JCS_YCbCr ? JCS_RGB : guessed;
    case jcsYCbCr: return guessed == JCS_RGB ? JCS_YCbCr : guessed;
    case jcsCMYK: return guessed == JCS_YCCK ? JCS_CMYK : guessed;
    case jcsYCbCrK: return guessed == JCS_CMYK ? JCS_YCCK : guessed;
    case jcsGray: break;
  }
  return guessed;
}

// How decoded rows reach the image.
struct TOutputPlan {
  TLMPixelFormat Target = lm24RGB;
  J_COLOR_SPACE OutSpace = JCS_EXT_BGR;
  bool Buffered = false;                  // rows go through a buffer and ConvertSamples
  TLMSampleFormat BufferFormat = sfBGR24;
  bool Complement = false;                // CMYK samples are ink amounts
  bool Managed = false;                   // the rows are converted through the input profile
};

// Whether the file's samples keep their own layout in the image (no colour to manage).
bool delivered_natively(J_COLOR_SPACE file, const TJpegReadOptions& options) {
  switch (file) {
    case JCS_GRAYSCALE:
    case JCS_CMYK:
    case JCS_YCCK: return options.NativePixelFormat;
    case JCS_YCbCr: return options.KeepYCbCr;
    default: return false;
  }
}

// The layout in which rows meet the input profile: RGB and YCbCr files are decoded to the image's
// own blue-green-red rows and converted there.
TLMSampleFormat managed_layout(J_COLOR_SPACE file) {
  switch (file) {
    case JCS_GRAYSCALE: return sfGray8;
    case JCS_CMYK:
    case JCS_YCCK: return sfCMYK32Inverted;
    default: return sfBGR24;
  }
}

TOutputPlan plan_output(J_COLOR_SPACE file, const TJpegReadOptions& options, bool managed) {
  TOutputPlan plan;
  plan.Managed = managed;
  switch (file) {
    case JCS_GRAYSCALE:
      if (options.NativePixelFormat)
        plan = {.Target = lm8g, .OutSpace = JCS_GRAYSCALE};
      else if (managed)
        plan = {.OutSpace = JCS_GRAYSCALE, .Buffered = true, .BufferFormat = sfGray8, .Managed = true};
      break;
    case JCS_CMYK:
    case JCS_YCCK:
      plan.OutSpace = JCS_CMYK;
      plan.Complement = options.InvertedCMYK;
      if (options.NativePixelFormat) {
        plan.Target = lmCMYK;
      } else {
        plan.Buffered = true;
        plan.BufferFormat = sfCMYK32Inverted;
      }
      break;
    case JCS_YCbCr:
      if (options.KeepYCbCr) plan.OutSpace = JCS_YCbCr;
      break;
    default:  // JCS_RGB
      break;
  }
  return plan;
}

// ScanLineEx views of consecutive rows, freed again on every path.
class THeldRows {
public:
  THeldRows(TLMBitmap& bitmap, int first, int count) : FBitmap(bitmap), FFirst(first), FCount(count) {
    for (int i = 0; i < count; ++i) FRows[i] = static_cast<JSAMPROW>(bitmap.ScanLineEx(first + i));
  }
  THeldRows(const THeldRows&) = delete;
  THeldRows& operator=(const THeldRows&) = delete;
  ~THeldRows() {
    for (int i = 0; i < FCount; ++i) FBitmap.FreeRow(FFirst + i);
  }
  JSAMPROW Row(int i) const { return FRows[i]; }

  static constexpr int kMaxRows = 4;  // libjpeg's largest rec_outbuf_height

private:
  TLMBitmap& FBitmap;
  int FFirst, FCount;
  JSAMPROW FRows[kMaxRows] = {};
};

class TJpegReader {
public:
  TJpegReader(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
              const TJpegReadOptions& options)
      : FStream(stream), FBitmap(bitmap), FParams(params), FProgress(progress), FOptions(options),
        FRequestedWidth(params.Width), FRequestedHeight(params.Height) {}

  int Read();

private:
  void ReadTables(jpeg_decompress_struct& info);
  bool TakeHeader(jpeg_decompress_struct& info);
  void TakeResolution(const jpeg_decompress_struct& info);
  void TakeMarkers(const jpeg_decompress_struct& info);
  void TakeMetadata(const jpeg_decompress_struct& info);
  void TakeAdobeRgbOfInterop();
  bool ColorManaged(J_COLOR_SPACE file);
  bool TakeColorSpace(const jpeg_decompress_struct& info);
  void ChooseScale(jpeg_decompress_struct& info);
  bool CodedDataCanHold(const jpeg_decompress_struct& info, const TJpegSource& source);
  void MarkKeptExifUpright();
  void Decode(jpeg_decompress_struct& info, const TJpegSource& source, const TJpegErrorManager& errors);
  void DecodeRows(jpeg_decompress_struct& info, const TOutputPlan& plan, int wanted);
  void ClearRowsFrom(int row);
  void ReadExifThumbnail(std::span<const std::uint8_t> segment);
  void FinishColorManagement();

  TStream& FStream;
  TLMBitmap& FBitmap;
  TIOParams& FParams;
  TProgressRec& FProgress;
  const TJpegReadOptions& FOptions;
  const int FRequestedWidth, FRequestedHeight;
  bool FJfifOneByOne = false;
  bool FRotate = false;
  bool FAllocated = false;
  bool FManaged = false;
  bool FProfileOfInterop = false;  // the input profile is the one the EXIF interoperability class names
  int FRows = 0;
};

namespace {

// A progressive or multi-scan file keeps every coefficient of the image in libjpeg's own arrays,
// which never pass our allocation gate: cap them at what an image at the pixel limit needs (two
// bytes a coefficient, four components), so that libjpeg refuses anything beyond it.
void limit_library_memory(jpeg_decompress_struct& info) {
  const std::int64_t limit = GlobalSettings().MaxDecodedPixels;
  if (limit <= 0) return;
  constexpr std::int64_t kCoefficientBytesPerPixel = 2 * 4, kWorkingMemory = std::int64_t{64} << 20;
  info.mem->max_memory_to_use = static_cast<long>(limit * kCoefficientBytesPerPixel + kWorkingMemory);
}

}  // namespace

int TJpegReader::Read() {
  FParams.JpegWarningCount = 0;
  FParams.JpegLastMessageCode = 0;
  const std::int64_t start = LocateJpegStart(FStream, true);
  if (start < 0) {
    FProgress.Abort(TLMFailure::BadHeader, "no JPEG start of image");
    return 0;
  }
  FStream.SetPosition(start);
  if (FOptions.PreScanIcc) {
    if (const auto profile = ReadJpegIccProfile(FStream); !profile.empty()) FParams.InputProfile().LoadFromBuffer(profile);
  }

  TDecompressor decompressor(FProgress);
  jpeg_decompress_struct& info = decompressor.Info();
  TJpegSource source(FStream, FProgress);
  try {
    if (FOptions.Tables != nullptr && FOptions.Tables != &FStream && !FOptions.HeaderOnly) ReadTables(info);
    source.Attach(info);
    jpeg_save_markers(&info, JPEG_COM, 0xFFFF);
    for (int app = 0; app < 16; ++app) jpeg_save_markers(&info, JPEG_APP0 + app, 0xFFFF);
    jpeg_read_header(&info, TRUE);
    if (FOptions.CodedColorSpace && !info.saw_JFIF_marker && !info.saw_Adobe_marker)
      info.jpeg_color_space = coded_color_space(*FOptions.CodedColorSpace, info.jpeg_color_space);
    if (TakeHeader(info) && !FOptions.HeaderOnly) Decode(info, source, decompressor.Errors());
  } catch (const ELMJpegException& error) {
    // Whatever libjpeg complains of once the data has run out (a missing scan, a marker expected),
    // the file is cut short.
    if (source.EndMadeUp())
      FProgress.AbortInstead(TLMFailure::Truncated, error.what());
    else
      FProgress.Abort(TLMFailure::Damaged, error.what());
  } catch (const std::bad_alloc&) {
    FProgress.Abort(TLMFailure::OutOfMemory);
  }
  if (!FProgress.IsAborting()) source.ReturnUnusedBytes();
  if (FAllocated) ClearRowsFrom(FRows);

  const TJpegErrorManager& errors = decompressor.Errors();
  if (errors.WarningCount() > 0) {
    FParams.JpegWarningCount = errors.WarningCount();
    FParams.JpegLastMessageCode = errors.LastMessageCode();
  }
  FinishColorManagement();
  if (FRotate && FRows > 0) {
    ApplyExifOrientation(FBitmap, FParams.ExifOrientation());
    if (TLMBitmap* thumbnail = FParams.ExifThumbnail(); thumbnail != nullptr && !FParams.JpegGetExifThumbnail)
      ApplyExifOrientation(*thumbnail, FParams.ExifOrientation());
    if (ExifOrientationTransposes(FParams.ExifOrientation()))
      std::swap(FParams.Exif.ExifImageWidth, FParams.Exif.ExifImageHeight);
    FParams.SetExifOrientation(kExifOrientationNormal);
    MarkKeptExifUpright();
    FParams.Width = FBitmap.Width();
    FParams.Height = FBitmap.Height();
  }
  return FRows;
}

void TJpegReader::ReadTables(jpeg_decompress_struct& info) {
  TJpegSource tables(*FOptions.Tables, FProgress);
  tables.Attach(info);
  jpeg_read_header(&info, FALSE);
}

// Steps from the frame header to the choice of scale; false when the file cannot be delivered.
bool TJpegReader::TakeHeader(jpeg_decompress_struct& info) {
  TakeResolution(info);
  TakeMarkers(info);
  if (FOptions.Metadata && FParams.ReadMetadata) {
    TakeMetadata(info);
    TakeAdobeRgbOfInterop();
  }
  if (!TakeColorSpace(info)) {
    FProgress.Abort(TLMFailure::Unsupported, "colour space " + std::to_string(static_cast<int>(info.jpeg_color_space)));
    return false;
  }
  ChooseScale(info);
  if (FOptions.HeaderOnly) {
    FParams.Width = FParams.StoredWidth;
    FParams.Height = FParams.StoredHeight;
  }
  return true;
}

void TJpegReader::TakeResolution(const jpeg_decompress_struct& info) {
  switch (info.density_unit) {
    case 0:  // aspect ratio only
    case 1:  // dots per inch
      FParams.SetDpiX(info.X_density);
      FParams.SetDpiY(info.Y_density);
      break;
    case 2:  // dots per centimetre
      FParams.SetDpiX(static_cast<std::int32_t>(std::lround(info.X_density * 2.54)));
      FParams.SetDpiY(static_cast<std::int32_t>(std::lround(info.Y_density * 2.54)));
      break;
    default: break;
  }
  FJfifOneByOne = info.X_density == 1 && info.Y_density == 1;
}

// Every saved segment in file order but the first APP0, which libjpeg writes anew.
void TJpegReader::TakeMarkers(const jpeg_decompress_struct& info) {
  TLMMarkerList& markers = FParams.JpegMarkers;
  markers.Clear();
  bool app0Seen = false;
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    if (m->marker == JPEG_APP0 && !app0Seen) {
      app0Seen = true;
      continue;
    }
    markers.AddMarker(static_cast<std::uint8_t>(m->marker), {m->data, m->data_length});
  }
  // The IPTC items (parsed or not) are what the file holds: only later changes make the writer
  // rebuild the segment.
  FParams.IPTC.SetUserChanged(false);
}

void TJpegReader::TakeMetadata(const jpeg_decompress_struct& info) {
  for (jpeg_saved_marker_ptr m = info.marker_list; m != nullptr; m = m->next) {
    const std::span<const std::uint8_t> data(m->data, m->data_length);
    if (m->marker != kJpegAPP1 || !ReadExifSegment(data, FParams)) continue;
    if (FJfifOneByOne) {
      const double factor = FParams.Exif.ResolutionUnit == 3 ? 2.54 : 1.0;  // 3: centimetres
      const auto dpi = [factor](double resolution, std::int32_t current) {
        const double value = std::round(resolution * factor);
        return value >= 1 && value <= kMaxDensity ? static_cast<std::int32_t>(value) : current;
      };
      const double x = FParams.Exif.XResolution, y = FParams.Exif.YResolution;
      FParams.SetDpiX(dpi(x, FParams.DpiX()));
      FParams.SetDpiY(dpi(y, FParams.DpiY()));
    }
    if (FParams.JpegAdjustOrientation && !FOptions.HeaderOnly) FRotate = true;
    if (FParams.JpegGetExifThumbnail || !FOptions.HeaderOnly) ReadExifThumbnail(data);
    break;
  }
  TakeJpegMetadataSegments(FParams);
}

// Pictures of the "R03" interoperability class are Adobe RGB; without a profile of their own they
// get the built-in one.
void TJpegReader::TakeAdobeRgbOfInterop() {
  const std::uint8_t mode = GlobalSettings().JpegR03Mode;
  const TLMICC* profile = FParams.InputProfileOrNil();
  if ((mode != 1 && mode != 2) || FParams.Exif.InteropIndex != "R03" || (profile != nullptr && profile->IsValid())) return;
  FParams.InputProfile().LoadAdobeRGB();
  FProfileOfInterop = true;
}

// Rows are converted through the input profile when the settings ask for it, the samples become
// 24-bit colour, and the colour engine accepts the profile for them. A caller that takes the pixels
// as stored (ColorManagement off) still gets CMYK samples through the profile: they change colour
// space anyway.
bool TJpegReader::ColorManaged(J_COLOR_SPACE file) {
  const TLMICC* profile = FParams.InputProfileOrNil();
  if (!GlobalSettings().ApplyColorProfiles || profile == nullptr || !profile->IsValid() ||
      delivered_natively(file, FOptions))
    return false;
  const bool changesColourSpace = file == JCS_CMYK || file == JCS_YCCK;
  if (!FOptions.ColorManagement && !changesColourSpace) return false;
  return profile->CanTransform(managed_layout(file), FParams.OutputProfile(), sfBGR24);
}

// The thumbnail travels with the EXIF fields, so that a picture written again keeps it. It stays in
// the main image's orientation as the record states it: turned upright with the image (step 18)
// or, when it is the picture shown instead of the image, at once.
void TJpegReader::ReadExifThumbnail(std::span<const std::uint8_t> segment) {
  TLMBitmap& thumbnail = FParams.EnsureExifThumbnail();
  if (!lumora::ReadExifThumbnail(segment, thumbnail))
    FParams.FreeExifThumbnail();
  else if (FParams.JpegGetExifThumbnail)
    ApplyExifOrientation(thumbnail, FParams.ExifOrientation());
}

bool TJpegReader::TakeColorSpace(const jpeg_decompress_struct& info) {
  FParams.SetImageCount(1);
  FParams.BitsPerSample = 8;
  switch (info.jpeg_color_space) {
    case JCS_GRAYSCALE: FParams.JpegColorSpace = jcsGray, FParams.SamplesPerPixel = 1; break;
    case JCS_RGB: FParams.JpegColorSpace = jcsRGB, FParams.SamplesPerPixel = 3; break;
    case JCS_YCbCr: FParams.JpegColorSpace = jcsYCbCr, FParams.SamplesPerPixel = 3; break;
    case JCS_CMYK: FParams.JpegColorSpace = jcsCMYK, FParams.SamplesPerPixel = 4; break;
    case JCS_YCCK: FParams.JpegColorSpace = jcsYCbCrK, FParams.SamplesPerPixel = 4; break;
    default: return false;  // component layouts without a known colour space
  }
  FParams.FreeColorMap();
  FParams.JpegProgressive = info.progressive_mode != 0;
  FParams.StoredWidth = static_cast<std::int32_t>(info.image_width);
  FParams.StoredHeight = static_cast<std::int32_t>(info.image_height);
  return true;
}

// The smallest power-of-two reduction that still covers the requested size, or a fixed one. The
// requested size is a box the picture is fitted into: what must be covered is the picture at its
// fitted size (a 1920 × 1080 photo for a 180 × 180 box needs 180 × 102, which 1/8 covers), not the
// whole box.
void TJpegReader::ChooseScale(jpeg_decompress_struct& info) {
  int denominator = 1;
  switch (FParams.JpegScale) {
    case TJpegScale::jsAuto:
      if (FRequestedWidth > 0 && FRequestedHeight > 0 && info.image_width > 0 && info.image_height > 0) {
        const std::int64_t width = info.image_width, height = info.image_height;
        const std::int64_t boxWidth = FRequestedWidth, boxHeight = FRequestedHeight;
        // The side that reaches the box first decides; the other is rounded up.
        const bool widthDecides = boxWidth * height <= boxHeight * width;
        const std::int64_t fittedWidth = widthDecides ? boxWidth : (width * boxHeight + height - 1) / height;
        const std::int64_t fittedHeight = widthDecides ? (height * boxWidth + width - 1) / width : boxHeight;
        for (int shift = kMaxScaleShift; shift > 0; --shift) {
          if ((width >> shift) >= fittedWidth && (height >> shift) >= fittedHeight) {
            denominator = 1 << shift;
            break;
          }
        }
      }
      break;
    case TJpegScale::jsHalf: denominator = 2; break;
    case TJpegScale::jsQuarter: denominator = 4; break;
    case TJpegScale::jsEighth: denominator = 8; break;
    case TJpegScale::jsFullSize: break;
  }
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denominator);
  info.dct_method = dct_method_of(FParams.JpegDctMethod);
  FParams.JpegScaleUsed = denominator;
}

void TJpegReader::Decode(jpeg_decompress_struct& info, const TJpegSource& source, const TJpegErrorManager& errors) {
  // The stored size bounds what libjpeg itself allocates (a progressive file keeps every
  // coefficient), so it is what the pixel limit is checked against.
  if (!CheckDecodedSize(info.image_width, info.image_height, FProgress)) return;
  if (!CodedDataCanHold(info, source)) {
    FProgress.Abort(TLMFailure::Truncated, "the coded data is far too short for the frame it announces");
    return;
  }
  const TOutputPlan plan = plan_output(info.jpeg_color_space, FOptions, ColorManaged(info.jpeg_color_space));
  info.out_color_space = plan.OutSpace;
  limit_library_memory(info);
  jpeg_start_decompress(&info);
  const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
  FParams.Width = width;
  FParams.Height = height;
  if (!AllocateDecoded(FBitmap, width, height, plan.Target, FProgress)) return;
  FAllocated = true;
  FManaged = plan.Managed;
  const int wanted = FOptions.MaxRows >= 0 ? std::min(FOptions.MaxRows, height) : height;
  DecodeRows(info, plan, wanted);
  // Coded data that ends before the end-of-image marker, or a scan whose data stops short, is a
  // truncated image, however libjpeg filled the rows it had no data for.
  const auto data_missing = [&] { return source.EndMadeUp() || errors.HadWarning(kJpegDataSegmentEnded); };
  if (FRows == height && !FProgress.IsAborting() && !data_missing()) jpeg_finish_decompress(&info);
  if (data_missing() || FRows < wanted) FProgress.Abort(TLMFailure::Truncated, "the coded data ends before the last row");
}

// The EXIF block kept for writing back must not tell other readers to turn the upright pixels again.
void TJpegReader::MarkKeptExifUpright() {
  TLMMarkerList& markers = FParams.JpegMarkers;
  for (int i = 0; i < markers.Count(); ++i) {
    if (markers.MarkerType(i) != kJpegAPP1 || !IsExifSegment(markers.MarkerData(i))) continue;
    std::vector<std::uint8_t> segment(markers.MarkerData(i).begin(), markers.MarkerData(i).end());
    if (SetExifSegmentOrientation(segment, kExifOrientationNormal)) markers.SetMarker(i, kJpegAPP1, segment);
  }
}

// Huffman coding spends at least one bit on every 8 × 8 block of a component it codes, so the
// component with the most blocks bounds what the rest of the stream can decode to. Arithmetic
// coding has no such floor.
// Huffman coding spends at least one bit on every 8 × 8 block. Arithmetic coding has no such floor
// (a flat 64-megapixel picture codes to about 120 bytes, some 8 000 blocks a byte), so its bound is
// that with an eightfold margin: weak, but a few hundred bytes still cannot claim gigapixels, and the
// pixel limit does the rest.
bool TJpegReader::CodedDataCanHold(const jpeg_decompress_struct& info, const TJpegSource& source) {
  const std::int64_t left = BytesLeft(FStream);
  const std::int64_t available = left < 0 ? -1 : left + source.BytesBuffered();
  std::uint64_t blocks = 0;
  for (int i = 0; i < info.num_components; ++i) {
    const jpeg_component_info& component = info.comp_info[i];
    blocks = std::max<std::uint64_t>(blocks, std::uint64_t{component.width_in_blocks} * component.height_in_blocks);
  }
  constexpr std::uint64_t kSamplesPerBlock = 64, kHuffmanBlocksPerByte = 8, kArithmeticBlocksPerByte = 65536;
  const std::uint64_t blocksPerByte = info.arith_code ? kArithmeticBlocksPerByte : kHuffmanBlocksPerByte;
  return DataCanHold(available, blocks * kSamplesPerBlock, kSamplesPerBlock * blocksPerByte);
}


// Rows that were not decoded (a row limit, a failure) are black rather than whatever the storage held.
void TJpegReader::ClearRowsFrom(int row) {
  const TLMAccessScope writeOnly(FBitmap, lmaWrite);
  const auto length = static_cast<std::size_t>(FBitmap.RowLen());
  for (int y = row; y < FBitmap.Height(); ++y) std::memset(FBitmap.ScanLine(y), 0, length);
}

void TJpegReader::DecodeRows(jpeg_decompress_struct& info, const TOutputPlan& plan, int wanted) {
  const int width = static_cast<int>(info.output_width);
  const std::size_t rowSamples = static_cast<std::size_t>(width) * static_cast<std::size_t>(info.output_components);
  const int batch = std::clamp(info.rec_outbuf_height, 1, THeldRows::kMaxRows);
  std::vector<JSAMPLE> buffer(plan.Buffered ? rowSamples * static_cast<std::size_t>(batch) : 0);
  JSAMPROW rows[THeldRows::kMaxRows] = {};
  const TLMColorProfiles profiles{FParams.InputProfileOrNil(), plan.Managed ? &FParams.OutputProfile() : nullptr};
  const TLMColorProfiles* managed = plan.Managed ? &profiles : nullptr;
  const TLMAccessScope writeOnly(FBitmap, lmaWrite);
  FProgress.PerRow = 100.0 / static_cast<double>(info.output_height);
  FProgress.RowCounter = 0;
  while (FRows < wanted && !FProgress.IsAborting()) {
    const int count = std::min(batch, wanted - FRows);
    const THeldRows held(FBitmap, FRows, plan.Buffered ? 0 : count);
    for (int i = 0; i < count; ++i) rows[i] = plan.Buffered ? buffer.data() + rowSamples * i : held.Row(i);
    const int got = static_cast<int>(jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count)));
    for (int i = 0; i < got; ++i) {
      if (plan.Complement) complement(rows[i], rowSamples);
      if (plan.Buffered)
        ConvertSamples(rows[i], plan.BufferFormat, static_cast<std::uint8_t*>(FBitmap.ScanLine(FRows + i)), sfBGR24,
                       width, managed);
      else if (managed)
        ConvertSamples(rows[i], sfBGR24, rows[i], sfBGR24, width, managed);
      FProgress.RowDone();
    }
    FRows += got;
    if (got == 0) break;
  }
}

// A profile that has been applied to the pixels no longer describes them: it goes, with its chunks
// (other APP2 segments stay). A profile that was not applied travels with the image.
void TJpegReader::FinishColorManagement() {
  const TLMICC* profile = FParams.InputProfileOrNil();
  if (profile == nullptr || !profile->IsValid() || FRows == 0) return;
  if (!FManaged) {
    FBitmap.ColorProfile() = *profile;
    return;
  }
  FParams.FreeInputProfile();
  FParams.JpegMarkers.DeleteIccChunks();
  if (FProfileOfInterop && GlobalSettings().JpegR03Mode == 2) {
    FParams.Exif.InteropIndex.clear();
    FParams.Exif.InteropVersion.clear();
  }
}

// The header-only read that finds an EXIF thumbnail; without one, a reduced read of the image.
int read_exif_thumbnail(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                        const TJpegReadOptions& options) {
  const std::int32_t width = params.Width, height = params.Height;
  const std::int64_t start = stream.Position();
  TJpegReadOptions headerOnly = options;
  headerOnly.HeaderOnly = true;
  headerOnly.Metadata = true;
  TJpegReader(stream, bitmap, params, progress, headerOnly).Read();
  if (progress.IsAborting()) return 0;
  if (const TLMBitmap* thumbnail = params.ExifThumbnail(); thumbnail != nullptr && !thumbnail->IsEmpty()) {
    bitmap.Assign(*thumbnail, false);
    return bitmap.Height();
  }
  stream.SetPosition(start);
  if (params.JpegScale == TJpegScale::jsFullSize) {
    params.Width = params.Height = kThumbnailFallbackSize;
    params.JpegScale = TJpegScale::jsAuto;
    const int rows = TJpegReader(stream, bitmap, params, progress, options).Read();
    params.Width = width;
    params.Height = height;
    params.JpegScale = TJpegScale::jsFullSize;
    return rows;
  }
  params.Width = params.StoredWidth = width;
  params.Height = params.StoredHeight = height;
  return TJpegReader(stream, bitmap, params, progress, options).Read();
}

// ---- writing ----------------------------------------------------------------------------------------

// What the compressor is given and what it writes.
struct TFilePlan {
  J_COLOR_SPACE InSpace = JCS_EXT_BGR;
  int InComponents = 3;
  J_COLOR_SPACE FileSpace = JCS_RGB;
  bool ToCMYK = false;  // rows converted to CMYK samples first
};

TFilePlan plan_file(TJpegColorSpace colorSpace) {
  switch (colorSpace) {
    case jcsGray: return {.FileSpace = JCS_GRAYSCALE};
    case jcsYCbCr: return {.FileSpace = JCS_YCbCr};
    case jcsCMYK: return {.InSpace = JCS_CMYK, .InComponents = 4, .FileSpace = JCS_CMYK, .ToCMYK = true};
    case jcsYCbCrK: return {.InSpace = JCS_CMYK, .InComponents = 4, .FileSpace = JCS_YCCK, .ToCMYK = true};
    case jcsRGB: break;
  }
  return {};
}

// The image as 24-bit rows with any alpha channel blended onto white; none when it cannot be had.
std::unique_ptr<TLMBitmap> flattened_copy(const TLMBitmap& bitmap) {
  auto copy = std::make_unique<TLMBitmap>(bitmap);
  if (copy->PixelFormat() != lm24RGB) copy->SetPixelFormat(lm24RGB);
  copy->RemoveAlphaChannel(true, clWhite);
  if (copy->PixelFormat() != lm24RGB || copy->Width() != bitmap.Width() || copy->Height() != bitmap.Height())
    return nullptr;
  return copy;
}

// JFIF densities are 16-bit; 0 (or less) means "not set": the process default.
UINT16 density_of(std::int32_t dpi, std::int32_t fallback) {
  return static_cast<UINT16>(std::clamp(dpi > 0 ? dpi : fallback, 1, kMaxDensity));
}

void set_subsampling(jpeg_compress_struct& info, std::uint8_t subsampling) {
  static constexpr int kFactors[3][2] = {{2, 1}, {2, 2}, {1, 1}};  // horizontal, vertical
  if (subsampling > 2) return;
  info.comp_info[0].h_samp_factor = kFactors[subsampling][0];
  info.comp_info[0].v_samp_factor = kFactors[subsampling][1];
  for (int i = 1; i < info.num_components; ++i) info.comp_info[i].h_samp_factor = info.comp_info[i].v_samp_factor = 1;
}

void configure(jpeg_compress_struct& info, const TLMBitmap& source, const TIOParams& params, const TFilePlan& plan) {
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  info.image_width = static_cast<JDIMENSION>(source.Width());
  info.image_height = static_cast<JDIMENSION>(source.Height());
  info.input_components = plan.InComponents;
  info.in_color_space = plan.InSpace;
  jpeg_set_defaults(&info);
  jpeg_set_colorspace(&info, plan.FileSpace);
  info.density_unit = 1;
  info.X_density = density_of(params.DpiX(), settings.DefaultDpiX);
  info.Y_density = density_of(params.DpiY(), settings.DefaultDpiY);
  info.dct_method = dct_method_of(params.JpegDctMethod);
  info.optimize_coding = params.JpegOptimizeCoding ? TRUE : FALSE;
  info.smoothing_factor = std::clamp(params.JpegSmoothing, 0, 100);
  jpeg_set_quality(&info, params.JpegQuality, TRUE);
  if (plan.FileSpace == JCS_YCbCr) set_subsampling(info, params.JpegSubsampling);
  // libjpeg leaves JFIF out of CMYK files; the resolution travels in it.
  if (plan.ToCMYK) info.write_JFIF_header = TRUE;
  if (params.JpegProgressive) jpeg_simple_progression(&info);
}

// The ICC colour space that describes the samples of a file.
std::string_view profile_space_of(J_COLOR_SPACE file) {
  switch (file) {
    case JCS_GRAYSCALE: return "GRAY";
    case JCS_CMYK:
    case JCS_YCCK: return "CMYK";
    default: return "RGB ";
  }
}

// An unapplied input profile replaces the ICC chunks of the record; one of another colour space
// than the file's (a CMYK picture read into colour, a colour one written as gray) would misdescribe
// the samples, so the chunks go without it.
void put_icc_profile(TIOParams& params, J_COLOR_SPACE file) {
  const TLMICC* profile = params.InputProfileOrNil();
  if (profile == nullptr || !profile->IsValid() || profile->IsApplied()) return;
  const auto segments = IccProfileSegments(profile->Raw());
  if (segments.empty()) return;
  params.JpegMarkers.DeleteIccChunks();
  if (profile->ColorSpace() != profile_space_of(file)) return;
  for (const auto& segment : segments) params.JpegMarkers.AddMarker(kJpegAPP2, segment);
}

bool is_application_or_comment(std::uint8_t code) { return (code >= JPEG_APP0 && code <= JPEG_APP0 + 15) || code == JPEG_COM; }

// In the order they are written (EXIF before the other APP1 segments, ICC chunks in chunk order).
// libjpeg wrote its own JFIF APP0 and, for RGB and CMYK files, Adobe APP14.
void write_markers(jpeg_compress_struct& info, TLMMarkerList& markers) {
  markers.SortForWriting();
  for (int index = 0; index < markers.Count(); ++index) {
    const std::uint8_t code = markers.MarkerType(index);
    const auto data = markers.MarkerData(index);
    if (code == kJpegAPP14 || !is_application_or_comment(code) || data.size() > kJpegMaxSegmentData) continue;
    jpeg_write_marker(&info, code, data.data(), static_cast<unsigned>(data.size()));
  }
}

void write_rows(jpeg_compress_struct& info, const TLMBitmap& source, const TFilePlan& plan, TProgressRec& progress) {
  const int width = source.Width(), height = source.Height();
  std::vector<JSAMPLE> cmyk(plan.ToCMYK ? static_cast<std::size_t>(width) * 4 : 0);
  progress.PerRow = 100.0 / height;
  progress.RowCounter = 0;
  for (int y = 0; y < height && !progress.IsAborting(); ++y) {
    const auto* pixels = static_cast<const std::uint8_t*>(source.ScanLine(y));
    // libjpeg only reads input rows; its interface just is not const-correct.
    JSAMPROW row = const_cast<JSAMPROW>(pixels);
    if (plan.ToCMYK) {
      ConvertSamples(pixels, sfBGR24, cmyk.data(), sfCMYK32Inverted, width);
      row = cmyk.data();
    }
    jpeg_write_scanlines(&info, &row, 1);
    progress.RowDone();
  }
}

}  // namespace

int ReadJpegStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TJpegReadOptions& options) {
  if (params.JpegGetExifThumbnail && !options.HeaderOnly) return read_exif_thumbnail(stream, bitmap, params, progress, options);
  return TJpegReader(stream, bitmap, params, progress, options).Read();
}

void WriteJpegStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (bitmap.Width() <= 0 || bitmap.Height() <= 0) {
    progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  std::unique_ptr<TLMBitmap> flattened;
  const TLMBitmap* source = &bitmap;
  if (bitmap.PixelFormat() != lm24RGB || bitmap.HasAlphaChannel()) {
    flattened = flattened_copy(bitmap);
    if (!flattened) {
      progress.Abort(TLMFailure::OutOfMemory, "the working copy");
      return;
    }
    source = flattened.get();
  }
  const TFilePlan plan = plan_file(params.JpegColorSpace);
  put_icc_profile(params, plan.FileSpace);

  TCompressor compressor(progress);
  jpeg_compress_struct& info = compressor.Info();
  TJpegDestination destination(stream, progress);
  destination.Attach(info);
  try {
    configure(info, *source, params, plan);
    jpeg_start_compress(&info, TRUE);
    write_markers(info, params.JpegMarkers);
    write_rows(info, *source, plan, progress);
    if (!progress.IsAborting()) jpeg_finish_compress(&info);
  } catch (const ELMJpegException& error) {
    progress.Abort(TLMFailure::Damaged, error.what());
  } catch (const std::bad_alloc&) {
    progress.Abort(TLMFailure::OutOfMemory);
  }
}

void LoadJpegStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  TJpegReadOptions options;
  options.NativePixelFormat = params.IsNativePixelFormat;
  options.HeaderOnly = context.HeaderOnly;
  options.ColorManagement = params.ColorManagement;
  ReadJpegStream(stream, bitmap, params, progress, options);
}

void SaveJpegStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMCodecSaveContext&) {
  RefreshJpegMetadataSegments(params);
  WriteJpegStream(stream, bitmap, params, progress);
}

}  // namespace lumora
