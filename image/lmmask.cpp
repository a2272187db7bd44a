// The mask's storage and bounding rectangle.
#include "image/lmmask.h"

#include <algorithm>
#include <cstring>

#include "image/lmpixelformats.h"

namespace lumora {

// SetSize drops the old pixels and only measures the new block; the writable ScanLine creates it,
// so until then GetPixel gives 0. SetPixel grows the bounding rectangle through Include, Fill sets
// it outright, and SyncBoundingRect rebuilds it from the pixels.
bool TLMMask::SetSize(int width, int height, int bitsPerPixel) {
  FData.clear();
  FData.shrink_to_fit();
  ResetBoundingRect();
  FFull = false;
  if (width < 0 || height < 0 || (bitsPerPixel != 1 && bitsPerPixel != 8)) {
    FWidth = FHeight = 0;
    FRowLen = 0;
    return false;
  }
  FWidth = width;
  FHeight = height;
  FBitsPerPixel = bitsPerPixel;
  // 33 pixels of 1 bit take 8 bytes, since rows end on a 4-byte boundary.
  FRowLen = RowLength(width, bitsPerPixel);
  return true;
}

std::uint8_t* TLMMask::ScanLine(int row) {
  if (FData.empty()) FData.assign(static_cast<std::size_t>(FRowLen * FHeight), 0);
  return FData.data() + RowOffset(row);
}

const std::uint8_t* TLMMask::ScanLine(int row) const {
  return FData.empty() ? nullptr : FData.data() + RowOffset(row);
}

std::uint8_t TLMMask::GetPixel(int x, int y) const {
  if (FData.empty() || x < 0 || y < 0 || x >= FWidth || y >= FHeight) return 0;
  const std::uint8_t* row = ScanLine(y);
  if (FBitsPerPixel == 8) return row[x];
  // For x = 10 this takes byte 1 and shifts it right by 5.
  return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

void TLMMask::SetPixel(int x, int y, std::uint8_t value) {
  if (x < 0 || y < 0 || x >= FWidth || y >= FHeight) return;
  std::uint8_t* row = ScanLine(y);
  if (FBitsPerPixel == 8) {
    row[x] = value;
  } else {
    const auto bit = static_cast<std::uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<std::uint8_t>(value ? row[x >> 3] | bit : row[x >> 3] & ~bit);
  }
  // Writing 0 never shrinks the rectangle, so it can exceed the non-zero area until
  // SyncBoundingRect rescans.
  if (value) Include(x, y);
}

void TLMMask::Fill(std::uint8_t value) {
  const std::uint8_t byte = FBitsPerPixel == 8 ? value : (value ? 0xFF : 0);
  if (FWidth > 0 && FHeight > 0) {
    ScanLine(0);  // allocate
    std::fill(FData.begin(), FData.end(), byte);
  }
  ResetBoundingRect();
  if (byte != 0 && FWidth > 0 && FHeight > 0) {
    FX1 = FY1 = 0;
    FX2 = FWidth - 1;
    FY2 = FHeight - 1;
  }
}

void TLMMask::SyncBoundingRect() {
  ResetBoundingRect();
  for (int y = 0; y < FHeight && !FData.empty(); ++y)
    for (int x = 0; x < FWidth; ++x)
      if (GetPixel(x, y)) Include(x, y);
}

void TLMMask::ResetBoundingRect() {
  // These extremes let the first Include set both corners: Include(5, 3) gives 5, 3, 5, 3.
  FX1 = FY1 = kEmptyX1;
  FX2 = FY2 = 0;
}

void TLMMask::Include(int x, int y) {
  FX1 = std::min(FX1, x);
  FY1 = std::min(FY1, y);
  FX2 = std::max(FX2, x);
  FY2 = std::max(FY2, y);
}

}  // namespace lumora
