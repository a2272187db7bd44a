// The GIF codec: reads GIF87a and GIF89a streams frame by frame or composed as a viewer shows an
// animation (codecs/gifcompose.h), and writes an image as a GIF of one frame with a global colour
// table from the colour quantizer, transparency for an alpha channel, optional interlacing and a
// comment extension. The LZW coding is reached only through the record's hooks (codecs/giflzw.h);
// GIF can be read exactly while the process-wide decompression hook is set, and written while the
// compression hook is.
//
// Nothing here raises for bad data: a stream that is not GIF, a damaged or refused frame, a size
// above the pixel limit or beyond what the data can hold sets the abort flag of the progress record
// with the reason. A frame whose data simply ends early keeps what was decoded. Exceptions of the
// stream itself pass through. The reader and writer keep no state between calls; composed reading
// keeps its last canvas in a locked cache, so calls on different threads may run at the same time.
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

struct TGifReadOptions {
  bool SuppressMask = false;  // hand back no transparency mask
  bool ParamsOnly = false;    // fill the record only: allocate and decode nothing
};

// Reads frame params.ImageIndex() of the stream at its position on its own: the GIF fields of the
// record (the stream's and that frame's) and the frame's pixels into bitmap at the frame's size
// (lm1g for a black-and-white frame, lm8p with IsNativePixelFormat, else lm24RGB), its transparent
// index as mask (none when no pixel has it). Returns the number of frames of the stream; a frame
// index beyond them gives no image and no failure.
int ReadGifFrame(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                 const TGifReadOptions& options, std::unique_ptr<TLMMask>& mask);

// Writes bitmap as a GIF of one frame with the choices of params: GifVersion, BitsPerSample (1 to 8
// bits of colour table), GifInterlaced, GifXPos/GifYPos, GifDelayTime, GifDisposal, the transparent
// colour (GifHasTranspColor, GifTranspColor; an alpha channel makes pixels that are not opaque
// transparent), GifBackground and GifComments. The bitmap is not changed.
void WriteGifFrame(TStream& stream, const TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress);

// The entries of the dispatcher's codec table. Loads compose frame params.ImageIndex() unless
// params.GifRawFrame asks for the frame alone; a frame that the stream does not hold fails then.
void LoadGifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   TLMCodecLoadContext& context);
void SaveGifStream(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                   const TLMCodecSaveContext& context);
// Image descriptors of the stream, without decoding; 0 for a stream that is not GIF.
int CountGifFrames(TStream& stream);
// Whether the process-wide LZW hooks are set.
bool GifReadable();
bool GifWritable();

}  // namespace lumora
