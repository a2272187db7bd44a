// The snapshot's persistent form without a view: what the writer wrote the reader gives back in
// every form, and every cut-short snapshot (plain and deflated, with parameters) is refused, by an
// answer or a stream error, without leaking what the nested parameter record's inflater held.
#include "io/lmsnapshot.h"

#include <gtest/gtest.h>

#include <vector>

#include "image/lmimagelist.h"
#include "image/lmxbitmaps.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {
namespace {

std::vector<std::uint8_t> write_snapshot(bool compressed) {
  TLMVirtualImageList stored("S", false), display("D", false);
  TLMBitmap picture(6, 4, TLMPixelFormat::lm24RGB);
  picture.Fill(200.0);
  stored.AddCopy(picture);
  display.AddCopy(picture);
  TMemoryStream stream;
  TLMSnapshotWriter writer(stream, compressed);
  writer.WriteSettings({.ThumbWidth = 100, .ThumbHeight = 90, .UpperGap = 1, .BottomGap = 2, .LeftGap = 3,
                        .RightGap = -1, .SideGap = 5, .TextMargin = 4, .StoreType = 2});
  writer.Body().WriteBuffer("data", 4);
  writer.WriteStores(stored, &display);
  writer.WriteEntryCount(1);
  TLMSnapshotEntry entry;
  entry.StoredSlot = 0;
  entry.DisplaySlot = 0;
  entry.FileName = "名前.jpg";
  entry.BottomText = "bottom";
  entry.Metadata = "{}";
  TIOParams params;
  params.JpegQuality = 33;
  writer.WriteEntry(entry, &params);
  writer.Finish();
  const auto* data = static_cast<const std::uint8_t*>(stream.Memory());
  return {data, data + stream.Size()};
}

// Reads the whole snapshot; false when it was refused by an answer.
bool read_snapshot(const std::vector<std::uint8_t>& bytes, TLMSnapshotEntry& entry, TLMSnapshotSettings& settings) {
  TMemoryViewStream stream(bytes);
  TLMSnapshotReader reader(stream);
  if (!reader.ReadSignature() || !reader.ReadVersion()) return false;
  reader.BeginBody();
  settings = reader.ReadSettings();
  char data[4];
  reader.Body().ReadBuffer(data, 4);
  TLMVirtualImageList stored("S", false), display("D", false);
  if (!reader.ReadStores(stored, display) || reader.ReadEntryCount() != 1) return false;
  return reader.ReadEntry(entry) && stored.Count() == 1 && display.Count() == 1;
}

TEST(Snapshot, ReadsBackWhatWasWrittenAndRefusesEveryCutShortForm) {
  for (const bool compressed : {false, true}) {
    SCOPED_TRACE(compressed ? "deflated" : "plain");
    const auto bytes = write_snapshot(compressed);
    TLMSnapshotEntry entry;
    TLMSnapshotSettings settings;
    ASSERT_TRUE(read_snapshot(bytes, entry, settings));
    EXPECT_EQ(settings.ThumbWidth, 100);
    EXPECT_EQ(settings.SideGap, 5);
    EXPECT_EQ(settings.StoreType, 2);
    EXPECT_EQ(entry.FileName, "名前.jpg");
    EXPECT_EQ(entry.BottomText, "bottom");
    EXPECT_EQ(entry.DisplaySlot, 0);
    ASSERT_NE(entry.Params, nullptr);
    EXPECT_EQ(entry.Params->JpegQuality, 33);
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      const std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
      bool refused = true;
      try {
        refused = !read_snapshot(cut, entry, settings);
      } catch (const Exception&) {
        // a stream error is a refusal too
      }
      EXPECT_TRUE(refused) << length;
    }
  }
}

}  // namespace
}  // namespace lumora
