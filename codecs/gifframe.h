// One frame of a GIF stream, between the stream's index and what the reader and the composer make
// of it: its palette indexes decoded through the record's LZW hook, the record fields that the
// stream and the frame give, and the frame as an image of its own with its transparency mask.
//
// Failures are raised with FailCodec (codecs/lmcodecfailure.h); callers run inside GuardCodec.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "codecs/gifblocks.h"
#include "image/lmpixelformats.h"

namespace lumora {

class TStream;
class TLMBitmap;
class TLMMask;
class TIOParams;
struct TProgressRec;

namespace gif {

// Two colours, black then white: a frame drawn with them is a 1-bit picture.
bool IsBilevel(std::span<const TRGB> colors, int bits);

// A decoded frame. Colors has the 2^Bits entries its indexes refer to (see ImageColors).
struct TGifFrame {
  const TGifImage* Image = nullptr;
  std::vector<TRGB> Colors;
  int Bits = 0;
  std::vector<std::uint8_t> Indexes;  // Width × Height, row order

  bool Bilevel() const { return IsBilevel(Colors, Bits); }
  // The transparent index, or -1 when the frame has none.
  int TransparentIndex() const { return Image->Control.HasTransparency() ? Image->Control.TransparentIndex : -1; }
};

// Decodes image `frame` of the index from the stream through the record's decompression hook (the
// process-wide one when the record has none). Refuses a frame larger than the pixel limit or than
// its coded data could ever hold before it takes memory, and fails when the hook leaves the stream
// where the data starts (damaged data, or no hook).
TGifFrame DecodeFrame(TStream& stream, const TGifStreamIndex& index, int frame, const TIOParams& params);

// The fields every read sets from the stream: version, logical screen, aspect ratio, background,
// comments, frame count, resolution and samples.
void SetStreamParams(TIOParams& params, const TGifStreamIndex& index);
// The fields of one frame: position, size, delay, transparency, interlace, disposal, bits and
// colour map (the frame's colours; without a table of its own, the global one).
void SetFrameParams(TIOParams& params, const TGifStreamIndex& index, int frame);

// The pixel format a frame is read in: lm1g when bilevel, lm8p when the record asks for native
// pixels, else lm24RGB.
TLMPixelFormat FramePixelFormat(const TGifStreamIndex& index, int frame, const TIOParams& params);

// The read of one frame given the stream's index: the frame's fields in the record and, unless only
// the record is asked for, the frame as an image of its own size in its pixel format and (unless
// suppressed) the mask of its transparent index, none when no pixel has it. Reports progress 30 and
// 70 around the decoding.
struct TGifFrameRead {
  bool ParamsOnly = false;
  bool SuppressMask = false;
};
void ReadFrame(TStream& stream, const TGifStreamIndex& index, int frame, TLMBitmap& bitmap, TIOParams& params,
               TProgressRec& progress, const TGifFrameRead& how, std::unique_ptr<TLMMask>& mask);

}  // namespace gif
}  // namespace lumora
