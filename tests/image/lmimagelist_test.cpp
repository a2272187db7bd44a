// Tests of the thumbnail store: slot sizes and the space allocator (seen through the saved slot
// records), pictures surviving unmapping in every pixel format, least-recently-used unmapping,
// checked-out bitmaps, raw pointers, keys, the persistent form (plain, compressed, hostile), the
// temporary file's name and lifetime (also across a SIGKILL), and two threads sharing one store.
#include "image/lmimagelist.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <utility>

#include "image/lmxbitmaps.h"
#include "image/lmzstreams.h"
#include "platform/bytereader.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

// A picture whose every byte (row padding, palette, alpha) comes from seed.
std::unique_ptr<TLMBitmap> make_picture(int width, int height, TLMPixelFormat format, bool alpha,
                                        std::uint32_t seed) {
  // Equal arguments build equal pictures, so a test can throw a source picture away and make it
  // again later as the expected one.
  auto bitmap = std::make_unique<TLMBitmap>(width, height, format);
  std::mt19937 random(seed);
  // One generator is shared by reference, and rows, palette and alpha draw from it in that order.
  // Asking for alpha therefore leaves the pixels and palette of the same seed unchanged.
  auto fill = [&random](TLMBitmap& target) {
    for (int y = 0; y < target.Height(); ++y) {
      auto* row = static_cast<std::uint8_t*>(target.ScanLine(y));
      for (std::int64_t x = 0; x < target.RowLen(); ++x) row[x] = static_cast<std::uint8_t>(random());
    }
  };
  fill(*bitmap);
  if (format == lm8p) {
    // Using i and 255 - i makes all 256 entries differ, so a shifted or swapped entry cannot pass
    // as the right one.
    for (int i = 0; i < 256; ++i)
      bitmap->SetPaletteColor(i, CreateRGB(static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(i),
                                           static_cast<std::uint8_t>(255 - i)));
  }
  if (alpha) {
    fill(bitmap->AlphaChannel());
    // Random alpha must not carry the full mark: the store hands out no alpha pointer for a
    // channel marked full, as the raw access test checks.
    bitmap->AlphaChannel().SetFull(false);
  }
  return bitmap;
}

// A failed ASSERT leaves only this helper, not the calling test. Size and format are checked first
// because the row comparison reads both bitmaps with the length and height of expected.
void expect_same_rows(const TLMBitmap& actual, const TLMBitmap& expected) {
  ASSERT_EQ(actual.Width(), expected.Width());
  ASSERT_EQ(actual.Height(), expected.Height());
  ASSERT_EQ(actual.PixelFormat(), expected.PixelFormat());
  const auto bytes = static_cast<std::size_t>(RowLength(expected.Width(), expected.BitCount()));
  for (int y = 0; y < expected.Height(); ++y)
    ASSERT_EQ(std::memcmp(actual.ScanLine(y), expected.ScanLine(y), bytes), 0) << "row " << y;
}

void expect_same_picture(const TLMBitmap& actual, const TLMBitmap& expected) {
  expect_same_rows(actual, expected);
  if (expected.PixelFormat() == lm8p) {
    for (int i = 0; i < 256; ++i) ASSERT_EQ(actual.GetPaletteColor(i), expected.GetPaletteColor(i)) << i;
  }
  // This must come before the dereferences below, since a bitmap without alpha gives a null
  // channel.
  ASSERT_EQ(actual.HasAlphaChannel(), expected.HasAlphaChannel());
  if (expected.HasAlphaChannel()) {
    expect_same_rows(*actual.AlphaChannelOrNil(), *expected.AlphaChannelOrNil());
    EXPECT_EQ(actual.AlphaChannelOrNil()->Full(), expected.AlphaChannelOrNil()->Full());
  }
}

std::unique_ptr<TLMBitmap> read_back(TLMVirtualImageList& store, TLMImageSlot* slot) {
  // The target starts out empty, so its size, format, palette and alpha can come only from the
  // slot.
  auto bitmap = std::make_unique<TLMBitmap>();
  store.CopyToBitmap(slot, *bitmap);
  return bitmap;
}

// The parts of a saved 56-byte slot record that the tests look at. Offset and Size are byte
// counts.
struct TSavedRecord {
  std::int64_t Offset, Size;
  bool CheckedOut;
  std::uint32_t Key;
};

std::int64_t i64_at(const std::uint8_t* p) {
  // The low word comes first: bytes 40 01 followed by six zeros give 320. The high word is widened
  // before the shift because shifting a 32-bit value by 32 is undefined.
  return static_cast<std::int64_t>(LoadU32LE(p) | (static_cast<std::uint64_t>(LoadU32LE(p + 4)) << 32));
}

