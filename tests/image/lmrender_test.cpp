// The renderer: known bitmaps of every pixel format rendered into 24-bit back buffers, with the
// pixels checked. Covers clipping at the four edges, the index maps (and their reuse), blending by
// alpha, transparency and opacity, the display adjustments (offsets, contrast, gray range, mask),
// blend operations, the filtered path, the helpers on top (DrawRect, print strips), and storage in
// temporary files for source and destination.
#include "image/lmrender.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "image/lmcolorspace.h"
#include "image/lmdebuglog.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using TPixelFunction = std::function<TRGB(int x, int y)>;

// The three channels differ, so a swapped channel order shows up even in pixels that should stay
// untouched.
constexpr TRGB kBackground = CreateRGB(10, 20, 30);

// A recognisable colour for every pixel.
TRGB pattern(int x, int y) {
  // The casts wrap in the larger images: column 16 has the same red as column 0, since 16 × 16 + 1
  // = 257 becomes 1. Blue still tells those two apart, 19 against 3 in row 0.
  return CreateRGB(static_cast<std::uint8_t>(x * 16 + 1), static_cast<std::uint8_t>(y * 16 + 2),
                   static_cast<std::uint8_t>(x + y * 8 + 3));
}

void fill24(TLMBitmap& image, int width, int height, const TPixelFunction& pixel) {
  // A failed ASSERT_TRUE returns from this helper alone; the calling test carries on with whatever
  // the image holds. The macro also requires the function to return void.
  ASSERT_TRUE(image.Allocate(width, height, lm24RGB));
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<TRGB*>(image.ScanLine(y));
    for (int x = 0; x < width; ++x) row[x] = pixel(x, y);
  }
}

void fill_background(TLMBitmap& dest, int width, int height) {
  fill24(dest, width, height, [](int, int) { return kBackground; });
}

// A fresh background of destWidth × destHeight after draw(dest) has rendered onto it.
std::unique_ptr<TLMBitmap> render(int destWidth, int destHeight,
                                  const std::function<void(TLMBitmap& dest)>& draw) {
  auto dest = std::make_unique<TLMBitmap>();
  fill_background(*dest, destWidth, destHeight);
  draw(*dest);
  return dest;
}

// Every pixel of `image` equals expected(x, y).
::testing::AssertionResult pixels_are(const TLMBitmap& image, const TPixelFunction& expected) {
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB actual = image.Pixels24(x, y), wanted = expected(x, y);
      if (actual != wanted)
        return ::testing::AssertionFailure()
               << "pixel (" << x << ", " << y << ") is " << int{actual.r} << "," << int{actual.g} << ","
               << int{actual.b} << " instead of " << int{wanted.r} << "," << int{wanted.g} << "," << int{wanted.b};
    }
  return ::testing::AssertionSuccess();
}

// ---- every stored format to 24-bit colour ------------------------------------------------------------

struct TFormatCase {
  const char* Name;
  TLMPixelFormat Format;
  std::function<void(TLMBitmap&)> Write;  // writes two pixels into row 0 (and the palette)
  TRGB First, Second;
};

// Stores the low byte first, so 0x1234 is written as 0x34, 0x12, whatever the byte order of the
// host.
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

std::uint8_t* row0(TLMBitmap& image) { return static_cast<std::uint8_t*>(image.ScanLine(0)); }

const TCIELab kLab{200, 20, -30};

// Sixteen-bit channels are reduced to their high byte without rounding, so gray 0x12FF gives 0x12
// and not 0x13. In the 1-bit case the byte 0x80 sets just the leftmost pixel, which gives white
// followed by black.
const TFormatCase kFormatCases[] = {
    {"1 bit", lm1g, [](TLMBitmap& b) { row0(b)[0] = 0x80; }, CreateRGB(255, 255, 255), CreateRGB(0, 0, 0)},
    {"palette", lm8p,
     [](TLMBitmap& b) {
       b.SetPaletteColor(3, CreateRGB(10, 20, 30));
       b.SetPaletteColor(4, CreateRGB(40, 50, 60));
       row0(b)[0] = 3, row0(b)[1] = 4;
     },
     CreateRGB(10, 20, 30), CreateRGB(40, 50, 60)},
    {"gray 8", lm8g, [](TLMBitmap& b) { row0(b)[0] = 77, row0(b)[1] = 255; }, CreateRGB(77, 77, 77),
     CreateRGB(255, 255, 255)},
    {"gray 16", lm16g, [](TLMBitmap& b) { put16(row0(b), 0x12FF), put16(row0(b) + 2, 0xFF00); },
     CreateRGB(0x12, 0x12, 0x12), CreateRGB(0xFF, 0xFF, 0xFF)},
    {"rgb 24", lm24RGB,
     [](TLMBitmap& b) {
       // Pixels are stored blue, green, red, so the bytes 1, 2, 3 are the colour with red 3, green
       // 2 and blue 1.
       const std::uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
       std::memcpy(row0(b), bytes, sizeof bytes);
     },
     CreateRGB(3, 2, 1), CreateRGB(6, 5, 4)},
    {"float gray", lm32f,
     [](TLMBitmap& b) {
       // Float gray runs from 0 to 1, and the scaled value is truncated: 0.5 × 255 = 127.5 becomes
       // 127.
       const float values[] = {0.5f, 1.0f};
       std::memcpy(row0(b), values, sizeof values);
     },
     CreateRGB(127, 127, 127), CreateRGB(255, 255, 255)},
    {"cmyk", lmCMYK,
     [](TLMBitmap& b) {
       // The bytes act as inverted ink: 255 in the first with 255 in the fourth gives full red,
       // while a fourth byte of 0 gives black even though the other three are 255.
       const std::uint8_t bytes[] = {255, 0, 0, 255, 255, 255, 255, 0};
       std::memcpy(row0(b), bytes, sizeof bytes);
     },
     CreateRGB(255, 0, 0), CreateRGB(0, 0, 0)},
    {"rgb 48", lmRGB48,
     [](TLMBitmap& b) {
       // The words lie in the order red, green, blue, the reverse of the 24-bit format. Each is
       // cut to its high byte, so 0x1234 shows as 0x12 and 0x0200 as 2.
       put16(row0(b), 0xAB00), put16(row0(b) + 2, 0x1234), put16(row0(b) + 4, 0xFFFF);
       put16(row0(b) + 6, 0), put16(row0(b) + 8, 0x0100), put16(row0(b) + 10, 0x0200);
     },
     CreateRGB(0xAB, 0x12, 0xFF), CreateRGB(0, 1, 2)},
    {"lab", lmCIELab,
     [](TLMBitmap& b) {
       // The expected colours come from CIELab2RGB itself, so this case checks that the renderer
       // reads the three-byte pixels properly and uses that conversion, not how exact the
       // conversion is.
       std::memcpy(row0(b), &kLab, sizeof kLab);
       std::memcpy(row0(b) + 3, &kLab, sizeof kLab);
     },
     CIELab2RGB(kLab), CIELab2RGB(kLab)},
    {"rgb 32", lm32RGB,
     [](TLMBitmap& b) {
       // The fourth byte of a pixel has no influence on the colour: it is 0 in the first pixel and
       // 9 in the second, and neither shows in the result.
       const std::uint8_t bytes[] = {1, 2, 3, 0, 4, 5, 6, 9};
       std::memcpy(row0(b), bytes, sizeof bytes);
     },
     CreateRGB(3, 2, 1), CreateRGB(6, 5, 4)},
};

