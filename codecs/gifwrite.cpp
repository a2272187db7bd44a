// The GIF writer: one frame filling the logical screen, with a global table and no local one.
//
// Colours: at 1 bit the source's black-and-white picture (a source of two colours keeps them);
// above, the writer palette of the colour quantizer (palette images keep theirs when their indexes
// fit). An alpha channel reserves the last table entry for the pixels that are not fully opaque and
// turns the transparency flag on; at 1 bit it takes a 2-bit table, so that black and white both stay.
// Then come the header, the table, a graphic control extension, the image descriptor, the LZW data
// through the record's compression hook, a comment extension and the trailer.
#include <algorithm>
#include <cstdlib>
#include <span>
#include <string_view>
#include <vector>

#include "codecs/giffilter.h"
#include "codecs/gifblocks.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmwritesource.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace gif;

constexpr int kMaxSide = 65535;
constexpr std::string_view kDefaultVersion = "GIF89a";

// The table and the indexes a frame is written with.
struct TFrameColors {
  int Bits = 8;             // bits per index: the table has 2^Bits entries
  int Colors = 256;         // entries the pixels use; with transparency the next one is reserved
  bool Transparent = false; // an alpha channel: index Colors marks pixels that are not opaque
  std::vector<TRGB> Table;
  std::vector<std::uint8_t> Indexes;  // width × height, row order
};

// The first entry of the smallest sum of red, green and blue differences.
int nearest_entry(std::span<const TRGB> table, TRGB color) {
  int best = 0, bestDistance = 3 * 256;
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    const int distance = std::abs(table[i].r - color.r) + std::abs(table[i].g - color.g) + std::abs(table[i].b - color.b);
    if (distance < bestDistance) best = i, bestDistance = distance;
  }
  return best;
}

// Pixels whose alpha is not 255 take the reserved index.
void mark_transparent_pixels(const TLMBitmap& bitmap, TFrameColors& frame) {
  const TLMBitmap* alpha = bitmap.AlphaChannelOrNil();
  if (!frame.Transparent || alpha == nullptr) return;
  const int width = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* alphas = static_cast<const std::uint8_t*>(alpha->ScanLine(y));
    std::uint8_t* indexes = frame.Indexes.data() + static_cast<std::size_t>(y) * width;
    for (int x = 0; x < width; ++x)
      if (alphas[x] != 255) indexes[x] = static_cast<std::uint8_t>(frame.Colors);
  }
}

void take_one_bit_colors(const TLMBitmap& bitmap, TFrameColors& frame) {
  const TLMOneBitImage picture = MakeOneBitImage(bitmap);
  if (picture.Image == nullptr) FailCodec(TLMFailure::OutOfMemory, "the 1-bit working copy");
  std::copy(picture.Colors.begin(), picture.Colors.end(), frame.Table.begin());
  const int width = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y)
    UnpackIndexes(static_cast<const std::uint8_t*>(picture.Image->ScanLine(y)), 1,
                  frame.Indexes.data() + static_cast<std::size_t>(y) * width, width);
}

void take_quantized_colors(const TLMBitmap& bitmap, TFrameColors& frame) {
  TLMWriterPalette palette(bitmap, frame.Colors);
  std::copy(palette.Colors().begin(), palette.Colors().end(), frame.Table.begin());
  const int width = bitmap.Width();
  for (int y = 0; y < bitmap.Height(); ++y)
    std::copy_n(palette.Indexes(y), width, frame.Indexes.data() + static_cast<std::size_t>(y) * width);
}

TFrameColors frame_colors(const TLMBitmap& bitmap, const TIOParams& params) {
  const bool oneBit = params.BitsPerSample <= 1;
  TFrameColors frame;
  frame.Bits = std::clamp(params.BitsPerSample, 1, 8);
  frame.Transparent = bitmap.HasAlphaChannel();
  frame.Colors = 1 << frame.Bits;
  if (frame.Transparent && oneBit)
    frame.Bits = 2;
  else if (frame.Transparent)
    --frame.Colors;
  frame.Table.assign(std::size_t{1} << frame.Bits, TRGB{});
  frame.Indexes.assign(static_cast<std::size_t>(bitmap.Width()) * bitmap.Height(), 0);
  if (oneBit)
    take_one_bit_colors(bitmap, frame);
  else
    take_quantized_colors(bitmap, frame);
  mark_transparent_pixels(bitmap, frame);
  if (frame.Transparent) frame.Table[frame.Colors] = params.GifTranspColor;
  return frame;
}

