// TLMDibbitmap: the views' drawing surface, an lm1g or lm24RGB platform bitmap without palette.
#include <algorithm>
#include <cstring>

#include "image/lmxbitmaps.h"
#include "platform/exceptions.h"

namespace lumora {

using enum TLMPixelFormat;

namespace {

// Wraps a platform bitmap whose size and format are fixed together by Allocate; the
// single-dimension setters refuse with this message. The filling and copying methods allocate
// first and then write row by row through ScanLine.
constexpr char kCannotResize[] = "Cannot resize TLMDibBitmap";

}  // namespace

int TLMDibbitmap::BitCount() const { return FBitmap.Empty() ? 0 : FBitmap.BitCount(); }

TLMPixelFormat TLMDibbitmap::PixelFormat() const {
  if (FBitmap.Empty()) return lmNull;
  return FBitmap.PixelFormat() == TPixelFormat::pf1bit ? lm1g : lm24RGB;
}

std::int64_t TLMDibbitmap::RowLen() const { return FBitmap.Empty() ? 0 : FBitmap.Stride(); }

void TLMDibbitmap::SetWidth(int) { throw ELMException(kCannotResize); }
void TLMDibbitmap::SetHeight(int) { throw ELMException(kCannotResize); }

bool TLMDibbitmap::Allocate(int width, int height, TLMPixelFormat format) {
  // A refused request also empties the bitmap, so no old picture survives a false result.
  if (width <= 0 || height <= 0 || (format != lm1g && format != lm24RGB)) {
    FBitmap.SetSize(0, 0);
    return false;
  }
  try {
    FBitmap.SetSize(0, 0);
    FBitmap.SetPixelFormat(format == lm1g ? TPixelFormat::pf1bit : TPixelFormat::pf24bit);
    FBitmap.SetSize(width, height);
  } catch (const EOutOfMemory&) {
    // Only lack of memory becomes false; other exceptions reach the caller.
    return false;
  }
  return true;
}

bool TLMDibbitmap::AllocateFilled(int width, int height, TColor color, std::uint8_t) {
  if (!Allocate(width, height, lm24RGB)) return false;
  const TRGB c = TColor2TRGB(color);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<TRGB*>(ScanLine(y));
    std::fill(row, row + width, c);
  }
  return true;
}

void TLMDibbitmap::Assign(const TLMBaseBitmap& source) {
  // Any other source class, or the object itself, is silently ignored.
  if (const auto* dib = dynamic_cast<const TLMDibbitmap*>(&source); dib && dib != this)
    FBitmap.Assign(dib->FBitmap);
}

void TLMDibbitmap::AssignImage(const TLMBaseBitmap& source) {
  // A source that is neither lm1g nor lm24RGB fails in Allocate and leaves this bitmap empty.
  if (&source == this || !Allocate(source.Width(), source.Height(), source.PixelFormat())) return;
  // The two bitmaps may pad rows differently; the shorter length stays inside both.
  const auto bytes = static_cast<std::size_t>(std::min(RowLen(), source.RowLen()));
  for (int y = 0; y < Height(); ++y) std::memcpy(ScanLine(y), source.ScanLine(y), bytes);
}

}  // namespace lumora
