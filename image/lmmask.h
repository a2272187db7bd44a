// TLMMask: a selection or transparency mask of 1 or 8 bits per pixel. Rendering draws the display
// adjustments of a bitmap only inside its mask; decoders hand transparency masks to the load
// dispatcher, which turns them into alpha channels.
//
// Rows are padded to 32 bits and stored bottom-up (ScanLine hides that: row 0 is the top row); in a
// 1-bit mask bit 7 of a byte is the leftmost pixel. The pixel data is allocated, all 0, on first
// use. The bounding rectangle X1, Y1, X2, Y2 (inclusive) covers the non-zero pixels written through
// SetPixel or Fill; a cleared mask has X1 = Y1 = 2147483647 and X2 = Y2 = 0 and counts as empty.
// Code that writes rows directly calls SyncBoundingRect afterwards.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

class TLMMask {
public:
  static constexpr int kEmptyX1 = 2147483647;

  TLMMask() = default;
  // Fails (0 × 0, false) for a bit depth other than 1 or 8 or a negative size; data comes later.
  TLMMask(int width, int height, int bitsPerPixel) { SetSize(width, height, bitsPerPixel); }
  bool SetSize(int width, int height, int bitsPerPixel);

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  int BitsPerPixel() const { return FBitsPerPixel; }
  std::int64_t RowLen() const { return FRowLen; }
  bool HasData() const { return !FData.empty(); }

  // Row pointers (row 0 = top); the writable form allocates the data on first use; the read-only
  // form is null while there is none.
  std::uint8_t* ScanLine(int row);
  const std::uint8_t* ScanLine(int row) const;

  // 0 outside the mask or without data; a 1-bit mask reads 0 or 1.
  std::uint8_t GetPixel(int x, int y) const;
  // Ignored outside the mask; a non-zero value grows the bounding rectangle.
  void SetPixel(int x, int y, std::uint8_t value);
  bool IsPointInside(int x, int y) const { return GetPixel(x, y) != 0; }

  // Every pixel to value (a 1-bit mask stores value != 0); the bounding rectangle follows.
  void Fill(std::uint8_t value);
  // All 0 and the bounding rectangle reset (the data stays allocated).
  void Clear() { Fill(0); }
  void SyncBoundingRect();

  bool IsEmpty() const { return FX1 == kEmptyX1; }
  int X1() const { return FX1; }
  int Y1() const { return FY1; }
  int X2() const { return FX2; }
  int Y2() const { return FY2; }

  // Every value is opaque (255 in an 8-bit mask, 1 in a 1-bit one); decoders set it for masks that
  // they filled as fully opaque so that the alpha channel made from them skips blending.
  bool Full() const { return FFull; }
  void SetFull(bool full) { FFull = full; }

private:
  void ResetBoundingRect();
  void Include(int x, int y);
  std::int64_t RowOffset(int row) const { return (FHeight - 1 - row) * FRowLen; }

  int FWidth = 0, FHeight = 0, FBitsPerPixel = 8;
  std::int64_t FRowLen = 0;
  std::vector<std::uint8_t> FData;
  int FX1 = kEmptyX1, FY1 = kEmptyX1, FX2 = 0, FY2 = 0;
  bool FFull = false;
};

}  // namespace lumora