// The slot records as SaveToStream writes them.
std::vector<TSavedRecord> saved_records(TLMVirtualImageList& store) {
  TMemoryStream stream;
  store.SaveToStream(stream);
  // Points into the stream's own memory, so it may be used only while stream lives. The returned
  // records are copies.
  const std::uint8_t* p = stream.Memory();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 4), 16), "VIRTUALIMAGELIST");
  // A 4-byte length and 16 signature characters fill bytes 0 to 19, one more byte follows, and the
  // count stands at 21. The first record therefore starts at 25 and the second at 81.
  const std::uint32_t count = LoadU32LE(p + 21);
  std::vector<TSavedRecord> records;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* r = p + 25 + i * 56;
    // Inside a record the offset is at 0, the size at 8, the checked-out flag at 20 and the key at
    // 52.
    records.push_back({i64_at(r), i64_at(r + 8), r[20] != 0, LoadU32LE(r + 52)});
  }
  return records;
}

// ---- slot data sizes ------------------------------------------------------------------------------

TEST(VirtualImageList, SlotSizeFollowsRowsPaletteAndAlpha) {
  // Rows are padded to a multiple of 4 bytes: 33 one-bit pixels take 8 bytes, 3 pixels of 48 bits
  // take 18 and become 20. The palette adds 256 entries of 3 bytes. The 5 by 3 paletted picture
  // with alpha thus needs 24 + 768 + 1 + 24 = 817 bytes.
  struct TCase {
    int Width, Height;
    TLMPixelFormat Format;
    bool Alpha;
    std::int64_t Size;
  } const cases[] = {
      {3, 2, lm24RGB, false, 24},            // 12-byte rows
      {3, 2, lm24RGB, true, 24 + 1 + 4 * 2},  // flag byte and 4-byte alpha rows
      {5, 3, lm8p, false, 8 * 3 + 768},      // palette after the rows
      {5, 3, lm8p, true, 8 * 3 + 768 + 1 + 8 * 3},
      {33, 2, lm1g, false, 8 * 2},
      {3, 1, lmRGB48, false, 20},
      {7, 2, lm16g, false, 16 * 2},
  };
  TLMVirtualImageList store("ILIST", false);
  // Each picture is a temporary that dies with the statement, so the store has to hold its own
  // copy. Records are saved in the order of adding, which lets the check below compare by index.
  for (const TCase& c : cases) store.AddCopy(*make_picture(c.Width, c.Height, c.Format, c.Alpha, 1));
  const auto records = saved_records(store);
  ASSERT_EQ(records.size(), std::size(cases));
  for (std::size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i].Size, cases[i].Size) << "case " << i;
}

// ---- space ----------------------------------------------------------------------------------------

TEST(VirtualImageList, FreedSpaceIsReusedFirstFitAndTouchingBlocksMerge) {
  TLMVirtualImageList store("ILIST", true);
  // Ten pixels take 30 bytes, padded to 32, times 10 rows. The four slots then lie at 0, 320, 640
  // and 960.
  const auto picture = make_picture(10, 10, lm24RGB, false, 2);  // 320 bytes
  TLMImageSlot* slots[4];
  for (auto& slot : slots) slot = store.AddCopy(*picture);
  store.Delete(slots[1]);
  TLMImageSlot* refill = store.AddCopy(*picture);
  // The newest slot is the last record, hence back().
  EXPECT_EQ(saved_records(store).back().Offset, 320);  // the hole left by the second slot

  // Neither freed block of 320 bytes could hold the 480-byte picture alone, so offset 0 proves
  // that the two were joined.
  store.Delete(slots[0]);
  store.Delete(refill);  // touches the block at 0: together 640 bytes
  store.AddCopy(*make_picture(20, 8, lm24RGB, false, 3));  // 480 bytes fit only in the merged block
  EXPECT_EQ(saved_records(store).back().Offset, 0);
}

TEST(VirtualImageList, DeletingTheOnlySlotStartsTheStoreOver) {
  TLMVirtualImageList store("ILIST", true);
  for (int i = 0; i < 3; ++i) store.AddCopy(*make_picture(40, 40, lm24RGB, false, i));
  while (store.Count() > 0) store.Delete(store.SlotAt(0));
  // A format and size unlike the deleted pictures, so that old contents or old geometry would show
  // in the comparison.
  const auto fresh = make_picture(5, 5, lm8g, false, 4);
  TLMImageSlot* slot = store.AddCopy(*fresh);
  EXPECT_EQ(saved_records(store).at(0).Offset, 0);
  expect_same_picture(*read_back(store, slot), *fresh);
}