class RenderFormat : public ::testing::TestWithParam<TFormatCase> {};

TEST_P(RenderFormat, OneToOneAndScaledGiveTheSourceColours) {
  const TFormatCase& c = GetParam();
  TLMBitmap source;
  ASSERT_TRUE(source.Allocate(2, 1, c.Format));
  // Zeroing the row gives a known value to padding bytes and to anything else Write leaves alone.
  // It has to come before Write, which would otherwise be undone.
  std::memset(row0(source), 0, static_cast<std::size_t>(source.RowLen()));
  c.Write(source);

  // Drawing at column 1 of a 3-pixel row leaves column 0 as a guard, so a write that starts too
  // far left is noticed.
  const auto direct = render(3, 1, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 1, 0, 2, 1, 0, 0, 2, 1, false); });
  EXPECT_TRUE(pixels_are(*direct, [&](int x, int) { return x == 0 ? kBackground : x == 1 ? c.First : c.Second; }));

  // Doubled in both directions through the index maps.
  const auto scaled = render(4, 2, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, 4, 2, 0, 0, 2, 1, false); });
  // The source column is trunc(x × 2 / 4), which gives 0, 0, 1, 1 across the row; both destination
  // rows map to source row 0.
  EXPECT_TRUE(pixels_are(*scaled, [&](int x, int) { return x < 2 ? c.First : c.Second; }));
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderFormat, ::testing::ValuesIn(kFormatCases),
                         [](const auto& info) {
                           std::string name = info.param.Name;
                           // GoogleTest accepts only letters, digits and underscores in
                           // parameterised test names, so "gray 8" has to become "gray8". Two case
                           // names that differ only in spaces would then collide.
                           std::erase(name, ' ');
                           return name;
                         });

// ---- clipping ---------------------------------------------------------------------------------------

struct TClipCase {
  const char* Name;
  // May be negative, which cuts off the left or top of the source, or reach past the destination's
  // far edge.
  int DstX, DstY;
};

class RenderClip : public ::testing::TestWithParam<TClipCase> {};

// A 4 × 4 source placed partly outside a 6 × 6 destination: every destination pixel that the
// placed rectangle covers shows the source pixel that lands there, everything else is untouched.
TEST_P(RenderClip, DrawsTheSourcePixelsThatLandInside) {
  const TClipCase& c = GetParam();
  TLMBitmap source;
  fill24(source, 4, 4, pattern);
  const auto dest = render(6, 6, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, c.DstX, c.DstY, 4, 4, 0, 0, 4, 4, false); });
  EXPECT_TRUE(pixels_are(*dest, [&](int x, int y) {
    // Moves a destination position back into source coordinates. With DstX = -2, column 0 shows
    // source column 2 and column 2 already falls outside the 4-pixel source. In the Beyond case sx
    // is at most 5 - 6 = -1, so no pixel qualifies and the background must survive everywhere.
    const int sx = x - c.DstX, sy = y - c.DstY;
    return sx >= 0 && sx < 4 && sy >= 0 && sy < 4 ? pattern(sx, sy) : kBackground;
  }));
}

INSTANTIATE_TEST_SUITE_P(Edges, RenderClip,
                         ::testing::Values(TClipCase{"Left", -2, 1}, TClipCase{"Top", 1, -3}, TClipCase{"Right", 4, 1},
                                           TClipCase{"Bottom", 1, 5}, TClipCase{"TopLeftCorner", -1, -1},
                                           TClipCase{"BottomRightCorner", 3, 3}, TClipCase{"Beyond", 6, 0}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Render, NegativeDestinationStartsAtTheSourceColumnThatLandsOnColumnZero) {
  TLMBitmap source;
  fill24(source, 20, 1, pattern);
  // Scaled 2:1 and starting 10 destination columns to the left: column 0 shows source column 5.
  const auto dest = render(10, 1, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, -10, 0, 40, 1, 0, 0, 20, 1, false); });
  // Destination column x is column 10 + x of the placed image and maps to trunc((10 + x) × 20 /
  // 40). Because 10 is even this equals 5 + x / 2 in integer division; the last column, 9, shows
  // source column 9.
  EXPECT_TRUE(pixels_are(*dest, [](int x, int) { return pattern(5 + x / 2, 0); }));
}

