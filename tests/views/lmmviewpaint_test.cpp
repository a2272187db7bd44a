// The thumbnail view's painting, checked on the pixels of off-screen paints: where a picture lands
// and how large it is after fitting, the soft shadow around it, the cell border's colour and width,
// the selection and background colours, the bottom text and its shortening, the loading
// placeholder, the drawing events in their order, and the display pictures kept in the display
// cache (reused by later paints until the cache is dropped, also a few screens away). The text
// helpers (tokens, sizes, shortening) are checked on their own.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/canvas.h"
#include "views/lminternalpictures.h"
#include "views/lmmview.h"
#include "views/lmmviewtext.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;
using enum TLMLumoraMViewDefaultText;
using TPos = TLMMTextPos;

// Pixel checks compare TRGB values exactly, so a blended or slightly tinted pixel counts as
// neither white nor red.
constexpr TRGB kWhite = CreateRGB(255, 255, 255);
constexpr TRGB kRed = CreateRGB(255, 0, 0);

// The sizes given are those of the client area, which is also the size of the bitmap a plain
// PaintTo makes: shown_view(300, 200) paints 300 × 200 pixels.
std::unique_ptr<TLumoraMView> shown_view(int clientWidth, int clientHeight) {
  auto view = std::make_unique<TLumoraMView>();
  view->resize(clientWidth + 2, clientHeight + 2);  // inside the one-pixel border
  view->show();
  return view;
}

// White everywhere, no selection shown, small pictures not enlarged: 100 × 100 cells at (4, 4) +
// pitch, each picture box the whole cell (no gaps, texts, shadow or border).
void plain(TLumoraMView& view) {
  // Both backgrounds have to be pure white, since the pixel helpers take whatever differs from
  // kWhite as something drawn.
  view.SetBackground(clWhite);
  view.SetThumbnailsBackground(clWhite);
  view.SetVisibleSelection(false);
  // The options are read, changed and written back so that the other flags keep their values.
  // Tests that want stretching must set it after calling plain, which switches it off.
  TLMThumbnailOptionsEx options = view.ThumbnailOptionsEx();
  options.Exclude(TLMThumbnailOptionEx::lmtxStretchSmallImages);
  view.SetThumbnailOptionsEx(options);
}

std::unique_ptr<TLMBitmap> solid(int width, int height, TColor color) {
  auto picture = std::make_unique<TLMBitmap>(width, height, lm24RGB);
  // Fill takes its value as a double, hence the cast of the colour.
  picture->Fill(static_cast<double>(color));
  return picture;
}

// Every ID entry gets a solid picture of that size and colour; asked counts the requests.
void serve(TLumoraMView& view, int width, int height, TColor color, int* asked = nullptr) {
  // Size and colour are captured by value because the handler runs long after serve has returned.
  // The asked pointer is copied as well, so its counter must live as long as paints may call the
  // handler. A later serve replaces the handler, which tests use to supply pictures that an
  // earlier one held back.
  view.OnImageIDRequestEx = [=](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>& bitmap) {
    bitmap = solid(width, height, color);
    if (asked) ++*asked;
  };
}

void append_ids(TLumoraMView& view, int count) {
  // IDs count from 0 in each call, so an ID equals its index only when the view was empty before.
  // Appending also moves the selection to the new entry.
  for (int i = 0; i < count; ++i) view.SetImageID(view.AppendImage(), i);
}

// The smallest rectangle holding every pixel of that colour within area (empty when none).
TRect extent_of(const TLMBitmap& bitmap, TRGB color, const TRect& area) {
  // The search starts from an inside-out rectangle, so the first matching pixel replaces all four
  // sides. Right and Bottom are exclusive: a single match at (34, 44) gives {34, 44, 35, 45}.
  // Without a match the rectangle stays inside out and is returned as the zero rectangle. Each
  // pixel of area is read, so callers must keep it within the bitmap.
  TRect found{area.Right, area.Bottom, area.Left, area.Top};
  for (int y = area.Top; y < area.Bottom; ++y)
    for (int x = area.Left; x < area.Right; ++x)
      if (bitmap.Pixels24(x, y) == color) {
        found = {std::min(found.Left, x), std::min(found.Top, y), std::max(found.Right, x + 1), std::max(found.Bottom, y + 1)};
      }
  return found.IsEmpty() ? TRect{} : found;
}

// Counts any other colour, including soft edges and shadows, that extent_of would pass over
// because it looks for one exact colour.
int pixels_unlike(const TLMBitmap& bitmap, TRGB color, const TRect& area) {
  int count = 0;
  for (int y = area.Top; y < area.Bottom; ++y)
    for (int x = area.Left; x < area.Right; ++x) count += bitmap.Pixels24(x, y) != color;
  return count;
}

bool has_display_picture(TLumoraMView& view, int index) {
  // Loader threads change entries under the same lock, so the handle is read while holding it.
  const std::lock_guard lock(view.LoadingLock());
  return view.Entries().ImageInfo(index)->CacheHandle != nullptr;
}

bool has_stored_picture(TLumoraMView& view, int index) {
  // Stored and display pictures come and go separately: an entry may have either one, both or
  // neither.
  const std::lock_guard lock(view.LoadingLock());
  return view.Entries().ImageInfo(index)->ImageHandle != nullptr;
}

// ---- the picture -------------------------------------------------------------------------------------

