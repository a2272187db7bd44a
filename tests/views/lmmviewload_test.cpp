// The thumbnail view's on-demand loading, off-screen: fitting and reducing stored pictures, the
// request events of ID entries, the loading step of the paint cycle over a long list (only visible
// entries asked for, display pictures reused, far stored and display pictures released, the
// display cache's size bounded however far the view scrolls), background loads of
// file entries with the decoder scaling while decoding, their cancellation by scrolling, deleting
// and stopping, and the wrong-image picture of files that cannot be decoded.
//
// Paints are the view's own (PaintTo into a bitmap); shown views also paint whenever the tests run
// the event loop, as they would on a screen.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/lmsettings.h"
#include "io/lumoraio.h"
#include "tests/support/testsupport.h"
#include "tests/ui/guitest.h"
#include "views/lminternalpictures.h"
#include "views/lmmview.h"
#include "views/lmmviewreduce.h"

namespace lumora {

namespace {


using enum TLMPixelFormat;
using enum TLMStoreType;

// ---- fixtures ----------------------------------------------------------------------------------------

std::unique_ptr<TLMBitmap> gradient(int width, int height) {
  auto bitmap = std::make_unique<TLMBitmap>(width, height, lm24RGB);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap->ScanLine(y));
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x);
      row[3 * x + 1] = static_cast<std::uint8_t>(y);
      row[3 * x + 2] = static_cast<std::uint8_t>(x + y);
    }
  }
  return bitmap;
}

void save_jpeg(const std::string& fileName, int width, int height) {
  const auto bitmap = gradient(width, height);
  TLumoraIO io(*bitmap);
  io.SaveToFile(fileName, fiJPEG);
  ASSERT_FALSE(io.Aborting());
}

// The browser window's grid: 180 × 180 cells in a shown view.
std::unique_ptr<TLumoraMView> shown_view(int clientWidth, int clientHeight) {
  auto view = std::make_unique<TLumoraMView>();
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  view->resize(clientWidth + 2, clientHeight + 2);
  view->show();
  return view;
}

void append_files(TLumoraMView& view, int count, const std::string& fileName) {
  for (int i = 0; i < count; ++i) view.SetImageFileName(view.AppendImage(), fileName);
}

void append_ids(TLumoraMView& view, int count) {
  for (int i = 0; i < count; ++i) view.SetImageID(view.AppendImage(), i);
}

struct TEntryState {
  bool Stored = false;
  bool Displayed = false;
};

TEntryState state_of(TLumoraMView& view, int index) {
  const std::lock_guard lock(view.LoadingLock());
  const TLMImageInfo* record = view.Entries().ImageInfo(index);
  return {record->ImageHandle != nullptr, record->CacheHandle != nullptr};
}

TSize stored_size(TLumoraMView& view, int index) {
  const std::lock_guard lock(view.LoadingLock());
  const TLMImageSlot* slot = view.Entries().ImageInfo(index)->ImageHandle;
  return {view.Entries().ImageStore().Width(slot), view.Entries().ImageStore().Height(slot)};
}

std::uint8_t kind_of(TLumoraMView& view, int index) {
  const std::lock_guard lock(view.LoadingLock());
  return view.Entries().ImageInfo(index)->Kind;
}

void paint(TLumoraMView& view) {
  TLMBitmap buffer;
  view.PaintTo(buffer);
}

void wait_until(const std::function<bool()>& done) {
  test::RunEventsUntil(done);
  ASSERT_TRUE(done());
}

// ---- fitting and reducing ------------------------------------------------------------------------

