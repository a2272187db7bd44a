// The TIFF writer: one image as a page of a little-endian classic TIFF file, either a new file or
// a page inserted into the directory chain of an existing one, or (without an image) the
// parameters-only structure of io/lmtiffmeta.h.
//
// Order of a page in the stream: the metadata's out-of-line values and sub-directories, the image
// tags' values, the strips, the page tags' values, then the directory at an even position; the
// header (new file) or the pointer that links the page in (append mode) is written last, so an
// aborted write never leaves a chain that reaches a half-written page.
//
// Before anything is written the record's BitsPerSample, SamplesPerPixel, TiffPhotometric and
// TiffCompression are reconciled with the image in a fixed order of rules and kept in the caller's
// record; the directory always describes the rows as they are written (one bits-per-sample value
// per sample).
#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "codecs/jpegfilt.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmcodectable.h"
#include "codecs/lmrowtransfer.h"
#include "codecs/lmwritesource.h"
#include "codecs/tiffencode.h"
#include "codecs/tiffilt.h"
#include "image/lmcolorspace.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lmtiffifdwriter.h"
#include "io/lmtiffmeta.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

namespace {

using namespace tifftag;
using enum TLMPixelFormat;

constexpr std::int64_t kAutoStripBytes = 524288;
constexpr int kDefaultDeflateLevel = 6;  // zlib's default
constexpr std::uint16_t kExtraSampleUnassociatedAlpha = 2;

// TiffCompression of the record.
enum TRecordCompression : std::uint8_t {
  rcNone = 0,
  rcHuffman = 1,
  rcGroup3 = 2,
  rcGroup3TwoD = 3,
  rcGroup4 = 4,
  rcLzw = 5,
  rcOldJpeg = 6,
  rcJpeg = 7,
  rcPackBits = 8,
  rcZip = 9,
  rcDeflate = 10,
};

bool is_ccitt(TTiffCompression c) {
  return c == TTiffCompression::CcittHuffman || c == TTiffCompression::CcittGroup3 ||
         c == TTiffCompression::CcittGroup4;
}
bool is_jpeg(TTiffCompression c) { return c == TTiffCompression::OldJpeg || c == TTiffCompression::Jpeg; }

// The image the rows are made from: the caller's, or a converted copy owned here.
struct TWorkImage {
  const TLMBitmap* Image = nullptr;
  std::unique_ptr<TLMBitmap> Owned;
  void Own(std::unique_ptr<TLMBitmap> copy) {
    Owned = std::move(copy);
    Image = Owned.get();
  }
};

std::unique_ptr<TLMBitmap> converted_copy(const TLMBitmap& source, TLMPixelFormat format) {
  auto copy = std::make_unique<TLMBitmap>(source);
  copy->SetPixelFormat(format);
  if (copy->PixelFormat() != format) FailCodec(TLMFailure::OutOfMemory, "no room for the converted image");
  return copy;
}

}  // namespace

// The choices of one write, once reconciled with the image.
struct TTIFFWriterContext {
  explicit TTIFFWriterContext(TIOParams& params) : Params(params) {}

  TLMTiffLzwEncodeProc Lzw;
  TTiffCompression Compression = TTiffCompression::None;
  bool Group3TwoD = false;
  int FillOrder = 1;
  int Photometric = 2;  // 1 black is zero, 2 RGB, 3 palette, 5 CMYK, 6 YCbCr (JPEG only)
  int Predictor = 1;
  std::unique_ptr<TLMWriterPalette> Palette;
  bool PaletteGray = false;  // the palette's source is gray: indexes are its gray levels
  int BitsPerSample = 8;
  int JpegQuality = 80;
  TJpegColorSpace JpegColorSpace = TJpegColorSpace::jcsYCbCr;
  TIOParams& Params;
  bool Alpha = false;  // an extra alpha sample follows each pixel
  bool Invert = false; // CCITT rows: 1 is black
  int Samples = 3;     // samples per pixel written, alpha included
};

namespace {

// ---- reconciling the record with the image -------------------------------------------------------

class TReconciler {
public:
  TReconciler(TIOParams& params, const TLMBitmap& bitmap, TTIFFWriterContext& c)
      : FParams(params), FBitmap(bitmap), C(c), B(params.BitsPerSample), S(params.SamplesPerPixel),
        P(params.TiffPhotometric), Comp(params.TiffCompression) {}

