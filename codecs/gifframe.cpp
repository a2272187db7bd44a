// Decoding one GIF frame and turning it into record fields and an image.
#include "codecs/gifframe.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"
#include "image/lmmask.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora::gif {

namespace {

using enum TLMPixelFormat;

constexpr TRGB kBlack = CreateRGB(0, 0, 0);
constexpr TRGB kWhite = CreateRGB(255, 255, 255);

// The most indexes one coded byte can stand for: a 12-bit code spells at most 4096 of them.
constexpr std::int64_t kLzwMaxExpansion = 4096 * 8 / 12 + 1;

// Whether a frame's coded bytes (and one byte more, so that a frame of a few pixels needs no data)
// can spell its pixels. Unlike the general bound of codecs/lmdatabound.h there is no size that
// passes freely: an animation may hold thousands of frames, and each one is decoded and drawn, so
// the work of a whole stream must stay proportional to its bytes.
bool data_can_spell(const TGifImage& image) {
  return std::int64_t{image.Width} * image.Height <= (image.DataBytes + 1) * kLzwMaxExpansion;
}

// A frame this wide or tall that the stream leaves fewer bytes after is taken as damaged data.
constexpr int kMaxPlausibleSide = 65000;
constexpr std::int64_t kLeastBytesAfterLargeFrame = 2000;

std::string frame_name(int frame) { return "frame " + std::to_string(frame); }

// An 8-bit mask of the frame, opaque; none when the frame has no transparent index or the caller
// does not want one.
std::unique_ptr<TLMMask> start_mask(const TGifFrame& frame, bool suppressMask) {
  if (suppressMask || frame.TransparentIndex() < 0) return nullptr;
  auto mask = std::make_unique<TLMMask>(frame.Image->Width, frame.Image->Height, 8);
  mask->Fill(255);
  return mask;
}

// Clears the mask at the transparent index of a row; true when any pixel had it.
bool mark_transparent(const std::uint8_t* indexes, int width, int transparent, std::uint8_t* maskRow) {
  bool found = false;
  for (int x = 0; x < width; ++x) {
    if (indexes[x] != transparent) continue;
    maskRow[x] = 0;
    found = true;
  }
  return found;
}

void build_image(const TGifFrame& frame, TLMPixelFormat format, TLMBitmap& bitmap, TLMMask* transparency,
                 bool& transparent) {
  const int width = frame.Image->Width, height = frame.Image->Height;
  if (format == lm8p) {
    std::fill_n(bitmap.Palette(), bitmap.PaletteLength(), TRGB{});
    std::copy(frame.Colors.begin(), frame.Colors.end(), bitmap.Palette());
    bitmap.SetPaletteUsed(static_cast<int>(frame.Colors.size()));
  }
  const TLMColorTable table = MakeColorTable(frame.Colors);
  std::vector<std::uint8_t> bits(format == lm1g ? static_cast<std::size_t>(width) : 0);
  const TLMAccessScope writeOnly(bitmap, lmaWrite);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* indexes = frame.Indexes.data() + static_cast<std::size_t>(y) * width;
    void* row = bitmap.ScanLine(y);
    switch (format) {
      case lm1g:
        // Indexes beyond the two entries read black, as they do in colour.
        std::transform(indexes, indexes + width, bits.begin(), [](std::uint8_t index) { return index == 1 ? 1 : 0; });
        PackIndexes(bits.data(), 1, static_cast<std::uint8_t*>(row), width);
        break;
      case lm8p: std::memcpy(row, indexes, static_cast<std::size_t>(width)); break;
      default: LookupIndexes(indexes, 8, table, static_cast<TRGB*>(row), width); break;
    }
    if (transparency)
      transparent = mark_transparent(indexes, width, frame.TransparentIndex(), transparency->ScanLine(y)) || transparent;
  }
}

}  // namespace

bool IsBilevel(std::span<const TRGB> colors, int bits) {
  return bits == 1 && colors.size() == 2 && colors[0] == kBlack && colors[1] == kWhite;
}

