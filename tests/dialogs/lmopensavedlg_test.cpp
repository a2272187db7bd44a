// Tests of the open-image dialog off-screen: published defaults and property rules, control
// placement scaled by the screen's dots per inch, the preview (single view, frame strip, reduced
// and full-size loads, parameters only, failures that only empty the lines), the full-size window's
// sizes, and whole runs of Execute driven from inside the chooser's event loop (selection, the
// "Preview" box, a damaged file, a refused and an accepted choice, multi-selection, cancel, a
// failing handler, the initial filter entry and a type change).
#include "dialogs/lmopensavedlg.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFileSystemModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <tuple>

#include <lcms2.h>

#include "codecs/jpegmarkers.h"
#include "dialogs/lmautofilter.h"
#include "image/lmsettings.h"
#include "io/lmioparams.h"
#include "io/lumoraio.h"
#include "tests/codecs/giftesting.h"
#include "tests/codecs/iconfiles.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/support/icctesting.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffbuilder.h"
#include "tests/ui/guitest.h"

namespace lumora {
namespace {

using enum TOpenOption;

// Returns void because ASSERT_FALSE needs it. A failed assertion leaves only this helper, and the
// calling test goes on.
void write_jpeg(const std::string& path, int width, int height) {
  TLMBitmap bitmap(width, height, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      bitmap.SetPixels24(x, y, CreateRGB(static_cast<std::uint8_t>(x * 255 / width),
                                         static_cast<std::uint8_t>(y * 255 / height), 128));
  // The writer works on the bitmap it was built with, and a failed save is read from Aborting.
  TLumoraIO io(bitmap);
  io.SaveToFile(path, fiJPEG);
  ASSERT_FALSE(io.Aborting()) << "the JPEG writer is needed to make the test pictures";
}

// A JPEG start of image followed by garbage: detected as JPEG, not decodable.
void write_damaged_jpeg(const std::string& path) {
  std::vector<std::uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10};
  // The six header bytes stay and the other 594 are filled with one value.
  bytes.resize(600, 0x5A);
  test::WriteFileBytes(path, bytes);
}

std::string label_text(QLabel& label) { return label.text().toStdString(); }

// Not the opposite of lines_empty: with one or two lines filled both are false, so a wait on
// either goes on until the whole set has changed.
bool lines_filled(TOpenLumoraDialog& dialog) {
  return !dialog.PicLabel(0).text().isEmpty() && !dialog.PicLabel(1).text().isEmpty() &&
         !dialog.PicLabel(2).text().isEmpty();
}

bool lines_empty(TOpenLumoraDialog& dialog) {
  return dialog.PicLabel(0).text().isEmpty() && dialog.PicLabel(1).text().isEmpty() &&
         dialog.PicLabel(2).text().isEmpty();
}

// Pins the language (the lines' words) and restores the screen resolution the dialog scales by.
class OpenDialog : public ::testing::Test {
protected:
  // Both settings are process-wide. They are saved before the body changes the language, and the
  // resolution is saved although only one test changes it, so that test may return early without
  // restoring it.
  OpenDialog() : FLanguage(GlobalSettings().MessageLanguage), FDpi(GlobalSettings().ScreenDpiY) {
    GlobalSettings().MessageLanguage = TLMMessageLanguage::mlEnglish;
  }
  ~OpenDialog() override {
    GlobalSettings().MessageLanguage = FLanguage;
    GlobalSettings().ScreenDpiY = FDpi;
  }

