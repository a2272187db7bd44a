// The thumbnail view's snapshots: a round trip in every form (plain and compressed, with and
// without display pictures and parameters, through streams and files) restores the settings,
// pictures and records at once without asking for a picture; an empty view; the caller's data;
// hand-made version-1 and version-2 snapshots; and hostile snapshots (other files, every truncation, flipped
// bytes, entries sharing a slot), which leave the view cleared and answer false.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/lmdictionary.h"
#include "image/lmimagelist.h"
#include "io/lmpersist.h"
#include "io/lmsnapshot.h"
#include "platform/streams.h"
#include "tests/support/testsupport.h"
#include "views/lmmview.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

std::unique_ptr<TLumoraMView> shown_view() {
  auto view = std::make_unique<TLumoraMView>();
  view->resize(602, 402);
  view->show();
  return view;
}

TRGB colour_of(int index) {
  return CreateRGB(static_cast<std::uint8_t>(40 * index), 200, static_cast<std::uint8_t>(255 - 30 * index));
}

TColor color_of(TRGB rgb) { return RGBColor(rgb.r, rgb.g, rgb.b); }

// Entries of every identity and field, each with a stored picture of its own colour and size, and
// (after a paint) their display pictures.
void fill(TLumoraMView& view) {
  view.SetThumbWidth(120);
  view.SetThumbHeight(110);
  view.SetUpperGap(3);
  view.SetBottomGap(5);
  view.SetLeftGap(2);
  view.SetRightGap(7);
  view.SetSideGap(1);
  view.SetTextMargin(4);
  for (int i = 0; i < 4; ++i) {
    const int index = view.AppendImage();
    if (i % 2 == 0) {
      view.SetImageID(index, 100 + i);
    } else {
      view.SetImageFileName(index, "/pictures/ünïcode " + std::to_string(i) + ".jpg");
    }
    TLMBitmap picture(60 + 10 * i, 40 + 5 * i, lm24RGB);
    picture.Fill(static_cast<double>(color_of(colour_of(i))));
    view.SetImageEx(index, &picture);
    view.SetImageBottomText(index, "bottom " + std::to_string(i));
    view.SetImageTopText(index, i == 1 ? "top" : "");
    view.SetImageInfoText(index, "info");
    view.SetImageDelayTime(index, 12.5 * i);
    view.SetChecked(index, i == 2);
    view.SetImageBackground(index, RGBColor(1, 2, static_cast<std::uint8_t>(i)));
    view.Entries().ImageInfo(index)->Tag = 7 * i;
    view.Entries().ImageMetadata(index)->InsertString("camera", "model " + std::to_string(i));
    view.Entries().ImageParams(index)->JpegQuality = 50 + i;
  }
  view.SetStoreType(TLMStoreType::lmtThumb);  // after storing: the pictures keep their sizes
  TLMBitmap painted;
  view.PaintTo(painted);  // makes the display pictures
}

bool has_display_picture(TLumoraMView& view, int index) {
  const std::lock_guard lock(view.LoadingLock());
  return view.Entries().ImageInfo(index)->CacheHandle != nullptr;
}