  TWorkImage Run() {
    TWorkImage work;
    work.Image = &FBitmap;
    F = colour_like(FBitmap.PixelFormat());
    if (F == lmNull) {
      NativeFormat(work);
    } else {
      if (Comp == rcJpeg || Comp == rcOldJpeg) {
        B = 8;
        if (S != 1 && S != 3) S = 3;
      }
      const bool alpha = HasVisibleAlpha();
      if (F == lm1g && S == 1 && B == 1) P = 1;
      if (F == lm24RGB && S == 1 && B == 1) P = 1;
      if (F == lm24RGB && S <= 2 && B == 8 && !alpha) P = 3, S = 1;
      if (F == lm24RGB && S <= 2 && B == 8 && alpha) P = 2, S = 4, B = 8, Comp = rcNone;
      ChooseImage(work);
      Quantize(work);
      if (P == 3 && S > 1) P = 2;
      if (B > 8 && S != 1) S = 3, B = 8, P = 2;
      if ((P == 0 || P == 1) && B == 8 && S == 3) P = 2;
      if (P == 2 && S == 1 && B == 1) P = 1;
      if (P == 6 && Comp != rcJpeg && Comp != rcOldJpeg) P = 2;
      if (P == 2 && S > 3) S = 3;
      if (P == 7) P = 2;  // CIELab rows are not written: colour instead
      KeepColourRowsConsistent();
    }
    FParams.BitsPerSample = B;
    FParams.SamplesPerPixel = S;
    FParams.TiffPhotometric = static_cast<std::uint8_t>(P);
    FParams.TiffCompression = static_cast<std::uint8_t>(Comp);
    FillContext(*work.Image);
    return work;
  }

private:
  // The formats whose rows the writer makes itself, as the colour format they are read as; lmNull
  // for the formats written with their own samples.
  static TLMPixelFormat colour_like(TLMPixelFormat format) {
    switch (format) {
      case lm1g: return lm1g;
      case lm8g: case lm16g: case lm32f: case lmCMYK: case lmRGB48: return lmNull;
      default: return lm24RGB;  // lm24RGB, lm8p, lmCIELab, lm32RGB: read as colour rows
    }
  }

  bool HasVisibleAlpha() const {
    const TLMBitmap* alpha = FBitmap.AlphaChannelOrNil();
    return alpha != nullptr && !alpha->Full();
  }

  // Gray, float, CMYK and 48-bit images keep their samples; JPEG takes them as 8-bit colour.
  void NativeFormat(TWorkImage& work) {
    const TLMPixelFormat format = FBitmap.PixelFormat();
    if (Comp == rcJpeg || Comp == rcOldJpeg) {
      const bool gray = format != lmCMYK && format != lmRGB48;
      work.Own(converted_copy(FBitmap, gray ? lm8g : lm24RGB));
      B = 8, S = gray ? 1 : 3, P = gray ? 1 : 2;
      return;
    }
    switch (format) {
      case lm8g: B = 8, S = 1, P = 1; break;
      case lm16g: B = 16, S = 1, P = 1; break;
      case lm32f: B = 32, S = 1, P = 1; break;
      case lmCMYK: B = 8, S = 4, P = 5; break;
      default: B = 16, S = 3, P = 2; break;  // lmRGB48
    }
    if (Comp >= rcHuffman && Comp <= rcGroup4) Comp = rcNone;
  }

  void ChooseImage(TWorkImage& work) {
    if (B == 1 && S == 1 && (P == 0 || P == 1)) {
      if (F != lm1g) {
        TLMOneBitImage oneBit = MakeOneBitImage(FBitmap);
        if (oneBit.Image == nullptr) FailCodec(TLMFailure::OutOfMemory, "no room for the 1-bit image");
        if (oneBit.Owned) work.Own(std::move(oneBit.Owned));
        F = lm1g;
      }
    } else if (F == lm1g) {
      work.Own(converted_copy(FBitmap, lm24RGB));
      F = lm24RGB;
    }
  }

  void Quantize(TWorkImage& work) {
    if (S == 1 && (B <= 8 || B == 16) && (B > 1 || P == 3) && F == lm24RGB) {
      if (B != 1 && B != 2 && B != 4 && B != 8 && B != 16) B = 8;  // the row layouts readers know
      const int colors = std::min(1 << std::min(B, 8), 256);
      C.Palette = std::make_unique<TLMWriterPalette>(*work.Image, colors);
      if (C.Palette->Gray()) {
        P = 1;
        C.PaletteGray = true;
      } else {
        if (Comp != rcLzw && Comp != rcPackBits && Comp != rcZip) Comp = rcNone;
        P = 3;
        if (B == 16) B = 8;
      }
    } else if ((S == 1 || S == 4) && F == lm24RGB && P != 5) {
      S = 3, B = 24, P = 1;
    }
    if (B == 24) B = 8;  // 24 bits stand for three samples of 8
    if (F == lm24RGB && S >= 3 && B != 8) B = 8;
  }