  // Declared in the fixture, so it outlives the dialogs, which are local to the test bodies and
  // may still refer to files in it.
  test::TScratchDir FDir;

private:
  TLMMessageLanguage FLanguage;
  int FDpi;
};

// Runs script inside the chooser's event loop once it is on screen; a chooser the script leaves
// open (a failed assertion) is cancelled, so Execute always returns.
void when_shown(TOpenLumoraDialog& dialog, std::function<void(TLMFileChooser&)> script) {
  // The script is captured by value because it runs after this function has returned; the dialog
  // is captured by reference and must outlive the run. A second call replaces the handler, so a
  // test can give each Execute its own script.
  dialog.OnShow = [&dialog, script](TLMCommonDialog&) {
    // A zero timer puts the script off until the show handler has returned and the event loop
    // runs, so the script can itself run events and close the chooser.
    QTimer::singleShot(0, [&dialog, script] {
      script(*dialog.Handle());
      // A script that accepted or rejected has already ended the run, so IsShown is asked before
      // the handle is used again.
      if (dialog.IsShown()) dialog.Handle()->reject();
    });
  };
}

// Selects a file in the list once the chooser lists it, as a click does (the list has the focus,
// so the file-name box follows the selection).
void select_file(TLMFileChooser& chooser, const std::string& path) {
  // Qt fills this model in the background, so a file just written may not be listed when the
  // chooser appears; selecting it too early could select nothing.
  auto* model = chooser.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  test::RunEventsUntil([&] { return model->index(QString::fromStdString(path)).isValid(); });
  // These are object names inside Qt's own file dialog, as are "splitter", "sidebar" and
  // "fileNameEdit" further down, so the helpers work with that dialog and not with a native one.
  for (const char* view : {"listView", "treeView"})  // the one the view mode shows
    if (auto* files = chooser.findChild<QWidget*>(view); files->isVisible()) files->setFocus();
  chooser.selectFile(QString::fromStdString(path));
}

TEST_F(OpenDialog, PublishedDefaultsAndControls) {
  // Built but never executed: what follows is the state a program finds before it sets anything.
  TOpenLumoraDialog dialog;
  EXPECT_FALSE(dialog.Ctl3D());
  EXPECT_EQ(dialog.HelpContext(), 0);
  EXPECT_TRUE(dialog.ShowPlacesBar());
  EXPECT_EQ(dialog.FileView(), TLMCommonDialogView::lmdvDefault);
  EXPECT_TRUE(dialog.ExtendedDialog());
  EXPECT_EQ(dialog.DefaultExt(), "");
  EXPECT_EQ(dialog.FileName(), "");
  // The filter text depends on the language, which the fixture has set to English before the
  // dialog is built.
  EXPECT_EQ(dialog.Filter(), BuildAutoFilter(-1, TLMShowFormats::lmsfImagesAndVideos));
  EXPECT_EQ(dialog.FilterIndex(), 1);
  EXPECT_EQ(dialog.FilterDefault(), -1);
  EXPECT_EQ(dialog.InitialDir(), "");
  EXPECT_EQ(dialog.Options(), TOpenOptions{ofHideReadOnly});
  EXPECT_EQ(dialog.Title(), "");
  EXPECT_TRUE(dialog.AutoSetFilter());
  EXPECT_EQ(dialog.AutoSetFilterFileType(), -1);
  EXPECT_FALSE(dialog.AlwaysAnimate());
  EXPECT_EQ(dialog.PreviewBorderStyle(), TLMDBorderStyle::lmpsDefault);
  EXPECT_FALSE(dialog.AutoAdjustDPI());
  EXPECT_FALSE(dialog.GetExifThumbnail());
  EXPECT_FALSE(dialog.FilteredAdjustDPI());
  EXPECT_EQ(dialog.ZoomFilter(), TResampleFilter::rfFastLinear);
  EXPECT_TRUE(dialog.ShowAllFrames());
  EXPECT_EQ(dialog.ShowFormats(), TLMShowFormats::lmsfImagesAndVideos);
  EXPECT_EQ(dialog.PreviewSize(), TLMPreviewSize::lmspDefault);

  EXPECT_EQ(dialog.PreviewCheck().text(), "Preview");
  EXPECT_TRUE(dialog.PreviewCheck().isChecked());
  EXPECT_EQ(dialog.PreviewButton().toolTip(), "Preview");
  EXPECT_EQ(dialog.PlayButton().toolTip(), "Animate");
  // Without a file there is nothing to enlarge or to play, so both buttons wait for a successful
  // preview.
  EXPECT_FALSE(dialog.PreviewButton().isEnabled());
  EXPECT_FALSE(dialog.PlayButton().isEnabled());
  EXPECT_TRUE(dialog.PlayButton().isCheckable());
  for (QToolButton* button : {&dialog.PreviewButton(), &dialog.PlayButton()})
    EXPECT_TRUE(button->icon().availableSizes().contains(QSize(16, 16))) << button->objectName().toStdString();
  // Entry 0 is the fit mode and the others are fixed zooms. The percentage is also kept as item
  // data, so code can look up 175 or 200 without reading the text.
  ASSERT_EQ(dialog.ZoomCombo().count(), 11);
  EXPECT_EQ(dialog.ZoomCombo().itemText(0), "Fit");
  EXPECT_EQ(dialog.ZoomCombo().itemText(10), "400%");
  EXPECT_EQ(dialog.ZoomCombo().itemData(7).toInt(), 175);
  // The single view and the frame strip share one place, and only one of them is shown at a time.
  EXPECT_TRUE(dialog.LumoraMView().isHidden());
  EXPECT_EQ(dialog.LumoraMView().ThumbWidth(), 175);
  EXPECT_EQ(dialog.LumoraMView().ThumbHeight(), 189);
  EXPECT_EQ(dialog.LumoraMView().GridWidth(), 0);
  // The view starts with the program's own zoom filter, a setting apart from the dialog's
  // ZoomFilter property checked above.
  EXPECT_EQ(dialog.LumoraView().ZoomFilter(), GlobalSettings().DefaultZoomFilter);
  // The panels are without a parent until Execute puts them into the chooser, and are so again
  // after it.
  EXPECT_EQ(dialog.PicturePanel().parentWidget(), nullptr);
  EXPECT_EQ(dialog.InfoPanel().parentWidget(), nullptr);
}

TEST_F(OpenDialog, ControlsAreScaledByTheScreensDotsPerInch) {
  // Design pixels at 96 dots per inch are multiplied by Dpi / 96 and the fraction is dropped. At
  // 144 the factor is 1.5: a width of 233 gives 349.5 and so 349, and a height of 23 gives 34.5
  // and so 34.
  const struct {
    int Dpi;
    QRect View, Label3, Check;
  } cases[] = {
      {96, {6, 36, 233, 217}, {6, 306, 227, 23}, {195, 0, 130, 23}},
      {144, {9, 54, 349, 325}, {9, 459, 340, 34}, {292, 0, 195, 34}},
  };
  for (const auto& c : cases) {
    // Set before the dialog is built, because the controls already have their scaled places when
    // the constructor is done.
    GlobalSettings().ScreenDpiY = c.Dpi;
    TOpenLumoraDialog dialog;
    EXPECT_EQ(dialog.LumoraView().geometry(), c.View) << c.Dpi;
    EXPECT_EQ(dialog.LumoraMView().geometry(), c.View) << c.Dpi;
    EXPECT_EQ(dialog.PicLabel(2).geometry(), c.Label3) << c.Dpi;
    EXPECT_EQ(dialog.PreviewCheck().geometry(), c.Check) << c.Dpi;
    // The panels hold their controls with the border of 6 design pixels around them.
    EXPECT_GE(dialog.PicturePanel().minimumHeight(), c.Label3.bottom() + 1) << c.Dpi;
    // QRect::right() is the last column inside the rectangle, so one is added to get the width
    // needed: 6 + 233 = 239 at 96 dots per inch.
    EXPECT_GE(dialog.PicturePanel().minimumWidth(), c.View.right() + 1) << c.Dpi;
  }
}

TEST_F(OpenDialog, PropertyRules) {
  TOpenLumoraDialog dialog;
  // Animation needs the strip with its frames, so AlwaysAnimate brings ShowAllFrames back even
  // after it was switched off.
  dialog.SetShowAllFrames(false);
  dialog.SetAlwaysAnimate(true);
  EXPECT_TRUE(dialog.ShowAllFrames());

  // One property feeds both filters of the strip, the one that makes the thumbnails and the one
  // that draws them.
  dialog.SetZoomFilter(TResampleFilter::rfLanczos3);
  EXPECT_EQ(dialog.ZoomFilter(), TResampleFilter::rfLanczos3);
  EXPECT_EQ(dialog.LumoraMView().ThumbnailDisplayFilter(), TResampleFilter::rfLanczos3);
  EXPECT_EQ(dialog.LumoraMView().ThumbnailResampleFilter(), TResampleFilter::rfLanczos3);

  // The shadow and cropped looks draw their own edge, so the view's border goes. The default row
  // comes last to show that it also brings the single border back, with the background style taken
  // from the program settings.
  const struct {
    TLMDBorderStyle Border;
    TLMBackgroundStyle Style;
    TBorderStyle ViewBorder;
  } looks[] = {
      {TLMDBorderStyle::lmpsCropped, TLMBackgroundStyle::lmbsCropped, TBorderStyle::bsNone},
      {TLMDBorderStyle::lmpsCropShadow, TLMBackgroundStyle::lmbsCropShadow, TBorderStyle::bsNone},
      {TLMDBorderStyle::lmpsSoftShadow, TLMBackgroundStyle::lmbsSoftShadow, TBorderStyle::bsNone},
      {TLMDBorderStyle::lmpsDefault, GlobalSettings().DialogBackgroundStyle, TBorderStyle::bsSingle},
  };
  for (const auto& look : looks) {
    dialog.SetPreviewBorderStyle(look.Border);
    EXPECT_EQ(dialog.LumoraView().BackgroundStyle(), look.Style) << static_cast<int>(look.Border);
    EXPECT_EQ(dialog.LumoraView().BorderStyle(), look.ViewBorder) << static_cast<int>(look.Border);
  }

  // The sizes are design pixels, so the numbers hold at 96 dots per inch. The text lines stay six
  // pixels narrower than the view, 375 to 381, as they are in the default size with 227 to 233.
  // Their alignment changes with the size and has to change back.
  dialog.SetPreviewSize(TLMPreviewSize::lmspLarge);
  EXPECT_EQ(dialog.LumoraView().geometry(), QRect(6, 36, 381, 283));
  EXPECT_EQ(dialog.PicLabel(0).geometry(), QRect(6, 326, 375, 23));
  EXPECT_TRUE(dialog.PicLabel(0).alignment() & Qt::AlignRight);
  dialog.SetPreviewSize(TLMPreviewSize::lmspDefault);
  EXPECT_TRUE(dialog.PicLabel(0).alignment() & Qt::AlignLeft);

  // The flag must reach both views, since either may be the one on screen.
  dialog.SetCtl3D(true);
  EXPECT_TRUE(dialog.LumoraView().Ctl3D());
  EXPECT_TRUE(dialog.LumoraMView().Ctl3D());
}

TEST_F(OpenDialog, PreviewsAPictureReducedThenAtFullSizeOnAFixedZoom) {
  const std::string photo = FDir.File("photo.jpg");
  write_jpeg(photo, 640, 480);
  TOpenLumoraDialog dialog;
  int loads = 0;
  // With a handler set the dialog leaves the reading to it, so the counter shows how often the
  // dialog really goes to the file. The cast to a reference throws if the dialog passes another
  // kind of view.
  dialog.OnPreviewFile = [&loads](TOpenLumoraDialog&, TLMView& viewer, const std::string& name, bool paramsOnly) {
    ++loads;
    auto& view = dynamic_cast<TLumoraView&>(viewer);
    if (paramsOnly) view.IO().ParamsFromFile(name);
    else view.IO().LoadFromFileAuto(name);
  };
  // Setting the name does not load anything: the counter is still to be 1 after LoadPreview.
  dialog.SetFileName(photo);

  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_EQ(loads, 1);
  EXPECT_TRUE(label_text(dialog.PicLabel(0)).starts_with("JPEG Image")) << label_text(dialog.PicLabel(0));
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "640 x 480 pixels, 16M Colors");
  // The memory size is that of the whole picture and not of the reduced one in the view: 640 x 480
  // x 3 = 921600 bytes, which is 900 KB.
  EXPECT_TRUE(label_text(dialog.PicLabel(2)).ends_with(" (File), 900 KB (Mem)")) << label_text(dialog.PicLabel(2));
  EXPECT_EQ(dialog.FrameCount(), 1);
  EXPECT_FALSE(dialog.LumoraView().IsEmpty());
  EXPECT_FALSE(dialog.LumoraView().isHidden());
  EXPECT_TRUE(dialog.LumoraMView().isHidden());
  // A single picture enables the full-size button and the zoom list; the play button stays off
  // because there is only one frame.
  EXPECT_TRUE(dialog.PreviewButton().isEnabled());
  EXPECT_TRUE(dialog.ZoomCombo().isEnabled());
  EXPECT_FALSE(dialog.PlayButton().isEnabled());
  EXPECT_TRUE(dialog.ProgressBar().isHidden());
  EXPECT_FALSE(dialog.FullSizeLoaded());  // a JPEG honours the size hint
  EXPECT_TRUE(dialog.LumoraView().FitMode());