TEST(MViewPaint, FitsThePictureIntoItsBoxAndCentresIt) {
  // In the last case the gaps leave a box 84 wide and 86 high (100 - 10 - 4). The 168 × 86 picture
  // is halved to 84 × 43, which leaves 43 rows over; 21 of them go above, so the picture starts at
  // 14 + 21 = 35 and ends at 78.
  const struct {
    int Width, Height;
    bool Stretch;
    int LeftGap, UpperGap, BottomGap, SideGap;
    TRect Expected;
  } cases[] = {
      {200, 100, true, 0, 0, 0, 0, {4, 29, 104, 79}},     // wide: the width decides
      {50, 100, true, 0, 0, 0, 0, {29, 4, 79, 104}},      // tall: the height decides
      {300, 300, false, 0, 0, 0, 0, {4, 4, 104, 104}},    // reduced whatever the option
      {40, 20, false, 0, 0, 0, 0, {34, 44, 74, 64}},      // small ones keep their size
      {40, 20, true, 0, 0, 0, 0, {4, 29, 104, 79}},       // unless they may be enlarged
      {168, 86, true, 6, 10, 4, 2, {12, 35, 96, 78}},     // box 84 × 86 at (12, 14)
  };
  for (const auto& c : cases) {
    // A new view for each case, so that no gap, option or display picture carries over from the
    // one before.
    auto view = shown_view(300, 200);
    plain(*view);
    TLMThumbnailOptionsEx options = view->ThumbnailOptionsEx();
    options.Set(TLMThumbnailOptionEx::lmtxStretchSmallImages, c.Stretch);
    view->SetThumbnailOptionsEx(options);
    view->SetLeftGap(c.LeftGap);
    view->SetUpperGap(c.UpperGap);
    view->SetBottomGap(c.BottomGap);
    view->SetSideGap(c.SideGap);
    serve(*view, c.Width, c.Height, clRed);
    append_ids(*view, 1);
    TLMBitmap painted;
    view->PaintTo(painted);
    ASSERT_EQ(painted.Width(), 300);
    const TRect cell{4, 4, 104, 104};
    EXPECT_EQ(extent_of(painted, kRed, cell), c.Expected) << c.Width << " x " << c.Height;
    // The extent alone would also match a picture with holes in it or with other colours around
    // it. Requiring as many non-white pixels as the rectangle has area rules that out.
    EXPECT_EQ(pixels_unlike(painted, kWhite, cell),
              c.Expected.Width() * c.Expected.Height()) << "nothing but the picture on the white cell";
  }
}

TEST(MViewPaint, TheFirstScreenFitsEveryPictureAboveTheCaptionItsLoadReserves) {
  // As the browser fills its grid: no entry has a caption until its request handler names it, so
  // the first load of a paint reserves the caption line of every cell.
  auto view = shown_view(669, 462);
  view->ApplyStyling(false, 180, 180, true, false);
  // Upright, square and wide pictures take turns by ID. The upright and square ones use the full
  // height of their box, so they are the ones that would reach into the caption line.
  const TSize shapes[] = {{480, 640}, {600, 600}, {640, 480}};
  view->OnImageIDRequestEx = [&shapes](TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap) {
    const TSize shape = shapes[id % 3];
    bitmap = solid(shape.cx, shape.cy, clRed);
    // The caption arrives from inside the request, while the paint that needs its height is
    // already under way.
    sender.SetImageBottomText(index, "picture " + std::to_string(id));
  };
  append_ids(*view, 9);
  // Appending can leave the view scrolled away from the top, and the checks below need entries 0
  // to 5 on screen.
  view->SetViewXY(0, 0);
  TLMBitmap first;
  view->PaintTo(first);
  const int caption = view->TextLineHeight(TPos::lmmtpBottom);
  // With a caption height of 0 the comparison below would hold for a picture that fills its whole
  // cell.
  ASSERT_GT(caption, 0);
  std::vector<TRect> shown;
  for (int i = 0; i < 6; ++i) {
    const TRect cell = Bounds(view->ImageX(i), view->ImageY(i), 180, 180);
    // The cell is clipped to the bitmap because extent_of reads each pixel of the area it is
    // given.
    shown.push_back(extent_of(first, kRed, IntersectRect(cell, {0, 0, first.Width(), first.Height()})));
    SCOPED_TRACE("entry " + std::to_string(i));
    // An empty extent has Bottom 0 and would pass the caption check, so a missing picture has to
    // be caught first.
    EXPECT_FALSE(shown.back().IsEmpty());
    // Bottom is exclusive, so a value equal to the limit still puts the last picture row just
    // above the caption.
    EXPECT_LE(shown.back().Bottom, cell.Top + 180 - caption) << "the picture runs under its caption";
  }
  // A later screen of the same entries (display pictures made afresh) shows them at the same size.
  view->DropDisplayCache();
  TLMBitmap again;
  view->PaintTo(again);
  for (int i = 0; i < 6; ++i) {
    const TRect cell = Bounds(view->ImageX(i), view->ImageY(i), 180, 180);
    // By now the entries have their captions, so equal rectangles show that the space reserved in
    // the first paint, before the captions were known, was the right amount.
    EXPECT_EQ(extent_of(again, kRed, IntersectRect(cell, {0, 0, again.Width(), again.Height()})), shown[i]) << i;
  }
}

