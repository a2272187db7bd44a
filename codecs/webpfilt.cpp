// The WebP reader over libwebp and its demuxer, opened on first use (platform/sharedlibrary.h). A still image without alpha is decoded by libwebp
// straight into the image's rows where they are one block; with alpha (or other storage) into a
// buffer of blue-green-red(-alpha) rows that are moved into the image. An animation goes through libwebp's
// animation decoder, which composes each frame onto the canvas. The ICC profile and the EXIF block
// (whose orientation libwebp does not apply, so it describes the pixels as they are) come from the
// demuxer's chunks.
#include "codecs/webpfilt.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "codecs/jpegexif.h"
#include "codecs/jpegmarkers.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodeddata.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdatabound.h"
#include "codecs/lmdecodedprofile.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/sharedlibrary.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

constexpr std::size_t kMaxJpegSegment = 65533;

// The libwebp functions the reader calls (the header's inline wrappers call the "Internal" ones with
// the header's version), opened on first need. The demuxer's library brings libwebp with it, and
// its symbols are found through it.
struct TWebPLibrary {
  TLMSharedLibrary Library{"libwebpdemux.so.2"};
  LM_LIBRARY_SYMBOL(Library, WebPAnimDecoderDelete);
  LM_LIBRARY_SYMBOL(Library, WebPAnimDecoderGetInfo);
  LM_LIBRARY_SYMBOL(Library, WebPAnimDecoderGetNext);
  LM_LIBRARY_SYMBOL(Library, WebPAnimDecoderNewInternal);
  LM_LIBRARY_SYMBOL(Library, WebPAnimDecoderOptionsInitInternal);
  LM_LIBRARY_SYMBOL(Library, WebPDecode);
  LM_LIBRARY_SYMBOL(Library, WebPDemuxDelete);
  LM_LIBRARY_SYMBOL(Library, WebPDemuxGetChunk);
  LM_LIBRARY_SYMBOL(Library, WebPDemuxGetI);
  LM_LIBRARY_SYMBOL(Library, WebPDemuxInternal);
  LM_LIBRARY_SYMBOL(Library, WebPDemuxReleaseChunkIterator);
  LM_LIBRARY_SYMBOL(Library, WebPFreeDecBuffer);
  LM_LIBRARY_SYMBOL(Library, WebPGetFeaturesInternal);
  LM_LIBRARY_SYMBOL(Library, WebPInitDecoderConfigInternal);
};

TWebPLibrary& webp() {
  static TWebPLibrary library;
  return library;
}

// The first call of every read: libwebp, or the reason it cannot be used here.
VP8StatusCode features_of(std::span<const std::uint8_t> bytes, WebPBitstreamFeatures& features) {
  if (!webp().Library.Complete()) FailCodec(TLMFailure::NoCodec, webp().Library.Failure());
  return webp().WebPGetFeaturesInternal(bytes.data(), bytes.size(), &features, WEBP_DECODER_ABI_VERSION);
}

struct TDemuxRelease {
  void operator()(WebPDemuxer* demux) const { webp().WebPDemuxDelete(demux); }
};
struct TAnimRelease {
  void operator()(WebPAnimDecoder* decoder) const { webp().WebPAnimDecoderDelete(decoder); }
};
using TDemuxer = std::unique_ptr<WebPDemuxer, TDemuxRelease>;

TLMFailure failure_of(VP8StatusCode status) {
  switch (status) {
    case VP8_STATUS_NOT_ENOUGH_DATA: return TLMFailure::Truncated;
    case VP8_STATUS_OUT_OF_MEMORY: return TLMFailure::OutOfMemory;
    case VP8_STATUS_UNSUPPORTED_FEATURE: return TLMFailure::Unsupported;
    case VP8_STATUS_INVALID_PARAM: return TLMFailure::BadHeader;
    default: return TLMFailure::Damaged;
  }
}

void check(VP8StatusCode status, std::string_view what) {
  if (status != VP8_STATUS_OK) FailCodec(failure_of(status), "libwebp: " + std::string(what));
}

WebPData webp_data(std::span<const std::uint8_t> bytes) { return WebPData{bytes.data(), bytes.size()}; }