  // A fixed zoom needs the real pixels, and the view holds a reduced picture, so ApplyZoom loads
  // the file once more. The width of 640 shows that the second load was not reduced.
  dialog.ZoomCombo().setCurrentIndex(dialog.ZoomCombo().findData(200));
  dialog.ApplyZoom();
  EXPECT_EQ(loads, 2);
  EXPECT_TRUE(dialog.FullSizeLoaded());
  EXPECT_EQ(dialog.LumoraView().Bitmap().Width(), 640);
  EXPECT_DOUBLE_EQ(dialog.LumoraView().Zoom(), 200.0);

  // Entry 0 is the fit mode, for which the pixels already loaded are enough.
  dialog.ZoomCombo().setCurrentIndex(0);
  dialog.ApplyZoom();
  EXPECT_EQ(loads, 2);  // fitting never reloads
  EXPECT_TRUE(dialog.LumoraView().FitMode());

  // The "Preview" box cleared: the parameters only, and the handler is told so.
  bool paramsOnly = false;
  dialog.OnPreviewFile = [&](TOpenLumoraDialog&, TLMView& viewer, const std::string& name, bool onlyParams) {
    paramsOnly = onlyParams;
    EXPECT_EQ(&viewer, &dialog.LumoraView());
    dynamic_cast<TLumoraView&>(viewer).IO().ParamsFromFile(name);
  };
  // Emptied first, because the picture of the last load would otherwise still be there and the
  // check for an empty view below would prove nothing.
  dialog.LumoraView().Blank();
  ASSERT_TRUE(dialog.LoadPreview(false, false));
  EXPECT_TRUE(paramsOnly);
  // The lines are made from the parameters alone, so they are filled although no pixels were read.
  EXPECT_TRUE(lines_filled(dialog));
  EXPECT_TRUE(dialog.LumoraView().IsEmpty());
}

TEST_F(OpenDialog, PreviewShowsPicturesUprightAndInSRGBWhenTheSettingsSaySo) {
  // A flat Adobe RGB colour, stored on its side (EXIF orientation 6).
  constexpr TRGB kStored = CreateRGB(60, 150, 60);
  // One flat colour, so that turning, reducing and JPEG compression leave the middle pixel
  // comparable. The stored picture is wider than high, and orientation 6 turns it by a quarter,
  // which makes it higher than wide.
  TLMBitmap sideways(240, 160, TLMPixelFormat::lm24RGB);
  sideways.Fill(RGBColor(kStored.r, kStored.g, kStored.b));
  // Carries the orientation marker and the colour profile to the writer; the profile is used again
  // below to work out the expected colour.
  TIOParams tags;
  tags.JpegMarkers.AddMarker(kJpegAPP1, test::ExifSegment({.Orientation = 6}));
  tags.InputProfile().LoadAdobeRGB();
  const std::string photo = FDir.File("portrait.jpg");
  {
    // The inner block closes the file before the dialog opens it.
    TFileStream file(photo, fmCreate);
    ASSERT_TRUE(sideways.WriteToStream(file, fiJPEG, &tags));
  }
  // A guard object, so both settings are switched off again even when an assertion leaves the test
  // early. It stands before the dialog, which is therefore built with the settings on and
  // destroyed before they go off.
  struct TSettingsScope {
    TSettingsScope() {
      GlobalSettings().ApplyColorProfiles = true;
      GlobalSettings().IOParamDefaults.EnableAdjustOrientation = true;
    }
    ~TSettingsScope() {
      GlobalSettings().ApplyColorProfiles = false;
      GlobalSettings().IOParamDefaults.EnableAdjustOrientation = false;
    }
  } programSettings;
  TOpenLumoraDialog dialog;
  dialog.SetFileName(photo);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  const TLMBitmap& shown = dialog.LumoraView().Bitmap();
  // Only the shape is compared, since the preview may load the picture at a reduced size.
  EXPECT_LT(shown.Width(), shown.Height());
  TLMICC srgb;
  srgb.LoadSRGB();
  const std::uint8_t stored[3] = {kStored.r, kStored.g, kStored.b};
  // The expected colour is worked out by Little CMS directly from the stored one, without the
  // dialog's own conversion, so an unconverted preview would not pass.
  const auto expected = test::LittleCmsConvert(tags.InputProfile().Raw(), TYPE_RGB_8, srgb.Raw(), TYPE_RGB_8, stored, 1, 3);
  const TRGB center = shown.Pixels(shown.Width() / 2, shown.Height() / 2);
  // The margin of 3 leaves room for JPEG loss and for rounding in the two conversions.
  EXPECT_NEAR(center.r, expected[0], 3);
  EXPECT_NEAR(center.g, expected[1], 3);
  EXPECT_NEAR(center.b, expected[2], 3);
}

TEST_F(OpenDialog, UnreadableFilesOnlyGiveNoPreview) {
  const std::string damaged = FDir.File("damaged.jpg");
  write_damaged_jpeg(damaged);
  const std::string photo = FDir.File("photo.jpg");
  write_jpeg(photo, 32, 32);
  TOpenLumoraDialog dialog;
  // Throws marks the row whose file is good and whose handler fails, so that the handler is the
  // only reason for the missing preview.
  const struct {
    const char* Name;
    std::string Path;
    bool Throws;
  } cases[] = {
      {"damaged data", damaged, false},
      {"a folder", FDir.Path().string(), false},
      {"no such file", FDir.File("missing.jpg"), false},
      {"a failing preview handler", photo, true},
  };
  for (const auto& c : cases) {
    // One dialog serves all rows, so the handler is cleared before each and a failing one cannot
    // carry over.
    dialog.OnPreviewFile = nullptr;
    if (c.Throws) {
      dialog.OnPreviewFile = [](TOpenLumoraDialog&, TLMView&, const std::string&, bool) {
        throw std::runtime_error("cannot preview");
      };
    }
    dialog.SetFileName(c.Path);
    // Both the full load and the parameters-only load must answer false; the handler's exception
    // does not come out of LoadPreview either.
    EXPECT_FALSE(dialog.LoadPreview(true, false)) << c.Name;
    EXPECT_FALSE(dialog.LoadPreview(false, false)) << c.Name;
    // The progress bar and the wait cursor have to be taken back on the failing path too. A cursor
    // left on the application's stack would stay for every window.
    EXPECT_TRUE(dialog.ProgressBar().isHidden()) << c.Name;
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << c.Name;
  }
  dialog.SetFileName(FDir.Path().string());
  dialog.LoadPreview(true, false);
  EXPECT_FALSE(dialog.PreviewButton().isEnabled());
}

TEST_F(OpenDialog, FrameStripForVideoExtensionsUnlessAllFramesAreOff) {
  // The files are JPEG pictures with video names: here the extension alone sends them to the
  // strip, and their contents can still be read.
  for (const char* name : {"clip.mpg", "clip.avi"}) write_jpeg(FDir.File(name), 48, 32);
  TOpenLumoraDialog dialog;

  dialog.SetFileName(FDir.File("clip.mpg"));
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_FALSE(dialog.LumoraMView().isHidden());
  EXPECT_TRUE(dialog.LumoraView().isHidden());
  EXPECT_EQ(dialog.LumoraMView().ImageCount(), 1);
  EXPECT_EQ(dialog.FrameCount(), 1);
  EXPECT_EQ(dialog.LumoraMView().SelectedImage(), 0);
  // The strip has frames to play and no zoom of its own, so the two controls are the reverse of
  // what a single picture gives.
  EXPECT_TRUE(dialog.PlayButton().isEnabled());
  EXPECT_FALSE(dialog.ZoomCombo().isEnabled());
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "48 x 32 pixels, 16M Colors");  // frame 0's parameters
  EXPECT_FALSE(dialog.LumoraMView().Playing());

