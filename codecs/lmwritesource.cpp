// Working images of the writers. Colours are read through the conversion's 24-bit row reader, so
// every pixel format is seen as the image container shows it.
#include "codecs/lmwritesource.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "image/lmcolorspace.h"
#include "image/lmconversion.h"
#include "image/lmxbitmaps.h"
#include "processing/lmquantizer.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

constexpr TRGB kBlack = CreateRGB(0, 0, 0);
constexpr TRGB kWhite = CreateRGB(255, 255, 255);

// The picture with 1 where source has colour `one`.
std::unique_ptr<TLMBitmap> two_color_picture(const TLMBitmap& source, TRGB one) {
  auto picture = std::make_unique<TLMBitmap>();
  if (!picture->Allocate(source.Width(), source.Height(), lm1g)) return nullptr;
  TLMRGB24Rows rows(source);
  const TLMAccessScope writeOnly(*picture, lmaWrite);
  for (int y = 0; y < source.Height(); ++y) {
    const TRGB* colors = rows.Row(y);
    auto* bits = static_cast<std::uint8_t*>(picture->ScanLine(y));
    // The loop below only sets bits, so the row has to start at 0, padding included. Pixel 10 sets
    // 0x80 >> 2 = 0x20 in byte 1.
    std::memset(bits, 0, static_cast<std::size_t>(picture->RowLen()));
    for (int x = 0; x < source.Width(); ++x)
      if (colors[x] == one) bits[x >> 3] = static_cast<std::uint8_t>(bits[x >> 3] | (0x80 >> (x & 7)));
  }
  return picture;
}

std::unique_ptr<TLMBitmap> black_and_white_copy(const TLMBitmap& source) {
  auto copy = std::make_unique<TLMBitmap>(source);
  copy->FreeAlphaChannel();
  copy->SetPixelFormat(lm1g);
  // The conversion's outcome is judged by the copy's state: a wrong format or size counts as
  // failure and yields null.
  if (copy->PixelFormat() != lm1g || copy->Width() != source.Width() || copy->Height() != source.Height())
    return nullptr;
  return copy;
}

// A palette source whose indexes all lie below colors can keep them.
bool indexes_below(const TLMBitmap& source, int colors) {
  // Only 8-bit palette images qualify. With colors at 256 every byte passes; with 16, a single
  // index of 16 or more rejects the image.
  if (source.PixelFormat() != lm8p) return false;
  for (int y = 0; y < source.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(source.ScanLine(y));
    if (std::any_of(row, row + source.Width(), [colors](std::uint8_t index) { return index >= colors; }))
      return false;
  }
  return true;
}

}  // namespace

std::optional<std::array<TRGB, 2>> FindTwoColors(const TLMBitmap& source) {
  if (source.IsEmpty()) return std::nullopt;
  std::array<TRGB, 2> found{};
  int count = 0;
  TLMRGB24Rows rows(source);
  for (int y = 0; y < source.Height(); ++y) {
    const TRGB* colors = rows.Row(y);
    for (int x = 0; x < source.Width(); ++x) {
      const TRGB c = colors[x];
      // The count tests matter because found starts zeroed: without them a black first pixel would
      // pass as already seen.
      if ((count > 0 && c == found[0]) || (count > 1 && c == found[1])) continue;
      // A third colour ends the scan at once, so images with many colours are usually dismissed
      // within a few pixels.
      if (count == 2) return std::nullopt;
      found[count++] = c;
    }
  }
  if (count != 2) return std::nullopt;
  // The strict comparison leaves colours of equal gray in the order they were found.
  if (WeightedGray(found[1]) < WeightedGray(found[0])) std::swap(found[0], found[1]);
  return found;
}

TLMOneBitImage MakeOneBitImage(const TLMBitmap& source) {
  TLMOneBitImage result;
  if (source.PixelFormat() == lm1g) {
    // Image borrows the source here, so the source has to outlive the result.
    result.Image = &source;
    result.Colors = {kBlack, kWhite};
    return result;
  }
  if (const auto colors = FindTwoColors(source)) {
    // The lighter colour gets the 1 bits, matching the order of Colors. A source of one colour
    // does not come this way but is converted below.
    result.Owned = two_color_picture(source, (*colors)[1]);
    result.Colors = *colors;
  } else {
    result.Owned = black_and_white_copy(source);
    result.Colors = {kBlack, kWhite};
  }
  // Taken from Owned whether or not the picture could be made, so callers have to test Image for
  // null.
  result.Image = result.Owned.get();
  return result;
}

// The source is kept by reference and must outlive this object. FColors has to be declared before
// FOwnIndexes, whose check uses the clamped size: a request for 300 colours becomes 256, and 0
// becomes 1.
TLMWriterPalette::TLMWriterPalette(const TLMBitmap& source, int colors)
    : FSource(source),
      FRows(std::make_unique<TLMRGB24Rows>(source)),
      FColors(static_cast<std::size_t>(std::clamp(colors, 1, 256))),
      FOwnIndexes(indexes_below(source, static_cast<int>(FColors.size()))),
      FIndexes(static_cast<std::size_t>(std::max(source.Width(), 0))) {
  const int count = static_cast<int>(FColors.size());
  if (FOwnIndexes || source.PixelFormat() != lm8p) {
    FQuantizer = std::make_unique<TLMQuantizer>(source, FColors, count);
  } else {
    // Indexes beyond the palette size asked for: requantize the colours they stand for.
    TLMRGB24Rows* rows = FRows.get();
    // Describing the source as 24-bit rows hides its palette from the quantizer. An image using
    // index 20 with 16 colours asked for lands here. The callback holds a plain pointer to the row
    // reader, which is declared before the quantizer and so destroyed after it.
    const TLMQuantizerSource colorsOnly{source.Width(), source.Height(), lm24RGB, {},
                                        [rows](int y) { return rows->Row(y); }};
    FQuantizer = std::make_unique<TLMQuantizer>(colorsOnly, FColors, count);
  }
}

// Defined here because the header only declares the row reader and the quantizer, and their
// unique_ptr members need the complete types to delete them.
TLMWriterPalette::~TLMWriterPalette() = default;

int TLMWriterPalette::ColorCount() const { return FQuantizer->ColorCount(); }

bool TLMWriterPalette::Gray() const { return FQuantizer->Gray(); }

const std::uint8_t* TLMWriterPalette::Indexes(int y) {
  // Kept indexes are returned straight from the source's row without a copy; otherwise the next
  // call overwrites FIndexes.
  if (FOwnIndexes) return static_cast<const std::uint8_t*>(FSource.ScanLine(y));
  FQuantizer->MapRow(FRows->Row(y), FIndexes.data(), FSource.Width());
  return FIndexes.data();
}

const TRGB* TLMWriterPalette::ColorRow(int y) { return FRows->Row(y); }

}  // namespace lumora
