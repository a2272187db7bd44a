// The multi-page PCX (DCX) container: a 32-bit identifier, a table of page offsets ended by a zero
// entry, and the pages, each a complete PCX image (codecs/pcxfilt.h reads and writes them).
//
// Reading takes the page ImageIndex names (limited to the pages there are, and stored back) and
// reports the page count in ImageCount. Writing inserts one page at ImageIndex (appending when the
// index is at or beyond the count) into the DCX file that the stream holds from its position on, or
// starts a new file when nothing follows the position. A page table whose offsets point past the
// end of the data or into the table itself is refused, when reading and when writing (the stream is
// then left as it was). Neither entry raises for bad data; failures set the abort flag with their
// reason.
#pragma once

#include <cstdint>

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

// Reads page params.ImageIndex() of the DCX file at the stream's position, which has dataLength
// bytes (negative: the rest of the stream).
void ReadDcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress, bool headerOnly,
                   std::int64_t dataLength = -1);

// Inserts bitmap as page params.ImageIndex() (written by the PCX writer with params' choices).
void WriteDcxStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The entries of the dispatcher's codec table.
void LoadDcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void SaveDcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext& context);

}  // namespace lumora
