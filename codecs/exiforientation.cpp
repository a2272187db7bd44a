// Every orientation is one affine map from destination to source coordinates; a destination row
// is filled by walking the source with a constant step, so a transposing orientation reads down a
// source column. That needs all source rows at once: an image kept in a file is copied to memory.
#include "codecs/exiforientation.h"

#include <cstring>
#include <memory>

#include "image/lmallrows.h"
#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

// Source of destination pixel (x, y): sx = XPerX·x + XPerY·y (+ W−1 when XFromRight),
// sy = YPerX·x + YPerY·y (+ H−1 when YFromBottom), W × H the source size.
struct TOrientationMap {
  int XPerX, XPerY;
  bool XFromRight;
  int YPerX, YPerY;
  bool YFromBottom;
  bool Transposes() const { return XPerX == 0; }
};

constexpr TOrientationMap kMaps[9] = {
    {1, 0, false, 0, 1, false},   // (unused)
    {1, 0, false, 0, 1, false},   // 1 as stored
    {-1, 0, true, 0, 1, false},   // 2 mirrored left-right
    {-1, 0, true, 0, -1, true},   // 3 half turn
    {1, 0, false, 0, -1, true},   // 4 mirrored top-bottom
    {0, 1, false, 1, 0, false},   // 5 transposed
    {0, 1, false, -1, 0, true},   // 6 quarter turn clockwise
    {0, -1, true, -1, 0, true},   // 7 transversed
    {0, -1, true, 1, 0, false},   // 8 quarter turn counter-clockwise
};

template <int Bytes>
void walk(std::uint8_t* dest, int count, const TLMAllRows& rows, int sx, int sy, int stepX, int stepY, int bytes) {
  const int size = Bytes > 0 ? Bytes : bytes;
  for (int x = 0; x < count; ++x, sx += stepX, sy += stepY, dest += size)
    std::memcpy(dest, rows[sy] + static_cast<std::ptrdiff_t>(sx) * size, static_cast<std::size_t>(size));
}

// The same walk over 1-bit pixels (bit 7 of a byte is its leftmost pixel); dest starts cleared.
void walk_bits(std::uint8_t* dest, int count, const TLMAllRows& rows, int sx, int sy, int stepX, int stepY) {
  for (int x = 0; x < count; ++x, sx += stepX, sy += stepY) {
    if ((rows[sy][sx >> 3] >> (7 - (sx & 7))) & 1) dest[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
  }
}

void orient(TLMBitmap& image, const TOrientationMap& map) {
  const int width = image.Width(), height = image.Height();
  const int bytes = image.BitCount() / 8;
  const TLMAllRows rows(image);
  auto out = std::make_unique<TLMBitmap>();
  out->SetMinFileSize(image.MinFileSize());
  out->SetMemoryKind(image.MemoryKind());
  out->SetLocation(image.Location());
  const bool sideways = map.Transposes();
  if (!rows.Complete(image) || !out->Allocate(sideways ? height : width, sideways ? width : height, image.PixelFormat()))
    return;
  image.CopyPaletteTo(*out);
  const TLMAccessScope writeOnly(*out, lmaWrite);
  for (int y = 0; y < out->Height(); ++y) {
    const int sx = map.XPerY * y + (map.XFromRight ? width - 1 : 0);
    const int sy = map.YPerY * y + (map.YFromBottom ? height - 1 : 0);
    auto* dest = static_cast<std::uint8_t*>(out->ScanLine(y));
    if (image.BitCount() == 1) {
      std::memset(dest, 0, static_cast<std::size_t>(out->RowLen()));
      walk_bits(dest, out->Width(), rows, sx, sy, map.XPerX, map.YPerX);
      continue;
    }
    switch (bytes) {
      case 1: walk<1>(dest, out->Width(), rows, sx, sy, map.XPerX, map.YPerX, bytes); break;
      case 3: walk<3>(dest, out->Width(), rows, sx, sy, map.XPerX, map.YPerX, bytes); break;
      case 4: walk<4>(dest, out->Width(), rows, sx, sy, map.XPerX, map.YPerX, bytes); break;
      default: walk<0>(dest, out->Width(), rows, sx, sy, map.XPerX, map.YPerX, bytes); break;
    }
  }
  out->MoveTo(image);
}

}  // namespace

bool ExifOrientationTransposes(int orientation) {
  return orientation > kExifOrientationNormal && orientation <= 8 && kMaps[orientation].Transposes();
}

void ApplyExifOrientation(TLMBitmap& image, int orientation) {
  if (orientation <= kExifOrientationNormal || orientation > 8 || image.IsEmpty() ||
      (image.BitCount() % 8 != 0 && image.BitCount() != 1))
    return;
  const TOrientationMap& map = kMaps[orientation];
  std::unique_ptr<TLMBitmap> alpha = image.DetachAlphaChannel(false);
  orient(image, map);
  if (!alpha) return;
  orient(*alpha, map);
  image.ReplaceAlphaChannel(std::move(alpha));
}

}  // namespace lumora
