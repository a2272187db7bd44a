// Row kernels of pixel-format conversion: one loop per pair of formats over raw row pointers, with
// no per-pixel call, written so that the compiler vectorizes the common ones (24 ↔ 32 bits, 24 →
// 8-bit gray, 8-bit gray → 24, 1 ↔ 8 bits). The conversion unit (lmconversion.cpp) chooses the
// kernels for a pair, owns the images and supplies the context; these functions only know rows.
//
// Sources are read as stored (16-bit and float samples little-endian, possibly unaligned when a
// bitmap uses 8-bit row alignment); destinations are written for `width` pixels and nothing beyond,
// except that 1-bit rows get their last byte's unused bits cleared.
#pragma once

#include <cstdint>

#include "image/lmcolorspace.h"
#include "image/lmpixelformats.h"
#include "image/lmsettings.h"

namespace lumora {

// What a kernel may need besides the two rows.
struct TLMRowContext {
  TLMGrayWeights Weights;
  // The source palette of lm8p sources (256 entries).
  const TRGB* Palette = nullptr;
  // Gray-range mapping of lm8g (256 entries) or lm16g (65536 entries) sources shown as colour;
  // null when no range is set.
  const std::uint8_t* GrayRange = nullptr;
  // The CMYK ↔ RGB hook (the settings' ColorConvertProc when colour management is on); null:
  // the device formulas.
  const TLMColorConvertProc* ColorConvert = nullptr;
};

using TLMRowKernel = void (*)(const std::uint8_t* source, std::uint8_t* dest, int width,
                              const TLMRowContext& context);

// Source format → lm24RGB; defined for every format but lmNull.
TLMRowKernel RowToRGB24(TLMPixelFormat source);
// lm24RGB → dest; defined for lm8g, lm16g, lm32f, lmCMYK, lmRGB48, lmCIELab, lm32RGB and lm24RGB.
TLMRowKernel RowFromRGB24(TLMPixelFormat dest);
// A dedicated kernel for a pair whose rule is not "through lm24RGB", or that is common enough to
// deserve one; null when the pair is converted through 24-bit rows (or is handled elsewhere: to
// lm1g, to lm8p, from lm8p).
TLMRowKernel DirectRowKernel(TLMPixelFormat source, TLMPixelFormat dest);
// Gray level (0-255) per pixel for the conversion to lm1g: the value itself for gray formats (16-bit
// >> 8, float × 255), the weighted gray for lm24RGB, lm8p (palette colour) and lmRGB48 (>> 8); null
// for formats whose level is taken from their 24-bit form.
TLMRowKernel RowToGrayLevels(TLMPixelFormat source);
// Palette index per pixel for the gray formats converted to lm8p (lm1g: the bit; lm8g: the value;
// lm16g: v >> 8; lm32f: trunc(f × 255)); null for the others.
TLMRowKernel RowToGrayIndexes(TLMPixelFormat source);

// Gray levels → 1-bit: 1 where level ≥ threshold.
void ThresholdRow(const std::uint8_t* levels, std::uint8_t* dest, int width, int threshold);
// Gray levels → 1-bit by the 8 × 8 ordered dither; row selects the matrix phase.
void DitherRow(const std::uint8_t* levels, std::uint8_t* dest, int width, int row);

// Pixels from a table of 256 ready-made destination pixels of pixelBytes bytes (1, 2, 3, 4 or 6)
// indexed by each source byte: palette images to any format in one lookup per pixel.
void GatherRow(const std::uint8_t* indexes, const std::uint8_t* table, int pixelBytes, std::uint8_t* dest,
               int width);

// Sum of a row of bytes, and of each channel over a 24-bit row (for the mean colour of the
// threshold conversion).
std::uint64_t SumBytes(const std::uint8_t* row, int width);
void SumRGB24(const std::uint8_t* row, int width, std::uint64_t& red, std::uint64_t& green,
              std::uint64_t& blue);

}  // namespace lumora
