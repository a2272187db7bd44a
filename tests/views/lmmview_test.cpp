// The thumbnail view off-screen: its defaults and ApplyStyling's values; the entry list with its
// identities, texts, order, selection and notifications; the browser window's grid (180 × 180
// cells) laid out with automatic and fixed columns, the bottom text line, points and entries,
// scrolling with its clamping, the scroll bars and their actions, bringing the selected entry into
// view, zoom, the locks, style presets, lazily read file properties and playback.
#include "views/lmmview.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>

#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/testsupport.h"
#include "tests/ui/guitest.h"

namespace lumora {
namespace {

using enum TLMLumoraMViewDefaultText;
using TPos = TLMMTextPos;

// A shown (off-screen) view whose client area is clientWidth × clientHeight while no bar shows.
std::unique_ptr<TLumoraMView> shown_view(int clientWidth, int clientHeight) {
  auto view = std::make_unique<TLumoraMView>();
  view->resize(clientWidth + 2, clientHeight + 2);  // inside the one-pixel border
  // Shown before any entry is added, because text lines are measured only when a window exists and
  // the bars are laid out against the real client area.
  view->show();
  return view;
}

// The browser window's design values, then the styling its creation handler applies.
void style_as_browser(TLumoraMView& view) {
  view.SetBackground(clBtnFace);
  view.SetThumbWidth(180);
  view.SetThumbHeight(180);
  view.SetGridWidth(-1);
  view.SetSelectionColor(clRed);
  view.SetThumbnailsBackground(clBtnFace);
  view.SetThumbnailsBackgroundSelected(clBtnFace);
  view.SetThumbnailsBorderWidth(1);
  view.SetThumbnailsBorderColor(clBlack);
  // The two zeros keep the 180 × 180 cells set above. The preset replaces some of the earlier
  // values: the background, for example, becomes clWindow and both borders become 8, which gives
  // the pitch of 180 + 8 = 188 pixels that the layout tests count with.
  view.ApplyStyling(false, 0, 0, true, false);
}

void append(TLumoraMView& view, int count) {
  // Each appended entry becomes the selected one and is scrolled into view, so tests that need a
  // known position call SetViewY afterwards.
  for (int i = 0; i < count; ++i) view.SetImageID(view.AppendImage(), view.ImageCount());
}

int text_height(const TLMFont& font) {
  // Measuring needs no pixels, so a canvas on an empty bitmap is enough. Expected line heights are
  // computed this way because they depend on the fonts installed.
  TLMPlatformBitmap none;
  TCanvas canvas(none);
  canvas.Font() = font;
  return canvas.TextHeight("Xy");
}

// "id/bottom text/file name" of every entry, in order.
std::vector<std::string> entries_of(const TLumoraMView& view) {
  std::vector<std::string> entries;
  // The separators stay when a part is empty: an entry with no ID, no text and the path
  // /pictures/a.jpg reads "-1///pictures/a.jpg".
  for (int i = 0; i < view.ImageCount(); ++i)
    entries.push_back(std::to_string(view.ImageID(i)) + "/" + view.ImageBottomText(i) + "/" + view.ImageFileName(i));
  return entries;
}

// ---- settings ----------------------------------------------------------------------------------------

TEST(MView, StartsWithItsDocumentedDefaults) {
  TLumoraMView view;
  EXPECT_EQ(view.width(), 180);
  EXPECT_EQ(view.height(), 90);
  EXPECT_EQ(view.ScrollBars(), TScrollStyle::ssBoth);
  EXPECT_EQ(view.StoreType(), TLMStoreType::lmtNormal);
  EXPECT_EQ(view.ThumbWidth(), 100);
  EXPECT_EQ(view.ThumbHeight(), 100);
  EXPECT_EQ(view.HorizBorder(), 4);
  EXPECT_EQ(view.VertBorder(), 4);
  // The values are joined by a bitwise or, which is 0 only if each of them is 0; a negative one
  // would show too. The right gap is checked apart because it starts at -1.
  EXPECT_EQ(view.UpperGap() | view.BottomGap() | view.SideGap() | view.LeftGap() | view.TextMargin(), 0);
  EXPECT_EQ(view.RightGap(), -1);
  EXPECT_EQ(view.ThumbnailOptionsEx(),
            (TLMThumbnailOptionsEx{TLMThumbnailOptionEx::lmtxShowIconForUnknownFormat,
                                   TLMThumbnailOptionEx::lmtxShowIconWhileLoading,
                                   TLMThumbnailOptionEx::lmtxEnableInternalIcons,
                                   TLMThumbnailOptionEx::lmtxStretchSmallImages}));
  EXPECT_TRUE(view.IOOptionsEx().Empty());
  EXPECT_EQ(view.Checkboxes(), TLMCheckboxes::lmcbNone);
  EXPECT_TRUE(view.VisibleSelection());
  EXPECT_EQ(view.MouseInteract(), TLMMouseInteract{TLMMouseInteractItem::mmiSelect});
  EXPECT_EQ(view.KeyInteract(), TLMKeyInteract{TLMKeyInteractItem::mkiMoveSelected});
  EXPECT_EQ(view.DisplayMode(), TLMMDisplayMode::mdGrid);
  EXPECT_EQ(view.GridWidth(), -1);
  EXPECT_EQ(view.SelectionWidth(), 1);
  EXPECT_EQ(view.SelectionColor(), 0xCEA27D);
  EXPECT_EQ(view.ImageCacheSize(), 10);
  EXPECT_EQ(view.TransitionEffect(), TLMTransitionEffect::lmttNone);
  EXPECT_EQ(view.TransitionDuration(), 1000);
  EXPECT_EQ(view.Style(), TLMMStyle::lmmsFlat);
  EXPECT_FALSE(view.AutoAdjustStyle());
  EXPECT_EQ(view.ThumbnailsBackground(), clNone);
  EXPECT_EQ(view.ThumbnailsBackgroundSelected(), clBtnFace);
  EXPECT_EQ(view.ThumbnailsBackgroundHover(), clNone);
  EXPECT_FALSE(view.EnableMultiSelect());
  EXPECT_TRUE(view.MultiSelectionOptions().Empty());
  EXPECT_EQ(view.ThumbnailsBorderWidth(), 0);
  EXPECT_EQ(view.ThumbnailsBorderColor(), clBtnFace);
  EXPECT_FALSE(view.ThumbnailsInternalBorder());
  EXPECT_EQ(view.ThumbnailsInternalBorderColor(), clBlack);
  EXPECT_TRUE(view.Wallpaper().IsEmpty());
  EXPECT_EQ(view.WallpaperStyle(), TLMWallpaperStyle::lmwoNormal);
  EXPECT_EQ(view.ThreadPoolSize(), 5);
  EXPECT_TRUE(view.EnableAlphaChannel());
  EXPECT_EQ(view.BackgroundStyle(), TLMBackgroundStyle::lmbsSolid);
  EXPECT_EQ(view.ThumbnailsBackgroundStyle(), TLMBackgroundStyle::lmbsSolid);
  EXPECT_EQ(view.GradientEndColor(), clBtnShadow);
  EXPECT_EQ(view.DefaultTopText(), lmdtNone);
  EXPECT_EQ(view.DefaultInfoText(), lmdtNone);
  EXPECT_EQ(view.DefaultBottomText(), lmdtNone);
  EXPECT_FALSE(view.FlatScrollBars());
  EXPECT_FALSE(view.ShowThumbnailHint());
  EXPECT_EQ(view.ThumbnailResampleFilter(), TResampleFilter::rfFastLinear);
  EXPECT_EQ(view.ThumbnailDisplayFilter(), TResampleFilter::rfNone);
  EXPECT_EQ(view.SelectedFontColor(), clNone);
  EXPECT_EQ(view.MouseWheelParams().Action(), TLMMouseWheelParamsAction::lmmwVScroll);
  EXPECT_EQ(view.MouseWheelParamsAlt().Action(), TLMMouseWheelParamsAction::lmmwZoom);
  EXPECT_EQ(view.Background(), clBtnFace);
  EXPECT_EQ(view.LumoraVersion(), "8.5.0");
  // The setter exists but has no effect: the version reads the same after it.
  view.SetLumoraVersion("1.0");
  EXPECT_EQ(view.LumoraVersion(), "8.5.0");
  EXPECT_EQ(view.Zoom(), 100.0);
  EXPECT_EQ(view.LookAhead(), 0);
  EXPECT_EQ(view.LoadedImagesMargin(), 15);
  EXPECT_EQ(view.SelectedImage(), -1);
  EXPECT_EQ(view.SoftShadow(), (TLMVSoftShadow{false, 3.0, 3, 3, 100, clBlack}));
  EXPECT_FALSE(view.ScrollBarsAlwaysVisible());
  EXPECT_TRUE(view.ShowText());
  EXPECT_FALSE(view.Playing());
  EXPECT_TRUE(view.PlayLoop());
  EXPECT_EQ(view.Entries().ImageStore().Name(), "ILIST");
  EXPECT_EQ(view.DisplayCache().Name(), "ICACHE");
  EXPECT_EQ(view.Entries().DefaultBackground(), clWindow);
}

TEST(MView, ApplyStylingSetsTheLightOrDarkPresetAndOnlyItsArgumentsChangeSizeAndColumns) {
  TLumoraMView view;
  style_as_browser(view);  // light colours, soft shadow, sizes and columns kept
  struct TExpected {
    TColor background, selected, hover, selection, border, text;
    int gap;
    TLMVSoftShadow shadow;
    int thumbWidth, thumbHeight, gridWidth;
  };
  // The fields of TExpected are what differs between the light and the dark preset; the values
  // written out in this lambda must hold after both. The display filter is among them because both
  // checks run after a call that found rfNone.
  const auto check = [&view](const TExpected& e) {
    EXPECT_EQ(view.Style(), TLMMStyle::lmmsFlat);
    EXPECT_EQ(view.SoftShadow(), e.shadow);
    EXPECT_EQ(view.Background(), e.background);
    EXPECT_EQ(view.Entries().DefaultBackground(), e.background);
    EXPECT_EQ(view.ThumbnailsBackgroundSelected(), e.selected);
    EXPECT_EQ(view.ThumbnailsBackgroundHover(), e.hover);
    EXPECT_EQ(view.SelectionColor(), e.selection);
    EXPECT_EQ(view.ThumbnailsBorderColor(), e.border);
    for (const TLMFont* font : {&view.TopTextFont(), &view.InfoTextFont(), &view.BottomTextFont()})
      EXPECT_EQ(font->Color, e.text);
    EXPECT_EQ(view.ThumbnailsBackground(), clNone);
    EXPECT_EQ(view.SelectionWidth(), 1);
    EXPECT_EQ(view.UnfocusedSelectionWidth(), -1);
    EXPECT_EQ(view.TextMargin(), 4);
    EXPECT_EQ(view.HorizBorder(), 8);
    EXPECT_EQ(view.VertBorder(), 8);
    EXPECT_FALSE(view.Ctl3D());
    EXPECT_FALSE(view.ParentCtl3D());
    EXPECT_EQ(view.UpperGap(), e.gap);
    EXPECT_EQ(view.BottomGap(), e.gap);
    EXPECT_EQ(view.LeftGap(), e.gap);
    EXPECT_EQ(view.RightGap(), -1);
    EXPECT_EQ(view.ThumbnailsBorderWidth(), 1);
    EXPECT_EQ(view.TextBackgroundStyle(), TBrushStyle::bsClear);
    EXPECT_FALSE(view.ThumbnailsInternalBorder());
    EXPECT_EQ(view.ThumbnailDisplayFilter(), TResampleFilter::rfFastLinear);
    EXPECT_EQ(view.ThumbWidth(), e.thumbWidth);
    EXPECT_EQ(view.ThumbHeight(), e.thumbHeight);
    EXPECT_EQ(view.GridWidth(), e.gridWidth);
  };
  {
    SCOPED_TRACE("the browser's call");
    check({clWindow, 0xFCEADA, 0xFFF3E5, 0xCEA27D, clBtnFace, clWindowText, 0, {true, 2.0, 1, 1, 50, clBlack}, 180,
           180, -1});
  }
  // Four fixed columns are set so that the -1 expected at the end can only come from ApplyStyling.
  view.SetGridWidth(4);
  view.SetThumbnailDisplayFilter(TResampleFilter::rfBicubic);
  view.ApplyStyling(false, 0, 120, false, true);
  EXPECT_EQ(view.ThumbnailDisplayFilter(), TResampleFilter::rfBicubic);  // only rfNone is replaced
  // Set back to rfNone so that the next call replaces it with rfFastLinear, as the shared check
  // expects.
  view.SetThumbnailDisplayFilter(TResampleFilter::rfNone);
  view.ApplyStyling(true, 120, 0, false, true);
  {
    SCOPED_TRACE("dark colours, no shadow, new sizes and automatic columns");
    check({0x202020, 0x777777, 0x4D4D4D, 0x3C3C3C, 0x202020, clWhite, 6, {false, 2.0, 1, 1, 50, clBlack}, 120, 120,
           -1});
  }
}

TEST(MView, StylePresetsOfAnAdjustingViewSetTextsZoomColumnsFramesAndGaps) {
  TLumoraMView view;
  view.SetAutoAdjustStyle(true);
  // One view goes through the rows in turn, so each preset must also undo what the one before it
  // set. The flat style comes last and has to bring the zoom from 24 back to 100, the border width
  // from 0 to 1, and drop the icons-only option.
  const struct {
    TLMMStyle style;
    TLMLumoraMViewDefaultText top, info, bottom;
    double zoom;
    int gridWidth, borderWidth, borders, gap, textMargin;
    bool onlyIcons;
  } cases[] = {
      {TLMMStyle::lmmsFilenames, lmdtNone, lmdtNone, lmdtFilename, 24.0, -1, 0, 0, 2, 6, true},
      {TLMMStyle::lmmsFlatAndWide, lmdtFilename, lmdtFileCreateDate, lmdtImageDimAndSize, 50.0, 1, 1, 8, 4, 4, false},
      {TLMMStyle::lmmsColumns, lmdtFilename, lmdtImageDimAndSize, lmdtFileCreateDate, 24.0, -1, 0, 0, 2, 6, true},
      {TLMMStyle::lmmsFlat, lmdtNone, lmdtNone, lmdtFilename, 100.0, -1, 1, 8, 6, 4, false},
  };
  for (const auto& c : cases) {
    view.SetStyle(c.style);
    SCOPED_TRACE(static_cast<int>(c.style));
    EXPECT_EQ(view.Style(), c.style);
    EXPECT_EQ(view.DefaultTopText(), c.top);
    EXPECT_EQ(view.DefaultInfoText(), c.info);
    EXPECT_EQ(view.DefaultBottomText(), c.bottom);
    EXPECT_EQ(view.Zoom(), c.zoom);
    EXPECT_EQ(view.GridWidth(), c.gridWidth);
    EXPECT_EQ(view.ThumbnailsBorderWidth(), c.borderWidth);
    EXPECT_EQ(view.HorizBorder(), c.borders);
    EXPECT_EQ(view.VertBorder(), c.borders);
    EXPECT_EQ(view.UpperGap(), c.gap);
    EXPECT_EQ(view.LeftGap(), c.gap);
    EXPECT_EQ(view.RightGap(), -1);
    EXPECT_EQ(view.TextMargin(), c.textMargin);
    EXPECT_EQ(view.ThumbnailOptionsEx().Contains(TLMThumbnailOptionEx::lmtxOnlyShowIcons), c.onlyIcons);
    EXPECT_EQ(view.TextColumnWidth(), -1);
  }
  TLumoraMView plain;  // without AutoAdjustStyle only the style changes
  plain.SetStyle(TLMMStyle::lmmsFilenames);
  EXPECT_EQ(plain.Zoom(), 100.0);
  EXPECT_EQ(plain.DefaultBottomText(), lmdtNone);
}

// ---- entries -----------------------------------------------------------------------------------------

TEST(MView, EntriesKeepTheirIdentitiesTextsAndOrderThroughInsertsDeletesAndMoves) {
  TLumoraMView view;
  EXPECT_EQ(view.AppendImage(), 0);
  EXPECT_EQ(view.ImageID(0), -1);
  view.Clear();
  for (int i = 0; i < 5; ++i) {
    const int index = view.AppendImage();
    view.SetImageID(index, 100 + i);
    view.SetImageBottomText(index, "n" + std::to_string(i));
  }
  view.InsertImage(2);
  view.SetImageFileName(2, "/pictures/a.jpg");
  view.SetImageTopText(2, "top");
  view.SetImageInfoText(2, "info");
  view.InsertImage(-7);  // outside the list: appended
  view.SetImageID(6, 7);
  // Before this step the IDs read 100, 101, -1 (the file), 102, 103, 104, 7. The delete drops 100.
  // Moving index 3 to the front gives 103, 101, -1, 102, 104, 7, and the move to 99 is cut to the
  // last place: 101, -1, 102, 104, 7, 103.
  view.DeleteImage(0);
  view.MoveImage(3, 0);
  view.MoveImage(0, 99);  // past the end: to the end
  EXPECT_EQ(entries_of(view), (std::vector<std::string>{"101/n1/", "-1///pictures/a.jpg", "102/n2/", "104/n4/",
                                                       "7//", "103/n3/"}));
  EXPECT_EQ(view.ImageTopText(1), "top");
  EXPECT_EQ(view.ImageInfoText(1), "info");
  EXPECT_EQ(view.Entries().ImageCount(), view.ImageCount());
}

TEST(MView, AnEntryNamesItsPictureByAnIDOrAFileNameNeverBoth) {
  TLumoraMView view;
  append(view, 3);
  // Setting a file name resets the ID to -1, and setting an ID clears the name, so the last call
  // decides where the picture comes from.
  view.SetImageFileName(0, "/pictures/a.jpg");
  EXPECT_EQ(view.ImageID(0), -1);
  view.SetImageID(0, 5);
  EXPECT_EQ(view.ImageFileName(0), "");
  // The two prefixes that count as device paths. After C++ unescaping the second literal starts
  // with two backslashes, a question mark and another backslash.
  for (const std::string device : {"WPD:/camera/1.jpg", "\\\\?\\usb#camera\\1.jpg"}) {
    view.SetImageFileName(1, device);
    view.SetImageID(1, 9);  // portable-device paths keep their name beside the ID
    EXPECT_EQ(view.ImageFileName(1), device);
    EXPECT_EQ(view.ImageID(1), 9);
  }
  // Out-of-range indexes: empty answers, no effect.
  for (const int bad : {-1, 3, 1000}) {
    // The index 3 is the first one past the three entries. The count checked after the loop shows
    // that the delete and the move did nothing either.
    view.SetImageID(bad, 1);
    view.SetImageFileName(bad, "x");
    view.SetImageBottomText(bad, "x");
    view.SetChecked(bad, true);
    view.DeleteImage(bad);
    view.MoveImage(bad, 0);
    EXPECT_EQ(view.ImageID(bad), -1);
    EXPECT_EQ(view.ImageFileName(bad), "");
    EXPECT_EQ(view.ImageBottomText(bad), "");
    EXPECT_FALSE(view.Checked(bad));
    EXPECT_EQ(view.ImageOriginalWidth(bad), 0);
    EXPECT_EQ(view.ImageFileSize(bad), 0);
  }
  EXPECT_EQ(view.ImageCount(), 3);
  view.SetChecked(2, true);
  view.SetImageBackground(2, clRed);
  view.SetImageDelayTime(2, 40.0);
  EXPECT_TRUE(view.Checked(2));
  EXPECT_EQ(view.ImageBackground(2), clRed);
  EXPECT_EQ(view.ImageDelayTime(2), 40.0);
  EXPECT_EQ(view.ImageBackground(1), clWindow);  // the list's background for new entries
}

TEST(MView, ListOperationsNotifyInOrderAndSelectTheNewEntryWithoutSelectionEvents) {
  TLumoraMView view;
  std::vector<std::string> log;
  // The handlers write down the state they see, so the log proves the order as well as the calls:
  // on creation the new entry is already selected, and on destruction the entry is still counted.
  view.OnCreateImage = [&](TLumoraMView& v, int i) {
    log.push_back("create " + std::to_string(i) + " selected " + std::to_string(v.SelectedImage()));
  };
  view.OnImageAdded = [&](TLumoraMView&, int i) { log.push_back("added " + std::to_string(i)); };
  view.OnDestroyImage = [&](TLumoraMView& v, int i) {
    log.push_back("destroy " + std::to_string(i) + " of " + std::to_string(v.ImageCount()));
  };
  view.OnChanged = [&](TLumoraMView&) { log.push_back("changed"); };
  view.AppendImage();
  view.InsertImage(0);
  view.DeleteImage(1);
  // "destroy 1 of 2" ends the list because DeleteImage, unlike an insert, reports no change of its
  // own.
  EXPECT_EQ(log, (std::vector<std::string>{"create 0 selected 0", "added 0", "changed", "create 0 selected 0",
                                           "added 0", "changed", "destroy 1 of 2"}));
  view.AppendImage();
  view.AppendImage();
  log.clear();
  view.Clear();
  // Clear destroys from the last entry to the first, so the indexes it reports stay valid. It
  // reports the change twice, and does so for an empty list as well.
  EXPECT_EQ(log, (std::vector<std::string>{"destroy 2 of 3", "destroy 1 of 2", "destroy 0 of 1", "changed",
                                           "changed"}));
  EXPECT_EQ(view.SelectedImage(), -1);
  log.clear();
  view.Clear();
  EXPECT_EQ(log, (std::vector<std::string>{"changed", "changed"}));
}

TEST(MView, DeletingKeepsTheSelectionOnTheSamePictureOrItsSuccessor) {
  const struct {
    int count, selected, deleted, expected;
  } cases[] = {
      {5, 2, 0, 1},   // an entry before it: the same picture, one index lower
      {5, 2, 2, 2},   // the selected one: its successor takes its place
      {5, 2, 4, 2},   // an entry after it
      {5, 4, 4, 3},   // the last one while selected: the new last entry
      {1, 0, 0, -1},  // the only one
  };
  for (const bool multiSelect : {false, true}) {
    for (const auto& c : cases) {
      TLumoraMView view;
      view.SetEnableMultiSelect(multiSelect);
      // One entry fewer is appended, since the insert below adds the last one and selects it at
      // the wanted place. The IDs are then numbered anew from 10, so that a picture can be
      // followed by its ID.
      append(view, c.count - 1);
      view.InsertImage(c.selected);  // the inserted entry becomes the selected one
      for (int i = 0; i < c.count; ++i) view.SetImageID(i, 10 + i);
      ASSERT_EQ(view.SelectedImage(), c.selected);
      view.DeleteImage(c.deleted);
      SCOPED_TRACE(testing::Message() << c.count << " entries, " << c.selected << " selected, " << c.deleted
                                      << " deleted, multi " << multiSelect);
      EXPECT_EQ(view.SelectedImage(), c.expected);
      // When the selected entry itself is deleted its picture is gone, so the ID can be compared
      // only in the other cases. With 5 entries, 2 selected and 0 deleted, ID 12 has to be found
      // at index 1.
      if (c.deleted != c.selected && c.expected >= 0) {
        EXPECT_EQ(view.ImageID(c.expected), 10 + c.selected);  // the same picture
      }
      EXPECT_EQ(view.SelectedImages(), multiSelect && c.expected >= 0 ? std::vector<int>{c.expected}
                                                                      : std::vector<int>{});
    }
  }
  TLumoraMView moved;  // a move takes the selection with the picture
  append(moved, 5);
  moved.InsertImage(1);
  moved.MoveImage(1, 4);
  EXPECT_EQ(moved.SelectedImage(), 4);
  // Six entries are in the list, so 5 is the last place. Taking entry 0 from the front moves the
  // selected picture from 4 to 3.
  moved.MoveImage(0, 5);
  EXPECT_EQ(moved.SelectedImage(), 3);
}

TEST(MView, FilePropertiesAreReadOnceOnFirstNeed) {
  test::TScratchDir scratch;
  const std::string file = scratch.File("photo.jpg");
  test::WriteFileBytes(file, std::vector<std::uint8_t>(1234, 7));
  constexpr std::time_t kEdited = 1700000000;
  // utimensat takes the access time first and the modification time second; the edit date comes
  // from the second.
  const timespec times[2] = {{kEdited, 0}, {kEdited, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::tm local{};
  localtime_r(&kEdited, &local);
  using namespace std::chrono;
  // The expected date is the local wall-clock time, put together from its fields, so the test
  // passes in any time zone. tm counts years from 1900 and months from 0.
  const TLMDateTime expectedEdit = sys_days{year{local.tm_year + 1900} / (local.tm_mon + 1) / local.tm_mday} +
                                   hours{local.tm_hour} + minutes{local.tm_min} + seconds{local.tm_sec};

  TLumoraMView view;
  append(view, 3);
  view.SetImageFileName(0, file);
  view.SetImageFileName(1, scratch.File("missing.jpg"));
  EXPECT_EQ(view.ImageEditDate(0), expectedEdit);
  EXPECT_EQ(view.ImageFileSize(0), 1234);
  EXPECT_NE(view.ImageCreateDate(0), TLMDateTime{});  // the creation date, or else the edit date
  // A size of -1 means that the file could not be read, while 0 below means that the entry names
  // no file.
  EXPECT_EQ(view.ImageFileSize(1), -1);
  EXPECT_EQ(view.ImageEditDate(1), TLMDateTime{});
  // The file now exists, so the answers below would change if the failed read were repeated.
  test::WriteFileBytes(scratch.File("missing.jpg"), {1, 2, 3});
  EXPECT_EQ(view.ImageFileSize(1), -1);  // a failed read is not tried again
  EXPECT_EQ(view.ImageCreateDate(1), TLMDateTime{});
  EXPECT_EQ(view.ImageFileSize(2), 0);  // an entry with an ID has no file
  EXPECT_EQ(view.ImageEditDate(2), TLMDateTime{});
}

TEST(MView, LoadFromFileOnDemandAddsOneEntryPerPageWithoutReadingPictures) {
  test::TScratchDir scratch;
  const std::string file = scratch.File("pages.dcx");
  // A multi-page PCX table of three pages (offsets 20, 24 and 28, then the end mark).
  std::vector<std::uint8_t> bytes = {0xB1, 0x68, 0xDE, 0x3A, 20, 0, 0, 0, 24, 0, 0, 0, 28, 0, 0, 0, 0, 0, 0, 0};
  // The table takes 4 + 3 × 4 + 4 = 20 bytes, so the first page starts right behind it. The
  // padding to 32 bytes keeps all three offsets inside the file.
  bytes.resize(32);
  test::WriteFileBytes(file, bytes);
  TLumoraMView view;
  append(view, 2);
  std::vector<int> added;
  view.OnImageAdded = [&](TLumoraMView&, int i) { added.push_back(i); };
  view.LoadFromFileOnDemand(file, true);
  // The two entries already there push the pages to indexes 2 to 4, while the suffix after "::"
  // counts pages from 0. Entry 4 is therefore page 2.
  EXPECT_EQ(added, (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(view.ImageFileName(4), file + "::2");
  EXPECT_EQ(view.SelectedImage(), 1);  // the selection is not touched
  EXPECT_EQ(view.PaintLockCount(), 0);
  // Passing false replaces the list instead of adding to it, so only the three pages remain.
  view.LoadFromFileOnDemand(file, false);
  EXPECT_EQ(entries_of(view), (std::vector<std::string>{"-1//" + file + "::0", "-1//" + file + "::1",
                                                       "-1//" + file + "::2"}));
  // The picture store is still empty: the entries hold only names, and nothing has been decoded.
  EXPECT_EQ(view.Entries().ImageStore().Count(), 0);
}

// ---- layout ------------------------------------------------------------------------------------------

TEST(MView, BrowserGridPlacesItsCellsInAsManyColumnsAsFit) {
  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  append(*view, 6);
  // The pitch is 180 + 8 = 188, with one border of 8 in front: column c starts at 8 + c × 188,
  // giving 8, 196 and 384, and rows follow the same rule. Six entries fill 3 × 2 cells, so the
  // content is 8 + 3 × 188 = 572 wide and 8 + 2 × 188 = 384 high.
  EXPECT_EQ(view->ColumnCount(), 3);  // (669 - 8) div 188
  EXPECT_EQ(view->ThumbSize(1), (TSize{180, 180}));
  const struct {
    int index, x, y, row, col;
  } cells[] = {{0, 8, 8, 0, 0}, {1, 196, 8, 0, 1}, {2, 384, 8, 0, 2}, {3, 8, 196, 1, 0}, {5, 384, 196, 1, 2}};
  for (const auto& c : cells) {
    EXPECT_EQ(view->ImageX(c.index), c.x) << c.index;
    EXPECT_EQ(view->ImageY(c.index), c.y) << c.index;
    EXPECT_EQ(view->ImageRow(c.index), c.row) << c.index;
    EXPECT_EQ(view->ImageCol(c.index), c.col) << c.index;
  }
  EXPECT_EQ(view->ContentSize(), (TSize{572, 384}));
  EXPECT_TRUE(view->VertScrollBar()->isHidden());
  EXPECT_EQ(view->ViewY(), 0);

  append(*view, 1);  // a third row: the vertical bar appears and the new entry is scrolled to
  EXPECT_FALSE(view->VertScrollBar()->isHidden());
  EXPECT_TRUE(view->HorzScrollBar()->isHidden());
  EXPECT_EQ(view->ColumnCount(), 3);
  EXPECT_EQ(view->ContentSize(), (TSize{572, 572}));
  // Row 2 runs from 384 to 564 and the client area is 462 high, so the view moves by 102, just
  // enough to show the row's lower end.
  EXPECT_EQ(view->ViewY(), 384 + 180 - 462);

  // A positive grid width fixes the number of columns, -1 fits as many as possible, and 0 puts all
  // entries in one row. Seven entries in two columns need four rows, 8 + 4 × 188 = 760 pixels.
  view->SetGridWidth(2);  // fixed columns
  EXPECT_EQ(view->ColumnCount(), 2);
  EXPECT_EQ(view->RowCount(), 4);
  EXPECT_EQ(view->ImageX(3), 196);
  EXPECT_EQ(view->ImageY(3), 196);
  EXPECT_EQ(view->ContentSize(), (TSize{384, 760}));
  view->SetGridWidth(0);  // one row: a horizontal bar instead
  EXPECT_EQ(view->ImageX(6), 8 + 6 * 188);
  EXPECT_EQ(view->ImageY(6), 8);
  EXPECT_FALSE(view->HorzScrollBar()->isHidden());
  EXPECT_TRUE(view->VertScrollBar()->isHidden());
}

TEST(MView, ContentThatExactlyFitsShowsNoBarAndOneMoreRowNarrowsTheColumns) {
  const auto view = shown_view(572, 384);  // exactly 3 × 2 cells of 188 plus the border
  style_as_browser(*view);
  append(*view, 6);
  EXPECT_TRUE(view->VertScrollBar()->isHidden());
  EXPECT_EQ(view->ColumnCount(), 3);
  append(*view, 1);
  EXPECT_FALSE(view->VertScrollBar()->isHidden());
  EXPECT_TRUE(view->HorzScrollBar()->isHidden());
  // The bar takes its width from the client area, so the three columns that needed all 572 pixels
  // no longer fit. The layout has to be worked out again with the bar present; otherwise the third
  // column would be cut off or call for a horizontal bar.
  EXPECT_LT(view->ClientWidth(), 572);
  EXPECT_EQ(view->ColumnCount(), 2);
  EXPECT_EQ(view->ImageRow(2), 1);
  EXPECT_EQ(view->ImageCol(2), 0);
}

TEST(MView, ABottomTextReservesAMeasuredLineInEveryCell) {
  TLumoraMView hidden;  // without a window the line is measured when one exists
  append(hidden, 1);
  hidden.SetImageBottomText(0, "x");
  // kLineToMeasure marks a line that is wanted but has no height yet; showing the view at the end
  // of the test resolves it.
  EXPECT_EQ(hidden.TextLineHeight(TPos::lmmtpBottom), TLumoraMView::kLineToMeasure);

  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  append(*view, 3);
  EXPECT_EQ(view->ThumbSize(0), (TSize{180, 180}));
  int relayouts = 0;
  // Only notifications of the changed kind are counted, as the comparison adds 0 for the others.
  view->RegisterListener([&](TLMView&, int kind) { relayouts += kind == kViewNotifyChanged; });
  view->SetImageBottomText(1, "holiday");
  const int line = text_height(view->BottomTextFont()) + 4 + 2;  // text margin 4
  EXPECT_EQ(view->TextLineHeight(TPos::lmmtpBottom), line);
  EXPECT_EQ(view->ThumbSize(0), (TSize{180, 180 - line}));
  EXPECT_EQ(view->ThumbSize(1), (TSize{180, 180}));
  EXPECT_EQ(relayouts, 1);
  view->SetImageBottomText(1, "holiday");  // unchanged: nothing happens
  EXPECT_EQ(relayouts, 1);
  view->SetImageBottomText(1, "");
  EXPECT_EQ(view->TextLineHeight(TPos::lmmtpBottom), line);  // reserved from then on
  EXPECT_EQ(view->TextLineHeight(TPos::lmmtpTop), 0);

  hidden.show();
  // This view was never styled, so its text margin is still 0 and only the 2 extra pixels are
  // added to the text height.
  EXPECT_EQ(hidden.TextLineHeight(TPos::lmmtpBottom), text_height(hidden.BottomTextFont()) + 2);
}

TEST(MView, PointsMapToEntriesThroughTheScrollPosition) {
  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  append(*view, 30);
  view->SetViewY(300);
  for (const int index : {0, 4, 13, 29}) {
    // Adding 90 aims at the middle of a 180-pixel cell. The first query uses content coordinates
    // and the second the same point relative to the view, where entry 0 has the negative y of 98 -
    // 300 = -202.
    const int x = view->ImageX(index) + 90, y = view->ImageY(index) + 90;
    EXPECT_EQ(view->ImageAtPos(x, y, false, true), index);
    EXPECT_EQ(view->ImageAtPos(x - view->ViewX(), y - view->ViewY(), true, true), index);
  }
  // The view's y of -100 is 200 in the content, which is row 1, starting at 196. An x of 3 lies in
  // the 8-pixel border: it counts for the column unless the last argument asks for a hit on the
  // thumbnail itself.
  EXPECT_EQ(view->ImageAtPos(3, 200 - 300, true, false), 3);  // border strip left of the first column
  EXPECT_EQ(view->ImageAtPos(3, 200 - 300, true, true), -1);
  // The view shows content rows 300 to 761. Entry 3 runs from 196 to 376 and is only partly
  // inside, which is enough to count as visible.
  EXPECT_FALSE(view->IsVisible(0));  // row 0 (8 .. 188) lies above the view
  EXPECT_TRUE(view->IsVisible(3));
  EXPECT_TRUE(view->IsVisible(11));
  EXPECT_TRUE(view->IsVisible(12));   // row 4 starts at 760, two pixels before the view ends
  EXPECT_FALSE(view->IsVisible(15));

  view->OnImageAtPos = [](TLumoraMView&, int& index, int, int) { index = 7; };
  EXPECT_EQ(view->ImageAtPos(5, 5), 7);
  view->OnImageAtPos = nullptr;
  view->SetDisplayMode(TLMMDisplayMode::mdSingle);
  view->SetVisibleFrame(5);
  // In single display the entries share one place, so the content is one cell, 8 + 180 = 188. The
  // point lies outside it and still gives the visible frame.
  EXPECT_EQ(view->ImageAtPos(600, 400), 5);
  EXPECT_EQ(view->ImageX(20), view->ImageX(0));
  EXPECT_EQ(view->ImageY(20), view->ImageY(0));
  EXPECT_EQ(view->ContentSize(), (TSize{188, 188}));
}

// ---- scrolling ---------------------------------------------------------------------------------------

TEST(MView, TheScrollPositionStaysWithinTheContentAndTheBarsFollowIt) {
  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  append(*view, 30);  // 10 rows: 8 + 10 × 188 = 1888 pixels
  const int maxY = 1888 - 462;
  view->SetViewY(-5);
  EXPECT_EQ(view->ViewY(), 0);
  view->SetViewY(100000);
  EXPECT_EQ(view->ViewY(), maxY);
  view->SetViewX(50);
  EXPECT_EQ(view->ViewX(), 0);  // the content is not wider than the client area

  const QScrollBar& bar = *view->VertScrollBar();
  // The bar works in 65536 fixed units rather than pixels. Here one unit is 1887 / 65536, about
  // 0.0288 pixels, so the page of 462 pixels becomes 16045 units and the largest position, 1426
  // pixels, becomes 49525, both cut to whole numbers.
  const double scale = (462.0 + maxY - 1) / 65536;
  EXPECT_DOUBLE_EQ(view->VertScrollScale(), scale);
  const int page = static_cast<int>(462 / scale);
  EXPECT_EQ(bar.pageStep(), page);
  EXPECT_EQ(bar.minimum(), 0);
  EXPECT_EQ(bar.maximum(), static_cast<int>(maxY / scale));  // page and range fill the units
  EXPECT_EQ(bar.value(), static_cast<int>(maxY / scale));
  EXPECT_TRUE(bar.isEnabled());

  while (view->ImageCount() > 3) view->DeleteImage(0);
  EXPECT_EQ(view->ViewY(), 0);  // clamped as the content shrank
  EXPECT_TRUE(view->VertScrollBar()->isHidden());
  view->SetScrollBarsAlwaysVisible(true);  // shown, but disabled, when the content fits
  EXPECT_FALSE(view->VertScrollBar()->isHidden());
  EXPECT_FALSE(view->VertScrollBar()->isEnabled());
  EXPECT_FALSE(view->HorzScrollBar()->isHidden());
  // The style of the bars outranks the wish to show them always: the vertical one goes, and its
  // width returns to the client area.
  view->SetScrollBars(TScrollStyle::ssHorizontal);
  EXPECT_TRUE(view->VertScrollBar()->isHidden());
  EXPECT_EQ(view->ClientWidth(), 669);
}

TEST(MView, ScrollBarActionsMoveByTheirStepsAndReportUserScrolling) {
  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  append(*view, 30);
  // Appending left the view at the last entry; the steps below count from 0. This comes before the
  // handlers are set, so the logs start empty.
  view->SetViewY(0);
  std::vector<int> changes;
  std::vector<TLMAfterEvent> after;
  view->OnViewChange = [&](TLumoraMView&, int change) { changes.push_back(change); };
  view->OnAfterEvent = [&](TLumoraMView&, TLMAfterEvent event) { after.push_back(event); };
  QScrollBar& bar = *view->VertScrollBar();
  const int maxY = 1888 - 462;
  // Each row starts where the one before it ended. A step of -1 stands for the default, one pitch
  // of 188 for a line and the client height of 462 for a page; other values are pixels. The
  // positions run 0, 188, 198, 660, 560, 550, 1426, 1426, 0.
  const struct {
    QAbstractSlider::SliderAction action;
    int lineStep, pageStep, viewY;
  } steps[] = {
      {QAbstractSlider::SliderSingleStepAdd, -1, -1, 188},  // one pitch
      {QAbstractSlider::SliderSingleStepAdd, 10, -1, 198},
      {QAbstractSlider::SliderPageStepAdd, -1, -1, 198 + 462},  // the client height
      {QAbstractSlider::SliderPageStepSub, -1, 100, 560},
      {QAbstractSlider::SliderSingleStepSub, 10, -1, 550},
      {QAbstractSlider::SliderToMaximum, -1, -1, maxY},
      {QAbstractSlider::SliderSingleStepAdd, -1, -1, maxY},  // clamped
      {QAbstractSlider::SliderToMinimum, -1, -1, 0},
  };
  for (const auto& s : steps) {
    view->VScrollBarParams().LineStep = s.lineStep;
    view->VScrollBarParams().PageStep = s.pageStep;
    bar.triggerAction(s.action);
    EXPECT_EQ(view->ViewY(), s.viewY) << s.action;
    // The bar must follow the view and not its own step: after the first action it stands at 188 /
    // 0.0288, cut to 6529 units.
    EXPECT_EQ(bar.value(), static_cast<int>(s.viewY / view->VertScrollScale())) << s.action;
  }
  // 30000 units are 863.8 pixels, cut to 863.
  bar.setSliderPosition(30000);  // the thumb moved (tracking)
  EXPECT_EQ(view->ViewY(), static_cast<int>(30000 * view->VertScrollScale()));
  // The maximum of 49525 units converts back to 1425.99 pixels, which would be cut to 1425. The
  // end of the track therefore has to lead to 1426 itself, or the last pixel row could not be
  // reached with the thumb.
  bar.setSliderPosition(bar.maximum());  // the thumb's end is the content's end
  EXPECT_EQ(view->ViewY(), maxY);
  // The eight actions and the two thumb moves report once each, including the step that was
  // clamped and moved nothing.
  EXPECT_EQ(changes, std::vector<int>(std::size(steps) + 2, 0));
  EXPECT_EQ(after, std::vector<TLMAfterEvent>(std::size(steps) + 2, TLMAfterEvent::lmaeScroll));
  view->SetViewY(10);  // program code is not user input
  EXPECT_EQ(changes.size(), std::size(steps) + 2);
}

TEST(MView, TheSelectedEntryIsScrolledIntoViewByTheLeastAmount) {
  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  append(*view, 30);
  // The last entry ends at 1880, so the view goes to 1418 and not to the maximum of 1426: the
  // border below the entry is not part of what must be visible.
  const int lastBottom = 8 + 9 * 188 + 180;
  EXPECT_EQ(view->SelectedImage(), 29);
  EXPECT_EQ(view->ViewY(), lastBottom - 462);  // appending shows each new entry
  view->SetViewY(0);
  view->EnsureVisible();
  EXPECT_EQ(view->ViewY(), lastBottom - 462);
  view->InsertImage(0);  // the first row: scrolled to the very top
  EXPECT_EQ(view->ViewY(), 0);
  view->InsertImage(10);  // row 3 below the view: its bottom to the view's bottom
  // Index 10 is in row 10 / 3 = 3, which runs from 572 to 752. Coming from above, its end meets
  // the view's end at 752 - 462 = 290; coming from below, further down, its top is put at 572.
  EXPECT_EQ(view->ViewY(), 8 + 3 * 188 + 180 - 462);
  view->SetViewY(1000);  // above the view: its top to the view's top
  view->EnsureVisible();
  EXPECT_EQ(view->ViewY(), 8 + 3 * 188);
  // From 500 the view reaches to 962, so the row from 572 to 752 is inside as a whole.
  view->SetViewY(500);  // already fully visible: no move
  view->EnsureVisible();
  EXPECT_EQ(view->ViewY(), 500);
}

TEST(MView, ZoomScalesTheCellsAndTheScrollPosition) {
  const auto view = shown_view(300, 300);
  append(*view, 100);  // 100 × 100 cells, 4-pixel borders: 2 columns, 50 rows
  view->SetViewY(1000);
  view->SetZoom(50);
  EXPECT_EQ(view->ThumbSize(1), (TSize{50, 50}));
  // The position shrinks with the cells, so about the same entries stay in view.
  EXPECT_EQ(view->ViewY(), 500);
  // A negative zoom asks for a cell height in pixels. The cells are 100 high at full size, so 24
  // pixels are also 24 percent.
  view->SetZoom(-24);  // a cell height of 24 pixels
  EXPECT_EQ(view->Zoom(), 24.0);
  EXPECT_EQ(view->ThumbSize(1), (TSize{24, 24}));
}

// ---- locks and playback ------------------------------------------------------------------------------

TEST(MView, NothingIsLaidOutUnderALockAndTheLastUnlockCatchesUp) {
  const auto view = shown_view(669, 462);
  style_as_browser(*view);
  view->LockUpdate();
  view->LockUpdate();
  append(*view, 30);
  // An entry that has not been laid out reports 0, while even the first row would start at 8 once
  // placed.
  EXPECT_EQ(view->ImageY(29), 0);  // not placed yet
  EXPECT_EQ(view->ViewY(), 0);
  // The return value is the number of locks still held. Only the unlock that reaches 0 lays out
  // the list.
  EXPECT_EQ(view->UnlockUpdate(), 1);
  EXPECT_EQ(view->ImageY(29), 0);
  EXPECT_EQ(view->UnlockUpdate(), 0);
  EXPECT_EQ(view->ImageY(29), 8 + 9 * 188);
  EXPECT_EQ(view->ViewY(), 8 + 9 * 188 + 180 - 462);  // the appends asked to show the new entry
  EXPECT_EQ(view->UnlockUpdate(), 0);                 // unbalanced: harmless

  view->LockPaint();
  append(*view, 3);
  EXPECT_EQ(view->NPUnlockPaint(), 0);  // unlocks without laying out
  EXPECT_EQ(view->ImageY(32), 0);
  // The layout was left pending by NPUnlockPaint, so an empty pair of lock and unlock is enough to
  // make up for it. Entry 32 is in row 10, at 8 + 10 × 188.
  view->LockPaint();
  EXPECT_EQ(view->UnlockPaint(), 0);
  EXPECT_EQ(view->ImageY(32), 8 + 10 * 188);
}

TEST(MView, PlaybackShowsEachFrameOnceWithoutLoopAndRestoresTheGrid) {
  const auto view = shown_view(300, 300);
  append(*view, 3);
  for (int i = 0; i < 3; ++i) view->SetImageDelayTime(i, 10.0);
  view->SetPlayLoop(false);
  std::vector<int> frames;
  view->OnPlayFrame = [&](TLumoraMView& sender, int frame, bool&) {
    EXPECT_EQ(sender.DisplayMode(), TLMMDisplayMode::mdSingle);
    frames.push_back(frame);
  };
  view->SetPlaying(true);
  // The wait can also end by its time limit, so the state is checked again below.
  test::RunEventsUntil([&] { return !view->Playing(); });
  EXPECT_FALSE(view->Playing());
  EXPECT_EQ(frames, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(view->DisplayMode(), TLMMDisplayMode::mdGrid);
  // The grid comes back with the last frame shown as the selected entry.
  EXPECT_EQ(view->SelectedImage(), 2);

  view->SetPlayLoop(true);
  frames.clear();
  view->SetPlaying(true);
  test::RunEventsUntil([&] { return frames.size() >= 5; });
  view->AppendImage();  // a list change ends playback
  EXPECT_FALSE(view->Playing());
  // More frames may arrive before the wait notices the fifth, so only the first five are compared.
  // They show the wrap from frame 2 back to 0.
  EXPECT_EQ((std::vector<int>(frames.begin(), frames.begin() + 5)), (std::vector<int>{0, 1, 2, 0, 1}));
}

}  // namespace
}  // namespace lumora
