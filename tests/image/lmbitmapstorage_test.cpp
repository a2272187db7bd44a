// Storage layer: the tagged allocator and its refusals, aligned blocks, the segment rule with its
// doubling and give-up points, file-buffer views (write-back, write-only views never read), copies
// that must see pending views, and the default MinFileSize rule.
#include "image/lmbitmapstorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

TEST(TaggedAlloc, SizeRuleAlignmentAndRefusals) {
  test::TStorageSettingsGuard guard;
  struct TCase {
    bool forceGlobal;
    std::int64_t size;
  };
  for (const TCase c : {TCase{false, 1}, TCase{false, kLargeBlockSize},
                        TCase{false, kLargeBlockSize + 1}, TCase{true, 100}, TCase{false, 0}}) {
    SCOPED_TRACE(c.size);
    void* block = TaggedAlloc(c.forceGlobal, c.size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 16, 0u);
    if (c.forceGlobal || c.size > kLargeBlockSize) {  // page allocator: zero-filled
      const auto* bytes = static_cast<const std::uint8_t*>(block);
      EXPECT_TRUE(std::all_of(bytes, bytes + c.size, [](std::uint8_t b) { return b == 0; }));
    }
    std::memset(block, 0x5A, static_cast<std::size_t>(c.size));
    TaggedFree(block);
  }
  TaggedFree(nullptr);
  EXPECT_EQ(TaggedAlloc(false, -1), nullptr);
  EXPECT_EQ(TaggedAlloc(false, INT64_MAX), nullptr);
  SetMaxStorageBlockSize(1000);
  EXPECT_EQ(TaggedAlloc(false, 1001), nullptr);
  void* fits = TaggedAlloc(false, 1000);
  EXPECT_NE(fits, nullptr);
  TaggedFree(fits);
}

TEST(TLMMemoryBlock, EveryKindIsAlignedTo64AndMovable) {
  for (const TLMMemoryKind kind :
       {TLMMemoryKind::lmmkHeap, TLMMemoryKind::lmmkGlobal, TLMMemoryKind::lmmkTagged}) {
    TLMMemoryBlock block;
    ASSERT_TRUE(block.Allocate(kind, 3000));
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block.Data()) % 64, 0u);
    std::memset(block.Data(), 1, 3000);
    TLMMemoryBlock moved = std::move(block);
    EXPECT_TRUE(block.Empty());
    EXPECT_FALSE(moved.Empty());
  }
  TLMMemoryBlock block;
  EXPECT_FALSE(block.Allocate(TLMMemoryKind::lmmkTagged, INT64_MAX));
  EXPECT_TRUE(block.Empty());
}

