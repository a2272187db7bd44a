// The composed load of GIF streams: the cache that keeps the last composition of a file, and the
// composed canvas turned into the load's image and record.
#include "codecs/gifcompose.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "codecs/gifblocks.h"
#include "codecs/gifcanvas.h"
#include "codecs/gifframe.h"
#include "codecs/giflzw.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace gif;
using enum TLMPixelFormat;

constexpr TRGB kBlack = CreateRGB(0, 0, 0);
constexpr TRGB kWhite = CreateRGB(255, 255, 255);

// Canvases up to this size stay in the cache after a load (with the copy of a frame's rectangle
// that restore-to-previous needs, at most twice this many pixels of colour and alpha).
constexpr std::int64_t kMaxCachedPixels = std::int64_t{16} << 20;

// A composition in progress: the stream it belongs to, its index and the canvas so far.
struct TComposition {
  TComposition(std::optional<TFileIdentity> file, TGifStreamIndex index)
      : File(std::move(file)), Index(std::move(index)), Canvas(Index) {}
  std::optional<TFileIdentity> File;
  TGifStreamIndex Index;
  TGifCanvas Canvas;

  // Whether the pixel limit of now allows the canvas and every frame drawn on it: composing afresh
  // under a limit lowered since would refuse them.
  bool WithinPixelLimit() const {
    const TLMLumoraGlobalSettings& settings = GlobalSettings();
    const auto allowed = [&](const TGifImage& image) { return settings.DecodedSizeAllowed(image.Width, image.Height); };
    return settings.DecodedSizeAllowed(Canvas.Image().Width(), Canvas.Image().Height()) &&
           std::all_of(Index.Images.begin(), Index.Images.begin() + Canvas.Drawn(), allowed);
  }
};

// The last composition of a file, handed to the next load of the same file.
class TCompositionCache {
public:
  // The kept composition of file when it can serve frame `frame`: the same file, not past that
  // frame, within the pixel limit. Any other composition of the file still lends its index to a
  // new canvas.
  std::unique_ptr<TComposition> Take(const TFileIdentity& file, int frame) {
    const std::lock_guard lock(FLock);
    if (!FLast || FLast->File != file) return nullptr;
    std::unique_ptr<TComposition> kept = std::move(FLast);
    if (frame >= 0 && kept->Canvas.Drawn() <= frame + 1 && kept->WithinPixelLimit()) return kept;
    return std::make_unique<TComposition>(file, std::move(kept->Index));
  }

  void Keep(std::unique_ptr<TComposition> composition) {
    if (composition->Canvas.Pixels() > kMaxCachedPixels) return;
    const std::lock_guard lock(FLock);
    FLast = std::move(composition);
  }

private:
  std::mutex FLock;
  std::unique_ptr<TComposition> FLast;
};

TCompositionCache& composition_cache() {
  static TCompositionCache cache;
  return cache;
}

using TBuiltInDecoder = void (*)(TStream&, int, int, std::span<std::uint8_t>, bool);

// A file read with the built-in decoder can be recognised by a later load; anything else is
// composed from scratch each time.
std::optional<TFileIdentity> cacheable_source(const TLMCodecLoadContext& context, const TIOParams& params) {
  if (!context.FromFile || context.File == nullptr) return std::nullopt;
  const auto& decompress = params.GifLzwDecompress ? params.GifLzwDecompress : GlobalSettings().GifLzwDecompress;
  const auto* procedure = decompress.target<TBuiltInDecoder>();
  if (procedure == nullptr || *procedure != &GifLzwDecode) return std::nullopt;
  return context.File->Identity();
}

bool black_and_white(const TLMBitmap& canvas) {
  const TLMBitmap& alpha = *canvas.AlphaChannelOrNil();
  for (int y = 0; y < canvas.Height(); ++y) {
    const auto* colors = static_cast<const TRGB*>(canvas.ScanLine(y));
    const auto* alphas = static_cast<const std::uint8_t*>(alpha.ScanLine(y));
    for (int x = 0; x < canvas.Width(); ++x)
      if (alphas[x] != 0 && colors[x] != kBlack && colors[x] != kWhite) return false;
  }
  return true;
}