TEST(Render, ASliverOfAnEnlargedImageStillShowsItsPixel) {
  TLMBitmap source;
  fill24(source, 3, 3, pattern);
  // 3 rows enlarged to 7, placed so that only the last destination row is inside: its share of the
  // source rounds to nothing, yet it must show the last source row.
  const auto dest = render(3, 1, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, -6, 3, 7, 0, 0, 3, 3, false); });
  // Destination row 0 is row 6 of the placed image, and trunc(6 × 3 / 7) = 2. The visible part
  // alone would account for trunc(1 × 3 / 7) = 0 source rows, so clipping must not treat a zero
  // share as nothing to draw.
  EXPECT_TRUE(pixels_are(*dest, [](int x, int) { return pattern(x, 2); }));
}

TEST(Render, EmptyRectanglesAndUnsuitableDestinationsDrawNothing) {
  TLMBitmap source;
  fill24(source, 2, 2, pattern);
  const auto untouched = [](int, int) { return kBackground; };
  // Each entry holds destination width and height, then source width and height, with a different
  // one of the four set to zero. A zero source size must be caught before any scale is worked out
  // from it.
  for (const auto& r : {std::array{0, 2, 2, 2}, {2, 0, 2, 2}, {2, 2, 0, 2}, {2, 2, 2, 0}}) {
    const auto dest =
        render(3, 3, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, r[0], r[1], 0, 0, r[2], r[3], false); });
    EXPECT_TRUE(pixels_are(*dest, untouched));
  }
  // An 8-bit gray image is not accepted as a destination: the call returns without touching it,
  // and the fill value 9 is still there afterwards.
  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(3, 3, lm8g));
  gray.Fill(9.0);
  source.RenderToTLMBitmap(gray, 0, 0, 2, 2, 0, 0, 2, 2, false);
  EXPECT_EQ(gray.Pixels8(0, 0), 9);
}

// ---- index maps ---------------------------------------------------------------------------------------

TEST(Render, MapsFollowTheScaleAndAreHandedBackForReuse) {
  TLMBitmap source;
  fill24(source, 4, 4, pattern);
  auto dest = std::make_unique<TLMBitmap>();
  fill_background(*dest, 2, 6);
  std::vector<std::int32_t> columns, rows;
  // The maps are filled because they arrive empty. The false after the filter argument asks for
  // them to be kept, so the caller can inspect them and pass them to a further call with the same
  // geometry.
  source.RenderToTLMBitmapEx(*dest, columns, rows, nullptr, 0, 0, 2, 6, 0, 0, 4, 4, false, false, 255,
                             TResampleFilter::rfNone, false, TLMBlendMode::lmbmCopy, 1.0);
  EXPECT_EQ(columns, (std::vector<std::int32_t>{0, 2}));                 // trunc(x × 4 / 2)
  EXPECT_EQ(rows, (std::vector<std::int32_t>{0, 0, 1, 2, 2, 3}));       // trunc(y × 4 / 6)
  EXPECT_TRUE(pixels_are(*dest, [&](int x, int y) { return pattern(columns[x], rows[y]); }));

  // Maps given back are used as they are (the caller vouches for the geometry).
  columns = {3, 3};
  source.RenderToTLMBitmapEx(*dest, columns, rows, nullptr, 0, 0, 2, 6, 0, 0, 4, 4, false, false, 255,
                             TResampleFilter::rfNone, true, TLMBlendMode::lmbmCopy, 1.0);
  // The row indices are written out here because the render was told to release the maps, so rows
  // is already empty when the comparison runs.
  EXPECT_TRUE(pixels_are(*dest, [](int, int y) { return pattern(3, (std::vector<int>{0, 0, 1, 2, 2, 3})[y]); }));
  EXPECT_TRUE(columns.empty());  // freed
  EXPECT_TRUE(rows.empty());
}

TEST(Render, UpdateRectangleLimitsThePixelsWritten) {
  TLMBitmap source;
  fill24(source, 8, 8, pattern);
  auto dest = std::make_unique<TLMBitmap>();
  fill_background(*dest, 8, 8);
  std::vector<std::int32_t> columns, rows;
  const TRect update{2, 3, 5, 7};
  // The update rectangle restricts writing without moving the origin: a pixel inside it still
  // shows the source pixel at its own position, not one counted from the rectangle's corner.
  source.RenderToTLMBitmapEx(*dest, columns, rows, &update, 0, 0, 8, 8, 0, 0, 8, 8, false, false, 255,
                             TResampleFilter::rfNone, true, TLMBlendMode::lmbmCopy, 1.0);
  EXPECT_TRUE(pixels_are(*dest, [&](int x, int y) { return update.Contains(x, y) ? pattern(x, y) : kBackground; }));
}

TEST(Render, UniformBackgroundCopiesRepeatedRowsWithTheSameResult) {
  TLMBitmap source;
  fill24(source, 3, 3, pattern);
  source.AlphaChannel().Fill(100.0);
  for (const bool blend : {false, true}) {
    std::vector<std::int32_t> columns, rows;
    // Each source row lands on three destination rows, so a finished row can be copied to the next
    // two. With blending this holds only because the background is the same in every row; over a
    // varying background a copied row would carry the wrong destination colours.
    const auto uniform = render(6, 9, [&](TLMBitmap& d) {
      source.RenderToTLMBitmapEx(d, columns, rows, nullptr, 0, 0, 6, 9, 0, 0, 3, 3, blend, true, 255,
                                 TResampleFilter::rfNone, true, TLMBlendMode::lmbmCopy, 1.0);
    });
    const auto plain = render(6, 9, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, 6, 9, 0, 0, 3, 3, blend); });
    EXPECT_TRUE(pixels_are(*uniform, [&](int x, int y) { return plain->Pixels24(x, y); }));
  }
}

