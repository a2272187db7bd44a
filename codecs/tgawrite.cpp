// The Targa writer. The header, the image ID (with a zero byte after it) and the colour map go out
// first, then the rows from the top down (descriptor 0x20), then the extension area and the TGA 2.0
// footer that points at it.
//
// Pixel depth: SamplesPerPixel 1 gives 1 bit (BitsPerSample 1: black and white, or the source's
// two colours as black and white), 4 bits (BitsPerSample 4: 16 colours of the quantizer) or 8 bits
// (anything else: 256 colours of the quantizer, or gray levels when TgaGrayLevel is set); other
// sample counts give 32 bits with alpha and 24 bits without. Only 8- and 24-bit rows are run-length
// encoded (TgaCompressed), each row on its own.
#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmrunlength.h"
#include "codecs/lmwritesource.h"
#include "codecs/tgafilt.h"
#include "codecs/tgaformat.h"
#include "image/lmcolorspace.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace tga;

constexpr int kMaxSide = 65535;
constexpr std::size_t kMaxImageId = 254;  // the ID length byte also counts the zero after it
constexpr int kRatioDenominator = 10000;

struct TLayout {
  int Depth = 24;
  bool Mapped = false;     // a colour map of 2^depth entries follows the image ID
  bool RunLength = false;
  std::uint8_t ImageType = kTrueColor;
};

TLayout layout_of(const TIOParams& params, bool withAlpha) {
  TLayout layout;
  if (params.SamplesPerPixel == 1) {
    if (params.BitsPerSample == 1) {
      layout.Depth = 1;
      layout.ImageType = kGray;
    } else if (params.BitsPerSample == 4) {
      layout.Depth = 4;
      layout.Mapped = true;
      layout.ImageType = kColorMapped;
    } else {
      // 8 bits stand in for every other sample size a single-sample record asks for.
      layout.Depth = 8;
      layout.Mapped = !params.TgaGrayLevel;
      layout.ImageType = layout.Mapped ? kColorMapped : kGray;
      layout.RunLength = params.TgaCompressed;
    }
  } else {
    layout.Depth = withAlpha ? 32 : 24;
    layout.RunLength = params.TgaCompressed && !withAlpha;
  }
  if (layout.RunLength) layout.ImageType = static_cast<std::uint8_t>(layout.ImageType + kRunLength);
  return layout;
}

// value as numerator / denominator of 16 bits each: over 10000 as long as the numerator fits,
// else over the largest denominator that lets it fit.
std::array<std::uint16_t, 2> ratio_of(double value) {
  if (!(value > 0)) return {0, 0};
  const int denominator = value * kRatioDenominator <= 65535 ? kRatioDenominator
                                                            : std::max(1, static_cast<int>(65535 / value));
  const double numerator = std::min(std::trunc(value * denominator), 65535.0);
  return {static_cast<std::uint16_t>(numerator), static_cast<std::uint16_t>(denominator)};
}

void store_text(std::uint8_t* field, const std::string& text) {
  std::memcpy(field, text.data(), std::min<std::size_t>(text.size(), kNameFieldBytes - 1));
}

std::array<std::uint8_t, kExtensionSize> extension_area(const TIOParams& params) {
  std::array<std::uint8_t, kExtensionSize> area{};
  StoreU16LE(area.data(), kExtensionSize);
  store_text(area.data() + kAuthorName, params.TgaAuthor);
  store_text(area.data() + kJobName, params.TgaJobName);
  const auto days = std::chrono::floor<std::chrono::days>(params.TgaDate);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss time{params.TgaDate - days};
  const std::array<unsigned, 6> fields = {static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                          static_cast<unsigned>(static_cast<int>(date.year())),
                                          static_cast<unsigned>(time.hours().count()),
                                          static_cast<unsigned>(time.minutes().count()),
                                          static_cast<unsigned>(time.seconds().count())};
  for (std::size_t i = 0; i < fields.size(); ++i) StoreU16LE(area.data() + kDateTime + 2 * i, static_cast<std::uint16_t>(fields[i]));
  area[kKeyColor + 1] = params.TgaKeyColor.r;
  area[kKeyColor + 2] = params.TgaKeyColor.g;
  area[kKeyColor + 3] = params.TgaKeyColor.b;
  for (const auto& [offset, value] : {std::pair{kAspectRatio, params.TgaAspectRatio}, std::pair{kGamma, params.TgaGamma}}) {
    const auto ratio = ratio_of(value);
    StoreU16LE(area.data() + offset, ratio[0]);
    StoreU16LE(area.data() + offset + 2, ratio[1]);
  }
  return area;
}

