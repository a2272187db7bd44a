// The canvas over QPainter, drawing on platform bitmaps: shapes with the toolkit's edge rules,
// hatch brushes, lines, gradients, text, clipping, pixel access, pictures of every platform layout
// (wrapped without copying) and TLMBitmap images handed to the canvas.
#include "ui/canvas.h"

#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <vector>

#include "image/lmxbitmaps.h"
#include "platform/exceptions.h"
#include "ui/bitmapdraw.h"
#include "ui/bitmapimage.h"
#include "ui/checkbox.h"

namespace lumora {
namespace {

// The tests paint on small bitmaps prefilled with one background colour and then read pixels back,
// comparing either the whole surface with a predicate over (x, y) or single samples where a font,
// style or curve decides the exact shape. TSurface keeps the bitmap and its canvas together.
// Colours hold red in the lowest byte, and the background has three different channel values, so a
// swap of red and blue shows as a mismatch. Hatch styles run from a table whose rows bring their
// own predicate over a map of inked pixels.
constexpr TColor kPaper = 0x102030;  // RGB(0x30, 0x20, 0x10)
constexpr TColor kInk = 0x00C0FF;

// A 24-bit bitmap filled with kPaper and a canvas on it.
struct TSurface {
  explicit TSurface(int width = 16, int height = 16) : Bitmap(width, height, TPixelFormat::pf24bit) {
    Canvas = std::make_unique<TCanvas>(Bitmap);
    Canvas->Brush() = {kPaper, TBrushStyle::bsSolid};
    Canvas->FillRect({0, 0, width, height});
  }
  TColor At(int x, int y) const { return Canvas->Pixel(x, y); }
  // Every pixel equals expected(x, y).
  ::testing::AssertionResult Is(const std::function<TColor(int x, int y)>& expected) const {
    // The scan stops at the first mismatch and reports it. Comparing the whole surface also
    // catches paint that strays outside the expected shape.
    for (int y = 0; y < Bitmap.Height(); ++y)
      for (int x = 0; x < Bitmap.Width(); ++x)
        if (At(x, y) != expected(x, y))
          return ::testing::AssertionFailure() << std::hex << "pixel (" << std::dec << x << ", " << y << ") is "
                                               << std::hex << At(x, y) << " instead of " << expected(x, y);
    return ::testing::AssertionSuccess();
  }