TEST(VirtualImageList, GrowsPastManyGrowthStepsAndForLargePictures) {
  TLMVirtualImageList store("ILIST", true);
  // With so low a limit the early slots are unmapped long before the final loop reads them, so
  // their contents must come back from the backing store.
  store.SetMappedLimit(1);
  std::vector<std::pair<TLMImageSlot*, std::unique_ptr<TLMBitmap>>> kept;
  // Small pictures cross several 256 KiB steps; one picture is larger than a step.
  for (int i = 0; i < 12; ++i) {
    // A small picture takes 360 * 120 = 43200 bytes, or 57601 with alpha. The one of side 400
    // takes 480000 for its rows alone, more than a 262144-byte step.
    const int side = i == 6 ? 400 : 120;
    auto picture = make_picture(side, side, lm24RGB, i % 2 == 0, 100 + i);
    // Every third picture, the large one included, goes through AddCopyDirect, so both ways of
    // adding share one space and must leave each other's data intact.
    TLMImageSlot* slot = i % 3 == 0 ? store.AddCopyDirect(*picture) : store.AddCopy(*picture);
    kept.emplace_back(slot, std::move(picture));
  }
  for (const auto& [slot, picture] : kept) expect_same_picture(*read_back(store, slot), *picture);
}

// ---- mapping --------------------------------------------------------------------------------------

TEST(VirtualImageList, LeastRecentlyUsedSlotIsTheOneUnmapped) {
  TLMVirtualImageList store("ILIST", true);
  store.SetMappedLimit(3);
  std::vector<TLMImageSlot*> slots;
  for (int i = 0; i < 4; ++i) slots.push_back(store.AddCopy(*make_picture(8, 8, lm24RGB, false, i)));
  EXPECT_EQ(store.MappedCount(), 4);  // the limit plus the one being mapped

  // Asking for the pixel pointer counts as a use. The order from oldest to newest changes from 0,
  // 1, 2, 3 to 1, 2, 3, 0.
  store.PixelData(slots[0]);  // slot 1 is now the least recently used
  slots.push_back(store.AddCopy(*make_picture(8, 8, lm24RGB, false, 9)));
  EXPECT_FALSE(store.IsMapped(slots[1]));
  for (int i : {0, 2, 3, 4}) EXPECT_TRUE(store.IsMapped(slots[i])) << i;

  // The IsMapped checks above must not count as uses. If they did, slot 0 would now be the oldest
  // and would be unmapped in place of slot 2.
  store.CopyToBitmap(slots[1], *std::make_unique<TLMBitmap>());  // maps it back, evicting slot 2
  EXPECT_TRUE(store.IsMapped(slots[1]));
  EXPECT_FALSE(store.IsMapped(slots[2]));
  EXPECT_EQ(store.MappedCount(), 4);
}

TEST(VirtualImageList, PicturesSurviveUnmappingInEveryFormat) {
  TLMVirtualImageList store("ILIST", true);  // default limit 10: twelve slots unmap the first ones
  std::vector<std::pair<TLMImageSlot*, std::unique_ptr<TLMBitmap>>> kept;
  // Ten formats, each without and with alpha, make 20 slots. A width of 13 leaves padding in the
  // rows of several formats, such as the one-bit and 8-bit ones.
  const TLMPixelFormat formats[] = {lm1g, lm8p, lm8g, lm16g, lm24RGB, lm32f, lmCMYK, lmRGB48, lmCIELab, lm32RGB};
  std::uint32_t seed = 10;
  for (const TLMPixelFormat format : formats) {
    for (const bool alpha : {false, true}) {
      auto picture = make_picture(13, 7, format, alpha, seed++);
      // The order in which the two arguments are evaluated does not matter: std::move is only a
      // cast, and the pointer is emptied when the pair is built, after AddCopy has returned.
      kept.emplace_back(store.AddCopy(*picture), std::move(picture));
    }
  }
  EXPECT_LE(store.MappedCount(), 11);
  // Has to be checked before the loop below, because reading a slot back maps it again.
  EXPECT_FALSE(store.IsMapped(kept.front().first));
  for (const auto& [slot, picture] : kept) {
    SCOPED_TRACE(static_cast<int>(picture->PixelFormat()));
    EXPECT_EQ(store.Width(slot), 13);
    EXPECT_EQ(store.PixelFormat(slot), picture->PixelFormat());
    expect_same_picture(*read_back(store, slot), *picture);
  }
}

TEST(VirtualImageList, CopyToBitmapReusesOrReallocatesTheTargetAndDropsItsAlpha) {
  TLMVirtualImageList store("ILIST", false);
  const auto picture = make_picture(6, 4, lm24RGB, false, 20);
  TLMImageSlot* slot = store.AddCopy(*picture);
  // The first target already has the slot's size and format, the second differs in both. Both
  // carry alpha that the slot lacks, and the comparison fails if it is still there afterwards.
  for (const auto& target : {make_picture(6, 4, lm24RGB, true, 21), make_picture(9, 9, lm8p, true, 22)}) {
    store.CopyToBitmap(slot, *target);
    expect_same_picture(*target, *picture);
  }
}

