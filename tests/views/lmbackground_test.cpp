// The shared background painter: each style drawn into an off-screen 24-bit bitmap, checked at the
// pixels that define it (the chessboard's first square and its alternation, the gradient's ends,
// the frames and shadows around the image rectangle, the wallpaper's placement).
#include "views/lmbackground.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMBackgroundStyle;

// No test hands this colour to the painter, so a pixel that still has it was not drawn on.
constexpr TColor kPaper = 0x102030;

struct TSurface {
  TSurface(int width, int height) : Bitmap(width, height, TPixelFormat::pf24bit) {
    Canvas = std::make_unique<TCanvas>(Bitmap);
    Canvas->Brush() = {kPaper, TBrushStyle::bsSolid};
    Canvas->FillRect({0, 0, width, height});
  }
  TColor At(int x, int y) const { return Canvas->Pixel(x, y); }
  // With withDest false the painter gets a null bitmap and has to work through the canvas alone,
  // which selects its other path.
  void Paint(TLMBackgroundParams params, bool withDest = true) {
    PaintBackground(*Canvas, withDest ? &Bitmap : nullptr, params);
  }

  // Declared before Canvas because members are destroyed in reverse order: the canvas that draws
  // into this bitmap has to go first.
  TBitmap Bitmap;
  std::unique_ptr<TCanvas> Canvas;
};

TLMBackgroundParams params(TLMBackgroundStyle style, TColor color, TRect area, TRect image = {}) {
  TLMBackgroundParams p;
  p.Style = style;
  p.Color = color;
  p.Area = area;
  p.ImageRect = image;
  return p;
}

// The cast cuts the fraction off instead of rounding, and the expected shadow values rely on it:
// white at 0.2019 gives 51.48 and so 51.
TColor darkened(TColor color, double factor) {
  const auto scale = [factor](std::uint8_t v) { return static_cast<std::uint8_t>(v * factor); };
  return RGBColor(scale(GetRValue(color)), scale(GetGValue(color)), scale(GetBValue(color)));
}

TEST(PaintBackground, SolidFillsExactlyTheArea) {
  TSurface s(10, 10);
  s.Paint(params(lmbsSolid, clRed, {2, 3, 8, 9}));
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      EXPECT_EQ(s.At(x, y), x >= 2 && x < 8 && y >= 3 && y < 9 ? clRed : kPaper) << x << "," << y;
}

TEST(PaintBackground, HatchStylesDrawLinesOverTheSurface) {
  for (const TLMBackgroundStyle style : {lmbsHorizontal, lmbsVertical, lmbsFDiagonal, lmbsBDiagonal, lmbsCross, lmbsDiagCross}) {
    TSurface s(16, 16);
    s.Paint(params(style, clRed, {0, 0, 16, 16}));
    int inked = 0, untouched = 0;
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) {
        inked += s.At(x, y) == clRed;
        untouched += s.At(x, y) == kPaper;
      }
    EXPECT_GT(inked, 0) << static_cast<int>(style);
    EXPECT_GT(untouched, 0) << static_cast<int>(style);
    // The two counts must make up all 16 × 16 pixels, so a hatch may neither blend its colour nor
    // fill the gaps with a third one.
    EXPECT_EQ(inked + untouched, 256) << static_cast<int>(style);
  }
}

TEST(PaintBackground, ChessboardStartsWithTheSecondColourAndAlternates) {
  const TColor color = RGBColor(200, 100, 0);
  // Each channel is 255 minus that of color: 255 - 200 = 55, 255 - 100 = 155, 255 - 0 = 255.
  const TColor inverse = RGBColor(55, 155, 255);
  for (const bool withDest : {true, false}) {  // rows written directly, or squares through the canvas
    TSurface s(44, 24);
    auto p = params(lmbsChessboard, color, {2, 2, 42, 22});  // 40 x 20: columns 16, 16, 8; rows 16, 4
    p.ChessboardSize = 16;
    s.Paint(p, withDest);
    EXPECT_EQ(s.At(2, 2), inverse) << withDest;
    // Squares are 16 wide from the area's left edge at 2, so the first covers x 2 to 17 and the
    // next ones start at 18 and 34.
    EXPECT_EQ(s.At(17, 17), inverse);
    EXPECT_EQ(s.At(18, 2), color);
    EXPECT_EQ(s.At(34, 2), inverse);
    EXPECT_EQ(s.At(41, 17), inverse);  // the clipped square at the right
    EXPECT_EQ(s.At(2, 18), color);     // the second row starts with Color
    EXPECT_EQ(s.At(41, 21), color);
    EXPECT_EQ(s.At(42, 2), kPaper);
    EXPECT_EQ(s.At(2, 22), kPaper);
  }
  TSurface s(8, 8);
  auto p = params(lmbsChessboard, color, {0, 0, 8, 8});
  p.ChessboardSize = 4;
  // A switched-on end colour takes the place of the inverse as the colour of the first square.
  p.UseEndColor = true;
  p.EndColor = clBlue;
  s.Paint(p);
  EXPECT_EQ(s.At(0, 0), clBlue);
  EXPECT_EQ(s.At(4, 0), color);
}

