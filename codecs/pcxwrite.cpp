// The PCX writer: the 128-byte header, the rows from the top (each plane line run-length encoded on
// its own unless PcxCompression is 0), and for 8-bit files the marker byte and the 256 colours.
//
// Depth: BitsPerSample 1 gives 1 bit (black and white, or the source's two colours with the darker
// one as 0, both in the header palette); otherwise BitsPerSample × SamplesPerPixel (samples capped
// at 3) rounded up to the next depth the format has: 4 bits (16 colours of the quantizer in the
// header palette), 8 bits (256 colours at the end) or 24 bits (red, green and blue planes). Plane
// lines are padded to an even number of bytes with zeros.
#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmrunlength.h"
#include "codecs/lmwritesource.h"
#include "codecs/pcxfilt.h"
#include "codecs/pcxformat.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace pcx;

constexpr int kMaxSide = 65536;  // the window stores the last column and row in 16 bits

struct TLayout {
  int Depth = 24;
  int Bits = 8;    // per pixel of one plane
  int Planes = 3;
  int BytesPerLine = 0;
};

int depth_of(const TIOParams& params) {
  if (params.BitsPerSample == 1) return 1;
  const int depth = std::max(params.BitsPerSample, 1) * std::clamp(params.SamplesPerPixel, 1, 3);
  if (depth <= 4) return 4;
  return depth <= 8 ? 8 : 24;
}

TLayout layout_of(const TIOParams& params, int width) {
  TLayout layout;
  layout.Depth = depth_of(params);
  layout.Bits = layout.Depth == 24 ? 8 : layout.Depth;
  layout.Planes = layout.Depth == 24 ? 3 : 1;
  const int lineBytes = static_cast<int>((std::int64_t{width} * layout.Bits + 7) / 8);
  layout.BytesPerLine = lineBytes + (lineBytes & 1);
  return layout;
}

void store_colors(std::uint8_t* out, std::span<const TRGB> colors) {
  for (const TRGB c : colors) {
    *out++ = c.r;
    *out++ = c.g;
    *out++ = c.b;
  }
}

// One plane line in the run-length code: runs of up to 63 equal bytes as a count byte and the
// value, other bytes as they are, except those that would read as a count byte (a run of one).
void encode_line(const std::uint8_t* line, int bytes, std::vector<std::uint8_t>& code) {
  SplitRuns(
      bytes, kMaxRun, [line](int a, int b) { return line[a] == line[b]; },
      [&](int first, int length) { code.insert(code.end(), {static_cast<std::uint8_t>(kRunFlag | length), line[first]}); },
      [&](int first, int length) {
        for (const std::uint8_t* p = line + first; p != line + first + length; ++p) {
          if ((*p & kRunFlag) == kRunFlag) code.push_back(kRunFlag | 1);
          code.push_back(*p);
        }
      });
}

class TPcxWriter {
public:
  TPcxWriter(TStream& stream, const TLMBitmap& image, TIOParams& params, TProgressRec& progress)
      : FStream(stream),
        FImage(image),
        FParams(params),
        FProgress(progress),
        FLayout(layout_of(params, image.Width())),
        FWidth(image.Width()),
        FHeight(image.Height()) {}

  void Write() {
    if (FWidth > kMaxSide || FHeight > kMaxSide) {
      FProgress.Abort(TLMFailure::TooLarge, "a PCX file holds at most 65536 x 65536 pixels");
      return;
    }
    switch (FLayout.Depth) {
      case 1: WriteOneBit(); break;
      case 4: WriteSixteenColors(); break;
      case 8: WriteIndexed(); break;
      default: WriteColors(); break;
    }
  }

private:
  bool Put(std::span<const std::uint8_t> bytes) { return WriteAll(FStream, bytes, FProgress); }

  bool WriteHeader(std::span<const TRGB> headerColors) {
    std::array<std::uint8_t, kHeaderSize> header{};
    header[kManufacturer] = kPaintbrush;
    header[kVersion] = FParams.PcxVersion;
    header[kEncoding] = FParams.PcxCompression != 0 ? kEncodingRunLength : kEncodingNone;
    header[kBitsPerPixel] = static_cast<std::uint8_t>(FLayout.Bits);
    StoreU16LE(&header[kXMax], static_cast<std::uint16_t>(FWidth - 1));
    StoreU16LE(&header[kYMax], static_cast<std::uint16_t>(FHeight - 1));
    StoreU16LE(&header[kHorizontalDpi], static_cast<std::uint16_t>(FParams.DpiX()));
    StoreU16LE(&header[kVerticalDpi], static_cast<std::uint16_t>(FParams.DpiY()));
    store_colors(&header[kHeaderPalette], headerColors.first(std::min<std::size_t>(headerColors.size(), kHeaderColors)));
    header[kPlanes] = static_cast<std::uint8_t>(FLayout.Planes);
    StoreU16LE(&header[kBytesPerLine], static_cast<std::uint16_t>(FLayout.BytesPerLine));
    StoreU16LE(&header[kPaletteInfo], FLayout.Depth == 24 ? 0 : 1);
    return Put(header);
  }

