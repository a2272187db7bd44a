// The strip coders of the TIFF writer: each takes a strip's rows one at a time and writes the coded
// bytes to the output stream, and is ended at the end of every strip, so that each strip is an
// independent piece of coded data (what readers that seek to a strip expect).
//
// Coders: none (the rows as they are), PackBits (each row on its own: repeat packets for runs of 4
// to 128 equal bytes, literal packets of at most 128 bytes for the rest), LZW through the record's
// or the global TiffLzwCompress procedure (one code stream per strip), Deflate (one zlib stream
// per strip, compressed by libdeflate) and the CCITT coders (codecs/tifccitt.h). Every write goes
// through WriteAll, so a short write sets the abort flag.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "image/lmsettings.h"
#include "io/lmtifftags.h"

namespace lumora {

class TStream;
struct TProgressRec;

class TLMTiffStripCoder {
public:
  virtual ~TLMTiffStripCoder() = default;
  virtual void Row(std::span<const std::uint8_t> row) = 0;
  // Writes what the strip still holds and ends its coded data.
  virtual void EndStrip() = 0;
};

// The PackBits packets of one row, appended to out.
void PackBitsRow(std::span<const std::uint8_t> row, std::vector<std::uint8_t>& out);

std::unique_ptr<TLMTiffStripCoder> MakeUncompressedCoder(TStream& stream, TProgressRec& progress);
std::unique_ptr<TLMTiffStripCoder> MakePackBitsCoder(TStream& stream, TProgressRec& progress);
std::unique_ptr<TLMTiffStripCoder> MakeLzwCoder(TStream& stream, TProgressRec& progress, TLMTiffLzwEncodeProc lzw);
// Deflate in the zlib format at a level from 1 (fastest) to 12 (smallest).
std::unique_ptr<TLMTiffStripCoder> MakeDeflateCoder(TStream& stream, TProgressRec& progress, int level);
// Rows of width pixels, 1 for black; compression 2, 3 or 4 (twoD: Group 3 two-dimensional).
std::unique_ptr<TLMTiffStripCoder> MakeCcittCoder(TStream& stream, TProgressRec& progress, TTiffCompression compression,
                                                  bool twoD, int fillOrder, int width);

}  // namespace lumora
