// Drawing frames on the canvas of a composed GIF animation.
#include "codecs/gifcanvas.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "codecs/gifblocks.h"
#include "codecs/gifframe.h"
#include "codecs/lmcodecfailure.h"
#include "codecs/lmdecodelimits.h"
#include "codecs/lmrowtransfer.h"

namespace lumora::gif {

namespace {

using enum TLMPixelFormat;

// Takes storage for a canvas or a copy of part of it, through the pixel limit.
void allocate(TLMBitmap& bitmap, int width, int height) {
  // The limit is checked before storage is taken, so an oversized size is refused before any
  // memory is used, and a failed allocation is raised separately as OutOfMemory.
  RequireDecodedSize(width, height);
  if (!bitmap.Allocate(width, height, lm24RGB))
    FailCodec(TLMFailure::OutOfMemory, "a canvas of " + std::to_string(width) + " x " + std::to_string(height));
}

}  // namespace

// Measures the reach over all images up front, not just those drawn so far, so the canvas limits
// are known before the first frame. Images with X 10, width 20 and X 0, width 25 give a reach of
// 30.
TGifCanvas::TGifCanvas(const TGifStreamIndex& index)
    : FBackground(TRGB2TColor(BackgroundColor(index))),
      FScreenWidth(index.Screen.Width),
      FScreenHeight(index.Screen.Height) {
  for (const TGifImage& image : index.Images) {
    FReachWidth = std::max(FReachWidth, image.X + image.Width);
    FReachHeight = std::max(FReachHeight, image.Y + image.Height);
  }
}

// The clip rectangle is taken after Fit because it depends on the canvas as grown for this frame.
// A part of the frame beyond the canvas is dropped, and a frame wholly outside leaves an empty
// rectangle that Save and Paint skip.
void TGifCanvas::Draw(const TGifFrame& frame) {
  const TGifImage& image = *frame.Image;
  Dispose();
  Fit(image.Width, image.Height);
  const TRect rect = IntersectRect(Bounds(image.X, image.Y, image.Width, image.Height),
                                   TRect{0, 0, FImage.Width(), FImage.Height()});
  // Must stay after Dispose, which may still need the copy taken for the preceding frame.
  FSaved.Clear();
  if (image.Control.Disposal() == kDisposeToPrevious) Save(rect);
  Paint(frame, rect);
  FPrevious = rect;
  FPreviousDisposal = image.Control.Disposal();
  ++FDrawn;
}

// Disposal values other than 2 and 3 leave the canvas as the frame left it.
void TGifCanvas::Dispose() {
  if (FPrevious.IsEmpty()) return;
  if (FPreviousDisposal == kDisposeToPrevious && !FSaved.IsEmpty()) {
    FSaved.CopyRectTo(FImage, 0, 0, FPrevious.Left, FPrevious.Top, FPrevious.Width(), FPrevious.Height(), true);
  } else if (FPreviousDisposal == kDisposeToBackground) {
    // FillRect takes inclusive corners while the rectangle excludes Right and Bottom, hence the -
    // 1: Left 10 and Right 30 fill columns 10 to 29.
    FImage.FillRect(FPrevious.Left, FPrevious.Top, FPrevious.Right - 1, FPrevious.Bottom - 1, FBackground);
    FImage.AlphaChannel().FillRect(FPrevious.Left, FPrevious.Top, FPrevious.Right - 1, FPrevious.Bottom - 1, 0);
  }
}

// The logical screen grows to hold the frame's size; the canvas follows as far as frames reach.
void TGifCanvas::Fit(int frameWidth, int frameHeight) {
  FScreenWidth = std::max(FScreenWidth, frameWidth);
  FScreenHeight = std::max(FScreenHeight, frameHeight);
  // With a screen 100 wide, frames reaching 60 need only 60 columns, while a frame at X 90 of
  // width 20 reaches 110 but is cut at 100.
  const int width = std::min(FScreenWidth, FReachWidth), height = std::min(FScreenHeight, FReachHeight);
  if (width == 0 || height == 0) return;
  if (FImage.IsEmpty()) {
    allocate(FImage, width, height);
    FImage.Fill(FBackground);
    FImage.AlphaChannel().Fill(0);
  } else if (width > FImage.Width() || height > FImage.Height()) {
    const int grownWidth = std::max(width, FImage.Width()), grownHeight = std::max(height, FImage.Height());
    RequireDecodedSize(grownWidth, grownHeight);
    FImage.Resize(grownWidth, grownHeight, FBackground, 255);
    // Success is judged by the resulting size, so a canvas that did not grow is never drawn on as
    // if it had.
    if (FImage.Width() != grownWidth || FImage.Height() != grownHeight)
      FailCodec(TLMFailure::OutOfMemory,
                "the canvas grown to " + std::to_string(grownWidth) + " x " + std::to_string(grownHeight));
  }
}

void TGifCanvas::Save(const TRect& rect) {
  if (rect.IsEmpty()) return;
  allocate(FSaved, rect.Width(), rect.Height());
  FImage.CopyRectTo(FSaved, rect.Left, rect.Top, 0, 0, rect.Width(), rect.Height(), true);
}

// Frame indexes are one byte each in rows of the image's full width, so the source start is worked
// out from the clipped rectangle: for an image at 5, 3 of width 10, canvas row 4 starts at index
// 10.
void TGifCanvas::Paint(const TGifFrame& frame, const TRect& rect) {
  if (rect.IsEmpty()) return;
  const TGifImage& image = *frame.Image;
  const TLMColorTable table = MakeColorTable(frame.Colors);
  const int transparent = frame.TransparentIndex();
  const int count = rect.Width();
  TLMBitmap& alpha = FImage.AlphaChannel();
  for (int y = rect.Top; y < rect.Bottom; ++y) {
    const std::uint8_t* indexes =
        frame.Indexes.data() + static_cast<std::size_t>(y - image.Y) * image.Width + (rect.Left - image.X);
    TRGB* colors = static_cast<TRGB*>(FImage.ScanLine(y)) + rect.Left;
    std::uint8_t* alphas = static_cast<std::uint8_t*>(alpha.ScanLine(y)) + rect.Left;
    // A negative value means no transparent index, so whole rows are converted at once and made
    // opaque.
    if (transparent < 0) {
      LookupIndexes(indexes, 8, table, colors, count);
      std::memset(alphas, 255, static_cast<std::size_t>(count));
      continue;
    }
    for (int x = 0; x < count; ++x) {
      // Skipping both writes keeps the colour and the alpha that earlier frames left here.
      if (indexes[x] == transparent) continue;
      colors[x] = table[indexes[x]];
      alphas[x] = 255;
    }
  }
  alpha.SetFull(false);
}

}  // namespace lumora::gif
