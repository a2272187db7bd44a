// Tests of the multi-image container: records and parameters in step through inserts, deletes,
// moves and clears; first-need loading from a file, from an address (a loopback HTTP server) and
// from an ID callback, with its failures retried; the insert and append forms; checked-out bitmaps;
// edits that need a picture; update locking with an owning view; Assign; entry metadata text forms.
// Pictures come from a small plug-in format registered for the tests, read through the dispatcher.
#include "io/lmmultibitmap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>

#include "image/lmsettings.h"
#include "io/lmprogress.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/io/registrysnapshot.h"
#include "tests/io/testhttpserver.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

// ---- the test format: "LMT1", width and height (32-bit), then blue, green, red of the fill ---------

constexpr TIOFormatId kTestFormat = 7101;
// Every picture decoded by read_test_format carries this date in its parameters; the first-need
// test expects it as the entry's CreateDate.
constexpr const char* kExifDate = "2021:06:15 10:20:30";

// Builds a 15-byte file: 4 bytes of magic, two 4-byte sizes, 3 fill bytes. There are no pixel
// rows, so the reader paints the whole picture in the one fill colour and a single pixel is enough
// to recognise it.
std::vector<std::uint8_t> test_file(int width, int height, TRGB fill) {
  std::vector<std::uint8_t> bytes = {'L', 'M', 'T', '1'};
  // Low byte first, to match LoadU32LE in the reader: width 5 becomes 05 00 00 00 and lands at
  // offset 4, height at offset 8.
  for (const int value : {width, height})
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  bytes.insert(bytes.end(), {fill.b, fill.g, fill.r});
  return bytes;
}

void read_test_format(TStream& stream, TLMBitmap& bitmap, TIOParams& params, int, TProgressRec& progress) {
  std::uint8_t header[12] = {};
  if (stream.Read(header, sizeof header) != sizeof header || std::memcmp(header, "LMT1", 4) != 0) {
    progress.Abort(TLMFailure::BadHeader);
    return;
  }
  const int width = static_cast<int>(LoadU32LE(header + 4)), height = static_cast<int>(LoadU32LE(header + 8));
  std::uint8_t fill[3] = {};
  stream.ReadBuffer(fill, 3);
  bitmap.Allocate(width, height, lm24RGB);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) bitmap.SetPixels24(x, y, TRGB{fill[0], fill[1], fill[2]});
  params.Width = width;
  params.Height = height;
  // As if the decoder had reduced a picture four times as large.
  params.StoredWidth = 4 * width;
  params.StoredHeight = 4 * height;
  params.Exif.DateTimeOriginal = kExifDate;
}

// Registers the test format for the lifetime of a test.
class TTestFormat {
public:
  // FSnapshot is a member, so it is constructed before this body runs and exists before the format
  // is added. The class has no removal code of its own.
  TTestFormat() {
    auto entry = std::make_unique<TLMFileFormatInfo>();
    entry->TypeId = kTestFormat;
    entry->DisplayName = "Lumora test picture";
    entry->ExtensionList = "lmtest";
    entry->ReadProc = read_test_format;
    // Looks at the four magic bytes alone, so a file with a good magic but a damaged rest is still
    // handed to read_test_format.
    entry->DetectProc = [](TStream& stream, TIOFormatId) {
      char magic[4] = {};
      return stream.Read(magic, 4) == 4 && std::memcmp(magic, "LMT1", 4) == 0;
    };
    AddFileFormat(std::move(entry));
  }

private:
  test::TRegistrySnapshot FSnapshot;
};

// GoogleTest builds a new fixture for each test, so every test starts with an empty list, its own
// scratch directory and a newly registered format.
class MultiBitmapTest : public ::testing::Test {
protected:
  // The path is returned so that the call can stand directly inside AppendImage or
  // SetImageFileName; the file is complete before the list sees its name.
  std::string WriteFile(const std::string& name, int width, int height, TRGB fill) {
    const std::string path = FScratch.File(name);
    test::WriteFileBytes(path, test_file(width, height, fill));
    return path;
  }

