// The HEIF reader over libheif. libheif objects are held by unique_ptrs with their release
// functions; a libheif error becomes a codec failure (FailCodec) inside GuardCodec. The file is read
// from memory without a copy (codecs/lmcodeddata.h).
#include "codecs/heiffilt.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "codecs/codepointprofile.h"
#include "codecs/exiforientation.h"
#include "codecs/jpegexif.h"
#include "codecs/jpegmarkers.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodeddata.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdecodedprofile.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

constexpr std::size_t kMaxJpegSegment = 65533;

struct TContextRelease {
  void operator()(heif_context* context) const { heif_context_free(context); }
};
struct THandleRelease {
  void operator()(heif_image_handle* handle) const { heif_image_handle_release(handle); }
};
struct TImageRelease {
  void operator()(heif_image* image) const { heif_image_release(image); }
};
struct TOptionsRelease {
  void operator()(heif_decoding_options* options) const { heif_decoding_options_free(options); }
};
using THeifHandle = std::unique_ptr<heif_image_handle, THandleRelease>;
using THeifImage = std::unique_ptr<heif_image, TImageRelease>;

TLMFailure failure_of(const heif_error& error) {
  switch (error.code) {
    case heif_error_Invalid_input:
      return error.subcode == heif_suberror_End_of_data ? TLMFailure::Truncated : TLMFailure::Damaged;
    case heif_error_Unsupported_filetype:
    case heif_error_Unsupported_feature:
    case heif_error_Color_profile_does_not_exist: return TLMFailure::Unsupported;
    case heif_error_Memory_allocation_error:
      return error.subcode == heif_suberror_Security_limit_exceeded ? TLMFailure::TooLarge : TLMFailure::OutOfMemory;
    default: return TLMFailure::Damaged;
  }
}

void check(const heif_error& error) {
  if (error.code == heif_error_Ok) return;
  std::string message = error.message != nullptr ? error.message : "";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();  // some end in a newline
  FailCodec(failure_of(error), std::move(message));
}

// libheif bounds the sides of every image it decodes, the canvas of a grid or an overlay included,
// whose size no handle shows (the handle tells the size the file claims): sides of the pixel limit's
// square root keep that canvas within the limit, and sides below 32768 keep libheif's 16-bit planes
// under 2 GiB, beyond which its size arithmetic overflows and it writes outside the plane (a fuzzed
// 569-byte file made it allocate 7 GB and crash). So a HEIF side longer than √limit is "too large"
// even when the area would pass.
constexpr std::int64_t kLargestSafeSide = 32767;

int decoding_side_limit() {
  const std::int64_t pixels = GlobalSettings().MaxDecodedPixels;
  const std::int64_t side = pixels > 0 ? static_cast<std::int64_t>(std::sqrt(static_cast<double>(pixels))) + 1 : kLargestSafeSide;
  return static_cast<int>(std::min(side, kLargestSafeSide));
}

// A file opened by libheif over memory that outlives it; its frames are the top-level images, the
// primary image first and the others in file order.
class THeifFile {
public:
  // sideLimit: decoding_side_limit() for a file whose pixels are decoded; kLargestSafeSide for one
  // whose header alone is read (which allocates no canvas), so that the size is told even when
  // the pixel limit refuses it.
  THeifFile(std::span<const std::uint8_t> bytes, int sideLimit) : FContext(heif_context_alloc()) {
    if (!FContext) FailCodec(TLMFailure::OutOfMemory, "libheif's context");
    heif_context_set_maximum_image_size_limit(FContext.get(), sideLimit);
    check(heif_context_read_from_memory_without_copy(FContext.get(), bytes.data(), bytes.size(), nullptr));
    const int count = heif_context_get_number_of_top_level_images(FContext.get());
    FIds.resize(static_cast<std::size_t>(std::max(count, 0)));
    FIds.resize(static_cast<std::size_t>(
        std::max(heif_context_get_list_of_top_level_image_IDs(FContext.get(), FIds.data(), count), 0)));
    heif_item_id primary = 0;
    if (heif_context_get_primary_image_ID(FContext.get(), &primary).code == heif_error_Ok) {
      const auto found = std::find(FIds.begin(), FIds.end(), primary);
      if (found != FIds.end()) std::rotate(FIds.begin(), found, found + 1);
    }
  }