TEST(PaintBackground, DiagonalsCrossTheAreaInTheInverseColour) {
  TSurface s(8, 8);
  s.Paint(params(lmbsDiagonals, RGBColor(128, 0, 0), {0, 0, 8, 8}));
  const TColor inverse = RGBColor(127, 255, 255);
  // On an 8 × 8 area one line has x == y and the other x + y == 7, which is why (4, 3) belongs to
  // the second.
  for (const auto& [x, y] : {std::pair{0, 0}, {3, 3}, {7, 7}, {7, 0}, {0, 7}, {4, 3}}) EXPECT_EQ(s.At(x, y), inverse) << x << "," << y;
  EXPECT_EQ(s.At(1, 0), RGBColor(128, 0, 0));
}

TEST(PaintBackground, CroppedFramesTheImageOnePixelOutside) {
  const TColor face = ColorToRGB(clBtnFace);
  TSurface s(20, 20);
  // The image covers x 5 to 14 and y 5 to 11, so its frame runs at x 4 and 15 and at y 4 and 12.
  // The clRed passed as Color does not show here: the surface around and inside the frame takes
  // the button face.
  s.Paint(params(lmbsCropped, clRed, {0, 0, 20, 20}, {5, 5, 15, 12}));
  EXPECT_EQ(s.At(4, 4), 0x808080);
  EXPECT_EQ(s.At(15, 12), 0x808080);
  EXPECT_EQ(s.At(10, 4), 0x808080);
  EXPECT_EQ(s.At(5, 5), face);
  EXPECT_EQ(s.At(3, 3), face);

  TSurface empty(6, 6);
  empty.Paint(params(lmbsCropped, clRed, {0, 0, 6, 6}, {2, 2, 3, 3}));  // smaller than 2 x 2
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(empty.At(x, y), face);

  TSurface plain(6, 6);
  auto p = params(lmbsCropped, clRed, {0, 0, 6, 6}, {1, 1, 5, 5});
  // A frame around {1, 1, 5, 5} would pass through (0, 0). With NoFrames that corner shows the
  // plain Color, and not the button face either.
  p.NoFrames = true;
  plain.Paint(p);
  EXPECT_EQ(plain.At(0, 0), clRed);
}

TEST(PaintBackground, CropShadowDarkensBandsRightAndBelow) {
  TSurface s(30, 30);
  s.Paint(params(lmbsCropShadow, clWhite, {0, 0, 30, 30}, {4, 4, 20, 20}));
  // Factor for a pixel j steps from the image edge: j = 0 gives exp(-1.6), about 0.202, and turns
  // white into 51; j = 5 gives about 0.868 and 221. Where the bands meet, the larger distance
  // counts, so (22, 21), at 2 and 1, takes f(2).
  const auto f = [](int j) { return std::exp(-0.1 - (6.0 - j) * (6.0 - j) / 24.0); };
  EXPECT_EQ(s.At(20, 10), darkened(clWhite, f(0)));  // right band, next to the picture
  EXPECT_EQ(s.At(25, 25), darkened(clWhite, f(5)));  // its far corner
  EXPECT_EQ(s.At(10, 20), darkened(clWhite, f(0)));  // bottom band
  EXPECT_EQ(s.At(22, 21), darkened(clWhite, f(2)));
  EXPECT_EQ(s.At(20, 9), clWhite);   // the bands start 6 pixels in
  EXPECT_EQ(s.At(9, 20), clWhite);
  EXPECT_EQ(s.At(19, 19), clWhite);  // the picture itself
  EXPECT_EQ(s.At(26, 10), clWhite);
}

TEST(PaintBackground, SoftShadowSurroundsTheImageWhenTheBitmapIsGiven) {
  TSurface s(30, 30);
  s.Paint(params(lmbsSoftShadow, clWhite, {0, 0, 30, 30}, {5, 5, 15, 15}));
  EXPECT_EQ(s.At(10, 10), clWhite);                  // inside the picture
  EXPECT_LT(GetRValue(s.At(16, 10)), 128);           // next to it: dark
  EXPECT_LT(GetRValue(s.At(16, 10)), GetRValue(s.At(19, 10)));  // fading outwards
  EXPECT_EQ(s.At(25, 10), clWhite);                  // beyond the shadow
  // The image is a square on the main diagonal, so these two points mirror each other.
  EXPECT_EQ(s.At(16, 10), s.At(10, 16));             // the same below as on the right

  TSurface withoutBitmap(10, 10);
  withoutBitmap.Paint(params(lmbsSoftShadow, clWhite, {0, 0, 10, 10}, {2, 2, 6, 6}), false);
  EXPECT_EQ(withoutBitmap.At(0, 0), kPaper);  // nothing at all
}

