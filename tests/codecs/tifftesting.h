// What the TIFF tests share: a page described by its image tags and its strips (or tiles), made
// into a TIFF structure by the test TIFF builder, and reads of such bytes through the codec row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "tests/codecs/codectesting.h"
#include "tests/support/tiffbuilder.h"

namespace lumora::test {

struct TTiffPage {
  int Width = 4, Height = 2;
  int Samples = 1, Bits = 8;
  int Photometric = 1, Compression = 1;
  int RowsPerStrip = 0;             // 0: one strip; with tiles, the tiles' sizes below
  int TileWidth = 0, TileLength = 0;
  int Planar = 1;
  std::vector<std::vector<std::uint8_t>> Chunks = {};  // the strips or tiles as stored, in order
  // More tags, added after the image tags.
  std::function<void(TTiffBuilder&, int directory)> Extra = {};
};

// Adds the page as a directory of tiff and returns it.
int AddTiffPage(TTiffBuilder& tiff, const TTiffPage& page);

// A little-endian classic TIFF of these pages, chained in order.
std::vector<std::uint8_t> TiffFile(const std::vector<TTiffPage>& pages, bool bigEndian = false, bool bigTiff = false);

// Reads bytes through the TIFF codec row, page `page`, with the native pixel formats or not.
TCodecRead ReadTiff(const std::vector<std::uint8_t>& bytes, const TParamsSetup& setup = {});

}  // namespace lumora::test