TEST(VirtualImageList, PictureIsKeptWhenNoBufferCanBeHad) {
  // Declared before the store and so destroyed after it. The block size limit is a process-wide
  // setting that other tests would otherwise meet.
  test::TStorageSettingsGuard guard;
  TLMVirtualImageList store("ILIST", true);
  const auto picture = make_picture(64, 64, lm24RGB, true, 23);
  // The slot needs 192 * 64 + 1 + 64 * 64 = 16385 bytes, far above this limit. The source picture
  // is made beforehand because it needs large buffers too.
  SetMaxStorageBlockSize(1024);  // no buffer for the slot, nor for a write block
  TLMImageSlot* slot = store.AddCopy(*picture);
  EXPECT_FALSE(store.IsMapped(slot));
  // Reading back needs buffers of more than 1024 bytes for the target bitmap, so the limit has to
  // go first.
  SetMaxStorageBlockSize(0);
  expect_same_picture(*read_back(store, slot), *picture);
}

// ---- checked-out bitmaps and updates -----------------------------------------------------------------

TEST(VirtualImageList, CheckedOutBitmapIsSharedCountedAndWrittenBackOnRequest) {
  TLMVirtualImageList store("ILIST", true);
  const auto picture = make_picture(8, 6, lm24RGB, false, 30);
  TLMImageSlot* slot = store.AddCopy(*picture);
  TLMBitmap* first = store.GetBitmap(slot);
  ASSERT_NE(first, nullptr);
  // A second request gives the same bitmap and adds a reference, so two releases are needed before
  // the slot counts as checked in.
  EXPECT_EQ(store.GetBitmap(slot), first);
  expect_same_picture(*first, *picture);
  EXPECT_TRUE(saved_records(store).at(0).CheckedOut);

  first->SetPixels24(0, 0, CreateRGB(1, 2, 3));
  store.ReleaseBitmap(first, false);  // one reference left, nothing written
  // CopyToBitmap reads the stored picture, not the checked-out bitmap, so the changed pixel stays
  // unseen until a release asks for it to be written.
  EXPECT_NE(read_back(store, slot)->Pixels24(0, 0), CreateRGB(1, 2, 3));
  // This gives up the last reference, so first is not used after it.
  store.ReleaseBitmap(first, true);
  EXPECT_EQ(read_back(store, slot)->Pixels24(0, 0), CreateRGB(1, 2, 3));
  EXPECT_FALSE(saved_records(store).at(0).CheckedOut);

  TLMBitmap stranger(2, 2, lm8g);
  store.ReleaseBitmap(&stranger, true);  // not from this store: ignored
  EXPECT_EQ(store.Width(slot), 8);
}

TEST(VirtualImageList, SizeReportedFromTheCheckedOutBitmapAndNewGeometryGetsNewSpace) {
  TLMVirtualImageList store("ILIST", true);
  TLMImageSlot* slot = store.AddCopy(*make_picture(8, 6, lm24RGB, false, 31));
  TLMImageSlot* after = store.AddCopy(*make_picture(8, 6, lm24RGB, false, 32));
  TLMBitmap* bitmap = store.GetBitmap(slot);
  // The old data takes 24 * 6 = 144 bytes, the new 640 + 768 + 1 + 640 = 2049. Written in place it
  // would run over the next slot, which is why that slot is compared at the end.
  const auto larger = make_picture(30, 20, lm8p, true, 33);
  bitmap->Assign(*larger);
  // The new size is reported while the bitmap is still checked out, before anything is written
  // back.
  EXPECT_EQ(store.Width(slot), 30);
  EXPECT_EQ(store.PixelFormat(slot), lm8p);
  store.ReleaseBitmapOf(slot, true);
  EXPECT_EQ(store.Height(slot), 20);
  EXPECT_EQ(store.OriginalWidth(slot), 8);  // still the size of the picture it was made from
  expect_same_picture(*read_back(store, slot), *larger);
  expect_same_picture(*read_back(store, after), *make_picture(8, 6, lm24RGB, false, 32));
}

TEST(VirtualImageList, DeletingACheckedOutSlotFreesItsBitmap) {
  TLMVirtualImageList store("ILIST", true);
  TLMImageSlot* slot = store.AddCopy(*make_picture(4, 4, lm24RGB, false, 34));
  TLMBitmap* bitmap = store.GetBitmap(slot);
  // One reference is still out here. From now on the pointer may be compared by the store but not
  // followed.
  store.Delete(slot);
  store.ReleaseBitmap(bitmap, true);  // already gone: must be ignored, not touched
  EXPECT_EQ(store.Count(), 0);
}

// ---- raw access -----------------------------------------------------------------------------------