  dialog.SetAlwaysAnimate(true);  // and an AVI: playing at once, one frame filling the strip
  dialog.SetFileName(FDir.File("clip.avi"));
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_TRUE(dialog.PlayButton().isChecked());
  EXPECT_TRUE(dialog.LumoraMView().Playing());
  EXPECT_FALSE(dialog.PreviewButton().isEnabled());
  EXPECT_EQ(dialog.LumoraMView().HorizBorder(), 0);
  // While playing, one frame fills the strip: its width less the edge on both sides, with no
  // border between.
  EXPECT_EQ(dialog.LumoraMView().ThumbWidth(), dialog.LumoraMView().width() - 2 * GlobalSettings().EdgeWidth);
  dialog.PlayButton().click();  // released: the strip stops and shows all frames again
  EXPECT_FALSE(dialog.LumoraMView().Playing());
  EXPECT_TRUE(dialog.PreviewButton().isEnabled());
  // The thumbnail width from before the animation, the same 175 a new dialog starts with.
  EXPECT_EQ(dialog.LumoraMView().ThumbWidth(), 175);

  // AlwaysAnimate goes off first, because while it is on ShowAllFrames cannot be switched off. The
  // same file then opens in the single view.
  dialog.SetAlwaysAnimate(false);
  dialog.SetShowAllFrames(false);
  dialog.SetFileName(FDir.File("clip.mpg"));
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_FALSE(dialog.LumoraView().isHidden());
  EXPECT_TRUE(dialog.LumoraMView().isHidden());
}

