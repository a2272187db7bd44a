// The anymap writer. The first matching case chooses the form:
//   BitsPerSample 1 and SamplesPerPixel 1, or a 1-bit image      P4
//   BitsPerSample 8 and SamplesPerPixel 1                         P5, maximum 255 (weighted gray)
//   BitsPerSample 16 and SamplesPerPixel 3 (24-bit colours)       P6, maximum 65535, each value × 257
//   an lmRGB48 image, when wide samples are kept                  P6, maximum 65535, as stored
//   an lm16g image, when wide samples are kept                    P5, maximum 65535, as stored
//   anything else                                                 P6, maximum 255
// Every other pixel format is written as the 24-bit colours the image container shows (its alpha
// channel is not written). The header is the magic, a blank, the comments of PxmComments (each as a
// line "# text" after a line feed), the width, the height, the maximum and a line feed; then the
// rows top to bottom, 16-bit samples big-endian.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmwritesource.h"
#include "codecs/pnmfilt.h"
#include "image/lmconversion.h"
#include "image/lmsampleconvert.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

// Rows go out in blocks of about this size: one write per row would cost a call of the stream (a
// system call for files) per row.
constexpr std::size_t kBlockBytes = 1 << 20;

enum class TAnymapForm : std::uint8_t {
  afBitmap,         // P4
  afGray,           // P5, 8 bits
  afWideGray,       // P5, 16 bits from an lm16g image
  afPixmap,         // P6, 8 bits
  afWidenedPixmap,  // P6, 16 bits from 24-bit colours
  afWidePixmap,     // P6, 16 bits from an lmRGB48 image
};

TAnymapForm form_of(const TLMBitmap& image, const TIOParams& params, bool keepWideSamples) {
  const TLMPixelFormat format = image.PixelFormat();
  if ((params.BitsPerSample == 1 && params.SamplesPerPixel == 1) || format == lm1g) return TAnymapForm::afBitmap;
  if (params.BitsPerSample == 8 && params.SamplesPerPixel == 1) return TAnymapForm::afGray;
  const bool wide48 = keepWideSamples && format == lmRGB48;
  const bool wide16 = keepWideSamples && format == lm16g;
  if (params.BitsPerSample == 16 && params.SamplesPerPixel == 3 && !wide48 && !wide16)
    return TAnymapForm::afWidenedPixmap;
  if (wide48) return TAnymapForm::afWidePixmap;
  if (wide16) return TAnymapForm::afWideGray;
  return TAnymapForm::afPixmap;
}