class TTgaWriter {
public:
  TTgaWriter(TStream& stream, const TLMBitmap& image, TIOParams& params, TProgressRec& progress, const TLMBitmap* alpha)
      : FStream(stream),
        FImage(image),
        FParams(params),
        FProgress(progress),
        FAlpha(alpha),
        FLayout(layout_of(params, alpha != nullptr)),
        FWidth(image.Width()),
        FHeight(image.Height()) {}

  void Write() {
    if (FWidth > kMaxSide || FHeight > kMaxSide) {
      FProgress.Abort(TLMFailure::TooLarge, "a Targa file holds at most 65535 x 65535 pixels");
      return;
    }
    FStart = FStream.Position();
    FParams.TgaCompressed = FLayout.RunLength;
    switch (FLayout.Depth) {
      case 1: WriteOneBit(); break;
      case 4:
      case 8:
        if (FLayout.Mapped)
          WriteMapped();
        else
          WriteGray();
        break;
      default: WriteColors(); break;
    }
    if (!FProgress.IsAborting()) WriteExtensionAndFooter();
  }

private:
  bool Put(std::span<const std::uint8_t> bytes) { return WriteAll(FStream, bytes, FProgress); }

  bool WriteHeader(std::span<const TRGB> colorMap) {
    const std::string id = FParams.TgaImageId.substr(0, kMaxImageId);
    std::vector<std::uint8_t> bytes(kHeaderSize, 0);
    bytes[kIdLength] = static_cast<std::uint8_t>(id.size() + 1);
    bytes[kColorMapType] = FLayout.Mapped ? 1 : 0;
    bytes[kImageType] = FLayout.ImageType;
    if (FLayout.Mapped) {
      StoreU16LE(&bytes[kColorMapLength], static_cast<std::uint16_t>(colorMap.size()));
      bytes[kColorMapEntryBits] = 24;
    }
    StoreU16LE(&bytes[kXOrigin], static_cast<std::uint16_t>(FParams.TgaXPos));
    StoreU16LE(&bytes[kYOrigin], static_cast<std::uint16_t>(FParams.TgaYPos));
    StoreU16LE(&bytes[kWidth], static_cast<std::uint16_t>(FWidth));
    StoreU16LE(&bytes[kHeight], static_cast<std::uint16_t>(FHeight));
    bytes[kPixelDepth] = static_cast<std::uint8_t>(FLayout.Depth);
    bytes[kDescriptor] = static_cast<std::uint8_t>(kTopDown | (FLayout.Depth == 32 ? 8 : 0));
    bytes.insert(bytes.end(), id.begin(), id.end());
    bytes.push_back(0);
    for (const TRGB c : colorMap) bytes.insert(bytes.end(), {c.b, c.g, c.r});
    return Put(bytes);
  }

  // Calls fillRow(y, row) for each image row from the top and writes the row of rowBytes bytes as
  // it is, or run-length encoded in values of valueBytes; stops at a failed write or a cancel.
  template <typename TFillRow>
  void WriteRows(std::size_t rowBytes, int valueBytes, TFillRow fillRow) {
    FProgress.PerRow = 100.0 / FHeight;
    std::vector<std::uint8_t> row(rowBytes), code;
    for (int y = 0; y < FHeight && !FProgress.IsAborting(); ++y) {
      fillRow(y, row.data());
      if (FLayout.RunLength) {
        code.clear();
        EncodeRow(row.data(), valueBytes, code);
        if (!Put(code)) return;
      } else if (!Put(row)) {
        return;
      }
      FProgress.RowDone();
    }
  }