TEST(MViewReduce, FitsAndFillsThePictureBox) {
  struct TCase {
    int Width, Height, BoxWidth, BoxHeight, Fill;
    TLMThumbFit Expected;
  };
  const TCase cases[] = {
      {4000, 3000, 100, 100, 0, {{100, 75}, {100, 75}}},     // wider: the width decides
      {3000, 4000, 100, 100, 0, {{75, 100}, {75, 100}}},     // taller: the height decides
      {50, 25, 100, 100, 0, {{100, 50}, {100, 50}}},         // small pictures are scaled up too
      {8, 5, 4, 4, 0, {{4, 2}, {4, 2}}},                     // 2.5 rounds to the even 2
      {4000, 3000, 100, 100, 100, {{133, 100}, {100, 100}}}, // fill: the other side fills the box
      {4000, 2000, 100, 100, 25, {{133, 67}, {100, 67}}},    // 75% of the width fills the box
      {4000, 3000, 100, 100, 200, {{133, 100}, {100, 100}}}, // limited to 100
      {0, 3000, 100, 100, 0, {}},
      {4000, 3000, 0, 100, 0, {}},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(FitThumbnail(c.Width, c.Height, c.BoxWidth, c.BoxHeight, c.Fill), c.Expected)
        << c.Width << "x" << c.Height << " in " << c.BoxWidth << "x" << c.BoxHeight << " fill " << c.Fill;
}

TEST(MViewReduce, ReducesEveryFormatTo24BitsKeepingTheAlphaChannel) {
  struct TCase {
    TLMPixelFormat Format;
    TResampleFilter Filter;
  };
  for (const TCase& c : {TCase{lm24RGB, TResampleFilter::rfFastLinear}, TCase{lm24RGB, TResampleFilter::rfNone},
                         TCase{lm1g, TResampleFilter::rfFastLinear}, TCase{lm8g, TResampleFilter::rfFastLinear}}) {
    TLMBitmap picture(400, 200, c.Format);
    picture.Fill(0);
    picture.FillRect(0, 0, 199, 199, c.Format == lm24RGB ? clWhite : c.Format == lm1g ? 1 : 255);  // left half white
    TLMBitmap& alpha = picture.AlphaChannel();
    alpha.Fill(255);
    alpha.SetFull(false);
    TLMBitmap reduced;
    ReduceToThumbnail(picture, FitThumbnail(400, 200, 100, 100, 0), reduced, {.Filter = c.Filter});
    ASSERT_EQ(reduced.Width(), 100);
    ASSERT_EQ(reduced.Height(), 50);
    EXPECT_EQ(reduced.PixelFormat(), lm24RGB);
    const auto* row = static_cast<const std::uint8_t*>(reduced.ScanLine(25));
    EXPECT_GT(row[3 * 10], 200) << "white stays white";
    EXPECT_LT(row[3 * 90], 50) << "black stays black";
    ASSERT_TRUE(reduced.HasAlphaChannel());
    EXPECT_FALSE(reduced.AlphaChannel().Full());
    EXPECT_EQ(static_cast<const std::uint8_t*>(reduced.AlphaChannel().ScanLine(25))[50], 255);
  }
}

TEST(MViewReduce, FillingCutsTheMiddleOutOfThePicture) {
  TLMBitmap picture(400, 100, lm24RGB);
  picture.Fill(0);
  picture.FillRect(150, 0, 249, 99, clWhite);  // a white band in the middle quarter
  TLMBitmap reduced;
  ReduceToThumbnail(picture, FitThumbnail(400, 100, 100, 100, 100), reduced, {});
  ASSERT_EQ(reduced.Width(), 100);
  ASSERT_EQ(reduced.Height(), 100);
  // Scaled to 400 × 100 and cut to the middle 100 columns: white from 0 to 100, nothing else.
  const auto* row = static_cast<const std::uint8_t*>(reduced.ScanLine(50));
  EXPECT_GT(row[3 * 5], 200);
  EXPECT_GT(row[3 * 95], 200);
}

// ---- storing -----------------------------------------------------------------------------------------

TEST(MViewLoad, StoresPicturesAsTheStoreTypeAsks) {
  struct TCase {
    TLMStoreType StoreType;
    bool StretchSmall;
    int Width, Height;
    TSize Stored;
  };
  const TCase cases[] = {
      {lmtThumb, false, 4000, 3000, {100, 75}},
      {lmtNormal, false, 4000, 3000, {4000, 3000}},
      {lmtFastThumb, false, 4000, 3000, {4000, 3000}},
      {lmtThumb, false, 50, 25, {50, 25}},
      {lmtThumb, true, 50, 25, {100, 50}},
  };
  for (const TCase& c : cases) {
    TLumoraMView view;
    view.SetStoreType(c.StoreType);
    TLMThumbnailOptionsEx options = view.ThumbnailOptionsEx();
    options.Set(TLMThumbnailOptionEx::lmtxStretchSmallImages, c.StretchSmall);
    view.SetThumbnailOptionsEx(options);
    view.AppendImage();
    view.SetImageEx(0, gradient(c.Width, c.Height).get());
    EXPECT_EQ(stored_size(view, 0), c.Stored) << c.Width << "x" << c.Height;
    EXPECT_EQ(view.ImageOriginalWidth(0), c.Width);
    EXPECT_EQ(view.ImageOriginalHeight(0), c.Height);
  }
}

// ---- the request events ------------------------------------------------------------------------------

TEST(MViewLoad, AnIDEntryAsksTheRequestEventsOnTheMainThread) {
  TLumoraMView view;
  append_ids(view, 4);
  std::vector<std::string> calls;
  view.OnImageIDRequest = [&](TLumoraMView&, int index, int id, std::unique_ptr<TBitmap>& bitmap) {
    calls.push_back("platform " + std::to_string(index) + "/" + std::to_string(id));
    bitmap = std::make_unique<TBitmap>(30, 20, TPixelFormat::pf24bit);
  };
  view.OnImageIDRequestEx = [&](TLumoraMView&, int index, int, std::unique_ptr<TLMBitmap>&) {
    calls.push_back("ex " + std::to_string(index));
  };
  EXPECT_FALSE(view.QueueLoad(3)) << "without a background ID handler, ID entries load on the main thread";
  EXPECT_TRUE(view.LoadNow(3));
  EXPECT_EQ(calls, std::vector<std::string>{"platform 3/3"});
  EXPECT_EQ(stored_size(view, 3), (TSize{30, 20}));
}

TEST(MViewLoad, AHandlerThatHandsBackNothingIsAskedAgain) {
  auto view = shown_view(400, 400);
  append_ids(*view, 3);
  std::map<int, int> asked;
  view->OnImageIDRequestEx = [&](TLumoraMView&, int index, int, std::unique_ptr<TLMBitmap>&) { ++asked[index]; };
  paint(*view);
  paint(*view);
  EXPECT_EQ(asked, (std::map<int, int>{{0, 2}, {1, 2}, {2, 2}}));
  EXPECT_FALSE(state_of(*view, 0).Stored);
}

// The background ID handler: asked on the loader threads, never on the main thread; each entry
// stores its own picture, with the size in the file as its original size, and takes the bottom
// text the handler named once the event loop runs. An entry the handler hands nothing for is
// asked for again when it is next drawn.
TEST(MViewLoad, IDEntriesLoadOnTheLoaderThreadsEachWithItsOwnPictureAndText) {
  auto view = shown_view(760, 380);
  append_ids(*view, 100);
  view->SetViewXY(0, 0);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::atomic<bool> onMainThread = false;
  std::mutex askedLock;
  std::map<int, int> asked;
  view->OnImageIDLoad = [&](TLumoraMView&, int id, TSize box, TLumoraIO& io, std::optional<std::string>& text) {
    onMainThread = onMainThread || std::this_thread::get_id() == mainThread;
    {
      const std::lock_guard lock(askedLock);
      if (++asked[id] == 1 && id == 3) return false;  // nothing, the first time
    }
    EXPECT_EQ(box.cx, 180);
    io.Target()->Assign(*gradient(40 + id, 30), false);
    io.Params().StoredWidth = 4000 + id;
    io.Params().StoredHeight = 3000;
    text = "record " + std::to_string(id);
    return true;
  };
  paint(*view);
  std::vector<int> visible;
  for (int i = 0; i < view->ImageCount(); ++i)
    if (view->IsVisible(i)) visible.push_back(i);
  const auto loaded = [&] {
    return std::ranges::all_of(visible, [&](int i) { return state_of(*view, i).Stored && !view->ImageBottomText(i).empty(); });
  };
  wait_until(loaded);
  EXPECT_FALSE(onMainThread);
  for (const int i : visible) {
    EXPECT_EQ(stored_size(*view, i), (TSize{40 + i, 30})) << i;
    EXPECT_EQ(view->ImageOriginalWidth(i), 4000 + i);
    EXPECT_EQ(view->ImageBottomText(i), "record " + std::to_string(i));
  }
  const std::lock_guard lock(askedLock);
  EXPECT_GE(asked[3], 2);
}

// ---- the paint cycle over a long list ----------------------------------------------------------------

TEST(MViewLoad, PaintsAskOnlyForVisibleEntriesAndReleaseFarOnes) {
  auto view = shown_view(1000, 560);  // 5 columns of 188-pixel pitches, 3 rows on screen
  append_ids(*view, 10000);
  view->SetViewXY(0, 0);
  std::vector<int> asked;
  view->OnImageIDRequestEx = [&](TLumoraMView& sender, int index, int, std::unique_ptr<TLMBitmap>& bitmap) {
    EXPECT_TRUE(sender.IsVisible(index)) << index;
    asked.push_back(index);
    bitmap = gradient(60, 40);
  };
  paint(*view);
  const int onScreen = static_cast<int>(asked.size());
  EXPECT_EQ(onScreen, 5 * 3 + 5) << "three rows and the part of a fourth";

  // A few screens down, the entries left behind lose their stored pictures beyond 15 entries and
  // keep their display pictures, so that scrolling back only copies them.
  const int pitch = view->ThumbSize(2).cy;
  view->SetViewY(8 * pitch);  // entries 40 and on
  paint(*view);
  for (int i = 0; i < onScreen; ++i) {
    const TEntryState state = state_of(*view, i);
    EXPECT_FALSE(state.Stored) << i;
    EXPECT_TRUE(state.Displayed) << i << " keeps its display picture";
  }

  // Scrolling 200 entries down releases their display pictures too.
  view->SetViewY(40 * pitch);
  paint(*view);
  const int first = 200;
  for (int i = 0; i < first - TLumoraMView::kDisplayPictureScreens * onScreen; ++i) {
    const TEntryState state = state_of(*view, i);
    EXPECT_FALSE(state.Stored || state.Displayed) << i;
  }
  for (int i = first; i < first + onScreen; ++i) EXPECT_TRUE(state_of(*view, i).Stored) << i;

  // Back at the top the first screen is asked for again.
  asked.clear();
  view->SetViewY(0);
  paint(*view);
  EXPECT_EQ(static_cast<int>(asked.size()), onScreen);
  // What lies within the margin of the screen keeps its stored picture.
  view->SetViewY(3 * pitch);  // entries 15 and on
  paint(*view);
  for (int i = 0; i < onScreen; ++i) EXPECT_TRUE(state_of(*view, i).Stored) << i;
}

TEST(MViewLoad, TheDisplayCacheStaysWithinAFixedSizeHoweverFarTheViewIsScrolled) {
  auto view = shown_view(1000, 560);
  append_ids(*view, 10000);
  view->SetViewXY(0, 0);
  view->OnImageIDRequestEx = [](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>& bitmap) {
    bitmap = gradient(160, 120);  // shown as it is: it fits its cell
  };
  constexpr int kOnScreen = 20;  // at most, 5 columns by 4 rows
  constexpr std::int64_t kPictureBytes = 160 * 120 * 3;
  // The screen and a few screens of entries on either side, at most.
  constexpr int kKept = (2 * TLumoraMView::kDisplayPictureScreens + 1) * kOnScreen;
  // Besides those, the pictures a paint makes before it releases, and the file's growth step.
  constexpr std::int64_t kFileLimit = (kKept + kOnScreen) * kPictureBytes + TLMVirtualImageList::kDefaultGrowthStep;
  for (int page = 1; page <= 60; ++page) {  // about 1 000 entries
    view->SetViewY(page * view->ClientHeight());
    paint(*view);
    EXPECT_LE(view->DisplayCache().Count(), kKept) << page;
    EXPECT_LE(view->DisplayCache().BackingSize(), kFileLimit) << page;
  }
  // The screens just left are still cached.
  const int previous = view->ImageAtPos(10, -view->ClientHeight() + 10, true, false);
  ASSERT_GE(previous, 0);
  EXPECT_TRUE(state_of(*view, previous).Displayed);
}

TEST(MViewLoad, WithoutBackgroundLoadersEveryVisibleFileLoadsDuringThePaintInOrder) {
  test::TScratchDir dir;
  save_jpeg(dir.File("a.jpg"), 320, 240);
  auto view = shown_view(400, 200);
  view->SetThreadPoolSize(0);
  append_files(*view, 30, dir.File("a.jpg"));
  view->SetViewXY(0, 0);
  std::vector<int> loaded;
  view->OnImageLoaded = [&](TLumoraMView&, int idx) { loaded.push_back(idx); };
  paint(*view);
  EXPECT_EQ(loaded, (std::vector<int>{0, 1, 2, 3}));
}

// ---- background loads --------------------------------------------------------------------------------

struct TFileCase {
  TLMStoreType StoreType;
  TSize Stored;  // of a 1600 × 1200 JPEG in a 180 × 180 cell
};

class MViewBackground : public testing::TestWithParam<TFileCase> {};

TEST_P(MViewBackground, VisibleFilesLoadInParallelAtTheScaleTheStoreNeeds) {
  test::TScratchDir dir;
  save_jpeg(dir.File("big.jpg"), 1600, 1200);
  auto view = shown_view(760, 380);
  view->SetStoreType(GetParam().StoreType);
  std::map<int, TSize> stored;  // as each load stored it (lmtFastThumb keeps it only until painted)
  std::mutex storedLock;
  view->OnImageLoaded = [&](TLumoraMView& sender, int idx) {
    const TLMImageSlot* slot = sender.Entries().ImageInfo(idx)->ImageHandle;
    const std::lock_guard lock(storedLock);
    stored[idx] = {sender.Entries().ImageStore().Width(slot), sender.Entries().ImageStore().Height(slot)};
  };
  append_files(*view, 100, dir.File("big.jpg"));
  view->SetViewXY(0, 0);  // scrolling back queues the entries now on screen
  paint(*view);
  std::vector<int> visible;
  for (int i = 0; i < view->ImageCount(); ++i)
    if (view->IsVisible(i)) visible.push_back(i);
  wait_until([&] {
    const std::lock_guard lock(storedLock);
    return std::ranges::all_of(visible, [&](int i) { return stored.contains(i); });
  });
  for (const int i : visible) {
    TSize size;
    {
      const std::lock_guard lock(storedLock);  // not held while the loading lock is taken below
      size = stored[i];
    }
    EXPECT_EQ(size, GetParam().Stored) << i;
    EXPECT_EQ(view->ImageOriginalWidth(i), 1600);
    EXPECT_EQ(kind_of(*view, i), kEntryImage);
  }
  EXPECT_FALSE(state_of(*view, 50).Stored);
}

INSTANTIATE_TEST_SUITE_P(StoreTypes, MViewBackground,
                         testing::Values(TFileCase{lmtThumb, {180, 135}},
                                         // decoded at 1/2 to cover three boxes, stored as decoded
                                         TFileCase{lmtFastThumb, {800, 600}},
                                         TFileCase{lmtNormal, {1600, 1200}}));

TEST(MViewLoad, AFullSizeRequestLoadsAgainWhatAReducedStoreHolds) {
  test::TScratchDir dir;
  save_jpeg(dir.File("big.jpg"), 1600, 1200);
  TLumoraMView view;
  view.SetStoreType(lmtFastThumb);
  append_files(view, 1, dir.File("big.jpg"));
  ASSERT_TRUE(view.LoadNow(0));
  EXPECT_EQ(stored_size(view, 0), (TSize{400, 300}));  // at least the 100 × 100 box, three times over
  TLMBitmap* full = view.GetImage(0, true);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->Width(), 1600);
  view.Entries().ReleaseBitmap(0, false);
}