// A comment stays on its own line: line breaks inside it would end it and start header tokens.
std::string comment_line(const std::string& text) {
  std::string line = text;
  std::replace_if(line.begin(), line.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  return "\n# " + line + "\n";
}

std::string header_of(TAnymapForm form, const TLMBitmap& image, const TIOParams& params) {
  std::string header;
  switch (form) {
    case TAnymapForm::afBitmap: header = "P4 "; break;
    case TAnymapForm::afGray:
    case TAnymapForm::afWideGray: header = "P5 "; break;
    default: header = "P6 "; break;
  }
  for (const std::string& comment : params.PxmComments) header += comment_line(comment);
  header += std::to_string(image.Width()) + " " + std::to_string(image.Height());
  switch (form) {
    case TAnymapForm::afBitmap: break;
    case TAnymapForm::afGray:
    case TAnymapForm::afPixmap: header += " 255"; break;
    default: header += " 65535"; break;
  }
  return header + "\n";
}

class TAnymapWriter {
public:
  TAnymapWriter(TStream& stream, const TLMBitmap& image, TProgressRec& progress)
      : FStream(stream), FImage(image), FProgress(progress), FWidth(image.Width()), FHeight(image.Height()) {}

  void Write(TAnymapForm form, const std::string& header) {
    if (!WriteAll(FStream, header.data(), header.size(), FProgress)) return;
    switch (form) {
      case TAnymapForm::afBitmap: WriteBitmap(); break;
      case TAnymapForm::afGray: WriteGray(); break;
      case TAnymapForm::afWideGray: WriteWideGray(); break;
      case TAnymapForm::afPixmap: WritePixmap(); break;
      case TAnymapForm::afWidenedPixmap: WriteWidenedPixmap(); break;
      case TAnymapForm::afWidePixmap: WriteWidePixmap(); break;
    }
  }

private:
  // Calls fillRow(y, row) for each row of rowBytes bytes, top row first, and writes the rows a
  // block of about kBlockBytes at a time; stops at a failed write or a cancel.
  template <typename TFillRow>
  void WriteRows(std::size_t rowBytes, TFillRow fillRow) {
    const int blockRows = static_cast<int>(std::clamp<std::size_t>(kBlockBytes / rowBytes, 1, FHeight));
    std::vector<std::uint8_t> block(rowBytes * blockRows);
    for (int first = 0; first < FHeight && !FProgress.IsAborting(); first += blockRows) {
      const int rows = std::min(blockRows, FHeight - first);
      for (int i = 0; i < rows; ++i) fillRow(first + i, block.data() + rowBytes * i);
      if (!WriteAll(FStream, block.data(), static_cast<std::size_t>(rowBytes * rows), FProgress)) return;
      FProgress.Report(static_cast<int>(std::int64_t{first + rows} * 100 / FHeight));
    }
  }

  std::size_t Samples(int perPixel, int bytes) const { return static_cast<std::size_t>(FWidth) * perPixel * bytes; }

  // The file stores 1 for black; the bits past the width stay 0.
  void WriteBitmap() {
    const TLMOneBitImage picture = MakeOneBitImage(FImage);
    if (!picture.Image) {
      FProgress.Abort(TLMFailure::OutOfMemory, "the 1-bit working copy");
      return;
    }
    const std::size_t rowBytes = (static_cast<std::size_t>(FWidth) + 7) / 8;
    const auto lastByteBits = static_cast<std::uint8_t>(0xFF << ((8 - FWidth % 8) % 8));
    WriteRows(rowBytes, [&](int y, std::uint8_t* row) {
      std::memcpy(row, picture.Image->ScanLine(y), rowBytes);
      InvertBytes(row, rowBytes);
      row[rowBytes - 1] &= lastByteBits;
    });
  }

  void WriteGray() {
    TLMRGB24Rows rows(FImage);
    WriteRows(Samples(1, 1), [&](int y, std::uint8_t* row) {
      ConvertSamples(reinterpret_cast<const std::uint8_t*>(rows.Row(y)), TLMSampleFormat::sfBGR24, row,
                     TLMSampleFormat::sfGray8, FWidth);
    });
  }

  void WriteWideGray() {
    WriteRows(Samples(1, 2), [&](int y, std::uint8_t* row) {
      const auto* gray = static_cast<const std::uint16_t*>(FImage.ScanLine(y));
      for (int x = 0; x < FWidth; ++x) StoreU16BE(row + 2 * x, gray[x]);
    });
  }

  void WritePixmap() {
    TLMRGB24Rows rows(FImage);
    WriteRows(Samples(3, 1), [&](int y, std::uint8_t* row) {
      const TRGB* colors = rows.Row(y);
      for (int x = 0; x < FWidth; ++x, row += 3) {
        row[0] = colors[x].r;
        row[1] = colors[x].g;
        row[2] = colors[x].b;
      }
    });
  }

  void WriteWidenedPixmap() {
    TLMRGB24Rows rows(FImage);
    WriteRows(Samples(3, 2), [&](int y, std::uint8_t* row) {
      const TRGB* colors = rows.Row(y);
      for (int x = 0; x < FWidth; ++x, row += 6) {
        StoreU16BE(row, static_cast<std::uint16_t>(colors[x].r * 257));
        StoreU16BE(row + 2, static_cast<std::uint16_t>(colors[x].g * 257));
        StoreU16BE(row + 4, static_cast<std::uint16_t>(colors[x].b * 257));
      }
    });
  }

  void WriteWidePixmap() {
    WriteRows(Samples(3, 2), [&](int y, std::uint8_t* row) {
      const auto* colors = static_cast<const TRGB48*>(FImage.ScanLine(y));
      for (int x = 0; x < FWidth; ++x, row += 6) {
        StoreU16BE(row, colors[x].r);
        StoreU16BE(row + 2, colors[x].g);
        StoreU16BE(row + 4, colors[x].b);
      }
    });
  }

  TStream& FStream;
  const TLMBitmap& FImage;
  TProgressRec& FProgress;
  int FWidth, FHeight;
};

}  // namespace

void WriteAnymapStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       bool keepWideSamples) {
  if (bitmap.IsEmpty()) {
    progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  const TAnymapForm form = form_of(bitmap, params, keepWideSamples);
  TAnymapWriter(stream, bitmap, progress).Write(form, header_of(form, bitmap, params));
}

}  // namespace lumora