// A GIF of one frame is a picture; one of three frames goes to the strip, one entry per composed
// frame with its delay, and plays at once when asked to.
TEST_F(OpenDialog, AnimatedGifsGoToTheFrameStrip) {
  // Writes the finished GIF into the scratch folder and returns its path for SetFileName.
  const auto write_gif = [&](const std::string& name, const test::TGifTestFile& file) {
    test::WriteFileBytes(FDir.File(name), file.End());
    return FDir.File(name);
  };
  const std::string one = write_gif("one.gif", test::TGifTestFile(8, 6).Frame({.Width = 8, .Height = 6}));
  // Disposal 1 leaves a frame in place for the next one. The second frame covers only the four
  // pixels from (2, 2) to (3, 3) and the third only (0, 0), so the last composed picture shows
  // parts of all three.
  const std::string three = write_gif("three.gif", test::TGifTestFile(8, 6)
                                                       .Frame({.Width = 8, .Height = 6, .Disposal = 1, .Delay = 5})
                                                       .Frame({.X = 2, .Y = 2, .Width = 2, .Height = 2,
                                                               .Indexes = {2, 2, 2, 2}, .Disposal = 1, .Delay = 5})
                                                       .Frame({.Width = 1, .Height = 1, .Indexes = {3}, .Disposal = 0, .Delay = 5}));
  TOpenLumoraDialog dialog;
  dialog.SetFileName(one);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_FALSE(dialog.LumoraView().isHidden());
  EXPECT_EQ(dialog.FrameCount(), 1);
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "8 x 6 pixels, 4 Colors");

  dialog.SetFileName(three);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  TLumoraMView& strip = dialog.LumoraMView();
  EXPECT_FALSE(strip.isHidden());
  ASSERT_EQ(strip.ImageCount(), 3);
  EXPECT_EQ(dialog.FrameCount(), 3);
  EXPECT_EQ(label_text(dialog.PicLabel(0)), "GIF Image (GIF)");
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "8 x 6 pixels, 4 Colors, 3 frames");
  // The entry's picture is held while its pixels are read and given back with ReleaseBitmap
  // afterwards.
  TLMBitmap* last = strip.GetImage(2, true);
  ASSERT_NE(last, nullptr);
  // The third frame is stored as a single pixel; a width of 8 shows that the strip gives the
  // composed picture.
  EXPECT_EQ(last->Width(), 8);
  EXPECT_EQ(last->Pixels(0, 0), CreateRGB(255, 255, 0));  // frame 2 over
  EXPECT_EQ(last->Pixels(3, 3), CreateRGB(0, 0, 255));    // frame 1 over frame 0
  // This corner is covered by the first frame alone, so its colour has lasted through both later
  // frames.
  EXPECT_EQ(last->Pixels(7, 5), CreateRGB(255, 0, 0));
  strip.Entries().ReleaseBitmap(2, false);
  // GIF stores the delay in hundredths of a second: 5 in the file becomes 50 milliseconds.
  EXPECT_EQ(strip.ImageDelayTime(2), 50);
  EXPECT_FALSE(strip.Playing());

  dialog.SetAlwaysAnimate(true);
  // The same file is loaded again, because the new setting is looked at when a preview is loaded.
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_TRUE(strip.Playing());
}

// Icons are previewed in the single view, their first image, with the count of their images;
// anymaps and wireless bitmaps (known by their extension only) like any picture.
TEST_F(OpenDialog, IconsAnymapsAndWirelessBitmaps) {
  // The second image is larger and the third has more colours, so a width of 5 with 256 colours
  // shows that the first one was taken.
  std::vector<test::TIconImage> images(3);
  images[1].Width = images[1].Height = 16;
  images[2].BitCount = 32;
  // The top byte of the 32-bit pixel is its alpha, which grows from left to right: 0, 40, 80 and
  // so on.
  images[2].Pixel = [](int x, int) { return static_cast<std::uint32_t>(x * 40) << 24; };
  const std::string icon = FDir.File("three.ico");
  test::WriteFileBytes(icon, test::MakeIconFile(images));
  TOpenLumoraDialog dialog;
  dialog.SetFileName(icon);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_FALSE(dialog.LumoraView().isHidden());
  EXPECT_TRUE(dialog.LumoraMView().isHidden());
  // The count covers all images in the file although just one is shown, and the strip stays
  // hidden.
  EXPECT_EQ(dialog.FrameCount(), 3);
  EXPECT_EQ(dialog.LumoraView().Bitmap().Width(), 5);
  EXPECT_TRUE(dialog.LumoraView().Bitmap().HasAlphaChannel());
  EXPECT_TRUE(label_text(dialog.PicLabel(0)).starts_with("Windows Icon")) << label_text(dialog.PicLabel(0));
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "5 x 3 pixels, 256 Colors, 3 frames");

  for (const auto& [name, format, line] : {std::tuple{"gray.pgm", fiPXM, "40 x 30 pixels, 256 Colors"},
                                           std::tuple{"logo.wbmp", fiWBMP, "40 x 30 pixels, 2 Colors"}}) {
    TLMBitmap picture(40, 30, TLMPixelFormat::lm8g);
    TIOParams params;
    // One sample per pixel asks the writer for a gray anymap instead of a colour one, which is why
    // the line says 256 colours. The wireless bitmap comes out with two colours whatever the
    // source depth.
    params.SamplesPerPixel = 1;
    TLumoraIO io(picture);
    // The parameters have to be in place before the save, which reads them.
    io.Params().Assign(params);
    io.SaveToFile(FDir.File(name), format);
    ASSERT_FALSE(io.Aborting()) << name;
    dialog.SetFileName(FDir.File(name));
    ASSERT_TRUE(dialog.LoadPreview(true, false)) << name;
    EXPECT_EQ(dialog.LumoraView().Bitmap().Width(), 40) << name;
    EXPECT_EQ(label_text(dialog.PicLabel(1)), line) << name;
  }
}

// Every page of a multi-page PCX goes into the frame strip, each with its own size in the lines.
TEST_F(OpenDialog, FrameStripShowsEveryPageOfAMultiPagePcx) {
  // All three pages are written into one stream, one save after another, with widths of 40, 50 and
  // 60 so that each page can be told by its size.
  TMemoryStream pages;
  for (int page = 0; page < 3; ++page) {
    TLMBitmap bitmap(40 + 10 * page, 30, TLMPixelFormat::lm24RGB);
    for (int y = 0; y < bitmap.Height(); ++y)
      for (int x = 0; x < bitmap.Width(); ++x) bitmap.SetPixels24(x, y, CreateRGB(static_cast<std::uint8_t>(80 * page), static_cast<std::uint8_t>(5 * x), 200));
    TLumoraIO io(bitmap);
    io.Params().SetImageIndex(page);
    // Each save leaves the position behind what it wrote. The writer has to start at the beginning
    // to find the pages already there and add the next one.
    pages.SetPosition(0);
    io.SaveToStream(pages, fiDCX);
    ASSERT_FALSE(io.Aborting()) << "the DCX writer is needed to make the test file";
  }
  const std::string path = FDir.File("pages.dcx");
  pages.SaveToFile(path);
  TOpenLumoraDialog dialog;
  dialog.SetFileName(path);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_FALSE(dialog.LumoraMView().isHidden());
  EXPECT_EQ(dialog.LumoraMView().ImageCount(), 3);
  EXPECT_EQ(dialog.FrameCount(), 3);
  // The first page is selected after loading, so its width stands beside the count of all pages.
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "40 x 30 pixels, 16M Colors, 3 frames");
  // The arrow keys move the selection along the strip; the lines follow it.
  for (int step = 0; step < 2; ++step) {
    // Sent straight to the strip, so the test does not depend on which window has the focus.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(&dialog.LumoraMView(), &press);
  }
  // Two steps from entry 0 end at entry 2, whose width is 40 + 10 x 2 = 60.
  EXPECT_EQ(dialog.LumoraMView().SelectedImage(), 2);
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "60 x 30 pixels, 16M Colors, 3 frames");
}

