// The HEIF reader over libheif. libheif objects are held by unique_ptrs with their release
// functions; a libheif error becomes a codec failure (FailCodec) inside GuardCodec. The file is read
// from memory without a copy (codecs/lmcodeddata.h).
#include "codecs/heiffilt.h"

#include <libheif/heif.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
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
#include "codecs/lmisolated.h"
#include "codecs/lmisolateddecoder.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/sharedlibrary.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

constexpr std::size_t kMaxJpegSegment = 65533;

// The libheif functions the reader calls, opened on first need: in the worker processes only (the
// program itself never maps libheif, its codec libraries or their load-time registration).
struct THeifLibrary {
  TLMSharedLibrary Library{"libheif.so.1"};
  LM_LIBRARY_SYMBOL(Library, heif_check_filetype);
  LM_LIBRARY_SYMBOL(Library, heif_context_alloc);
  LM_LIBRARY_SYMBOL(Library, heif_context_free);
  LM_LIBRARY_SYMBOL(Library, heif_context_get_image_handle);
  LM_LIBRARY_SYMBOL(Library, heif_context_get_list_of_top_level_image_IDs);
  LM_LIBRARY_SYMBOL(Library, heif_context_get_number_of_top_level_images);
  LM_LIBRARY_SYMBOL(Library, heif_context_get_primary_image_ID);
  LM_LIBRARY_SYMBOL(Library, heif_context_read_from_memory_without_copy);
  LM_LIBRARY_SYMBOL(Library, heif_context_set_maximum_image_size_limit);
  LM_LIBRARY_SYMBOL(Library, heif_decode_image);
  LM_LIBRARY_SYMBOL(Library, heif_decoding_options_alloc);
  LM_LIBRARY_SYMBOL(Library, heif_decoding_options_free);
  LM_LIBRARY_SYMBOL(Library, heif_have_decoder_for_format);
  LM_LIBRARY_SYMBOL(Library, heif_image_get_bits_per_pixel_range);
  LM_LIBRARY_SYMBOL(Library, heif_image_get_height);
  LM_LIBRARY_SYMBOL(Library, heif_image_get_plane_readonly);
  LM_LIBRARY_SYMBOL(Library, heif_image_get_width);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_color_profile_type);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_height);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_list_of_metadata_block_IDs);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_list_of_thumbnail_IDs);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_luma_bits_per_pixel);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_metadata);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_metadata_content_type);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_metadata_size);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_metadata_type);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_nclx_color_profile);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_number_of_metadata_blocks);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_number_of_thumbnails);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_raw_color_profile);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_raw_color_profile_size);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_thumbnail);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_get_width);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_has_alpha_channel);
  LM_LIBRARY_SYMBOL(Library, heif_image_handle_release);
  LM_LIBRARY_SYMBOL(Library, heif_image_release);
  LM_LIBRARY_SYMBOL(Library, heif_nclx_color_profile_free);
};

THeifLibrary& heif() {
  static THeifLibrary library;
  return library;
}

// libheif, or the reason it cannot be used here.
THeifLibrary& loaded_heif() {
  THeifLibrary& library = heif();
  if (!library.Library.Complete()) FailCodec(TLMFailure::NoCodec, library.Library.Failure());
  return library;
}