// The current picture is checked out for the application to change; a list change that moves the
// selection on must not throw those changes away.
TEST(MViewLoad, EditsOfTheCurrentPictureSurviveAnInsertThatMovesTheSelection) {
  TLumoraMView view;
  view.AppendImage();
  view.SetImageEx(0, gradient(8, 8).get());
  view.SelectImage(0);
  TLMBitmap* current = view.CurrentImage();
  ASSERT_NE(current, nullptr);
  current->SetPixels24(1, 1, CreateRGB(1, 2, 3));
  view.AppendImage();
  ASSERT_EQ(view.SelectedImage(), 1);
  view.CurrentImage();  // the current picture follows the selection
  TLMBitmap* stored = view.GetImage(0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Pixels24(1, 1), CreateRGB(1, 2, 3));
  view.Entries().ReleaseBitmap(0, false);
}

// lmtFastThumb frees the stored picture once its display picture is made, but not one an
// application holds: that pointer must stay valid until it is given back.
TEST(MViewLoad, APictureHandedOutIsNotReleasedUnderItsHolder) {
  const auto view = shown_view(400, 400);
  view->SetStoreType(lmtFastThumb);
  view->AppendImage();
  view->SetImageEx(0, gradient(64, 48).get());
  TLMBitmap* held = view->GetImage(0);
  ASSERT_NE(held, nullptr);
  paint(*view);
  EXPECT_TRUE(state_of(*view, 0).Displayed);
  EXPECT_TRUE(state_of(*view, 0).Stored);
  EXPECT_EQ(held->Width(), 64);
  view->Entries().ReleaseBitmap(0, false);
  view->Update();  // the display picture is made again, and now the stored one goes
  paint(*view);
  EXPECT_TRUE(state_of(*view, 0).Displayed);
  EXPECT_FALSE(state_of(*view, 0).Stored);
}