  TBitmap Bitmap;
  // Declared after Bitmap, so it is destroyed first: the canvas paints on Bitmap's pixels and must
  // not outlive them.
  std::unique_ptr<TCanvas> Canvas;
};

TEST(Canvas, RectanglesExcludeTheirRightAndBottomEdges) {
  TSurface s;
  s.Canvas->Brush() = {kInk, TBrushStyle::bsSolid};
  s.Canvas->FillRect({2, 3, 6, 5});
  EXPECT_TRUE(s.Is([](int x, int y) { return x >= 2 && x < 6 && y >= 3 && y < 5 ? kInk : kPaper; }));

  TSurface outlined;
  outlined.Canvas->Pen() = TLMPen{clRed, 1, TLMPen::TStyle::psSolid};
  outlined.Canvas->Brush() = {kInk, TBrushStyle::bsSolid};
  outlined.Canvas->Rectangle({2, 2, 8, 6});
  EXPECT_TRUE(outlined.Is([](int x, int y) {
    // The outline lies inside the rectangle: right 8 and bottom 6 put its far sides on column 7
    // and row 5, which leaves columns 3 to 6 and rows 3 to 4 to the brush.
    if (x < 2 || x >= 8 || y < 2 || y >= 6) return kPaper;
    return x == 2 || x == 7 || y == 2 || y == 5 ? clRed : kInk;
  }));

  TSurface framed;
  framed.Canvas->Pen() = TLMPen{clRed, 1, TLMPen::TStyle::psSolid};
  framed.Canvas->Brush().Style = TBrushStyle::bsClear;
  framed.Canvas->Rectangle({0, 0, 4, 4});
  EXPECT_EQ(framed.At(1, 1), kPaper);
  EXPECT_EQ(framed.At(3, 3), clRed);
}

TEST(Canvas, RoundedRectanglesCutTheirCorners) {
  TSurface s(12, 12);
  s.Canvas->Pen() = TLMPen{clRed, 1, TLMPen::TStyle::psSolid};
  s.Canvas->Brush() = {kInk, TBrushStyle::bsSolid};
  s.Canvas->RoundRect({1, 1, 11, 11}, 6, 6);
  // The rectangle covers pixels 1 to 10. The samples at 6 lie in the middle of a side, so they do
  // not depend on how the curve is rasterised.
  EXPECT_EQ(s.At(1, 1), kPaper);  // the corner is cut
  EXPECT_EQ(s.At(6, 1), clRed);   // straight edges lie on the outermost pixels
  EXPECT_EQ(s.At(10, 6), clRed);
  EXPECT_EQ(s.At(6, 6), kInk);
  EXPECT_EQ(s.At(11, 6), kPaper);
}

TEST(Canvas, Frame3DDrawsTheBevelAndShrinksTheRectangle) {
  TSurface s(6, 6);
  TRect rect{0, 0, 6, 6};
  s.Canvas->Frame3D(rect, clWhite, clBlack, 1);
  // The rectangle is changed in place, one pixel in from each side, so a second call with it would
  // draw the next bevel inside the first.
  EXPECT_EQ(rect, (TRect{1, 1, 5, 5}));
  EXPECT_EQ(s.At(0, 0), clWhite);
  EXPECT_EQ(s.At(4, 0), clWhite);
  EXPECT_EQ(s.At(5, 0), clBlack);  // the top-right corner belongs to the dark side
  EXPECT_EQ(s.At(0, 5), clBlack);
  EXPECT_EQ(s.At(2, 2), kPaper);
}

// ---- hatch brushes -------------------------------------------------------------------------------------

using TInk = std::vector<std::vector<bool>>;  // [y][x]: the pixel has the brush colour

struct THatchCase {
  // Becomes the suffix of the test's name, so it must be unique in the table and made of letters,
  // digits or underscores.
  const char* Name;
  TBrushStyle Style;
  std::function<bool(const TInk&)> Holds;
};

// The range checks come before the index, so callers may probe past the edge; a position outside
// counts as not inked.
bool inked(const TInk& ink, int x, int y) { return x >= 0 && y >= 0 && x < 16 && y < 16 && ink[y][x]; }
int count_full_rows(const TInk& ink) {
  int rows = 0;
  for (int y = 0; y < 16; ++y) rows += std::all_of(ink[y].begin(), ink[y].end(), [](bool b) { return b; });
  return rows;
}
int count_full_columns(const TInk& ink) {
  int columns = 0;
  for (int x = 0; x < 16; ++x) {
    bool full = true;
    for (int y = 0; y < 16; ++y) full = full && ink[y][x];
    columns += full;
  }
  return columns;
}
// Every inked pixel continues along (dx, dy) inside the area.
bool lines_along(const TInk& ink, int dx, int dy) {
  // A pixel whose neighbour falls outside the area is accepted, or else each line would fail where
  // it leaves the surface. This alone would also accept an empty map, so the table pairs it with a
  // pixel count.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (ink[y][x] && x + dx >= 0 && x + dx < 16 && y + dy >= 0 && y + dy < 16 && !ink[y + dy][x + dx]) return false;
  return true;
}
int count(const TInk& ink) {
  int n = 0;
  for (const auto& row : ink) n += static_cast<int>(std::count(row.begin(), row.end(), true));
  return n;
}

// With a line every 8 pixels a 16 × 16 area holds two full rows or columns, 2 × 16 = 32 pixels. A
// diagonal pattern inks two pixels in each of the 16 rows, again 32. The cross styles overlap
// where their lines meet, so they are checked by their lines instead of an exact count.
const THatchCase kHatchCases[] = {
    {"Horizontal", TBrushStyle::bsHorizontal, [](const TInk& i) { return count_full_rows(i) == 2 && count(i) == 32; }},
    {"Vertical", TBrushStyle::bsVertical, [](const TInk& i) { return count_full_columns(i) == 2 && count(i) == 32; }},
    {"FDiagonal", TBrushStyle::bsFDiagonal, [](const TInk& i) { return lines_along(i, 1, 1) && count(i) == 32; }},
    {"BDiagonal", TBrushStyle::bsBDiagonal, [](const TInk& i) { return lines_along(i, 1, -1) && count(i) == 32; }},
    {"Cross", TBrushStyle::bsCross, [](const TInk& i) { return count_full_rows(i) == 2 && count_full_columns(i) == 2; }},
    {"DiagCross", TBrushStyle::bsDiagCross,
     [](const TInk& i) {
       // lines_along cannot be used here, because a pixel of one diagonal need not continue along
       // the other. A run of three pixels in each direction is looked for instead.
       bool down = false, up = false;
       for (int y = 0; y < 16; ++y)
         for (int x = 0; x < 16; ++x) {
           down = down || (i[y][x] && inked(i, x + 1, y + 1) && inked(i, x + 2, y + 2));
           up = up || (i[y][x] && inked(i, x + 1, y - 1) && inked(i, x + 2, y - 2));
         }
       // The limit of 128 is half of the 256 pixels; together with the ban on full rows it rules
       // out a solid fill, which would satisfy both run searches.
       return down && up && count_full_rows(i) == 0 && count(i) < 128;
     }},
};

class CanvasHatch : public ::testing::TestWithParam<THatchCase> {};

TEST_P(CanvasHatch, DrawsLinesEveryEightPixelsAndLeavesTheSurfaceBetween) {
  TSurface s;
  s.Canvas->Brush() = {kInk, GetParam().Style};
  s.Canvas->FillRect({0, 0, 16, 16});
  TInk ink(16, std::vector<bool>(16));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      ink[y][x] = s.At(x, y) == kInk;
      // A pixel must be exactly ink or background. Blended edge colours fail here, so the
      // true/false map loses nothing.
      ASSERT_TRUE(ink[y][x] || s.At(x, y) == kPaper) << x << "," << y;
    }
  EXPECT_TRUE(GetParam().Holds(ink));
}

INSTANTIATE_TEST_SUITE_P(Styles, CanvasHatch, ::testing::ValuesIn(kHatchCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- lines, gradients, text -------------------------------------------------------------------------------

TEST(Canvas, LineToLeavesOutItsEndPoint) {
  TSurface s;
  s.Canvas->Pen() = TLMPen{kInk, 1, TLMPen::TStyle::psSolid};
  // Each line starts with its own MoveTo. From (2, 1) to (6, 1) the pixels 2 to 5 are inked, and
  // the diagonal from 8 to 12 ends on (11, 11).
  s.Canvas->MoveTo(2, 1);
  s.Canvas->LineTo(6, 1);  // horizontal
  s.Canvas->MoveTo(1, 3);
  s.Canvas->LineTo(1, 7);  // vertical
  s.Canvas->MoveTo(8, 8);
  s.Canvas->LineTo(12, 12);  // diagonal
  EXPECT_TRUE(s.Is([](int x, int y) {
    const bool on = (y == 1 && x >= 2 && x < 6) || (x == 1 && y >= 3 && y < 7) || (x == y && x >= 8 && x < 12);
    return on ? kInk : kPaper;
  }));
}

TEST(Canvas, VerticalGradientRunsExactlyFromTopToBottomColour) {
  TSurface s(3, 11);
  // Eleven rows make ten steps, so row 5 is exactly halfway: red 0 to 250 gives 125, green 100 to
  // 0 gives 50, blue 200 to 100 gives 150.
  s.Canvas->GradientFillVertical({0, 0, 3, 11}, RGBColor(0, 100, 200), RGBColor(250, 0, 100));
  EXPECT_EQ(s.At(1, 0), RGBColor(0, 100, 200));
  EXPECT_EQ(s.At(1, 5), RGBColor(125, 50, 150));
  EXPECT_EQ(s.At(2, 10), RGBColor(250, 0, 100));
}

TEST(Canvas, TextExtentFollowsTextAndFontAndSolidBrushFillsTheCell) {
  TSurface s(120, 40);
  s.Canvas->Font().Height = -12;
  const TSize small = s.Canvas->TextExtent("Xy");
  const TSize longer = s.Canvas->TextExtent("Xy Xy Xy");
  s.Canvas->Font().Height = -24;
  const TSize large = s.Canvas->TextExtent("Xy");
  EXPECT_GT(small.cx, 0);
  EXPECT_GE(small.cy, 12);
  EXPECT_GT(longer.cx, small.cx);
  EXPECT_GT(large.cy, small.cy);

  // Back to the height for which small was measured; with the larger font the two samples just
  // past the cell would fall inside it.
  s.Canvas->Font().Height = -12;
  s.Canvas->Font().Color = clBlack;
  s.Canvas->Brush() = {clWhite, TBrushStyle::bsSolid};
  s.Canvas->TextOut(5, 5, "Xy");
  EXPECT_EQ(s.At(5, 5), clWhite);  // the cell's top-left corner is background, not glyph
  EXPECT_EQ(s.At(5 + small.cx, 5), kPaper);
  EXPECT_EQ(s.At(5, 5 + small.cy), kPaper);

  s.Canvas->Brush().Style = TBrushStyle::bsClear;
  s.Canvas->TextOut(60, 5, "Xy");
  EXPECT_EQ(s.At(60, 5), kPaper);
}

// ---- clipping -------------------------------------------------------------------------------------------

TEST(Canvas, ClipRectanglesAndRegionsLimitDrawing) {
  TSurface s;
  s.Canvas->SetClipRect({0, 0, 8, 8});
  s.Canvas->ExcludeClipRect({2, 2, 4, 4});
  s.Canvas->Brush() = {kInk, TBrushStyle::bsSolid};
  s.Canvas->FillRect({0, 0, 16, 16});
  EXPECT_TRUE(s.Is([](int x, int y) {
    const bool inside = x < 8 && y < 8 && !(x >= 2 && x < 4 && y >= 2 && y < 4);
    return inside ? kInk : kPaper;
  }));

  TSurface r;
  // Two strips of four columns, 0 to 3 and 12 to 15, lose row 8. The region itself then serves as
  // the expected picture.
  TRegion region({0, 0, 4, 16});
  region.Union({12, 0, 16, 16});
  region.Subtract({0, 8, 16, 9});
  r.Canvas->SetClipRegion(region);
  r.Canvas->Brush() = {kInk, TBrushStyle::bsSolid};
  r.Canvas->FillRect({0, 0, 16, 16});
  // Pixel (8, 8) lies outside the region, so the clip has to go before it can be set.
  r.Canvas->ResetClip();
  r.Canvas->SetPixel(8, 8, clWhite);
  EXPECT_TRUE(r.Is([&](int x, int y) { return x == 8 && y == 8 ? clWhite : region.Contains(x, y) ? kInk : kPaper; }));
}

TEST(Canvas, PixelAccessStaysInsideTheSurface) {
  TSurface s(4, 4);
  s.Canvas->SetPixel(3, 3, clRed);
  s.Canvas->SetPixel(4, 0, clRed);  // outside: ignored
  EXPECT_EQ(s.At(3, 3), clRed);
  EXPECT_EQ(s.At(-1, 0), clNone);
  EXPECT_EQ(s.Bitmap.ScanLine(3)[9 + 2], 0xFF);  // red byte of the blue-green-red pixel
}

TEST(Canvas, RefusesBitmapsItCannotPaintOn) {
  for (const TPixelFormat format : {TPixelFormat::pf1bit, TPixelFormat::pf8bit}) {
    TBitmap bitmap(4, 4, format);
    EXPECT_THROW(TCanvas canvas(bitmap), ELMException);
  }
  TBitmap deep(4, 4, TPixelFormat::pf32bit);
  TCanvas canvas(deep);
  canvas.SetPixel(1, 1, clLime);
  EXPECT_EQ(canvas.Pixel(1, 1), clLime);
}

// ---- pictures -------------------------------------------------------------------------------------------

TEST(Canvas, WrapsPlatformBitmapsWithoutCopyingAndDrawsEveryLayout) {
  TBitmap indexed(2, 1, TPixelFormat::pf8bit);
  // The entry's bytes are blue, green, red, so index 7 must come out as RGB(0x30, 0x20, 0x10).
  indexed.SetColorTableEntry(7, TRGBQuad{0x10, 0x20, 0x30, 0});
  indexed.ScanLine(0)[0] = 7;
  indexed.ScanLine(0)[1] = 255;  // gray ramp entry
  TBitmap mono(2, 1, TPixelFormat::pf1bit);
  mono.ScanLine(0)[0] = 0x40;  // black, white
  TBitmap deep(2, 1, TPixelFormat::pf32bit);
  deep.ScanLine(0)[0] = 1, deep.ScanLine(0)[1] = 2, deep.ScanLine(0)[2] = 3;

  // Equal addresses prove that no pixels were copied. QImage::bits() detaches an image that is
  // shared or read-only, so the second check also shows that the writable wrapper really writes to
  // the bitmap.
  EXPECT_EQ(WrapPlatformBitmap(std::as_const(indexed)).constBits(), indexed.Bits());
  EXPECT_EQ(WrapPlatformBitmap(deep).bits(), deep.Bits());

  TSurface s(2, 3);
  s.Canvas->Draw(0, 0, indexed);
  s.Canvas->Draw(0, 1, mono);
  s.Canvas->Draw(0, 2, deep);
  EXPECT_EQ(s.At(0, 0), RGBColor(0x30, 0x20, 0x10));
  EXPECT_EQ(s.At(1, 0), clWhite);
  EXPECT_EQ(s.At(0, 1), clBlack);
  EXPECT_EQ(s.At(1, 1), clWhite);
  EXPECT_EQ(s.At(0, 2), RGBColor(3, 2, 1));

  TBitmap dot(1, 1, TPixelFormat::pf24bit);
  dot.ScanLine(0)[2] = 0xFF;
  TSurface stretched(6, 6);
  stretched.Canvas->StretchDraw({1, 1, 5, 5}, dot);
  EXPECT_TRUE(stretched.Is([](int x, int y) { return x >= 1 && x < 5 && y >= 1 && y < 5 ? clRed : kPaper; }));
}

TEST(Canvas, TLMBitmapsAreDrawnFromTheirPlatformBitmapOrThroughStrips) {
  TLMBitmap backBuffer;
  backBuffer.SetLocation(TLMLocation::lmTBitmap);
  ASSERT_TRUE(backBuffer.Allocate(2, 2, TLMPixelFormat::lm24RGB));
  backBuffer.Fill(static_cast<double>(clLime));
  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(2, 2, TLMPixelFormat::lm8g));
  gray.Fill(200.0);
  gray.AlphaChannel().Fill(0.0);  // fully transparent: the background colour shows

  TSurface s(8, 4);
  DrawToCanvas(backBuffer, *s.Canvas, 0, 0);
  DrawToCanvas(gray, *s.Canvas, 2, 0, clBlue);
  // With its transparent alpha channel still in place the picture would not show its gray. The 2 ×
  // 2 image is then stretched to 4 × 4 at x = 4, which covers the whole right half of the surface.
  gray.RemoveAlphaChannel();
  RenderToCanvas(gray, *s.Canvas, 4, 0, 4, 4, TResampleFilter::rfNone, 1.0);
  EXPECT_TRUE(s.Is([](int x, int y) {
    if (x < 2) return y < 2 ? clLime : kPaper;
    if (x < 4) return y < 2 ? clBlue : kPaper;
    return RGBColor(200, 200, 200);
  }));
}

TEST(Canvas, CheckBoxesAreDrawnByTheStyleInsideTheirRectangle) {
  const TSize size = CheckBoxSize();
  ASSERT_GT(size.cx, 0);
  ASSERT_GT(size.cy, 0);
  // Two pixels of margin on each side show whether the style paints outside the rectangle. What
  // the box looks like is the style's business, so only the existence of a difference between the
  // two states is required.
  TSurface checked(size.cx + 4, size.cy + 4), unchecked(size.cx + 4, size.cy + 4);
  DrawCheckBox(*checked.Canvas, Bounds(2, 2, size.cx, size.cy), true);
  DrawCheckBox(*unchecked.Canvas, Bounds(2, 2, size.cx, size.cy), false);
  int differing = 0;
  for (int y = 0; y < size.cy + 4; ++y)
    for (int x = 0; x < size.cx + 4; ++x) {
      const bool inside = x >= 2 && x < size.cx + 2 && y >= 2 && y < size.cy + 2;
      if (!inside) {
        EXPECT_EQ(checked.At(x, y), kPaper) << x << "," << y;
      }
      differing += checked.At(x, y) != unchecked.At(x, y);
    }
  EXPECT_GT(differing, 0);  // the check mark
}

}  // namespace
}  // namespace lumora
