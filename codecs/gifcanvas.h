// The canvas of a composed GIF animation: frames drawn in turn on the logical screen, each frame's
// disposal method applied before the next one is drawn.
//
// Drawing frame i: first the disposal of frame i - 1 (2: its rectangle cleared to the background
// with alpha 0; 3: its rectangle restored from the copy taken just before it was drawn), then the
// canvas grows to the screen size frame i asks for (new area: the background, opaque), then, when
// frame i is to be restored afterwards, its rectangle is copied, and then its pixels replace the
// canvas's except where they hold the transparent index. So the copy restore-to-previous needs is
// what a viewer showed before the frame, and each step costs what the frame covers. Pixels no frame
// has covered are transparent; the canvas's alpha is the largest alpha any frame gave.
//
// The canvas is the logical screen (grown to the widest and tallest frame drawn) cut down to the
// right and bottom edges that the stream's frames reach, and it is refused above the pixel limit.
// Failures are raised with FailCodec (codecs/lmcodecfailure.h).
#pragma once

#include <cstdint>

#include "image/lmxbitmaps.h"
#include "platform/colors.h"
#include "platform/geometry.h"

namespace lumora::gif {

struct TGifStreamIndex;
struct TGifFrame;

class TGifCanvas {
public:
  explicit TGifCanvas(const TGifStreamIndex& index);

  // Frames drawn so far: frames 0 to Drawn() - 1.
  int Drawn() const { return FDrawn; }
  // lm24RGB with an alpha channel; empty until a frame has been drawn on a canvas of some size.
  const TLMBitmap& Image() const { return FImage; }
  std::int64_t Pixels() const { return std::int64_t{FImage.Width()} * FImage.Height(); }

  // Draws the next frame.
  void Draw(const TGifFrame& frame);

private:
  void Dispose();
  void Fit(int frameWidth, int frameHeight);
  void Save(const TRect& rect);
  void Paint(const TGifFrame& frame, const TRect& rect);

  TColor FBackground;
  int FScreenWidth, FScreenHeight;        // the logical screen, grown to the largest frame drawn
  int FReachWidth = 0, FReachHeight = 0;  // the right and bottom edges the frames reach
  TLMBitmap FImage;
  TLMBitmap FSaved;                       // the last frame's rectangle as it was before the frame
  TRect FPrevious;                        // the last frame's rectangle on the canvas
  std::uint8_t FPreviousDisposal = 0;
  int FDrawn = 0;
};

}  // namespace lumora::gif