TEST(VirtualImageList, RawPointersAddressRowsPaletteAndAlphaOfMappedAndCheckedOutSlots) {
  TLMVirtualImageList store("ILIST", true);
  const auto paletted = make_picture(5, 3, lm8p, true, 40);
  TLMImageSlot* slot = store.AddCopy(*paletted);
  // The first pass reads the mapped data, the second asks the same questions after the slot has
  // been checked out.
  for (const bool checkedOut : {false, true}) {
    SCOPED_TRACE(checkedOut);
    if (checkedOut) store.GetBitmap(slot);
    ASSERT_NE(store.PaletteData(slot), nullptr);
    EXPECT_EQ(store.PaletteData(slot)[7], paletted->GetPaletteColor(7));
    // A checked-out bitmap answers row pointers only when its rows form one bottom-up block.
    const auto* pixels = static_cast<const std::uint8_t*>(store.PixelData(slot));
    const std::uint8_t* alpha = store.AlphaData(slot);
    if (checkedOut && !pixels) continue;
    ASSERT_NE(pixels, nullptr);
    // Only the 5 pixel bytes of each 8-byte row are compared, not the padding. Row 2 is the lowest
    // of the three.
    EXPECT_EQ(std::memcmp(pixels, paletted->ScanLine(2), 5), 0);      // bottom row first
    EXPECT_EQ(std::memcmp(pixels + 8, paletted->ScanLine(1), 5), 0);  // 8-byte rows upwards
    ASSERT_NE(alpha, nullptr);
    EXPECT_EQ(std::memcmp(alpha, paletted->AlphaChannelOrNil()->ScanLine(2), 5), 0);
    EXPECT_EQ(std::memcmp(alpha + 8, paletted->AlphaChannelOrNil()->ScanLine(1), 5), 0);
  }
  auto opaque = make_picture(4, 4, lm24RGB, true, 41);
  // The channel exists, but it is opaque everywhere and marked full, so callers get null just as
  // for a picture without alpha.
  opaque->AlphaChannel().Fill(255);
  opaque->AlphaChannel().SetFull(true);
  TLMImageSlot* full = store.AddCopy(*opaque);
  TLMImageSlot* plain = store.AddCopy(*make_picture(4, 4, lm24RGB, false, 42));
  EXPECT_EQ(store.AlphaData(full), nullptr);
  EXPECT_EQ(store.AlphaData(plain), nullptr);
  EXPECT_EQ(store.PaletteData(plain), nullptr);
  EXPECT_EQ(store.PixelData(nullptr), nullptr);
}

// ---- keys and references ----------------------------------------------------------------------------

TEST(VirtualImageList, KeyHashOfTexts) {
  // The accented text is split before its last letter because a hex escape takes in every hex
  // digit that follows and would read 9Fe as one number.
  struct TCase {
    const char* Text;
    std::uint32_t Key;
  } const cases[] = {
      {"", 0},
      {"a", 0xA2D0B27C},
      {"ab", 0x12D8262A},
      {"abc", 0x1C94221B},
      {"abcd", 0xC49DAEC6},
      {"C:\\pics\\photo.jpg", 0x46E4392C},
      {"Gr\xC3\xBC\xC3\x9F" "e", 0x56C63B88},  // hashed over UTF-16 units
      {"abcdE", 0xEB68D308},
      {"abXYE", 0xEB68D308},  // units 3 and 4 of each group of four do not count
  };
  // Two different texts in the table share a key, so equal keys do not prove equal texts. The
  // values are fixed because keys are saved with the slots: a changed hash would no longer match
  // streams written earlier.
  for (const TCase& c : cases) EXPECT_EQ(TLMVirtualImageList::KeyOf(c.Text), c.Key) << c.Text;

  TLMVirtualImageList store("ICACHE", false);
  TLMImageSlot* slot = store.AddCopy(*make_picture(2, 2, lm8g, false, 50));
  store.SetKey(slot, "abc");
  EXPECT_EQ(store.Key(slot), 0x1C94221Bu);
  EXPECT_EQ(saved_records(store).at(0).Key, 0x1C94221Bu);
}

TEST(VirtualImageList, IndexesFollowCreationOrderAcrossDeletes) {
  TLMVirtualImageList store("ILIST", false);
  std::vector<TLMImageSlot*> slots;
  for (int i = 0; i < 4; ++i) slots.push_back(store.AddCopy(*make_picture(2, 2, lm8g, false, i)));
  store.Delete(slots[1]);
  // The order is now 0, 2, 3, so later slots move down one index while their pointers stay valid.
  // Index 3 is past the end and gives null.
  EXPECT_EQ(store.IndexOf(slots[3]), 2);
  EXPECT_EQ(store.SlotAt(1), slots[2]);
  EXPECT_EQ(store.SlotAt(3), nullptr);
  EXPECT_EQ(store.SlotAt(-1), nullptr);
  EXPECT_EQ(store.IndexOf(nullptr), -1);
}

// ---- persistent form ------------------------------------------------------------------------------

struct TFilledStore {
  std::unique_ptr<TLMVirtualImageList> Store = std::make_unique<TLMVirtualImageList>("ILIST", true);
  std::vector<std::unique_ptr<TLMBitmap>> Pictures;  // in slot order

