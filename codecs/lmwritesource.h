// Working images of the writers, for a source in any pixel format:
//  - what a writer of 1-bit files writes: a black-and-white source as it is, a source of exactly
//    two colours as the 1-bit picture of those two colours (nothing is lost to a threshold),
//    anything else converted to black and white the way the image container converts;
//  - what a writer of palette files writes: a palette of at most N colours and each row's indexes,
//    where a palette image keeps its own palette and indexes when they fit and everything else
//    goes through the colour quantizer.
//
// The source is never changed: new pictures are owned by the result.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "image/lmpixelformats.h"

namespace lumora {

class TLMBitmap;
class TLMQuantizer;
class TLMRGB24Rows;

// The two colours of a source that holds exactly two, the darker one (by weighted gray) first; the
// source's order of first appearance breaks ties. None for one colour or more than two.
std::optional<std::array<TRGB, 2>> FindTwoColors(const TLMBitmap& source);

// A 1-bit picture of a source and the colours its two values stand for.
struct TLMOneBitImage {
  const TLMBitmap* Image = nullptr;    // the source itself when it is 1-bit; null when allocation failed
  std::unique_ptr<TLMBitmap> Owned;     // the picture made for it otherwise
  std::array<TRGB, 2> Colors{};         // colour of the 0 bits, colour of the 1 bits
};

// lm1g sources as they are (black, white); two-colour sources with 1 for the second colour of
// FindTwoColors; other sources converted to lm1g (black, white).
TLMOneBitImage MakeOneBitImage(const TLMBitmap& source);

// The palette of at most `colors` colours (1 to 256) that a source is written with, and its rows
// as indexes into it. Used by one thread for one write; row pointers stay valid until the next
// call on the same object.
class TLMWriterPalette {
public:
  TLMWriterPalette(const TLMBitmap& source, int colors);
  TLMWriterPalette(const TLMWriterPalette&) = delete;
  TLMWriterPalette& operator=(const TLMWriterPalette&) = delete;
  ~TLMWriterPalette();

  // `colors` entries; those the palette does not use are black.
  std::span<const TRGB> Colors() const { return FColors; }
  // Entries in use (the distinct colours of a small image may be fewer than asked for).
  int ColorCount() const;
  // Every pixel of the source is gray (or, for palette images, every palette entry).
  bool Gray() const;
  // Indexes of row y (0 = top), one per pixel.
  const std::uint8_t* Indexes(int y);
  // Colours of row y.
  const TRGB* ColorRow(int y);

private:
  const TLMBitmap& FSource;
  std::unique_ptr<TLMRGB24Rows> FRows;
  std::vector<TRGB> FColors;
  std::unique_ptr<TLMQuantizer> FQuantizer;
  bool FOwnIndexes = false;
  std::vector<std::uint8_t> FIndexes;
};

}  // namespace lumora
