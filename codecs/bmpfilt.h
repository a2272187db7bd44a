// The BMP codec: reads device-independent bitmaps (the "BM" file header, or none for bitmaps kept
// as resources and inside icons, followed by an OS/2 core header or a Windows info header of any
// size, an optional palette and the rows: uncompressed at 1, 4, 8, 16, 24 and 32 bits, RLE4, RLE8
// or bit fields) and writes them at 1, 4, 8, 24 and 32 bits with the 12-, 40-, 64-, 108- or
// 124-byte header, uncompressed or run-length encoded.
//
// Neither entry raises for bad data: a missing signature, an unreadable header, a refused size or
// a failed allocation sets the abort flag of the progress record; truncated pixel data keeps the
// rows read so far. Exceptions of the stream itself pass through. Every call works on its own
// buffers, so calls on different threads may run at the same time.
#pragma once

#include <cstdint>
#include <memory>

namespace lumora {

class TStream;
class TLMBitmap;
class TLMMask;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

// A reader call's choices besides stream, target and record. The defaults are what loads through
// the dispatcher use (which takes ReadAlpha from BmpHandleAlpha); the icon reader sets the rest.
struct TBmpReadOptions {
  // Bytes of the bitmap from the stream's position on; 0 takes the file header's file size (or,
  // without a file header, the rest of the stream).
  std::int64_t MaxDataSize = 0;
  // Read the fourth byte of 32-bit pixels as alpha into the alpha mask.
  bool ReadAlpha = true;
  // The data starts with the info header (as IsResource says for the record).
  bool Headerless = false;
  // Fill the record only: allocate and decode nothing.
  bool HeaderOnly = false;
};

// Reads the bitmap at the stream's position into bitmap and params. A 32-bit bitmap with alpha
// values other than all 0 or all 255 hands its alpha to alphaMask (8 bits, the image's size).
void ReadBmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TBmpReadOptions& options, std::unique_ptr<TLMMask>& alphaMask);

// Writes bitmap with the encoding choices of params (BmpVersion, BmpCompression, BitsPerSample,
// SamplesPerPixel, DpiX/DpiY) and stores the palette written in params.ColorMap. handleAlpha writes
// an image with an alpha channel at 32 bits; otherwise the alpha is blended onto white. The bitmap
// itself is not changed.
void WriteBmpStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    bool handleAlpha);

// The entries of the dispatcher's codec table.
void LoadBmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void SaveBmpStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext& context);

}  // namespace lumora
