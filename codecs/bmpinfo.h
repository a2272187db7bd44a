// The info header of a device-independent bitmap and the colour map after it, as the BMP reader and
// the icon and cursor reader (whose images are headerless bitmaps) read them. Every header size is
// taken: the 12-byte OS/2 core header with 16-bit sizes, the 40-byte layout, and longer ones (the
// masks of those of 52 bytes and more are kept); unknown sizes are read by their first 64 bytes
// with the 40-byte layout. All fields are little-endian.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "codecs/bmpformat.h"
#include "image/lmpixelformats.h"

namespace lumora {

class TStream;

struct TBmpInfo {
  std::uint32_t HeaderSize = 0;
  std::uint8_t Version = bmp::kVersionV3;  // the BmpVersion the header size stands for
  std::int64_t Width = 0, Height = 0;      // the height's magnitude
  bool TopDown = false;                    // a negative height: rows stored top row first
  int BitCount = 0;
  std::uint32_t Compression = bmp::kCompressionNone;
  std::uint32_t ImageSize = 0;
  std::int32_t XPelsPerMeter = 0, YPelsPerMeter = 0;
  std::uint32_t ColorsUsed = 0;
  std::array<std::uint32_t, 4> HeaderMasks{};  // red, green, blue, alpha where the header holds them
  bool MasksInHeader = false;
};

// The info header at the stream's position; the stream is left after the whole header. Fails
// (FailCodec) "truncated" when the stream ends inside it and "bad header" for a size too small to
// hold width, height and bit count.
TBmpInfo ReadBmpInfo(TStream& stream);

// count colour-map entries: 3 bytes each (blue, green, red) after a core header, else 4 (blue,
// green, red, unused). Fails "truncated" when the stream ends inside them.
std::vector<TRGB> ReadBmpColorMap(TStream& stream, std::uint32_t count, bool coreEntries);

// Dots per inch of a resolution in pixels per metre, rounded; fallback when that is below 1.
std::int32_t DpiOfPixelsPerMeter(std::int32_t pixelsPerMeter, std::int32_t fallback);

}  // namespace lumora