// ---- blending ------------------------------------------------------------------------------------------

std::uint8_t mixed(int s, int d, int w) { return static_cast<std::uint8_t>(d + static_cast<int>(std::floor(w * (s - d) / 256.0))); }

struct TBlendCase {
  const char* Name;
  int Alpha;  // -1: no alpha channel
  bool UseAlpha;
  int Transparency;
  double Opacity;
  // The share of the source out of 256. The alpha value is capped by Transparency and then scaled
  // by Opacity with truncation: alpha 200 under transparency 100 gives 100, and 255 × 0.5 gives
  // 127. A weight of 0 leaves the destination as it was.
  int Weight;  // -1: the source replaces the destination
};

class RenderBlend : public ::testing::TestWithParam<TBlendCase> {};

TEST_P(RenderBlend, MixesBySourceAlphaTransparencyAndOpacity) {
  const TBlendCase& c = GetParam();
  // Wide enough for the vectorised mixing and its scalar tail.
  TLMBitmap source;
  // The two colours lie above the background in some channels and below it in others, so the
  // mixing is exercised with both positive and negative differences.
  fill24(source, 7, 1, [](int x, int) { return x % 2 == 0 ? CreateRGB(200, 0, 255) : CreateRGB(0, 255, 40); });
  if (c.Alpha >= 0) source.AlphaChannel().Fill(static_cast<double>(c.Alpha));
  const auto dest = render(7, 1, [&](TLMBitmap& d) {
    source.RenderToTLMBitmap(d, 0, 0, 7, 1, 0, 0, 7, 1, c.UseAlpha, c.Transparency, TResampleFilter::rfNone,
                             TLMBlendMode::lmbmCopy, c.Opacity);
  });
  EXPECT_TRUE(pixels_are(*dest, [&](int x, int) {
    const TRGB s = source.Pixels24(x, 0);
    if (c.Weight < 0) return s;
    // The product is floored, not cut toward zero, which matters when the source is darker. With
    // source 0, background 10 and weight 100, -1000 / 256 = -3.9 becomes -4 and the result is 6;
    // truncation would give 7.
    return CreateRGB(mixed(s.r, kBackground.r, c.Weight), mixed(s.g, kBackground.g, c.Weight),
                     mixed(s.b, kBackground.b, c.Weight));
  }));
}

INSTANTIATE_TEST_SUITE_P(
    Weights, RenderBlend,
    ::testing::Values(TBlendCase{"OpaqueOverwrites", -1, false, 255, 1.0, -1},
                      TBlendCase{"TransparencyZeroLeavesTheDestination", -1, false, 0, 1.0, 0},
                      TBlendCase{"HalfTransparency", -1, false, 128, 1.0, 128},
                      TBlendCase{"OpacityAppliesOnce", -1, false, 200, 0.5, 100},
                      TBlendCase{"AlphaHalf", 128, true, 255, 1.0, 128},
                      TBlendCase{"AlphaIsCappedByTransparency", 200, true, 100, 1.0, 100},
                      TBlendCase{"AlphaTimesOpacity", 255, true, 255, 0.5, 127},
                      TBlendCase{"AlphaIgnoredWithoutUseAlpha", 0, false, 255, 1.0, -1},
                      TBlendCase{"FullAlphaIsOpaque", 255, true, 255, 1.0, -1}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Render, WeightOf255StopsOneLevelShortBelowTheSource) {
  TLMBitmap source;
  fill24(source, 1, 1, [](int, int) { return CreateRGB(255, 255, 255); });
  source.AlphaChannel().Fill(255.0);
  // Filling with 255 by itself leads to the opaque copy, as the FullAlphaIsOpaque case shows.
  // Clearing the flag forces real mixing with weight 255: for red 10 + floor(255 × 245 / 256) = 10
  // + 244 = 254. Green and blue reach 254 in the same way.
  source.AlphaChannel().SetFull(false);
  const auto dest = render(1, 1, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, 1, 1, 0, 0, 1, 1, true); });
  EXPECT_EQ(dest->Pixels24(0, 0), CreateRGB(254, 254, 254));
}

TEST(Render, BlendOperationsCombineWithTheDestination) {
  TLMBitmap source;
  fill24(source, 1, 1, [](int, int) { return CreateRGB(250, 5, 100); });
  // Add saturates and Difference takes the absolute value. Against the background, red gives 250 +
  // 10 = 260, held at 255, and |250 - 10| = 240; green gives |5 - 20| = 15 instead of wrapping
  // below zero.
  const struct {
    TLMBlendMode Mode;
    TRGB Expected;
  } cases[] = {{TLMBlendMode::lmbmCopy, CreateRGB(250, 5, 100)},
               {TLMBlendMode::lmbmAdd, CreateRGB(255, 25, 130)},
               {TLMBlendMode::lmbmDifference, CreateRGB(240, 15, 70)}};
  for (const auto& c : cases) {
    const auto dest = render(1, 1, [&](TLMBitmap& d) {
      source.RenderToTLMBitmap(d, 0, 0, 1, 1, 0, 0, 1, 1, false, 255, TResampleFilter::rfNone, c.Mode);
    });
    EXPECT_EQ(dest->Pixels24(0, 0), c.Expected) << static_cast<int>(c.Mode);
  }
}

// ---- display adjustments -----------------------------------------------------------------------------

struct TAdjustCase {
  const char* Name;
  TLMPixelFormat Format;
  std::function<void(TLMBitmap&)> Setup;  // writes pixel (0, 0) and the adjustments
  TRGB Expected;
};