TEST(MViewPaint, AHighDensityScreenGetsPicturesReducedForItsOwnPixels) {
  // Stripes two source pixels wide: reduced to half for a 2× screen they alternate at every device
  // pixel; a picture made at one pixel per pixel and enlarged would pair its pixels up.
  auto view = shown_view(300, 200);
  plain(*view);
  view->OnImageIDRequestEx = [](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>& bitmap) {
    // The columns repeat as red, red, blue, blue. The box is 100 × 100, or 200 × 200 device pixels
    // at a scale of 2, so two source columns go into each device column and the result alternates
    // red, blue.
    bitmap = solid(400, 400, clBlue);
    for (int y = 0; y < 400; ++y)
      for (int x = 0; x < 400; x += 4) {
        bitmap->SetPixels24(x, y, kRed);
        bitmap->SetPixels24(x + 1, y, kRed);
      }
  };
  append_ids(*view, 1);
  TLMBitmap painted;
  view->PaintTo(painted, 2.0);
  ASSERT_EQ(painted.Width(), 600);
  ASSERT_EQ(painted.Height(), 400);
  const TRect picture = extent_of(painted, kRed, {0, 0, 600, 400});
  // The picture covers columns 8 to 207, but its last column is a blue one. The last red column is
  // 206, which makes the exclusive right side 207 rather than 208.
  EXPECT_EQ(picture, (TRect{8, 8, 207, 208}));  // the cell's box of 100 × 100 at (4, 4), in device pixels
  int changes = 0;
  // Compares 199 neighbouring pairs, from 8|9 to 206|207. A picture of 100 columns with each one
  // doubled could change at no more than 99 of them, so the limit of 190 tells the two apart and
  // still allows a few blended pixels.
  for (int x = 8; x < 207; ++x) changes += painted.Pixels24(x, 100) != painted.Pixels24(x + 1, 100);
  EXPECT_GE(changes, 190);
  // The same view on a plain screen again: pictures for its pixels, the cell where it was.
  view->PaintTo(painted);
  // The same bitmap is passed again and takes the new size. The display picture made for the 2×
  // paint must not be copied into this one, where it would cover twice the cell's width and
  // height.
  EXPECT_EQ(painted.Width(), 300);
  EXPECT_EQ(extent_of(painted, kRed, {0, 0, 300, 200}), (TRect{4, 4, 104, 104}));
}

TEST(MViewPaint, TheSoftShadowTakesTwelvePixelsAndFallsRightAndDown) {
  auto view = shown_view(300, 200);
  plain(*view);
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  view->SetSoftShadow({.Enabled = true, .Radius = 2.0, .OffsetX = 1, .OffsetY = 1, .Intensity = 50, .Color = clBlack});
  serve(*view, 400, 400, clRed);
  append_ids(*view, 1);
  TLMBitmap painted;
  view->PaintTo(painted);
  // Box 180 × 180 at (4, 4); the picture fits 168 × 168 and sits 6 pixels in.
  EXPECT_EQ(extent_of(painted, kRed, {4, 4, 184, 184}), (TRect{10, 10, 178, 178}));
  // These are the pixels directly outside the picture, which covers 10 to 177 both ways. They are
  // taken near the middle of each side, away from the corners, where the shadow thins out.
  const TRGB right = painted.Pixels24(178, 90), left = painted.Pixels24(9, 90), below = painted.Pixels24(90, 178);
  EXPECT_LT(right.r, 255) << "shadow right of the picture";
  EXPECT_GT(right.r, 0) << "a soft one";
  // Holds because the picture is square and the shadow is offset by the same amount both ways;
  // different offsets would make the two sides differ.
  EXPECT_EQ(right, below);
  EXPECT_GT(left.r, right.r) << "lighter on the far side";
  // A black shadow blended over white stays grey, so its channels are equal.
  EXPECT_EQ(right.r, right.g);
  // Column 184 is the first one past the cell, which starts at 4 and is 180 wide.
  EXPECT_EQ(painted.Pixels24(184, 90), kWhite) << "nothing beyond the display picture";
}

TEST(MViewPaint, RoundsThePictureCorners) {
  auto view = shown_view(300, 200);
  plain(*view);
  view->SetPictureCornerRounding(10);  // radius 100 / 10
  serve(*view, 100, 100, clRed);
  append_ids(*view, 1);
  TLMBitmap painted;
  view->PaintTo(painted);
  // The cell covers 4 to 103, so these are two of its outermost corner pixels. With a radius of 10
  // the top edge is straight again from column 14, where the next check finds red.
  EXPECT_EQ(painted.Pixels24(4, 4), kWhite);
  EXPECT_EQ(painted.Pixels24(103, 103), kWhite);
  EXPECT_EQ(painted.Pixels24(14, 4), kRed);
  EXPECT_EQ(painted.Pixels24(54, 54), kRed);
}

TEST(MViewPaint, ShowsTheLoadingPictureUntilAPictureIsStored) {
  for (const bool internalIcons : {true, false}) {
    auto view = shown_view(300, 200);
    plain(*view);
    TLMThumbnailOptionsEx options = view->ThumbnailOptionsEx();
    options.Set(TLMThumbnailOptionEx::lmtxEnableInternalIcons, internalIcons);
    view->SetThumbnailOptionsEx(options);
    view->OnImageIDRequestEx = [](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>&) {};  // nothing yet
    append_ids(*view, 1);
    TLMBitmap painted;
    view->PaintTo(painted);
    // Something is drawn in the cell exactly when internal icons are enabled; without them it
    // stays blank.
    EXPECT_EQ(pixels_unlike(painted, kWhite, {4, 4, 104, 104}) > 0, internalIcons);
    // A cached placeholder would be copied by later paints in place of the picture that arrives
    // afterwards.
    EXPECT_FALSE(has_display_picture(*view, 0)) << "placeholders are not cached";
  }
}

// ---- border, background and selection ---------------------------------------------------------------