// A black-and-white canvas as a 1-bit image, white = 1, with its alpha channel.
void deliver_one_bit(const TLMBitmap& canvas, TLMBitmap& bitmap) {
  const int width = canvas.Width(), height = canvas.Height();
  if (!bitmap.Allocate(width, height, lm1g)) FailCodec(TLMFailure::OutOfMemory, "the 1-bit image");
  const TLMBitmap& canvasAlpha = *canvas.AlphaChannelOrNil();
  TLMBitmap& alpha = bitmap.AlphaChannel();
  std::vector<std::uint8_t> bits(static_cast<std::size_t>(width));
  for (int y = 0; y < height; ++y) {
    const auto* colors = static_cast<const TRGB*>(canvas.ScanLine(y));
    std::transform(colors, colors + width, bits.begin(), [](TRGB color) { return color == kWhite ? 1 : 0; });
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    std::memset(row, 0, static_cast<std::size_t>(bitmap.RowLen()));  // the padding too: raw output is the same every run
    PackIndexes(bits.data(), 1, row, width);
    std::memcpy(alpha.ScanLine(y), canvasAlpha.ScanLine(y), static_cast<std::size_t>(width));
  }
}

// The canvas as the load's image, in the pixel format of the frame shown; a bilevel frame over
// colours that earlier frames drew keeps them.
void deliver(const TLMBitmap& canvas, TLMPixelFormat format, TLMBitmap& bitmap) {
  if (format == lm1g && black_and_white(canvas)) {
    deliver_one_bit(canvas, bitmap);
  } else {
    bitmap.Assign(canvas, false);
    if (bitmap.Width() != canvas.Width() || bitmap.Height() != canvas.Height())
      FailCodec(TLMFailure::OutOfMemory, "the composed image");
    if (format == lm8p) bitmap.SetPixelFormat(lm8p);
  }
  bitmap.AlphaChannel().SetFull(false);
}

// Frames up to `last` on the canvas; false when the load was cancelled.
bool compose(TStream& stream, TComposition& composition, int last, const TIOParams& params, TProgressRec& progress) {
  const int count = static_cast<int>(composition.Index.Images.size());
  for (int frame = composition.Canvas.Drawn(); frame <= last; ++frame) {
    if (progress.IsAborting()) return false;
    composition.Canvas.Draw(DecodeFrame(stream, composition.Index, frame, params));
    progress.Report(static_cast<int>(std::int64_t{frame} * 100 / count));
  }
  return !progress.IsAborting();
}

// The composed image described as one whole screen at the origin.
void describe_canvas(TIOParams& params, const TLMBitmap& canvas) {
  params.GifDisposal = kDisposeToBackground;
  params.GifXPos = params.GifYPos = 0;
  params.Width = params.StoredWidth = canvas.Width();
  params.Height = params.StoredHeight = canvas.Height();
}

}  // namespace

void LoadComposedGif(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                     TLMCodecLoadContext& context) {
  GuardCodec(progress, [&] {
    progress.Report(0);
    const int requested = params.ImageIndex();
    const std::optional<TFileIdentity> file = cacheable_source(context, params);
    std::unique_ptr<TComposition> composition = file ? composition_cache().Take(*file, requested) : nullptr;
    if (!composition) composition = std::make_unique<TComposition>(file, ReadGifIndex(stream, progress));
    const TGifStreamIndex& index = composition->Index;
    const int count = static_cast<int>(index.Images.size());
    if (progress.IsAborting()) return;
    if (count == 0) FailCodec(TLMFailure::Truncated, "no image in the stream");
    SetStreamParams(params, index);
    if (count == 1) {
      ReadFrame(stream, index, 0, bitmap, params, progress, {}, context.AlphaMask);
    } else {
      const int last = requested >= 0 && requested < count ? requested : count - 1;
      if (!compose(stream, *composition, last, params, progress)) return;
      const TLMBitmap& canvas = composition->Canvas.Image();
      if (canvas.IsEmpty()) FailCodec(TLMFailure::BadHeader, "no frame has pixels on the logical screen");
      SetFrameParams(params, index, last);
      deliver(canvas, FramePixelFormat(index, last, params), bitmap);
      describe_canvas(params, canvas);
      if (composition->File) composition_cache().Keep(std::move(composition));
    }
  });
}

}  // namespace lumora