class TBlockBytes {
public:
  void U8(int value) { FBytes.push_back(static_cast<std::uint8_t>(value)); }
  void U16(int value) {
    const int clamped = std::clamp(value, 0, kMaxSide);
    U8(clamped & 0xFF);
    U8(clamped >> 8);
  }
  void Text(std::string_view text) { FBytes.insert(FBytes.end(), text.begin(), text.end()); }
  void Flush(TStream& stream) {
    stream.WriteBuffer(FBytes);
    FBytes.clear();
  }

private:
  std::vector<std::uint8_t> FBytes;
};

std::string_view version_of(const TIOParams& params) {
  const std::string& version = params.GifVersion;
  return version.size() == 6 && version.starts_with("GIF") ? std::string_view(version) : kDefaultVersion;
}

void put_header(TBlockBytes& out, const TLMBitmap& bitmap, const TIOParams& params, const TFrameColors& frame) {
  const std::span<const TRGB> colors(frame.Table.data(), static_cast<std::size_t>(frame.Colors));
  out.Text(version_of(params));
  out.U16(bitmap.Width());
  out.U16(bitmap.Height());
  out.U8(kTableFlag | (frame.Bits - 1) << 4 | (frame.Bits - 1));
  out.U8(nearest_entry(colors, params.GifBackground));
  out.U8(0);  // aspect ratio: square pixels
  for (const TRGB& color : frame.Table) {
    out.U8(color.r);
    out.U8(color.g);
    out.U8(color.b);
  }
  out.U8(kExtensionIntroducer);
  out.U8(kGraphicControlLabel);
  out.U8(4);
  out.U8((params.GifHasTranspColor ? 1 : 0) | (params.GifDisposal & 7) << 2);
  out.U16(params.GifDelayTime);
  out.U8(frame.Transparent ? frame.Colors : nearest_entry(colors, params.GifTranspColor));
  out.U8(0);
  out.U8(kImageIntroducer);
  out.U16(params.GifXPos);
  out.U16(params.GifYPos);
  out.U16(bitmap.Width());
  out.U16(bitmap.Height());
  out.U8(params.GifInterlaced ? kInterlaceFlag : 0);
}

// Every comment in sub-blocks of at most 255 bytes; an empty one would end the extension.
void put_comments(TBlockBytes& out, const TIOParams& params) {
  constexpr std::size_t kMaxSubBlock = 255;
  out.U8(kExtensionIntroducer);
  out.U8(kCommentLabel);
  for (std::string_view comment : params.GifComments) {
    while (!comment.empty()) {
      const std::string_view part = comment.substr(0, kMaxSubBlock);
      out.U8(static_cast<int>(part.size()));
      out.Text(part);
      comment.remove_prefix(part.size());
    }
  }
  out.U8(0);
  out.U8(kTrailer);
}

}  // namespace

void WriteGifFrame(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  progress.Report(0);
  if (progress.IsAborting()) return;
  if (bitmap.IsEmpty()) {
    progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  if (bitmap.Width() > kMaxSide || bitmap.Height() > kMaxSide) {
    progress.Abort(TLMFailure::TooLarge, "a GIF holds at most 65535 x 65535 pixels");
    return;
  }
  GuardCodec(progress, [&] {
    const TFrameColors frame = frame_colors(bitmap, params);
    params.BitsPerSample = frame.Bits;
    if (frame.Transparent) params.GifHasTranspColor = true;
    progress.Report(30);
    if (progress.IsAborting()) return;
    TBlockBytes out;
    put_header(out, bitmap, params, frame);
    out.Flush(stream);
    progress.Report(70);
    if (progress.IsAborting()) return;
    const auto& compress = params.GifLzwCompress ? params.GifLzwCompress : GlobalSettings().GifLzwCompress;
    if (!compress) FailCodec(TLMFailure::NoCodec, "no LZW compression procedure");
    compress(stream, bitmap.Height(), bitmap.Width(), frame.Bits, frame.Indexes, params.GifInterlaced);
    put_comments(out, params);
    out.Flush(stream);
    progress.Report(100);
  });
}

}  // namespace lumora
