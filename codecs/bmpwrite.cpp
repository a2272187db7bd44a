// The BMP writer. The file header and the info header go out first with the fields known so far;
// after the rows the file size, the data offset and the image size are patched in, so a write that
// fails half-way leaves no header that claims a complete file.
//
// Bit depth: BitsPerSample 1 or 4 as asked; SamplesPerPixel 1: 8; else 32 for an image that keeps
// its alpha channel (handleAlpha), else 24. Palettes of 4 and 8 bits come from the colour quantizer
// (palette images keep theirs when their indexes fit); 1 bit is black and white or the source's two
// colours. Rows are written bottom row first.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "codecs/bmpfilt.h"
#include "codecs/bmpformat.h"
#include "codecs/bmprle.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmwritesource.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/checkedmath.h"
#include "platform/colors.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace bmp;
using enum TLMPixelFormat;

constexpr std::uint32_t kSRGBColorSpace = 0x73524742;  // "sRGB" as the header's colour-space type
constexpr std::uint32_t kIntentImages = 4;             // perceptual rendering
constexpr std::uint32_t kColorSpaceOffset = 56;
constexpr std::uint32_t kIntentOffset = 108;
constexpr std::uint32_t kImageSizeOffset = 20;
constexpr std::int64_t kMaxCoreSize = 65535;
constexpr std::array<std::uint32_t, 4> kMasks32 = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};

std::uint32_t header_size_of(std::uint8_t version) {
  switch (version) {
    case kVersionCore: return kCoreHeaderSize;
    case kVersionOs2v2: return kOs2v2HeaderSize;
    case kVersionV4: return kV4HeaderSize;
    case kVersionV5: return kV5HeaderSize;
    default: return kInfoHeaderSize;
  }
}

int bit_count_of(const TIOParams& params, bool keepsAlpha) {
  if (params.BitsPerSample == 1 || params.BitsPerSample == 4) return params.BitsPerSample;
  if (params.SamplesPerPixel == 1) return 8;
  return keepsAlpha ? 32 : 24;
}

std::int32_t pixels_per_meter(std::int32_t dpi) { return static_cast<std::int32_t>(std::lround(dpi / 2.54 * 100)); }

// The image a writer works from: the source, or a copy with the alpha blended onto white.
struct TWorkImage {
  const TLMBitmap* Image = nullptr;
  std::unique_ptr<TLMBitmap> Flattened;
};

TWorkImage work_image(const TLMBitmap& source, bool handleAlpha) {
  TWorkImage work{&source, nullptr};
  if (handleAlpha || !source.HasAlphaChannel()) return work;
  auto copy = std::make_unique<TLMBitmap>(source);
  if (copy->PixelFormat() != lm24RGB) copy->SetPixelFormat(lm24RGB);
  copy->RemoveAlphaChannel(true, clWhite);
  work.Image = copy->IsEmpty() ? nullptr : copy.get();
  work.Flattened = std::move(copy);
  return work;
}

class TBmpWriter {
public:
  TBmpWriter(TStream& stream, const TLMBitmap& image, TIOParams& params, TProgressRec& progress,
             bool handleAlpha)
      : FStream(stream),
        FImage(image),
        FParams(params),
        FProgress(progress),
        FHeaderSize(header_size_of(params.BmpVersion)),
        FBitCount(bit_count_of(params, handleAlpha && image.HasAlphaChannel())),
        FWidth(image.Width()),
        FHeight(image.Height()),
        FRowBytes(RowBytes(image.Width(), FBitCount)),
        FRle(params.BmpCompression == 1 && (FBitCount == 4 || FBitCount == 8) && FHeaderSize != kCoreHeaderSize) {}