  // The order of these members matters: they are destroyed in reverse, so the list goes first,
  // while the scratch files and the registered format still exist.
  TTestFormat FFormat;
  test::TScratchDir FScratch;
  TLMMultiBitmap FList{false};
};

// Reads one pixel as the colour of the whole picture, loading the entry if need be, and releases
// with false because nothing was changed. An entry without a picture gives a default TRGB, so
// tests that must be sure of a missing picture also check GetBitmap for null.
TRGB colour_of(TLMCustomMultiBitmap& list, int index) {
  TLMBitmap* bitmap = list.GetBitmap(index);
  if (!bitmap) return TRGB{};
  const TRGB colour = bitmap->Pixels24(0, 0);
  list.ReleaseBitmap(index, false);
  return colour;
}

// ---- records and parameters in step --------------------------------------------------------------

TEST_F(MultiBitmapTest, ParametersFollowInsertsDeletesMovesAndClear) {
  // Each entry carries its number in Tag and in its parameters; a model list says where it should be.
  std::vector<int> model;
  // Numbers are not reused, so two entries that changed places, or parameters left behind by a
  // move, show up as a mismatch.
  int next = 1;
  // Inserts into list and model alike. The list gets the raw index, while the model works out the
  // position itself: with 6 entries, -5 and 100 both mean position 6, the end.
  auto insert = [&](int index) {
    FList.InsertImage(index);
    const int at = index < 0 || index > static_cast<int>(model.size()) ? static_cast<int>(model.size()) : index;
    model.insert(model.begin() + at, next);
    FList.ImageInfo(at)->Tag = next;
    FList.ImageParams(at)->JpegQuality = next;
    ++next;
  };
  // An ASSERT inside a lambda leaves only the lambda. A wrong count thus skips the loop, which
  // could otherwise index past the model, but the test goes on to its next step.
  auto check = [&](const char* step) {
    ASSERT_EQ(FList.ImageCount(), static_cast<int>(model.size())) << step;
    for (int i = 0; i < FList.ImageCount(); ++i) {
      EXPECT_EQ(FList.ImageInfo(i)->Tag, model[i]) << step << " entry " << i;
      EXPECT_EQ(FList.ImageParams(i)->JpegQuality, model[i]) << step << " parameters " << i;
    }
  };
  for (int i = 0; i < 3; ++i) insert(FList.ImageCount());
  insert(100);  // past the end: appended, its parameters at index 3 too
  check("insert past the end");
  insert(0);
  insert(2);
  insert(-5);
  check("inserts");
  // Seven entries exist here, in the order 5 1 6 2 3 4 7. Moving 0 to 3 gives 1 6 2 5 3 4 7, then
  // 4 to 0 gives 3 1 6 2 5 4 7, and 1 to 99 puts entry 1 at the end. The last three moves must
  // change nothing: same place, negative source, negative target.
  struct TMove {
    int From, To;
  } const moves[] = {{0, 3}, {4, 0}, {1, 99}, {6, 6}, {-1, 2}, {2, -1}};
  for (const TMove m : moves) {
    FList.MoveImage(m.From, m.To);
    if (m.From >= 0 && m.From < static_cast<int>(model.size()) && m.To >= 0 && m.From != m.To) {
      const int moved = model[m.From];
      model.erase(model.begin() + m.From);
      // The target counts positions after the removal. For target 99 the limit is the shortened
      // size, 6, which appends; the cast to an unsigned type is sound because negative targets
      // were excluded above.
      model.insert(model.begin() + std::min<std::size_t>(m.To, model.size()), moved);
    }
    check("move");
  }
  // Seven entries shrink to five after the first two deletes; 100 and -1 are out of range and must
  // leave list and parameters alone.
  for (const int index : {1, 0, 100, -1, 4}) {  // 4 is the last entry by then
    FList.DeleteImage(index);
    if (index >= 0 && index < static_cast<int>(model.size())) model.erase(model.begin() + index);
    check("delete");
  }
  FList.Clear();
  model.clear();
  check("clear");
  // Parameters that outlived Clear would show here, in front of or in place of those of the new
  // entry 0.
  insert(0);
  check("insert after clear");
}