  // Colour rows without a palette are 8-bit RGB or CMYK samples, whatever depth and sample count
  // the record asked for (the directory must describe the rows as written). JPEG makes its own.
  void KeepColourRowsConsistent() {
    if (F != lm24RGB || C.Palette || Comp == rcJpeg || Comp == rcOldJpeg) return;
    if (P != 5) P = 2, S = 3;
    B = 8;
  }

  void FillContext(const TLMBitmap& image) {
    switch (P) {
      case 0: case 1: C.Photometric = 1; break;
      case 3: C.Photometric = 3; break;
      case 5: C.Photometric = 5, S = 4; break;
      default: C.Photometric = 2; break;
    }
    C.BitsPerSample = B;
    C.Lzw = FParams.TiffLzwCompress ? FParams.TiffLzwCompress : GlobalSettings().TiffLzwCompress;
    C.JpegQuality = FParams.TiffJpegQuality;
    C.JpegColorSpace = FParams.TiffJpegColorSpace;
    switch (Comp) {
      case rcHuffman: C.Compression = TTiffCompression::CcittHuffman; break;
      case rcGroup3: C.Compression = TTiffCompression::CcittGroup3; break;
      case rcGroup3TwoD: C.Compression = TTiffCompression::CcittGroup3, C.Group3TwoD = true; break;
      case rcGroup4: C.Compression = TTiffCompression::CcittGroup4; break;
      case rcLzw:
        C.Compression = C.Lzw ? TTiffCompression::Lzw : TTiffCompression::None;
        C.Predictor = C.Lzw ? 2 : 1;
        break;
      case rcOldJpeg: C.Compression = TTiffCompression::OldJpeg; break;
      case rcJpeg: C.Compression = TTiffCompression::Jpeg; break;
      case rcPackBits: C.Compression = TTiffCompression::PackBits; break;
      case rcZip: case rcDeflate: C.Compression = TTiffCompression::Deflate; break;
      default: C.Compression = TTiffCompression::None; break;
    }
    if (is_jpeg(C.Compression)) ChooseJpegColorSpace(image);
    C.FillOrder = FParams.TiffFillOrder == 2 ? 2 : 1;
    const bool oneBit = image.PixelFormat() == lm1g;
    if (is_ccitt(C.Compression)) {
      if (oneBit) {
        C.Photometric = 0;
        C.Invert = true;
      } else {
        C.Compression = TTiffCompression::None;
        C.Group3TwoD = false;
      }
    }
    const int samples = oneBit ? 1 : C.Photometric <= 1 || C.Photometric == 3 ? 1 : C.Photometric == 5 ? 4 : 3;
    C.Alpha = HasVisibleAlpha() && (samples == 3 || samples == 4) && image.PixelFormat() != lm32f &&
              (C.Compression == TTiffCompression::None || C.Compression == TTiffCompression::Lzw ||
               C.Compression == TTiffCompression::PackBits);
    C.Samples = samples + (C.Alpha ? 1 : 0);
    const bool predictable = B == 8 && (samples == 1 || samples == 3) && C.Photometric != 3 &&
                             !(B > 1 && C.Photometric == 1) && !C.Alpha && image.PixelFormat() != lm1g;
    if (!predictable) C.Predictor = 1;
  }

  void ChooseJpegColorSpace(const TLMBitmap& image) {
    if (image.PixelFormat() == lm8g || S == 1) C.JpegColorSpace = TJpegColorSpace::jcsGray;
    switch (C.JpegColorSpace) {
      case TJpegColorSpace::jcsGray: C.Photometric = 1, S = 1; break;
      case TJpegColorSpace::jcsYCbCr: C.Photometric = 6; break;
      default: C.Photometric = 2, C.JpegColorSpace = TJpegColorSpace::jcsRGB; break;  // CMYK and YCbCrK too
    }
    FParams.TiffPhotometric = static_cast<std::uint8_t>(C.Photometric == 6 ? 6 : C.Photometric == 1 ? 1 : 2);
    FParams.SamplesPerPixel = S;
  }