  void Write() {
    if (!Fits()) {
      FProgress.Abort(TLMFailure::TooLarge, "a BMP file holds at most 4 GB of pixels");
      return;
    }
    FStart = FStream.Position();
    if (!WriteFileHeader() || !WriteInfoHeader()) return;
    switch (FBitCount) {
      case 1: WriteOneBit(); break;
      case 4:
      case 8: WriteIndexed(); break;
      default: WriteColors(); break;
    }
    if (!FProgress.IsAborting()) Patch();
  }

private:
  // The core header stores 16-bit sizes, and no header a file of more than 4 GB.
  bool Fits() const {
    if (FWidth <= 0 || FHeight <= 0) return false;
    if (FHeaderSize == kCoreHeaderSize && (FWidth > kMaxCoreSize || FHeight > kMaxCoreSize)) return false;
    const auto size = CheckedMul(FRowBytes, FHeight);
    return size && *size < UINT32_MAX - 2048;
  }

  bool Put(std::span<const std::uint8_t> bytes) { return WriteAll(FStream, bytes, FProgress); }

  // Rows go out bottom row first: row y is the (height - y)-th written.
  void ReportRow(int y) { FProgress.Report(static_cast<int>(std::int64_t{FHeight - y} * 100 / FHeight)); }

  bool WriteFileHeader() {
    std::array<std::uint8_t, kFileHeaderSize> header{};
    StoreU16LE(header.data(), kSignature);
    return Put(header);
  }

  bool WriteInfoHeader() {
    std::vector<std::uint8_t> header(FHeaderSize, 0);
    std::uint8_t* p = header.data();
    StoreU32LE(p, FHeaderSize);
    if (FHeaderSize == kCoreHeaderSize) {
      StoreU16LE(p + 4, static_cast<std::uint16_t>(FWidth));
      StoreU16LE(p + 6, static_cast<std::uint16_t>(FHeight));
      StoreU16LE(p + 8, 1);
      StoreU16LE(p + 10, static_cast<std::uint16_t>(FBitCount));
      return Put(header);
    }
    StoreU32LE(p + 4, static_cast<std::uint32_t>(FWidth));
    StoreU32LE(p + 8, static_cast<std::uint32_t>(FHeight));
    StoreU16LE(p + 12, 1);
    StoreU16LE(p + 14, static_cast<std::uint16_t>(FBitCount));
    StoreU32LE(p + 16, FRle ? (FBitCount == 4 ? kCompressionRle4 : kCompressionRle8) : kCompressionNone);
    StoreU32LE(p + 24, static_cast<std::uint32_t>(pixels_per_meter(FParams.DpiX())));
    StoreU32LE(p + 28, static_cast<std::uint32_t>(pixels_per_meter(FParams.DpiY())));
    StoreU32LE(p + 32, FBitCount <= 8 ? 1u << FBitCount : 0);
    StoreU32LE(p + 36, 1u << (FBitCount % 32));
    if (FHeaderSize >= kV4HeaderSize) {
      // The masks describe the 32-bit layout; with no compression readers take it as the default.
      if (FBitCount == 32)
        for (int i = 0; i < 4; ++i) StoreU32LE(p + kMaskOffset + 4 * i, kMasks32[i]);
      StoreU32LE(p + kColorSpaceOffset, kSRGBColorSpace);
    }
    if (FHeaderSize >= kV5HeaderSize) StoreU32LE(p + kIntentOffset, kIntentImages);
    return Put(header);
  }

  bool WriteColorMap(std::span<const TRGB> colorMap) {
    FParams.ColorMap.assign(colorMap.begin(), colorMap.end());
    const int entryBytes = FHeaderSize == kCoreHeaderSize ? 3 : 4;
    std::vector<std::uint8_t> bytes(colorMap.size() * entryBytes, 0);
    for (std::size_t i = 0; i < colorMap.size(); ++i) {
      std::uint8_t* entry = bytes.data() + i * entryBytes;
      entry[0] = colorMap[i].b;
      entry[1] = colorMap[i].g;
      entry[2] = colorMap[i].r;
    }
    if (!Put(bytes)) return false;
    FDataStart = FStream.Position();
    return true;
  }