// ---- first-need loading ---------------------------------------------------------------------------

TEST_F(MultiBitmapTest, LoadsFromItsFileOnFirstNeedAndRetriesAfterFailure) {
  // Settings are global to the process, so the old value is saved and put back by the destructor,
  // even when a failed ASSERT leaves the test early.
  struct TUseMetadataDate {
    bool Saved = std::exchange(GlobalSettings().UseMetadataDate, true);
    ~TUseMetadataDate() { GlobalSettings().UseMetadataDate = Saved; }
  } useMetadataDate;
  const std::string path = FScratch.File("later.lmtest");
  FList.AppendImage();
  FList.SetImageFileName(0, path);
  EXPECT_EQ(FList.ImageStore().Count(), 0);  // nothing is read before it is needed

  EXPECT_EQ(FList.ImageWidth(0), 0);  // no file yet: no picture, no error
  EXPECT_EQ(FList.GetBitmap(0), nullptr);
  test::WriteFileBytes(path, test_file(5, 3, CreateRGB(10, 20, 30)));
  EXPECT_EQ(FList.ImageHeight(0), 3);  // tried again
  EXPECT_EQ(colour_of(FList, 0), CreateRGB(10, 20, 30));
  // First-need loading from a file reports the loaded width here, 5, although the decoder's stored
  // width of 20 is in the parameters. AppendImage and SetImageFromFile give the stored size
  // instead, as later tests expect.
  EXPECT_EQ(FList.ImageOriginalWidth(0), 5);
  EXPECT_EQ(FList.ImageParams(0)->StoredWidth, 20);
  EXPECT_EQ(FList.ImageInfo(0)->Kind, kEntryImage);
  // Depends on UseMetadataDate being on: the date comes from the parameters the reader filled.
  EXPECT_EQ(FList.ImageInfo(0)->CreateDate, *ExifDateOf(*FList.ImageParams(0)));
  EXPECT_EQ(FList.ImageStore().Count(), 1);
}

TEST_F(MultiBitmapTest, AOnePixelResultCountsAsALoadFailure) {
  FList.AppendImage();
  FList.SetImageFileName(0, WriteFile("dot.lmtest", 1, 1, CreateRGB(1, 1, 1)));
  EXPECT_EQ(FList.GetBitmap(0), nullptr);
  EXPECT_EQ(FList.ImageWidth(0), 0);
  // A failure does not tie the entry to its old name: with a new name set, the next query loads
  // again.
  FList.SetImageFileName(0, WriteFile("line.lmtest", 2, 1, CreateRGB(1, 1, 1)));
  EXPECT_EQ(FList.ImageWidth(0), 2);  // 2 pixels in one direction are enough
}