  TIOParams& FParams;
  const TLMBitmap& FBitmap;
  TTIFFWriterContext& C;
  int B, S, P, Comp;
  TLMPixelFormat F = lm24RGB;
};

// ---- rows ------------------------------------------------------------------------------------------

// a - b in each of the eight bytes of the words, without borrows between them: the top bit of
// every byte is taken out of the subtraction and put back by its own rule.
constexpr std::uint64_t byte_differences(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kHigh = 0x8080808080808080u;
  return ((a | kHigh) - (b & ~kHigh)) ^ ((a ^ ~b) & kHigh);
}
static_assert(byte_differences(0x0102030405060780u, 0x0201030406050880u) == 0xFF010000FF01FF00u);

// Makes the rows of the image in the layout the directory states.
class TRowMaker {
public:
  TRowMaker(const TLMBitmap& image, TTIFFWriterContext& c)
      : FImage(image), C(c), FFormat(image.PixelFormat()), FAlpha(c.Alpha ? image.AlphaChannelOrNil() : nullptr) {
    if (FFormat != lm1g && FFormat != lm8g && FFormat != lm16g && FFormat != lm32f && FFormat != lmCMYK &&
        FFormat != lmRGB48 && !C.Palette)
      FColors = std::make_unique<TLMRGB24Rows>(image);
    FRow.resize(RowBytes());
  }

  std::size_t RowBytes() const {
    const std::int64_t width = FImage.Width();
    if (FFormat == lm1g) return static_cast<std::size_t>((width + 7) / 8);
    return static_cast<std::size_t>((width * C.BitsPerSample * C.Samples + 7) / 8);
  }

  std::span<const std::uint8_t> Row(int y) {
    switch (FFormat) {
      case lm1g: OneBitRow(y); break;
      case lm8g: case lm16g: case lm32f: case lmRGB48:
        std::memcpy(FRow.data(), FImage.ScanLine(y), FRow.size());
        break;
      case lmCMYK: CmykRow(static_cast<const std::uint8_t*>(FImage.ScanLine(y)), y); break;
      default:
        if (C.Palette)
          IndexRow(y);
        else
          ColourRow(y);
        break;
    }
    return FRow;
  }

private:
  void OneBitRow(int y) {
    std::memcpy(FRow.data(), FImage.ScanLine(y), FRow.size());
    if (C.Invert) InvertBytes(FRow.data(), FRow.size());
  }

  // Palette indexes, or gray levels of a gray source, packed most significant bits first.
  void IndexRow(int y) {
    const int width = FImage.Width();
    const int bits = C.BitsPerSample;
    const std::uint8_t* indexes = C.PaletteGray ? nullptr : C.Palette->Indexes(y);
    const TRGB* colors = C.PaletteGray ? C.Palette->ColorRow(y) : nullptr;
    const auto value = [&](int x) { return indexes ? indexes[x] : colors[x].r; };
    if (bits == 8) {
      for (int x = 0; x < width; ++x) FRow[static_cast<std::size_t>(x)] = value(x);
      return;
    }
    if (bits == 16) {
      for (int x = 0; x < width; ++x) StoreU16LE(&FRow[2 * static_cast<std::size_t>(x)], static_cast<std::uint16_t>(value(x) * 257));
      return;
    }
    std::fill(FRow.begin(), FRow.end(), 0);
    const int shift = C.PaletteGray ? 8 - bits : 0;
    for (int x = 0; x < width; ++x) {
      const int bit = x * bits;
      const int v = value(x) >> shift;
      FRow[static_cast<std::size_t>(bit / 8)] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
    }
  }

  // Red, green, blue (and alpha), or CMYK ink amounts; with the predictor, differences from the
  // pixel to the left.
  void ColourRow(int y) {
    const TRGB* colors = FColors->Row(y);
    const int width = FImage.Width();
    const auto* alpha = FAlpha ? static_cast<const std::uint8_t*>(FAlpha->ScanLine(y)) : nullptr;
    std::uint8_t* out = FRow.data();
    if (C.Photometric == 5) {
      for (int x = 0; x < width; ++x) {
        const TCMYK ink = RGB2CMYK(colors[x]);
        *out++ = static_cast<std::uint8_t>(~ink.c);
        *out++ = static_cast<std::uint8_t>(~ink.m);
        *out++ = static_cast<std::uint8_t>(~ink.y);
        *out++ = static_cast<std::uint8_t>(~ink.k);
        if (alpha) *out++ = alpha[x];
      }
      return;
    }
    if (alpha) {
      for (int x = 0; x < width; ++x) {
        *out++ = colors[x].r;
        *out++ = colors[x].g;
        *out++ = colors[x].b;
        *out++ = alpha[x];
      }
    } else {
      SwapRedBlue(reinterpret_cast<const std::uint8_t*>(colors), out, width);
    }
    if (C.Predictor == 2) Differences();
  }

