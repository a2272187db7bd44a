// The multi-page PCX container: pages written one at a time into one stream (appended, inserted,
// the index limited), every page read back with its index and the page count, the page table's
// layout, tables that point outside the data or into themselves, and the way through the load and
// save dispatcher: files, frame counts and parameters-only reads.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codecs/dcxfilt.h"
#include "io/lmdetect.h"
#include "io/lmsignatures.h"
#include "io/lumoraio.h"
#include "platform/bytereader.h"
#include "tests/codecs/codectesting.h"
#include "tests/io/bytebuilder.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using namespace test;
using enum TLMPixelFormat;

// Three pages that differ in size and content.
std::vector<std::unique_ptr<TLMBitmap>> three_pages() {
  std::vector<std::unique_ptr<TLMBitmap>> pages;
  pages.push_back(PatternImage(lm24RGB, 7, 5));
  pages.push_back(PatternImage(lm8g, 9, 4));
  pages.push_back(PatternImage(lm24RGB, 3, 11));
  return pages;
}

// Saves image as page `index` into the container that stream holds.
TCodecWrite insert_page(TMemoryStream& stream, TLMBitmap& image, int index) {
  TCodecWrite result;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TIOParams params;
  params.SetImageIndex(index);
  stream.SetPosition(0);
  WriteDcxStream(stream, image, params, progress);
  result.Aborting = aborting;
  result.Failure = progress.Failure();
  result.Bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
  return result;
}

TCodecRead read_page(std::span<const std::uint8_t> bytes, int index) {
  return ReadThroughCodec(fiDCX, bytes, [index](TIOParams& params) { params.SetImageIndex(index); });
}

void expect_same(const TCodecRead& read, const TLMBitmap& image, const std::string& what) {
  ASSERT_FALSE(read.Aborting) << what << ": " << read.Failure.Text();
  EXPECT_EQ(CompareRgba(RgbaOf(*read.Bitmap), RgbaOf(image)).First, "") << what;
}

TEST(Dcx, PagesAppendedOneByOneReadBackByIndex) {
  const auto pages = three_pages();
  TMemoryStream stream;
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(insert_page(stream, *pages[i], i).Aborting) << i;
  const std::span<const std::uint8_t> bytes = stream.Bytes();
  // The identifier, three offsets and the zero entry, then the pages.
  EXPECT_EQ(LoadU32LE(bytes.data()), 987654321u);
  EXPECT_EQ(LoadU32LE(bytes.data() + 4), 20u);
  EXPECT_EQ(LoadU32LE(bytes.data() + 16), 0u);
  EXPECT_EQ(bytes[20], 10);  // a PCX header
  stream.SetPosition(0);
  EXPECT_EQ(CountDcxPages(stream), 3);
  for (int i = 0; i < 3; ++i) {
    const TCodecRead read = read_page(bytes, i);
    expect_same(read, *pages[i], "page " + std::to_string(i));
    EXPECT_EQ(read.Params->ImageIndex(), i);
    EXPECT_EQ(read.Params->ImageCount(), 3);
  }
  // An index beyond the pages reads the last one and says so.
  const TCodecRead beyond = read_page(bytes, 7);
  expect_same(beyond, *pages[2], "page 7");
  EXPECT_EQ(beyond.Params->ImageIndex(), 2);
  EXPECT_EQ(beyond.Params->ImageCount(), 3);
  EXPECT_EQ(read_page(bytes, -3).Params->ImageIndex(), 0);
}

TEST(Dcx, PagesInsertAtTheirIndex) {
  const auto pages = three_pages();
  TMemoryStream stream;
  ASSERT_FALSE(insert_page(stream, *pages[2], 0).Aborting);
  ASSERT_FALSE(insert_page(stream, *pages[0], 0).Aborting);   // before the first
  ASSERT_FALSE(insert_page(stream, *pages[1], 1).Aborting);   // between the two
  const auto fourth = PatternImage(lm1g, 17, 3);
  ASSERT_FALSE(insert_page(stream, *fourth, 99).Aborting);    // beyond the end: appended
  stream.SetPosition(0);
  ASSERT_EQ(CountDcxPages(stream), 4);
  for (int i = 0; i < 3; ++i) expect_same(read_page(stream.Bytes(), i), *pages[i], "page " + std::to_string(i));
  expect_same(read_page(stream.Bytes(), 3), *fourth, "page 3");
}

