// JPEG inside TIFF, through the JPEG reader: the strips and tiles of compression 7 (each a JPEG
// stream, completed by the page's JPEG tables), and old-style pages whose image is one JPEG
// interchange stream (tags 513 and 514).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/jpegfilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmfailure.h"
#include "io/lmioparams.h"
#include "platform/streams.h"

namespace lumora {

struct TTIFFReaderContext;

// Decodes the JPEG strips or tiles of one page into its bitmap.
class TTiffJpegDecoder {
public:
  TTiffJpegDecoder(const TTIFFReaderContext& context, bool native);

  // Decodes one strip or tile and copies its first rows × width pixels to (x, y) of target.
  // False, with the reason in failure, when the data is no JPEG stream; a stream that ends early
  // keeps the rows it had.
  bool Decode(std::span<const std::uint8_t> data, TLMBitmap& target, int x, int y, int width, int rows,
              TLMFailureInfo& failure);

private:
  TMemoryViewStream FTables;
  TJpegReadOptions FOptions;
  TIOParams FParams;
  TLMBitmap FScratch;
};

// For old-style pages whose strips or tiles hold bare scan data, with the tables in tags 519 to
// 521: the markers before a chunk of width × rows pixels that make it a JPEG stream (it still
// needs its end marker). Empty when the page lacks the tables.
std::vector<std::uint8_t> OldJpegChunkHeader(const TTIFFReaderContext& context, int width, int rows);

// Whether the page is old-style JPEG with an interchange stream (process below 2).
bool IsOldJpegPage(const TTIFFReaderContext& context);
// Reads an old-style JPEG page into bitmap: the image is whatever its JPEG stream holds.
void ReadOldJpegPage(TTIFFReaderContext& context, TStream& stream, TLMBitmap& bitmap, bool native);

}  // namespace lumora