  // Adds ten pictures, widths 20 to 29 and seeds 60 to 69, with alpha for 0, 3, 6 and 9. Eight
  // remain after the deletes; slot 4 ends at index 3 and slot 5 at index 4, which expect_loaded
  // relies on.
  TFilledStore() {
    const TLMPixelFormat formats[] = {lm24RGB, lm8p, lm1g, lm16g, lm32RGB};
    std::vector<TLMImageSlot*> slots;
    for (int i = 0; i < 10; ++i)
      slots.push_back(Store->AddCopy(*make_picture(20 + i, 10, formats[i % 5], i % 3 == 0, 60 + i)));
    // Holes in the backing store, a checked-out slot and set keys and original sizes.
    Store->Delete(slots[2]);
    Store->Delete(slots[7]);
    // The reference is deliberately left out, so the store is saved while one bitmap is checked
    // out.
    Store->GetBitmap(slots[4]);
    Store->SetKey(slots[5], "photo.jpg");
    Store->SetOriginalWidth(slots[5], 4000);
    Store->SetOriginalHeight(slots[5], 3000);
    // Rebuilds the pictures with the same formula as the adding loop. The two must be changed
    // together.
    for (int i = 0; i < 10; ++i)
      if (i != 2 && i != 7) Pictures.push_back(make_picture(20 + i, 10, formats[i % 5], i % 3 == 0, 60 + i));
  }
};

void expect_loaded(TLMVirtualImageList& loaded, const TFilledStore& source) {
  // Stops here on a wrong count, since the loop below uses the same index for Pictures.
  ASSERT_EQ(loaded.Count(), static_cast<int>(source.Pictures.size()));
  for (int i = 0; i < loaded.Count(); ++i) expect_same_picture(*read_back(loaded, loaded.SlotAt(i)), *source.Pictures[i]);
  TLMImageSlot* keyed = loaded.SlotAt(4);  // the sixth picture, after one deleted before it
  EXPECT_EQ(loaded.Key(keyed), TLMVirtualImageList::KeyOf("photo.jpg"));
  EXPECT_EQ(loaded.OriginalWidth(keyed), 4000);
  EXPECT_EQ(loaded.OriginalHeight(keyed), 3000);
  EXPECT_FALSE(saved_records(loaded).at(3).CheckedOut);  // the flag is not carried over
}

TEST(VirtualImageListStream, RoundTripReplacesTheSlotsOfTheLoadingStore) {
  TFilledStore source;
  TMemoryStream stream;
  ASSERT_TRUE(source.Store->SaveToStream(stream));
  TLMVirtualImageList loaded("ILIST", false);
  // A slot that the load must remove; if it stayed, the count would be 9 instead of 8.
  loaded.AddCopy(*make_picture(3, 3, lm8g, false, 1));
  // Writing left the position at the end of the stream.
  stream.SetPosition(0);
  ASSERT_TRUE(loaded.LoadFromStream(stream));
  expect_loaded(loaded, source);
  // The first record starts at 0, so the second offset equals the first size only when the gaps of
  // the source were not saved.
  EXPECT_EQ(saved_records(loaded).at(1).Offset, saved_records(loaded).at(0).Size);  // packed, no holes
}

TEST(VirtualImageListStream, CompressedRoundTripThroughDeflateStreams) {
  TFilledStore source;
  TMemoryStream plain, packed;
  source.Store->SaveToStream(plain);
  {
    TLMZCompressionStream deflate(packed);
    source.Store->SaveToStream(deflate);
    // The compressed data has to be complete before the trailer byte is appended to the same
    // stream.
    deflate.Finish();
  }
  const std::uint8_t trailer = 0x5A;
  packed.WriteBuffer(&trailer, 1);

  TLMVirtualImageList loaded("ILIST", true);
  packed.SetPosition(0);
  TLMZDecompressionStream inflate(packed);
  ASSERT_TRUE(loaded.LoadFromStream(inflate));
  expect_loaded(loaded, source);
  std::uint8_t afterwards = 0;
  inflate.Read(&afterwards, 1);  // drives the inflater to the end of the compressed data
  EXPECT_TRUE(inflate.AtEnd());
  // This reads the trailer only if the inflater leaves the underlying stream right behind its own
  // data, giving back whatever it had read ahead.
  packed.ReadBuffer(&afterwards, 1);
  EXPECT_EQ(afterwards, trailer);
}