TEST(MViewPaint, DrawsBordersAndBackgroundsInTheirColoursAndWidths) {
  constexpr TColor kBorder = RGBColor(0, 160, 0), kSelection = RGBColor(0, 0, 200);
  constexpr TColor kSelectedBackground = RGBColor(250, 230, 200), kCellBackground = RGBColor(230, 240, 250);
  // An UnfocusedWidth of -1 leaves a selected cell at the SelectionWidth of 3, while 1 replaces it
  // because the view has no focus. Unselected cells take the border width of 2 either way, and a
  // disabled view swaps both selection colours for system colours.
  const struct {
    bool Selected, Enabled;
    int UnfocusedWidth;
    TColor CellBackground;  // ThumbnailsBackground
    TColor Frame, Fill;
    int Width;
  } cases[] = {
      {false, true, -1, kCellBackground, kBorder, kCellBackground, 2},
      {false, true, -1, clNone, kBorder, clWhite, 2},  // falls back to the view's background
      {true, true, -1, kCellBackground, kSelection, kSelectedBackground, 3},
      {true, true, 1, kCellBackground, kSelection, kSelectedBackground, 1},  // without the focus
      {true, false, -1, kCellBackground, clBtnShadow, cl3DLight, 3},
  };
  for (const auto& c : cases) {
    auto view = shown_view(300, 200);
    plain(*view);
    // plain has hidden the selection, so it is switched on again here.
    view->SetVisibleSelection(true);
    // Square cells have their frame outside the cell, which the ring checks below rely on; rounded
    // cells draw it inside.
    view->SetRoundedCells(false);
    view->SetThumbnailsBackground(c.CellBackground);
    view->SetThumbnailsBackgroundSelected(kSelectedBackground);
    view->SetThumbnailsBorderWidth(2);
    view->SetThumbnailsBorderColor(kBorder);
    view->SetSelectionWidth(3);
    view->SetSelectionColor(kSelection);
    view->SetUnfocusedSelectionWidth(c.UnfocusedWidth);
    view->setEnabled(c.Enabled);
    // The unfocused selection width applies only while the view lacks the focus.
    view->clearFocus();
    // The checks read up to four pixels left of a cell, three rings and the pixel beyond, and the
    // wider borders leave room for them.
    view->SetHorizBorder(8);
    view->SetVertBorder(8);
    serve(*view, 40, 20, clRed);
    append_ids(*view, 2);  // the last one is selected
    const int index = c.Selected ? 1 : 0;
    TLMBitmap painted;
    view->PaintTo(painted);
    // Positions come from the view because the borders set above move the cells away from (4, 4).
    const int left = view->ImageX(index), top = view->ImageY(index), middle = top + 50;
    // System colours such as clBtnShadow are not RGB values, so ColorToRGB resolves them before
    // they are compared with pixels.
    const TRGB frame = TColor2TRGB(ColorToRGB(c.Frame));
    // Ring k lies k pixels outside the cell: ring 1 is column left - 1 on one side and column left
    // + 100 on the other, the first one past a cell 100 wide.
    for (int k = 1; k <= c.Width; ++k) {
      EXPECT_EQ(painted.Pixels24(left - k, middle), frame) << index << " ring " << k;
      EXPECT_EQ(painted.Pixels24(left + 100 + k - 1, middle), frame) << index << " ring " << k;
      EXPECT_EQ(painted.Pixels24(left + 50, top - k), frame) << index << " ring " << k;
    }
    EXPECT_NE(painted.Pixels24(left - c.Width - 1, middle), frame) << "no wider";
    // The 40 × 20 picture stays in the middle, so the cell's own background shows near its corner.
    EXPECT_EQ(painted.Pixels24(left + 2, top + 2), TColor2TRGB(ColorToRGB(c.Fill))) << index;
  }
}

TEST(MViewPaint, RoundedCellsHaveRoundedCornersAndAnInnerFrame) {
  auto view = shown_view(300, 200);
  plain(*view);
  view->SetThumbnailsBackground(RGBColor(230, 240, 250));
  view->SetThumbnailsBorderWidth(1);
  view->SetThumbnailsBorderColor(clBlack);
  serve(*view, 40, 20, clRed);
  append_ids(*view, 1);
  TLMBitmap painted;
  view->PaintTo(painted);
  // Rounded cells are left at their default here. Their frame takes the cell's own outermost
  // column, 4, and column 3 outside it stays white.
  EXPECT_EQ(painted.Pixels24(4, 54), CreateRGB(0, 0, 0)) << "the frame on the cell's edge";
  EXPECT_EQ(painted.Pixels24(3, 54), kWhite);
  EXPECT_EQ(painted.Pixels24(4, 4), kWhite) << "a rounded corner";
  EXPECT_EQ(painted.Pixels24(6, 54), CreateRGB(230, 240, 250));
}

// ---- texts -------------------------------------------------------------------------------------------

