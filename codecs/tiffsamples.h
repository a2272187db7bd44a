// From decoded TIFF rows to bitmap rows: the conversion table of the reader.
//
// A decoded row holds a strip's or tile's samples as the file stores them (any depth from 1 to 32
// bits, either byte order, horizontally differenced). TTiffSampleShaper turns it into normalised
// samples: one byte per sample up to 8 bits (gray scaled to 0..255 by the reader's rules, palette
// indexes as they are), one native 16-bit value per sample from 9 to 32 bits (scaled to 0..65535),
// native floats for 32-bit floating-point samples; bilevel rows stay packed. Signed samples are
// taken as they are stored, except 16-bit gray (offset by 0x8000 when it is converted). TTiffRowConverter
// turns normalised samples of one layout into pixels of the bitmap's format and alpha bytes of the
// mask. ChooseTiffLayout names the layout of a page, or refuses it: a page is either decoded in
// full or refused before anything is allocated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "image/lmicc.h"
#include "image/lmpixelformats.h"

namespace lumora {

struct TTIFFReaderContext;

// How a page's normalised samples become pixels.
enum class TTiffConversion : std::uint8_t {
  Bilevel,         // packed 1-bit rows to lm1g
  PaletteColors,   // indexes looked up in the colour map
  PaletteIndexes,  // indexes kept (lm8p)
  Gray,
  RGB,
  CMYK,
  CIELab,
  YCbCr,
};

// The width of a normalised sample.
enum class TTiffSampleKind : std::uint8_t { Packed1, U8, U16, F32 };

struct TTiffLayout {
  TTiffConversion Conversion = TTiffConversion::RGB;
  TTiffSampleKind Kind = TTiffSampleKind::U8;
  TLMPixelFormat Target = TLMPixelFormat::lm24RGB;
  int Samples = 1;         // samples per pixel in a normalised row
  int AlphaSample = -1;    // the sample that goes to the mask; -1 none
  bool Invert = false;     // gray or bilevel values complemented
  int GrayShift = 8;       // 16-bit gray to 8 bits
  bool SignedGray = false;  // 16-bit gray stored as signed values
  bool PairedChroma = false;  // YCbCr with two pixels per Cb and Cr
};

// The layout of the page decoded into target, or the reason it is refused (a layout the reader
// does not convert).
struct TTiffLayoutChoice {
  std::optional<TTiffLayout> Layout;
  std::string Refusal;
};
TTiffLayoutChoice ChooseTiffLayout(const TTIFFReaderContext& context, TLMPixelFormat target);

// Normalises decoded rows of one plane (all samples of a chunky page, one sample of a planar one).
class TTiffSampleShaper {
public:
  // pixels: the row's pixel count (a strip's width or a tile's); undoPredictor: the compression's
  // data is horizontally differenced.
  TTiffSampleShaper(const TTIFFReaderContext& context, const TTiffLayout& layout, int pixels, bool undoPredictor);

  // Bytes of one decoded row of a plane.
  std::size_t RowBytes() const { return FRowBytes; }
  // The normalised samples of a decoded row; the row itself may be changed (and returned).
  const std::uint8_t* Shape(std::uint8_t* row);

private:
  void UndoPredictor(std::uint8_t* row) const;

  int FBits;
  int FValues;       // samples in a row of the plane
  int FStride;       // samples per pixel of the plane (the predictor's step)
  bool FBigEndian;
  bool FPredictor;
  bool FIndexes;  // palette indexes: never scaled
  TTiffSampleKind FKind;
  std::size_t FRowBytes;
  std::vector<std::uint8_t> FScale;  // a byte for every value of a sample of up to 8 bits
  std::vector<std::uint8_t> FOut;    // normalised samples when they cannot be made in place
};

// Turns normalised chunky samples into pixels (and alpha bytes).
class TTiffRowConverter {
public:
  TTiffRowConverter(const TTIFFReaderContext& context, const TTiffLayout& layout);

  // Bytes a normalised chunky row of count pixels takes.
  std::size_t SampleBytes(int count) const;
  // Whether CMYK inks go through the page's input profile (which is then applied to the pixels).
  bool InksThroughProfile() const { return FInkProfiles.has_value(); }
  // count pixels into pixels (the bitmap row at the first pixel's place) and, when given, alpha.
  void Convert(const std::uint8_t* samples, std::uint8_t* pixels, std::uint8_t* alpha, int count);

private:
  TTiffLayout FLayout;
  std::vector<TRGB> FColorMap;  // 2^bits entries (missing ones black)
  std::vector<std::uint8_t> FBuffer;
  // CMYK inks into colour through the page's profile (codecs/lmdecodedprofile.h); none: formulas.
  std::optional<TLMColorProfiles> FInkProfiles;
};

// Interleaves normalised planes of count pixels into chunky samples.
void InterleaveTiffPlanes(const std::vector<const std::uint8_t*>& planes, TTiffSampleKind kind, int count,
                          std::uint8_t* chunky);

}  // namespace lumora