TEST(Dcx, DamagedPageTablesAreRefused) {
  const auto pages = three_pages();
  TMemoryStream stream;
  ASSERT_FALSE(insert_page(stream, *pages[0], 0).Aborting);
  const std::vector<std::uint8_t> good(stream.Bytes().begin(), stream.Bytes().end());
  const std::vector<std::uint8_t> page(good.begin() + 12, good.end());
  // The identifier, the entries given and the page after them.
  const auto container = [&page](std::vector<std::uint32_t> entries) {
    TBytes bytes;
    bytes.U32LE(987654321);
    for (const std::uint32_t entry : entries) bytes.U32LE(entry);
    return bytes.Append(page).Vector();
  };
  const auto size = static_cast<std::uint32_t>(good.size());
  struct TCase {
    const char* What;
    std::vector<std::uint8_t> Bytes;
  };
  const TCase cases[] = {
      {"a page past the end", container({size + 10, 0})},
      {"a page at the end", container({size, 0})},
      {"a page inside the identifier", container({16, 2, 0})},
      {"a page inside its own table entry", container({6, 0})},
      {"a second page inside the table", container({16, 8, 0})},
      {"no pages", container({0, 0})},
      {"no identifier", [&] { auto b = good; b[0] ^= 1; return b; }()},
  };
  for (const TCase& c : cases) {
    const TCodecRead read = read_page(c.Bytes, 0);
    EXPECT_TRUE(read.Aborting) << c.What;
    EXPECT_EQ(read.Failure.Reason, TLMFailure::BadHeader) << c.What << ": " << read.Failure.Text();
    EXPECT_TRUE(read.Bitmap->IsEmpty()) << c.What;
    // Nothing is inserted into such a file, and it stays as it was.
    TMemoryStream damaged;
    damaged.WriteBuffer(c.Bytes);
    const TCodecWrite write = insert_page(damaged, *pages[1], 1);
    EXPECT_TRUE(write.Aborting) << c.What;
    EXPECT_EQ(write.Bytes, c.Bytes) << c.What;
  }
}

TEST(Dcx, AFullTableTakesNoMorePages) {
  const auto pages = three_pages();
  TMemoryStream single;
  ASSERT_FALSE(insert_page(single, *pages[0], 0).Aborting);
  // 1024 entries, every one pointing at the same page after the table.
  TBytes full;
  full.U32LE(987654321);
  for (int i = 0; i < 1024; ++i) full.U32LE(4 + 4 * 1024);
  full.Append(std::vector<std::uint8_t>(single.Bytes().begin() + 12, single.Bytes().end()));
  ASSERT_FALSE(read_page(full.Vector(), 1023).Aborting);
  TMemoryStream stream;
  stream.WriteBuffer(full.Vector());
  const TCodecWrite write = insert_page(stream, *pages[1], 0);
  EXPECT_TRUE(write.Aborting);
  EXPECT_EQ(write.Failure.Reason, TLMFailure::Unsupported);
  EXPECT_EQ(write.Bytes, full.Vector());
}

TEST(Dcx, FilesThroughTheDispatcher) {
  const TScratchDir scratch;
  const auto pages = three_pages();
  TMemoryStream stream;
  for (int i = 0; i < 3; ++i) insert_page(stream, *pages[i], i);
  const std::string path = scratch.File("pages.dcx");
  stream.SaveToFile(path);
  EXPECT_EQ(DetectFileFormat(path, TFormatDetectMode::dmContentOnly), fiDCX);
  EXPECT_EQ(CountFileFrames(path), 3);
  TLMBitmap second;
  TIOParams params;
  params.SetImageIndex(1);
  ASSERT_TRUE(second.Read(path, &params));
  EXPECT_EQ(second.LastFileType(), fiDCX);
  EXPECT_EQ(CompareRgba(RgbaOf(second), RgbaOf(*pages[1])).First, "");
  TLumoraIO io;
  ASSERT_TRUE(io.ParamsFromFile(path, true));
  EXPECT_EQ(io.Params().ImageCount(), 3);
  EXPECT_EQ(io.Params().Width, 7);
  io.Params().SetImageIndex(2);  // the record of another page
  ASSERT_TRUE(io.ParamsFromFile(path, true));
  EXPECT_EQ(io.Params().Width, 3);
  EXPECT_EQ(io.Params().ImageIndex(), 2);
  // Saving to a file makes a new single-page file.
  TLumoraIO saver(*pages[2]);
  saver.SaveToFile(path, fiUnknown);
  ASSERT_FALSE(saver.Aborting());
  EXPECT_EQ(CountFileFrames(path), 1);
  TLMBitmap only;
  ASSERT_TRUE(only.Read(path));
  EXPECT_EQ(CompareRgba(RgbaOf(only), RgbaOf(*pages[2])).First, "");
}

}  // namespace
}  // namespace lumora