const TAdjustCase kAdjustCases[] = {
    {"ContrastZeroKeepsColours", lm24RGB, [](TLMBitmap& b) { b.SetPixels24(0, 0, CreateRGB(1, 128, 254)); },
     CreateRGB(1, 128, 254)},
    {"PositiveContrast", lm24RGB,
     [](TLMBitmap& b) {  // K = 2: (c - 128) × 2 + 128
       // The three channels give 150 → 172, 100 → 72 and 250 → 372, the last one clamped to 255.
       b.SetPixels24(0, 0, CreateRGB(150, 100, 250));
       b.SetContrast(10);
     },
     CreateRGB(172, 72, 255)},
    {"NegativeContrast", lm24RGB,
     [](TLMBitmap& b) {  // K = 1 - sqrt(25) / 10 = 0.5
       // 200 gives 72 × 0.5 + 128 = 164 and 0 gives 64. 129 gives 128.5, which is truncated to
       // 128.
       b.SetPixels24(0, 0, CreateRGB(200, 0, 129));
       b.SetContrast(-25);
     },
     CreateRGB(164, 64, 128)},
    {"ChannelOffsets", lm24RGB,
     [](TLMBitmap& b) {
       // Offsets are indexed 0 for red, 1 for green and 2 for blue, and the sum is clamped: 250 +
       // 30 becomes 255.
       b.SetPixels24(0, 0, CreateRGB(100, 100, 250));
       b.SetChannelOffset(0, 10), b.SetChannelOffset(1, -20), b.SetChannelOffset(2, 30);
     },
     CreateRGB(110, 80, 255)},
    {"GrayRangeOnGray8", lm8g,
     [](TLMBitmap& b) {
       b.SetPixels8(0, 0, 150);
       // The range is stretched to the full scale: (150 - 100) × 255 / (200 - 100) = 127.5,
       // truncated to 127.
       b.SetRangeMin(100), b.SetRangeMax(200);
     },
     CreateRGB(127, 127, 127)},
    {"GrayRangeClampsBelow", lm8g,
     [](TLMBitmap& b) {
       b.SetPixels8(0, 0, 50);
       b.SetRangeMin(100), b.SetRangeMax(200);
     },
     CreateRGB(0, 0, 0)},
    {"GrayRangeOnGray16InSixteenBits", lm16g,
     [](TLMBitmap& b) {
       b.SetPixels16(0, 0, 38400);
       // For 16-bit gray the limits are in 16-bit units. 38400 is halfway between 25600 and 51200,
       // so the stretched value falls just under half scale and shows as 127. Limits given in
       // 8-bit units would push this pixel to white.
       b.SetRangeMin(25600), b.SetRangeMax(51200);
     },
     CreateRGB(127, 127, 127)},
    {"GrayRangeOnColourAfterContrast", lm24RGB,
     [](TLMBitmap& b) {
       b.SetPixels24(0, 0, CreateRGB(150, 90, 250));
       // On colour images the range works on each channel separately: 150 becomes 127, 90 lies
       // below the minimum and becomes 0, and 250 lies above the maximum and becomes 255.
       b.SetRangeMin(100), b.SetRangeMax(200);
     },
     CreateRGB(127, 0, 255)},
    {"Rgb48ContrastInSixteenBits", lmRGB48,
     [](TLMBitmap& b) {  // (0x9000 - 32768) × 2 + 32768 = 40960 → 160; 0x1000 → 0 after the clamp
       // The pivot is 32768, the 16-bit counterpart of 128, so 0x8000 is unchanged by the contrast
       // and its high byte is 128.
       b.SetPixels48(0, 0, TRGB48{0x9000, 0x1000, 0x8000});
       b.SetContrast(10);
     },
     CreateRGB(160, 0, 128)},
    {"Rgb48RangeThenContrast", lmRGB48,
     [](TLMBitmap& b) {  // range 0x4000..0xC000: 0x8000 → 32767 → 127
       // The limits themselves map to the ends of the scale, 0x4000 to 0 and 0xC000 to 255. The
       // middle comes out as 127 and not 128 because the 16-bit result is truncated before its
       // high byte is taken.
       b.SetPixels48(0, 0, TRGB48{0x8000, 0x4000, 0xC000});
       b.SetRangeMin(0x4000), b.SetRangeMax(0xC000);
     },
     CreateRGB(127, 0, 255)},
    {"PaletteColoursAreAdjusted", lm8p,
     [](TLMBitmap& b) {
       b.SetPaletteColor(1, CreateRGB(150, 100, 250));
       // The contrast has to act on the looked-up colour and leave the index alone. Applied to the
       // index 1, the same formula would clamp to 0 and pick another palette entry.
       b.SetPixels8(0, 0, 1);
       b.SetContrast(10);
     },
     CreateRGB(172, 72, 255)},
};

class RenderAdjust : public ::testing::TestWithParam<TAdjustCase> {};

TEST_P(RenderAdjust, AppliesTheDisplayAdjustments) {
  const TAdjustCase& c = GetParam();
  TLMBitmap source;
  ASSERT_TRUE(source.Allocate(1, 1, c.Format));
  // Setup writes pixel (0, 0) through the setters, so the image must already be allocated in the
  // format of the case.
  c.Setup(source);
  const auto dest = render(1, 1, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, 1, 1, 0, 0, 1, 1, false); });
  EXPECT_EQ(dest->Pixels24(0, 0), c.Expected);
}

