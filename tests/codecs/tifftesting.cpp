/*
 * Turns page descriptions into TIFF bytes and reads such bytes back through the TIFF codec.
 * TiffFile gives one builder to AddTiffPage for each page in turn, links the directories in that
 * order and builds the bytes at the end. The blocks go into the builder first, because the offset
 * and size tags refer to them by number.
 */
#include "tests/codecs/tifftesting.h"

namespace lumora::test {

// The image tags in ascending order, as writers store them; the page's extra tags after them.
int AddTiffPage(TTiffBuilder& tiff, const TTiffPage& page) {
  const int d = tiff.AddDirectory();
  std::vector<int> blocks;
  for (const auto& chunk : page.Chunks) blocks.push_back(tiff.AddBlock(chunk));
  const bool tiled = page.TileWidth > 0;
  tiff.Long(d, 256, static_cast<std::uint32_t>(page.Width));
  tiff.Long(d, 257, static_cast<std::uint32_t>(page.Height));
  // One value per sample: 3 samples of 8 bits give 8, 8, 8.
  tiff.Shorts(
      d, 258,
      std::vector<std::uint16_t>(static_cast<std::size_t>(page.Samples), static_cast<std::uint16_t>(page.Bits)));
  tiff.Short(d, 259, static_cast<std::uint16_t>(page.Compression));
  tiff.Short(d, 262, static_cast<std::uint16_t>(page.Photometric));
  if (!tiled) tiff.BlockOffsets(d, 273, blocks);
  tiff.Short(d, 277, static_cast<std::uint16_t>(page.Samples));
  if (!tiled) {
    tiff.Long(d, 278, static_cast<std::uint32_t>(page.RowsPerStrip > 0 ? page.RowsPerStrip : page.Height));
    tiff.BlockSizes(d, 279, blocks);
  }
  // Chunky order, 1, is the TIFF default, so the tag may be left out.
  if (page.Planar != 1) tiff.Short(d, 284, static_cast<std::uint16_t>(page.Planar));
  if (tiled) {
    tiff.Long(d, 322, static_cast<std::uint32_t>(page.TileWidth));
    tiff.Long(d, 323, static_cast<std::uint32_t>(page.TileLength));
    tiff.BlockOffsets(d, 324, blocks);
    tiff.BlockSizes(d, 325, blocks);
  }
  if (page.Extra) page.Extra(tiff, d);
  return d;
}

std::vector<std::uint8_t> TiffFile(const std::vector<TTiffPage>& pages, bool bigEndian, bool bigTiff) {
  TTiffBuilder tiff(bigEndian, bigTiff);
  int previous = TTiffBuilder::kNone;
  for (const TTiffPage& page : pages) {
    const int d = AddTiffPage(tiff, page);
    // The first page has no predecessor to link from.
    if (previous != TTiffBuilder::kNone) tiff.SetNext(previous, d);
    previous = d;
  }
  return tiff.Build();
}

TCodecRead ReadTiff(const std::vector<std::uint8_t>& bytes, const TParamsSetup& setup) {
  return ReadThroughCodec(fiTIFF, bytes, setup);
}

}  // namespace lumora::test