  void CmykRow(const std::uint8_t* cmyk, int y) {
    const auto* alpha = FAlpha ? static_cast<const std::uint8_t*>(FAlpha->ScanLine(y)) : nullptr;
    std::uint8_t* out = FRow.data();
    for (int x = 0; x < FImage.Width(); ++x, cmyk += 4) {
      for (int i = 0; i < 4; ++i) *out++ = static_cast<std::uint8_t>(~cmyk[i]);
      if (alpha) *out++ = alpha[x];
    }
  }

  // Right to left, so every difference is taken from the original left neighbour: eight bytes at
  // a time, both words loaded before the difference is stored, then the first bytes one by one.
  void Differences() {
    const std::size_t step = static_cast<std::size_t>(C.Samples);
    std::uint8_t* row = FRow.data();
    std::size_t i = FRow.size();
    for (; i >= step + 8; i -= 8) {
      std::uint64_t value, left;
      std::memcpy(&value, row + i - 8, 8);
      std::memcpy(&left, row + i - 8 - step, 8);
      value = byte_differences(value, left);
      std::memcpy(row + i - 8, &value, 8);
    }
    for (; i-- > step;) row[i] = static_cast<std::uint8_t>(row[i] - row[i - step]);
  }

  const TLMBitmap& FImage;
  TTIFFWriterContext& C;
  const TLMPixelFormat FFormat;
  const TLMBitmap* FAlpha;
  std::unique_ptr<TLMRGB24Rows> FColors;
  std::vector<std::uint8_t> FRow;
};

// ---- the page --------------------------------------------------------------------------------------

class TPageWriter {
public:
  TPageWriter(TStream& stream, TTIFFWriterContext& c, TProgressRec& progress, TLMTIFFIFDWriter& dir)
      : FStream(stream), C(c), FProgress(progress), FDir(dir) {}

  void WriteImage(const TLMBitmap& image) {
    AddImageTags(image);
    if (C.Compression == TTiffCompression::Jpeg || C.Compression == TTiffCompression::OldJpeg)
      WriteJpeg(image);
    else
      WriteStrips(image);
  }

  void AddPageTags(const TLMBitmap& image) {
    TIOParams& p = C.Params;
    FDir.AddShort(kSamplesPerPixel, static_cast<std::uint16_t>(image.PixelFormat() == lm1g ? 1 : C.Samples));
    if (C.Alpha) FDir.AddShort(kExtraSamples, kExtraSampleUnassociatedAlpha);
    if (C.Predictor == 2) FDir.AddShort(kPredictor, 2);
    FDir.AddAscii(FStream, kPageName, p.TiffPageName);
    if (p.TiffXPos != 0) FDir.AddRational(FStream, kXPosition, p.TiffXPos);
    if (p.TiffYPos != 0) FDir.AddRational(FStream, kYPosition, p.TiffYPos);
    if (C.Compression == TTiffCompression::CcittGroup3) {
      FDir.AddLong(kT4Options, C.Group3TwoD ? 1 : 0);
      FDir.AddLong(kT6Options, 0);
    } else if (C.Compression == TTiffCompression::CcittGroup4) {
      FDir.AddLong(kT4Options, 0);
      FDir.AddLong(kT6Options, 0);
    }
    FDir.AddLong(kNewSubfileType, p.TiffNewSubfileType);
    if (p.TiffPageNumber >= 0 || p.TiffPageCount >= 0) {
      const std::uint16_t page[] = {static_cast<std::uint16_t>(p.TiffPageNumber),
                                    static_cast<std::uint16_t>(p.TiffPageCount)};
      FDir.AddShortArray(FStream, kPageNumber, page);
    }
    AddMetadataBlocks();
    if (C.Photometric == 3) AddColorMap();
  }

private:
  void AddImageTags(const TLMBitmap& image) {
    FDir.AddLong(kImageWidth, static_cast<std::uint32_t>(image.Width()));
    FDir.AddLong(kImageLength, static_cast<std::uint32_t>(image.Height()));
    if (image.PixelFormat() == lm1g) {
      FDir.AddShort(kBitsPerSample, 1);
    } else {
      const std::vector<std::uint16_t> bits(static_cast<std::size_t>(C.Samples), static_cast<std::uint16_t>(C.BitsPerSample));
      FDir.AddShortArray(FStream, kBitsPerSample, bits);
    }
    if (image.PixelFormat() == lm32f) FDir.AddShort(kSampleFormat, static_cast<std::uint16_t>(TTiffSampleFormat::Float));
    FDir.AddShort(kCompression, static_cast<std::uint16_t>(C.Compression));
    FDir.AddShort(kPhotometric, static_cast<std::uint16_t>(C.Photometric));
    FDir.AddAscii(FStream, kDocumentName, C.Params.TiffDocumentName);
    if (is_ccitt(C.Compression)) {
      FDir.AddShort(kFillOrder, static_cast<std::uint16_t>(C.FillOrder));
      FDir.AddShort(kPlanarConfig, 1);
      FDir.AddShort(kCleanFaxData, 0);
    }
  }

