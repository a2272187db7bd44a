// The shared background painter of the views: fills an area in one of the TLMBackgroundStyle
// looks (plain and hatched fills, chessboard, diagonals, frames and shadows around an image
// rectangle, gradients, a blurred picture), then draws an optional wallpaper. The thumbnail view
// also paints each cell's background with it.
//
// The painter draws through the canvas; when the canvas paints on a 24- or 32-bit platform bitmap
// that is also passed as `dest`, the chessboard and the shadows work on its pixel rows directly.
#pragma once

#include <cstdint>

#include "image/lmtypes.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "platform/platformbitmap.h"
#include "ui/canvas.h"

namespace lumora {

class TLMBitmap;

// How a wallpaper covers the area (stored in form descriptions: never reorder).
enum class TLMWallpaperStyle : std::uint8_t { lmwoNormal, lmwoStretch, lmwoTile };

struct TLMBackgroundParams {
  TLMBackgroundStyle Style = TLMBackgroundStyle::lmbsSolid;
  TColor Color = clBtnFace;
  TRect Area;       // what is painted
  TRect ImageRect;  // the picture that the framing styles frame; "at least 2 × 2" to be framed
  TColor EndColor = clWhite;  // gradient end; chessboard's second colour with UseEndColor
  bool UseEndColor = false;   // false: the chessboard's second colour is the inverse of Color
  TBrushStyle ChessboardBrush = TBrushStyle::bsSolid;
  int ChessboardSize = 16;
  TLMBitmap* Wallpaper = nullptr;
  TLMWallpaperStyle WallpaperStyle = TLMWallpaperStyle::lmwoNormal;
  TLMBitmap* BlurredSource = nullptr;
  bool NoFrames = false;  // the framing styles become plain fills with Color
};

void PaintBackground(TCanvas& canvas, TBitmap* dest, const TLMBackgroundParams& params);

}  // namespace lumora