// The chunk's payload, or empty.
std::span<const std::uint8_t> chunk_of(const WebPDemuxer* demux, const char fourcc[4]) {
  WebPChunkIterator chunk;
  if (!webp().WebPDemuxGetChunk(demux, fourcc, 1, &chunk)) return {};
  const std::span<const std::uint8_t> bytes(chunk.chunk.bytes, chunk.chunk.size);
  webp().WebPDemuxReleaseChunkIterator(&chunk);
  return bytes;
}

// ICC and EXIF. The EXIF chunk holds the TIFF structure, by some writers after "Exif" 0 0.
void take_metadata(std::span<const std::uint8_t> bytes, TIOParams& params) {
  const WebPData data = webp_data(bytes);
  const TDemuxer demux(webp().WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION));
  if (!demux) return;
  if (const auto icc = chunk_of(demux.get(), "ICCP"); !icc.empty()) params.InputProfile().LoadFromBuffer(icc);
  if (!params.ReadMetadata) return;
  const auto exif = chunk_of(demux.get(), "EXIF");
  if (exif.empty()) return;
  constexpr std::uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<std::uint8_t> segment(std::begin(kExifHeader), std::end(kExifHeader));
  const bool prefixed = exif.size() >= sizeof kExifHeader && std::memcmp(exif.data(), kExifHeader, sizeof kExifHeader) == 0;
  segment.insert(segment.end(), exif.begin() + (prefixed ? sizeof kExifHeader : 0), exif.end());
  if (ReadExifSegment(segment, params) && segment.size() <= kMaxJpegSegment)
    params.JpegMarkers.AddMarker(kJpegAPP1, segment);
}

int frame_count(std::span<const std::uint8_t> bytes) {
  const WebPData data = webp_data(bytes);
  const TDemuxer demux(webp().WebPDemuxInternal(&data, 0, nullptr, WEBP_DEMUX_ABI_VERSION));
  return demux ? static_cast<int>(webp().WebPDemuxGetI(demux.get(), WEBP_FF_FRAME_COUNT)) : 0;
}

// Rows of blue, green, red (and alpha) bytes, stride apart, into the image (and its alpha channel).
void take_rows(const std::uint8_t* rows, std::size_t stride, bool alpha, TLMBitmap& bitmap, TProgressRec& progress) {
  StoreBGRRows(rows, stride, alpha, bitmap, 0, bitmap.Height());
  if (alpha) bitmap.AlphaChannel().SyncFull();
  progress.Report(100);
}

// A decoder output buffer that libwebp owns while it is set up.
class TDecoderOutput {
public:
  explicit TDecoderOutput(WebPDecoderConfig& config) : FConfig(config) {}
  TDecoderOutput(const TDecoderOutput&) = delete;
  TDecoderOutput& operator=(const TDecoderOutput&) = delete;
  ~TDecoderOutput() { webp().WebPFreeDecBuffer(&FConfig.output); }

private:
  WebPDecoderConfig& FConfig;
};

// Colour without alpha goes straight into the image's rows when they are one block (flipped for
// bottom-up storage); anything else is decoded into libwebp's own buffer and moved from there.
void decode_still(std::span<const std::uint8_t> bytes, const WebPBitstreamFeatures& features, TLMBitmap& bitmap,
                  TProgressRec& progress) {
  WebPDecoderConfig config;
  if (!webp().WebPInitDecoderConfigInternal(&config, WEBP_DECODER_ABI_VERSION)) FailCodec(TLMFailure::Unsupported, "libwebp's decoder version");
  const bool alpha = features.has_alpha != 0;
  config.output.colorspace = alpha ? MODE_BGRA : MODE_BGR;
  if (!AllocateDecoded(bitmap, features.width, features.height, lm24RGB, progress)) return;
  const std::optional<TLMRowBlock> rows = alpha ? std::nullopt : RowBlockOf(bitmap);
  if (rows) {
    config.output.is_external_memory = 1;
    config.output.u.RGBA = {.rgba = rows->Lowest, .stride = static_cast<int>(rows->Stride), .size = rows->Stride * static_cast<std::size_t>(features.height)};
    config.options.flip = rows->BottomUp ? 1 : 0;
  }
  const TDecoderOutput output(config);
  if (const VP8StatusCode status = webp().WebPDecode(bytes.data(), bytes.size(), &config); status != VP8_STATUS_OK) {
    bitmap.Clear();
    check(status, "the image data");
  }
  if (rows) {
    progress.Report(100);
    return;
  }
  const WebPRGBABuffer& rgba = config.output.u.RGBA;
  take_rows(rgba.rgba, static_cast<std::size_t>(rgba.stride), alpha, bitmap, progress);
}