  std::unique_ptr<TLMTiffStripCoder> MakeCoder(int width) {
    switch (C.Compression) {
      case TTiffCompression::Lzw: return MakeLzwCoder(FStream, FProgress, C.Lzw);
      case TTiffCompression::PackBits: return MakePackBitsCoder(FStream, FProgress);
      case TTiffCompression::Deflate: {
        const int level = C.Params.TiffZipCompression;
        return MakeDeflateCoder(FStream, FProgress, level == 0 ? 1 : level == 2 ? 9 : kDefaultDeflateLevel);
      }
      case TTiffCompression::CcittHuffman:
      case TTiffCompression::CcittGroup3:
      case TTiffCompression::CcittGroup4:
        return MakeCcittCoder(FStream, FProgress, C.Compression, C.Group3TwoD, C.FillOrder, width);
      default: return MakeUncompressedCoder(FStream, FProgress);
    }
  }

  void WriteStrips(const TLMBitmap& image) {
    TRowMaker rows(image, C);
    const int height = image.Height();
    const std::int64_t strips = C.Params.TiffStripCount > 0
                                    ? C.Params.TiffStripCount
                                    : std::max<std::int64_t>(1, height * image.RowLen() / kAutoStripBytes);
    const int rowsPerStrip = static_cast<int>(std::max<std::int64_t>(1, height / std::min<std::int64_t>(strips, height)));
    std::unique_ptr<TLMTiffStripCoder> coder = MakeCoder(image.Width());
    std::vector<std::uint32_t> offsets, counts;
    std::int64_t stripStart = FStream.Position();
    offsets.push_back(FDir.OffsetOf(FStream));
    FProgress.PerRow = 100.0 / height;
    for (int y = 0; y < height; ++y) {
      coder->Row(rows.Row(y));
      FProgress.RowDone();
      if (FProgress.IsAborting()) return;
      if ((y + 1) % rowsPerStrip == 0 || y + 1 == height) {
        coder->EndStrip();
        counts.push_back(static_cast<std::uint32_t>(FStream.Position() - stripStart));
        if (y + 1 < height) {
          stripStart = FStream.Position();
          offsets.push_back(FDir.OffsetOf(FStream));
        }
      }
    }
    AddStripTags(offsets, counts, rowsPerStrip);
  }

  void AddStripTags(std::span<const std::uint32_t> offsets, std::span<const std::uint32_t> counts, int rowsPerStrip) {
    if (offsets.size() == 1) {
      FDir.AddLong(kStripOffsets, offsets[0]);
      FDir.AddLong(kRowsPerStrip, static_cast<std::uint32_t>(rowsPerStrip));
      FDir.AddLong(kStripByteCounts, counts[0]);
      return;
    }
    FDir.AddLongArray(FStream, kStripOffsets, offsets);
    FDir.AddLong(kRowsPerStrip, static_cast<std::uint32_t>(rowsPerStrip));
    FDir.AddLongArray(FStream, kStripByteCounts, counts);
  }