// What a snapshot must bring back of the view filled above.
void expect_filled(TLumoraMView& view, bool displayPictures, bool params) {
  EXPECT_EQ(view.ThumbWidth(), 120);
  EXPECT_EQ(view.ThumbHeight(), 110);
  EXPECT_EQ(view.UpperGap(), 3);
  EXPECT_EQ(view.BottomGap(), 5);
  EXPECT_EQ(view.LeftGap(), 2);
  EXPECT_EQ(view.RightGap(), 7);
  EXPECT_EQ(view.SideGap(), 1);
  EXPECT_EQ(view.TextMargin(), 4);
  EXPECT_EQ(view.StoreType(), TLMStoreType::lmtThumb);
  ASSERT_EQ(view.ImageCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    if (i % 2 == 0) {
      EXPECT_EQ(view.ImageID(i), 100 + i);
      EXPECT_EQ(view.ImageFileName(i), "");
    } else {
      EXPECT_EQ(view.ImageID(i), -1);
      EXPECT_EQ(view.ImageFileName(i), "/pictures/ünïcode " + std::to_string(i) + ".jpg");
    }
    EXPECT_EQ(view.ImageBottomText(i), "bottom " + std::to_string(i));
    EXPECT_EQ(view.ImageTopText(i), i == 1 ? "top" : "");
    EXPECT_EQ(view.ImageInfoText(i), "info");
    EXPECT_EQ(view.ImageDelayTime(i), 12.5 * i);
    EXPECT_EQ(view.Checked(i), i == 2);
    EXPECT_EQ(view.ImageBackground(i), RGBColor(1, 2, static_cast<std::uint8_t>(i)));
    EXPECT_EQ(view.Entries().ImageInfo(i)->Tag, 7 * i);
    EXPECT_EQ(view.Entries().ImageMetadata(i)->GetString("camera"), "model " + std::to_string(i));
    EXPECT_EQ(view.Entries().ImageParams(i)->JpegQuality, params ? 50 + i : 80);
    EXPECT_EQ(has_display_picture(view, i), displayPictures);
    EXPECT_EQ(view.ImageOriginalWidth(i), 60 + 10 * i);
    TLMBitmap* picture = view.GetImage(i);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->Width(), 60 + 10 * i);
    EXPECT_EQ(picture->Height(), 40 + 5 * i);
    EXPECT_EQ(picture->Pixels24(3, 3), colour_of(i));
    view.Entries().ReleaseBitmap(i, false);
  }
}

std::vector<std::uint8_t> bytes_of(TMemoryStream& stream) {
  const auto* data = static_cast<const std::uint8_t*>(stream.Memory());
  return {data, data + stream.Size()};
}

std::vector<std::uint8_t> snapshot_of(TLumoraMView& view, bool displayCache, bool params, bool compressed) {
  TMemoryStream stream;
  view.SaveSnapshot(stream, displayCache, params, compressed);
  return bytes_of(stream);
}

bool load(TLumoraMView& view, const std::vector<std::uint8_t>& bytes) {
  TMemoryViewStream stream(bytes);
  return view.LoadSnapshot(stream);
}

TEST(MViewSnapshot, RoundTripsInEveryFormWithoutAskingForAPicture) {
  auto source = shown_view();
  fill(*source);
  for (const bool compressed : {false, true}) {
    for (const bool displayCache : {false, true}) {
      for (const bool params : {false, true}) {
        SCOPED_TRACE(std::string(compressed ? "compressed" : "plain") + (displayCache ? ", display pictures" : "") +
                     (params ? ", parameters" : ""));
        const auto bytes = snapshot_of(*source, displayCache, params, compressed);
        auto target = shown_view();
        target->SetImageID(target->AppendImage(), 5);  // replaced by the snapshot's entries
        int asked = 0;
        target->OnImageIDRequestEx = [&asked](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>&) { ++asked; };
        ASSERT_TRUE(load(*target, bytes));
        expect_filled(*target, displayCache, params);
        // Without display pictures each is made again from the stored picture at the next paint.
        TLMBitmap painted;
        target->PaintTo(painted);
        for (int i = 0; i < target->ImageCount(); ++i) EXPECT_TRUE(has_display_picture(*target, i)) << i;
        EXPECT_EQ(asked, 0);
      }
    }
  }
}