struct TContextRelease {
  void operator()(heif_context* context) const { heif().heif_context_free(context); }
};
struct THandleRelease {
  void operator()(heif_image_handle* handle) const { heif().heif_image_handle_release(handle); }
};
struct TImageRelease {
  void operator()(heif_image* image) const { heif().heif_image_release(image); }
};
struct TOptionsRelease {
  void operator()(heif_decoding_options* options) const { heif().heif_decoding_options_free(options); }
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
  THeifFile(std::span<const std::uint8_t> bytes, int sideLimit) : FContext(loaded_heif().heif_context_alloc()) {
    if (!FContext) FailCodec(TLMFailure::OutOfMemory, "libheif's context");
    heif().heif_context_set_maximum_image_size_limit(FContext.get(), sideLimit);
    check(heif().heif_context_read_from_memory_without_copy(FContext.get(), bytes.data(), bytes.size(), nullptr));
    const int count = heif().heif_context_get_number_of_top_level_images(FContext.get());
    FIds.resize(static_cast<std::size_t>(std::max(count, 0)));
    FIds.resize(static_cast<std::size_t>(
        std::max(heif().heif_context_get_list_of_top_level_image_IDs(FContext.get(), FIds.data(), count), 0)));
    heif_item_id primary = 0;
    if (heif().heif_context_get_primary_image_ID(FContext.get(), &primary).code == heif_error_Ok) {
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
    check(heif().heif_context_get_image_handle(FContext.get(), FIds[static_cast<std::size_t>(index)], &handle));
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
  return wanted.Width > 0 && wanted.Height > 0 && heif().heif_image_handle_get_width(handle) >= wanted.Width &&
         heif().heif_image_handle_get_height(handle) >= wanted.Height;
}

std::int64_t area_of(const heif_image_handle* handle) {
  return std::int64_t{heif().heif_image_handle_get_width(handle)} * heif().heif_image_handle_get_height(handle);
}

// The thumbnail to decode instead of the image: the smallest that covers the wanted size, or the
// largest when a thumbnail is asked for outright; none otherwise.
THeifHandle chosen_thumbnail(const heif_image_handle* image, const TSizeWanted& wanted) {
  const int count = heif().heif_image_handle_get_number_of_thumbnails(image);
  if (count <= 0) return nullptr;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  ids.resize(static_cast<std::size_t>(std::max(heif().heif_image_handle_get_list_of_thumbnail_IDs(image, ids.data(), count), 0)));
  THeifHandle best;
  bool bestCovers = false;
  for (const heif_item_id id : ids) {
    heif_image_handle* thumbnail = nullptr;
    if (heif().heif_image_handle_get_thumbnail(image, id, &thumbnail).code != heif_error_Ok) continue;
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

// ---- in the worker -----------------------------------------------------------------------------
//
// libheif fails assertions (and so aborts the process) on some damaged files, and it is not ours to
// fix: every step that parses the file runs in a worker process (codecs/lmisolateddecoder.h). A
// header run tells the frames, the sizes, the image to decode (a thumbnail or the frame) and the
// metadata; once the program has checked the size against the pixel limit and mapped the pixel
// buffer, a pixel run decodes that image into it. Both open the file anew, with what the program
// asked in the run's record (the pixel limit and the settings are the program's, not the worker's).

// Where a metadata block the header run found lies in the metadata buffer.
struct TPlace {
  std::uint32_t Offset = 0, Size = 0;
  bool Found() const { return Size > 0; }
};

constexpr int kMaxExifBlocks = 4;

// The program's question.
struct THeifRequest {
  int Index = 0;
  int SideLimit = kLargestSafeSide;
  TSizeWanted Wanted;
  bool ReadMetadata = false;
  bool HeaderOnly = false;
  bool Wide = false;  // decode 10- and 12-bit images to 16-bit samples
};

struct THeaderRun {
  THeifRequest Request;
  TLMIsolatedFailure Failure;
  int Frames = 0;
  std::int32_t StoredWidth = 0, StoredHeight = 0;
  int Bits = 8;
  bool Alpha = false;
  std::int32_t Width = 0, Height = 0;  // of the image to decode
  bool SourceAlpha = false;
  heif_color_profile_type ProfileType = heif_color_profile_type_not_present;
  TLMColorCodePoints CodePoints;  // when ProfileType is nclx and libheif read the box
  bool CodePointsRead = false;
  TPlace Icc, Xmp, Exif[kMaxExifBlocks];
};

// The pixels of the image to decode: interleaved rows, Width samples of Channels, 8 or 16 bits.
struct TPixelLayout {
  std::int32_t Width = 0, Height = 0;
  bool Alpha = false, Wide = false;

  std::size_t PixelBytes() const { return (Alpha ? 4u : 3u) * (Wide ? 2u : 1u); }
  std::size_t Stride() const { return PixelBytes() * static_cast<std::size_t>(Width); }
  std::size_t Size() const { return Stride() * static_cast<std::size_t>(Height); }
};

struct TPixelRun {
  THeifRequest Request;
  TPixelLayout Layout;
  TLMIsolatedFailure Failure;
  int Bits = 8;  // the significant bits of a 16-bit sample
};

// The image a request decodes: the chosen thumbnail of the frame, else the frame.
THeifHandle source_of(const THeifFile& file, const THeifRequest& request) {
  THeifHandle image = file.Frame(request.Index);
  if (request.HeaderOnly) return image;
  THeifHandle thumbnail = chosen_thumbnail(image.get(), request.Wanted);
  return thumbnail ? std::move(thumbnail) : std::move(image);
}

// Copies metadata blocks into the metadata buffer, one after the other, as long as they fit (they
// come out of the file, whose size the buffer has, unless the file names one block many times).
class TMetadataWriter {
public:
  explicit TMetadataWriter(std::span<std::uint8_t> buffer) : FBuffer(buffer) {}

  TPlace Metadata(const heif_image_handle* image, heif_item_id id) {
    const std::size_t size = heif().heif_image_handle_get_metadata_size(image, id);
    if (!Fits(size) || heif().heif_image_handle_get_metadata(image, id, FBuffer.data() + FUsed).code != heif_error_Ok) return {};
    return Take(size);
  }
  TPlace RawProfile(const heif_image_handle* image) {
    const std::size_t size = heif().heif_image_handle_get_raw_color_profile_size(image);
    if (!Fits(size) || heif().heif_image_handle_get_raw_color_profile(image, FBuffer.data() + FUsed).code != heif_error_Ok) return {};
    return Take(size);
  }

private:
  bool Fits(std::size_t size) const { return size > 0 && size <= FBuffer.size() - FUsed && size <= UINT32_MAX; }
  TPlace Take(std::size_t size) {
    const TPlace place{static_cast<std::uint32_t>(FUsed), static_cast<std::uint32_t>(size)};
    FUsed += size;
    return place;
  }

  std::span<std::uint8_t> FBuffer;
  std::size_t FUsed = 0;
};

void find_metadata(const heif_image_handle* image, TMetadataWriter& writer, THeaderRun& run) {
  const int count = heif().heif_image_handle_get_number_of_metadata_blocks(image, nullptr);
  if (count <= 0) return;
  std::vector<heif_item_id> ids(static_cast<std::size_t>(count));
  ids.resize(static_cast<std::size_t>(
      std::max(heif().heif_image_handle_get_list_of_metadata_block_IDs(image, nullptr, ids.data(), count), 0)));
  int exifBlocks = 0;
  for (const heif_item_id id : ids) {
    const std::string_view type = heif().heif_image_handle_get_metadata_type(image, id);
    const std::string_view contentType = heif().heif_image_handle_get_metadata_content_type(image, id);
    if (type == "Exif" && exifBlocks < kMaxExifBlocks)
      run.Exif[exifBlocks++] = writer.Metadata(image, id);
    else if (type == "mime" && contentType == "application/rdf+xml")
      run.Xmp = writer.Metadata(image, id);
  }
}

struct TNclxRelease {
  void operator()(heif_color_profile_nclx* nclx) const { heif().heif_nclx_color_profile_free(nclx); }
};

// The colour profile: a stored ICC profile as it is, or the code points of an nclx description.
void find_color_profile(const heif_image_handle* image, TMetadataWriter& writer, THeaderRun& run) {
  run.ProfileType = heif().heif_image_handle_get_color_profile_type(image);
  if (run.ProfileType == heif_color_profile_type_prof || run.ProfileType == heif_color_profile_type_rICC) {
    run.Icc = writer.RawProfile(image);
  } else if (run.ProfileType == heif_color_profile_type_nclx) {
    heif_color_profile_nclx* read = nullptr;
    const heif_error error = heif().heif_image_handle_get_nclx_color_profile(image, &read);
    const std::unique_ptr<heif_color_profile_nclx, TNclxRelease> nclx(read);  // set even with unknown primaries
    if (error.code != heif_error_Ok || !nclx) return;
    run.CodePointsRead = true;
    run.CodePoints = {.Primaries = nclx->color_primaries,
                      .Transfer = nclx->transfer_characteristics,
                      .Chromaticities = {nclx->color_primary_red_x, nclx->color_primary_red_y, nclx->color_primary_green_x,
                                         nclx->color_primary_green_y, nclx->color_primary_blue_x, nclx->color_primary_blue_y,
                                         nclx->color_primary_white_x, nclx->color_primary_white_y}};
  }
}

// Blocks: the coded data, the run, the metadata buffer.
void read_header(TLMIsolatedBlocks blocks) {
  THeaderRun& run = IsolatedRecord<THeaderRun>(blocks[1]);
  CatchCodecFailure(run.Failure, [&] {
    const THeifFile file(blocks[0], run.Request.SideLimit);
    run.Frames = file.FrameCount();
    const THeifHandle image = file.Frame(run.Request.Index);
    run.StoredWidth = heif().heif_image_handle_get_width(image.get());
    run.StoredHeight = heif().heif_image_handle_get_height(image.get());
    run.Bits = heif().heif_image_handle_get_luma_bits_per_pixel(image.get());
    run.Alpha = heif().heif_image_handle_has_alpha_channel(image.get()) != 0;
    TMetadataWriter writer(blocks[2]);
    if (run.Request.ReadMetadata) find_metadata(image.get(), writer, run);
    find_color_profile(image.get(), writer, run);
    const THeifHandle source = source_of(file, run.Request);
    run.Width = heif().heif_image_handle_get_width(source.get());
    run.Height = heif().heif_image_handle_get_height(source.get());
    run.SourceAlpha = heif().heif_image_handle_has_alpha_channel(source.get()) != 0;
  });
}

// Blocks: the coded data, the run, the pixels.
void decode_pixels(TLMIsolatedBlocks blocks) {
  TPixelRun& run = IsolatedRecord<TPixelRun>(blocks[1]);
  CatchCodecFailure(run.Failure, [&] {
    const TPixelLayout& layout = run.Layout;
    const THeifFile file(blocks[0], run.Request.SideLimit);
    const THeifHandle source = source_of(file, run.Request);
    const std::unique_ptr<heif_decoding_options, TOptionsRelease> options(heif().heif_decoding_options_alloc());
    if (!options) FailCodec(TLMFailure::OutOfMemory, "libheif's decoding options");
    options->convert_hdr_to_8bit = layout.Wide ? 0 : 1;
    const heif_chroma chroma = layout.Wide ? (layout.Alpha ? heif_chroma_interleaved_RRGGBBAA_LE : heif_chroma_interleaved_RRGGBB_LE)
                                           : (layout.Alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB);
    heif_image* decoded = nullptr;
    check(heif().heif_decode_image(source.get(), &decoded, heif_colorspace_RGB, chroma, options.get()));
    const THeifImage image(decoded);
    int stride = 0;
    const std::uint8_t* plane = heif().heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    const int width = heif().heif_image_get_width(image.get(), heif_channel_interleaved);
    const int height = heif().heif_image_get_height(image.get(), heif_channel_interleaved);
    if (plane == nullptr || width <= 0 || height <= 0) FailCodec(TLMFailure::Damaged, "libheif delivered no pixels");
    if (width != layout.Width || height != layout.Height)
      FailCodec(TLMFailure::Damaged, "libheif delivered " + std::to_string(width) + " x " + std::to_string(height) +
                                         " pixels for an image of " + std::to_string(layout.Width) + " x " + std::to_string(layout.Height));
    run.Bits = heif().heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved);
    const std::span<std::uint8_t> pixels = blocks[2];
    MapForWriting(pixels);
    for (int y = 0; y < height; ++y, plane += stride) std::memcpy(pixels.data() + layout.Stride() * static_cast<std::size_t>(y), plane, layout.Stride());
  });
}

// ---- in the program ----------------------------------------------------------------------------

constexpr TLMIsolatedDecoder kDecoder{.Name = "HEIF", .Prepare = [] { heif(); }};
constexpr std::chrono::seconds kHeaderDeadline{10};
// libheif decodes some tens of megapixels a second here; a step is given far more than that.
constexpr std::chrono::seconds kDecodeDeadlineBase{10};
constexpr std::int64_t kDecodePixelsPerSecond = 1'000'000;

std::chrono::seconds decode_deadline(const TPixelLayout& layout) {
  return kDecodeDeadlineBase + std::chrono::seconds(std::int64_t{layout.Width} * layout.Height / kDecodePixelsPerSecond);
}

// What the header run found, with its metadata buffer; false when the caller asked to stop.
class THeader {
public:
  THeader(const TLMSharedBlock& input, const THeifRequest& request, const TProgressRec* progress) : FMetadata(input.Size()) {
    FRun->Request = request;
    FRan = RunDecoderStep(kDecoder, read_header, {&input, &FRun.Block(), &FMetadata}, kHeaderDeadline, progress);
    if (FRan) RaiseIsolatedFailure(FRun->Failure);
  }

  bool Ran() const { return FRan; }
  const THeaderRun& Run() const { return *FRun; }
  // Empty for a place outside the buffer: what a worker tells is checked like the file itself.
  std::span<const std::uint8_t> Block(const TPlace& place) const {
    if (std::uint64_t{place.Offset} + place.Size > FMetadata.Size()) return {};
    return {FMetadata.Data() + place.Offset, place.Size};
  }

private:
  TLMSharedRecord<THeaderRun> FRun;
  TLMSharedBlock FMetadata;
  bool FRan = false;
};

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
void take_metadata(const THeader& header, TIOParams& params) {
  for (const TPlace& exif : header.Run().Exif) {
    if (!exif.Found()) continue;
    std::vector<std::uint8_t> segment = exif_segment(header.Block(exif));
    if (segment.empty() || !ReadExifSegment(segment, params)) continue;
    SetExifSegmentOrientation(segment, kExifOrientationNormal);
    if (segment.size() <= kMaxJpegSegment) params.JpegMarkers.AddMarker(kJpegAPP1, segment);
  }
  if (const TPlace& xmp = header.Run().Xmp; xmp.Found()) {
    const std::span<const std::uint8_t> block = header.Block(xmp);
    params.Xmp.assign(block.begin(), block.end());
  }
  // libheif has turned the pixels upright; an orientation other than 1 would turn them again.
  params.SetExifOrientation(kExifOrientationNormal);
}

// A stored ICC profile as it is, else one made from the nclx colour description (none for sRGB).
void take_color_profile(const THeader& header, TIOParams& params) {
  const THeaderRun& run = header.Run();
  std::vector<std::uint8_t> profile;
  if (run.Icc.Found()) {
    const std::span<const std::uint8_t> block = header.Block(run.Icc);
    profile.assign(block.begin(), block.end());
  } else if (run.CodePointsRead) {
    profile = ProfileForCodePoints(run.CodePoints);
  }
  if (!profile.empty()) params.InputProfile().LoadFromBuffer(profile);
}

class THeifReader {
public:
  THeifReader(TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress, const TLMCodecLoadContext& context)
      : FBitmap(bitmap), FParams(params), FProgress(progress), FContext(context) {}

  void Read(std::span<const std::uint8_t> bytes) {
    const TLMSharedBlock input(bytes);
    const THeifRequest request = request_of();
    const THeader header(input, request, &FProgress);
    if (!header.Ran()) return;
    const THeaderRun& run = header.Run();
    FParams.SetImageCount(run.Frames);
    FParams.StoredWidth = run.StoredWidth;
    FParams.StoredHeight = run.StoredHeight;
    FParams.BitsPerSample = run.Bits > 8 ? run.Bits : 8;
    FParams.SamplesPerPixel = run.Alpha ? 4 : 3;
    if (FParams.ReadMetadata) take_metadata(header, FParams);
    take_color_profile(header, FParams);
    FParams.Width = run.Width;
    FParams.Height = run.Height;
    if (FContext.HeaderOnly) return;
    RequireDecodedSize(FParams.Width, FParams.Height);
    const TPixelLayout layout{.Width = run.Width, .Height = run.Height, .Alpha = run.Alpha && run.SourceAlpha, .Wide = request.Wide};
    Decode(input, request, layout);
    if (!FProgress.IsAborting()) FinishDecodedProfile(FBitmap, FParams);
  }

private:
  THeifRequest request_of() const {
    THeifRequest request{.Index = FParams.ImageIndex(),
                         .SideLimit = FContext.HeaderOnly ? static_cast<int>(kLargestSafeSide) : decoding_side_limit(),
                         .Wanted = {.Thumbnail = FParams.GetThumbnail()},
                         .ReadMetadata = FParams.ReadMetadata,
                         .HeaderOnly = FContext.HeaderOnly,
                         .Wide = FParams.IsNativePixelFormat};
    if (FParams.JpegScale == TJpegScale::jsAuto) {
      request.Wanted.Width = FParams.Width;
      request.Wanted.Height = FParams.Height;
    }
    return request;
  }

  void Decode(const TLMSharedBlock& input, const THeifRequest& request, TPixelLayout layout) {
    layout.Wide = request.Wide && FParams.BitsPerSample > 8;
    const TLMSharedBlock pixels(layout.Size());
    const TLMSharedRecord<TPixelRun> run;
    run->Request = request;
    run->Layout = layout;
    FProgress.Report(0);
    if (!RunDecoderStep(kDecoder, decode_pixels, {&input, &run.Block(), &pixels}, decode_deadline(layout), &FProgress)) return;
    RaiseIsolatedFailure(run->Failure);
    if (!AllocateDecoded(FBitmap, layout.Width, layout.Height, layout.Wide ? lmRGB48 : lm24RGB, FProgress)) return;
    const int bits = std::clamp(run->Bits, 9, 16);
    TLMBitmap* alphaChannel = layout.Alpha ? &FBitmap.AlphaChannel() : nullptr;
    FProgress.PerRow = 100.0 / layout.Height;
    FProgress.RowCounter = 0;
    const std::uint8_t* plane = pixels.Data();
    for (int y = 0; y < layout.Height; ++y, plane += layout.Stride()) {
      auto* alphaRow = alphaChannel != nullptr ? static_cast<std::uint8_t*>(alphaChannel->ScanLine(y)) : nullptr;
      void* row = FBitmap.ScanLine(y);
      if (layout.Wide)
        WidenRGB16(reinterpret_cast<const std::uint16_t*>(plane), layout.Alpha ? 4 : 3, bits, static_cast<std::uint16_t*>(row),
                   alphaRow, layout.Width);
      else if (layout.Alpha)
        SplitRGBA(plane, static_cast<TRGB*>(row), alphaRow, layout.Width);
      else
        SplitRGB(plane, static_cast<TRGB*>(row), layout.Width);
      FProgress.RowDone();
    }
    if (alphaChannel != nullptr) alphaChannel->SyncFull();
  }

  TLMBitmap& FBitmap;
  TIOParams& FParams;
  TProgressRec& FProgress;
  const TLMCodecLoadContext& FContext;
};

// ---- what libheif can do here ------------------------------------------------------------------

// Whether libheif takes the first bytes of a file for one it reads, and can decode HEVC or AV1
// images here.
struct TProbeRun {
  bool Heif = false;
};

// Blocks: the first bytes of a file, the run.
void probe(TLMIsolatedBlocks blocks) {
  THeifLibrary& library = heif();
  if (!library.Library.Complete()) return;
  const std::span<const std::uint8_t> head = blocks[0];
  IsolatedRecord<TProbeRun>(blocks[1]).Heif =
      (library.heif_have_decoder_for_format(heif_compression_HEVC) != 0 || library.heif_have_decoder_for_format(heif_compression_AV1) != 0) &&
      library.heif_check_filetype(head.data(), static_cast<int>(head.size())) == heif_filetype_yes_supported;
}

}  // namespace

// A file type box first, or it is no HEIF file: other files cost no run.
bool IsHeifData(std::span<const std::uint8_t> head) {
  constexpr std::string_view kFileType = "ftyp";
  if (head.size() < 12 || !std::equal(kFileType.begin(), kFileType.end(), head.begin() + 4)) return false;
  const TLMSharedBlock bytes(head);
  const TLMSharedRecord<TProbeRun> run;
  return RunIsolated(probe, {&bytes, &run.Block()}, {.Deadline = kHeaderDeadline, .Prepare = kDecoder.Prepare}).End ==
             TLMIsolatedEnd::Finished &&
         run->Heif;
}

void LoadHeifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  GuardCodec(progress, [&] {
    const TLMCodedData data(stream, context.DataLength);
    THeifReader(bitmap, params, progress, context).Read(data.Bytes());
  });
}

int CountHeifImages(TStream& stream) {
  return CountInCodedData(stream, [](std::span<const std::uint8_t> bytes) {
    THeifRequest request;
    request.HeaderOnly = true;
    const THeader header(TLMSharedBlock(bytes), request, nullptr);
    return header.Run().Frames;
  });
}

}  // namespace lumora
