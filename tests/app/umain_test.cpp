// The browser window run for real, off-screen, on a temporary IMAGES.DB: start-up, the name filter
// (case, literal quotes and wildcards), appending through the open dialog (names, JPEG blobs,
// selection and scrolling, refused files, cancelling, an active filter the new name does not
// match), a record that vanished behind the window's back, the window's design, the scroll bar's
// thumb against the grid's place, pictures shown upright and in sRGB with the program's settings,
// and pictures larger than their cells kept above their captions (checked on the painted grid).
//
// Every record's photo is a plain colour of its own, so a picture shows which record it came from.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QApplication>
#include <QFontInfo>
#include <QKeyEvent>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <lcms2.h>

#include "app/umain.h"
#include "codecs/jpegmarkers.h"
#include "dialogs/lmautofilter.h"
#include "image/lmicc.h"
#include "image/lmsettings.h"
#include "io/lmioparams.h"
#include "io/lumoraio.h"
#include "tests/codecs/jpegtesting.h"
#include "tests/support/icctesting.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "platform/streams.h"
#include "tests/codecs/iconfiles.h"
#include "tests/support/testsupport.h"
#include "tests/support/tiffbuilder.h"
#include "tests/ui/guitest.h"
#include "tools/filldb/phototable.h"

namespace lumora {
namespace {

using test::RunEventsUntil;

// Well apart from each other, so that no JPEG rounding makes one record's colour another's.
TRGB color_of(int record) {
  const auto level = [](int step) { return static_cast<std::uint8_t>(30 + 60 * (step % 4)); };
  return CreateRGB(level(record), level(record / 4), level(record / 16));
}

bool near(TRGB a, TRGB b) {
  const auto close = [](int x, int y) { return std::abs(x - y) <= 12; };
  return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

void fill(TLMBitmap& picture, TRGB color, int width = 64, int height = 48) {
  picture.Allocate(width, height, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < picture.Height(); ++y) {
    auto* row = static_cast<TRGB*>(picture.ScanLine(y));
    std::fill(row, row + picture.Width(), color);
  }
}

// What the grid shows of an entry: its caption and the colour of its picture (asked for as a
// paint would when the entry has none yet).
struct TShown {
  std::string Name;
  TRGB Color;
};

TShown shown(TLumoraMView& view, int index) {
  TShown result;
  if (TLMBitmap* picture = view.GetImage(index)) {
    if (picture->Width() > 0) result.Color = picture->Pixels(picture->Width() / 2, picture->Height() / 2);
    view.Entries().ReleaseBitmap(index, false);
  }
  // A picture stored by a loader thread brings its caption through the event loop.
  RunEventsUntil([&] { return !view.ImageBottomText(index).empty(); });
  result.Name = view.ImageBottomText(index);
  return result;
}

class MainFormTest : public ::testing::Test {
protected:
  // Records of the table, in table order, each with a photo of colour color_of(its position).
  void CreateTable(const std::vector<std::string>& names) {
    FNames = names;
    TTable table;
    table.SetDatabaseName(FScratch.Path().string());
    table.SetTableName("IMAGES.DB");
    table.Open();
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      FColors.push_back(color_of(i));
      TLMBitmap picture;
      fill(picture, FColors.back());
      AppendPhotoRecord(table, picture, names[static_cast<std::size_t>(i)]);
    }
  }

  TMainForm& Open() {
    FForm = std::make_unique<TMainForm>(FScratch.Path().string());
    FForm->OnException = [this](const std::exception& error) { FErrors.push_back(error.what()); };
    FForm->show();
    RunEventsUntil([this] { return FForm->LumoraMView1.isVisible(); });
    QApplication::processEvents();
    return *FForm;
  }

  // The names the grid shows, each checked against the picture its record holds.
  std::vector<std::string> ShownNames() {
    TLumoraMView& view = FForm->LumoraMView1;
    std::vector<std::string> names;
    for (int i = 0; i < view.ImageCount(); ++i) {
      const TShown entry = shown(view, i);
      const auto record = static_cast<std::size_t>(std::ranges::find(FNames, entry.Name) - FNames.begin());
      EXPECT_TRUE(record < FColors.size() && near(entry.Color, FColors[record])) << "entry " << i << " " << entry.Name;
      names.push_back(entry.Name);
    }
    return names;
  }

  // Clicks "Append Image" and answers the dialog: the file chosen, or a cancel for an empty name.
  void AppendThroughDialog(const std::string& fileName) {
    TOpenLumoraDialog& dialog = FForm->dlgOpenImage;
    bool shownDialog = false;
    dialog.OnShow = [&](TLMCommonDialog& sender) {
      shownDialog = true;
      TLMFileChooser* chooser = sender.Handle();
      QTimer::singleShot(0, chooser, [chooser, fileName] {
        if (fileName.empty()) {
          chooser->reject();
          return;
        }
        chooser->selectFile(QString::fromStdString(fileName));
        chooser->accept();
      });
    };
    FForm->btnAppend.click();
    dialog.OnShow = nullptr;
    EXPECT_TRUE(shownDialog);
  }

  // A picture file made by the library, of a colour no record has.
  std::string PictureFile(const std::string& name, TIOFormatId format, TRGB color) {
    TLMBitmap picture;
    fill(picture, color);
    TFileStream file(FScratch.File(name), fmCreate);
    EXPECT_TRUE(picture.WriteToStream(file, format));
    return FScratch.File(name);
  }

  std::string LastPhotoBytes(std::size_t count) {
    TTable& table = FForm->Table1;
    table.SetRecNo(table.RecordCount());
    std::string photo = table.FieldByName("Photo").AsString();
    return photo.substr(0, count);
  }

  test::TScratchDir FScratch;
  // Name and photo colour of each record, in table order.
  std::vector<std::string> FNames;
  std::vector<TRGB> FColors;
  std::unique_ptr<TMainForm> FForm;
  std::vector<std::string> FErrors;
};

// "photo 0", "photo 1", ...
std::vector<std::string> photo_names(int count) {
  std::vector<std::string> names;
  for (int i = 0; i < count; ++i) names.push_back("photo " + std::to_string(i));
  return names;
}

const std::vector<std::string> kNames = {"apple",  "Banana", "Avocado", "cherry",      "a_b",         "axb",
                                         "a%b",    "O'Hara", "o'neil",  "100% cotton", "100 percent", "zebra"};
constexpr TRGB kNewColor = CreateRGB(250, 250, 20);  // no record's colour

TEST_F(MainFormTest, StartShowsEveryRecordInTableOrderReadingOnlyWhatIsDrawn) {
  CreateTable(kNames);
  FForm = std::make_unique<TMainForm>(FScratch.Path().string());
  TLumoraMView& view = FForm->LumoraMView1;
  // Filled before it has a window: entries keyed by record number, and no photo read yet.
  ASSERT_EQ(view.ImageCount(), static_cast<int>(kNames.size()));
  for (int i = 0; i < view.ImageCount(); ++i) {
    EXPECT_EQ(view.ImageID(i), i + 1);
    EXPECT_EQ(view.Entries().ImageInfo(i)->ImageHandle, nullptr) << i;
  }
  // The first screen's cells are asked for on the loader threads.
  std::mutex requestedLock;
  std::vector<int> requested;
  view.OnImageIDLoad = [inner = view.OnImageIDLoad, &requested, &requestedLock](
                           TLumoraMView& sender, int id, TSize box, TLumoraIO& io, std::optional<std::string>& text) {
    {
      const std::lock_guard lock(requestedLock);
      requested.push_back(id - 1);
    }
    return inner(sender, id, box, io, text);
  };
  FForm->show();
  RunEventsUntil([&] { return view.Entries().ImageInfo(0)->CacheHandle != nullptr; });
  {
    const std::lock_guard lock(requestedLock);
    EXPECT_FALSE(requested.empty());
    for (const int index : requested) EXPECT_TRUE(view.IsVisible(index)) << index;
  }
  EXPECT_EQ(ShownNames(), kNames);
}



// The part of its groove the style draws the thumb over, and where it starts, both as fractions.
struct TDrawnThumb {
  double Start = 0, Length = 0;
};

TDrawnThumb drawn_thumb(const QScrollBar& bar) {
  QStyleOptionSlider option;
  option.initFrom(&bar);
  option.subControls = QStyle::SC_All;
  option.orientation = bar.orientation();
  if (bar.orientation() == Qt::Horizontal) option.state |= QStyle::State_Horizontal;
  option.minimum = bar.minimum();
  option.maximum = bar.maximum();
  option.sliderPosition = bar.sliderPosition();
  option.sliderValue = bar.value();
  option.singleStep = bar.singleStep();
  option.pageStep = bar.pageStep();
  option.upsideDown = bar.invertedAppearance();
  const QStyle& style = *bar.style();
  const QRect groove = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarGroove, &bar);
  const QRect thumb = style.subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, &bar);
  return {static_cast<double>(thumb.top() - groove.top()) / groove.height(),
          static_cast<double>(thumb.height()) / groove.height()};
}