  // One JPEG stream: the single strip (new style), or the interchange stream whose scan is the
  // strip (old style).
  void WriteJpeg(const TLMBitmap& image) {
    TIOParams jpegParams;
    jpegParams.JpegQuality = C.JpegQuality;
    jpegParams.JpegColorSpace = C.JpegColorSpace;
    TMemoryStream jpeg;
    WriteJpegStream(jpeg, image, jpegParams, FProgress);
    if (FProgress.IsAborting()) return;
    PadTiffToEven(FStream);
    const std::uint32_t at = FDir.OffsetOf(FStream);
    const std::span<const std::uint8_t> bytes = jpeg.Bytes();
    if (!WriteAll(FStream, bytes, FProgress)) return;
    const auto length = static_cast<std::uint32_t>(bytes.size());
    if (C.Compression == TTiffCompression::Jpeg) {
      FDir.AddLong(kStripOffsets, at);
      FDir.AddLong(kRowsPerStrip, static_cast<std::uint32_t>(image.Height()));
      FDir.AddLong(kStripByteCounts, length);
      return;
    }
    std::uint32_t scan = 0;
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i)
      if (bytes[i] == 0xFF && bytes[i + 1] == 0xDA) {
        scan = static_cast<std::uint32_t>(i);
        break;
      }
    FDir.AddLong(kStripOffsets, at + scan);
    FDir.AddLong(kRowsPerStrip, static_cast<std::uint32_t>(image.Height()));
    FDir.AddLong(kStripByteCounts, length - scan);
    FDir.AddShort(kJpegProcess, 1);
    FDir.AddLong(kJpegInterchange, at);
    FDir.AddLong(kJpegInterchangeLength, length);
    const std::uint16_t subsampling[] = {2, 2};
    FDir.AddShortArray(FStream, kYCbCrSubsampling, subsampling);
  }

  void AddMetadataBlocks() {
    TIOParams& p = C.Params;
    if (const std::vector<std::uint8_t> iptc = p.IPTC.BuildBlock(false); !iptc.empty()) {
      // LONG units that cover the block, as the IPTC tag is usually typed; the last one padded.
      std::vector<std::uint8_t> padded = iptc;
      padded.resize((iptc.size() + 3) / 4 * 4);
      PadTiffToEven(FStream);
      const std::uint32_t at = FDir.OffsetOf(FStream);
      if (!WriteAll(FStream, padded, FProgress)) return;
      FDir.AddTag(kIptc, TLMTIFFType::ttLong, static_cast<std::uint32_t>(padded.size() / 4), at);
    }
    FDir.AddByteArray(FStream, kXmp, std::span{reinterpret_cast<const std::uint8_t*>(p.Xmp.data()), p.Xmp.size()});
    if (p.HasImagingAnnot()) FDir.AddByteArray(FStream, kImagingAnnotations, p.ImagingAnnot().Block());
    FDir.AddByteArray(FStream, GlobalSettings().TiffPrivateTag, p.ImageAnnot.Block());
    if (const TLMICC* profile = p.InputProfileOrNil(); profile != nullptr && profile->IsValid() && !profile->IsApplied())
      FDir.AddByteArray(FStream, kIccProfile, profile->Raw(), TLMTIFFType::ttUndefined);
    FDir.AddByteArray(FStream, kPhotoshopResources, p.TiffPhotoshopResources);
    FDir.AddByteArray(FStream, kImageSourceData, p.TiffImageSourceData, TLMTIFFType::ttUndefined);
  }

  void AddColorMap() {
    const std::span<const TRGB> colors = C.Palette->Colors();
    const std::size_t n = std::size_t{1} << C.BitsPerSample;
    std::vector<std::uint16_t> map(3 * n, 0);
    for (std::size_t i = 0; i < n && i < colors.size(); ++i) {
      map[i] = static_cast<std::uint16_t>(colors[i].r * 257);
      map[n + i] = static_cast<std::uint16_t>(colors[i].g * 257);
      map[2 * n + i] = static_cast<std::uint16_t>(colors[i].b * 257);
    }
    FDir.AddShortArray(FStream, kColorMap, map);
  }

  TStream& FStream;
  TTIFFWriterContext& C;
  TProgressRec& FProgress;
  TLMTIFFIFDWriter& FDir;
};

// ---- append mode -----------------------------------------------------------------------------------

// Where the new page is linked in: the pointer's position and the offset it held.
struct TLink {
  std::int64_t PointerAt = 0;
  std::uint32_t Next = 0;
};

// Walks the chain of the TIFF at start; none when the stream is not a little-endian classic TIFF,
// or the chain loops, leaves the stream, points into the header or reaches an empty directory.
// pages receives the directories found.
std::optional<TLink> find_link(TStream& stream, std::int64_t start, int index, int& pages) {
  const std::int64_t size = stream.Size();
  std::uint8_t header[8];
  stream.SetPosition(start);
  if (stream.Read(header, 8) != 8 || header[0] != 'I' || header[1] != 'I' || LoadU16LE(header + 2) != 42)
    return std::nullopt;
  std::optional<TLink> link;
  std::set<std::uint32_t> seen;
  std::int64_t pointerAt = start + 4;
  std::uint32_t offset = LoadU32LE(header + 4);
  pages = 0;
  for (int i = 0;; ++i) {
    if (i == index || (offset == 0 && !link)) link = TLink{pointerAt, offset};
    if (offset == 0) return link;
    const std::int64_t at = start + offset;
    if (offset < 8 || !seen.insert(offset).second || at + 2 > size) return std::nullopt;
    std::uint8_t count[2];
    stream.SetPosition(at);
    // A directory without entries ends the chain for readers: a page linked after it would be lost.
    if (stream.Read(count, 2) != 2 || LoadU16LE(count) == 0) return std::nullopt;
    pointerAt = at + 2 + 12 * std::int64_t{LoadU16LE(count)};
    std::uint8_t next[4];
    stream.SetPosition(pointerAt);
    if (pointerAt + 4 > size || stream.Read(next, 4) != 4) return std::nullopt;
    offset = LoadU32LE(next);
    ++pages;
  }
}

