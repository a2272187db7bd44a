// Icon and cursor files made field by field for the tests: images as bitmaps with their AND mask
// (any bit depth, header size and directory entry, each field open to a damaged value) or as PNG
// streams, in a directory of either type.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/lmpixelformats.h"
#include "tests/io/bytebuilder.h"

namespace lumora::test {

// One image of an icon or cursor: a bitmap with its AND mask, or a PNG stream.
struct TIconImage {
  int Width = 5, Height = 3;
  int BitCount = 8;
  // Red, green, blue, white; padded to 2^bits entries.
  std::vector<TRGB> Palette = {CreateRGB(255, 0, 0), CreateRGB(0, 255, 0), CreateRGB(0, 0, 255), CreateRGB(255, 255, 255)};
  // The stored value of pixel (x, y), y = 0 the top row: an index, or 0xAARRGGBB.
  std::function<std::uint32_t(int x, int y)> Pixel = [](int x, int y) { return static_cast<std::uint32_t>((x + y) % 4); };
  std::function<bool(int x, int y)> Masked = [](int x, int y) { return x == 0 && y == 0; };
  bool WithMask = true;
  std::uint32_t HeaderSize = 40;
  std::int32_t HeaderWidth = -1, HeaderHeight = -1;  // -1: the width and twice the height
  std::int32_t HeaderBitCount = -1;                  // -1: BitCount
  std::uint32_t Compression = 0;
  std::int32_t PixelsPerMeter = 0;
  std::vector<std::uint8_t> Png;  // not empty: the image is this PNG stream
  // The directory entry.
  int EntryWidth = -1, EntryHeight = -1;  // -1: the size (256 stored as 0)
  int EntryColors = 0;
  int EntryBitCount = -1;                  // icons, -1: BitCount
  int HotX = 0, HotY = 0;                  // cursors
  std::int64_t EntrySize = -1;             // -1: the image's bytes
  std::int64_t EntryOffset = -1;           // -1: where it is written
};

inline std::size_t DibRowBytes(int width, int bits) { return static_cast<std::size_t>((width * bits + 31) / 32 * 4); }

// Rows stored bottom-up, value(x, y) of bits bits each.
inline std::vector<std::uint8_t> StoredDibRows(int width, int height, int bits, const std::function<std::uint32_t(int, int)>& value) {
  const std::size_t rowLength = DibRowBytes(width, bits);
  std::vector<std::uint8_t> data(rowLength * height, 0);
  for (int y = 0; y < height; ++y) {
    std::uint8_t* row = data.data() + (height - 1 - y) * rowLength;
    for (int x = 0; x < width; ++x) {
      const std::uint32_t v = value(x, y);
      if (bits < 8) {
        row[x * bits / 8] = static_cast<std::uint8_t>(row[x * bits / 8] | (v << (8 - bits - (x * bits) % 8)));
      } else {
        for (int b = 0; b < bits / 8; ++b) row[x * bits / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
  }
  return data;
}

inline std::vector<std::uint8_t> IconImageBytes(const TIconImage& image) {
  if (!image.Png.empty()) return image.Png;
  TBytes bytes;
  const int bits = image.HeaderBitCount >= 0 ? image.HeaderBitCount : image.BitCount;
  bytes.U32LE(image.HeaderSize)
      .U32LE(static_cast<std::uint32_t>(image.HeaderWidth >= 0 ? image.HeaderWidth : image.Width))
      .U32LE(static_cast<std::uint32_t>(image.HeaderHeight >= 0 ? image.HeaderHeight : 2 * image.Height))
      .U16LE(1)
      .U16LE(static_cast<unsigned>(bits))
      .U32LE(image.Compression)
      .U32LE(0)
      .U32LE(static_cast<std::uint32_t>(image.PixelsPerMeter))
      .U32LE(static_cast<std::uint32_t>(image.PixelsPerMeter))
      .U32LE(0)
      .U32LE(0)
      .PadTo(image.HeaderSize);
  if (image.BitCount <= 8) {
    std::vector<TRGB> palette = image.Palette;
    palette.resize(std::size_t{1} << image.BitCount);
    for (const TRGB c : palette) bytes.U8(c.b).U8(c.g).U8(c.r).U8(0);
  }
  bytes.Append(StoredDibRows(image.Width, image.Height, image.BitCount, image.Pixel));
  if (image.WithMask)
    bytes.Append(StoredDibRows(image.Width, image.Height, 1, [&image](int x, int y) { return image.Masked(x, y) ? 1u : 0u; }));
  return bytes;
}

// The images in a directory of type 1 (icon) or 2 (cursor), the data in their order after it.
inline std::vector<std::uint8_t> MakeIconFile(const std::vector<TIconImage>& images, int type = 1) {
  TBytes file;
  file.U16LE(0).U16LE(static_cast<unsigned>(type)).U16LE(static_cast<unsigned>(images.size()));
  std::vector<std::vector<std::uint8_t>> data;
  for (const TIconImage& image : images) data.push_back(IconImageBytes(image));
  std::size_t offset = 6 + 16 * images.size();
  for (std::size_t i = 0; i < images.size(); ++i) {
    const TIconImage& image = images[i];
    const int width = image.EntryWidth >= 0 ? image.EntryWidth : image.Width % 256;
    const int height = image.EntryHeight >= 0 ? image.EntryHeight : image.Height % 256;
    file.U8(static_cast<unsigned>(width)).U8(static_cast<unsigned>(height)).U8(static_cast<unsigned>(image.EntryColors)).U8(0);
    if (type == 2)
      file.U16LE(static_cast<unsigned>(image.HotX)).U16LE(static_cast<unsigned>(image.HotY));
    else
      file.U16LE(1).U16LE(static_cast<unsigned>(image.EntryBitCount >= 0 ? image.EntryBitCount : image.BitCount));
    file.U32LE(static_cast<std::uint32_t>(image.EntrySize >= 0 ? image.EntrySize : static_cast<std::int64_t>(data[i].size())));
    file.U32LE(static_cast<std::uint32_t>(image.EntryOffset >= 0 ? image.EntryOffset : static_cast<std::int64_t>(offset)));
    offset += data[i].size();
  }
  for (const auto& bytes : data) file.Append(bytes);
  return file;
}

}  // namespace lumora::test
