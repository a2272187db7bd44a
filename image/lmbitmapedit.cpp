// Editing operations of TLMBitmap: copying rectangles, platform bitmaps and drawing surfaces into
// and out of images, changing the canvas (resize, borders, crop), resampling and
// rotation through the processing routines, and the operations that combine colour and alpha.
//
// Everything goes through ScanLine one row at a time (or through a row buffer where two rows of
// the same image are needed at once), so every storage location behaves alike. Operations that
// change the canvas build the new layout in a second bitmap and hand its storage over with MoveTo,
// so a failed allocation leaves the image as it was.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "processing/lmresample.h"
#include "processing/lmrotate.h"

namespace lumora {

using enum TLMPixelFormat;

namespace {

bool bit_at(const std::uint8_t* row, int x) { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }

void set_bit(std::uint8_t* row, int x, bool white) {
  const auto mask = static_cast<std::uint8_t>(0x80u >> (x & 7));
  if (white)
    row[x >> 3] |= mask;
  else
    row[x >> 3] &= static_cast<std::uint8_t>(~mask);
}

// Bytes that hold the pixels of a row (the row length without its alignment padding).
std::size_t pixel_bytes(const TLMBaseBitmap& bitmap) {
  return static_cast<std::size_t>(RowLength(bitmap.Width(), bitmap.BitCount(), 8));
}

// An empty bitmap that will be stored the way `like` is.
std::unique_ptr<TLMBitmap> empty_like(const TLMBitmap& like) {
  auto bitmap = std::make_unique<TLMBitmap>();
  bitmap->SetMinFileSize(like.MinFileSize());
  bitmap->SetMemoryKind(like.MemoryKind());
  bitmap->SetLocation(like.Location());
  bitmap->SetBitAlignment(like.BitAlignment());
  return bitmap;
}

// Fills what lies outside `kept` (an inclusive area of the canvas that holds old content).
void fill_around(TLMBitmap& canvas, const TRect& kept, double value) {
  const int right = canvas.Width() - 1, bottom = canvas.Height() - 1;
  if (kept.IsEmpty()) {
    canvas.Fill(value);
    return;
  }
  if (kept.Top > 0) canvas.FillRect(0, 0, right, kept.Top - 1, value);
  if (kept.Bottom <= bottom) canvas.FillRect(0, kept.Bottom, right, bottom, value);
  if (kept.Left > 0) canvas.FillRect(0, kept.Top, kept.Left - 1, kept.Bottom - 1, value);
  if (kept.Right <= right) canvas.FillRect(kept.Right, kept.Top, right, kept.Bottom - 1, value);
}

// Puts the content on a canvas of newWidth × newHeight with the old pixel (0, 0) at (x, y); new
// area takes fillValue, and in the alpha channel alphaFill. Nothing changes when the canvas cannot
// be had.
void relayout(TLMBitmap& bitmap, int newWidth, int newHeight, int x, int y, double fillValue, int alphaFill) {
  auto canvas = empty_like(bitmap);
  if (!canvas->Allocate(newWidth, newHeight, bitmap.PixelFormat())) return;
  bitmap.CopyPaletteTo(*canvas);
  const TRect kept = IntersectRect(Bounds(x, y, bitmap.Width(), bitmap.Height()), {0, 0, newWidth, newHeight});
  fill_around(*canvas, kept, fillValue);
  bitmap.CopyRectTo(*canvas, 0, 0, x, y, bitmap.Width(), bitmap.Height(), false);
  if (TLMBitmap* alpha = bitmap.AlphaChannelOrNil()) {
    TLMBitmap& canvasAlpha = canvas->AlphaChannel();
    fill_around(canvasAlpha, kept, alphaFill);
    alpha->CopyRectTo(canvasAlpha, 0, 0, x, y, alpha->Width(), alpha->Height(), false);
    canvasAlpha.SetFull(alpha->Full() && (alphaFill >= 255 || kept == TRect{0, 0, newWidth, newHeight}));
  }
  canvas->MoveTo(bitmap);
}

// A Fill value of format for a colour: the colour itself for colour formats, its gray level for
// gray formats.
double fill_value_for(TLMPixelFormat format, TColor color) {
  const TRGB c = TColor2TRGB(color);
  const auto& settings = GlobalSettings();
  const int gray = (c.r * settings.GrayWeightRed + c.g * settings.GrayWeightGreen + c.b * settings.GrayWeightBlue) / 100;
  switch (format) {
    case lm1g: return gray >= 128 ? 1 : 0;
    case lm8g: return gray;
    case lm16g: return gray * 257;
    case lm32f: return gray / 255.0;
    default: return static_cast<double>(TRGB2TColor(c));
  }
}

// Moves `count` bits from bit `from` of source to bit `to` of dest.
void copy_bits(const std::uint8_t* source, int from, std::uint8_t* dest, int to, int count) {
  for (int k = 0; k < count; ++k) set_bit(dest, to + k, bit_at(source, from + k));
}

}  // namespace

// ---- alpha and colour ------------------------------------------------------------------------------

void TLMBitmap::MergeAlphaWithColor(TColor color) {
  TLMBitmap* alpha = AlphaChannelOrNil();
  if (PixelFormat() != lm24RGB || !alpha || IsEmpty() || alpha->Width() != Width() || alpha->Height() != Height())
    return;
  const TRGB background = TColor2TRGB(color);
  const int k[3] = {background.b, background.g, background.r};
  for (int y = 0; y < Height(); ++y) {
    const auto* a = static_cast<const std::uint8_t*>(std::as_const(*alpha).ScanLine(y));
    auto* pixel = static_cast<std::uint8_t*>(ScanLine(y));
    for (int x = 0; x < Width(); ++x, pixel += 3)
      for (int c = 0; c < 3; ++c)  // k + floor((value - k) × a / 256): an arithmetic shift floors
        pixel[c] = static_cast<std::uint8_t>(k[c] + (((pixel[c] - k[c]) * a[x]) >> 8));
  }
  Changed();
}

void TLMBitmap::FeatherAlphaEdges(int radius) {
  TLMBitmap* alpha = AlphaChannelOrNil();
  if (FIsAlpha || !alpha || alpha->IsEmpty()) return;
  const int width = alpha->Width(), height = alpha->Height();
  if (radius > 0) {
    // A step of 0 (radius above 256) would make every alpha 0; one level per pixel is the gentlest.
    const int step = std::max(256 / radius, 1);
    auto ramp = [step](int& r, std::uint8_t& value) {
      if (r < value) {
        r = std::min(r + step, 255);
        value = static_cast<std::uint8_t>(r);
      } else {
        r = value;
      }
    };
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<std::uint8_t*>(alpha->ScanLine(y));
      int r = 0;
      for (int x = 0; x < width; ++x) ramp(r, row[x]);
      r = 0;
      for (int x = width - 1; x >= 0; --x) ramp(r, row[x]);
    }
    std::vector<int> down(static_cast<std::size_t>(width)), up(static_cast<std::size_t>(width));
    for (int y = 0; y < height; ++y) {
      auto* row = static_cast<std::uint8_t*>(alpha->ScanLine(y));
      for (int x = 0; x < width; ++x) ramp(down[x], row[x]);
    }
    for (int y = height - 1; y >= 0; --y) {
      auto* row = static_cast<std::uint8_t*>(alpha->ScanLine(y));
      for (int x = 0; x < width; ++x) ramp(up[x], row[x]);
    }
  }
  // One smoothing pass over the original values: three rows are kept (the rows above and below are
  // clamped at the edges), and neighbours left and right of the image count as 0.
  std::vector<std::uint8_t> above(static_cast<std::size_t>(width)), current(above.size()), below(above.size());
  auto read_row = [&](int y, std::vector<std::uint8_t>& into) {
    std::memcpy(into.data(), std::as_const(*alpha).ScanLine(std::clamp(y, 0, height - 1)), into.size());
  };
  read_row(0, above);
  read_row(0, current);
  for (int y = 0; y < height; ++y) {
    read_row(y + 1, below);
    auto* row = static_cast<std::uint8_t*>(alpha->ScanLine(y));
    for (int x = 0; x < width; ++x) {
      if (current[x] == 0) continue;
      const int left = x > 0 ? current[x - 1] : 0;
      const int right = x + 1 < width ? current[x + 1] : 0;
      row[x] = static_cast<std::uint8_t>((left + right + above[x] + below[x]) / 4);
    }
    std::swap(above, current);
    std::swap(current, below);
  }
  alpha->SetFull(false);
  alpha->Changed();
  Changed();
}