  void EncodeRow(const std::uint8_t* row, int valueBytes, std::vector<std::uint8_t>& code) const {
    const auto value = [row, valueBytes](int x) { return row + static_cast<std::size_t>(x) * valueBytes; };
    SplitRuns(
        FWidth, kMaxPacket,
        [&](int a, int b) { return std::memcmp(value(a), value(b), static_cast<std::size_t>(valueBytes)) == 0; },
        [&](int first, int length) {
          code.push_back(static_cast<std::uint8_t>(kRepeatPacket | (length - 1)));
          code.insert(code.end(), value(first), value(first) + valueBytes);
        },
        [&](int first, int length) {
          for (int piece; length > 0; first += piece, length -= piece) {
            piece = std::min(length, kMaxPacket);
            code.push_back(static_cast<std::uint8_t>(piece - 1));
            code.insert(code.end(), value(first), value(first + piece));
          }
        });
  }

  void WriteOneBit() {
    const TLMOneBitImage picture = MakeOneBitImage(FImage);
    if (!picture.Image) {
      FProgress.Abort(TLMFailure::OutOfMemory, "the 1-bit working copy");
      return;
    }
    if (!WriteHeader({})) return;
    const TLMBitmap& bits = *picture.Image;
    const auto rowBytes = static_cast<std::size_t>((FWidth + 7) / 8);
    WriteRows(rowBytes, 1, [&](int y, std::uint8_t* row) { std::memcpy(row, bits.ScanLine(y), rowBytes); });
  }

  void WriteMapped() {
    TLMWriterPalette palette(FImage, 1 << FLayout.Depth);
    FParams.ColorMap.assign(palette.Colors().begin(), palette.Colors().end());
    if (!WriteHeader(palette.Colors())) return;
    const auto rowBytes = static_cast<std::size_t>((std::int64_t{FWidth} * FLayout.Depth + 7) / 8);
    WriteRows(rowBytes, 1, [&](int y, std::uint8_t* row) { PackIndexes(palette.Indexes(y), FLayout.Depth, row, FWidth); });
  }

  void WriteGray() {
    if (!WriteHeader({})) return;
    TLMRGB24Rows rows(FImage);
    const TLMGrayWeights weights = CurrentGrayWeights();
    WriteRows(static_cast<std::size_t>(FWidth), 1, [&](int y, std::uint8_t* row) {
      const TRGB* colors = rows.Row(y);
      for (int x = 0; x < FWidth; ++x) row[x] = WeightedGray(colors[x], weights);
    });
  }

  void WriteColors() {
    if (!WriteHeader({})) return;
    TLMRGB24Rows rows(FImage);
    if (FLayout.Depth == 24) {
      WriteRows(static_cast<std::size_t>(FWidth) * 3, 3, [&](int y, std::uint8_t* row) {
        std::memcpy(row, rows.Row(y), static_cast<std::size_t>(FWidth) * 3);
      });
      return;
    }
    WriteRows(static_cast<std::size_t>(FWidth) * 4, 4, [&](int y, std::uint8_t* row) {
      MergeBGRA(rows.Row(y), static_cast<const std::uint8_t*>(FAlpha->ScanLine(y)), row, FWidth);
    });
  }

  // A file too large for the footer's 32-bit offset goes without the extension area.
  void WriteExtensionAndFooter() {
    std::int64_t offset = FStream.Position() - FStart;
    if (offset > UINT32_MAX)
      offset = 0;
    else if (!Put(extension_area(FParams)))
      return;
    std::array<std::uint8_t, kFooterSize> footer{};
    StoreU32LE(footer.data(), static_cast<std::uint32_t>(offset));
    std::copy(kFooterSignature.begin(), kFooterSignature.end(), footer.begin() + 8);
    Put(footer);
  }

  TStream& FStream;
  const TLMBitmap& FImage;
  TIOParams& FParams;
  TProgressRec& FProgress;
  const TLMBitmap* FAlpha;
  TLayout FLayout;
  int FWidth, FHeight;
  std::int64_t FStart = 0;
};

}  // namespace

void WriteTgaStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMBitmap* alpha) {
  if (bitmap.IsEmpty()) {
    progress.Abort(TLMFailure::Unsupported, "an empty image");
    return;
  }
  TTgaWriter(stream, bitmap, params, progress, alpha).Write();
}

}  // namespace lumora