// Background loads held in their progress report while the list changes under them. Every entry
// has a file of its own, so a picture that reached another entry would show by its file name.
class MViewCancel : public testing::Test {
protected:
  void SetUp() override {
    save_jpeg(FDir.File("a.jpg"), 320, 240);
    FView = shown_view(760, 380);
    // Without loaders while filling and scrolling back, which would start loads of their own.
    FView->SetThreadPoolSize(0);
    for (int i = 0; i < 200; ++i) {
      const std::string name = FDir.File("e" + std::to_string(i) + ".jpg");
      std::filesystem::create_hard_link(FDir.File("a.jpg"), name);
      FView->SetImageFileName(FView->AppendImage(), name);
    }
    FView->SetViewXY(0, 0);
    FView->SetThreadPoolSize(1);
    FView->OnIOProgress = [this](TLumoraMView&, int) { FGate.Pass(); };
    FView->OnImageLoaded = [this](TLumoraMView& view, int idx) {
      const std::string decoded = view.Entries().ImageParams(idx)->FileName;
      FLoaded.insert(name_of(decoded));
      if (decoded != view.ImageFileName(idx)) FStrays.push_back(decoded + " stored into " + view.ImageFileName(idx));
    };
  }
  static std::string name_of(const std::string& fileName) { return std::filesystem::path(fileName).stem().string(); }
  // The entries (by file) that have a stored picture.
  std::set<std::string> stored() {
    std::set<std::string> names;
    for (int i = 0; i < FView->ImageCount(); ++i)
      if (state_of(*FView, i).Stored) names.insert(name_of(FView->ImageFileName(i)));
    return names;
  }
  bool IsStored(const std::string& name) {
    const std::lock_guard lock(FView->LoadingLock());
    return FLoaded.contains(name);
  }
  void QueueAndHold(int index) {
    ASSERT_TRUE(FView->QueueLoad(index));
    wait_until([&] { return FGate.Waiting() > 0; });
  }
  void TearDown() override {
    if (FView) FView->StopLoading();
    EXPECT_TRUE(FStrays.empty()) << FStrays.front();
  }