void TLMBitmap::SynchronizeRGBA(bool toAlpha, bool convertTo24) {
  if (PixelFormat() != lm32RGB || IsEmpty()) return;
  if (toAlpha) {
    TLMBitmap& alpha = AlphaChannel();
    if (alpha.Width() != Width() || alpha.Height() != Height()) return;  // no room for the channel
    const TLMAccessScope writeOnly(alpha, lmaWrite);
    for (int y = 0; y < Height(); ++y) {
      const auto* pixel = static_cast<const std::uint8_t*>(std::as_const(*this).ScanLine(y));
      auto* a = static_cast<std::uint8_t*>(alpha.ScanLine(y));
      for (int x = 0; x < Width(); ++x) a[x] = pixel[4 * x + 3];
    }
    alpha.SyncFull();
    if (convertTo24) SetPixelFormat(lm24RGB);
  } else {
    const TLMBitmap* alpha = AlphaChannelOrNil();
    if (alpha && (alpha->Width() != Width() || alpha->Height() != Height())) alpha = nullptr;
    for (int y = 0; y < Height(); ++y) {
      const auto* a = alpha ? static_cast<const std::uint8_t*>(alpha->ScanLine(y)) : nullptr;
      auto* pixel = static_cast<std::uint8_t*>(ScanLine(y));
      for (int x = 0; x < Width(); ++x) pixel[4 * x + 3] = a ? a[x] : 255;
    }
  }
  Changed();
}