// The vertical bar's thumb covers the shown part of the content, where the view shows it.
void expect_bar_shows_view(TLumoraMView& view, const std::string& when) {
  SCOPED_TRACE(when);
  const QScrollBar& bar = *view.VertScrollBar();
  const int content = view.ContentSize().cy, client = view.ClientHeight();
  if (content <= client) {
    EXPECT_TRUE(bar.isHidden());
    return;
  }
  ASSERT_FALSE(bar.isHidden());
  const TDrawnThumb thumb = drawn_thumb(bar);
  const double tolerance = 2.0 / bar.height();  // the style rounds to pixels
  EXPECT_NEAR(thumb.Length, static_cast<double>(client) / content, tolerance);
  EXPECT_NEAR(thumb.Start, static_cast<double>(view.ViewY()) / content, tolerance);
}

TEST_F(MainFormTest, TheScrollBarShowsWhereTheGridIsAtStartAndAfterResizes) {
  CreateTable(photo_names(7));  // three rows of three
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  ASSERT_GT(view.ContentSize().cy, view.ClientHeight());  // the design size holds two rows and a half
  EXPECT_EQ(view.ViewY(), 0);
  expect_bar_shows_view(view, "at start");
  const auto resize = [&form](int width, int height) {
    form.resize(width, height);
    QApplication::processEvents();
  };
  resize(form.width(), 420);
  expect_bar_shows_view(view, "shorter");
  view.SetViewY(view.ContentSize().cy);
  expect_bar_shows_view(view, "scrolled to the end");
  resize(500, 420);  // two columns: a longer content
  expect_bar_shows_view(view, "narrower");
  resize(900, 800);  // everything fits
  expect_bar_shows_view(view, "larger");
  resize(685, 541);
  expect_bar_shows_view(view, "back to the design size");
}

TEST_F(MainFormTest, TheKeyboardStartsWhereTheGridShows) {
  CreateTable(photo_names(40));  // several screens
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  EXPECT_EQ(view.ViewY(), 0);
  EXPECT_EQ(view.SelectedImage(), 0);
  view.setFocus();
  const auto press = [&view](Qt::Key key) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(&view, &event);
  };
  press(Qt::Key_Up);  // nothing above the first row
  EXPECT_EQ(view.SelectedImage(), 0);
  EXPECT_EQ(view.ViewY(), 0);
  press(Qt::Key_Down);
  EXPECT_EQ(view.SelectedImage(), view.ColumnCount());
  press(Qt::Key_PageDown);
  EXPECT_GT(view.SelectedImage(), view.ColumnCount());
  EXPECT_TRUE(view.IsVisible(view.SelectedImage()));
  // A filter still ends on its last record, in view.
  form.Edit1.setText("photo 1");
  EXPECT_EQ(view.SelectedImage(), view.ImageCount() - 1);
  EXPECT_TRUE(view.IsVisible(view.ImageCount() - 1));
}

