// The drawing surface of the views: a small canvas over QPainter with the toolkit's model of a
// pen, a brush and a font that are applied to each drawing call. A canvas paints either on a
// platform bitmap (24 or 32 bits per pixel; its memory is painted in place and pixels can be read
// back) or through a caller's painter (a widget's paint event; no pixel read-back).
//
// Geometry follows the toolkit: rectangles exclude their right and bottom edges, an outline of
// Rectangle(r) lies on the outermost pixels of r, LineTo leaves out its end point, and TextOut
// places the top of the text cell at y. Drawing is aliased (pixel-exact) except for text.
#pragma once

#include <QFont>
#include <QImage>
#include <QRegion>
#include <cstdint>
#include <memory>
#include <string>

#include "image/lmsettings.h"
#include "platform/colors.h"
#include "platform/geometry.h"
#include "platform/platformbitmap.h"

class QPainter;

namespace lumora {

// Brush styles: solid, none, and the hatch patterns (8-pixel period, lines in the brush colour, the
// surface left as it is between them).
enum class TBrushStyle : std::uint8_t {
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,  // lines from top-left to bottom-right
  bsBDiagonal,  // lines from bottom-left to top-right
  bsCross,
  bsDiagCross,
};

struct TBrush {
  TColor Color = clWhite;
  TBrushStyle Style = TBrushStyle::bsSolid;
};

// A clipping region: a union of rectangles.
class TRegion {
public:
  TRegion() = default;
  explicit TRegion(const TRect& rect);
  void Union(const TRect& rect);
  void Subtract(const TRect& rect);
  void Intersect(const TRect& rect);
  bool IsEmpty() const { return FRegion.isEmpty(); }
  bool Contains(int x, int y) const;
  const QRegion& Region() const { return FRegion; }

private:
  QRegion FRegion;
};

// The Qt font of a font description (a negative height is the character height in pixels, a
// positive one the whole cell). Views that draw many lines in one font resolve it once with this.
QFont ToQFont(const TLMFont& font);

class TCanvas {
public:
  explicit TCanvas(TLMPlatformBitmap& bitmap);
  // A canvas over a bitmap of deviceScale device pixels per unit: drawing is given in units (the
  // bitmap is Width() / deviceScale units wide) and rendered at the bitmap's full resolution, text
  // included. Pixel access stays in device pixels.
  TCanvas(TLMPlatformBitmap& bitmap, double deviceScale);
  explicit TCanvas(QPainter& painter);
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;
  ~TCanvas();

  TLMPen& Pen() { return FPen; }
  TBrush& Brush() { return FBrush; }
  TLMFont& Font() { return FFont; }

  // Shapes.
  void FillRect(const TRect& rect);                                  // brush only
  void Rectangle(const TRect& rect);                                 // pen outline, brush inside
  void RoundRect(const TRect& rect, int cornerWidth, int cornerHeight);
  // Two-colour bevel of `width` lines just inside rect (top-left, bottom-right); rect shrinks by it.
  void Frame3D(TRect& rect, TColor topLeft, TColor bottomRight, int width);
  void MoveTo(int x, int y);
  void LineTo(int x, int y);
  // Vertical gradient: the top row is `top`, the bottom row `bottom`, linear in between.
  void GradientFillVertical(const TRect& rect, TColor top, TColor bottom);

  // Text in Font; a solid brush fills the text cell first.
  void TextOut(int x, int y, const std::string& text);
  TSize TextExtent(const std::string& text);
  int TextWidth(const std::string& text) { return TextExtent(text).cx; }
  int TextHeight(const std::string& text) { return TextExtent(text).cy; }

  // Pictures.
  void Draw(int x, int y, const TLMPlatformBitmap& bitmap);
  void Draw(int x, int y, const QImage& image);
  // Scaled with smooth (halftone-like) filtering.
  void StretchDraw(const TRect& rect, const TLMPlatformBitmap& bitmap);

  // Clipping.
  void SetClipRect(const TRect& rect);
  void IntersectClipRect(const TRect& rect);
  void ExcludeClipRect(const TRect& rect);
  void SetClipRegion(const TRegion& region);
  void ResetClip();

  // Pixel access on bitmap canvases (outside the surface: clNone is read, writes are ignored).
  // Widget canvases read clNone.
  TColor Pixel(int x, int y) const;
  void SetPixel(int x, int y, TColor color);

  QPainter& Painter() { return *FPainter; }

private:
  void ApplyPen();
  void ApplyBrush();
  void ApplyFont();
  std::uint8_t* PixelAddress(int x, int y) const;

  QImage FImage;  // the bitmap's pixels, for canvases over a platform bitmap; outlives the painter
  std::unique_ptr<QPainter> FOwnedPainter;
  QPainter* FPainter;
  TLMPen FPen;
  TBrush FBrush;
  TLMFont FFont;
  TPoint FPenPos;
};

}  // namespace lumora