// ---- copying ---------------------------------------------------------------------------------------

void TLMBitmap::CopyRectTo(TLMBitmap& dest, int srcX, int srcY, int dstX, int dstY, int width, int height,
                           bool includeAlpha) {
  if (TLMBitmap* alpha = AlphaChannelOrNil(); includeAlpha && alpha && &dest != this) {
    TLMBitmap& destAlpha = dest.AlphaChannel();
    const bool full = destAlpha.Full() && alpha->Full();
    alpha->CopyRectTo(destAlpha, srcX, srcY, dstX, dstY, width, height, false);
    destAlpha.SetFull(full);
  }
  // A destination start left of (or above) the image moves the source start along.
  if (dstX < 0) {
    srcX -= dstX;
    width += dstX;
    dstX = 0;
  }
  if (dstY < 0) {
    srcY -= dstY;
    height += dstY;
    dstY = 0;
  }
  srcX = std::clamp(srcX, 0, Width());
  srcY = std::clamp(srcY, 0, Height());
  dstX = std::min(dstX, dest.Width());
  dstY = std::min(dstY, dest.Height());
  width = std::min({width, Width() - srcX, dest.Width() - dstX});
  height = std::min({height, Height() - srcY, dest.Height() - dstY});

  const TLMPixelFormat from = PixelFormat(), to = dest.PixelFormat();
  const bool sameFormat = from == to && from != lmNull;
  const bool bitsToColour = from == lm1g && to == lm24RGB;
  if (width > 0 && height > 0 && (sameFormat || bitsToColour)) {
    // Each source run goes through a buffer first: source and destination may be the same image,
    // whose file row views do not survive the next ScanLine. Copying within one image downward
    // walks the rows bottom-up so that no row is overwritten before it is read.
    const bool bits = from == lm1g;
    const std::size_t runBytes = bits ? static_cast<std::size_t>(width + 7) / 8 + 1
                                      : static_cast<std::size_t>(width) * (BitCount() / 8);
    std::vector<std::uint8_t> run(runBytes);
    const bool upward = &dest == this && dstY > srcY;
    for (int j = 0; j < height; ++j) {
      const int row = upward ? height - 1 - j : j;
      if (IsVirtual()) {
        const auto* pixels = static_cast<const std::uint8_t*>(PixelPtr(srcY + row, srcX, width));
        if (bits)
          copy_bits(pixels, 0, run.data(), 0, width);
        else
          std::memcpy(run.data(), pixels, runBytes);
      } else {
        const auto* line = static_cast<const std::uint8_t*>(std::as_const(*this).ScanLine(srcY + row));
        if (bits)
          copy_bits(line, srcX, run.data(), 0, width);
        else
          std::memcpy(run.data(), line + static_cast<std::size_t>(srcX) * (BitCount() / 8), runBytes);
      }
      auto* target = static_cast<std::uint8_t*>(dest.ScanLine(dstY + row));
      if (bitsToColour) {
        std::uint8_t* pixel = target + static_cast<std::size_t>(dstX) * 3;
        for (int x = 0; x < width; ++x, pixel += 3) pixel[0] = pixel[1] = pixel[2] = bit_at(run.data(), x) ? 255 : 0;
      } else if (bits) {
        copy_bits(run.data(), 0, target, dstX, width);
      } else {
        std::memcpy(target + static_cast<std::size_t>(dstX) * (BitCount() / 8), run.data(), runBytes);
      }
    }
  }
  dest.Changed();
}

