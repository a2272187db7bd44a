// Strategy selection of TLMQuantizer. One pass over the rows decides both whether the image is gray
// and whether its distinct colours fit the palette (stopping as soon as neither can hold); only
// images that need a true quantizer are read again, by the box split's histogram or NeuQuant's
// sampling.
#include "processing/lmquantizer.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "image/lmconversion.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "processing/lmboxsplit.h"
#include "processing/lmneuquant.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;
using enum TLMQuantizerStrategy;

// Below this many colours the automatic method is the box split.
constexpr int kBoxSplitBelow = 128;

// The result stays below 2^24: {1, 2, 3} packs to 0x010203. That leaves bit 24 free for the
// lookup's validity mark and 0xFFFFFFFF free as a value no colour can equal.
constexpr std::uint32_t pack(TRGB c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }
constexpr TRGB unpack(std::uint32_t color) {
  return CreateRGB(static_cast<std::uint8_t>(color >> 16), static_cast<std::uint8_t>(color >> 8),
                   static_cast<std::uint8_t>(color));
}
constexpr bool is_gray(TRGB c) { return c.r == c.g && c.g == c.b; }

bool is_gray_format(TLMPixelFormat format) {
  return format == lm1g || format == lm8g || format == lm16g || format == lm32f;
}

int resolve_method(int colorCount) {
  const int method = GlobalSettings().QuantizerMethod;
  if (method == 0 || method == 1) return method;
  return colorCount < kBoxSplitBelow ? 1 : 0;  // -1 and anything unknown: automatic
}

TLMQuantizerSource describe(const TLMBitmap& source) {
  // The reader is shared with the Rows lambda, which keeps it alive after this function returns.
  // Palette is only a view into the source bitmap's palette, so the bitmap must outlive the
  // description.
  auto reader = std::make_shared<TLMRGB24Rows>(source);
  TLMQuantizerSource description;
  description.Width = source.Width();
  description.Height = source.Height();
  description.PixelFormat = source.PixelFormat();
  if (source.PixelFormat() == lm8p && source.Palette())
    description.Palette = std::span<const TRGB>(source.Palette(), static_cast<std::size_t>(source.PaletteLength()));
  description.Rows = [reader](int row) { return reader->Row(row); };
  return description;
}

}  // namespace

// Colour → first palette index, open addressing over a table four times the palette's size.
class TLMQuantizer::TColorLookup {
public:
  TColorLookup() : FKeys(kSlots, 0), FIndexes(kSlots, 0) {}

  // Probes forward from the colour's home slot, wrapping at the end of the table, until it meets
  // the key or an empty slot. The loop relies on an empty slot to end: at most 256 colours are
  // added to 1024 slots, so one is left.
  int Find(std::uint32_t color) const {
    const std::uint32_t key = color | kValid;
    for (std::size_t slot = Slot(color);; slot = (slot + 1) & (kSlots - 1)) {
      if (FKeys[slot] == key) return FIndexes[slot];
      if (FKeys[slot] == 0) return -1;
    }
  }
  // Adds color with index unless it is already present (the first index wins).
  void Add(std::uint32_t color, int index) {
    std::size_t slot = Slot(color);
    while (FKeys[slot] != 0) {
      if (FKeys[slot] == (color | kValid)) return;
      slot = (slot + 1) & (kSlots - 1);
    }
    FKeys[slot] = color | kValid;
    FIndexes[slot] = static_cast<std::uint8_t>(index);
  }

private:
  // Marks a used slot. Black packs to 0, which is also the empty key; with the mark it is stored
  // as 0x1000000 and can be told apart.
  static constexpr std::uint32_t kValid = 1u << 24;
  static constexpr std::size_t kSlots = 1024;  // 4 × the largest palette
  // The product wraps modulo 2^32 and the shift keeps its top 10 bits, a slot from 0 to 1023; the
  // shift has to change along with kSlots.
  static std::size_t Slot(std::uint32_t color) { return (color * 2654435761u) >> 22; }

  std::vector<std::uint32_t> FKeys;
  std::vector<std::uint8_t> FIndexes;
};

TLMQuantizer::TLMQuantizer(const TLMBitmap& source, std::span<TRGB> palette, int colorCount)
    : TLMQuantizer(describe(source), palette, colorCount) {}

TLMQuantizer::TLMQuantizer(const TLMQuantizerSource& source, std::span<TRGB> palette, int colorCount)
    : FPaletteSize(std::clamp(colorCount, 1, 256)) {
  FPaletteSize = std::min(FPaletteSize, static_cast<int>(palette.size()));
  FExactCount = FPaletteSize;
  FMethod = resolve_method(FPaletteSize);
  // An empty palette span leaves nothing to write. The strategy stays at its default, the gray
  // ramp, and ColorIndex then gives r × 0 / 256 = 0 for every colour.
  if (FPaletteSize == 0) return;
  if (source.PixelFormat == lm8p) {
    // The gray test covers the whole source palette, including entries past FPaletteSize that are
    // not copied and entries no pixel uses; an empty palette counts as gray.
    FGray = std::all_of(source.Palette.begin(), source.Palette.end(), is_gray);
    UseSourcePalette(source.Palette, palette);
  } else if (is_gray_format(source.PixelFormat)) {
    FGray = true;
    BuildGrayRamp(palette);
  } else {
    ScanColors(source, palette);
    if (FGray) {
      // Gray wins over exact colours: ScanColors leaves the strategy unset for a gray image even
      // when its levels would fit the palette.
      BuildGrayRamp(palette);
    } else if (FStrategy != qsExactColors) {
      RunQuantizer(source, palette);
    }
  }
}