  test::TScratchDir FDir;
  test::TGate FGate;
  std::unique_ptr<TLumoraMView> FView;
  // Written by completions under the loading lock.
  std::set<std::string> FLoaded;
  std::vector<std::string> FStrays;
};

TEST_F(MViewCancel, ALoadFollowsItsEntryThroughInsertsDeletesAndMoves) {
  QueueAndHold(5);
  FView->DeleteImage(2);
  FView->InsertImage(0);
  FView->MoveImage(5, 0);  // e5, now at 5, moves to the front
  FGate.Open();
  wait_until([&] { return IsStored("e5"); });
  EXPECT_EQ(name_of(FView->ImageFileName(0)), "e5");
  EXPECT_TRUE(state_of(*FView, 0).Stored);
}

TEST_F(MViewCancel, ADeletedEntrysLoadReachesNoOtherEntry) {
  QueueAndHold(5);
  FView->DeleteImage(5);
  FGate.Open();
  wait_until([&] { return IsStored("e4") && IsStored("e6"); });  // the loads queued behind it
  FView->StopLoading();
  EXPECT_FALSE(FLoaded.contains("e5"));
}

TEST_F(MViewCancel, ScrollingAwayCancelsALoad) {
  QueueAndHold(1);
  FView->SetViewY(FView->ContentSize().cy);  // to the end
  const int last = FView->ImageCount() - 2;
  ASSERT_TRUE(FView->IsVisible(last));
  ASSERT_TRUE(FView->QueueLoad(last));  // queueing cancels what left the screen
  FGate.Open();
  wait_until([&] { return IsStored("e" + std::to_string(last)); });
  FView->StopLoading();
  EXPECT_FALSE(FLoaded.contains("e1"));
  EXPECT_FALSE(state_of(*FView, 1).Stored);
}