TEST_F(MultiBitmapTest, LoadsFromTheIDCallbackWhenItHasOne) {
  TLMBitmap provided(4, 4, lm24RGB);
  provided.Fill(static_cast<double>(RGBColor(200, 100, 50)));
  int calls = 0;
  // Captured by reference, so changing it later changes what the handler returns without
  // installing a new one.
  TLMBitmap* answer = nullptr;
  // The handler receives the entry's index and ID, may fill the entry's parameters and hands back
  // a bitmap pointer; leaving it null means no picture.
  FList.OnImageIDRequest = [&](TLMCustomMultiBitmap& sender, int index, int id, TLMBitmap*& bitmap, TIOParams* params) {
    ++calls;
    EXPECT_EQ(&sender, &FList);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(id, 42);
    ASSERT_NE(params, nullptr);
    params->JpegQuality = 33;
    bitmap = answer;
  };
  // The entry under test is the second one, so the index passed to the handler cannot be mistaken
  // for a default 0.
  FList.AppendImage();
  FList.AppendImage();
  FList.ImageInfo(1)->ImageID = 42;
  EXPECT_EQ(FList.GetBitmap(1), nullptr);  // the handler had nothing: no picture, asked again later
  answer = &provided;
  EXPECT_EQ(FList.ImageWidth(1), 4);
  EXPECT_EQ(colour_of(FList, 1), CreateRGB(200, 100, 50));
  EXPECT_EQ(FList.ImageParams(1)->JpegQuality, 33);
  EXPECT_EQ(calls, 2);  // a stored picture is not asked for again
  EXPECT_EQ(provided.Width(), 4);  // the handler keeps its bitmap

  // An exception from the handler must end as a missing picture, not reach the caller of
  // GetBitmap.
  FList.OnImageIDRequest = [](TLMCustomMultiBitmap&, int, int, TLMBitmap*&, TIOParams*) {
    throw ELMException("provider failed");
  };
  FList.AppendImage();
  FList.ImageInfo(2)->ImageID = 7;
  EXPECT_EQ(FList.GetBitmap(2), nullptr);  // swallowed
}

TEST_F(MultiBitmapTest, WithoutAnIDProviderTheFileIsUsed) {
  FList.AppendImage();
  FList.SetImageFileName(0, WriteFile("by-name.lmtest", 3, 3, CreateRGB(7, 8, 9)));
  FList.ImageInfo(0)->ImageID = 3;  // no handler: CanRequestImageID is false
  EXPECT_EQ(colour_of(FList, 0), CreateRGB(7, 8, 9));
}

TEST_F(MultiBitmapTest, OwningViewLoadsInsteadOfTheContainer) {
  struct TView : TLMMultiViewLink {
    TLMCustomMultiBitmap* List = nullptr;
    std::vector<int> Loaded;
    int Updates = 0;
    void LoadEntry(int index) override { Loaded.push_back(index); }
    void UpdateView() override { ++Updates; }
    TLMCustomMultiBitmap& Entries() override { return *List; }
  } view;
  view.List = &FList;
  FList.SetOwnerView(&view);
  FList.AppendImage();
  FList.SetImageFileName(0, WriteFile("view.lmtest", 3, 3, CreateRGB(1, 2, 3)));
  EXPECT_EQ(FList.GetBitmap(0), nullptr);
  EXPECT_EQ(view.Loaded, std::vector<int>{0});

  // Update locking: updates wait while locked; unlocking to 0 updates, also without a lock.
  FList.LockUpdate();
  // Locks are counted: from 2, the first unlock returns 1 and stays quiet, the second returns 0
  // and updates once. The Update call made while locked adds no second update.
  FList.LockUpdate();
  FList.Update();
  EXPECT_EQ(view.Updates, 0);
  EXPECT_EQ(FList.UnlockUpdate(), 1);
  EXPECT_EQ(view.Updates, 0);
  EXPECT_EQ(FList.UnlockUpdate(), 0);
  EXPECT_EQ(view.Updates, 1);
  // With no lock held the count stays at 0 instead of going negative, yet the view is updated
  // again.
  EXPECT_EQ(FList.UnlockUpdate(), 0);
  EXPECT_EQ(view.Updates, 2);
  FList.Update();
  EXPECT_EQ(view.Updates, 3);
}

// ---- loading from addresses ------------------------------------------------------------------------