TEST(MViewSnapshot, FileFormsAndTheCallersDataTravelTogether) {
  test::TScratchDir scratch;
  const std::string file = scratch.File("grid.snapshot");
  auto source = shown_view();
  fill(*source);
  source->OnSaveSnapshotData = [](TLumoraMView&, TStream& stream, int version) {
    EXPECT_EQ(version, 80);
    stream.WriteBuffer("MINE", 4);
  };
  source->SaveSnapshot(file, true, true, true);
  auto target = shown_view();
  std::string read;
  target->OnLoadSnapshotData = [&read](TLumoraMView&, TStream& stream, int version) {
    EXPECT_EQ(version, 80);
    read.resize(4);
    stream.ReadBuffer(read.data(), 4);
  };
  ASSERT_TRUE(target->LoadSnapshot(file));
  EXPECT_EQ(read, "MINE");
  expect_filled(*target, true, true);
  EXPECT_THROW(target->LoadSnapshot(scratch.File("missing.snapshot")), EFOpenError);
}

TEST(MViewSnapshot, AnEmptyViewLoadsBackEmptyWithItsSettings) {
  auto source = shown_view();
  source->SetThumbWidth(90);
  source->SetThumbHeight(70);
  source->SetUpperGap(9);
  for (const bool displayCache : {false, true}) {
    const auto bytes = snapshot_of(*source, displayCache, false, false);
    auto target = shown_view();
    target->AppendImage();
    ASSERT_TRUE(load(*target, bytes));
    EXPECT_EQ(target->ImageCount(), 0);
    EXPECT_EQ(target->ThumbWidth(), 90);
    EXPECT_EQ(target->ThumbHeight(), 70);
    EXPECT_EQ(target->UpperGap(), 9);
  }
}

// A text as versions before 8 wrote it: with the look it was drawn in (a font name among it).
void write_legacy_text(TLMPersistWriter& writer, const std::string& text) {
  writer.U8(1);
  writer.WideString(text);
  writer.U8(0);
  writer.I32(11);
  writer.I32(12);
  writer.String("Arial");
  for (int i = 0; i < 2; ++i) writer.U8(0);
  writer.I32(13);
  for (int i = 0; i < 3; ++i) writer.U8(0);
}

// A snapshot as version 2 wrote it: no gaps, margins or store type; the delay a 32-bit integer;
// no tag; each text a legacy text record; nothing after the texts. Version 1 also wrote the file
// name as a byte string.
std::vector<std::uint8_t> old_snapshot(const TLMBitmap& picture, std::uint8_t version = 2) {
  TLMPersistWriter head;
  head.String("MVIEWSNAPSHOT");
  head.U8(version);
  head.U8(0);
  head.I32(150);
  head.I32(140);
  TMemoryStream stream;
  stream.WriteBuffer(head.Data());
  TLMVirtualImageList store("ILIST", false);
  store.AddCopy(picture);
  store.SaveToStream(stream);
  TLMPersistWriter rest;
  rest.U8(0);  // no display cache
  rest.I32(1);
  rest.I32(0);  // slot 0
  rest.I32(RGBColor(9, 8, 7));
  if (version == 1) {
    rest.String("C:\\old\\caf\xE9.bmp");  // Latin-1
  } else {
    rest.WideString("C:\\old\\café.bmp");
  }
  rest.I32(-1);
  rest.I32(40);  // delay
  for (const char* text : {"top text", "", "bottom text"}) write_legacy_text(rest, text);
  stream.WriteBuffer(rest.Data());
  return bytes_of(stream);
}

