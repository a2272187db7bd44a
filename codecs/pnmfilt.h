// The portable anymap codec: reads bitmaps, graymaps and pixmaps in their text forms (P1, P2, P3)
// and binary forms (P4, P5, P6) with any maximum sample value up to 65535, and writes the binary
// forms: P4 for 1-bit images, P5 for gray, P6 for colour, with 8- or 16-bit samples.
//
// Reading: P1 and P4 give lm1g; P2, P3 and 8-bit P5 and P6 give lm24RGB (gray in all three channels
// for graymaps); 16-bit P5 and P6 give lm16g and lmRGB48 when the record asks for native pixels,
// else lm24RGB. Samples are scaled to the target's range, round(value / maximum × range), and values
// above the maximum read as the maximum; only the 16-bit samples of P6 are taken as stored (their
// high byte for a 24-bit target). Comments of the header go to PxmComments, one item each.
//
// Neither entry raises for bad data: a bad header or a refused size sets the abort flag of the
// progress record before anything is allocated; a file that ends early keeps the rows (binary) or
// pixels (text) read so far and fails "truncated". Exceptions of the stream itself pass through.
// Every call works on its own buffers, so calls on different threads may run at the same time.
#pragma once

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;
struct TLMCodecSaveContext;

// Reads the anymap at the stream's position into bitmap and params; headerOnly fills params only.
void ReadAnymapStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      bool headerOnly = false);

// Writes bitmap in the binary form its pixel format and the record's BitsPerSample and
// SamplesPerPixel choose, with the comments of params.PxmComments. keepWideSamples writes lmRGB48
// and lm16g images with their 16-bit samples; otherwise every image but a 1-bit one is written as
// its 24-bit colours. The bitmap itself is not changed.
void WriteAnymapStream(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                       bool keepWideSamples);

// The entries of the dispatcher's codec table; saving to a file keeps 16-bit samples.
void LoadAnymapStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      TLMCodecLoadContext& context);
void SaveAnymapStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                      const TLMCodecSaveContext& context);

}  // namespace lumora
