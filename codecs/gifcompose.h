// Composed reading of GIF animations: frame N as a viewer shows it, frames 0 to N drawn in turn on
// the canvas of codecs/gifcanvas.h (the logical screen as far as the frames reach, each frame's
// disposal applied before the next one, pixels no frame covered transparent). A stream with one
// frame gives that frame alone, at its own size.
//
// Showing every frame of an animation (the dialog's frame strip, playback) asks for frames 0, 1,
// 2, ... one load at a time. So that this costs one frame decode per frame and not N + 1, the last
// canvas composed from a file stays in a process-wide cache with the file's identity (device, inode,
// size and change times) and the stream's index; a load of a later frame of the same, unchanged file
// continues from it. What a load returns never depends on the cache: it continues exactly the state
// the composition had reached. Only loads through the built-in LZW decoder use it, and a small canvas
// at most; the cache is guarded by a lock, so loads on several threads may compose at once.
#pragma once

namespace lumora {

class TStream;
class TLMBitmap;
class TIOParams;
struct TProgressRec;
struct TLMCodecLoadContext;

// Loads frame params.ImageIndex() (the last frame for an index beyond it) composed, into bitmap with
// its transparency as context.AlphaMask (one frame) or as the bitmap's alpha channel (a composed
// canvas). The record holds the stream's fields and those of the frame, with the composed image
// described as one whole screen at the origin (disposal 2, position 0, the canvas's size).
void LoadComposedGif(TStream& stream, TLMBitmap& bitmap, TIOParams& params, TProgressRec& progress,
                     TLMCodecLoadContext& context);

}  // namespace lumora