// The colour at the middle of each entry's picture in the strip as painted, by entry.
std::vector<QColor> strip_colours(TLumoraMView& strip) {
  // Grabbing paints the strip into an image, so the colours are those a user would see and not
  // those of the stored frames.
  const QImage painted = strip.grab().toImage();
  // The boxes start empty and grow around the points that hit their entry. Every second pixel is
  // tested in each direction, which is enough to find the middle: hits from x = 10 to x = 50 give
  // a middle of 30.
  std::vector<QRect> boxes(static_cast<std::size_t>(strip.ImageCount()));
  for (int y = 0; y < painted.height(); y += 2)
    for (int x = 0; x < painted.width(); x += 2)
      if (const int index = strip.ImageAtPos(x, y); index >= 0 && index < static_cast<int>(boxes.size()))
        boxes[static_cast<std::size_t>(index)] |= QRect(x, y, 1, 1);
  std::vector<QColor> colours;
  // An entry scrolled out of sight has an empty box and gives an invalid colour, so the result
  // still has one element for each entry and callers check isValid.
  for (const QRect& box : boxes) colours.push_back(box.isEmpty() ? QColor() : painted.pixelColor(box.center()));
  return colours;
}

// An animated WebP goes to the frame strip with a picture per frame, each as the animation shows it.
TEST_F(OpenDialog, AnimatedWebPShowsItsFramesInTheStrip) {
  // Reading needs the codec and making the file needs an outside tool. Where one is missing the
  // test is skipped and not failed.
  if (!CanLoadFormat(fiWebP)) GTEST_SKIP() << "libwebp is not built in";
  if (std::system("command -v img2webp >/dev/null 2>&1") != 0) GTEST_SKIP() << "img2webp is not installed";
  const TColor colours[] = {RGBColor(220, 30, 30), RGBColor(30, 200, 40), RGBColor(40, 60, 230)};
  // Lossless, so the colours in the animation are the ones compared with later.
  std::string command = "img2webp -lossless";
  for (std::size_t i = 0; i < std::size(colours); ++i) {
    TLMBitmap frame;
    frame.AllocateFilled(60, 40, colours[i], 255);
    TLumoraIO io(frame);
    const std::string name = FDir.File("frame" + std::to_string(i) + ".png");
    io.SaveToFile(name, fiPNG);
    ASSERT_FALSE(io.Aborting());
    // The order of the names on the command line is the order of the frames.
    command += " " + name;
  }
  const std::string animation = FDir.File("animation.webp");
  ASSERT_EQ(std::system((command + " -o " + animation + " >/dev/null 2>&1").c_str()), 0);

  TOpenLumoraDialog dialog;
  dialog.SetInitialDir(FDir.Path().string());
  // Run inside Execute because the strip has to be visible and laid out before its painting can be
  // examined.
  when_shown(dialog, [&](TLMFileChooser& chooser) {
    select_file(chooser, animation);
    TLumoraMView& strip = dialog.LumoraMView();
    // Selecting the file only starts the preview, so events run until the strip is visible and
    // holds all frames. The checks after the wait state the result again.
    test::RunEventsUntil([&] { return strip.isVisible() && strip.ImageCount() == 3; });
    EXPECT_TRUE(dialog.LumoraView().isHidden());
    EXPECT_EQ(dialog.FrameCount(), 3);
    ASSERT_EQ(strip.ImageCount(), 3);
    // Frame `index` is painted in its own colour (the strip scrolls to it first).
    const auto painted_as_frame = [&](int index) {
      // The strip is painted anew on every call, so the wait below sees each change. A difference
      // of up to 8 in a channel is allowed.
      const QColor painted = strip_colours(strip)[static_cast<std::size_t>(index)];
      const TColor wanted = colours[index];
      return painted.isValid() && std::abs(painted.red() - GetRValue(wanted)) <= 8 &&
             std::abs(painted.green() - GetGValue(wanted)) <= 8 && std::abs(painted.blue() - GetBValue(wanted)) <= 8;
    };
    for (int index = 0; index < 3; ++index) {
      // EnsureVisible works on the selected entry, so the selection comes first. The new position
      // may be painted later, which is why the check is waited for and then repeated as an
      // expectation.
      strip.SelectImage(index);
      strip.EnsureVisible();
      test::RunEventsUntil([&] { return painted_as_frame(index); });
      EXPECT_TRUE(painted_as_frame(index)) << index;
    }
  });
  // The answer is not looked at: the script leaves the chooser open and when_shown then cancels
  // it.
  dialog.Execute();
}

TEST_F(OpenDialog, TiffPagesGoToTheFrameStripOnePageToTheSingleView) {
  const std::string pages = FDir.File("pages.tif"), single = FDir.File("single.tif");
  // Each page is given as width, height and colour, and no two pages share either, so a wrong page
  // shows in both.
  test::WriteFileBytes(pages, test::PlainPagesTiff({{40, 30, 200, 0, 0}, {20, 10, 0, 200, 0}, {12, 12, 0, 0, 200}}));
  test::WriteFileBytes(single, test::PlainPagesTiff({{40, 30, 200, 0, 0}}));
  TOpenLumoraDialog dialog;

  dialog.SetFileName(pages);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  TLumoraMView& strip = dialog.LumoraMView();
  EXPECT_FALSE(strip.isHidden());
  EXPECT_TRUE(dialog.LumoraView().isHidden());
  ASSERT_EQ(strip.ImageCount(), 3);
  EXPECT_EQ(dialog.FrameCount(), 3);
  EXPECT_EQ(label_text(dialog.PicLabel(1)), "40 x 30 pixels, 16M Colors, 3 frames");  // page 0
  const TRGB colors[] = {CreateRGB(200, 0, 0), CreateRGB(0, 200, 0), CreateRGB(0, 0, 200)};
  for (int page = 0; page < 3; ++page) {
    TLMBitmap* picture = strip.GetImage(page);  // each entry loads its own page
    ASSERT_NE(picture, nullptr) << page;
    EXPECT_EQ(picture->Pixels(0, 0), colors[page]) << page;
    // Each picture is given back before the next page is asked for.
    strip.Entries().ReleaseBitmap(page, false);
  }
  // The entry reports its own page's width, 20, and not the 40 of the first page.
  EXPECT_EQ(strip.ImageWidth(1), 20);

  // The same dialog goes from the strip back to the single view, so the strip has to be hidden
  // again.
  dialog.SetFileName(single);
  ASSERT_TRUE(dialog.LoadPreview(true, false));
  EXPECT_FALSE(dialog.LumoraView().isHidden());
  EXPECT_TRUE(strip.isHidden());
  EXPECT_EQ(dialog.LumoraView().Bitmap().Width(), 40);
}

