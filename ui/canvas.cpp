// The canvas over QPainter.
#include "ui/canvas.h"

#include <QFontMetrics>
#include <QPainter>
#include <QVector>
#include <cstdlib>

#include "platform/exceptions.h"
#include "ui/bitmapimage.h"

namespace lumora {

namespace {

// Turns drawing calls into QPainter operations, either on a platform bitmap's own memory or on a
// painter borrowed from the caller. Pen, brush and font live in plain fields that the Apply
// methods push to the painter just before use, so a changed field takes effect at the next call
// that draws with it. Text and outlines share the painter's pen, so a drawing method must apply
// what it needs and not rely on an earlier call. Pixel access bypasses the painter and works only
// on a canvas built over a bitmap.
QColor to_qcolor(TColor color) {
  const TColor rgb = ColorToRGB(color);
  return QColor(GetRValue(rgb), GetGValue(rgb), GetBValue(rgb));
}

QRect to_qrect(const TRect& rect) { return QRect(rect.Left, rect.Top, rect.Width(), rect.Height()); }

Qt::BrushStyle to_qt(TBrushStyle style) {
  switch (style) {
    case TBrushStyle::bsSolid: return Qt::SolidPattern;
    case TBrushStyle::bsClear: return Qt::NoBrush;
    case TBrushStyle::bsHorizontal: return Qt::HorPattern;
    case TBrushStyle::bsVertical: return Qt::VerPattern;
    case TBrushStyle::bsFDiagonal: return Qt::FDiagPattern;
    case TBrushStyle::bsBDiagonal: return Qt::BDiagPattern;
    case TBrushStyle::bsCross: return Qt::CrossPattern;
    case TBrushStyle::bsDiagCross: return Qt::DiagCrossPattern;
  }
  return Qt::SolidPattern;
}

// Dash patterns of one-pixel pens, in pixels on and off.
QVector<qreal> dash_pattern(TLMPen::TStyle style) {
  using enum TLMPen::TStyle;
  switch (style) {
    case psDash: return {18, 6};
    case psDot: return {3, 3};
    case psDashDot: return {9, 6, 3, 6};
    case psDashDotDot: return {9, 3, 3, 3, 3, 3};
    default: return {};
  }
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

QFont ToQFont(const TLMFont& font) {
  QFont result(QString::fromStdString(font.Name));
  // A negative height gives the character height directly; zero leaves Qt's default size in place.
  if (font.Height < 0) {
    result.setPixelSize(-font.Height);
  } else if (font.Height > 0) {
    // A positive height is the whole cell (ascent plus descent): scale the character height to it.
    result.setPixelSize(font.Height);
    const int cell = QFontMetrics(result).height();
    // With height 20 and a measured cell of 25 the size becomes 20 * 20 / 25 = 16. The lower bound
    // of 1 matters because Qt rejects a pixel size of zero.
    if (cell > 0) result.setPixelSize(std::max(1, font.Height * font.Height / cell));
  }
  result.setBold(font.Bold);
  result.setItalic(font.Italic);
  result.setUnderline(font.Underline);
  result.setStrikeOut(font.StrikeOut);
  if (font.Pitch == TLMFont::TPitch::fpFixed) {
    result.setFixedPitch(true);
    // The hint steers Qt towards a monospaced substitute when the named family is not available.
    result.setStyleHint(QFont::TypeWriter);
  }
  return result;
}

TRegion::TRegion(const TRect& rect) : FRegion(to_qrect(rect)) {}
void TRegion::Union(const TRect& rect) { FRegion += to_qrect(rect); }
void TRegion::Subtract(const TRect& rect) { FRegion -= to_qrect(rect); }
void TRegion::Intersect(const TRect& rect) { FRegion &= to_qrect(rect); }
bool TRegion::Contains(int x, int y) const { return FRegion.contains(QPoint(x, y)); }

TCanvas::TCanvas(TLMPlatformBitmap& bitmap) : TCanvas(bitmap, 1.0) {}

TCanvas::TCanvas(TLMPlatformBitmap& bitmap, double deviceScale) : FImage(WrapPlatformBitmap(bitmap)) {
  // An empty bitmap passes this check: FImage stays null and the painter is created but not begun.
  if (!bitmap.Empty() && bitmap.PixelFormat() != TPixelFormat::pf24bit &&
      bitmap.PixelFormat() != TPixelFormat::pf32bit)
    throw ELMException("A canvas draws only on 24- and 32-bit bitmaps");
  // Must come before begin, so that the painter scales its coordinates from the start: at 2.0, a
  // logical x of 10 lands on image column 20.
  if (!FImage.isNull()) FImage.setDevicePixelRatio(deviceScale);
  FOwnedPainter = std::make_unique<QPainter>();
  if (!FImage.isNull()) FOwnedPainter->begin(&FImage);
  FPainter = FOwnedPainter.get();
}

// The painter is not owned, so it must outlive the canvas. FImage stays null here, which makes
// Pixel return clNone and SetPixel do nothing.
TCanvas::TCanvas(QPainter& painter) : FPainter(&painter) {}

TCanvas::~TCanvas() = default;

void TCanvas::ApplyPen() {
  if (FPen.Style == TLMPen::TStyle::psClear) {
    FPainter->setPen(Qt::NoPen);
    return;
  }
  QPen pen(to_qcolor(FPen.Color));
  pen.setWidth(FPen.Width > 1 ? FPen.Width : 0);  // 0: the one-pixel cosmetic pen
  if (FPen.Width > 1) {
    pen.setCapStyle(Qt::RoundCap);
    pen.setJoinStyle(Qt::RoundJoin);
  }
  // Qt measures dashes in pen widths, so psDash at width 3 runs 54 pixels on and 18 off before the
  // round caps lengthen each dash. An empty pattern leaves the line solid.
  if (const auto dashes = dash_pattern(FPen.Style); !dashes.isEmpty()) pen.setDashPattern(dashes);
  FPainter->setPen(pen);
}

void TCanvas::ApplyBrush() {
  FPainter->setBrush(FBrush.Style == TBrushStyle::bsClear ? QBrush(Qt::NoBrush)
                                                          : QBrush(to_qcolor(FBrush.Color), to_qt(FBrush.Style)));
}

void TCanvas::ApplyFont() {
  FPainter->setFont(ToQFont(FFont));
  // Qt draws text in the pen's colour, so this replaces whatever ApplyPen set.
  FPainter->setPen(to_qcolor(FFont.Color));
}

void TCanvas::FillRect(const TRect& rect) {
  if (FBrush.Style == TBrushStyle::bsClear || rect.IsEmpty()) return;
  ApplyBrush();
  FPainter->fillRect(to_qrect(rect), FPainter->brush());
}

void TCanvas::Rectangle(const TRect& rect) {
  if (rect.IsEmpty()) return;
  FillRect(rect);
  if (FPen.Style == TLMPen::TStyle::psClear) return;
  ApplyPen();
  // FillRect has already painted the inside; without this, drawRect would fill it again with the
  // brush left on the painter.
  FPainter->setBrush(Qt::NoBrush);
  // An aliased outline of QRect(x, y, w, h) covers w + 1 columns: shrink by one to stay inside.
  FPainter->drawRect(QRect(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1));
}

void TCanvas::RoundRect(const TRect& rect, int cornerWidth, int cornerHeight) {
  if (rect.IsEmpty()) return;
  ApplyPen();
  ApplyBrush();
  // The corner arguments are full ellipse diameters while Qt takes radii: a corner width of 10
  // gives a radius of 5.
  FPainter->drawRoundedRect(QRectF(rect.Left, rect.Top, rect.Width() - 1, rect.Height() - 1),
                            cornerWidth / 2.0, cornerHeight / 2.0, Qt::AbsoluteSize);
}

// Draws one-pixel rings from the outside in and shrinks the caller's rect with each, so it ends up
// as the area inside the frame. A 10 by 10 rect with width 2 comes back as 6 by 6; the loop stops
// early once nothing is left.
void TCanvas::Frame3D(TRect& rect, TColor topLeft, TColor bottomRight, int width) {
  const QColor light = to_qcolor(topLeft), dark = to_qcolor(bottomRight);
  for (int i = 0; i < width && !rect.IsEmpty(); ++i) {
    // The light strips stop one pixel short, leaving the top-right and bottom-left corners to the
    // dark edges.
    FPainter->fillRect(QRect(rect.Left, rect.Top, rect.Width() - 1, 1), light);
    FPainter->fillRect(QRect(rect.Left, rect.Top, 1, rect.Height() - 1), light);
    FPainter->fillRect(QRect(rect.Right - 1, rect.Top, 1, rect.Height()), dark);
    FPainter->fillRect(QRect(rect.Left, rect.Bottom - 1, rect.Width(), 1), dark);
    rect = rect.Inflate(-1, -1);
  }
}

void TCanvas::MoveTo(int x, int y) { FPenPos = {x, y}; }

void TCanvas::LineTo(int x, int y) {
  const int dx = x - FPenPos.X, dy = y - FPenPos.Y;
  if (FPen.Style != TLMPen::TStyle::psClear && (dx != 0 || dy != 0)) {
    ApplyPen();
    // The end point belongs to the next line; step back one pixel along straight and 45-degree
    // lines (other slopes keep it: their last pixel is not on a whole-pixel step).
    const bool stepBack = dx == 0 || dy == 0 || std::abs(dx) == std::abs(dy);
    // From (0, 0), a line to (5, 0) ends at (4, 0) and one to (5, 5) at (4, 4), but one to (5, 2)
    // is drawn through to (5, 2).
    const QPoint end = stepBack ? QPoint(x - sign(dx), y - sign(dy)) : QPoint(x, y);
    FPainter->drawLine(QPoint(FPenPos.X, FPenPos.Y), end);
  }
  // The position moves even when nothing was drawn, so a clear pen still advances a chain of
  // lines.
  FPenPos = {x, y};
}

void TCanvas::GradientFillVertical(const TRect& rect, TColor top, TColor bottom) {
  if (rect.IsEmpty()) return;
  const TColor a = ColorToRGB(top), b = ColorToRGB(bottom);
  const int last = rect.Height() - 1;
  // A single row has last == 0 and takes the top colour, avoiding a division by zero. From 0 to
  // 200 over five rows, the steps are 0, 50, 100, 150 and 200.
  const auto mix = [last](int from, int to, int y) { return last == 0 ? from : from + (to - from) * y / last; };
  for (int y = 0; y <= last; ++y) {
    const QColor color(mix(GetRValue(a), GetRValue(b), y), mix(GetGValue(a), GetGValue(b), y),
                       mix(GetBValue(a), GetBValue(b), y));
    FPainter->fillRect(QRect(rect.Left, rect.Top + y, rect.Width(), 1), color);
  }
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  const QString qtext = QString::fromStdString(text);
  ApplyFont();
  const QFontMetrics metrics(FPainter->font());
  // Only a solid brush paints a background behind the text; any other style leaves the canvas
  // showing through.
  if (FBrush.Style == TBrushStyle::bsSolid)
    FPainter->fillRect(QRect(x, y, metrics.horizontalAdvance(qtext), metrics.height()),
                       to_qcolor(FBrush.Color));
  // The caller's y is the top of the text cell but drawText expects the baseline: y 10 with an
  // ascent of 12 draws at 22.
  FPainter->drawText(QPoint(x, y + metrics.ascent()), qtext);
}

TSize TCanvas::TextExtent(const std::string& text) {
  // Measures from FFont directly, so the painter's font and pen stay untouched.
  const QFontMetrics metrics(ToQFont(FFont));
  return {metrics.horizontalAdvance(QString::fromStdString(text)), metrics.height()};
}

void TCanvas::Draw(int x, int y, const TLMPlatformBitmap& bitmap) {
  Draw(x, y, WrapPlatformBitmap(bitmap));
}

void TCanvas::Draw(int x, int y, const QImage& image) {
  if (!image.isNull()) FPainter->drawImage(QPoint(x, y), image);
}

void TCanvas::StretchDraw(const TRect& rect, const TLMPlatformBitmap& bitmap) {
  if (bitmap.Empty() || rect.IsEmpty()) return;
  // The hint is saved and restored so that smoothing applies to this call alone.
  const bool smooth = FPainter->testRenderHint(QPainter::SmoothPixmapTransform);
  FPainter->setRenderHint(QPainter::SmoothPixmapTransform, true);
  FPainter->drawImage(to_qrect(rect), WrapPlatformBitmap(bitmap));
  FPainter->setRenderHint(QPainter::SmoothPixmapTransform, smooth);
}

void TCanvas::SetClipRect(const TRect& rect) { FPainter->setClipRect(to_qrect(rect), Qt::ReplaceClip); }

void TCanvas::IntersectClipRect(const TRect& rect) {
  // With no clip active there is nothing to intersect, so the rectangle itself becomes the clip.
  FPainter->setClipRect(to_qrect(rect), FPainter->hasClipping() ? Qt::IntersectClip : Qt::ReplaceClip);
}

void TCanvas::ExcludeClipRect(const TRect& rect) {
  // Subtraction needs a region to start from: without a clip, that is the whole device area.
  QRegion current = FPainter->hasClipping() ? FPainter->clipRegion()
                                            : QRegion(0, 0, FPainter->device()->width(), FPainter->device()->height());
  FPainter->setClipRegion(current - to_qrect(rect), Qt::ReplaceClip);
}

void TCanvas::SetClipRegion(const TRegion& region) { FPainter->setClipRegion(region.Region(), Qt::ReplaceClip); }

// Switching clipping off also makes hasClipping false, so the next intersect or exclude starts
// afresh instead of from the old region.
void TCanvas::ResetClip() { FPainter->setClipping(false); }

// Returns null outside the image or without one; callers must test for it. Coordinates count
// stored pixels, without the device scale.
std::uint8_t* TCanvas::PixelAddress(int x, int y) const {
  if (FImage.isNull() || x < 0 || y < 0 || x >= FImage.width() || y >= FImage.height()) return nullptr;
  // constScanLine: reading the address must not detach the image from the bitmap's memory.
  auto* row = const_cast<std::uint8_t*>(FImage.constScanLine(y));
  // The constructor admits only 24- and 32-bit images, so a pixel takes 3 or 4 bytes: column 10
  // starts at byte 30 or 40.
  return row + x * (FImage.depth() / 8);
}

TColor TCanvas::Pixel(int x, int y) const {
  const std::uint8_t* p = PixelAddress(x, y);
  // Bytes are stored blue, green, red, hence the reversed indexes.
  return p ? RGBColor(p[2], p[1], p[0]) : clNone;
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  if (std::uint8_t* p = PixelAddress(x, y)) {
    const TColor rgb = ColorToRGB(color);
    // A fourth byte, in 32-bit images, keeps its value.
    p[0] = GetBValue(rgb);
    p[1] = GetGValue(rgb);
    p[2] = GetRValue(rgb);
  }
}

}  // namespace lumora