TEST_F(MultiBitmapTest, LoadsFromAnAddress) {
  test::TTestHttpServer server;
  server.Serve(".lmtest", test_file(6, 2, CreateRGB(90, 80, 70)));
  FList.AppendImage();
  EXPECT_FALSE(FList.SetImageFromFile(0, server.Url("/pictures/one.lmtest")));  // a file name, not an address
  EXPECT_TRUE(FList.SetImageFromURL(0, server.Url("/pictures/one.lmtest")));
  EXPECT_EQ(colour_of(FList, 0), CreateRGB(90, 80, 70));
  EXPECT_EQ(FList.ImageOriginalWidth(0), 24);  // the stored size the decoder reported
  EXPECT_FALSE(FList.SetImageFromURL(0, server.Url("/missing")));
  EXPECT_EQ(FList.ImageWidth(0), 6);  // a failed load keeps the picture

  FList.AppendImage();
  FList.SetImageURL(1, server.Url("/pictures/two.lmtest"));
  EXPECT_EQ(FList.ImageWidth(1), 6);  // first-need loading from the address
}

// ---- inserting pictures ------------------------------------------------------------------------------

TEST_F(MultiBitmapTest, AppendFormsStorePicturesAndNames) {
  const std::string good = WriteFile("good.lmtest", 4, 2, CreateRGB(3, 4, 5));
  const std::string bad = FScratch.File("bad.lmtest");
  // Long enough for the detector to read four bytes, but the magic does not match.
  test::WriteFileBytes(bad, {'N', 'O', 'P', 'E'});

  EXPECT_EQ(FList.AppendImage(good), 0);
  EXPECT_EQ(FList.ImageFileName(0), good);
  EXPECT_EQ(FList.ImageOriginalHeight(0), 8);

  EXPECT_EQ(FList.AppendImage(bad), 1);
  EXPECT_EQ(FList.ImageFileName(1), "");  // not loadable: no picture, no name
  EXPECT_EQ(FList.GetBitmap(1), nullptr);

  EXPECT_EQ(FList.AppendImage(7, 5, lm24RGB), 2);
  TLMBitmap* black = FList.GetBitmap(2);
  ASSERT_NE(black, nullptr);
  EXPECT_TRUE(black->IsAllZero());
  FList.ReleaseBitmap(2, false);

  TMemoryStream stream;
  const auto bytes = test_file(3, 3, CreateRGB(11, 12, 13));
  stream.WriteBuffer(bytes);
  // Writing left the position at the end; going back puts the magic at the position where reading
  // starts.
  stream.SetPosition(0);
  EXPECT_EQ(FList.AppendImage(stream), 3);
  EXPECT_EQ(colour_of(FList, 3), CreateRGB(11, 12, 13));

  TLMBitmap withParams(2, 2, lm8g);
  withParams.SetParamsEnabled(true);
  withParams.Params()->JpegQuality = 55;
  EXPECT_EQ(FList.AppendImage(&withParams), 4);
  EXPECT_EQ(FList.ImageParams(4)->JpegQuality, 55);
  // The cast selects the bitmap overload among the AppendImage forms.
  EXPECT_EQ(FList.AppendImage(static_cast<const TLMBitmap*>(nullptr)), 5);  // an entry without picture
  // Six entries, four pictures: entries 1 and 5 have none.
  EXPECT_EQ(FList.ImageStore().Count(), 4);
}