TEST(TLMSegmentedMemory, StartsWithFourDoublesAndGivesUpBelowTenMiB) {
  test::TStorageSettingsGuard guard;
  TLMSegmentedMemory segments;

  // 1000 rows of 3000 bytes: 4 segments of 250 rows fit under a 1 MB block limit.
  SetMaxStorageBlockSize(1'000'000);
  ASSERT_TRUE(segments.Allocate(3000, 1000));
  EXPECT_EQ(segments.SegmentCount(), 4);
  EXPECT_EQ(segments.SegmentRows(), 250);
  for (int row = 0; row < 1000; ++row) std::memset(segments.Row(row), row % 251, 3000);
  for (int row = 0; row < 1000; ++row) {
    ASSERT_EQ(segments.Row(row)[0], row % 251) << row;
    ASSERT_EQ(segments.Row(row)[2999], row % 251) << row;
  }

  // 4 segments do not fit and 8 would be below 10 MiB each: give up.
  SetMaxStorageBlockSize(500'000);
  EXPECT_FALSE(segments.Allocate(3000, 1000));
  EXPECT_TRUE(segments.Empty());

  // Large rows: 4 segments of 25 MB fail, 8 of 12.5 MB (above 10 MiB) succeed.
  SetMaxStorageBlockSize(20'000'000);
  ASSERT_TRUE(segments.Allocate(100'000, 1000));
  EXPECT_EQ(segments.SegmentCount(), 8);
  EXPECT_EQ(segments.SegmentRows(), 125);

  EXPECT_FALSE(segments.Allocate(0, 10));
  EXPECT_FALSE(segments.Allocate(10, 0));
}

class TLMFileBufferTest : public ::testing::Test {
protected:
  void SetUp() override { GlobalSettings().TempDirectory = FScratch.Path().string(); }
  bool ScratchIsEmpty() const { return std::filesystem::is_empty(FScratch.Path()); }

  test::TStorageSettingsGuard FGuard;
  test::TScratchDir FScratch;
};

TEST_F(TLMFileBufferTest, ViewsWriteBackOnlyWithWriteAccess) {
  TLMFileBuffer buffer;
  ASSERT_TRUE(buffer.AllocateFile("IMG", true, 64));
  EXPECT_EQ(buffer.Size(), 64);
  EXPECT_EQ(buffer.FileName().rfind(FScratch.Path().string(), 0), 0u);
  EXPECT_TRUE(ScratchIsEmpty());  // unlinked at creation: nothing to leave behind

  auto* view = static_cast<std::uint8_t*>(buffer.Map(lmaReadWrite, 8, 16));
  ASSERT_NE(view, nullptr);
  std::memset(view, 0x11, 16);
  auto* readOnly = static_cast<std::uint8_t*>(buffer.Map(lmaRead, 8, 16));
  EXPECT_EQ(readOnly[0], 0);  // a view is a copy: unmapped changes are not in the file yet
  std::memset(readOnly, 0x22, 16);
  buffer.Unmap(readOnly);  // read-only: discarded
  buffer.Unmap(view);
  buffer.Unmap(nullptr);
  EXPECT_EQ(buffer.ViewCount(), 0);

  auto* check = static_cast<std::uint8_t*>(buffer.Map(lmaRead, 0, 64));
  EXPECT_EQ(check[7], 0);
  EXPECT_EQ(check[8], 0x11);
  EXPECT_EQ(check[23], 0x11);
  EXPECT_EQ(check[24], 0);
  buffer.UnmapAll();
}

TEST_F(TLMFileBufferTest, WriteOnlyViewIsNotReadAndReplacesTheRange) {
  // Views above 1 MiB come from fresh zero pages, so content read from the file would show.
  constexpr std::int64_t kSize = 2 << 20;
  TLMFileBuffer buffer;
  ASSERT_TRUE(buffer.AllocateFile("IMG", true, kSize));
  std::vector<std::uint8_t> pattern(kSize, 0xAB);
  buffer.Write(pattern.data(), 0, kSize);

  auto* view = static_cast<std::uint8_t*>(buffer.Map(lmaWrite, 0, kSize));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::count(view, view + kSize, 0xAB), 0);
  std::memset(view, 0x3C, kSize);
  buffer.Unmap(view);

  auto* back = static_cast<std::uint8_t*>(buffer.Map(lmaRead, 0, kSize));
  EXPECT_EQ(std::count(back, back + kSize, 0x3C), kSize);
  buffer.Unmap(back);
}

TEST_F(TLMFileBufferTest, CopiesFlushPendingViewsAndCrossChunks) {
  constexpr std::int64_t kSize = 3 * (1 << 20) + 5;
  TLMFileBuffer source, dest, unallocated;
  ASSERT_TRUE(source.AllocateFile("A", true, kSize));
  ASSERT_TRUE(dest.AllocateFile("B", false, kSize));  // memory-stream variant
  auto* tail = static_cast<std::uint8_t*>(source.Map(lmaReadWrite, kSize - 10, 10));
  std::memset(tail, 0x77, 10);  // still mapped when the copy starts

  source.CopyTo(dest, kSize - 20, 20);
  auto* copied = static_cast<std::uint8_t*>(dest.Map(lmaRead, kSize - 20, 20));
  EXPECT_EQ(copied[9], 0);
  EXPECT_EQ(copied[10], 0x77);
  EXPECT_EQ(copied[19], 0x77);
  dest.UnmapAll();

  TMemoryStream whole;
  source.CopyToStream(whole, 0, 0);
  EXPECT_EQ(whole.Size(), kSize);
  EXPECT_EQ(whole.Memory()[kSize - 1], 0x77);
  EXPECT_EQ(whole.Memory()[kSize - 11], 0);

  source.CopyTo(unallocated, 0, 10);  // nothing happens without both buffers
  EXPECT_FALSE(unallocated.IsAllocated());
  EXPECT_EQ(unallocated.Map(lmaRead, 0, 10), nullptr);
}

TEST_F(TLMFileBufferTest, FailsCleanlyWithoutAUsableDirectory) {
  GlobalSettings().TempDirectory = FScratch.File("missing");
  TLMFileBuffer buffer;
  EXPECT_FALSE(buffer.AllocateFile("IMG", true, 100));
  EXPECT_FALSE(buffer.IsAllocated());
  EXPECT_FALSE(buffer.AllocateFile("IMG", true, -1));
  EXPECT_TRUE(buffer.AllocateFile("IMG", false, 100));  // a memory stream needs no directory
  buffer.Deallocate();
  EXPECT_FALSE(buffer.IsAllocated());
}

TEST(DefaultMinFileSize, SettingElsePhysicalMemoryElse32MiB) {
  struct TCase {
    std::int64_t setting;
    std::uint64_t memory;
    std::int64_t expected;
  };
  for (const TCase c : {TCase{-1, 0, 33554432}, TCase{-1, 11000, 10000}, TCase{0, 8000000000, 0},
                        TCase{500, 0, 500}}) {
    EXPECT_EQ(DefaultMinFileSizeFor(c.setting, c.memory), c.expected)
        << c.setting << " " << c.memory;
  }
}

}  // namespace
}  // namespace lumora