  int FrameCount() const { return static_cast<int>(FIds.size()); }

  THeifHandle Frame(int index) const {
    if (index < 0 || index >= FrameCount())
      FailCodec(TLMFailure::BadHeader, "no image " + std::to_string(index) + " (the file has " +
                                           std::to_string(FrameCount()) + ")");
    heif_image_handle* handle = nullptr;
    check(heif_context_get_image_handle(FContext.get(), FIds[static_cast<std::size_t>(index)], &handle));
    return THeifHandle(handle);
  }

private:
  std::unique_ptr<heif_context, TContextRelease> FContext;
  std::vector<heif_item_id> FIds;
};

struct TSizeWanted {
  std::int32_t Width = 0, Height = 0;
  bool Thumbnail = false;  // any thumbnail, the largest, asked for outright
};

bool covers(const heif_image_handle* handle, const TSizeWanted& wanted) {
  return wanted.Width > 0 && wanted.Height > 0 && heif_image_handle_get_width(handle) >= wanted.Width &&
         heif_image_handle_get_height(handle) >= wanted.Height;
}

std::int64_t area_of(const heif_image_handle* handle) {
  return std::int64_t{heif_image_handle_get_width(handle)} * heif_image_handle_get_height(handle);
}

// The thumbnail to decode instead of the image: the smallest that covers the wanted size, or the
// largest when a thumbnail is asked for outright; none otherwise.
THeifHandle chosen_thumbnail(const heif_image_handle* image, const TSizeWanted& wanted) {
  const int count = heif_image_handle_get_number_of_thumbnails(image);
  if (count <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  ids.resize(static_cast<std::size_t>(std::max(heif_image_handle_get_list_of_thumbnail_IDs(image, ids.data(), count), 0)));
  THeifHandle best;
  bool bestCovers = false;
  for (const heif_item_id id : ids) {
    heif_image_handle* thumbnail = nullptr;
    if (heif_image_handle_get_thumbnail(image, id, &thumbnail).code != heif_error_Ok) continue;
    THeifHandle candidate(thumbnail);
    const bool candidateCovers = covers(candidate.get(), wanted);
    const bool better = candidateCovers ? !bestCovers || area_of(candidate.get()) < area_of(best.get())
                                        : wanted.Thumbnail && !bestCovers && (!best || area_of(candidate.get()) > area_of(best.get()));
    if (!better) continue;
    best = std::move(candidate);
    bestCovers = candidateCovers;
  }
  return best;
}

std::vector<std::uint8_t> metadata_block(const heif_image_handle* image, heif_item_id id) {
  std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(image, id));
  if (heif_image_handle_get_metadata(image, id, block.data()).code != heif_error_Ok) return {};
  return block;
}

// The EXIF block as the APP1 segment a JPEG carries ("Exif" 0 0 and the TIFF structure); HEIF
// stores it after a 32-bit offset to the TIFF header.
std::vector<std::uint8_t> exif_segment(std::span<const std::uint8_t> block) {
  if (block.size() < 4) return {};
  const std::uint64_t start = std::uint64_t{4} + LoadU32BE(block.data());
  if (start >= block.size()) return {};
  std::vector<std::uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), block.begin() + static_cast<std::ptrdiff_t>(start), block.end());
  return segment;
}

