// Single-pixel access of TLMBitmap (typed and as colour), the alpha-channel values (FFull and its
// scans), and filling the whole image or a rectangle with one value.
//
// Accessors address a pixel through the row pointer and move samples with memcpy, because rows of
// 8- or 16-bit alignment may start at odd addresses. Fills build one pixel's bytes once and
// replicate them along each row, so every format shares one row loop; a whole image in one memory
// block is filled as one run (its first row, then copies of it), not row by row.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "image/lmcolorspace.h"
#include "image/lmxbitmaps.h"

namespace lumora {

using enum TLMPixelFormat;

namespace {

constexpr TRGB kWhite = CreateRGB(255, 255, 255);

template <typename T>
T load(const void* at) {
  // Copies sizeof(T) bytes, so the colour structs must have no padding: the accessors step 3 bytes
  // per TRGB and 6 per TRGB48.
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <typename T>
void store(void* at, T value) {
  std::memcpy(at, &value, sizeof value);
}

std::uint8_t float_to_byte(float value) {
  // Truncates instead of rounding: 0.5 gives 127.5 and then 127. NaN is caught first because clamp
  // would pass it through, and converting it to an integer is undefined.
  const float scaled = value * 255.0f;
  return static_cast<std::uint8_t>(
      std::isnan(scaled) ? 0.0f : std::clamp(std::trunc(scaled), 0.0f, 255.0f));
}

// A fill value (a double carrying a TColor, a gray level or a float) as an integer, saturated so
// that huge or non-finite values cannot overflow.
std::int64_t fill_integer(double value) {
  // The limits of 9.0e18 lie just inside the int64 range (about 9.22e18), which keeps the cast
  // defined; NaN would slip past them.
  if (std::isnan(value)) return 0;
  return static_cast<std::int64_t>(std::clamp(value, -9.0e18, 9.0e18));
}

TRGB fill_color(double value) {
  return TColor2TRGB(static_cast<TColor>(static_cast<std::uint32_t>(fill_integer(value))));
}

// One pixel's bytes for a fill, and whether the value is full scale (white, 255, 65535, 1.0).
struct TFillPixel {
  std::array<std::uint8_t, 8> Bytes{};
  int Size = 0;  // bytes per pixel; 0 for lm1g, whose Bytes[0] is 0x00 or 0xFF
  bool FullScale = false;
};

TFillPixel fill_pixel(TLMPixelFormat format, double value) {
  TFillPixel pixel;
  pixel.Size = BitCountOf(format) / 8;
  const std::int64_t integer = fill_integer(value);
  auto* bytes = pixel.Bytes.data();
  switch (format) {
    case lm1g:
      bytes[0] = integer != 0 ? 0xFF : 0x00;
      pixel.FullScale = integer != 0;
      break;
    case lm8p:
    case lm8g:
      // Just the low byte is kept: 256 writes 0, and -1 writes 255 and counts as full scale.
      bytes[0] = static_cast<std::uint8_t>(integer);
      pixel.FullScale = bytes[0] == 255;
      break;
    case lm16g: {
      const auto v = static_cast<std::uint16_t>(integer);
      store(bytes, v);
      pixel.FullScale = v == 65535;
      break;
    }
    case lm32f: {
      // Taken from the double itself, because the integer form would cut a fill of 0.5 down to 0.
      const auto f = static_cast<float>(value);
      store(bytes, f);
      pixel.FullScale = f == 1.0f;
      break;
    }
    case lm24RGB:
    case lm32RGB:
    case lmCMYK:
    case lmRGB48:
    case lmCIELab: {
      const TRGB c = fill_color(value);
      // Decided from the requested colour before it is converted, so one test serves the five
      // formats; the fourth byte of lm32RGB plays no part.
      pixel.FullScale = c == kWhite;
      if (format == lm24RGB) store(bytes, c);
      if (format == lm32RGB) store(bytes, TRGBA{c.b, c.g, c.r, 0});
      if (format == lmCMYK) store(bytes, RGB2CMYK(c));
      if (format == lmCIELab) store(bytes, RGB2CIELab(c));
      // Multiplying by 257 repeats the byte: 255 becomes 65535 and 128 becomes 32896, so the high
      // byte that Pixels reads back is the original value.
      if (format == lmRGB48)
        store(bytes,
              TRGB48{static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257),
                     static_cast<std::uint16_t>(c.b * 257)});
      break;
    }
    case lmNull: break;
  }
  return pixel;
}

// Repeats the first `pattern` bytes at start until `total` bytes are written, in doubling copies.
void repeat_pattern(std::uint8_t* start, std::int64_t pattern, std::int64_t total) {
  for (std::int64_t done = pattern; done < total;) {
    const std::int64_t n = std::min(done, total - done);
    std::memcpy(start + done, start, static_cast<std::size_t>(n));
    done += n;
  }
}

// Writes pixels [x1, x2] of one row.
void fill_span(std::uint8_t* row, int x1, int x2, const TFillPixel& pixel) {
  if (pixel.Size == 0) {  // lm1g: whole bytes in the middle, masked bits at both ends
    for (int x = x1; x <= x2;) {
      if ((x & 7) == 0 && x + 7 <= x2) {
        const int bytes = (x2 + 1 - x) / 8;
        std::memset(row + x / 8, pixel.Bytes[0], static_cast<std::size_t>(bytes));
        x += bytes * 8;
        continue;
      }
      const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
      row[x >> 3] = pixel.Bytes[0] ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
      ++x;
    }
    return;
  }
  std::uint8_t* start = row + std::int64_t{x1} * pixel.Size;
  const std::int64_t total = std::int64_t{x2 - x1 + 1} * pixel.Size;
  if (pixel.Size == 1) {
    std::memset(start, pixel.Bytes[0], static_cast<std::size_t>(total));
    return;
  }
  std::memcpy(start, pixel.Bytes.data(), static_cast<std::size_t>(pixel.Size));
  repeat_pattern(start, pixel.Size, total);
}

// Writes a whole row of width pixels. Row views may be write-only, so the padding is written too
// (zeros; for lm1g the fill byte, like every other byte of the row).
void fill_row(std::uint8_t* row, int width, std::int64_t rowLen, const TFillPixel& pixel) {
  if (pixel.Size == 0) {
    std::memset(row, pixel.Bytes[0], static_cast<std::size_t>(rowLen));
    return;
  }
  fill_span(row, 0, width - 1, pixel);
  const std::int64_t used = std::int64_t{width} * pixel.Size;
  std::memset(row + used, 0, static_cast<std::size_t>(rowLen - used));
}

// True when every byte of every row (the pixel bytes, without padding) equals value.
bool all_bytes_equal(const TLMBitmap& bitmap, std::uint8_t value) {
  // For lm1g the count is rounded up to whole bytes, so the spare bits of the last byte are
  // compared too: 10 pixels take 2 bytes, with 6 spare bits.
  const auto bytes = RowLength(bitmap.Width(), bitmap.BitCount(), 8);
  for (int y = 0; y < bitmap.Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(bitmap.ScanLine(y));
    if (!std::all_of(row, row + bytes, [value](std::uint8_t b) { return b == value; }))
      return false;
  }
  return true;
}

}  // namespace

// ---- typed accessors ----------------------------------------------------------------------------

std::uint8_t TLMBitmap::Pixels8(int x, int y) const {
  // The typed accessors check neither format nor range: the caller must pick the one that fits
  // PixelFormat and keep x and y inside the image.
  return static_cast<const std::uint8_t*>(ScanLine(y))[x];
}

void TLMBitmap::SetPixels8(int x, int y, std::uint8_t value) {
  static_cast<std::uint8_t*>(ScanLine(y))[x] = value;
  // The setters can clear Full but do not set it: writing 255 over the last darker pixel leaves it
  // false until SyncFull or Fill runs. They do not call Changed either, so that is left to the
  // caller.
  if (value != 255) FStore.Full = false;
}

bool TLMBitmap::PixelsBW(int x, int y) const {
  // The leftmost pixel is the top bit of its byte: x = 10 is in byte 1 under mask 0x20.
  return (static_cast<const std::uint8_t*>(ScanLine(y))[x >> 3] & (0x80 >> (x & 7))) != 0;
}

void TLMBitmap::SetPixelsBW(int x, int y, bool white) {
  std::uint8_t& byte = static_cast<std::uint8_t*>(ScanLine(y))[x >> 3];
  const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
  byte = white ? (byte | mask) : (byte & ~mask);
  if (!white) FStore.Full = false;
}

std::uint16_t TLMBitmap::Pixels16(int x, int y) const {
  return load<std::uint16_t>(static_cast<const std::uint8_t*>(ScanLine(y)) + 2 * std::int64_t{x});
}

void TLMBitmap::SetPixels16(int x, int y, std::uint16_t value) {
  store(static_cast<std::uint8_t*>(ScanLine(y)) + 2 * std::int64_t{x}, value);
  if (value != 65535) FStore.Full = false;
}

float TLMBitmap::Pixels32f(int x, int y) const {
  return load<float>(static_cast<const std::uint8_t*>(ScanLine(y)) + 4 * std::int64_t{x});
}

void TLMBitmap::SetPixels32f(int x, int y, float value) {
  store(static_cast<std::uint8_t*>(ScanLine(y)) + 4 * std::int64_t{x}, value);
  if (value < 1.0f) FStore.Full = false;
}

TRGB TLMBitmap::Pixels24(int x, int y) const {
  return load<TRGB>(static_cast<const std::uint8_t*>(ScanLine(y)) + 3 * std::int64_t{x});
}

void TLMBitmap::SetPixels24(int x, int y, TRGB value) {
  store(static_cast<std::uint8_t*>(ScanLine(y)) + 3 * std::int64_t{x}, value);
  if (value != kWhite) FStore.Full = false;
}

TRGBA TLMBitmap::Pixels32(int x, int y) const {
  return load<TRGBA>(static_cast<const std::uint8_t*>(ScanLine(y)) + 4 * std::int64_t{x});
}

void TLMBitmap::SetPixels32(int x, int y, TRGBA value) {
  store(static_cast<std::uint8_t*>(ScanLine(y)) + 4 * std::int64_t{x}, value);
  if (value.r != 255 || value.g != 255 || value.b != 255) FStore.Full = false;
}

TRGB48 TLMBitmap::Pixels48(int x, int y) const {
  return load<TRGB48>(static_cast<const std::uint8_t*>(ScanLine(y)) + 6 * std::int64_t{x});
}

void TLMBitmap::SetPixels48(int x, int y, TRGB48 value) {
  store(static_cast<std::uint8_t*>(ScanLine(y)) + 6 * std::int64_t{x}, value);
  if (value.r != 65535 || value.g != 65535 || value.b != 65535) FStore.Full = false;
}

// ---- pixels as colour ---------------------------------------------------------------------------

TRGB TLMBitmap::Pixels(int x, int y) const {
  const auto* row = static_cast<const std::uint8_t*>(ScanLine(y));
  const std::int64_t at = std::int64_t{x} * (BitCount() / 8);
  switch (PixelFormat()) {
    case lm1g: {
      const std::uint8_t v = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      return CreateRGB(v, v, v);
    }
    case lm8p: return GetPaletteColor(row[x]);
    case lm8g: return CreateRGB(row[x], row[x], row[x]);
    case lm16g: {
      const auto v = static_cast<std::uint8_t>(load<std::uint16_t>(row + at) >> 8);
      return CreateRGB(v, v, v);
    }
    case lm24RGB: return load<TRGB>(row + at);
    case lm32f: {
      const std::uint8_t v = float_to_byte(load<float>(row + at));
      return CreateRGB(v, v, v);
    }
    case lmCMYK: return CMYK2RGB(load<TCMYK>(row + at));
    case lmRGB48: {
      const auto p = load<TRGB48>(row + at);
      return CreateRGB(static_cast<std::uint8_t>(p.r >> 8), static_cast<std::uint8_t>(p.g >> 8),
                       static_cast<std::uint8_t>(p.b >> 8));
    }
    case lmCIELab: return CIELab2RGB(load<TCIELab>(row + at));
    case lm32RGB: {
      const auto p = load<TRGBA>(row + at);
      return TRGB{p.b, p.g, p.r};
    }
    case lmNull: break;
  }
  return TRGB{};
}

void TLMBitmap::SetPixels(int x, int y, TRGB color) {
  const TLMPixelFormat format = PixelFormat();
  // An lm8p pixel is a palette index, so a colour cannot be stored directly and the call does
  // nothing; SetPixels8 writes an index. Returning here also leaves Full untouched.
  if (format == lm8p || format == lmNull) return;
  auto* row = static_cast<std::uint8_t*>(ScanLine(y));
  const std::int64_t at = std::int64_t{x} * (BitCount() / 8);
  switch (format) {
    case lm1g: {
      const auto mask = static_cast<std::uint8_t>(0x80 >> (x & 7));
      const bool white = color.r != 0 || color.g != 0 || color.b != 0;
      row[x >> 3] = white ? (row[x >> 3] | mask) : (row[x >> 3] & ~mask);
      break;
    }
    case lm8g: row[x] = WeightedGray(color); break;
    case lm16g: store(row + at, static_cast<std::uint16_t>(WeightedGray(color) * 257)); break;
    case lm24RGB: store(row + at, color); break;
    case lm32f: store(row + at, static_cast<float>(WeightedGray(color)) / 255.0f); break;
    case lmCMYK: store(row + at, RGB2CMYK(color)); break;
    case lmRGB48:
      store(row + at, TRGB48{static_cast<std::uint16_t>(color.r * 257),
                             static_cast<std::uint16_t>(color.g * 257),
                             static_cast<std::uint16_t>(color.b * 257)});
      break;
    case lmCIELab: store(row + at, RGB2CIELab(color)); break;
    case lm32RGB: store(row + at, TRGBA{color.b, color.g, color.r, 255}); break;
    case lm8p:
    case lmNull: break;
  }
  // Judged by the colour passed in, not by what was stored: in lm1g (1, 0, 0) sets the bit and
  // still clears Full.
  if (color != kWhite) FStore.Full = false;
}

// ---- alpha values -------------------------------------------------------------------------------

std::uint8_t TLMBitmap::AlphaPixel(int x, int y) const {
  // An alpha bitmap answers with its own pixel; an image without a channel reads as opaque.
  if (FIsAlpha) return Pixels8(x, y);
  return FStore.Alpha ? FStore.Alpha->Pixels8(x, y) : 255;
}

void TLMBitmap::SetAlphaPixel(int x, int y, std::uint8_t value) {
  // SetPixels8 runs on the bitmap that AlphaChannel returns, so it is that bitmap's Full flag that
  // a value below 255 clears.
  AlphaChannel().SetPixels8(x, y, value);
}

// This can turn Full on again after single-pixel writes. The scan finds no mismatch in an image
// without rows, so the IsEmpty test is what gives false there.
void TLMBitmap::SyncFull() { FStore.Full = !IsEmpty() && all_bytes_equal(*this, 255); }

bool TLMBitmap::IsAllZero() const { return all_bytes_equal(*this, 0); }

// ---- fill ---------------------------------------------------------------------------------------

void TLMBitmap::Fill(double value) {
  if (IsEmpty() || IsVirtual()) return;
  const TFillPixel pixel = fill_pixel(PixelFormat(), value);
  {
    const TLMAccessScope writeOnly(*this, lmaWrite);
    const int width = Width(), height = Height();
    const std::int64_t rowLen = RowLen();
    if (FStore.Row0 != nullptr) {
      // One block: the lowest row in memory starts it, whichever way the rows run.
      std::uint8_t* block = FStore.RowStep < 0 ? FStore.Row0 + (height - 1) * FStore.RowStep : FStore.Row0;
      fill_row(block, width, rowLen, pixel);
      repeat_pattern(block, rowLen, rowLen * height);
    } else {
      for (int y = 0; y < height; ++y) fill_row(static_cast<std::uint8_t*>(ScanLine(y)), width, rowLen, pixel);
    }
  }
  FStore.Full = pixel.FullScale;
  Changed();
}

void TLMBitmap::FillRect(int x1, int y1, int x2, int y2, double value) {
  if (IsEmpty() || IsVirtual()) return;
  // Both corners are inclusive. On an image 10 wide, x1 = -3 and x2 = 20 become 0 and 9, while x1
  // = 12 stays above the clipped x2 and ends the call with nothing written.
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x1 > x2 || y1 > y2) return;
  const TFillPixel pixel = fill_pixel(PixelFormat(), value);
  // Rows that are only partly covered must be read first (at lmFile) so the rest of them survives.
  const bool wholeRows = x1 == 0 && x2 == Width() - 1 && pixel.Size > 0;
  {
    // lm1g takes the read-write path even at full width, since its Size is 0, and fill_span then
    // leaves the spare bits at the row's end as they were.
    const TLMAccessScope access(*this, wholeRows ? lmaWrite : lmaReadWrite);
    const std::int64_t rowLen = RowLen();
    for (int y = y1; y <= y2; ++y) {
      auto* row = static_cast<std::uint8_t*>(ScanLine(y));
      if (wholeRows) {
        fill_row(row, x2 + 1, rowLen, pixel);
      } else {
        fill_span(row, x1, x2, pixel);
      }
    }
  }
  // A full-scale rectangle says nothing of the pixels outside it, so Full keeps its value; any
  // other fill makes it false.
  if (!pixel.FullScale) FStore.Full = false;
  Changed();
}

}  // namespace lumora
