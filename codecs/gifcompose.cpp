// The canvas of a composed GIF animation, the cache that keeps the last one, and the composed load.
//
// Drawing frame i: first the disposal of frame i - 1 (its rectangle restored from the copy taken
// before it was drawn, or cleared to the background with alpha 0), then the canvas grows to the
// screen size frame i asks for (new area: the background, opaque), then, when frame i will be
// restored afterwards, its rectangle is copied, and then its pixels replace the canvas's except
// where they hold the transparent index. The canvas's alpha is the largest alpha any frame gave.
#include "codecs/gifcompose.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "codecs/gifblocks.h"
#include "codecs/gifframe.h"
#include "codecs/giflzw.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace gif;
using enum TLMPixelFormat;

constexpr TRGB kBlack = CreateRGB(0, 0, 0);
constexpr TRGB kWhite = CreateRGB(255, 255, 255);

constexpr std::uint8_t kRestoreBackground = 2;
constexpr std::uint8_t kRestorePrevious = 3;

// Canvases up to this size stay in the cache after a load (with the copy of a frame's rectangle
// that restore-to-previous needs, at most twice this many pixels of colour and alpha).
constexpr std::int64_t kMaxCachedPixels = std::int64_t{16} << 20;

// Takes storage for a canvas or a copy of part of it, through the pixel limit.
void allocate(TLMBitmap& bitmap, int width, int height) {
  RequireDecodedSize(width, height);
  if (!bitmap.Allocate(width, height, lm24RGB))
    FailCodec(TLMFailure::OutOfMemory, "a canvas of " + std::to_string(width) + " x " + std::to_string(height));
}

class TGifCanvas {
public:
  explicit TGifCanvas(const TGifStreamIndex& index)
      : FBackground(TRGB2TColor(BackgroundColor(index))),
        FScreenWidth(index.Screen.Width),
        FScreenHeight(index.Screen.Height) {
    for (const TGifImage& image : index.Images) {
      FReachWidth = std::max(FReachWidth, image.X + image.Width);
      FReachHeight = std::max(FReachHeight, image.Y + image.Height);
    }
  }

  int Drawn() const { return FDrawn; }
  const TLMBitmap& Image() const { return FImage; }
  std::int64_t Pixels() const { return std::int64_t{FImage.Width()} * FImage.Height(); }

  void Draw(const TGifFrame& frame) {
    const TGifImage& image = *frame.Image;
    Dispose();
    Fit(image.Width, image.Height);
    const TRect rect = IntersectRect(Bounds(image.X, image.Y, image.Width, image.Height),
                                     TRect{0, 0, FImage.Width(), FImage.Height()});
    FSaved.Clear();
    if (image.Control.Disposal() == kRestorePrevious) Save(rect);
    Paint(frame, rect);
    FPrevious = rect;
    FPreviousDisposal = image.Control.Disposal();
    ++FDrawn;
  }

private:
  void Dispose() {
    if (FPrevious.IsEmpty()) return;
    if (FPreviousDisposal == kRestorePrevious && !FSaved.IsEmpty()) {
      FSaved.CopyRectTo(FImage, 0, 0, FPrevious.Left, FPrevious.Top, FPrevious.Width(), FPrevious.Height(), true);
    } else if (FPreviousDisposal == kRestoreBackground) {
      FImage.FillRect(FPrevious.Left, FPrevious.Top, FPrevious.Right - 1, FPrevious.Bottom - 1, FBackground);
      FImage.AlphaChannel().FillRect(FPrevious.Left, FPrevious.Top, FPrevious.Right - 1, FPrevious.Bottom - 1, 0);
    }
  }