// Frame `index` composed onto the canvas.
void decode_animation_frame(std::span<const std::uint8_t> bytes, int index, TLMBitmap& bitmap, TProgressRec& progress) {
  WebPAnimDecoderOptions options;
  if (!webp().WebPAnimDecoderOptionsInitInternal(&options, WEBP_DEMUX_ABI_VERSION)) FailCodec(TLMFailure::Unsupported, "libwebp's animation decoder version");
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data = webp_data(bytes);
  const std::unique_ptr<WebPAnimDecoder, TAnimRelease> decoder(webp().WebPAnimDecoderNewInternal(&data, &options, WEBP_DEMUX_ABI_VERSION));
  WebPAnimInfo info;
  if (!decoder || !webp().WebPAnimDecoderGetInfo(decoder.get(), &info)) FailCodec(TLMFailure::Damaged, "libwebp: the animation");
  std::uint8_t* canvas = nullptr;
  for (int frame = 0; frame <= index; ++frame) {
    int timestamp = 0;
    if (!webp().WebPAnimDecoderGetNext(decoder.get(), &canvas, &timestamp))
      FailCodec(TLMFailure::Damaged, "libwebp: frame " + std::to_string(frame));
    if (progress.IsAborting()) return;
  }
  if (!AllocateDecoded(bitmap, info.canvas_width, info.canvas_height, lm24RGB, progress)) return;
  take_rows(canvas, std::size_t{4} * info.canvas_width, true, bitmap, progress);
}

void read_webp(std::span<const std::uint8_t> bytes, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
               const TLMCodecLoadContext& context) {
  WebPBitstreamFeatures features;
  check(features_of(bytes, features), "the header");
  const int frames = features.has_animation ? frame_count(bytes) : 1;
  if (frames <= 0) FailCodec(TLMFailure::Damaged, "libwebp: the animation's frames");
  params.SetImageCount(frames);
  params.Width = params.StoredWidth = features.width;
  params.Height = params.StoredHeight = features.height;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = features.has_alpha || features.has_animation ? 4 : 3;
  take_metadata(bytes, params);
  if (context.HeaderOnly) return;
  const int index = params.ImageIndex();
  if (index < 0 || index >= frames)
    FailCodec(TLMFailure::BadHeader, "no frame " + std::to_string(index) + " (the file has " + std::to_string(frames) + ")");
  RequireDecodedSize(features.width, features.height);
  if (features.has_animation)
    decode_animation_frame(bytes, index, bitmap, progress);
  else
    decode_still(bytes, features, bitmap, progress);
  if (!progress.IsAborting()) FinishDecodedProfile(bitmap, params);
}

}  // namespace

bool IsWebPData(std::span<const std::uint8_t> head) {
  if (head.size() < 12 || std::memcmp(head.data(), "RIFF", 4) != 0 || std::memcmp(head.data() + 8, "WEBP", 4) != 0)
    return false;
  // Without libwebp the file is still taken for WebP, so that its load tells why it cannot be read.
  if (!webp().Library.Complete()) return true;
  WebPBitstreamFeatures features;
  return features_of(head, features) == VP8_STATUS_OK;
}

void LoadWebPStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    TLMCodecLoadContext& context) {
  GuardCodec(progress, [&] {
    const TLMCodedData data(stream, context.DataLength);
    read_webp(data.Bytes(), bitmap, params, progress, context);
  });
}

int CountWebPFrames(TStream& stream) {
  return CountInCodedData(stream, [](std::span<const std::uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (features_of(bytes, features) != VP8_STATUS_OK) return 0;
    return features.has_animation ? frame_count(bytes) : 1;
  });
}

}  // namespace lumora