TLMQuantizer::~TLMQuantizer() = default;

void TLMQuantizer::UseSourcePalette(std::span<const TRGB> sourcePalette, std::span<TRGB> palette) {
  FStrategy = qsSourcePalette;
  FLookup = std::make_unique<TColorLookup>();
  FColorCount = std::min(FPaletteSize, static_cast<int>(sourcePalette.size()));
  for (int i = 0; i < FColorCount; ++i) {
    palette[i] = sourcePalette[i];
    // A colour that occurs twice keeps both palette entries, but the lookup answers with the
    // first.
    FLookup->Add(pack(sourcePalette[i]), i);
  }
}

void TLMQuantizer::BuildGrayRamp(std::span<TRGB> palette) {
  FStrategy = qsGrayRamp;
  FColorCount = FPaletteSize;
  for (int i = 0; i < FPaletteSize; ++i) {
    // With 16 entries the step is 16, so entry 15 is 240; mapping goes the other way with 240 × 16
    // / 256 = 15.
    const auto level = static_cast<std::uint8_t>(256 * i / FPaletteSize);
    palette[i] = CreateRGB(level, level, level);
  }
}

// One pass: gray test over every pixel, exact colours until the (N + 1)-th distinct one.
void TLMQuantizer::ScanColors(const TLMQuantizerSource& source, std::span<TRGB> palette) {
  auto lookup = std::make_unique<TColorLookup>();
  std::vector<TRGB> colors;  // copied into the palette only when the strategy holds
  colors.reserve(FPaletteSize);
  bool gray = true, exact = true;
  std::uint32_t previous = 0xFFFFFFFF;  // no colour packs to this
  // The stop is tested per row; within a row the scan goes on. An image without pixels leaves both
  // flags set and is treated as gray.
  for (int y = 0; y < source.Height && (gray || exact); ++y) {
    const TRGB* row = source.Rows(y);
    for (int x = 0; x < source.Width; ++x) {
      const TRGB c = row[x];
      gray = gray && is_gray(c);
      const std::uint32_t color = pack(c);
      if (!exact || color == previous) continue;
      previous = color;
      if (lookup->Find(color) >= 0) continue;
      // The palette is full and this colour is new, so exactness is lost: with N = 2 the third
      // distinct colour ends up here. The colours gathered so far are not used, and the scan goes
      // on for the gray test alone.
      if (static_cast<int>(colors.size()) == FPaletteSize) {
        exact = false;
        continue;
      }
      lookup->Add(color, static_cast<int>(colors.size()));
      colors.push_back(c);
    }
  }
  FGray = gray;
  if (exact && !gray) {
    FStrategy = qsExactColors;
    FExactCount = FColorCount = static_cast<int>(colors.size());
    std::copy(colors.begin(), colors.end(), palette.begin());
    FLookup = std::move(lookup);
  }
}

void TLMQuantizer::RunQuantizer(const TLMQuantizerSource& source, std::span<TRGB> palette) {
  if (FMethod == 1) {
    FStrategy = qsBoxSplit;
    FBoxSplit = std::make_unique<TLMBoxSplit>(FPaletteSize);
    for (int y = 0; y < source.Height; ++y) FBoxSplit->AddRow(source.Rows(y), source.Width);
    FColorCount = FBoxSplit->Build(palette);
  } else {
    FStrategy = qsNeuQuant;
    const int sampleFactor = NeuQuantSampleFactor(std::int64_t{source.Width} * source.Height,
                                                  GlobalSettings().QuantizerParameter);
    FNeuQuant = std::make_unique<TLMNeuQuant>(FPaletteSize, sampleFactor);
    FNeuQuant->Learn(source.Width, source.Height, source.Rows);
    FColorCount = FNeuQuant->CopyPalette(palette);
  }
}

int TLMQuantizer::ColorIndex(std::uint32_t color) const {
  const TRGB c = unpack(color & 0xFFFFFF);
  switch (FStrategy) {
    case qsSourcePalette:
    case qsExactColors: return FLookup->Find(color & 0xFFFFFF);
    case qsGrayRamp: return c.r * FPaletteSize / 256;
    case qsNeuQuant: return FNeuQuant->ColorIndex(c);
    case qsBoxSplit: return FBoxSplit->ColorIndex(c);
  }
  return 0;
}

void TLMQuantizer::MapRow(const TRGB* row, std::uint8_t* indexes, int width) const {
  switch (FStrategy) {
    case qsNeuQuant: FNeuQuant->MapRow(row, indexes, width); return;
    case qsBoxSplit: FBoxSplit->MapRow(row, indexes, width); return;
    case qsGrayRamp:
      for (int x = 0; x < width; ++x) indexes[x] = static_cast<std::uint8_t>(row[x].r * FPaletteSize / 256);
      return;
    case qsSourcePalette:
    case qsExactColors: {
      std::uint32_t previous = 0xFFFFFFFF;
      std::uint8_t index = 0;
      for (int x = 0; x < width; ++x) {
        const std::uint32_t color = pack(row[x]);
        if (color != previous) {
          previous = color;
          // The lookup runs once per run of equal colours. Its -1 for a missing colour is raised
          // to 0 to fit the byte.
          index = static_cast<std::uint8_t>(std::max(FLookup->Find(color), 0));
        }
        indexes[x] = index;
      }
      return;
    }
  }
}

}  // namespace lumora