TEST(MViewPaint, DrawsTheBottomTextCentredAboveTheMarginAndShortensALongOne) {
  const std::string longText = "A rather long name for such a narrow cell.jpg";
  // The view draws with this same font, so widths measured here decide the same cut as in the
  // paint.
  TLMFont font;
  font.Name = "DejaVu Sans";
  font.Height = -12;
  font.Color = clBlack;
  const QFontMetrics metrics(ToQFont(font));
  const auto width = [&metrics](const std::string& text) { return metrics.horizontalAdvance(QString::fromStdString(text)); };
  // Leaves 100 - 8 - 2 = 90 pixels for the text.
  const int margin = 4, available = 100 - 2 * margin - 2;
  const std::string shortened = TruncateText(longText, available, TLMMTruncSide::lmmtsLeft, width);
  // If the text fitted as it is, both paints would show the same string and comparing them would
  // prove nothing.
  ASSERT_TRUE(shortened.ends_with("...")) << shortened;

  // The long text drawn equals its shortened form drawn; both stay inside the cell's margins.
  std::vector<std::unique_ptr<TLMBitmap>> paints;
  for (const std::string& text : {longText, shortened}) {
    auto view = shown_view(300, 200);
    plain(*view);
    view->SetBottomTextFont(font);
    view->SetTextMargin(margin);
    serve(*view, 40, 20, clRed);
    append_ids(*view, 1);
    view->SetImageBottomText(0, text);
    paints.push_back(std::make_unique<TLMBitmap>());
    view->PaintTo(*paints.back());
  }
  const TRect cell{4, 4, 104, 104};
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(paints[0]->Pixels24(x, y), paints[1]->Pixels24(x, y)) << x << "," << y;
  const int height = metrics.height();
  const TRect textBand{cell.Left + margin, cell.Bottom - height - margin - 1, cell.Right - margin, cell.Bottom - margin - 1};
  // The text takes height + margin + 2 rows from the bottom of the cell and the picture is centred
  // in the rest. With a text height of 14 that leaves 80 rows, so the 20 rows of the picture start
  // at 4 + 30 = 34. The Bottom of 0 is not used; the loop adds the 20 itself.
  const TRect picture = {34, 4 + (100 - (height + margin + 2) - 20) / 2, 74, 0};
  int ink = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      const bool inBand = textBand.Contains(x, y);
      const bool inPicture = x >= picture.Left && x < picture.Right && y >= picture.Top && y < picture.Top + 20;
      if (inPicture) continue;
      const bool blank = paints[0]->Pixels24(x, y) == kWhite;
      if (!inBand) {
        ASSERT_TRUE(blank) << "ink outside the text's band at " << x << "," << y;
      }
      ink += !blank;
    }
  // Two paints without any text would pass all the comparisons above.
  EXPECT_GT(ink, 0);
}

TEST(MViewPaint, EveryStateOfAnEntryOrAnEmptyViewShowsSomething) {
  // A request handler with nothing to show (a damaged, empty or missing record) hands back an
  // empty picture: the cell shows the wrong-image picture, drawn as that picture handed back is.
  std::vector<std::unique_ptr<TLMBitmap>> paints;
  for (const bool empty : {true, false}) {
    auto view = shown_view(300, 200);
    plain(*view);
    view->OnImageIDRequestEx = [empty](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>& bitmap) {
      bitmap = std::make_unique<TLMBitmap>();
      if (!empty) bitmap->Assign(*InternalPicture(kPictureUnknownFile), false);
    };
    append_ids(*view, 1);
    paints.push_back(std::make_unique<TLMBitmap>());
    view->PaintTo(*paints.back());
    EXPECT_EQ(view->Entries().ImageInfo(0)->Kind, empty ? 1 : 0);  // an icon: no shadow, not an image
  }
  const TRect cell{4, 4, 104, 104};
  // Two blank cells would be equal as well, so the picture has to be there before the paints are
  // compared.
  EXPECT_GT(pixels_unlike(*paints[0], kWhite, cell), 1000);
  for (int y = cell.Top; y < cell.Bottom; ++y)
    for (int x = cell.Left; x < cell.Right; ++x) ASSERT_EQ(paints[0]->Pixels24(x, y), paints[1]->Pixels24(x, y));

  // A view without entries says what its owner asked it to; with entries it says nothing.
  auto view = shown_view(300, 200);
  plain(*view);
  TLMBitmap painted;
  view->PaintTo(painted);
  // Without an empty text a view that has no entries paints just its background.
  EXPECT_EQ(pixels_unlike(painted, kWhite, {0, 0, 300, 200}), 0);
  view->SetEmptyText("No pictures");
  view->PaintTo(painted);
  EXPECT_GT(pixels_unlike(painted, kWhite, {100, 80, 200, 120}), 20);  // the text, in the middle
  EXPECT_EQ(pixels_unlike(painted, kWhite, {0, 0, 300, 60}), 0);
  serve(*view, 40, 20, clRed);
  append_ids(*view, 1);
  view->PaintTo(painted);
  // The only cell ends at column 104, so anything drawn from 110 on would be left over from the
  // empty text.
  EXPECT_EQ(pixels_unlike(painted, kWhite, {110, 0, 300, 200}), 0);
}

TEST(MViewPaint, ATextWithLineBreaksIsDrawnOnOneLineWithAVisibleSeparator) {
  TLMFont font;
  font.Name = "DejaVu Sans";
  font.Height = -12;
  font.Color = clBlack;
  const QFontMetrics metrics(ToQFont(font));
  std::vector<TRect> inked;
  for (const std::string text : {"ab\ncd", "ab cd"}) {
    auto view = shown_view(300, 200);
    plain(*view);
    // The cell is wide enough for both texts; a shortened one would upset the comparison of their
    // widths.
    view->SetThumbWidth(200);
    view->SetBottomTextFont(font);
    serve(*view, 40, 20, clRed);
    append_ids(*view, 1);
    view->SetImageBottomText(0, text);
    TLMBitmap painted;
    view->PaintTo(painted);
    // Starts inside out, as in extent_of. Whatever is neither white nor the red picture counts as
    // text, blended edges included.
    TRect ink{300, 200, 0, 0};
    for (int y = 4; y < 104; ++y)
      for (int x = 4; x < 204; ++x)
        if (painted.Pixels24(x, y) != kWhite && painted.Pixels24(x, y) != kRed)
          ink = {std::min(ink.Left, x), std::min(ink.Top, y), std::max(ink.Right, x + 1), std::max(ink.Bottom, y + 1)};
    inked.push_back(ink);
  }
  EXPECT_LE(inked[0].Height(), metrics.height());  // one line
  EXPECT_GT(inked[0].Width(), inked[1].Width());   // with something between the two parts
  // A CR LF pair counts as one break and gives one symbol; CR, LF and U+2028 on their own give one
  // each. A tab becomes a plain space.
  EXPECT_EQ(SingleLineText("a\r\nb\rc\nd\u2028e\tf"), "a \u23CE b \u23CE c \u23CE d \u23CE e f");
}