  // The logical screen grows to hold the frame's size; the canvas follows as far as frames reach.
  void Fit(int frameWidth, int frameHeight) {
    FScreenWidth = std::max(FScreenWidth, frameWidth);
    FScreenHeight = std::max(FScreenHeight, frameHeight);
    const int width = std::min(FScreenWidth, FReachWidth), height = std::min(FScreenHeight, FReachHeight);
    if (width == 0 || height == 0) return;
    if (FImage.IsEmpty()) {
      allocate(FImage, width, height);
      FImage.Fill(FBackground);
      FImage.AlphaChannel().Fill(0);
    } else if (width > FImage.Width() || height > FImage.Height()) {
      const int grownWidth = std::max(width, FImage.Width()), grownHeight = std::max(height, FImage.Height());
      RequireDecodedSize(grownWidth, grownHeight);
      FImage.Resize(grownWidth, grownHeight, FBackground, 255);
      if (FImage.Width() != grownWidth || FImage.Height() != grownHeight)
        FailCodec(TLMFailure::OutOfMemory, "the canvas grown to " + std::to_string(grownWidth) + " x " +
                                               std::to_string(grownHeight));
    }
  }

  void Save(const TRect& rect) {
    if (rect.IsEmpty()) return;
    allocate(FSaved, rect.Width(), rect.Height());
    FImage.CopyRectTo(FSaved, rect.Left, rect.Top, 0, 0, rect.Width(), rect.Height(), true);
  }

  void Paint(const TGifFrame& frame, const TRect& rect) {
    if (rect.IsEmpty()) return;
    const TGifImage& image = *frame.Image;
    const TLMColorTable table = MakeColorTable(frame.Colors);
    const int transparent = frame.TransparentIndex();
    const int count = rect.Width();
    TLMBitmap& alpha = FImage.AlphaChannel();
    for (int y = rect.Top; y < rect.Bottom; ++y) {
      const std::uint8_t* indexes =
          frame.Indexes.data() + static_cast<std::size_t>(y - image.Y) * image.Width + (rect.Left - image.X);
      TRGB* colors = static_cast<TRGB*>(FImage.ScanLine(y)) + rect.Left;
      std::uint8_t* alphas = static_cast<std::uint8_t*>(alpha.ScanLine(y)) + rect.Left;
      if (transparent < 0) {
        LookupIndexes(indexes, 8, table, colors, count);
        std::memset(alphas, 255, static_cast<std::size_t>(count));
        continue;
      }
      for (int x = 0; x < count; ++x) {
        if (indexes[x] == transparent) continue;
        colors[x] = table[indexes[x]];
        alphas[x] = 255;
      }
    }
    alpha.SetFull(false);
  }

  TColor FBackground;
  int FScreenWidth, FScreenHeight;   // the logical screen, grown to the largest frame drawn
  int FReachWidth = 0, FReachHeight = 0;  // the right and bottom edges the frames reach
  TLMBitmap FImage;                  // lm24RGB with an alpha channel
  TLMBitmap FSaved;                  // the last frame's rectangle as it was before the frame
  TRect FPrevious;                   // the last frame's rectangle on the canvas
  std::uint8_t FPreviousDisposal = 0;
  int FDrawn = 0;
};

// A composition in progress: the stream it belongs to, its index and the canvas so far.
struct TComposition {
  TComposition(std::optional<TFileIdentity> file, TGifStreamIndex index)
      : File(std::move(file)), Index(std::move(index)), Canvas(Index) {}
  std::optional<TFileIdentity> File;
  TGifStreamIndex Index;
  TGifCanvas Canvas;
};

// The last composition of a file, handed to the next load of the same file.
class TCompositionCache {
public:
  // The kept composition of file when it can serve frame `frame`: the same file, not past that
  // frame. A composition past it still lends its index to a new canvas.
  std::unique_ptr<TComposition> Take(const TFileIdentity& file, int frame) {
    const std::lock_guard lock(FLock);
    if (!FLast || FLast->File != file) return nullptr;
    std::unique_ptr<TComposition> kept = std::move(FLast);
    if (frame >= 0 && kept->Canvas.Drawn() <= frame + 1) return kept;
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
    PackIndexes(bits.data(), 1, static_cast<std::uint8_t*>(bitmap.ScanLine(y)), width);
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
  params.GifDisposal = kRestoreBackground;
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