TEST(PaintBackground, GradientRunsFromColourAtTheTopToEndColourAtTheBottom) {
  TSurface s(4, 10);
  auto p = params(lmbsGradient, clRed, {0, 0, 4, 10});
  p.EndColor = clBlue;
  s.Paint(p);
  EXPECT_EQ(s.At(0, 0), clRed);
  EXPECT_EQ(s.At(3, 9), clBlue);
  EXPECT_NE(s.At(0, 5), clRed);
}

TEST(PaintBackground, PhotoLikeFramesAChessboardOnAGradient) {
  TSurface s(20, 20);
  // The board fills the image rectangle from (5, 5) in squares of 4: the first is yellow, the
  // inverse of the blue Color, and x 9 begins the next. The gradient starts from grey, not from
  // Color.
  auto p = params(lmbsPhotoLike, RGBColor(0, 0, 255), {0, 0, 20, 20}, {5, 5, 13, 13});
  p.EndColor = clWhite;
  p.ChessboardSize = 4;
  s.Paint(p);
  EXPECT_EQ(s.At(0, 0), 0xB0B0B0);
  EXPECT_EQ(s.At(19, 19), clWhite);
  EXPECT_EQ(s.At(4, 4), clBlack);
  EXPECT_EQ(s.At(13, 13), clBlack);
  EXPECT_EQ(s.At(5, 5), RGBColor(255, 255, 0));
  EXPECT_EQ(s.At(9, 5), RGBColor(0, 0, 255));
}

TEST(PaintBackground, BlurredImageDrawsItsSourceOrFills) {
  TLMBitmap source;
  ASSERT_TRUE(source.Allocate(2, 2, TLMPixelFormat::lm24RGB));
  source.Fill(static_cast<double>(clLime));
  TSurface s(8, 8);
  // The 2 × 2 source is drawn unscaled at the area's corner, so it covers 3 and 4 in both
  // directions and leaves the rest of the area as it was.
  auto p = params(lmbsBlurredImage, clRed, {3, 3, 8, 8});
  p.BlurredSource = &source;
  s.Paint(p);
  EXPECT_EQ(s.At(3, 3), clLime);
  EXPECT_EQ(s.At(4, 4), clLime);
  EXPECT_EQ(s.At(5, 5), kPaper);

  TSurface none(4, 4);
  none.Paint(params(lmbsBlurredImage, clRed, {0, 0, 4, 4}));
  EXPECT_EQ(none.At(3, 3), clRed);
}

TEST(PaintBackground, WallpaperIsPlacedStretchedOrTiledFromTheOrigin) {
  TLMBitmap wallpaper;
  ASSERT_TRUE(wallpaper.Allocate(3, 2, TLMPixelFormat::lm24RGB));
  // Each of the six pixels gets its own colour, so a tile shifted by one pixel would fail the
  // comparison.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) wallpaper.SetPixels24(x, y, CreateRGB(static_cast<std::uint8_t>(x * 50), static_cast<std::uint8_t>(y * 50), 9));
  const auto tile_colour = [](int x, int y) { return RGBColor(static_cast<std::uint8_t>(x % 3 * 50), static_cast<std::uint8_t>(y % 2 * 50), 9); };

  TSurface tiled(8, 5);
  auto p = params(lmbsSolid, clRed, {0, 0, 8, 5});
  p.Wallpaper = &wallpaper;
  p.WallpaperStyle = TLMWallpaperStyle::lmwoTile;
  tiled.Paint(p);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(tiled.At(x, y), tile_colour(x, y)) << x << "," << y;

  TSurface normal(8, 5);
  p.WallpaperStyle = TLMWallpaperStyle::lmwoNormal;
  normal.Paint(p);
  EXPECT_EQ(normal.At(2, 1), tile_colour(2, 1));
  EXPECT_EQ(normal.At(3, 0), clRed);

  // A single pixel has no neighbours to blend with, so the stretched result is blue throughout,
  // whatever the scaling method.
  TLMBitmap dot;
  ASSERT_TRUE(dot.Allocate(1, 1, TLMPixelFormat::lm24RGB));
  dot.Fill(static_cast<double>(clBlue));
  TSurface stretched(6, 4);
  p.Wallpaper = &dot;
  p.Area = {0, 0, 6, 4};
  p.WallpaperStyle = TLMWallpaperStyle::lmwoStretch;
  stretched.Paint(p);
  EXPECT_EQ(stretched.At(0, 0), clBlue);
  EXPECT_EQ(stretched.At(5, 3), clBlue);
}

}  // namespace
}  // namespace lumora
