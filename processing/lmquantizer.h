// TLMQuantizer chooses a palette of at most N colours for an image and maps colours to palette
// indexes. The strategy is decided in this order: a palette image keeps its own palette; a gray
// image (every pixel with equal red, green and blue) gets an evenly spaced gray ramp; an image
// with at most N distinct colours gets exactly those, in order of first appearance; any other
// image goes to a true quantizer chosen by the global settings (QuantizerMethod: -1 = the box
// split below 128 colours and NeuQuant from 128 on, 0 = NeuQuant, 1 = the box split;
// QuantizerParameter sets NeuQuant's sampling).
//
// A quantizer is built for one source image and one palette size and lives as long as one
// conversion; it is used by one thread at a time (its mapping remembers recent colours). Sources
// of any pixel format are read as 24-bit colour; N is clamped to 1-256 so indexes fit a byte.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "image/lmpixelformats.h"
#include "processing/lmrgbrows.h"

namespace lumora {

class TLMBitmap;
class TLMBoxSplit;
class TLMNeuQuant;

// How a quantizer chose its palette.
enum class TLMQuantizerStrategy : std::uint8_t {
  qsSourcePalette,  // the source's own palette (lm8p)
  qsGrayRamp,       // entry i = trunc(256 / N × i) in all three channels
  qsExactColors,    // the source's distinct colours, in order of first appearance
  qsNeuQuant,
  qsBoxSplit,
};

// A quantizer's source described without a bitmap.
struct TLMQuantizerSource {
  int Width = 0, Height = 0;
  TLMPixelFormat PixelFormat = TLMPixelFormat::lm24RGB;
  std::span<const TRGB> Palette;  // the palette of an lm8p source
  TLMRgbRowReader Rows;           // the image as 24-bit rows
};

class TLMQuantizer {
public:
  // Builds the palette for colorCount colours into palette (at least colorCount entries); entries
  // beyond the colours chosen are left as they are.
  TLMQuantizer(const TLMBitmap& source, std::span<TRGB> palette, int colorCount);
  TLMQuantizer(const TLMQuantizerSource& source, std::span<TRGB> palette, int colorCount);
  TLMQuantizer(const TLMQuantizer&) = delete;
  TLMQuantizer& operator=(const TLMQuantizer&) = delete;
  ~TLMQuantizer();

  // Palette index of a packed colour R × 65536 + G × 256 + B; -1 when an exact or source palette
  // does not hold it.
  int ColorIndex(std::uint32_t color) const;
  // Indexes of a row of colours (a colour missing from an exact palette gives 0).
  void MapRow(const TRGB* row, std::uint8_t* indexes, int width) const;

  TLMQuantizerStrategy Strategy() const { return FStrategy; }
  // The true quantizer the settings select for this palette size: 0 NeuQuant, 1 box split.
  int Method() const { return FMethod; }
  bool Gray() const { return FGray; }
  int PaletteSize() const { return FPaletteSize; }
  // Number of exact colours when that strategy holds, else PaletteSize().
  int ExactCount() const { return FExactCount; }
  // Number of palette entries written.
  int ColorCount() const { return FColorCount; }

private:
  class TColorLookup;

  void ScanColors(const TLMQuantizerSource& source, std::span<TRGB> palette);
  void BuildGrayRamp(std::span<TRGB> palette);
  void UseSourcePalette(std::span<const TRGB> sourcePalette, std::span<TRGB> palette);
  void RunQuantizer(const TLMQuantizerSource& source, std::span<TRGB> palette);

  int FMethod = 0;
  TLMQuantizerStrategy FStrategy = TLMQuantizerStrategy::qsGrayRamp;
  bool FGray = false;
  int FPaletteSize = 0;
  int FExactCount = 0;
  int FColorCount = 0;
  std::unique_ptr<TColorLookup> FLookup;  // exact colours or the source palette
  std::unique_ptr<TLMBoxSplit> FBoxSplit;
  std::unique_ptr<TLMNeuQuant> FNeuQuant;
};

}  // namespace lumora