TGifFrame DecodeFrame(TStream& stream, const TGifStreamIndex& index, int frame, const TIOParams& params) {
  const TGifImage& image = index.Images.at(static_cast<std::size_t>(frame));
  TGifFrame decoded{&image, ImageColors(index, image), ImageBits(index, image), {}};
  const std::int64_t pixels = std::int64_t{image.Width} * image.Height;
  RequireDecodedSize(image.Width, image.Height);
  if (!data_can_spell(image))
    FailCodec(TLMFailure::Truncated, frame_name(frame) + " holds " + std::to_string(image.DataBytes) +
                                         " coded bytes for " + std::to_string(pixels) + " pixels");
  if (image.DataOffset >= stream.Size())
    FailCodec(TLMFailure::Truncated, "the stream ends before the data of " + frame_name(frame));
  decoded.Indexes.assign(static_cast<std::size_t>(pixels), 0);

  const auto& decompress = params.GifLzwDecompress ? params.GifLzwDecompress : GlobalSettings().GifLzwDecompress;
  if (!decompress) FailCodec(TLMFailure::NoCodec, "no LZW decompression procedure");
  stream.SetPosition(image.DataOffset);
  decompress(stream, image.Height, image.Width, decoded.Indexes, image.Interlaced());
  if (stream.Position() == image.DataOffset) FailCodec(TLMFailure::Damaged, "the LZW data of " + frame_name(frame));
  if (!decoded.Bilevel() && std::max(image.Width, image.Height) > kMaxPlausibleSide &&
      stream.Position() + kLeastBytesAfterLargeFrame > stream.Size())
    FailCodec(TLMFailure::Damaged, frame_name(frame) + " claims " + std::to_string(image.Width) + " x " +
                                       std::to_string(image.Height) + " pixels at the end of the stream");
  return decoded;
}

void SetStreamParams(TIOParams& params, const TGifStreamIndex& index) {
  const TGifScreen& screen = index.Screen;
  const TLMLumoraGlobalSettings& settings = GlobalSettings();
  params.GifVersion = screen.Version;
  params.GifScreenWidth = screen.Width;
  params.GifScreenHeight = screen.Height;
  params.GifAspectRatio = screen.AspectRatio;
  params.SetDpiX(settings.DefaultDpiX);
  params.SetDpiY(settings.DefaultDpiY);
  params.SamplesPerPixel = 1;
  // Without a global table the background is black, whatever an earlier read left in the record.
  params.GifBackground = BackgroundColor(index);
  params.GifComments = index.Comments;
  params.SetImageCount(static_cast<std::int32_t>(index.Images.size()));
}

void SetFrameParams(TIOParams& params, const TGifStreamIndex& index, int frame) {
  const TGifImage& image = index.Images.at(static_cast<std::size_t>(frame));
  const TGifControl& control = image.Control;
  params.ColorMap = ImageColors(index, image);
  params.BitsPerSample = ImageBits(index, image);
  params.GifTranspColor = TableColor(params.ColorMap, control.TransparentIndex);
  params.GifXPos = image.X;
  params.GifYPos = image.Y;
  params.Width = params.StoredWidth = image.Width;
  params.Height = params.StoredHeight = image.Height;
  params.GifDelayTime = control.Delay;
  params.GifHasTranspColor = control.HasTransparency();
  params.GifInterlaced = image.Interlaced();
  params.GifDisposal = control.Disposal();
}

TLMPixelFormat FramePixelFormat(const TGifStreamIndex& index, int frame, const TIOParams& params) {
  const TGifImage& image = index.Images.at(static_cast<std::size_t>(frame));
  if (IsBilevel(ImageColors(index, image), ImageBits(index, image))) return lm1g;
  return params.IsNativePixelFormat ? lm8p : lm24RGB;
}

void ReadFrame(TStream& stream, const TGifStreamIndex& index, int frame, TLMBitmap& bitmap, TIOParams& params,
               TProgressRec& progress, const TGifFrameRead& how, std::unique_ptr<TLMMask>& mask) {
  progress.Report(30);
  if (progress.IsAborting()) return;
  SetFrameParams(params, index, frame);
  if (how.ParamsOnly) return;
  const TGifFrame decoded = DecodeFrame(stream, index, frame, params);
  progress.Report(70);
  if (progress.IsAborting()) return;
  const TGifImage& image = *decoded.Image;
  if (image.Width == 0 || image.Height == 0)
    FailCodec(TLMFailure::BadHeader, frame_name(frame) + " has no pixels");
  const TLMPixelFormat format = FramePixelFormat(index, frame, params);
  if (!AllocateDecoded(bitmap, image.Width, image.Height, format, progress)) return;
  std::unique_ptr<TLMMask> transparency = start_mask(decoded, how.SuppressMask);
  bool transparent = false;
  build_image(decoded, format, bitmap, transparency.get(), transparent);
  mask.reset();
  if (transparent) {
    transparency->SyncBoundingRect();
    mask = std::move(transparency);
  }
}

}  // namespace lumora::gif