TEST(VirtualImageListStream, RefusedStreamsLeaveTheStoreAsItWas) {
  TFilledStore source;
  TMemoryStream saved;
  source.Store->SaveToStream(saved);
  const auto bytes = std::vector<std::uint8_t>(saved.Bytes().begin(), saved.Bytes().end());
  // Overwrites a few bytes in a copy of the valid stream, so each such case differs from a
  // loadable one in a single field.
  auto with = [&bytes](std::size_t at, std::vector<std::uint8_t> patch) {
    auto changed = bytes;
    std::copy(patch.begin(), patch.end(), changed.begin() + static_cast<std::ptrdiff_t>(at));
    return changed;
  };
  const std::size_t firstRecord = 25;
  // In a record the width is at 36, the height at 40, the bit count at 44 and the format at 48.
  // The first picture takes 600 + 1 + 200 = 801 bytes, hex 321; setting the low byte to 1 makes it
  // 769. A count of zero or less is accepted with true, yet the present slots stay.
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Bytes;
    bool Result;
  } const cases[] = {
      {"other signature", with(4, {'X'}), false},
      {"signature length", with(0, {15}), false},
      {"stream shorter than a signature", {16, 0, 0, 0, 'V', 'I'}, false},
      {"count 0", with(21, {0, 0, 0, 0}), true},
      {"negative count", with(21, {0xFF, 0xFF, 0xFF, 0xFF}), true},
      {"size not matching the picture", with(firstRecord + 8, {1}), false},
      {"unknown pixel format", with(firstRecord + 48, {11}), false},
      {"bit count not the format's", with(firstRecord + 44, {8}), false},
      {"negative width", with(firstRecord + 36, {0xFF, 0xFF, 0xFF, 0xFF}), false},
      {"huge height", with(firstRecord + 40, {0xFF, 0xFF, 0xFF, 0x7F}), false},
  };
  TLMVirtualImageList store("ILIST", true);
  const auto kept = make_picture(7, 7, lm24RGB, true, 70);
  TLMImageSlot* slot = store.AddCopy(*kept);
  // All cases run against one store, so damage done by an earlier case would show in a later one.
  for (const TCase& c : cases) {
    TMemoryViewStream stream(c.Bytes);
    EXPECT_EQ(store.LoadFromStream(stream), c.Result) << c.Name;
    ASSERT_EQ(store.Count(), 1) << c.Name;
    ASSERT_EQ(store.SlotAt(0), slot) << c.Name;
  }
  // Length 30 ends 5 bytes into the first record; the other lacks just the last byte. The second
  // shows that the old slots may be replaced only once everything has been read. Data that ends
  // early throws instead of returning false.
  for (const std::size_t length : {std::size_t{30}, bytes.size() - 1}) {
    TMemoryViewStream truncated(bytes.data(), static_cast<std::int64_t>(length));
    EXPECT_THROW(store.LoadFromStream(truncated), EReadError) << length;
    ASSERT_EQ(store.SlotAt(0), slot);
  }
  expect_same_picture(*read_back(store, slot), *kept);
}

// ---- the temporary file ---------------------------------------------------------------------------

// Targets of the process's descriptors that are deleted files in folder named prefix-*.
TEST(VirtualImageListFile, NamedAfterTheStoreAndGoneWithIt) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  // Set before the store is made, so that its file goes to the scratch folder.
  GlobalSettings().TempDirectory = scratch.Path().string();
  {
    TLMVirtualImageList store("ICACHE", true);
    store.AddCopy(*make_picture(50, 50, lm24RGB, false, 80));
    EXPECT_TRUE(store.BackingFileName().starts_with((scratch.Path() / "ICACHE-").string()));
    // A file without a name lives on while a descriptor holds it open, so it is looked for among
    // the process's descriptors. The closing brace below destroys the store and with it the last
    // hold.
    EXPECT_EQ(test::UnnamedFilesHeld(getpid(), scratch.Path()).size(), 1u);
    EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));  // no name in the folder at any time
  }
  EXPECT_TRUE(test::UnnamedFilesHeld(getpid(), scratch.Path()).empty());
  EXPECT_TRUE(TLMVirtualImageList("ILIST", false).BackingFileName().empty());
}

// Kills and reaps the child when a test ends early, so no stray process outlives it.
class TChildProcess {
public:
  explicit TChildProcess(pid_t pid) : FPid(pid) {}
  // A copy would kill and reap the same process a second time.
  TChildProcess(const TChildProcess&) = delete;
  TChildProcess& operator=(const TChildProcess&) = delete;
  ~TChildProcess() {
    if (FPid > 0) Kill();
  }
  pid_t Pid() const { return FPid; }
  int Kill() {
    // SIGKILL cannot be caught, so no destructor runs in the child. Kill may be called only while
    // FPid is above 0, because process number 0 would address the caller's whole group.
    kill(FPid, SIGKILL);
    int status = 0;
    // Clearing FPid keeps the destructor from signalling a number that may belong to another
    // process once the child is reaped.
    waitpid(std::exchange(FPid, 0), &status, 0);
    return status;
  }

private:
  pid_t FPid;
};

TEST(VirtualImageListFile, GoneWhenTheProcessIsKilled) {
  test::TScratchDir scratch;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  // The child leaves only through _exit or the signal, so its copy of scratch is never destroyed
  // and the folder remains for the parent to check.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    GlobalSettings().TempDirectory = scratch.Path().string();
    TLMVirtualImageList store("ILIST", true);
    for (int i = 0; i < 20; ++i) store.AddCopy(*make_picture(100, 100, lm24RGB, false, i));
    const char byte = 1;
    // The byte tells the parent that the store is filled. Without it the parent could look before
    // the file exists.
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    for (;;) pause();
  }
  // Made before the next assertion, which may return from the test.
  TChildProcess child(pid);
  // With the parent's write end closed, the read below ends with 0 if the child dies early,
  // instead of waiting forever.
  close(ready[1]);
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  // While it runs the child holds its store's file, which has no name left in the folder.
  EXPECT_EQ(test::UnnamedFilesHeld(child.Pid(), scratch.Path()).size(), 1u);
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
  EXPECT_TRUE(WIFSIGNALED(child.Kill()));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.Path()));
}

