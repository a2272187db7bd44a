// The PNG codec over libpng: reads every PNG colour type and bit depth (interlaced or not) into
// lm1g, lm8g, lm16g, lm8p or lm24RGB with an alpha channel, and writes 1-bit gray, 8- or 16-bit
// gray, 8-bit palette (with a transparent entry), RGB or RGBA files. This layer supplies the stream
// callbacks and error handling, chooses libpng's transformations, moves rows between libpng and
// the image, and maps text chunks, bKGD, pHYs, tRNS, filters and compression level to and from
// TIOParams.
//
// Reading never raises for bad data: a corrupt or truncated file sets the abort flag and keeps the
// rows decoded so far (trailing compressed data alone is tolerated). Writing raises EInvalidGraphic
// ("Error on creating PNG") when libpng refuses; a short write sets the abort flag. Exceptions of
// the stream itself pass through. Every call has its own libpng objects and buffers.
#pragma once

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

inline constexpr const char* kPngWriteError = "Error on creating PNG";

// Reads the PNG at the stream's position into bitmap (and its alpha channel) and params;
// headerOnly fills params only. PngBackground keeps its value unless the file has a bKGD chunk.
// Without readTrailer the read ends with the last row: a PNG stream inside another file (an icon's
// image) may be given a length that ends before its closing chunks, which add nothing to the image.
void ReadPngStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   bool headerOnly = false, bool readTrailer = true);

// Writes bitmap (its alpha channel, when it has one, as transparency) with the encoding choices
// of params. The bitmap itself is not changed.
void WritePngStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The entries of the dispatcher's codec table; the load entry passes the view's background in
// and out through PngBackground.
void LoadPngStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void SavePngStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext& context);

}  // namespace lumora
