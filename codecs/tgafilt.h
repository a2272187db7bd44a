// The Targa codec: reads image types 1 (colour-mapped), 2 (true colour) and 3 (gray) and their
// run-length forms 9, 10 and 11 at 1, 4, 8, 15, 16, 24 and 32 bits per pixel, in every origin
// (bottom-up, top-down, right-to-left), with the image ID and the TGA 2.0 footer and extension area
// (author, date, job name, key colour, aspect ratio, gamma); writes 1-bit gray, 4- and 8-bit
// colour-mapped, 8-bit gray, 24-bit and 32-bit (with alpha) files, run-length encoded on request.
//
// Neither entry raises for bad data: an unknown image type or depth, a cut header, a colour map that
// overruns the colours the pixels can address, a refused size or a failed allocation sets the abort
// flag of the progress record with its reason. Pixel data that ends early keeps the rows decoded so
// far (the rest black) and is not a failure. Exceptions of the stream itself pass through. Every call
// works on its own buffers, so calls on different threads may run at the same time.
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

struct TTgaReadOptions {
  // Bytes of the file from the stream's position on (its footer is the last 26 of them); negative:
  // the rest of the stream.
  std::int64_t DataLength = -1;
  // Read no alpha values: the image is opaque.
  bool IgnoreAlpha = false;
  // Fill the record only: allocate and decode nothing.
  bool HeaderOnly = false;
};

// Reads the file at the stream's position into bitmap (lm1g for 1-bit files, lm24RGB otherwise)
// and params. Alpha values (32-bit pixels or colour maps, gray pixels with an alpha byte) go to
// alphaMask unless every one of them is 0.
void ReadTgaStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TTgaReadOptions& options, std::unique_ptr<TLMMask>& alphaMask);

// Writes bitmap (any pixel format, read as its colours) with the choices of params
// (BitsPerSample, SamplesPerPixel, TgaCompressed, TgaGrayLevel, TgaImageId, TgaXPos/TgaYPos and the
// extension fields); alpha, when given, makes a 32-bit file. params.TgaCompressed and ColorMap are
// updated to what was written. The bitmap itself is not changed.
void WriteTgaStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                    const TLMBitmap* alpha);

// The entries of the dispatcher's codec table.
void LoadTgaStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void SaveTgaStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext& context);

}  // namespace lumora