TEST(MViewPaint, ExpandsTokensAndDefaultTextsOfEntries) {
  // Tokens match in any letter case but must be the whole text; otherwise the text is drawn as
  // written. A dictionary key may stand in quotes or not, and a key that the entry lacks gives an
  // empty text.
  const struct {
    std::string FileName, Text, Expected;
  } cases[] = {
      {"/photos/2024/Holiday.Beach.JPG", "", "Holiday.Beach.JPG"},  // the default bottom text
      {"/photos/2024/Holiday.Beach.JPG", "$lmm_filenamenoext$", "Holiday.Beach"},
      {"/photos/2024/Holiday.Beach.JPG", "$LMM_FILEPATH$", "/photos/2024/"},
      {"/photos/2024/Holiday.Beach.jpg", "$LMM_FILEEXT$", "JPG"},
      {"/photos/2024/Holiday.Beach.jpg", "$LMM_FILETYPE$", "JPEG Image"},
      {"/photos/2024/notes.xyz", "$LMM_FILETYPE$", "XYZ File"},
      {"/links/Beach.png.lnk", "$LMM_FILENAME$", "Beach.png"},
      {"/photos/2024/Holiday.Beach.JPG", "$LMM_FILENAME$ ", "$LMM_FILENAME$ "},  // a token is the whole text
      {"/photos/2024/Holiday.Beach.JPG", "$LMM_IMAGEDICT$\"Camera\"", "Lumix"},
      {"/photos/2024/Holiday.Beach.JPG", "$LMM_IMAGEDICT$Lens", ""},
      {"/photos/2024/missing.jpg", "$LMM_FILESIZE$", ""},  // unreadable: no size
  };
  for (const auto& c : cases) {
    auto view = shown_view(300, 200);
    plain(*view);
    view->SetDefaultBottomText(lmdtFilename);
    // Without loader threads the entry's load runs within the paint. The files do not exist, and
    // their names alone are enough for most of the tokens.
    view->SetThreadPoolSize(0);
    view->SetImageFileName(view->AppendImage(), c.FileName);
    view->Entries().ImageMetadata(0)->InsertString("Camera", "Lumix");
    view->SetImageBottomText(0, c.Text);
    // Two cases expect an empty text, so the starting value must differ from that to show when the
    // event never came.
    std::string drawn = "(not asked)";
    view->OnGetText = [&](TLumoraMView&, int index, TPos position, std::string& text) {
      // The event receives the text after tokens and defaults have been expanded, which is why it
      // can stand for what is drawn.
      if (index == 0 && position == TPos::lmmtpBottom) drawn = text;
    };
    TLMBitmap painted;
    view->PaintTo(painted);
    EXPECT_EQ(drawn, c.Expected) << c.Text;
  }
}

TEST(MViewPaint, DimensionTextsComeFromTheOriginalPicture) {
  auto view = shown_view(300, 200);
  plain(*view);
  serve(*view, 640, 480, clRed);
  append_ids(*view, 1);
  view->SetImageTopText(0, "$LMM_IMAGE_DIM_AND_SIZE$");
  std::string drawn;
  view->OnGetText = [&](TLumoraMView&, int, TPos position, std::string& text) {
    if (position == TPos::lmmtpTop) drawn = text;
  };
  TLMBitmap painted;
  view->PaintTo(painted);
  // The cell shows the picture reduced to 100 pixels across, yet the text gives the size of the
  // picture handed in.
  EXPECT_EQ(drawn, "640 x 480") << "an ID entry has no file size";
}

TEST(MViewPaint, ColumnsHaveAHeaderOfLabelsAndATextPerColumn) {
  auto view = shown_view(600, 300);
  plain(*view);
  view->SetStyle(TLMMStyle::lmmsColumns);
  view->SetDefaultTopText(lmdtFilename);
  view->SetDefaultBottomText(lmdtFileExt);
  view->SetDefaultInfoText(lmdtNone);  // no column
  view->SetThreadPoolSize(0);
  view->SetImageFileName(view->AppendImage(), "/photos/Beach.png");
  std::vector<std::string> asked;
  view->OnGetText = [&](TLumoraMView&, int index, TPos position, std::string& text) {
    // Each record reads index:position:text, where position 0 is the top text, 1 the bottom text
    // and 2 the info text. Index -1 stands for the header.
    asked.push_back(std::to_string(index) + ":" + std::to_string(static_cast<int>(position)) + ":" + text);
  };
  TLMBitmap painted;
  view->PaintTo(painted);
  // The info text is still asked for on the entry, though empty, but gets no header label because
  // it has no column. The header comes after the entries.
  EXPECT_EQ(asked, (std::vector<std::string>{"0:0:Beach.png", "0:2:", "0:1:PNG", "-1:0:Filename", "-1:1:Type"}));
  const TSize cell = view->ThumbSize(1);
  // The first cell starts below the header strip and a border of 4 pixels, so taking off the
  // border gives the strip's lower edge.
  const int header = view->ImageY(0) - 4;
  EXPECT_GT(pixels_unlike(painted, kWhite, {104 + 4, 0, 600, header}), 0) << "labels in the header strip";
  EXPECT_GT(pixels_unlike(painted, kWhite, {104 + 4, view->ImageY(0), 4 + cell.cx, view->ImageY(0) + cell.cy}), 0)
      << "texts right of the picture";
}