TEST(VirtualImageListFile, KeepsPicturesInMemoryWhenNoFileCanBeCreated) {
  test::TStorageSettingsGuard guard;
  test::TScratchDir scratch;
  // The folder is never created, so no file can be made in it.
  GlobalSettings().TempDirectory = (scratch.Path() / "missing").string();
  TLMVirtualImageList store("ILIST", true);
  const auto picture = make_picture(30, 30, lm24RGB, true, 90);
  TLMImageSlot* slot = store.AddCopy(*picture);
  // Together with the first picture this makes 16 slots, above the default limit of 10. With no
  // file to go back to, the first picture has to survive in memory.
  for (int i = 0; i < 15; ++i) store.AddCopy(*make_picture(30, 30, lm8g, false, i));
  EXPECT_TRUE(store.BackingFileName().empty());
  expect_same_picture(*read_back(store, slot), *picture);
}

// ---- two threads ----------------------------------------------------------------------------------

TEST(VirtualImageListThreads, TwoThreadsStoringAndFetchingStayConsistent) {
  TLMVirtualImageList store("ILIST", true);
  store.SetMappedLimit(2);  // constant unmapping across both threads
  struct TKept {
    TLMImageSlot* Slot;
    int Width;
    std::uint32_t Seed;
  };
  // Each thread uses only its own element of kept and mismatches, so these need no lock. The store
  // is the only thing both threads change.
  std::vector<TKept> kept[2];
  int mismatches[2] = {0, 0};
  auto work = [&](int thread) {
    std::mt19937 random(static_cast<std::uint32_t>(thread));
    auto& mine = kept[thread];
    for (int i = 0; i < 150; ++i) {
      // 100000 is even, so the seed is odd or even just as i is. That is why the alpha choice can
      // later be worked out from the seed alone.
      const std::uint32_t seed = thread * 100000u + static_cast<std::uint32_t>(i);
      const int width = 12 + static_cast<int>(random() % 20);
      const auto picture = make_picture(width, 9, lm24RGB, i % 2 == 0, seed);
      mine.push_back({i % 4 == 0 ? store.AddCopyDirect(*picture) : store.AddCopy(*picture), width, seed});
      // The new entry was added first, so the list is never empty here. The reference holds until
      // the next push_back, in the following round.
      TKept& pick = mine[random() % mine.size()];
      const auto expected = make_picture(pick.Width, 9, lm24RGB, pick.Seed % 2 == 0, pick.Seed);
      switch (random() % 4) {
        case 0: {
          const auto actual = read_back(store, pick.Slot);
          // The width is tested first, so that the row comparison is skipped when the sizes
          // differ.
          mismatches[thread] += actual->Width() != pick.Width ||
                                std::memcmp(actual->ScanLine(3), expected->ScanLine(3), pick.Width * 3) != 0;
          break;
        }
        case 1: {
          TLMBitmap* bitmap = store.GetBitmap(pick.Slot);
          mismatches[thread] += std::memcmp(bitmap->ScanLine(5), expected->ScanLine(5), pick.Width * 3) != 0;
          // Writes the unchanged picture back, which must leave the slot as it was even while the
          // other thread forces unmapping.
          store.ReleaseBitmap(bitmap, true);
          break;
        }
        case 2: {  // a new size moves the slot to new space
          // The stored width has to follow the slot, since later rounds and the final check build
          // the expected picture from it. The seed, and with it the alpha choice, stays.
          pick.Width = 12 + static_cast<int>(random() % 20);
          store.UpdateFromBitmap(pick.Slot, *make_picture(pick.Width, 9, lm24RGB, pick.Seed % 2 == 0, pick.Seed));
          break;
        }
        default:
          store.Delete(pick.Slot);
          // Fills the gap with the last entry instead of shifting the rest. If pick is itself the
          // last, it is assigned to itself, which changes nothing.
          pick = mine.back();
          mine.pop_back();
      }
    }
  };
  // The threads run copies of work that refer to local variables here, so both must be joined
  // before those are read or go out of scope.
  std::thread first(work, 0), second(work, 1);
  first.join();
  second.join();
  EXPECT_EQ(mismatches[0] + mismatches[1], 0);
  EXPECT_EQ(store.Count(), static_cast<int>(kept[0].size() + kept[1].size()));
  // Compares whole pictures, alpha included, whereas the threads looked at single rows only.
  for (const auto& mine : kept) {
    for (const TKept& k : mine)
      expect_same_picture(*read_back(store, k.Slot), *make_picture(k.Width, 9, lm24RGB, k.Seed % 2 == 0, k.Seed));
  }
}

}  // namespace
}  // namespace lumora