INSTANTIATE_TEST_SUITE_P(Adjustments, RenderAdjust, ::testing::ValuesIn(kAdjustCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Render, AdjustmentsApplyOnlyInsideTheMask) {
  TLMBitmap source;
  fill24(source, 4, 2, [](int, int) { return CreateRGB(150, 150, 150); });
  source.SetContrast(10);
  auto mask = std::make_unique<TLMMask>(4, 2, 1);
  mask->SetPixel(1, 0, 1);
  mask->SetPixel(3, 1, 1);
  // The bitmap takes over the mask, and the local pointer is empty from here on. Later changes
  // therefore go through source.Mask().
  source.SetMask(std::move(mask));
  const auto dest = render(4, 2, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, 4, 2, 0, 0, 4, 2, false); });
  EXPECT_TRUE(pixels_are(*dest, [](int x, int y) {
    const bool inside = (x == 1 && y == 0) || (x == 3 && y == 1);
    return inside ? CreateRGB(172, 172, 172) : CreateRGB(150, 150, 150);
  }));

  // An empty mask (nothing selected) means the whole picture.
  source.Mask()->Clear();
  // Pixel (0, 0), which stayed at 150 in the first render, now becomes (150 - 128) × 2 + 128 = 172
  // like the rest.
  const auto all = render(4, 2, [&](TLMBitmap& d) { source.RenderToTLMBitmap(d, 0, 0, 4, 2, 0, 0, 4, 2, false); });
  EXPECT_TRUE(pixels_are(*all, [](int, int) { return CreateRGB(172, 172, 172); }));
}

// ---- filtered path -----------------------------------------------------------------------------------

TEST(RenderFiltered, ScalesThenRendersOneToOne) {
  TLMBitmap source;
  // A single colour and a constant alpha survive averaging unchanged, so the expected result does
  // not depend on the filter's weights. What remains to check is that alpha is scaled along with
  // the colours and blended once.
  fill24(source, 40, 40, [](int, int) { return CreateRGB(90, 160, 30); });
  source.AlphaChannel().Fill(128.0);
  source.AlphaChannel().SetFull(false);
  const auto dest = render(12, 12, [&](TLMBitmap& d) {
    source.RenderToTLMBitmap(d, 1, 1, 10, 10, 0, 0, 40, 40, true, 255, TResampleFilter::rfFastLinear);
  });
  // Weight 128 is one half, which gives (50, 90, 30). The one-pixel frame around the 10 × 10
  // target must keep the background.
  const TRGB blended = CreateRGB(mixed(90, kBackground.r, 128), mixed(160, kBackground.g, 128), mixed(30, kBackground.b, 128));
  EXPECT_TRUE(pixels_are(*dest, [&](int x, int y) { return x >= 1 && x < 11 && y >= 1 && y < 11 ? blended : kBackground; }));
}

TEST(RenderFiltered, AClippedPaletteSourceKeepsItsColours) {
  TLMBitmap source;
  ASSERT_TRUE(source.Allocate(40, 40, lm8p));
  source.SetPaletteColor(5, CreateRGB(70, 80, 90));
  source.Fill(5.0);
  // Halved and hanging over the top-left corner: only the visible part is copied and scaled.
  const auto dest = render(12, 12, [&](TLMBitmap& d) {
    // Six of the 20 scaled columns and rows fall outside, leaving 14 visible, hence the limit of
    // 14 below. The temporary copy of the visible part needs the palette as well, or index 5 would
    // lose its colour.
    source.RenderToTLMBitmap(d, -6, -6, 20, 20, 0, 0, 40, 40, false, 255, TResampleFilter::rfFastLinear);
  });
  EXPECT_TRUE(pixels_are(*dest, [](int x, int y) { return x < 14 && y < 14 ? CreateRGB(70, 80, 90) : kBackground; }));
}

TEST(RenderFiltered, OnlyTheUpdateRectangleChangesAndItMatchesAFullRender) {
  TLMBitmap source;
  fill24(source, 100, 100, pattern);
  std::vector<std::int32_t> columns, rows;
  const auto full = render(30, 30, [&](TLMBitmap& d) {
    source.RenderToTLMBitmapEx(d, columns, rows, nullptr, 0, 0, 30, 30, 0, 0, 100, 100, false, false, 255,
                               TResampleFilter::rfFastLinear, true, TLMBlendMode::lmbmCopy, 1.0);
  });
  const TRect update{5, 10, 15, 20};
  // The reference is the renderer's own full picture, so this checks consistency and not the
  // filter's values. With 100 pixels reduced to 30, a destination pixel draws on several source
  // pixels; scaling just the cut-out piece with a slightly shifted origin or scale would show up
  // as differences.
  const auto part = render(30, 30, [&](TLMBitmap& d) {
    source.RenderToTLMBitmapEx(d, columns, rows, &update, 0, 0, 30, 30, 0, 0, 100, 100, false, false, 255,
                               TResampleFilter::rfFastLinear, true, TLMBlendMode::lmbmCopy, 1.0);
  });
  EXPECT_TRUE(pixels_are(*part, [&](int x, int y) { return update.Contains(x, y) ? full->Pixels24(x, y) : kBackground; }));
}

TEST(RenderFiltered, EqualSizesTakeTheDirectPath) {
  TLMBitmap source;
  fill24(source, 5, 5, pattern);
  const auto dest = render(5, 5, [&](TLMBitmap& d) {
    // Nothing has to be scaled at equal sizes, so the requested filter must have no effect and the
    // pixels must match exactly, without ringing or rounding.
    source.RenderToTLMBitmap(d, 0, 0, 5, 5, 0, 0, 5, 5, false, 255, TResampleFilter::rfLanczos3);
  });
  EXPECT_TRUE(pixels_are(*dest, pattern));
}