TEST(CellTexts, TokensKeysAndSizes) {
  EXPECT_EQ(DefaultTextOfToken("$Lmm_FileCreateDate_And_Size$"), lmdtFileCreateDateAndSize);
  // The closing dollar sign is part of the token.
  EXPECT_EQ(DefaultTextOfToken("$LMM_FILENAME"), std::nullopt);
  EXPECT_EQ(ImageDictionaryKey("$lmm_imagedict$\"Exif Date\""), "Exif Date");
  // An empty key means the token is there without a key, while nullopt means the text is no
  // dictionary token at all.
  EXPECT_EQ(ImageDictionaryKey("$LMM_IMAGEDICT$"), "");
  EXPECT_EQ(ImageDictionaryKey("Camera $LMM_IMAGEDICT$"), std::nullopt);
  // Kilobytes are used up to 10 MB and cut to whole numbers: 10485759 / 1024 is just under 10240
  // and gives 10239 KB. Megabytes and gigabytes are rounded to two decimals without trailing
  // zeros, so one byte short of 1 GB reads 1024 MB.
  const struct {
    std::int64_t Size;
    const char* Text;
  } sizes[] = {{0, "0 bytes"},           {1023, "1023 bytes"},       {1024, "1 KB"},
               {10485759, "10239 KB"},   {10485760, "10 MB"},        {13107200, "12.5 MB"},
               {10496246, "10.01 MB"},   {1073741823, "1024 MB"},    {1073741824, "1 GB"},
               {1342177280, "1.25 GB"}};
  for (const auto& [size, text] : sizes) EXPECT_EQ(FileSizeText(size), text) << size;
}

TEST(CellTexts, ShortensAtEitherSideByWholeCharacters) {
  // Measures a text by its number of characters. UTF-8 continuation bytes have the form 10xxxxxx
  // and are left out, so "äöüß" counts 4 although it takes 8 bytes.
  const auto characters = [](const std::string& text) {
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
  };
  using enum TLMMTruncSide;
  // The side names the end that is kept, and the three dots count towards the space: 5 leaves room
  // for two characters of "abcdef". At least one character stays even if the result is then too
  // long, so 3 gives "ä...", which measures 4.
  const struct {
    std::string Text;
    int Available;
    TLMMTruncSide Side;
    std::string Expected;
  } cases[] = {
      {"abcdef", 6, lmmtsLeft, "abcdef"},
      {"abcdef", 5, lmmtsLeft, "ab..."},
      {"abcdef", 5, lmmtsRight, "...ef"},
      {"ab cdef", 6, lmmtsLeft, "ab..."},  // spaces at the cut go too
      {"abc def", 6, lmmtsRight, "...def"},
      {"ab", 0, lmmtsLeft, "a..."},        // never down to nothing
      {"x", 0, lmmtsLeft, "x"},
      {"äöüß", 3, lmmtsLeft, "ä..."},
      {"äöüßäö", 5, lmmtsRight, "...äö"},
  };
  for (const auto& c : cases) EXPECT_EQ(TruncateText(c.Text, c.Available, c.Side, characters), c.Expected) << c.Text;
}

// ---- events ------------------------------------------------------------------------------------------

TEST(MViewPaint, RaisesTheDrawingEventsInTheirOrder) {
  auto view = shown_view(300, 200);
  plain(*view);
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  view->SetSoftShadow({.Enabled = true, .Radius = 2.0, .OffsetX = 1, .OffsetY = 1, .Intensity = 50, .Color = clBlack});
  serve(*view, 400, 400, clRed);
  append_ids(*view, 1);
  std::vector<std::string> events;
  const auto at = [](int left, int top) { return "(" + std::to_string(left) + "," + std::to_string(top) + ")"; };
  view->OnBeforeImageDraw = [&](TLumoraMView&, int idx, int left, int top, TCanvas&) {
    events.push_back("before " + std::to_string(idx) + at(left, top));
  };
  // The bitmap passed here is still the full 400 × 400 picture, before it is reduced for the cell.
  view->OnImageOut = [&](TLumoraMView&, int, TLMBitmap& bitmap) {
    events.push_back("out " + std::to_string(bitmap.Width()) + "x" + std::to_string(bitmap.Height()));
  };
  view->OnGetText = [&](TLumoraMView&, int, TPos position, std::string&) {
    events.push_back("text " + std::to_string(static_cast<int>(position)));
  };
  view->OnImageDraw = [&](TLumoraMView&, int, int left, int top, TCanvas&) { events.push_back("draw" + at(left, top)); };
  view->OnImageDraw2 = [&](TLumoraMView&, int, int, int, const TRect& image, TCanvas&) {
    events.push_back("draw2" + at(image.Left, image.Top) + at(image.Right, image.Bottom));
  };
  TLMBitmap painted;
  view->PaintTo(painted);
  // Positions 0, 2 and 1 are the top, info and bottom texts in the order they are asked for. The
  // cell events give the corner of the cell, (4, 4), and only draw2 gives the place of the picture
  // within it.
  EXPECT_EQ(events, (std::vector<std::string>{"before 0(4,4)", "text 0", "text 2", "text 1", "out 400x400", "draw(4,4)",
                                              "draw2(10,10)(179,179)"}));
  events.clear();
  view->PaintTo(painted);
  // The first paint raised seven events. The texts and drawing events come again with each paint,
  // as they are not part of what the cache keeps from being repeated.
  EXPECT_EQ(events.size(), 6u) << "the display picture is reused: no OnImageOut";
}