// Writes the new page's offset into the link's pointer and walks the chain again: in a hostile
// file the pointer may lie inside another directory, so that writing it changes the chain. Then
// the pointer's bytes are put back and what was appended is cut off, so the stream is as it was.
bool link_page(TStream& stream, std::int64_t start, const TLink& link, std::uint32_t pageOffset,
               std::int64_t appendFrom, int pages) {
  std::uint8_t before[4], pointer[4];
  stream.SetPosition(link.PointerAt);
  ReadExact(stream, before, 4, "the directory pointer");
  StoreU32LE(pointer, pageOffset);
  stream.SetPosition(link.PointerAt);
  stream.WriteBuffer(pointer, 4);
  int found = 0;
  if (find_link(stream, start, std::numeric_limits<int>::max(), found) && found == pages) return true;
  stream.SetPosition(link.PointerAt);
  stream.WriteBuffer(before, 4);
  stream.SetSize(appendFrom);
  return false;
}

}  // namespace

// ---- the entry ---------------------------------------------------------------------------------------

int WriteTiffStream(TStream& stream, bool append, const TLMBitmap* bitmap, TProgressRec& progress,
                    TIOParams& params) {
  if (bitmap == nullptr && !append) {
    WriteTiffMetadataStream(stream, params);
    return 1;
  }
  if (bitmap != nullptr && bitmap->IsEmpty()) {
    progress.Abort(TLMFailure::Unsupported, "an empty image has no TIFF page");
    return 0;
  }
  int pages = 0;
  GuardCodec(progress, [&] {
    try {
      TTIFFWriterContext context(params);
      TWorkImage work;
      if (bitmap != nullptr) work = TReconciler(params, *bitmap, context).Run();

      const std::int64_t start = stream.Position();
      std::optional<TLink> link;
      std::int64_t appendFrom = 0;
      if (append) {
        int found = 0;
        if (params.TiffImageIndex < 0 || !(link = find_link(stream, start, params.TiffImageIndex, found))) {
          progress.Abort(TLMFailure::BadHeader, "not a little-endian TIFF with a sound directory chain");
          return;
        }
        pages = found + 1;
        appendFrom = stream.Size();
        stream.SetPosition(appendFrom);
      } else {
        ReserveTiffHeader(stream);
        pages = 1;
      }

      TLMTIFFIFDWriter dir(start);
      AddTiffMetadataTags(dir, stream, params);
      if (bitmap != nullptr) {
        TPageWriter page(stream, context, progress, dir);
        page.WriteImage(*work.Image);
        if (!progress.IsAborting()) page.AddPageTags(*work.Image);
      }
      if (progress.IsAborting()) {
        if (link) stream.SetSize(appendFrom);  // the file as it was, not a page's remains behind it
        pages = 0;
        return;
      }
      PadTiffToEven(stream);
      const std::int64_t dirAt = stream.Position();
      const std::uint32_t dirOffset = dir.OffsetOf(stream);
      dir.WriteDirectory(stream, link ? link->Next : 0);
      if (link) {
        if (!link_page(stream, start, *link, dirOffset, appendFrom, pages)) {
          progress.Abort(TLMFailure::BadHeader, "the directory chain overlaps the directories it links");
          pages = 0;
          return;
        }
      } else {
        WriteTiffHeader(stream, start, dirOffset);
      }
      stream.SetPosition(dirAt + dir.DirectorySize());
    } catch (const EStreamError& error) {
      progress.Abort(TLMFailure::FileError, error.what());
      pages = 0;
    }
  });
  if (progress.IsAborting()) pages = 0;
  return pages;
}

void SaveTiffStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMCodecSaveContext&) {
  WriteTiffStream(stream, false, &bitmap, progress, params);
}

}  // namespace lumora