  // Calls fillRow(y, buffer) for each image row, bottom row first, and writes the buffer; stops at a
  // failed write or a cancel.
  template <typename TFillRow>
  void WriteRows(TFillRow fillRow) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(FRowBytes), 0);
    for (int y = FHeight - 1; y >= 0 && !FProgress.IsAborting(); --y) {
      fillRow(y, buffer.data());
      if (!Put(buffer)) return;
      ReportRow(y);
    }
  }

  void WriteOneBit() {
    const TLMOneBitImage picture = MakeOneBitImage(FImage);
    if (!picture.Image) {
      FProgress.Abort(TLMFailure::OutOfMemory, "the 1-bit working copy");
      return;
    }
    if (!WriteColorMap(picture.Colors)) return;
    const TLMBitmap& bits = *picture.Image;
    const auto bytes = static_cast<std::size_t>(std::min(bits.RowLen(), FRowBytes));
    WriteRows([&](int y, std::uint8_t* row) { std::memcpy(row, bits.ScanLine(y), bytes); });
  }

  void WriteIndexed() {
    TLMWriterPalette palette(FImage, 1 << FBitCount);
    if (!WriteColorMap(palette.Colors())) return;
    auto indexes_of = [&palette](int y) { return palette.Indexes(y); };
    if (!FRle) {
      WriteRows([&](int y, std::uint8_t* row) { PackIndexes(indexes_of(y), FBitCount, row, FWidth); });
      return;
    }
    std::vector<std::uint8_t> code;
    for (int y = FHeight - 1; y >= 0 && !FProgress.IsAborting(); --y) {
      code.clear();
      EncodeRleRow(indexes_of(y), FWidth, FBitCount == 4, code);
      if (!Put(code)) return;
      ReportRow(y);
    }
    if (!FProgress.IsAborting()) Put(kRleEndOfBitmap);
  }

  void WriteColors() {
    FDataStart = FStream.Position();
    TLMRGB24Rows rows(FImage);
    if (FBitCount == 24) {
      WriteRows([&](int y, std::uint8_t* row) { std::memcpy(row, rows.Row(y), static_cast<std::size_t>(FWidth) * 3); });
      return;
    }
    const TLMBitmap* alpha = FImage.AlphaChannelOrNil();
    WriteRows([&](int y, std::uint8_t* row) {
      const auto* alphaRow = alpha ? static_cast<const std::uint8_t*>(alpha->ScanLine(y)) : nullptr;
      MergeBGRA(rows.Row(y), alphaRow, row, FWidth);
    });
  }

  void Patch() {
    const std::int64_t end = FStream.Position();
    if (end - FStart > UINT32_MAX) {
      FProgress.Abort(TLMFailure::TooLarge, "a BMP file holds at most 4 GB");
      return;
    }
    std::array<std::uint8_t, 4> field;
    auto patch = [&](std::int64_t offset, std::int64_t value) {
      StoreU32LE(field.data(), static_cast<std::uint32_t>(value));
      FStream.SetPosition(FStart + offset);
      return Put(field);
    };
    const bool patched = patch(2, end - FStart) && patch(10, FDataStart - FStart) &&
                         (FHeaderSize == kCoreHeaderSize ||
                          patch(kFileHeaderSize + kImageSizeOffset, end - FDataStart));
    if (patched) FStream.SetPosition(end);
  }

  TStream& FStream;
  const TLMBitmap& FImage;
  TIOParams& FParams;
  TProgressRec& FProgress;
  std::uint32_t FHeaderSize;
  int FBitCount;
  int FWidth, FHeight;
  std::int64_t FRowBytes;
  bool FRle;
  std::int64_t FStart = 0;
  std::int64_t FDataStart = 0;
};

}  // namespace

void WriteBmpStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool handleAlpha) {
  const TWorkImage work = work_image(bitmap, handleAlpha);
  if (!work.Image || work.Image->IsEmpty()) {
    if (work.Image)
      progress.Abort(TLMFailure::Unsupported, "an empty image");
    else
      progress.Abort(TLMFailure::OutOfMemory, "the working copy");
    return;
  }
  TBmpWriter(stream, *work.Image, params, progress, handleAlpha).Write();
}

}  // namespace lumora