TEST(MViewSnapshot, OlderSnapshotsKeepTheGapsTheViewHas) {
  TLMBitmap picture(30, 20, lm24RGB);
  picture.Fill(static_cast<double>(clRed));
  for (const std::uint8_t version : {1, 2}) {
    SCOPED_TRACE("version " + std::to_string(version));
    auto view = shown_view();
    view->SetUpperGap(6);
    view->SetBottomGap(4);
    view->SetSideGap(2);
    ASSERT_TRUE(load(*view, old_snapshot(picture, version)));
    EXPECT_EQ(view->ThumbWidth(), 150);
    EXPECT_EQ(view->ThumbHeight(), 140);
    EXPECT_EQ(view->UpperGap(), 6);
    EXPECT_EQ(view->BottomGap(), 4);
    EXPECT_EQ(view->SideGap(), 2);
    ASSERT_EQ(view->ImageCount(), 1);
    EXPECT_EQ(view->ImageFileName(0), "C:\\old\\café.bmp");
    EXPECT_EQ(view->ImageDelayTime(0), 40.0);
    EXPECT_EQ(view->ImageTopText(0), "top text");
    EXPECT_EQ(view->ImageBottomText(0), "bottom text");
    EXPECT_EQ(view->ImageBackground(0), RGBColor(9, 8, 7));
    EXPECT_GT(view->TextLineHeight(TLMMTextPos::lmmtpBottom), 0);  // a loaded bottom text reserves its line
    EXPECT_EQ(view->ImageWidth(0), 30);
  }
}

TEST(MViewSnapshot, HostileSnapshotsLeaveTheViewClearedAndAnswerFalse) {
  auto source = shown_view();
  fill(*source);
  auto view = shown_view();
  // Not a snapshot at all: the view keeps what it has.
  view->SetImageID(view->AppendImage(), 1);
  for (const std::vector<std::uint8_t>& other : {std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{13, 0, 0},
                                                  std::vector<std::uint8_t>(100, 'x')}) {
    EXPECT_FALSE(load(*view, other));
    EXPECT_EQ(view->ImageCount(), 1);
  }
  for (const bool compressed : {false, true}) {
    const auto good = snapshot_of(*source, true, true, compressed);
    SCOPED_TRACE(compressed ? "compressed" : "plain");
    // Every truncation past the signature.
    for (std::size_t length = 17; length < good.size(); length += good.size() / 97 + 1) {
      EXPECT_FALSE(load(*view, {good.begin(), good.begin() + static_cast<std::ptrdiff_t>(length)})) << length;
      EXPECT_EQ(view->ImageCount(), 0) << length;
    }
    // Flipped bytes: loaded or refused, never a crash; a refusal leaves nothing.
    for (std::size_t at = 17; at < good.size(); at += good.size() / 89 + 1) {
      auto damaged = good;
      damaged[at] ^= 0xA5;
      if (!load(*view, damaged)) {
        EXPECT_EQ(view->ImageCount(), 0) << at;
      }
      TLMBitmap painted;
      view->PaintTo(painted);
    }
  }
  // An unknown version, impossible settings.
  auto future = snapshot_of(*source, false, false, false);
  future[17] = 81;
  EXPECT_FALSE(load(*view, future));
  auto wide = snapshot_of(*source, false, false, false);
  std::memset(&wide[19], 0x7F, 4);  // ThumbWidth
  EXPECT_FALSE(load(*view, wide));
  EXPECT_EQ(view->ImageCount(), 0);
}

TEST(MViewSnapshot, EntriesSharingAStoredPictureAreRefused) {
  TLMBitmap picture(10, 10, lm24RGB);
  auto bytes = old_snapshot(picture);
  // Append a second entry record that names slot 0 again and count two entries.
  TLMPersistWriter second;
  second.I32(0);
  second.I32(0);
  second.WideString("again");
  second.I32(-1);
  second.I32(0);
  for (int i = 0; i < 3; ++i) write_legacy_text(second, "");
  bytes.insert(bytes.end(), second.Data().begin(), second.Data().end());
  TLMVirtualImageList store("ILIST", false);
  store.AddCopy(picture);
  TMemoryStream storeBytes;
  store.SaveToStream(storeBytes);
  const std::size_t countAt = 17 + 1 + 1 + 8 + static_cast<std::size_t>(storeBytes.Size()) + 1;
  bytes[countAt] = 2;
  auto view = shown_view();
  EXPECT_FALSE(load(*view, bytes));
  EXPECT_EQ(view->ImageCount(), 0);
}

}  // namespace
}  // namespace lumora