  // Calls fillRow(y, lines) for each image row from the top, where lines holds the row's plane
  // lines one after the other (padding bytes 0), and writes them; stops at a failed write or a
  // cancel.
  template <typename TFillRow>
  void WriteRows(TFillRow fillRow) {
    const std::size_t lineBytes = static_cast<std::size_t>(FLayout.BytesPerLine);
    std::vector<std::uint8_t> lines(lineBytes * static_cast<std::size_t>(FLayout.Planes), 0), code;
    FProgress.PerRow = 100.0 / FHeight;
    for (int y = 0; y < FHeight && !FProgress.IsAborting(); ++y) {
      fillRow(y, lines.data());
      if (FParams.PcxCompression != 0) {
        code.clear();
        for (int p = 0; p < FLayout.Planes; ++p)
          encode_line(lines.data() + p * lineBytes, static_cast<int>(lineBytes), code);
        if (!Put(code)) return;
      } else if (!Put(lines)) {
        return;
      }
      FProgress.RowDone();
    }
  }

  void WriteOneBit() {
    const TLMOneBitImage picture = MakeOneBitImage(FImage);
    if (!picture.Image) {
      FProgress.Abort(TLMFailure::OutOfMemory, "the 1-bit working copy");
      return;
    }
    FParams.ColorMap.assign(picture.Colors.begin(), picture.Colors.end());
    if (!WriteHeader(picture.Colors)) return;
    const TLMBitmap& bits = *picture.Image;
    const auto rowBytes = static_cast<std::size_t>((FWidth + 7) / 8);
    WriteRows([&](int y, std::uint8_t* line) { std::memcpy(line, bits.ScanLine(y), rowBytes); });
  }

  void WriteSixteenColors() {
    TLMWriterPalette palette(FImage, 16);
    FParams.ColorMap.assign(palette.Colors().begin(), palette.Colors().end());
    if (!WriteHeader(palette.Colors())) return;
    WriteRows([&](int y, std::uint8_t* line) { PackIndexes(palette.Indexes(y), 4, line, FWidth); });
  }

  void WriteIndexed() {
    TLMWriterPalette palette(FImage, 256);
    FParams.ColorMap.assign(palette.Colors().begin(), palette.Colors().end());
    if (!WriteHeader({})) return;
    WriteRows([&](int y, std::uint8_t* line) { std::memcpy(line, palette.Indexes(y), static_cast<std::size_t>(FWidth)); });
    if (FProgress.IsAborting()) return;
    std::array<std::uint8_t, 1 + kTrailingPaletteBytes> trailing{};
    trailing[0] = kPaletteMarker;
    store_colors(trailing.data() + 1, palette.Colors());
    Put(trailing);
  }

  void WriteColors() {
    FParams.FreeColorMap();
    if (!WriteHeader({})) return;
    TLMRGB24Rows rows(FImage);
    const std::size_t lineBytes = static_cast<std::size_t>(FLayout.BytesPerLine);
    WriteRows([&](int y, std::uint8_t* lines) {
      const TRGB* colors = rows.Row(y);
      std::uint8_t* red = lines;
      std::uint8_t* green = red + lineBytes;
      std::uint8_t* blue = green + lineBytes;
      for (int x = 0; x < FWidth; ++x) {
        red[x] = colors[x].r;
        green[x] = colors[x].g;
        blue[x] = colors[x].b;
      }
    });
  }

  TStream& FStream;
  const TLMBitmap& FImage;
  TIOParams& FParams;
  TProgressRec& FProgress;
  TLayout FLayout;
  int FWidth, FHeight;
};

}  // namespace

void WritePcxStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress) {
  if (bitmap.IsEmpty()) {
    progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  TPcxWriter(stream, bitmap, params, progress).Write();
}

}  // namespace lumora