// EXIF (into the record's fields and, upright, as the APP1 segment a JPEG written from the record
// carries) and XMP.
void take_metadata(const heif_image_handle* image, TIOParams& params) {
  const int count = heif_image_handle_get_number_of_metadata_blocks(image, nullptr);
  if (count <= 0) return;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  ids.resize(static_cast<std::size_t>(
      std::max(heif_image_handle_get_list_of_metadata_block_IDs(image, nullptr, ids.data(), count), 0)));
  for (const heif_item_id id : ids) {
    const std::string type = heif_image_handle_get_metadata_type(image, id);
    const std::string contentType = heif_image_handle_get_metadata_content_type(image, id);
    if (type == "Exif") {
      std::vector<std::uint8_t> segment = exif_segment(metadata_block(image, id));
      if (segment.empty() || !ReadExifSegment(segment, params)) continue;
      SetExifSegmentOrientation(segment, kExifOrientationNormal);
      if (segment.size() <= kMaxJpegSegment) params.JpegMarkers.AddMarker(kJpegAPP1, segment);
    } else if (type == "mime" && contentType == "application/rdf+xml") {
      const std::vector<std::uint8_t> block = metadata_block(image, id);
      params.Xmp.assign(block.begin(), block.end());
    }
  }
  // libheif has turned the pixels upright; an orientation other than 1 would turn them again.
  params.SetExifOrientation(kExifOrientationNormal);
}

struct TNclxRelease {
  void operator()(heif_color_profile_nclx* nclx) const { heif_nclx_color_profile_free(nclx); }
};

// An nclx colour description as an ICC profile (none for sRGB).
std::vector<std::uint8_t> nclx_profile(const heif_image_handle* image) {
  heif_color_profile_nclx* read = nullptr;
  const heif_error error = heif_image_handle_get_nclx_color_profile(image, &read);
  const std::unique_ptr<heif_color_profile_nclx, TNclxRelease> nclx(read);  // set even with unknown primaries
  if (error.code != heif_error_Ok || !nclx) return {};
  return ProfileForCodePoints({.Primaries = nclx->color_primaries,
                               .Transfer = nclx->transfer_characteristics,
                               .Chromaticities = {nclx->color_primary_red_x, nclx->color_primary_red_y, nclx->color_primary_green_x,
                                                  nclx->color_primary_green_y, nclx->color_primary_blue_x, nclx->color_primary_blue_y,
                                                  nclx->color_primary_white_x, nclx->color_primary_white_y}});
}

// A stored ICC profile as it is, else one made from the nclx colour description.
void take_color_profile(const heif_image_handle* image, TIOParams& params) {
  const heif_color_profile_type type = heif_image_handle_get_color_profile_type(image);
  std::vector<std::uint8_t> profile;
  if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
    profile.resize(heif_image_handle_get_raw_color_profile_size(image));
    if (!profile.empty() && heif_image_handle_get_raw_color_profile(image, profile.data()).code != heif_error_Ok) profile.clear();
  } else if (type == heif_color_profile_type_nclx) {
    profile = nclx_profile(image);
  }
  if (!profile.empty()) params.InputProfile().LoadFromBuffer(profile);
}

class THeifReader {
public:
  THeifReader(TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TLMCodecLoadContext& context)
      : FBitmap(bitmap), FParams(params), FProgress(progress), FContext(context) {}