TEST(MViewPaint, ReportsProgressAndWhenEverythingIsDisplayed) {
  auto view = shown_view(300, 100);
  plain(*view);
  append_ids(*view, 3);
  view->SetViewXY(0, 0);  // two in view
  std::vector<int> progress;
  int allDisplayed = 0;
  // Packs both values into one number, which works while indices stay below 10: 331 is 33 per cent
  // at entry 1.
  view->OnDrawProgress = [&](TLumoraMView&, int per, int idx) { progress.push_back(per * 10 + idx); };
  view->OnAllDisplayed = [&](TLumoraMView&) { ++allDisplayed; };
  view->OnImageIDRequestEx = [](TLumoraMView&, int index, int, std::unique_ptr<TLMBitmap>& bitmap) {
    if (index != 1) bitmap = solid(10, 10, clRed);
  };
  TLMBitmap painted;
  view->PaintTo(painted);
  // The percentage moves by a third per entry, so all three count although two are in view. The
  // closing call reports 100 with index 0.
  EXPECT_EQ(progress, (std::vector<int>{0, 331, 662, 1000}));
  EXPECT_EQ(allDisplayed, 0) << "entry 1 has no picture";
  // The new handler also answers for entry 1, so the next paint completes the screen and the one
  // after it finds nothing changed.
  serve(*view, 10, 10, clRed);
  view->PaintTo(painted);
  view->PaintTo(painted);
  EXPECT_EQ(allDisplayed, 1) << "once, when it became true";
}

// ---- the display cache -------------------------------------------------------------------------------

TEST(MViewPaint, LaterPaintsCopyTheDisplayPictureUntilTheCacheIsDropped) {
  for (const TLMStoreType storeType : {TLMStoreType::lmtNormal, TLMStoreType::lmtFastThumb}) {
    auto view = shown_view(300, 200);
    plain(*view);
    view->SetStoreType(storeType);
    // asked counts requests for the source picture and scaled counts display pictures being made,
    // so the two costs can be told apart.
    int asked = 0, scaled = 0;
    serve(*view, 300, 150, clRed, &asked);
    view->OnImageOut = [&](TLumoraMView&, int, TLMBitmap&) { ++scaled; };
    append_ids(*view, 1);
    TLMBitmap first, second;
    view->PaintTo(first);
    view->PaintTo(second);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(scaled, 1);
    EXPECT_TRUE(has_display_picture(*view, 0));
    EXPECT_EQ(has_stored_picture(*view, 0), storeType == TLMStoreType::lmtNormal) << "fast thumbnails keep only the display picture";
    EXPECT_EQ(extent_of(second, kRed, {0, 0, 300, 200}), extent_of(first, kRed, {0, 0, 300, 200}));
    EXPECT_EQ(view->ImageOriginalWidth(0), 300) << "kept with the display picture too";

    view->DropDisplayCache();
    view->PaintTo(second);
    // lmtNormal still holds the stored picture and makes the display picture from it again.
    // lmtFastThumb has let the stored one go, so with the cache dropped it has to ask a second
    // time.
    EXPECT_EQ(asked, storeType == TLMStoreType::lmtNormal ? 1 : 2);
    EXPECT_EQ(scaled, 2);
  }
}

TEST(MViewPaint, APaintOfALongListAsksOnlyForVisibleEntriesAndScrollingBackAFewScreensReusesThem) {
  auto view = shown_view(1000, 560);
  plain(*view);
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  std::vector<int> asked;
  view->OnImageIDRequestEx = [&](TLumoraMView& sender, int index, int, std::unique_ptr<TLMBitmap>& bitmap) {
    // Checked inside the handler, so that a request for an entry off screen is reported with its
    // index.
    EXPECT_TRUE(sender.IsVisible(index)) << index;
    asked.push_back(index);
    bitmap = solid(60, 40, clRed);
  };
  append_ids(*view, 10000);
  view->SetViewXY(0, 0);
  int visible = 0;
  // Counted before the paint, as the number of requests it should cause.
  for (int i = 0; i < view->ImageCount(); ++i) visible += view->IsVisible(i);
  TLMBitmap painted;
  view->PaintTo(painted);
  EXPECT_EQ(static_cast<int>(asked.size()), visible);

  view->SetViewY(2 * view->ClientHeight());  // two screens down
  view->PaintTo(painted);
  // Forgets the requests made so far, so that only those of the paint back at the top are counted.
  asked.clear();
  view->SetViewY(0);
  view->PaintTo(painted);
  EXPECT_TRUE(asked.empty()) << "the display pictures are still there";
  EXPECT_FALSE(has_stored_picture(*view, 0)) << "released while more than 15 entries away";

  int released = 0;
  // Has to be counted before the cache is dropped, because the next paint stores the missing
  // pictures again.
  for (int i = 0; i < visible; ++i) released += !has_stored_picture(*view, i);
  view->DropDisplayCache();
  view->PaintTo(painted);
  // Entries that kept their stored picture are made again from it without a request; only the
  // released ones are asked for.
  EXPECT_EQ(static_cast<int>(asked.size()), released);
}

}  // namespace
}  // namespace lumora