TEST(RenderFiltered, ReducedOneBitPicturesBecomeGrayLevels) {
  TLMBitmap source;
  ASSERT_TRUE(source.Allocate(2, 2, lm1g));
  // A checkerboard of two white and two black pixels averages to 510 / 4 = 127.5, truncated to
  // 127. Picking a single source pixel, as the index maps do, could give only black or white.
  source.SetPixelsBW(0, 0, true), source.SetPixelsBW(1, 0, false);
  source.SetPixelsBW(0, 1, false), source.SetPixelsBW(1, 1, true);
  const auto dest = render(1, 1, [&](TLMBitmap& d) {
    source.RenderToTLMBitmap(d, 0, 0, 1, 1, 0, 0, 2, 2, false, 255, TResampleFilter::rfFastLinear);
  });
  EXPECT_EQ(dest->Pixels24(0, 0), CreateRGB(127, 127, 127));  // 510 div 4
}

TEST(RenderFiltered, GrayRangeIsAppliedOnceAfterScaling) {
  TLMBitmap source;
  ASSERT_TRUE(source.Allocate(8, 8, lm8g));
  source.Fill(150.0);
  source.SetRangeMin(100), source.SetRangeMax(200);
  const auto dest = render(4, 4, [&](TLMBitmap& d) {
    source.RenderToTLMBitmap(d, 0, 0, 4, 4, 0, 0, 8, 8, false, 255, TResampleFilter::rfTriangle);
  });
  // One pass of the range turns 150 into 127. A second pass would turn 127 into trunc(27 × 255 /
  // 100) = 68, so applying it both before and after scaling would be noticed.
  EXPECT_TRUE(pixels_are(*dest, [](int, int) { return CreateRGB(127, 127, 127); }));
}

// ---- storage in temporary files ------------------------------------------------------------------------

TEST(Render, WorksBetweenFileBackedImages) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  // The settings are global, and the directory has to be set before the first file-backed image is
  // allocated. The bitmaps are declared after scratch, so they are destroyed before it and let go
  // of their storage first.
  GlobalSettings().TempDirectory = scratch.Path().string();
  const auto on_file = [](TLMBitmap& image) {
    // With the minimum at 0, even this tiny image qualifies for a file. Both settings are made
    // before fill24 because that is where the storage is allocated.
    image.SetMinFileSize(0);
    image.SetLocation(TLMLocation::lmFile);
  };
  TLMBitmap source, memorySource;
  on_file(source);
  fill24(source, 3, 3, pattern);
  fill24(memorySource, 3, 3, pattern);
  for (TLMBitmap* s : {&source, &memorySource}) {
    s->AlphaChannel().Fill(100.0);
  }
  TLMBitmap dest;
  on_file(dest);
  fill_background(dest, 6, 6);
  // Confirms that the image really went to a file; otherwise the comparison could pass on memory
  // storage without testing anything new.
  ASSERT_EQ(dest.Location(), TLMLocation::lmFile);
  std::vector<std::int32_t> columns, rows;
  // Blending and repeated-row copying are both switched on, so the renderer reads source and alpha
  // and also reads back and rewrites destination rows. The reference is rendered in memory without
  // the row copying.
  source.RenderToTLMBitmapEx(dest, columns, rows, nullptr, 0, 0, 6, 6, 0, 0, 3, 3, true, true, 255,
                             TResampleFilter::rfNone, true, TLMBlendMode::lmbmCopy, 1.0);
  const auto expected = render(6, 6, [&](TLMBitmap& d) { memorySource.RenderToTLMBitmap(d, 0, 0, 6, 6, 0, 0, 3, 3, true); });
  EXPECT_TRUE(pixels_are(dest, [&](int x, int y) { return expected->Pixels24(x, y); }));
}

// ---- virtual sources and platform-bitmap destinations -------------------------------------------------

TEST(Render, VirtualSourcesAndPlatformBitmapDestinations) {
  TLMBitmap source;
  // The callback supplies each pixel on request, in the layout of the image's format, which is
  // TRGB here. It is set before Allocate, and no pixel is ever written into the source.
  source.OnVirtualPixel = [](TLMBitmap&, int x, int y, void* pixel) { *static_cast<TRGB*>(pixel) = pattern(x, y); };
  ASSERT_TRUE(source.Allocate(3, 2, lm24RGB));
  TBitmap dest(3, 2, TPixelFormat::pf24bit);
  source.RenderToTBitmap(dest, 0, 0, 3, 2, 0, 0, 3, 2, false);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(reinterpret_cast<const TRGB*>(dest.ScanLine(y))[x], pattern(x, y));
}

// ---- DrawRect -----------------------------------------------------------------------------------------

TEST(DrawRect, FillsBlendsAndOutlines) {
  TLMBitmap image;
  fill_background(image, 8, 6);
  // The right and bottom edges are exclusive, so the rectangle covers columns 1 to 6 and rows 1 to
  // 4. The pen runs along the inside of that area and covers the fill.
  image.DrawRect(1, 1, 7, 5, TLMPen{clRed, 1, TLMPen::TStyle::psSolid}, clBlue, 255);
  EXPECT_TRUE(pixels_are(image, [](int x, int y) {
    if (x < 1 || x >= 7 || y < 1 || y >= 5) return kBackground;
    if (x == 1 || x == 6 || y == 1 || y == 4) return CreateRGB(255, 0, 0);
    return CreateRGB(0, 0, 255);
  }));

  TLMBitmap translucent;
  fill_background(translucent, 2, 2);
  // A pen of clNone draws no outline. That matters here, because in a 2 × 2 rectangle every pixel
  // is on the edge and an outline would hide the fill. Half white over the background gives (132,
  // 137, 142).
  translucent.DrawRect(0, 0, 2, 2, TLMPen{clNone, 1, TLMPen::TStyle::psSolid}, clWhite, 128);
  EXPECT_TRUE(pixels_are(translucent, [](int, int) {
    return CreateRGB(mixed(255, kBackground.r, 128), mixed(255, kBackground.g, 128), mixed(255, kBackground.b, 128));
  }));

  TLMBitmap dotted;
  fill_background(dotted, 12, 3);
  dotted.DrawRect(0, 0, 12, 3, TLMPen{clWhite, 1, TLMPen::TStyle::psDot}, clNone, 255);
  for (int x = 0; x < 12; ++x)  // dots of 3 pixels on, 3 off along the top edge
    EXPECT_EQ(dotted.Pixels24(x, 0), (x / 3) % 2 == 0 ? CreateRGB(255, 255, 255) : kBackground) << x;
  // (5, 1) is clear of the one-pixel outline, so it would show a fill if clNone were treated as a
  // colour.
  EXPECT_EQ(dotted.Pixels24(5, 1), kBackground);  // no fill
}

