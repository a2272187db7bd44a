// The PCX codec: reads packed single-plane files of 1, 2, 4 and 8 bits (the 8-bit ones with the
// 256-colour palette at their end), 1-bit files of 2 to 4 planes and 24-bit files of three 8-bit
// planes, run-length encoded or not; writes 1-, 4- and 8-bit single-plane and 24-bit three-plane
// files, run-length encoded unless PcxCompression is 0.
//
// Neither entry raises for bad data: a wrong manufacturer byte, an unknown encoding, a layout of
// bits and planes that is not one of the above, a cut header or cut pixel data, a refused size or a
// failed allocation sets the abort flag of the progress record with its reason (cut pixel data keeps
// the rows decoded before it). Exceptions of the stream itself pass through. Every call works on its
// own buffers, so calls on different threads may run at the same time.
#pragma once

#include <cstdint>

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

struct TPcxReadOptions {
  // Bytes of the PCX data from the stream's position on (the 256-colour palette is their last 768);
  // negative: the rest of the stream.
  std::int64_t DataLength = -1;
  // Fill the record only: allocate and decode nothing.
  bool HeaderOnly = false;
};

// Reads the PCX image at the stream's position into bitmap (lm1g for 1-bit single-plane files,
// lm24RGB otherwise) and params.
void ReadPcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TPcxReadOptions& options);

// Writes bitmap (any pixel format, read as its colours) with the choices of params (BitsPerSample,
// SamplesPerPixel, PcxVersion, PcxCompression, DpiX/DpiY); params.ColorMap becomes the palette
// written. The bitmap itself is not changed.
void WritePcxStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The entries of the dispatcher's codec table. Loading also accepts data that begins with the
// 12-byte "PCX2" stream header or the older 4-byte "PCX" and zero byte (a file copied from a stream).
void LoadPcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void SavePcxStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext& context);

}  // namespace lumora