TEST_F(OpenDialog, FullSizeWindowSizes) {
  // Asked at run time because the screen the tests run on is not fixed; the last case is built
  // from it.
  const QSize screen = QGuiApplication::primaryScreen()->size();
  // Each side is at least 200: 100 x 50 gives 200 x 200. A side larger than the screen becomes 0.8
  // of it, rounded: on a screen 800 wide, a picture 810 wide gives 640, while its height of 120 is
  // raised to 200.
  const struct {
    const char* Name;
    int Width, Height;
    QSize Expected;
  } cases[] = {
      {"small: 200 x 200", 100, 50, {200, 200}},
      {"fits: its own size", 300, 250, {300, 250}},
      {"wider than the screen: 0.8 of it", screen.width() + 10, 120,
       {static_cast<int>(std::lround(0.8 * screen.width())), 200}},
  };
  for (const auto& c : cases) {
    // The first four letters differ between the rows, so each picture gets a file of its own.
    const std::string path = FDir.File(std::string(c.Name).substr(0, 4) + ".jpg");
    write_jpeg(path, c.Width, c.Height);
    TOpenLumoraDialog dialog;
    dialog.SetFileName(path);
    QSize shown;
    int pictureWidth = 0;
    // ShowFullPreview blocks until its window closes, so the work on that window is queued
    // beforehand and runs inside the window's own event loop.
    QTimer::singleShot(0, [&] {
      QWidget* form = QApplication::activeModalWidget();
      // Without a window nothing is recorded, and the size and width checks below then fail.
      if (form == nullptr) return;
      shown = form->size();
      pictureWidth = form->findChild<TLumoraView*>()->Bitmap().Width();
      // Closing the window ends its loop and lets ShowFullPreview return.
      form->close();
    });
    dialog.ShowFullPreview();  // loads the picture at full size first
    EXPECT_EQ(shown, c.Expected) << c.Name;
    // Holds for the window that was cut down too: the picture keeps its full width when the window
    // is smaller.
    EXPECT_EQ(pictureWidth, c.Width) << c.Name;
  }
}

TEST_F(OpenDialog, ExecutePreviewsSelectionsAndReturnsTheAcceptedFile) {
  const std::string photo = FDir.File("photo.jpg");
  write_jpeg(photo, 120, 90);
  const std::string damaged = FDir.File("damaged.jpg");
  write_damaged_jpeg(damaged);

  TOpenLumoraDialog dialog;
  // The slash at the end is allowed; the chooser reports the folder without it.
  dialog.SetInitialDir(FDir.Path().string() + "/");
  int created = 0, destroyed = 0, closed = 0, canCloseAsked = 0;
  dialog.OnCreateCustomControls = [&](TOpenLumoraDialog&) { ++created; };
  dialog.OnDestroyCustomControls = [&](TOpenLumoraDialog&) { ++destroyed; };
  dialog.OnClose = [&](TLMCommonDialog&) { ++closed; };
  dialog.OnCanClose = [&](TOpenLumoraDialog& sender, bool& canClose) {
    EXPECT_TRUE(std::filesystem::equivalent(sender.FileName(), photo));
    // The count is raised before it is compared: 1 > 1 refuses the first choice and 2 > 1 accepts
    // the second. The file name is already set when the handler is asked.
    canClose = ++canCloseAsked > 1;  // the first choice is refused
  };
  when_shown(dialog, [&](TLMFileChooser& chooser) {
    EXPECT_EQ(chooser.directory().absolutePath().toStdString(), FDir.Path().string());
    // The picture panel stands right of the standard controls, the information panel below them.
    const QWidget* files = chooser.findChild<QWidget*>("splitter");
    const QWidget* types = chooser.findChild<QWidget*>("fileTypeCombo");
    // The dialog's own panel has become a child of the chooser, so it moves and shows with it.
    EXPECT_EQ(dialog.PicturePanel().parentWidget(), &chooser);
    EXPECT_GE(dialog.PicturePanel().geometry().left(), files->geometry().right());
    EXPECT_GE(dialog.InfoPanel().geometry().top(), types->geometry().bottom());
    EXPECT_TRUE(dialog.PreviewCheck().isVisible());

    select_file(chooser, photo);
    test::RunEventsUntil([&] { return lines_filled(dialog); });
    ASSERT_TRUE(lines_filled(dialog));
    EXPECT_FALSE(dialog.LumoraView().IsEmpty());
    const QString dimensions = dialog.PicLabel(1).text();
    EXPECT_EQ(dimensions, "120 x 90 pixels, 16M Colors");

    dialog.PreviewCheck().setChecked(false);  // the pixels go, the lines stay
    EXPECT_TRUE(dialog.LumoraView().IsEmpty());
    EXPECT_EQ(dialog.PicLabel(1).text(), dimensions);
    EXPECT_FALSE(dialog.ZoomCombo().isEnabled());
    // Checking the box again loads the selected file anew, without a change of selection.
    dialog.PreviewCheck().setChecked(true);
    EXPECT_FALSE(dialog.LumoraView().IsEmpty());

    // The damaged file comes after a good one, so empty lines and an empty view mean that the
    // earlier preview was cleared.
    select_file(chooser, damaged);
    test::RunEventsUntil([&] { return lines_empty(dialog); });
    EXPECT_TRUE(lines_empty(dialog));
    EXPECT_TRUE(dialog.LumoraView().IsEmpty());
    EXPECT_FALSE(dialog.PreviewButton().isEnabled());
    EXPECT_TRUE(chooser.isVisible());  // still usable

    // Returning to the good file shows that a failed preview does not stop later ones.
    select_file(chooser, photo);
    test::RunEventsUntil([&] { return lines_filled(dialog); });
    EXPECT_TRUE(lines_filled(dialog));
    // accept comes back with the chooser still open when the handler refuses, so a second call can
    // follow in the same script.
    chooser.accept();
    EXPECT_EQ(canCloseAsked, 1);
    EXPECT_TRUE(chooser.isVisible());  // refused
    chooser.accept();
  });

  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(canCloseAsked, 2);
  // Compared as files, because the chooser may return another spelling of the same path.
  EXPECT_TRUE(std::filesystem::equivalent(dialog.FileName(), photo));
  // The list is filled with multi-selection only; a single choice is returned through FileName.
  EXPECT_TRUE(dialog.Files().empty());
  EXPECT_EQ(dialog.FilterIndex(), 1);
  // The custom controls are created and destroyed once in the run, and the refused choice adds no
  // further call.
  EXPECT_EQ(created, 1);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(closed, 1);
  // The chooser is gone, but the panels were taken out of it first. They belong to the dialog and
  // can be used in the next run.
  EXPECT_EQ(dialog.Handle(), nullptr);
  EXPECT_EQ(dialog.PicturePanel().parentWidget(), nullptr);
  EXPECT_TRUE(dialog.LumoraView().IsEmpty());  // closing empties the views
}

