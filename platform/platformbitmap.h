// The platform bitmap: a plain-memory raster in one of four pixel layouts (1, 8, 24 or 32 bits per
// pixel) with an optional colour table. It is the storage behind an image kept "in a toolkit
// bitmap" and the surface a canvas draws on, so its memory layout is the one a QImage can wrap
// without copying: rows are stored top-down, each row starts on a 32-bit boundary, the stride is
// positive, 1-bit rows hold their leftmost pixel in bit 7, and 24/32-bit pixels are blue, green,
// red(, x).
//
// Invariants: Bits() is null exactly when the bitmap is empty (width or height 0); the pixel block
// holds Stride() × Height() bytes; ScanLine(r) == Bits() + r × Stride(). Every change of size,
// layout, colour table or pixel block increments ChangeCount(), so an owner caching row pointers
// can tell that they moved. Resizing keeps the overlapping top-left pixels and zero-fills the rest;
// changing the layout converts the pixels (see SetPixelFormat). Allocation failure raises
// EOutOfMemory and leaves the bitmap unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace lumora {

// Pixel layouts. pfDevice is the layout of the screen, which here is always 32 bits per pixel.
enum class TPixelFormat : std::uint8_t {
  pf1bit,   // 1 bit per pixel, index into a 2-entry colour table
  pf8bit,   // 8 bits per pixel, index into a 256-entry colour table
  pf24bit,  // bytes blue, green, red
  pf32bit,  // bytes blue, green, red, unused
  pfDevice = pf32bit,
};

// One colour-table entry; the byte order matches a 32-bit 0xAARRGGBB value on little-endian hosts.
struct TRGBQuad {
  std::uint8_t Blue = 0, Green = 0, Red = 0, Reserved = 0;
  friend constexpr bool operator==(const TRGBQuad&, const TRGBQuad&) = default;
};
static_assert(sizeof(TRGBQuad) == 4);

class TLMPlatformBitmap {
public:
  TLMPlatformBitmap() = default;
  TLMPlatformBitmap(int width, int height, TPixelFormat format);
  TLMPlatformBitmap(const TLMPlatformBitmap&) = delete;
  TLMPlatformBitmap& operator=(const TLMPlatformBitmap&) = delete;
  ~TLMPlatformBitmap();

  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  bool Empty() const { return FBits == nullptr; }
  TPixelFormat PixelFormat() const { return FPixelFormat; }
  int BitCount() const;
  std::int64_t Stride() const { return FStride; }

  // Each keeps the overlapping top-left pixels; raise EOutOfMemory on failure (nothing changes).
  void SetWidth(int width);
  void SetHeight(int height);
  void SetSize(int width, int height);
  // Converts the pixels: layouts with more bits keep every colour (indexes keep their colour-table
  // entries); 24 ↔ 32 bits keep the colour; 24/32 → 8 bits gives a gray ramp table and the pixel's
  // luminance; anything → 1 bit gives black/white by luminance ≥ 128.
  void SetPixelFormat(TPixelFormat format);

  std::uint8_t* Bits() { return FBits; }
  const std::uint8_t* Bits() const { return FBits; }
  std::uint8_t* ScanLine(int row) { return FBits + row * FStride; }
  const std::uint8_t* ScanLine(int row) const { return FBits + row * FStride; }

  // Colour table: 2 entries for pf1bit (black, white by default), 256 for pf8bit (gray ramp by
  // default), none for the direct layouts. Writes outside the table are ignored.
  std::span<const TRGBQuad> ColorTable() const { return FColorTable; }
  void SetColorTable(std::span<const TRGBQuad> entries);
  void SetColorTableEntry(int index, TRGBQuad entry);
  // True when the table has 256 entries and entry i is (i, i, i) for every i.
  bool IsGrayColorTable() const;

  // Copies size, layout, colour table and pixels of source.
  void Assign(const TLMPlatformBitmap& source);
  // Tells owners that the pixels or table were changed behind their back (bumps ChangeCount).
  void Modified() { ++FChangeCount; }
  std::uint64_t ChangeCount() const { return FChangeCount; }

private:
  struct TFreeDeleter {
    void operator()(std::uint8_t* block) const;
  };
  using TPixelBlock = std::unique_ptr<std::uint8_t, TFreeDeleter>;

  void Reshape(int width, int height, TPixelFormat format);

  int FWidth = 0;
  int FHeight = 0;
  TPixelFormat FPixelFormat = TPixelFormat::pfDevice;
  std::int64_t FStride = 0;
  TPixelBlock FPixels;
  std::uint8_t* FBits = nullptr;
  std::vector<TRGBQuad> FColorTable;
  std::uint64_t FChangeCount = 0;
};

// The platform bitmap under the name the image model uses for it.
using TBitmap = TLMPlatformBitmap;

}  // namespace lumora