void TLMBitmap::CopyFromTBitmap(const TBitmap& bitmap) {
  if (bitmap.Empty()) return;
  if (Location() == TLMLocation::lmTBitmap) {
    const TPixelFormat layout = bitmap.PixelFormat();
    if (layout == TPixelFormat::pf1bit || layout == TPixelFormat::pf24bit || layout == TPixelFormat::pf32bit) {
      VclBitmap().Assign(bitmap);
    } else {
      TBitmap colour;
      colour.Assign(bitmap);
      colour.SetPixelFormat(TPixelFormat::pf24bit);
      VclBitmap().Assign(colour);
    }
    SetFull(false);
    Changed();
    return;
  }
  const auto table = bitmap.ColorTable();
  const bool blackAndWhite = bitmap.PixelFormat() == TPixelFormat::pf1bit && table.size() == 2 &&
                             table[0] == TRGBQuad{0, 0, 0, 0} && table[1] == TRGBQuad{255, 255, 255, 0};
  TLMPixelFormat format = lm24RGB;
  switch (bitmap.PixelFormat()) {
    case TPixelFormat::pf1bit: format = blackAndWhite ? lm1g : lm8p; break;
    case TPixelFormat::pf8bit: format = lm8p; break;
    case TPixelFormat::pf24bit: format = lm24RGB; break;
    case TPixelFormat::pf32bit: format = lm32RGB; break;
  }
  if (!Allocate(bitmap.Width(), bitmap.Height(), format)) return;
  if (format == lm8p) {
    for (int i = 0; i < static_cast<int>(table.size()); ++i)
      SetPaletteColor(i, CreateRGB(table[i].Red, table[i].Green, table[i].Blue));
    SetPaletteUsed(static_cast<int>(table.size()));
  }
  const TLMAccessScope writeOnly(*this, lmaWrite);
  for (int y = 0; y < Height(); ++y) {
    const std::uint8_t* from = bitmap.ScanLine(y);
    auto* to = static_cast<std::uint8_t*>(ScanLine(y));
    if (format == lm8p && bitmap.PixelFormat() == TPixelFormat::pf1bit) {
      for (int x = 0; x < Width(); ++x) to[x] = bit_at(from, x) ? 1 : 0;
    } else {
      std::memcpy(to, from, std::min<std::size_t>(pixel_bytes(*this), static_cast<std::size_t>(bitmap.Stride())));
    }
  }
  SetFull(false);
  Changed();
}

void TLMBitmap::CopyToTBitmap(TBitmap& bitmap) const {
  if (IsEmpty()) return;
  const TLMBitmap* source = this;
  std::unique_ptr<TLMBitmap> colour;
  TPixelFormat layout = TPixelFormat::pf24bit;
  switch (PixelFormat()) {
    case lm1g: layout = TPixelFormat::pf1bit; break;
    case lm8p:
    case lm8g: layout = TPixelFormat::pf8bit; break;
    case lm24RGB: break;
    case lm32RGB: layout = TPixelFormat::pf32bit; break;
    default:
      colour = std::make_unique<TLMBitmap>();
      colour->Assign(*this, false);
      colour->SetPixelFormat(lm24RGB);
      if (colour->PixelFormat() != lm24RGB) return;
      source = colour.get();
  }
  bitmap.SetPixelFormat(layout);
  bitmap.SetSize(Width(), Height());
  if (layout == TPixelFormat::pf8bit) {
    std::vector<TRGBQuad> table(256);
    for (int i = 0; i < 256; ++i) {
      const TRGB c = PixelFormat() == lm8p ? GetPaletteColor(i) : CreateRGB(i, i, i);
      table[i] = {c.b, c.g, c.r, 0};
    }
    bitmap.SetColorTable(table);
  } else if (layout == TPixelFormat::pf1bit) {
    const TRGBQuad blackAndWhite[] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    bitmap.SetColorTable(blackAndWhite);
  }
  for (int y = 0; y < Height(); ++y)
    std::memcpy(bitmap.ScanLine(y), source->ScanLine(y),
                std::min<std::size_t>(pixel_bytes(*source), static_cast<std::size_t>(bitmap.Stride())));
  bitmap.Modified();
}