TEST_F(OpenDialog, ExecuteWithMultiSelectionPreviewsTheFirstAndReturnsAll) {
  // The first letter's code makes the widths differ: 142 for 'f' and 155 for 's' (115), so the
  // line shows which file is previewed.
  for (const char* name : {"first.jpg", "second.jpg"}) write_jpeg(FDir.File(name), 40 + name[0], 30);
  TOpenLumoraDialog dialog;
  dialog.SetInitialDir(FDir.Path().string());
  dialog.SetOptions({ofHideReadOnly, ofAllowMultiSelect, ofFileMustExist});
  dialog.SetDefaultExt("png");
  std::vector<std::string> filesWhileAsked;
  // The flag is left as it came, so the chooser closes at the first accept. The list is copied
  // here to show that it is complete before the handler decides.
  dialog.OnCanClose = [&](TOpenLumoraDialog& sender, bool&) { filesWhileAsked = sender.Files(); };
  when_shown(dialog, [&](TLMFileChooser& chooser) {
    select_file(chooser, FDir.File("first.jpg"));
    // Several names are typed in quotes with a space between, the form Qt's file-name box reads as
    // a multi-selection.
    chooser.findChild<QLineEdit*>("fileNameEdit")->setText("\"first.jpg\" \"second.jpg\"");
    test::RunEventsUntil([&] { return label_text(dialog.PicLabel(1)).starts_with("142 x 30"); });
    EXPECT_EQ(label_text(dialog.PicLabel(1)), "142 x 30 pixels, 16M Colors");  // 'f' is 102
    chooser.accept();
  });
  ASSERT_TRUE(dialog.Execute());
  ASSERT_EQ(dialog.Files().size(), 2u);
  EXPECT_TRUE(std::filesystem::equivalent(dialog.Files()[0], FDir.File("first.jpg")));
  EXPECT_TRUE(std::filesystem::equivalent(dialog.Files()[1], FDir.File("second.jpg")));
  // FileName stands for the first of the chosen files.
  EXPECT_EQ(dialog.FileName(), dialog.Files()[0]);
  EXPECT_EQ(filesWhileAsked, dialog.Files());
  EXPECT_TRUE(dialog.Options().Contains(ofExtensionDifferent));  // ".jpg" is not the default "png"
}

TEST_F(OpenDialog, CancelAndFailingHandlersEndTheRunCleanly) {
  write_jpeg(FDir.File("photo.jpg"), 16, 16);
  TOpenLumoraDialog dialog;
  dialog.SetInitialDir(FDir.Path().string());
  // The file need not exist: the name only shows that a cancelled run leaves the property alone.
  dialog.SetFileName("kept.jpg");
  int destroyed = 0;
  dialog.OnDestroyCustomControls = [&](TOpenLumoraDialog&) { ++destroyed; };
  when_shown(dialog, [](TLMFileChooser& chooser) { chooser.reject(); });
  EXPECT_FALSE(dialog.Execute());
  EXPECT_EQ(dialog.FileName(), "kept.jpg");

  // The exception starts inside Qt's event loop, which it must not pass through. The run is ended
  // first, and Execute then throws it to its caller.
  dialog.OnSelectionChange = [](TOpenLumoraDialog&) { throw std::runtime_error("handler failed"); };
  when_shown(dialog, [&](TLMFileChooser& chooser) {
    select_file(chooser, FDir.File("photo.jpg"));
    test::RunEventsUntil([&] { return !chooser.isVisible(); });  // the failure closes the chooser
  });
  EXPECT_THROW(dialog.Execute(), std::runtime_error);
  // One for the cancelled run and one for the failed one: the custom controls are destroyed on
  // both ways out.
  EXPECT_EQ(destroyed, 2);
  EXPECT_EQ(dialog.Handle(), nullptr);
  EXPECT_EQ(dialog.PicturePanel().parentWidget(), nullptr);
}

TEST_F(OpenDialog, ExecuteStartsOnTheDefaultFormatsEntryAndReportsTypeChanges) {
  TOpenLumoraDialog dialog;
  dialog.SetInitialDir(FDir.Path().string());
  dialog.SetFilterDefault(fiPNG);
  dialog.SetShowPlacesBar(false);
  dialog.SetFileView(TLMCommonDialogView::lmdvDetails);
  int typeChanges = 0;
  dialog.OnTypeChange = [&](TOpenLumoraDialog&) { ++typeChanges; };
  when_shown(dialog, [&](TLMFileChooser& chooser) {
    const std::vector<TLMFilterEntry> entries = FilterEntries(dialog.Filter());
    ASSERT_GT(dialog.FilterIndex(), 0);
    // FilterIndex counts from 1 and the vector from 0, so one is taken off.
    EXPECT_EQ(entries.at(static_cast<std::size_t>(dialog.FilterIndex() - 1)).Description,
              "Portable Network Graphics (*.png)");
    EXPECT_TRUE(chooser.selectedNameFilter().startsWith("Portable Network Graphics (*.png)"));
    EXPECT_FALSE(chooser.findChild<QWidget*>("sidebar")->isVisible());
    EXPECT_EQ(chooser.viewMode(), QFileDialog::Detail);
    auto* types = chooser.findChild<QComboBox*>("fileTypeCombo");
    // The combo box counts from 0, so 2 is the third entry, which FilterIndex reports as 3.
    // Setting the index in code does not emit the signals of a user's choice, so they are emitted
    // by hand.
    types->setCurrentIndex(2);
    emit types->activated(2);  // as the user chooses the JPEG entry
    emit types->textActivated(types->itemText(2));
    // One change of type is reported once, although two signals were sent, and the entry chosen at
    // the start was not reported as a change.
    EXPECT_EQ(typeChanges, 1);
    EXPECT_EQ(dialog.FilterIndex(), 3);
    chooser.reject();
  });
  EXPECT_FALSE(dialog.Execute());
}

}  // namespace
}  // namespace lumora
