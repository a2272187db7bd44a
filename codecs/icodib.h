// One bitmap image of an icon or cursor: an info header whose height counts two images (the colour
// rows and, below them in the file, the 1-bit AND mask rows), a colour map for 8 bits or fewer, the
// colour rows and the mask rows, both stored bottom row first. Used by the icon and cursor reader
// (icofilt.cpp) for every entry that is not a PNG stream.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "codecs/icofilt.h"
#include "image/lmpixelformats.h"

namespace lumora {

class TStream;
class TLMBitmap;
class TLMMask;
class TIOParams;
struct TProgressRec;

// What a directory entry says about its image; a resource has no entry and takes these from its
// info header.
struct TIconEntryFacts {
  int Width = 0, Height = 0;  // the entry's bytes as stored, 0 standing for 256
  int ColorCount = 0;         // 0 for 256 colours or more
  int BitCount = 0;           // 0 when not given (always in cursors, whose entry holds the hot spot)
};

struct TIconDibOptions {
  bool Cursor = false;
  bool Native = false;  // icons: keep 1-bit, palette and 24-bit pixels as stored
  TRGB Background;      // what masked pixels of 4- and 8-bit images show; white also inverts 1-bit ones
  TIco256Check Check = TIco256Check::icIgnore;
  bool AnyWidthByte = false;  // some directory entry has a width other than 256 (the 256 check)
  bool HeaderOnly = false;
};

// The bits of a palette of `count` colours: the highest set bit's position, one more when other bits
// are set too (2 colours: 1 bit, 16: 4, 255: 8); 0 for none.
int BitsForColors(int count);

// Reads the bitmap at the stream's position into bitmap, params (size, bit depth, resolution,
// colour map) and mask. entry is none for a resource, which then records its size as the first of
// IcoSizes. Fails through FailCodec (run it inside GuardCodec); a short stream aborts progress
// "truncated" with the rows read so far and their mask.
void ReadIconDib(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 const std::optional<TIconEntryFacts>& entry, const TIconDibOptions& options,
                 std::unique_ptr<TLMMask>& mask);

}  // namespace lumora
