// The platform bitmap: reshaping (size and layout changes that keep and convert the pixels) and
// colour-table handling. Pixels are kept in one zero-filled block from calloc.
#include "platform/platformbitmap.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/checkedmath.h"
#include "platform/exceptions.h"

namespace lumora {

namespace {

// Stores a raster and rebuilds it whenever its size or pixel layout changes. Size and format
// setters lead to Reshape, which prepares a new zeroed block and colour table, carries over the
// overlapping pixels, and then replaces the fields together. Row addresses follow from the stride,
// which depends on width and layout. Reshaping, table edits and Assign raise the change count, so
// row pointers obtained earlier must be fetched again after it moves.
constexpr int bits_of(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return 1;
    case TPixelFormat::pf8bit: return 8;
    case TPixelFormat::pf24bit: return 24;
    case TPixelFormat::pf32bit: return 32;
  }
  return 32;
}

// Rounds the row's bits up to whole 32-bit words, in 64-bit arithmetic so wide rows do not
// overflow. Ten pixels at 24 bits need 240 bits: (240 + 31) / 32 = 8 words, or 32 bytes, of which
// 30 hold pixels.
constexpr std::int64_t stride_of(int width, TPixelFormat format) {
  return (std::int64_t{width} * bits_of(format) + 31) / 32 * 4;
}

std::vector<TRGBQuad> default_color_table(TPixelFormat format) {
  std::vector<TRGBQuad> table;
  if (format == TPixelFormat::pf1bit) {
    table = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{255, 255, 255, 0}};
  } else if (format == TPixelFormat::pf8bit) {
    table.resize(256);
    for (int i = 0; i < 256; ++i) {
      const auto v = static_cast<std::uint8_t>(i);
      table[i] = TRGBQuad{v, v, v, 0};
    }
  }
  return table;
}

// Integer luminance (Rec. 601 weights), used when a layout change has to drop colour.
std::uint8_t luminance(TRGBQuad c) {
  // The weights add up to 1000, so white stays 255. Pure red gives 255 * 299 / 1000 = 76, which
  // the 1-bit conversion turns black.
  return static_cast<std::uint8_t>((c.Red * 299 + c.Green * 587 + c.Blue * 114) / 1000);
}

// Reads and writes single pixels of one layout; used only when a layout change converts rows.
struct TPixelCodec {
  TPixelFormat Format;
  // Not owned: the table must stay alive and unchanged while the codec is in use. Reshape replaces
  // FColorTable after its conversion loop for this reason.
  std::span<const TRGBQuad> Table;

  TRGBQuad Read(const std::uint8_t* row, int x) const {
    switch (Format) {
      // The leftmost pixel is the highest bit: x = 10 reads byte 1 and shifts it right by 7 - 2 =
      // 5.
      case TPixelFormat::pf1bit: return Entry((row[x >> 3] >> (7 - (x & 7))) & 1);
      case TPixelFormat::pf8bit: return Entry(row[x]);
      case TPixelFormat::pf24bit: return TRGBQuad{row[x * 3], row[x * 3 + 1], row[x * 3 + 2], 0};
      case TPixelFormat::pf32bit: return TRGBQuad{row[x * 4], row[x * 4 + 1], row[x * 4 + 2], 0};
    }
    return {};
  }
  // An index beyond the table reads as black instead of reaching outside the span.
  TRGBQuad Entry(int index) const {
    return index < static_cast<int>(Table.size()) ? Table[index] : TRGBQuad{};
  }
};

}  // namespace

// The block comes from calloc, so it has to be released with free, not delete.
void TLMPlatformBitmap::TFreeDeleter::operator()(std::uint8_t* block) const { std::free(block); }

TLMPlatformBitmap::TLMPlatformBitmap(int width, int height, TPixelFormat format) {
  Reshape(width, height, format);
}

TLMPlatformBitmap::~TLMPlatformBitmap() = default;

int TLMPlatformBitmap::BitCount() const { return bits_of(FPixelFormat); }

void TLMPlatformBitmap::SetWidth(int width) { SetSize(width, FHeight); }
void TLMPlatformBitmap::SetHeight(int height) { SetSize(FWidth, height); }

void TLMPlatformBitmap::SetSize(int width, int height) {
  // An unchanged size returns without touching the block, so row pointers stay valid and the
  // change count stands still.
  if (width != FWidth || height != FHeight) Reshape(width, height, FPixelFormat);
}

void TLMPlatformBitmap::SetPixelFormat(TPixelFormat format) {
  if (format != FPixelFormat) Reshape(FWidth, FHeight, format);
}