bool has_picture(TLumoraMView& view, int index) {
  const std::lock_guard lock(view.LoadingLock());
  const TLMImageInfo* record = view.Entries().ImageInfo(index);
  return record->ImageHandle || record->CacheHandle;
}

TEST_F(MainFormTest, AHandlerThatBlocksLeavesTheWindowWorkingAndEveryCellGetsItsOwnPicture) {
  std::vector<std::string> names;
  for (int i = 0; i < 60; ++i) names.push_back((i % 3 == 0 ? "a" : "b") + std::to_string(i));
  CreateTable(names);
  FForm = std::make_unique<TMainForm>(FScratch.Path().string());
  FForm->OnException = [this](const std::exception& error) { FErrors.push_back(error.what()); };
  TLumoraMView& view = FForm->LumoraMView1;
  test::TGate latch;  // holds the loader threads inside the background handler
  view.OnImageIDLoad = [inner = view.OnImageIDLoad, &latch](TLumoraMView& sender, int id, TSize box, TLumoraIO& io,
                                                            std::optional<std::string>& text) {
    latch.Pass();
    return inner(sender, id, box, io, text);
  };
  view.SetViewY(0);
  FForm->show();
  // The loaders wait in the handler; the event loop goes on and paints placeholders.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
  timer.start(1);
  RunEventsUntil([&] { return latch.Waiting() > 0 && ticks >= 20; });
  EXPECT_GE(ticks, 20);
  view.grab();
  for (int i = 0; i < view.ImageCount(); ++i) EXPECT_FALSE(has_picture(view, i)) << i;

  // Away to the end and back, then a filter change, all while the first loads are held.
  view.SetViewY(view.ContentSize().cy);
  view.grab();
  view.SetViewY(0);
  view.grab();
  FForm->Edit1.setText("a");
  view.grab();
  ASSERT_EQ(view.ImageCount(), 20);
  latch.Open();
  const auto all_shown = [&] {
    for (int i = 0; i < view.ImageCount(); ++i)
      if (view.IsVisible(i) && (!has_picture(view, i) || view.ImageBottomText(i).empty())) return false;
    return true;
  };
  RunEventsUntil(all_shown);
  ASSERT_TRUE(all_shown());
  // Each visible cell shows its own record's picture and name.
  for (int i = 0; i < view.ImageCount(); ++i) {
    if (!view.IsVisible(i)) continue;
    const TShown entry = shown(view, i);
    EXPECT_EQ(entry.Name, "a" + std::to_string(3 * i));
    EXPECT_TRUE(near(entry.Color, FColors[static_cast<std::size_t>(3 * i)])) << i;
  }
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(MainFormTest, FilterShowsNamesBeginningWithTheTextTakenLiterally) {
  CreateTable(kNames);
  TMainForm& form = Open();
  struct TCase {
    std::string Text;
    std::vector<std::string> Expected;
  };
  const TCase cases[] = {
      {"a", {"apple", "Avocado", "a_b", "axb", "a%b"}},
      {"A", {"apple", "Avocado", "a_b", "axb", "a%b"}},
      {"B", {"Banana"}},
      {"a_", {"a_b"}},
      {"a%", {"a%b"}},
      {"%", {}},
      {"_", {}},
      {"o'", {"O'Hara", "o'neil"}},
      {"100%", {"100% cotton"}},
      {"'", {}},
      {"", kNames},
  };
  TLumoraMView& view = form.LumoraMView1;
  for (const TCase& item : cases) {
    SCOPED_TRACE("filter \"" + item.Text + "\"");
    form.Edit1.setText(QString::fromStdString(item.Text));
    EXPECT_EQ(ShownNames(), item.Expected);
    // The rebuilt grid ends on its last entry, scrolled into view.
    const int last = view.ImageCount() - 1;
    EXPECT_EQ(view.SelectedImage(), last);
    if (last >= 0) {
      EXPECT_TRUE(view.IsVisible(last));
    }
  }
  // Typing and deleting a character, as a user does.
  form.Edit1.insert("a");
  EXPECT_EQ(form.LumoraMView1.ImageCount(), 5);
  form.Edit1.backspace();
  EXPECT_EQ(ShownNames(), kNames);
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(MainFormTest, AppendStoresJpegNamedWithoutTheLastExtensionAndScrollsToIt) {
  CreateTable(photo_names(40));  // more than one screen
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  struct TCase {
    std::string File;
    TIOFormatId Format;
    std::string Name;
  };
  const TCase cases[] = {
      {"sunset.png", fiPNG, "sunset"},
      {"holiday.2024.v2.png", fiPNG, "holiday.2024.v2"},
      {"bitmap.bmp", fiBMP, "bitmap"},
      {"scan.ppm", fiPXM, "scan"},
      {"scan.tga", fiTGA, "scan"},
      {"paint.pcx", fiPCX, "paint"},
      {"pages.dcx", fiDCX, "pages"},
      {"no extension", fiPNG, "no extension"},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.File);
    const int records = form.Table1.RecordCount();
    view.SetViewY(0);
    AppendThroughDialog(PictureFile(item.File, item.Format, kNewColor));
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    ASSERT_EQ(form.Table1.RecordCount(), records + 1);
    EXPECT_EQ(LastPhotoBytes(3), "\xFF\xD8\xFF");
    ASSERT_EQ(view.ImageCount(), records + 1);
    const int last = view.ImageCount() - 1;
    EXPECT_EQ(view.ImageID(last), records + 1);
    EXPECT_EQ(view.SelectedImage(), last);
    EXPECT_TRUE(view.IsVisible(last));
    const TShown entry = shown(view, last);
    EXPECT_EQ(entry.Name, item.Name);
    EXPECT_TRUE(near(entry.Color, kNewColor));
  }
}

TEST_F(MainFormTest, AppendedIconsAreFlattenedOnWhiteAsEveryJpegRecordIs) {
  CreateTable(kNames);
  TMainForm& form = Open();
  test::TIconImage icon;
  icon.Width = icon.Height = 32;
  icon.BitCount = 24;
  icon.Pixel = [](int, int) { return static_cast<std::uint32_t>(kNewColor.r << 16 | kNewColor.g << 8 | kNewColor.b); };
  icon.Masked = [](int x, int) { return x < 16; };
  const std::string path = FScratch.File("Star.ico");
  test::WriteFileBytes(path, test::MakeIconFile({icon}));
  AppendThroughDialog(path);
  ASSERT_TRUE(FErrors.empty()) << FErrors.front();
  ASSERT_EQ(form.Table1.RecordCount(), static_cast<int>(kNames.size()) + 1);
  const std::string photo = LastPhotoBytes(std::string::npos);
  TMemoryViewStream stream(photo.data(), static_cast<std::int64_t>(photo.size()));
  TLMBitmap stored;
  ASSERT_TRUE(stored.ReadFromStream(stream, fiJPEG));
  EXPECT_TRUE(near(stored.Pixels(4, 16), CreateRGB(255, 255, 255)));
  EXPECT_TRUE(near(stored.Pixels(28, 16), kNewColor));
  EXPECT_EQ(shown(form.LumoraMView1, form.LumoraMView1.ImageCount() - 1).Name, "Star");
}

TEST_F(MainFormTest, AppendOfATiffStoresItsFirstPageAsJpeg) {
  CreateTable(kNames);
  TMainForm& form = Open();
  const TRGB first = kNewColor, second = CreateRGB(20, 200, 40);
  const std::string file = FScratch.File("scan.tif");
  test::WriteFileBytes(
      file, test::PlainPagesTiff({{32, 24, first.r, first.g, first.b}, {16, 16, second.r, second.g, second.b}}));
  AppendThroughDialog(file);
  ASSERT_TRUE(FErrors.empty()) << FErrors.front();
  EXPECT_EQ(LastPhotoBytes(3), "\xFF\xD8\xFF");
  const TShown added = shown(form.LumoraMView1, form.LumoraMView1.ImageCount() - 1);
  EXPECT_EQ(added.Name, "scan");
  EXPECT_TRUE(near(added.Color, first));
}

TEST_F(MainFormTest, AppendUnderAFilterTheNewNameMissesShowsItsOwnPicture) {
  CreateTable(kNames);
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  form.Edit1.setText("a");
  ASSERT_EQ(view.ImageCount(), 5);
  AppendThroughDialog(PictureFile("Quince.png", fiPNG, kNewColor));
  ASSERT_EQ(view.ImageCount(), 6);
  const TShown added = shown(view, 5);
  EXPECT_EQ(added.Name, "Quince");
  EXPECT_TRUE(near(added.Color, kNewColor));
  FNames.push_back("Quince");
  FColors.push_back(kNewColor);
  FForm->Table1.SetRecNo(1);  // the cursor elsewhere, as paints leave it
  EXPECT_EQ(ShownNames(), (std::vector<std::string>{"apple", "Avocado", "a_b", "axb", "a%b", "Quince"}));
  // Listed again, the table shows the record in its place among all.
  form.Edit1.setText("");
  EXPECT_EQ(ShownNames(), FNames);
}

TEST_F(MainFormTest, CancellingTheDialogChangesNothing) {
  CreateTable(kNames);
  TMainForm& form = Open();
  AppendThroughDialog("");
  EXPECT_EQ(form.Table1.RecordCount(), static_cast<int>(kNames.size()));
  EXPECT_EQ(form.LumoraMView1.ImageCount(), static_cast<int>(kNames.size()));
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(MainFormTest, FileNoDecoderReadsIsRefusedNamingIt) {
  CreateTable(kNames);
  TMainForm& form = Open();
  struct TCase {
    std::string File;
    std::string Content;
  };
  const TCase cases[] = {
      {"notes.png", "just some text, no picture"},
      {"empty.jpg", ""},
      {"header only.png", std::string("\x89PNG\r\n\x1A\n", 8)},
  };
  for (const TCase& item : cases) {
    SCOPED_TRACE(item.File);
    const std::string path = FScratch.File(item.File);
    test::WriteFileBytes(path, std::vector<std::uint8_t>(item.Content.begin(), item.Content.end()));
    FErrors.clear();
    AppendThroughDialog(path);
    ASSERT_EQ(FErrors.size(), 1u);
    EXPECT_NE(FErrors.front().find(path), std::string::npos) << FErrors.front();
    EXPECT_EQ(form.Table1.RecordCount(), static_cast<int>(kNames.size()));
    EXPECT_EQ(form.Table1.State(), TDataSetState::dsBrowse);
    EXPECT_EQ(form.LumoraMView1.ImageCount(), static_cast<int>(kNames.size()));
  }
}

TEST_F(MainFormTest, RecordGoneBehindTheWindowsBackShowsTheWrongImageAndOneMessage) {
  CreateTable(kNames);
  TMainForm& form = Open();
  form.Edit1.setText("zebra");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(FScratch.File("IMAGES.DB").c_str(), &db), SQLITE_OK);
  sqlite3_busy_timeout(db, 5000);  // the grid's loaders may be reading the first screen's photos
  EXPECT_EQ(sqlite3_exec(db, "DELETE FROM IMAGES WHERE Name = 'zebra'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  TLumoraMView& view = form.LumoraMView1;
  view.DropDisplayCache();
  view.LoadNow(0);
  EXPECT_EQ(view.Entries().ImageInfo(0)->Kind, 1);  // the wrong-image picture
  RunEventsUntil([this] { return !FErrors.empty(); });
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_NE(FErrors.front().find("no longer exists"), std::string::npos) << FErrors.front();
  // The cell keeps that picture: later paints neither ask again nor raise again.
  int requests = 0;
  view.OnImageIDRequestEx = [&requests](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>&) { ++requests; };
  view.grab();
  view.grab();
  QApplication::processEvents();
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(FErrors.size(), 1u);
}

TEST_F(MainFormTest, LargePhotoIsDecodedReducedToItsPictureBox) {
  CreateTable({});
  {
    TTable table;
    table.SetDatabaseName(FScratch.Path().string());
    table.SetTableName("IMAGES.DB");
    table.Open();
    TLMBitmap large;
    fill(large, kNewColor, 2400, 1800);
    AppendPhotoRecord(table, large, "large");
  }
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  const TSize box = view.ThumbSize(0);
  TLMBitmap* picture = view.GetImage(0);
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->Width(), box.cx);  // 4:3, so the width decides
  EXPECT_EQ(picture->Height(), (box.cx * 3 + 2) / 4);
  EXPECT_TRUE(near(picture->Pixels(picture->Width() / 2, picture->Height() / 2), kNewColor));
  view.Entries().ReleaseBitmap(0, false);
}

// Puts back the library's defaults that UseProgramSettings changes.
struct TProgramSettingsScope {
  ~TProgramSettingsScope() {
    GlobalSettings().ApplyColorProfiles = false;
    GlobalSettings().IOParamDefaults.EnableAdjustOrientation = false;
  }
};

// Four flat quadrants of colours whose Adobe RGB and sRGB forms lie well apart.
constexpr TRGB kQuadrants[4] = {CreateRGB(60, 150, 60), CreateRGB(200, 80, 60), CreateRGB(80, 90, 200),
                                CreateRGB(230, 200, 40)};

TEST_F(MainFormTest, PicturesShowUprightAndInSRGB) {
  const TProgramSettingsScope restore;
  CreateTable({});
  TLMICC adobe;
  adobe.LoadAdobeRGB();
  {
    TTable table;
    table.SetDatabaseName(FScratch.Path().string());
    table.SetTableName("IMAGES.DB");
    table.Open();
    // Stored on its side, as a camera held upright stores it: red on the left, blue on the right.
    TLMBitmap portrait(480, 320, TLMPixelFormat::lm24RGB);
    for (int y = 0; y < 320; ++y)
      for (int x = 0; x < 480; ++x) portrait.SetPixels24(x, y, x < 240 ? CreateRGB(220, 20, 20) : CreateRGB(20, 20, 220));
    TIOParams sideways;
    sideways.JpegMarkers.AddMarker(kJpegAPP1, test::ExifSegment({.Orientation = 6}));
    AppendPhotoRecord(table, portrait, "portrait", &sideways);
    TLMBitmap photo(400, 300, TLMPixelFormat::lm24RGB);
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 400; ++x) photo.SetPixels24(x, y, kQuadrants[(y >= 150) * 2 + (x >= 200)]);
    TIOParams wide;
    wide.InputProfile() = adobe;
    AppendPhotoRecord(table, photo, "adobe", &wide);
  }
  UseProgramSettings();
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  std::map<int, TRect> drawn;
  view.OnImageDraw2 = [&drawn](TLumoraMView&, int index, int, int, const TRect& image, TCanvas&) { drawn[index] = image; };
  // The loader threads bring the pictures; the grab paints them.
  RunEventsUntil([&view] { return has_picture(view, 0) && has_picture(view, 1); });
  const QImage grid = view.grab().toImage();
  ASSERT_EQ(drawn.count(0) + drawn.count(1), 2u);
  const auto color_at = [&grid](const TRect& rect, double fx, double fy) {
    const QColor c = grid.pixelColor(rect.Left + static_cast<int>(fx * rect.Width()), rect.Top + static_cast<int>(fy * rect.Height()));
    return CreateRGB(static_cast<std::uint8_t>(c.red()), static_cast<std::uint8_t>(c.green()), static_cast<std::uint8_t>(c.blue()));
  };

  // Upright: taller than wide, red above blue.
  const TRect upright = drawn[0];
  EXPECT_GT(upright.Height(), upright.Width());
  EXPECT_TRUE(near(color_at(upright, 0.5, 0.2), CreateRGB(220, 20, 20)));
  EXPECT_TRUE(near(color_at(upright, 0.5, 0.8), CreateRGB(20, 20, 220)));

  // In sRGB: each quadrant is what LittleCMS makes of its Adobe RGB colour as stored.
  TLMICC srgb;
  srgb.LoadSRGB();
  const TRect wide = drawn[1];
  const double spots[4][2] = {{0.25, 0.25}, {0.75, 0.25}, {0.25, 0.75}, {0.75, 0.75}};
  for (int q = 0; q < 4; ++q) {
    const std::uint8_t stored[3] = {kQuadrants[q].r, kQuadrants[q].g, kQuadrants[q].b};
    const auto expected = test::LittleCmsConvert(adobe.Raw(), TYPE_RGB_8, srgb.Raw(), TYPE_RGB_8, stored, 1, 3);
    const TRGB shown = color_at(wide, spots[q][0], spots[q][1]);
    EXPECT_NEAR(shown.r, expected[0], 4) << q;
    EXPECT_NEAR(shown.g, expected[1], 4) << q;
    EXPECT_NEAR(shown.b, expected[2], 4) << q;
  }
}

// Pictures larger than their cells: portraits, photos stored on their side with an EXIF
// orientation that turns them upright, landscapes and squares.
struct TPhotoShape {
  const char* Name;
  int Width, Height, Orientation;
};
constexpr TPhotoShape kPhotoShapes[] = {
    {"portrait", 300, 400, 1}, {"sideways", 480, 320, 6}, {"landscape", 400, 300, 1}, {"square", 360, 360, 1}};

// Tags the shape's EXIF orientation, when it is not the plain one.
void tag_orientation(TIOParams& tags, const TPhotoShape& shape) {
  if (shape.Orientation != 1) tags.JpegMarkers.AddMarker(kJpegAPP1, test::ExifSegment({.Orientation = shape.Orientation}));
}

void append_photo(TTable& table, const TPhotoShape& shape, const std::string& name) {
  TLMBitmap picture;
  fill(picture, CreateRGB(200, 60, 60), shape.Width, shape.Height);
  TIOParams tags;
  tag_orientation(tags, shape);
  AppendPhotoRecord(table, picture, name, &tags);
}

// Every visible cell of the grid, painted at the given density, shows its picture inside its
// picture box: beside the cell's edges and above the caption line.
void expect_pictures_inside_their_boxes(TLumoraMView& view, double scale, const std::string& when) {
  SCOPED_TRACE(when);
  // Wait for the loader threads' pictures and the captions they bring.
  RunEventsUntil([&view] {
    for (int i = 0; i < view.ImageCount(); ++i)
      if (view.IsVisible(i) && (!has_picture(view, i) || view.ImageBottomText(i).empty())) return false;
    return true;
  });
  std::map<int, std::pair<TPoint, TRect>> drawn;
  view.OnImageDraw2 = [&drawn](TLumoraMView&, int index, int left, int top, const TRect& image, TCanvas&) {
    drawn[index] = {TPoint{left, top}, image};
  };
  TLMBitmap painted;
  view.PaintTo(painted, scale);
  view.OnImageDraw2 = nullptr;
  const TSize box = view.ThumbSize(0), cell = view.ThumbSize(1);
  ASSERT_LT(box.cy, cell.cy) << "a caption line is reserved";
  int checked = 0;
  for (int i = 0; i < view.ImageCount(); ++i) {
    if (!view.IsVisible(i)) continue;
    ASSERT_TRUE(drawn.contains(i)) << i;
    const auto& [corner, picture] = drawn[i];
    EXPECT_FALSE(picture.IsEmpty()) << i;
    EXPECT_GE(picture.Left, corner.X) << i;
    EXPECT_LE(picture.Right, corner.X + box.cx) << i;
    EXPECT_GE(picture.Top, corner.Y) << i;
    EXPECT_LE(picture.Bottom, corner.Y + box.cy) << i << " " << view.ImageBottomText(i) << " runs into its caption";
    ++checked;
  }
  EXPECT_GT(checked, 0);
}

// Paints the grid once its visible entries are asked for and again once the loader threads have
// stored their pictures, handling no event in between: the captions the loads bring are still in
// the event queue, so the second paint fits the pictures to cells without a caption line, as a
// paint that comes between a load and its refresh does.
void paint_before_the_captions_come(TLumoraMView& view) {
  TLMBitmap painted;
  view.PaintTo(painted);
  const auto visible_stored = [&view] {
    for (int i = 0; i < view.ImageCount(); ++i)
      if (view.IsVisible(i) && !has_picture(view, i)) return false;
    return true;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!visible_stored() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(visible_stored());
  view.PaintTo(painted);
}

TEST_F(MainFormTest, PicturesLargerThanTheirCellsStayAboveTheirCaptions) {
  const TProgramSettingsScope restore;
  CreateTable({});
  {
    TTable table;
    table.SetDatabaseName(FScratch.Path().string());
    table.SetTableName("IMAGES.DB");
    table.Open();
    for (int i = 0; i < 40; ++i) {
      const TPhotoShape& shape = kPhotoShapes[i % std::size(kPhotoShapes)];
      append_photo(table, shape, std::string(shape.Name) + " " + std::to_string(i));
    }
  }
  UseProgramSettings();
  FForm = std::make_unique<TMainForm>(FScratch.Path().string());
  TMainForm& form = *FForm;
  TLumoraMView& view = form.LumoraMView1;
  form.show();  // laid out at once; no event is handled before the paints below
  paint_before_the_captions_come(view);
  ASSERT_TRUE(view.ImageBottomText(0).empty());
  expect_pictures_inside_their_boxes(view, 1.0, "at start, once the captions came");
  expect_pictures_inside_their_boxes(view, 2.0, "on a screen of twice the density");
  view.SetViewY(view.ContentSize().cy / 2);
  expect_pictures_inside_their_boxes(view, 1.0, "scrolled");
  form.Edit1.setText("s");  // the sideways and square photos
  expect_pictures_inside_their_boxes(view, 1.0, "filtered");
  form.Edit1.setText("");
  view.SetViewY(0);
  expect_pictures_inside_their_boxes(view, 1.0, "back to every record");
}

TEST_F(MainFormTest, APortraitAppendedToAnEmptyTableStaysAboveItsCaption) {
  const TProgramSettingsScope restore;
  CreateTable({});
  UseProgramSettings();
  TMainForm& form = Open();
  for (const TPhotoShape& shape : kPhotoShapes) {
    TLMBitmap picture;
    fill(picture, CreateRGB(60, 60, 200), shape.Width, shape.Height);
    TIOParams tags;
    tag_orientation(tags, shape);
    const std::string file = FScratch.File(std::string(shape.Name) + ".jpg");
    {
      TFileStream stream(file, fmCreate);
      ASSERT_TRUE(picture.WriteToStream(stream, fiJPEG, &tags));
    }
    AppendThroughDialog(file);
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    paint_before_the_captions_come(form.LumoraMView1);
    expect_pictures_inside_their_boxes(form.LumoraMView1, 1.0, std::string("after appending ") + shape.Name);
  }
}

TEST_F(MainFormTest, AppendStoresThePictureUprightWithItsMetadataAndProfile) {
  const TProgramSettingsScope restore;
  CreateTable({"first"});
  UseProgramSettings();  // the program shows colour-managed pictures; it stores them as they are
  Open();
  TLMBitmap picture;
  fill(picture, kNewColor, 60, 40);
  TIOParams tags;
  tags.JpegMarkers.AddMarker(kJpegAPP1, test::ExifSegment({.Orientation = 6}));
  tags.IPTC.AddItem(2, 25, "harbour");
  tags.Xmp = "<x:xmpmeta xmlns:x='adobe:ns:meta/'/>";
  tags.InputProfile().LoadAdobeRGB();
  const std::string file = FScratch.File("tagged.jpg");
  {
    TFileStream stream(file, fmCreate);
    ASSERT_TRUE(picture.WriteToStream(stream, fiJPEG, &tags));
  }
  AppendThroughDialog(file);
  ASSERT_TRUE(FErrors.empty()) << FErrors.front();

  const std::string photo = LastPhotoBytes(std::string::npos);
  TMemoryViewStream stream(photo.data(), static_cast<std::int64_t>(photo.size()));
  TLMBitmap stored;
  TLumoraIO io(stored);
  io.Params().ColorManagement = false;
  ASSERT_TRUE(io.LoadFromStream(stream));
  EXPECT_EQ(stored.Width(), 40);
  EXPECT_EQ(io.Params().ExifOrientation(), 1);
  EXPECT_EQ(io.Params().IPTC.Texts(2, 25), std::vector<std::string>{"harbour"});
  EXPECT_EQ(io.Params().Xmp, tags.Xmp);
  ASSERT_NE(io.Params().InputProfileOrNil(), nullptr);
  EXPECT_EQ(*io.Params().InputProfileOrNil(), tags.InputProfile());
  EXPECT_TRUE(near(stored.Pixels(20, 30), kNewColor));
}

TEST_F(MainFormTest, TableThatIsNoDatabaseIsReportedOnceAndWhatNeedsItIsOff) {
  const std::vector<std::uint8_t> garbage(4096, 'x');
  test::WriteFileBytes(FScratch.Path() / "IMAGES.DB", garbage);
  TMainForm& form = Open();
  RunEventsUntil([this] { return !FErrors.empty(); });
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_NE(FErrors.front().find("IMAGES.DB"), std::string::npos) << FErrors.front();
  EXPECT_EQ(form.LumoraMView1.ImageCount(), 0);
  // Filtering and appending cannot work: they are off, and the grid and their hints say why.
  EXPECT_FALSE(form.Edit1.isEnabled());
  EXPECT_FALSE(form.btnAppend.isEnabled());
  EXPECT_EQ(form.btnAppend.toolTip().toStdString(), FErrors.front());
  EXPECT_EQ(form.LumoraMView1.EmptyText(), FErrors.front());
  form.Edit1.insert("a");
  QApplication::processEvents();
  EXPECT_EQ(FErrors.size(), 1u);
  EXPECT_EQ(test::ReadFileBytes(FScratch.Path() / "IMAGES.DB"), garbage);
}

// Makes a file immutable while it lives (the one way to make it read-only for root too); Ok() is
// false where the file system or the user's rights do not allow it.
class TImmutableFile {
public:
  explicit TImmutableFile(const std::string& fileName) : FFile(open(fileName.c_str(), O_RDONLY)) {
    FOk = FFile >= 0 && SetImmutable(true);
  }
  TImmutableFile(const TImmutableFile&) = delete;
  TImmutableFile& operator=(const TImmutableFile&) = delete;
  ~TImmutableFile() {
    if (FOk) SetImmutable(false);
    if (FFile >= 0) close(FFile);
  }
  bool Ok() const { return FOk; }

private:
  bool SetImmutable(bool on) {
    int flags = 0;
    if (ioctl(FFile, FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ioctl(FFile, FS_IOC_SETFLAGS, &flags) == 0;
  }

  int FFile;
  bool FOk = false;
};

TEST_F(MainFormTest, AppendingToAReadOnlyTableSaysSoAndAddsNothing) {
  CreateTable(kNames);
  const TImmutableFile readOnly(FScratch.File("IMAGES.DB"));
  if (!readOnly.Ok()) GTEST_SKIP() << "the table cannot be made read-only here";
  TMainForm& form = Open();
  ASSERT_TRUE(FErrors.empty()) << FErrors.front();
  AppendThroughDialog(PictureFile("new.png", fiPNG, kNewColor));
  ASSERT_EQ(FErrors.size(), 1u);
  EXPECT_NE(FErrors.front().find("is read-only: \"new\" was not added."), std::string::npos) << FErrors.front();
  EXPECT_EQ(form.LumoraMView1.ImageCount(), static_cast<int>(kNames.size()));
  EXPECT_EQ(form.Table1.State(), TDataSetState::dsBrowse);
}

TEST_F(MainFormTest, AnEmptyGridSaysWhyItIsEmpty) {
  CreateTable({});
  TMainForm& form = Open();
  EXPECT_EQ(form.LumoraMView1.EmptyText(), "No pictures");
  CreateTable(kNames);
  form.Edit1.setText("");  // nothing changes: the text was empty
  form.Edit1.setText("qu");
  EXPECT_EQ(form.LumoraMView1.ImageCount(), 0);
  EXPECT_EQ(form.LumoraMView1.EmptyText(), "No name begins with \"qu\"");
  EXPECT_TRUE(FErrors.empty());
}

TEST_F(MainFormTest, PhotosThatCannotBeDecodedShowTheWrongImagePicture) {
  CreateTable({"fine"});
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(FScratch.File("IMAGES.DB").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "INSERT INTO IMAGES (Name, Photo) VALUES ('garbage', x'0102030405'), ('empty', x''), "
                         "('null', NULL)",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  TMainForm& form = Open();
  TLumoraMView& view = form.LumoraMView1;
  ASSERT_EQ(view.ImageCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(view.ImageBottomText(i));
    TLMBitmap* picture = view.GetImage(i);
    ASSERT_NE(picture, nullptr);
    EXPECT_GT(picture->Width(), 0);  // a picture, not the empty cell of a picture still loading
    EXPECT_EQ(view.Entries().ImageInfo(i)->Kind, i == 0 ? kEntryImage : 1);
    view.Entries().ReleaseBitmap(i, false);
  }
  EXPECT_TRUE(FErrors.empty());
}

// Where the panel's controls stand for the fonts at hand: the design's places, moved and grown only
// as far as the text needs.
void expect_design_places(TMainForm& form) {
  const int labelText = form.Label1.fontMetrics().horizontalAdvance(form.Label1.text());
  EXPECT_EQ(form.Label1.x(), 12);
  EXPECT_GE(form.Label1.width(), labelText) << "the caption is clipped";
  EXPECT_EQ(form.Edit1.x(), std::max(89, form.Label1.geometry().right() + 1 + 3)) << "the edit box covers the caption";
  EXPECT_EQ(form.Edit1.width(), 121);
  EXPECT_GE(form.Edit1.height(), 21);
  EXPECT_GE(form.btnAppend.width(), std::max(91, form.btnAppend.sizeHint().width())) << "the button's text is cut";
  EXPECT_GE(form.btnAppend.height(), 25);
  EXPECT_EQ(form.width() - form.btnAppend.geometry().right() - 1, 26);  // from the right edge
  EXPECT_GT(form.btnAppend.x(), form.Edit1.geometry().right()) << "the button overlaps the edit box";
  const int panel = form.Panel1.height();
  EXPECT_GE(panel, 41);
  EXPECT_EQ(form.Panel1.geometry(), QRect(0, 0, form.width(), panel));
  for (const QWidget* control : {static_cast<QWidget*>(&form.Label1), static_cast<QWidget*>(&form.Edit1),
                                 static_cast<QWidget*>(&form.btnAppend)})
    EXPECT_LE(std::abs(control->y() * 2 + control->height() - panel), 1) << "centred in the panel";
  EXPECT_EQ(form.LumoraMView1.geometry(), QRect(0, panel, form.width(), form.height() - panel));
}

TEST_F(MainFormTest, CaptionsFollowTheFontsAndNothingOverlapsAtAnyWidth) {
  CreateTable({});
  TMainForm& form = Open();
  SCOPED_TRACE("font " + QFontInfo(form.font()).family().toStdString());
  expect_design_places(form);
  // Wider: the button keeps its distance from the right edge, the rest stays at the left.
  form.resize(885, 600);
  expect_design_places(form);
  // As narrow and low as the window lets itself be made.
  form.resize(1, 1);
  QApplication::processEvents();
  EXPECT_EQ(form.size(), form.minimumSize());
  EXPECT_GT(form.minimumWidth(), 300);
  expect_design_places(form);
}

TEST_F(MainFormTest, WindowAndDialogKeepTheirDesign) {
  CreateTable({});
  TMainForm& form = Open();
  EXPECT_EQ(form.windowTitle(), "Database with TLumoraMView");
  EXPECT_EQ(form.size(), QSize(685, 541));
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pixelSize(), 11);
  EXPECT_EQ(form.Label1.text(), "Filter by Name:");
  EXPECT_EQ(form.btnAppend.text(), "Append Image");

  TOpenLumoraDialog& dialog = form.dlgOpenImage;
  EXPECT_TRUE(dialog.AlwaysAnimate());
  EXPECT_FALSE(dialog.AutoSetFilter());
  const std::vector<TLMFilterEntry> entries = FilterEntries(dialog.Filter());
  ASSERT_EQ(entries.size(), 28u);
  const std::string common =
      "*.tif;*.gif;*.jpg;*.pcx;*.bmp;*.ico;*.cur;*.png;*.dcm;*.wmf;*.emf;*.tga;*.pxm;*.wbmp;*.jp2;*.j2k;*.dcx;"
      "*.crw;*.psd;*.lmv;*.lyr;*.all;*.wdp;*.avi;*.mpg;*.wmv";
  const std::pair<std::size_t, TLMFilterEntry> spotChecks[] = {
      {0, {"Common Graphic Files (" + common + ")", common}},
      {1, {"All Files (*.*)", "*.*"}},
      {2, {"JPEG Bitmap (*.jpg;*.jpeg;*.jpe;*.jif)", "*.jpg;*.jpeg;*.jpe;*.jif"}},
      {14, {"Portable Pixmap, GrayMap, BitMap (*.pxm;*.ppm;*.pgm;*.pbm)", "*.pxm;*.ppm;*.pgm;*.pbm"}},
      {19,
       {"Camera RAW (*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2)",
        "*.crw;*.cr2;*.nef;*.raw;*.pef;*.raf;*.x3f;*.bay;*.orf;*.srf;*.mrw;*.dcr;*.sr2"}},
      {27, {"Windows Media Video (*.wmv)", "*.wmv"}},
  };
  for (const auto& [index, entry] : spotChecks) EXPECT_EQ(entries[index], entry) << "entry " << index + 1;
  EXPECT_EQ(dialog.Filter().find("||"), std::string::npos);
}

}  // namespace
}  // namespace lumora
