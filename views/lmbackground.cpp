// The background painter, one small routine per style.
#include "views/lmbackground.h"

#include <array>
#include <cmath>

#include "image/lmblur.h"
#include "image/lmxbitmaps.h"
#include "ui/bitmapdraw.h"

namespace lumora {

namespace {

using enum TLMBackgroundStyle;

// Paints a view's background in two steps: PaintBackground picks a routine by style, then lays the
// optional wallpaper over the result. Plain fills, outlines and gradients go through the canvas,
// whose pen and brush the helpers overwrite and leave changed. The chessboard and the shadows
// prefer the pixel rows of the destination bitmap. Shadows darken what is already there, so the
// area is filled before they run.
constexpr TColor kCroppedFrameColor = 0x808080;
constexpr TColor kPhotoGradientTop = 0xB0B0B0;

// ColorToRGB comes first so that the XOR flips real channel values and not a system colour's
// index; 0x808080 becomes 0x7F7F7F.
TColor inverse(TColor color) { return ColorToRGB(color) ^ 0xFFFFFF; }

bool frames_image(const TRect& image) { return image.Width() >= 2 && image.Height() >= 2; }

// Pixel (x, y) of a 24- or 32-bit destination bitmap; null outside it or for other layouts.
std::uint8_t* pixel_at(TBitmap* dest, int x, int y) {
  // The bounds check lets callers walk past the bitmap's edges, as the shadow bands do near a
  // border, and simply get null there.
  if (!dest || dest->Empty() || x < 0 || y < 0 || x >= dest->Width() || y >= dest->Height()) return nullptr;
  if (dest->PixelFormat() == TPixelFormat::pf24bit) return dest->ScanLine(y) + x * 3;
  if (dest->PixelFormat() == TPixelFormat::pf32bit) return dest->ScanLine(y) + x * 4;
  return nullptr;
}

// Multiplies the three channels of a pixel by factor (truncating), in the bitmap or on the canvas.
void darken(TCanvas& canvas, TBitmap* dest, int x, int y, double factor) {
  // The cast drops the fraction: 200 times 0.868 is 173.6 and is stored as 173.
  const auto scale = [factor](std::uint8_t v) { return static_cast<std::uint8_t>(v * factor); };
  // When the bitmap gives no address, the pixel goes through the canvas instead. A widget canvas
  // reads clNone, so nothing is darkened there. The fourth byte of a 32-bit pixel is left alone.
  if (std::uint8_t* p = pixel_at(dest, x, y)) {
    p[0] = scale(p[0]), p[1] = scale(p[1]), p[2] = scale(p[2]);
  } else if (const TColor c = canvas.Pixel(x, y); c != clNone) {
    canvas.SetPixel(x, y, RGBColor(scale(GetRValue(c)), scale(GetGValue(c)), scale(GetBValue(c))));
  }
}

void fill(TCanvas& canvas, const TRect& area, TColor color, TBrushStyle style = TBrushStyle::bsSolid) {
  canvas.Brush() = {color, style};
  canvas.FillRect(area);
}

// Callers pass the image rectangle inflated by one: a picture spanning 10 to 20 gets its lines at
// 9 and 20, both outside it because 20 is already excluded. The clear brush keeps the inside
// untouched.
void outline(TCanvas& canvas, const TRect& rect, TColor color) {
  canvas.Pen() = TLMPen{color, 1, TLMPen::TStyle::psSolid};
  canvas.Brush().Style = TBrushStyle::bsClear;
  canvas.Rectangle(rect);
}

void paint_chessboard(TCanvas& canvas, TBitmap* dest, const TLMBackgroundParams& p, const TRect& area) {
  // At least 1, since the size is both a divisor and the step of the loops below.
  const int size = std::max(p.ChessboardSize, 1);
  const TColor colors[2] = {p.UseEndColor ? ColorToRGB(p.EndColor) : inverse(p.Color), ColorToRGB(p.Color)};
  // Rows are written as three-byte TRGB values, so only a solid brush on a 24-bit bitmap
  // qualifies; anything else is drawn square by square through the canvas.
  const bool direct = p.ChessboardBrush == TBrushStyle::bsSolid && dest &&
                      dest->PixelFormat() == TPixelFormat::pf24bit;
  if (direct) {
    // Clipping keeps the writes inside the bitmap, while squares are still counted from area's own
    // corner, so the pattern does not shift when area starts off the bitmap.
    const TRect clipped = IntersectRect(area, {0, 0, dest->Width(), dest->Height()});
    const std::array<TRGB, 2> rgb = {TColor2TRGB(colors[0]), TColor2TRGB(colors[1])};
    for (int y = clipped.Top; y < clipped.Bottom; ++y) {
      auto* line = reinterpret_cast<TRGB*>(dest->ScanLine(y));
      const int row = (y - area.Top) / size;
      // With size 16, the pixel 20 right of and 5 below the corner is in row 0, column 1; the odd
      // sum picks colors[1], which is Color. The corner square takes colors[0].
      for (int x = clipped.Left; x < clipped.Right; ++x) line[x] = rgb[static_cast<std::size_t>((row + (x - area.Left) / size) & 1)];
    }
    return;
  }
  // Squares at the right and bottom edges are cut to area, so a size that does not divide it
  // evenly never paints outside.
  for (int top = area.Top, row = 0; top < area.Bottom; top += size, ++row)
    for (int left = area.Left, column = 0; left < area.Right; left += size, ++column)
      fill(canvas, IntersectRect({left, top, left + size, top + size}, area), colors[(row + column) & 1],
           p.ChessboardBrush);
}

// Darkening bands below and right of the image rectangle, fading with the distance from it.
void paint_drop_shadow(TCanvas& canvas, TBitmap* dest, const TRect& image) {
  for (int j = 0; j < 6; ++j) {
    // The factor grows from about 0.20 at j = 0, next to the picture, to about 0.87 at j = 5, so
    // the shadow is darkest at the picture's edge.
    const double f = std::exp(-0.1 - (6.0 - j) * (6.0 - j) / 24.0);
    for (int y = image.Top + 6; y <= image.Bottom + j; ++y) darken(canvas, dest, image.Right + j, y, f);
    // Ends one pixel before the column of the same j, which already covers the corner; otherwise
    // corner pixels would be darkened twice.
    for (int x = image.Left + 6; x <= image.Right + j - 1; ++x) darken(canvas, dest, x, image.Bottom + j, f);
  }
}

// A blurred copy of the image rectangle, 5 pixels larger on every side, darkens what lies around
// the picture.
void paint_soft_shadow(TBitmap& dest, const TRect& image) {
  // One more than the picture's size, because the loops below run up to and including Right + 5.
  // For a picture from 0 to 100, w is 101, the mask is 111 wide and the last index read is 110.
  const int w = image.Right - image.Left + 1, h = image.Bottom - image.Top + 1;
  TLMBitmap mask;
  mask.SetLocation(TLMLocation::lmMemory);
  // If the mask cannot be allocated, the shadow is left out and the filled background stays.
  if (!mask.Allocate(w + 10, h + 10, TLMPixelFormat::lm8g)) return;
  mask.Fill(0.0);
  mask.FillRect(5, 5, w + 6, h + 6, 255.0);
  GaussianBlur(mask, 2.5);
  for (int y = std::max(image.Top - 5, 0); y <= std::min(image.Bottom + 5, dest.Height() - 1); ++y) {
    const auto* maskRow = static_cast<const std::uint8_t*>(mask.ScanLine(y - image.Top + 5));
    for (int x = std::max(image.Left - 5, 0); x <= std::min(image.Right + 5, dest.Width() - 1); ++x) {
      // The picture's own pixels are skipped; only its surroundings are darkened.
      if (x >= image.Left && x < image.Right && y >= image.Top && y < image.Bottom) continue;
      if (std::uint8_t* p = pixel_at(&dest, x, y)) {
        // Mask values turn into the share of the colour that remains: 0 keeps the pixel, 255 makes
        // it black and 51 leaves 80 percent.
        const double keep = 1.0 - maskRow[x - image.Left + 5] / 255.0;
        p[0] = static_cast<std::uint8_t>(p[0] * keep);
        p[1] = static_cast<std::uint8_t>(p[1] * keep);
        p[2] = static_cast<std::uint8_t>(p[2] * keep);
      }
    }
  }
}

void paint_wallpaper(TCanvas& canvas, const TLMBackgroundParams& p) {
  TLMBitmap& wallpaper = *p.Wallpaper;
  // This also protects the tiling below, whose loops step by the picture's size and would never
  // end with a size of zero.
  if (wallpaper.IsEmpty()) return;
  // Rendered once into a platform bitmap, which the canvas then places, stretches or repeats.
  TBitmap picture(wallpaper.Width(), wallpaper.Height(), TPixelFormat::pf24bit);
  wallpaper.RenderToTBitmap(picture, 0, 0, wallpaper.Width(), wallpaper.Height(), 0, 0, wallpaper.Width(),
                            wallpaper.Height(), false);
  switch (p.WallpaperStyle) {
    case TLMWallpaperStyle::lmwoNormal: canvas.Draw(0, 0, picture); break;
    case TLMWallpaperStyle::lmwoStretch: canvas.StretchDraw(Bounds(0, 0, p.Area.Width(), p.Area.Height()), picture); break;
    case TLMWallpaperStyle::lmwoTile:
      for (int y = 0; y < p.Area.Bottom; y += picture.Height())
        for (int x = 0; x < p.Area.Right; x += picture.Width()) canvas.Draw(x, y, picture);
      break;
  }
}

}  // namespace

void PaintBackground(TCanvas& canvas, TBitmap* dest, const TLMBackgroundParams& p) {
  const TRect& area = p.Area;
  const TRect& image = p.ImageRect;
  // NoFrames reduces just these three styles to a plain fill with Color; lmbsPhotoLike keeps its
  // outline.
  const bool framing = p.Style == lmbsCropped || p.Style == lmbsCropShadow || p.Style == lmbsSoftShadow;
  const TLMBackgroundStyle style = framing && p.NoFrames ? lmbsSolid : p.Style;
  switch (style) {
    case lmbsSolid: fill(canvas, area, p.Color); break;
    // Hatching draws only its lines, so whatever the surface held before remains visible between
    // them.
    case lmbsHorizontal: fill(canvas, area, p.Color, TBrushStyle::bsHorizontal); break;
    case lmbsVertical: fill(canvas, area, p.Color, TBrushStyle::bsVertical); break;
    case lmbsFDiagonal: fill(canvas, area, p.Color, TBrushStyle::bsFDiagonal); break;
    case lmbsBDiagonal: fill(canvas, area, p.Color, TBrushStyle::bsBDiagonal); break;
    case lmbsCross: fill(canvas, area, p.Color, TBrushStyle::bsCross); break;
    case lmbsDiagCross: fill(canvas, area, p.Color, TBrushStyle::bsDiagCross); break;
    case lmbsChessboard: paint_chessboard(canvas, dest, p, area); break;
    case lmbsDiagonals:
      fill(canvas, area, p.Color);
      canvas.Pen() = TLMPen{inverse(p.Color), 1, TLMPen::TStyle::psSolid};
      canvas.MoveTo(area.Left, area.Top);
      canvas.LineTo(area.Right, area.Bottom);
      canvas.MoveTo(area.Left, area.Bottom - 1);
      // LineTo omits its end point, so the target lies one step beyond the corner and the last
      // pixel drawn is (Right - 1, Top).
      canvas.LineTo(area.Right, area.Top - 1);
      break;
    case lmbsCropped:
      // Color is not used here, unlike in the NoFrames case, which fills with it.
      fill(canvas, area, clBtnFace);
      // The styled (themed) look: a thin grey line just outside the picture.
      if (frames_image(image)) outline(canvas, image.Inflate(1, 1), kCroppedFrameColor);
      break;
    case lmbsCropShadow:
      fill(canvas, area, p.Color);
      if (frames_image(image)) paint_drop_shadow(canvas, dest, image);
      break;
    case lmbsGradient: canvas.GradientFillVertical(area, p.Color, p.EndColor); break;
    case lmbsSoftShadow:
      // Needs the destination's pixels; the views always pass them.
      if (!dest) break;
      fill(canvas, area, p.Color);
      if (frames_image(image)) paint_soft_shadow(*dest, image);
      break;
    case lmbsPhotoLike:
      // The gradient always starts from the fixed grey; Color matters only as a chessboard colour
      // inside the picture's rectangle.
      canvas.GradientFillVertical(area, kPhotoGradientTop, p.EndColor);
      if (image.IsEmpty()) break;
      outline(canvas, image.Inflate(1, 1), clBlack);
      paint_chessboard(canvas, dest, p, image);
      break;
    case lmbsBlurredImage:
      // A missing or empty blurred picture falls back to a plain fill, so the area is still
      // painted.
      if (p.BlurredSource && !p.BlurredSource->IsEmpty())
        DrawToCanvas(*p.BlurredSource, canvas, area.Left, area.Top);
      else
        fill(canvas, area, p.Color);
      break;
  }
  // Runs after every style, so the wallpaper covers frames and shadows where they overlap.
  if (p.Wallpaper) paint_wallpaper(canvas, p);
}

}  // namespace lumora