TEST_F(MultiBitmapTest, AppendingAContainerCopiesPicturesAndMetadataAlsoIntoItself) {
  FList.AppendImage(WriteFile("a.lmtest", 2, 2, CreateRGB(1, 0, 0)));
  FList.AppendImage();
  FList.AppendImage(WriteFile("c.lmtest", 2, 2, CreateRGB(3, 0, 0)));
  FList.ImageMetadata(2)->InsertString("Title", "third");

  TLMMultiBitmap other(false);
  other.AppendImage();
  // The return value is the index of the first entry added, so source entry i ends up at i + 1,
  // and the title of entry 2 is found at 3.
  EXPECT_EQ(other.AppendImage(FList), 1);
  ASSERT_EQ(other.ImageCount(), 4);
  EXPECT_EQ(colour_of(other, 1), CreateRGB(1, 0, 0));
  EXPECT_EQ(other.GetBitmap(2), nullptr);
  EXPECT_EQ(other.ImageMetadata(3)->GetString("Title"), "third");

  // The source grows while it is being copied. Exactly the three original entries must be taken,
  // and the copies must not be copied again.
  FList.InsertImage(1, FList);  // a, (a, -, c), -, c
  ASSERT_EQ(FList.ImageCount(), 6);
  const TRGB expected[] = {CreateRGB(1, 0, 0), CreateRGB(1, 0, 0), TRGB{}, CreateRGB(3, 0, 0), TRGB{}, CreateRGB(3, 0, 0)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(colour_of(FList, i), expected[i]) << i;
  EXPECT_EQ(FList.ImageMetadata(3)->GetString("Title"), "third");
  // The two copied pictures have store slots of their own beside the two originals.
  EXPECT_EQ(FList.ImageStore().Count(), 4);
}

TEST_F(MultiBitmapTest, SetImageFromFileKeepsThePictureOnFailure) {
  FList.AppendImage(WriteFile("first.lmtest", 3, 3, CreateRGB(5, 5, 5)));
  EXPECT_FALSE(FList.SetImageFromFile(0, FScratch.File("absent.lmtest")));
  // This file exists, so the index is the only reason to fail.
  EXPECT_FALSE(FList.SetImageFromFile(7, FScratch.File("first.lmtest")));
  EXPECT_EQ(colour_of(FList, 0), CreateRGB(5, 5, 5));
  EXPECT_TRUE(FList.SetImageFromFile(0, WriteFile("second.lmtest", 2, 2, CreateRGB(6, 6, 6))));
  EXPECT_EQ(colour_of(FList, 0), CreateRGB(6, 6, 6));
  EXPECT_EQ(FList.ImageFileName(0), FScratch.File("first.lmtest"));  // a name once set stays
  EXPECT_EQ(FList.ImageStore().Count(), 1);
}

// ---- checked-out bitmaps and edits -----------------------------------------------------------------

TEST_F(MultiBitmapTest, CheckedOutBitmapIsSharedAndWrittenBackWithNotification) {
  FList.AppendImage(WriteFile("p.lmtest", 4, 4, CreateRGB(9, 9, 9)));
  std::vector<int> changed;
  // Set after the append, so that the notification from adding the entry is not recorded.
  FList.OnImageChanged = [&changed](TLMCustomMultiBitmap&, int index) { changed.push_back(index); };
  TLMBitmap* first = FList.GetBitmap(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(FList.GetBitmap(0), first);
  ASSERT_TRUE(first->ParamsEnabled());
  EXPECT_EQ(first->Params()->StoredWidth, 16);  // a copy of the entry's parameters
  first->SetPixels24(1, 1, CreateRGB(0, 255, 0));
  // Two GetBitmap calls are paired with two releases. The edit survives the first, made with
  // false; the second, with true, writes it back and gives the single notification.
  FList.ReleaseBitmap(0, false);
  FList.ReleaseBitmap(0, true);
  EXPECT_EQ(changed, std::vector<int>{0});
  TLMBitmap* again = FList.GetBitmap(0);
  EXPECT_EQ(again->Pixels24(1, 1), CreateRGB(0, 255, 0));
  FList.ReleaseBitmap(0, false);
  FList.ReleaseBitmap(5, true);  // out of range: nothing
}

// Editing the checked-out picture and storing it as the entry's own is a natural use; the old slot
// (and with it the checked-out bitmap) goes only after the copy is made.
TEST_F(MultiBitmapTest, SetImageTakesTheEntrysOwnCheckedOutPicture) {
  FList.AppendImage(WriteFile("p.lmtest", 4, 4, CreateRGB(9, 9, 9)));
  TLMBitmap* picture = FList.GetBitmap(0);
  ASSERT_NE(picture, nullptr);
  picture->SetPixels24(2, 2, CreateRGB(0, 0, 255));
  FList.SetImage(0, picture);
  // The entry is checked out afresh because the earlier pointer must not be used once SetImage has
  // replaced the slot.
  TLMBitmap* stored = FList.GetBitmap(0);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->Pixels24(2, 2), CreateRGB(0, 0, 255));
  EXPECT_EQ(stored->Pixels24(0, 0), CreateRGB(9, 9, 9));
  FList.ReleaseBitmap(0, false);
  EXPECT_EQ(FList.ImageStore().Count(), 1);
}

TEST_F(MultiBitmapTest, EditsNeedAPictureAndGoBackToTheStore) {
  FList.AppendImage();
  EXPECT_THROW(FList.Flip(0, TLMFlipDirection::fdHorizontal), ELMException);
  EXPECT_THROW(FList.Resample(0, 0.5, TResampleFilter::rfFastLinear), ELMException);
  // Entry 3 does not exist; a bad index throws just like an entry without a picture.
  EXPECT_THROW(FList.Rotate(3, 90), ELMException);

  TLMBitmap picture(3, 1, lm24RGB);
  picture.SetPixels24(0, 0, CreateRGB(255, 0, 0));
  FList.SetImage(0, &picture);
  FList.Flip(0, TLMFlipDirection::fdHorizontal);
  TLMBitmap* flipped = FList.GetBitmap(0);
  // In a row 3 pixels wide, a horizontal flip takes x = 0 to 3 - 1 - 0 = 2.
  EXPECT_EQ(flipped->Pixels24(2, 0), CreateRGB(255, 0, 0));
  FList.ReleaseBitmap(0, false);
  FList.AppendImage(40, 20, lm24RGB);
  // The 20 by 20 request acts as a box with proportions kept: 40 by 20 is scaled by 0.5 to 20 by
  // 10, not stretched to a square.
  FList.Resample(1, 20, 20, TResampleFilter::rfFastLinear, true, false);
  EXPECT_EQ(FList.ImageWidth(1), 20);
  EXPECT_EQ(FList.ImageHeight(1), 10);
}

// ---- settings and Assign ---------------------------------------------------------------------------

TEST_F(MultiBitmapTest, CacheSettingsReachTheStoreAndOnlyAChangedDiskSettingEmptiesTheList) {
  FList.AppendImage(4, 4, lm8g);
  FList.SetImageCacheSize(3);
  EXPECT_EQ(FList.ImageStore().MappedLimit(), 3);
  FList.SetImageCacheUseDisk(false);  // unchanged
  EXPECT_EQ(FList.ImageCount(), 1);
  // Changing this setting replaces the store and drops all entries, so it has to be chosen before
  // pictures are added.
  FList.SetImageCacheUseDisk(true);
  EXPECT_EQ(FList.ImageCount(), 0);
  EXPECT_TRUE(FList.ImageStore().UseFile());
  EXPECT_EQ(FList.ImageStore().MappedLimit(), 3);  // a new store keeps the cache size
}

TEST_F(MultiBitmapTest, AssignWithoutParamsGivesFreshParametersAndRestoresTheSwitch) {
  FList.AppendImage(2, 2, lm8g);
  TLMBitmap source(5, 5, lm24RGB);
  source.SetParamsEnabled(true);
  source.Params()->JpegQuality = 12;
  // Assign replaces the content: still one entry, now 5 wide instead of 2. With false, the
  // source's quality of 12 must not arrive.
  FList.Assign(&source, false);
  ASSERT_EQ(FList.ImageCount(), 1);
  EXPECT_EQ(FList.ImageWidth(0), 5);
  EXPECT_EQ(FList.ImageParams(0)->JpegQuality, TIOParams().JpegQuality);
  EXPECT_TRUE(FList.ParamsEnabled());

  TLMMultiBitmap other(false);
  other.Assign(&FList, true);
  EXPECT_EQ(other.ImageCount(), 1);
  // A plain clear followed by a copy would empty the source here, as both are the same list.
  FList.Assign(&FList, true);  // itself: unchanged
  EXPECT_EQ(FList.ImageCount(), 1);
  FList.Assign(static_cast<TLMBitmap*>(nullptr));
  EXPECT_EQ(FList.ImageCount(), 1);
}

TEST_F(MultiBitmapTest, DelayTimeSetterNotifiesAlsoForAnInvalidIndex) {
  std::vector<int> changed;
  // Hooked up before AppendImage, which is why the expected list starts with -1, the index
  // reported for the append. The 9 comes from an entry that does not exist, so a handler has to
  // check the index before using it.
  FList.OnImageChanged = [&changed](TLMCustomMultiBitmap&, int index) { changed.push_back(index); };
  FList.AppendImage();
  FList.SetImageDelayTime(0, 120.5);
  FList.SetImageDelayTime(9, 1.0);
  EXPECT_EQ(FList.ImageDelayTime(0), 120.5);
  EXPECT_EQ(changed, (std::vector<int>{-1, 0, 9}));
  EXPECT_TRUE(FList.Modified());
}

// ---- entry metadata text forms -------------------------------------------------------------------------

// The JSON-like form (the one snapshots store) gives back every value exactly; the XML-like form
// escapes nothing but quotes and reads elements back as "#content" dictionaries, so only plain texts
// and numbers come back, through their "#text".
TEST_F(MultiBitmapTest, EntryMetadataRoundTripsThroughItsTextForms) {
  FList.AppendImage();
  TLMDictionary& metadata = *FList.ImageMetadata(0);
  // Mixes non-ASCII letters with quotes, angle brackets, an ampersand and a backslash, the
  // characters a text form is most likely to damage.
  metadata.InsertString("Caption", "Grüße \"quoted\" <tag> & \\ back");
  metadata.InsertInteger("Rating", -3);
  // 0.125 is a power of two, exact in binary and short in decimal, so rounding cannot blur the
  // comparison.
  metadata.Insert("Exposure", std::make_unique<TLMDictionaryValueDouble>(0.125));
  metadata.Insert("Flagged", std::make_unique<TLMDictionaryValueBoolean>(true));
  auto nested = std::make_unique<TLMDictionary>();
  nested->InsertString("Name", "camera");
  auto list = std::make_unique<TLMDictionaryList>();
  list->Items.push_back(std::make_unique<TLMDictionaryValueInteger>(1));
  list->Items.push_back(std::make_unique<TLMDictionaryValueWideString>("two"));
  nested->InsertList("Values", std::move(list));
  // Ownership passes to the parent, so the nested dictionary has to be filled before this move.
  metadata.InsertDictionary("Device", std::move(nested));

  const std::string json = metadata.Dump(kDictionaryJsonForm);
  TLMDictionary fromJson;
  ASSERT_TRUE(fromJson.Parse(json)) << json;
  // Dumping the parsed copy again compares the whole tree at once, nested list included.
  EXPECT_EQ(fromJson.Dump(kDictionaryJsonForm), json);
  EXPECT_EQ(fromJson.GetString("Caption"), "Grüße \"quoted\" <tag> & \\ back");
  // Name exists only inside Device; passing true lets the search go into nested dictionaries.
  EXPECT_EQ(fromJson.GetString("Name", true), "camera");

  TLMDictionary plain;
  plain.InsertString("Title", "Grüße aus Köln");
  plain.InsertInteger("Rating", -3);
  const std::string xml = plain.Dump(kDictionaryXmlForm);
  TLMDictionary fromXml;
  ASSERT_TRUE(fromXml.Parse(xml)) << xml;
  EXPECT_EQ(fromXml.GetString("Title", true), "Grüße aus Köln");
  // The integer comes back as text, since the XML-like form does not keep its type.
  EXPECT_EQ(fromXml.GetString("Rating", true), "-3");
}

}  // namespace
}  // namespace lumora