// Builds the new block and table in locals and assigns the fields at the end, so an exception on
// the way leaves the bitmap as it was. Negative sizes count as 0 and give a bitmap without a
// block.
void TLMPlatformBitmap::Reshape(int width, int height, TPixelFormat format) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  const std::int64_t stride = stride_of(width, format);
  TPixelBlock pixels;
  if (width > 0 && height > 0) {
    const auto size = CheckedMul(stride, height);
    if (!size || static_cast<std::uint64_t>(*size) > SIZE_MAX) throw EOutOfMemory();
    // The conversion relies on the zero fill: the 1-bit case sets bits but never clears them, and
    // the fourth byte of 32-bit pixels is not written.
    pixels.reset(static_cast<std::uint8_t*>(std::calloc(static_cast<std::size_t>(*size), 1)));
    if (!pixels) throw EOutOfMemory();
  }

  std::vector<TRGBQuad> table = default_color_table(format);
  if (format == FPixelFormat) {
    // A resize within one layout keeps a customised table instead of returning to the default one.
    table = FColorTable;
  } else if (format == TPixelFormat::pf8bit && FPixelFormat == TPixelFormat::pf1bit) {
    std::copy(FColorTable.begin(), FColorTable.end(), table.begin());  // indexes keep their colour
    std::fill(table.begin() + static_cast<std::ptrdiff_t>(FColorTable.size()), table.end(),
              TRGBQuad{});
  }

  const int commonWidth = std::min(width, FWidth);
  const int commonHeight = std::min(height, FHeight);
  if (pixels && FBits && commonWidth > 0) {
    const TPixelCodec source{FPixelFormat, FColorTable};
    for (int y = 0; y < commonHeight; ++y) {
      const std::uint8_t* from = ScanLine(y);
      std::uint8_t* to = pixels.get() + y * stride;
      // Rows of the same layout are copied without decoding, but one at a time, since the old and
      // new strides may differ.
      if (format == FPixelFormat) {
        std::memcpy(
            to, from,
            static_cast<std::size_t>((std::int64_t{commonWidth} * bits_of(format) + 7) / 8));
        continue;
      }
      for (int x = 0; x < commonWidth; ++x) {
        switch (format) {
          case TPixelFormat::pf1bit:
            if (luminance(source.Read(from, x)) >= 128)
              to[x >> 3] |= static_cast<std::uint8_t>(0x80 >> (x & 7));
            break;
          case TPixelFormat::pf8bit:
            // From 1 bit the index itself is stored, because the new table begins with the two old
            // entries. Other layouts store luminance, which matches the default gray ramp.
            to[x] = FPixelFormat == TPixelFormat::pf1bit
                        ? static_cast<std::uint8_t>((from[x >> 3] >> (7 - (x & 7))) & 1)
                        : luminance(source.Read(from, x));
            break;
          case TPixelFormat::pf24bit:
          case TPixelFormat::pf32bit: {
            const TRGBQuad c = source.Read(from, x);
            // Steps 3 or 4 bytes per pixel; both layouts start with the same three colour bytes.
            std::uint8_t* p = to + x * (bits_of(format) / 8);
            p[0] = c.Blue;
            p[1] = c.Green;
            p[2] = c.Red;
            break;
          }
        }
      }
    }
  }

  // The old block is released here, so the loop above must be finished with it.
  FPixels = std::move(pixels);
  FBits = FPixels.get();
  FWidth = width;
  FHeight = height;
  FPixelFormat = format;
  FStride = stride;
  FColorTable = std::move(table);
  ++FChangeCount;
}

void TLMPlatformBitmap::SetColorTable(std::span<const TRGBQuad> entries) {
  // The table never changes length here: 16 entries given to a 256-entry table replace the first
  // 16 and leave the rest, while surplus entries are ignored.
  const std::size_t n = std::min(entries.size(), FColorTable.size());
  std::copy_n(entries.begin(), n, FColorTable.begin());
  ++FChangeCount;
}

void TLMPlatformBitmap::SetColorTableEntry(int index, TRGBQuad entry) {
  if (index < 0 || index >= static_cast<int>(FColorTable.size())) return;
  FColorTable[index] = entry;
  ++FChangeCount;
}

bool TLMPlatformBitmap::IsGrayColorTable() const {
  // A 1-bit table returns false even when it holds just black and white. Reserved is not compared
  // below.
  if (FColorTable.size() != 256) return false;
  for (int i = 0; i < 256; ++i) {
    const TRGBQuad& e = FColorTable[i];
    if (e.Red != i || e.Green != i || e.Blue != i) return false;
  }
  return true;
}

void TLMPlatformBitmap::Assign(const TLMPlatformBitmap& source) {
  if (&source == this) return;
  // The copy is completed before any field of this bitmap changes, so running out of memory leaves
  // the target intact.
  TLMPlatformBitmap copy;
  copy.Reshape(source.FWidth, source.FHeight, source.FPixelFormat);
  if (copy.FBits)
    std::memcpy(copy.FBits, source.FBits, static_cast<std::size_t>(copy.FStride * copy.FHeight));
  // Replaces the default table that Reshape created. The pixel copy above can use one block
  // because equal width and layout give equal strides.
  copy.FColorTable = source.FColorTable;
  FPixels = std::move(copy.FPixels);
  FBits = FPixels.get();
  FWidth = copy.FWidth;
  FHeight = copy.FHeight;
  FPixelFormat = copy.FPixelFormat;
  FStride = copy.FStride;
  FColorTable = std::move(copy.FColorTable);
  ++FChangeCount;
}

}  // namespace lumora