  void Read(std::span<const std::uint8_t> bytes) {
    const THeifFile file(bytes, FContext.HeaderOnly ? static_cast<int>(kLargestSafeSide) : decoding_side_limit());
    FParams.SetImageCount(file.FrameCount());
    const THeifHandle image = file.Frame(FParams.ImageIndex());
    const TSizeWanted wanted = wanted_size();
    FParams.StoredWidth = heif_image_handle_get_width(image.get());
    FParams.StoredHeight = heif_image_handle_get_height(image.get());
    const int bits = heif_image_handle_get_luma_bits_per_pixel(image.get());
    const bool alpha = heif_image_handle_has_alpha_channel(image.get()) != 0;
    FParams.BitsPerSample = bits > 8 ? bits : 8;
    FParams.SamplesPerPixel = alpha ? 4 : 3;
    if (FParams.ReadMetadata) take_metadata(image.get(), FParams);
    take_color_profile(image.get(), FParams);
    if (FContext.HeaderOnly) {
      FParams.Width = FParams.StoredWidth;
      FParams.Height = FParams.StoredHeight;
      return;
    }
    const THeifHandle thumbnail = chosen_thumbnail(image.get(), wanted);
    const heif_image_handle* source = thumbnail ? thumbnail.get() : image.get();
    FParams.Width = heif_image_handle_get_width(source);
    FParams.Height = heif_image_handle_get_height(source);
    RequireDecodedSize(FParams.Width, FParams.Height);
    Decode(source, FParams.IsNativePixelFormat && bits > 8, alpha && heif_image_handle_has_alpha_channel(source));
    if (!FProgress.IsAborting()) FinishDecodedProfile(FBitmap, FParams);
  }

private:
  TSizeWanted wanted_size() const {
    TSizeWanted wanted{.Thumbnail = FParams.GetThumbnail()};
    if (FParams.JpegScale == TJpegScale::jsAuto) {
      wanted.Width = FParams.Width;
      wanted.Height = FParams.Height;
    }
    return wanted;
  }

  void Decode(const heif_image_handle* source, bool wide, bool alpha) {
    const std::unique_ptr<heif_decoding_options, TOptionsRelease> options(heif_decoding_options_alloc());
    if (!options) FailCodec(TLMFailure::OutOfMemory, "libheif's decoding options");
    options->convert_hdr_to_8bit = wide ? 0 : 1;
    const heif_chroma chroma = wide ? (alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                    : (alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    FProgress.Report(0);
    check(heif_decode_image(source, &decoded, heif_colorspace_RGB, chroma, options.get()));
    const THeifImage image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || width <= 0 || height <= 0) FailCodec(TLMFailure::Damaged, "libheif delivered no pixels");
    if (!AllocateDecoded(FBitmap, width, height, wide ? lmRGB48 : lm24RGB, FProgress)) return;
    FParams.Width = width;
    FParams.Height = height;
    const int bits = std::max(heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved), 9);
    TLMBitmap* alphaChannel = alpha ? &FBitmap.AlphaChannel() : nullptr;
    FProgress.PerRow = 100.0 / height;
    FProgress.RowCounter = 0;
    for (int y = 0; y < height; ++y, plane += stride) {
      auto* alphaRow = alphaChannel != nullptr ? static_cast<std::uint8_t*>(alphaChannel->ScanLine(y)) : nullptr;
      void* row = FBitmap.ScanLine(y);
      if (wide)
        WidenRGB16(reinterpret_cast<const std::uint16_t*>(plane), alpha ? 4 : 3, bits, static_cast<std::uint16_t*>(row),
                   alphaRow, width);
      else if (alpha)
        SplitRGBA(plane, static_cast<TRGB*>(row), alphaRow, width);
      else
        SplitRGB(plane, static_cast<TRGB*>(row), width);
      FProgress.RowDone();
    }
    if (alphaChannel != nullptr) alphaChannel->SyncFull();
  }

  TLMBitmap& FBitmap;
  TIOParams& FParams;
  TProgressRec& FProgress;
  const TLMCodecLoadContext& FContext;
};

}  // namespace

bool HeifDecoderAvailable() {
  return heif_have_decoder_for_format(heif_compression_HEVC) != 0 || heif_have_decoder_for_format(heif_compression_AV1) != 0;
}

bool IsHeifData(std::span<const std::uint8_t> head) {
  return head.size() >= 12 && heif_check_filetype(head.data(), static_cast<int>(head.size())) == heif_filetype_yes_supported;
}

void LoadHeifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  GuardCodec(progress, [&] {
    const TLMCodedData data(stream, context.DataLength);
    THeifReader(bitmap, params, progress, context).Read(data.Bytes());
  });
}

int CountHeifImages(TStream& stream) {
  return CountInCodedData(stream, [](std::span<const std::uint8_t> bytes) { return THeifFile(bytes, kLargestSafeSide).FrameCount(); });
}

}  // namespace lumora
