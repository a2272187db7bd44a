// The state of one TIFF page read: TTIFFReaderContext holds the page's image tags as the reader
// interprets them (defaults applied, repairs made), its four directory readers, and what the pixel
// pass needs from the call (the record, the progress record, the alpha mask). It lives for one
// call of ReadTiffStream and is shared by the units of the reader: tiffilt.cpp fills it,
// tiffpixels.cpp decodes the page's strips or tiles with it.
//
// Invariants once filled: Width and Height are the size of the image to decode (one tile's size
// when a single tile is read); SamplesPerPixel is 1 to 65535 and BitsPerSample the one depth of
// every sample; RowsPerStrip is 1 to Height; TileWidth and TileLength are both positive or both -1.
// The strip and tile lists are read by the pixel pass, only as far as the image can use them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "image/lmmask.h"
#include "image/lmpixelformats.h"
#include "image/lmsettings.h"
#include "io/lmtiffmeta.h"
#include "io/lmtifftags.h"

namespace lumora {

class TIOParams;
struct TProgressRec;

struct TTIFFReaderContext {
  TTIFFReaderContext(TLMTiffPageDirectories directories, TIOParams& params, TProgressRec& progress)
      : Directories(std::move(directories)), Params(params), Progress(progress) {}

  // The page's directory and the EXIF, GPS and interoperability directories it points at.
  TLMTiffPageDirectories Directories;
  const TLMTIFFIFDReader& Page() const { return Directories.Page; }
  TIOParams& Params;
  TProgressRec& Progress;
  std::int64_t Base = 0;  // stream position that offsets count from

  // Image tags.
  int Width = 0, Height = 0;            // of the image decoded (one tile's when a tile is read)
  int ImageWidth = 0, ImageHeight = 0;  // of the page
  int SamplesPerPixel = 1;
  int BitsPerSample = 1;
  int RowsPerStrip = 0;
  int TileWidth = -1, TileLength = -1;  // -1 without tiles
  TTiffPhotometric Photometric = TTiffPhotometric::RGB;
  int PlanarConfig = 1;  // 1 chunky, 2 planar
  int Orientation = 1;
  TTiffCompression Compression = TTiffCompression::None;
  TTiffSampleFormat SampleFormat = TTiffSampleFormat::Unsigned;
  int FillOrder = 1;  // 2: bytes stored least significant bit first
  int Predictor = 1;
  std::uint32_t T4Options = 0, T6Options = 0;
  std::string Software;
  std::vector<std::uint16_t> ExtraSamples;  // at most 10 values
  int YCbCrSubsamplingX = 2, YCbCrSubsamplingY = 2;
  std::vector<std::uint8_t> JpegTables;  // tag 347: abbreviated table-only JPEG data
  // Old-style JPEG: process (512), interchange format offset and length (513, 514) and restart
  // interval (515); -1 when absent.
  std::int64_t OldJpegProcess = -1, OldJpegOffset = -1, OldJpegLength = -1, OldJpegRestartInterval = -1;
  // Old-style JPEG tables per component (tags 519, 520, 521; at most 7 components): quantization
  // tables of 64 bytes, Huffman tables as 16 counts and their values.
  std::vector<std::vector<std::uint8_t>> OldJpegQuantTables, OldJpegDcTables, OldJpegAcTables;
  // Colour map (tag 320) as 8-bit red, green, blue per entry: 2^bits entries for bits up to 16.
  std::vector<TRGB> ColorMap;
  std::vector<std::uint16_t> TransferFunction;  // read, not applied
  int TileIndex = -1;                            // a single tile read as the whole image

  // The pixel pass.
  TLMTiffLzwDecodeProc LzwDecode;
  bool AlphaWanted = false;
  std::unique_ptr<TLMMask> Alpha;
  bool InksThroughProfile = false;  // CMYK samples became colour through the input profile

  bool Tiled() const { return TileWidth > 0 && TileLength > 0; }
  bool Planar() const { return PlanarConfig == 2 && SamplesPerPixel > 1; }
};

}  // namespace lumora