// ---- printing strips -----------------------------------------------------------------------------------

TEST(RenderPrintStrips, StripsJoinIntoTheWholePictureOnTheBackgroundWithGamma) {
  TLMBitmap source;
  fill24(source, 3, 3, pattern);
  source.AlphaChannel().Fill(255.0);
  // Enlarged from 3 to 7, this pixel covers destination columns and rows 0 to 2, since trunc(2 × 3
  // / 7) = 0 and trunc(3 × 3 / 7) = 1. The transparent block therefore crosses the border between
  // the strips at 0 and 2.
  source.AlphaChannel().SetPixels8(0, 0, 0);  // one transparent pixel shows the background
  // A quarter of MinFileSize allows two 24-bit rows of 7 pixels per strip.
  source.SetMinFileSize(4 * 2 * RowLength(7, 24));

  std::vector<int> tops;
  TLMBitmap page;
  fill_background(page, 7, 7);
  RenderPrintStrips(source, 7, 7, TResampleFilter::rfNone, 2.0, clWhite, [&](TLMBitmap& strip, int top) {
    EXPECT_EQ(strip.Location(), TLMLocation::lmTBitmap);
    tops.push_back(top);
    // The strip's rows count from 0, so top is added to place them on the page. The pixels are
    // copied inside the callback, while the strip is at hand.
    for (int y = 0; y < strip.Height(); ++y)
      for (int x = 0; x < strip.Width(); ++x) page.SetPixels24(x, top + y, strip.Pixels24(x, y));
  });
  // Seven rows at two per strip make four strips, the last of them a single row high.
  EXPECT_EQ(tops, (std::vector<int>{0, 2, 4, 6}));

  TLMBitmap whole;
  fill24(whole, 7, 7, [](int, int) { return CreateRGB(255, 255, 255); });
  // The reference is rendered in one piece over white, and gamma is applied to it afterwards. A
  // match needs the same order in the strips, blending first and gamma second, and row positions
  // computed from the whole height, not per strip.
  source.RenderToTLMBitmap(whole, 0, 0, 7, 7, 0, 0, 3, 3, true);
  const auto corrected = [](std::uint8_t v) {
    // Gamma 2 means an exponent of 1 / 2, rounded to the nearest level: 64 becomes 128, while 0
    // and 255 stay as they are.
    return static_cast<std::uint8_t>(std::nearbyint(std::pow(v / 255.0, 0.5) * 255));
  };
  EXPECT_TRUE(pixels_are(page, [&](int x, int y) {
    const TRGB c = whole.Pixels24(x, y);
    return CreateRGB(corrected(c.r), corrected(c.g), corrected(c.b));
  }));
}

TEST(RenderPrintStrips, WritesItsStepsToTheDebugLogOnlyWhenASinkIsSet) {
  TLMBitmap source;
  fill24(source, 2, 2, pattern);
  source.SetMinFileSize(4 * RowLength(4, 24));  // one row per strip
  const auto ignore = [](TLMBitmap&, int) {};
  // DebugText is global, so text left by earlier code has to go before the check that a run
  // without a sink adds nothing.
  GlobalSettings().DebugText.clear();
  RenderPrintStrips(source, 4, 2, TResampleFilter::rfNone, 1.0, clWhite, ignore);
  EXPECT_TRUE(GlobalSettings().DebugText.empty());

  std::vector<std::string> lines;
  // The sink holds a reference to lines, so it must be replaced or removed before lines goes out
  // of scope.
  SetDebugLogSink([&](std::string_view line) { lines.emplace_back(line); });
  RenderPrintStrips(source, 4, 2, TResampleFilter::rfFastLinear, 2.0, clWhite, ignore);
  SetDebugLogSink(DebugTextSink());
  RenderPrintStrips(source, 4, 1, TResampleFilter::rfNone, 1.0, clWhite, ignore);
  // The sink stays installed until it is replaced. Without this reset, later renders in the same
  // process would go on writing to DebugText.
  SetDebugLogSink({});
  const std::string p = "TLMBitmap.RenderToCanvas: ";
  // Two rows at one per strip repeat the whole sequence, from allocating to PrintPict, with y
  // naming the strip's top row. The begin, stripHeight and end lines appear once.
  EXPECT_EQ(lines, (std::vector<std::string>{p + "begin", p + "stripHeight=1", p + "allocating 4x1", p + "_ResampleEx",
                                             p + "gamma", p + "PrintPict y=0", p + "allocating 4x1", p + "_ResampleEx",
                                             p + "gamma", p + "PrintPict y=1", p + "end"}));
  // Without a filter the log adds a filter=none line and names _LMBmpStretchEx in place of
  // _ResampleEx. Gamma 1 needs no correction, so the gamma step is missing. In this sink each line
  // ends with \r\n, the last one included.
  EXPECT_EQ(GlobalSettings().DebugText,
            p + "begin\r\n" + p + "filter=none, gamma=1, gamma=0\r\n" + p + "stripHeight=1\r\n" + p +
                "allocating 4x1\r\n" + p + "_LMBmpStretchEx\r\n" + p + "PrintPict y=0\r\n" + p + "end\r\n");
  GlobalSettings().DebugText.clear();
}

}  // namespace
}  // namespace lumora