TEST_F(MViewCancel, StopLoadingAndDestructionEndRunningLoads) {
  FView->SetThreadPoolSize(5);
  for (int i = 0; i < 8; ++i) FView->QueueLoad(i);
  wait_until([&] { return FGate.Waiting() >= std::min(5, ProcessorCores()); });  // one loader per core
  FView->StopLoading();  // cancels without waiting for the held loads
  FGate.Open();
  FView->StopLoading();
  EXPECT_TRUE(stored().empty()) << "every result is dropped";
  for (int i = 8; i < 16; ++i) FView->QueueLoad(i);
  FView.reset();  // with loads running
}

// ---- files that cannot be decoded --------------------------------------------------------------------

TEST(MViewLoad, AFileThatCannotBeDecodedShowsTheWrongImagePicture) {
  test::TScratchDir dir;
  test::WriteFileBytes(dir.File("broken.jpg"), {0xFF, 0xD8, 0xFF, 0xE0, 'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'g'});
  for (const bool background : {false, true}) {
    auto view = shown_view(400, 200);
    append_files(*view, 2, dir.File("broken.jpg"));
    if (background) {
      std::atomic<bool> loaded = false;
      view->OnImageLoaded = [&](TLumoraMView&, int idx) { loaded = loaded || idx == 0; };
      ASSERT_TRUE(view->QueueLoad(0));
      wait_until([&] { return loaded.load(); });
    } else {
      EXPECT_FALSE(view->LoadNow(0));
    }
    EXPECT_EQ(kind_of(*view, 0), 1) << "an icon";
    const TLMBitmap* unknown = InternalPicture(kPictureUnknownFile);
    ASSERT_NE(unknown, nullptr);
    EXPECT_EQ(view->ImageOriginalWidth(0), unknown->Width());
    EXPECT_EQ(view->ImageOriginalHeight(0), unknown->Height());
  }
}

TEST(MViewLoad, AWrongImageHandlerDrawsThePicture) {
  TLumoraMView view;
  append_files(view, 1, "/nonexistent/picture.png");
  view.OnWrongImage = [](TLumoraMView&, TLMBitmap& outBitmap, int, bool& handled) {
    outBitmap.Fill(0);
    handled = true;
  };
  EXPECT_FALSE(view.LoadNow(0));
  EXPECT_EQ(kind_of(view, 0), 4);
  EXPECT_EQ(stored_size(view, 0), view.ThumbSize(0));
}

TEST(MViewLoad, WithoutInternalIconsTheWrongImageIsAQuestionMark) {
  TLumoraMView view;
  TLMThumbnailOptionsEx options;
  view.SetThumbnailOptionsEx(options);
  append_files(view, 1, "/nonexistent/picture.png");
  EXPECT_FALSE(view.LoadNow(0));
  EXPECT_EQ(stored_size(view, 0), view.ThumbSize(0));
  TLMBitmap* picture = view.GetImage(0);
  ASSERT_NE(picture, nullptr);
  // White around a red mark in the middle.
  EXPECT_EQ(picture->PixelFormat(), lm24RGB);
  const auto* top = static_cast<const std::uint8_t*>(picture->ScanLine(0));
  EXPECT_EQ(top[0] & top[1] & top[2], 255);
  int red = 0;
  for (int y = 0; y < picture->Height(); ++y) {
    const auto* row = static_cast<const std::uint8_t*>(picture->ScanLine(y));
    for (int x = 0; x < picture->Width(); ++x) red += row[3 * x + 2] > 200 && row[3 * x + 1] < 60;
  }
  EXPECT_GT(red, 50);
  view.Entries().ReleaseBitmap(0, false);
}

}  // namespace
}  // namespace lumora