void TLMBitmap::CopyFromDibBitmap(const TLMDibbitmap& dib) {
  if (dib.IsEmpty() || !Allocate(dib.Width(), dib.Height(), dib.PixelFormat())) return;
  const TLMAccessScope writeOnly(*this, lmaWrite);
  const std::size_t bytes = std::min(pixel_bytes(*this), pixel_bytes(dib));
  for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), dib.ScanLine(y), bytes);
  SetFull(false);
  Changed();
}

// ---- canvas ----------------------------------------------------------------------------------------

void TLMBitmap::Resize(int newWidth, int newHeight, double fillValue, int alphaFill, int horizAlign, int vertAlign) {
  if (IsVirtual()) {
    SetWidth(newWidth);
    SetHeight(newHeight);
    return;
  }
  if (newWidth <= 0 || newHeight <= 0 || (newWidth == Width() && newHeight == Height())) return;
  auto offset = [](int align, int oldSize, int newSize) {
    const int delta = newSize - oldSize;
    return align == 1 ? delta / 2 : align == 2 ? delta : 0;
  };
  relayout(*this, newWidth, newHeight, offset(horizAlign, Width(), newWidth), offset(vertAlign, Height(), newHeight),
           fillValue, alphaFill);
  Changed();
}

void TLMBitmap::ResizeBorders(int left, int top, int right, int bottom, double fillValue, int alphaFill) {
  const std::int64_t newWidth = std::int64_t{Width()} + left + right;
  const std::int64_t newHeight = std::int64_t{Height()} + top + bottom;
  if (newWidth <= 0 || newHeight <= 0) {
    Clear();
  } else if (newWidth <= std::numeric_limits<int>::max() && newHeight <= std::numeric_limits<int>::max()) {
    relayout(*this, static_cast<int>(newWidth), static_cast<int>(newHeight), left, top, fillValue, alphaFill);
  }
  Changed();
}

void TLMBitmap::Crop(int x1, int y1, int x2, int y2) {
  if (IsEmpty() || x1 > x2 || y1 > y2) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Width() - 1);
  y2 = std::min(y2, Height() - 1);
  if (x1 > x2 || y1 > y2 || (x1 == 0 && y1 == 0 && x2 == Width() - 1 && y2 == Height() - 1)) return;
  relayout(*this, x2 - x1 + 1, y2 - y1 + 1, -x1, -y1, 0, 255);
  Changed();
}

void TLMBitmap::Crop(const TRect& rect) { Crop(rect.Left, rect.Top, rect.Right - 1, rect.Bottom - 1); }

// ---- resampling and rotation ----------------------------------------------------------------------

void TLMBitmap::Resample(int newWidth, int newHeight, TResampleFilter filter, bool keepAspect, bool reduceOnly) {
  if (IsEmpty()) return;
  ComputeResampleSize(newWidth, newHeight, Width(), Height(), keepAspect);
  if (newWidth == Width() && newHeight == Height()) return;
  if (reduceOnly && (newWidth >= Width() || newHeight >= Height())) return;
  ResampleInPlace(*this, filter, newWidth, newHeight, OnProgress, this);
  Changed();
}

void TLMBitmap::Resample(double scale, TResampleFilter filter) {
  if (scale == 0 || !std::isfinite(scale)) return;
  auto scaled = [scale](int size) {
    return static_cast<int>(std::clamp(std::nearbyint(size * scale), -2147483647.0, 2147483647.0));
  };
  Resample(scaled(Width()), scaled(Height()), filter, false, false);
}

void TLMBitmap::Rotate(double angle, bool antiAlias, TColor backgroundColor) {
  if (IsEmpty()) return;
  std::unique_ptr<TLMBitmap> alpha = FIsAlpha ? nullptr : DetachAlphaChannel(false);
  RotateImage(*this, angle, antiAlias, fill_value_for(PixelFormat(), backgroundColor));
  if (alpha) {
    RotateImage(*alpha, angle, antiAlias, 0);
    alpha->SyncFull();
    ReplaceAlphaChannel(std::move(alpha));
  }
  Changed();
}

}  // namespace lumora
