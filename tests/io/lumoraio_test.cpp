// The load/save dispatcher over the two plug-in formats of fakecodec.h (real registry rows) and the
// codec table: routing by extension, content and retry, unknown formats, file types after loads and
// saves, saves that must not create files, progress, abort from another thread, background
// operations with and without a bound view, resolution fix-ups, memory blocks, parameters only,
// text forms and the image container's conveniences.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codecs/lmcodectable.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmresolution.h"
#include "io/lmsavetext.h"
#include "io/lumoraio.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "tests/io/fakecodec.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using test::FakeImage;
using test::kFakeId;
using test::kOtherFakeId;

// Blocks a fake read until its operation is aborted (or a generous bound passes, so that a broken
// abort fails the test instead of hanging it).
class TReadGate {
public:
  // Installs a process-wide hook that captures this object, so the gate has to outlive any fake
  // read that may enter it.
  TReadGate() {
    test::FakeReadHook() = [this](TProgressRec& progress) {
      // A promise can be fulfilled once, so one gate serves one read; a second read through it
      // would throw instead of waiting.
      FStarted.set_value();
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!progress.IsAborting() && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  // Clearing the hook lets fake reads after the gate's scope run straight through.
  ~TReadGate() { test::FakeReadHook() = nullptr; }
  // Can be called once per gate, because get_future throws on a second call.
  void WaitStarted() { FStarted.get_future().wait(); }

private:
  std::promise<void> FStarted;
};

class LumoraIOTest : public ::testing::Test {
protected:
  void SetUp() override { test::RegisterFakeFormats(); }

  std::string File(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    const std::string path = FScratch.File(name);
    test::WriteFileBytes(path, bytes);
    return path;
  }
  // Replaces whatever handler the component had. Tests that call this after a first load leave
  // that load out of the count.
  void CountFinishes(TLumoraIO& io) {
    io.OnFinishWork = [this](TLumoraIO&) { ++FFinished; };
  }

  test::TScratchDir FScratch;
  // Atomic because without a bound view the finish handler runs on the worker thread while the
  // test thread reads the count.
  std::atomic<int> FFinished{0};
};

// ---- routing --------------------------------------------------------------------------------------

struct TFileRoute {
  // Doubles as the name of the scratch file, so its extension decides the first route.
  const char* Name;
  const char* Content;  // signature of the fake data in the file
  bool Retry;
  bool Loaded;
  TIOFormatId FileType;
  // Each attempt tells its own end: i.jpg is refused by the JPEG reader and then read by content,
  // which makes 2, while c.lmfk stays at 1 because its retry flag starts no second attempt.
  int Finishes;
};

TEST_F(LumoraIOTest, LoadFromFileRoutesByExtensionThenByContent) {
  const TFileRoute routes[] = {
      {"a.lmfk", "LMFK", false, true, kFakeId, 1},
      {"b.lmfk", "LMFQ", false, false, kFakeId, 1},       // the extension's reader refuses the data
      {"c.lmfk", "LMFQ", true, false, kFakeId, 1},        // a plug-in's extension outweighs the content
      {"h.jpg", "LMFQ", false, false, fiJPEG, 1},         // JPEG's reader refuses the data
      {"i.jpg", "LMFQ", true, true, kOtherFakeId, 2},     // the retry finds the format in the content
      {"d.xyz", "LMFK", true, true, kFakeId, 1},          // no format by extension: content only
      {"e.xyz", "LMFK", false, false, fiUnknown, 1},
      {"f.psd", "LMFK", false, false, fiPSD, 1},          // a built-in format without a codec here
      {"g.psd", "LMFK", true, true, kFakeId, 2},
  };
  for (const TFileRoute& route : routes) {
    SCOPED_TRACE(route.Name);
    TLumoraIO io;
    CountFinishes(io);
    // The counter belongs to the fixture and would otherwise carry over from the previous row.
    FFinished = 0;
    const std::string path = File(route.Name, FakeImage(4, 3, 96, 96, route.Content));
    EXPECT_EQ(io.LoadFromFile(path, route.Retry), route.Loaded);
    // After a load on the caller's thread the abort flag is the exact opposite of the result, so
    // callers may test either one.
    EXPECT_EQ(io.Aborting(), !route.Loaded);
    EXPECT_EQ(io.Params().FileType, route.FileType);
    EXPECT_EQ(FFinished, route.Finishes);
    if (route.Loaded) {
      EXPECT_EQ(io.Params().FileName, path);
      EXPECT_EQ(io.Target()->Width(), 4);
      // Samples the last of the three rows, so a decode that stopped early would show up here.
      EXPECT_EQ(io.Target()->Pixels8(1, 2), 7);
    }
  }
}

TEST_F(LumoraIOTest, UnknownFormatsFail) {
  const std::vector<std::uint8_t> garbage = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  TLumoraIO io;
  CountFinishes(io);
  TMemoryViewStream stream(garbage.data(), static_cast<std::int64_t>(garbage.size()));
  // A start away from 0 shows whether the failed content test puts the stream back where it was,
  // rather than at its beginning.
  stream.SetPosition(3);
  EXPECT_FALSE(io.LoadFromStream(stream, fiUnknown));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(FFinished, 0);  // a stream of unknown format fails silently

  // Unlike the stream above, a file load reports its end even when no format was found; the empty
  // name two lines below does so as well.
  EXPECT_FALSE(io.LoadFromFileFormat(File("garbage.bin", garbage), fiUnknown));
  EXPECT_EQ(FFinished, 1);
  EXPECT_FALSE(io.LoadFromFileFormat("", kFakeId));
  EXPECT_EQ(FFinished, 2);
  // On the caller's thread the open error reaches the caller as an exception; in the background
  // the same error turns into the abort flag.
  EXPECT_THROW(io.LoadFromFile(FScratch.File("missing.lmfk")), EFOpenError);
  EXPECT_EQ(FFinished, 3);  // the end of the work is told also when the file cannot be opened
}

TEST_F(LumoraIOTest, StreamLoadsByIdAndByContent) {
  const auto bytes = FakeImage(5, 2);
  // Both routes have to give the same result: fiUnknown goes through the content test, kFakeId
  // names the reader directly.
  for (const TIOFormatId id : {fiUnknown, kFakeId}) {
    TLumoraIO io;
    TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
    EXPECT_TRUE(io.LoadFromStream(stream, id)) << id;
    EXPECT_EQ(io.Params().FileType, kFakeId);
    // A stream has no name, so the record's file name stays empty.
    EXPECT_EQ(io.Params().FileName, "");
    EXPECT_EQ(io.Target()->Height(), 2);
  }
  TLumoraIO io;
  TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_FALSE(io.LoadFromStream(stream, fiPSD));  // a route whose codec does not exist
  EXPECT_TRUE(io.Aborting());
}

TEST_F(LumoraIOTest, CodecTableRowsAreBuiltInFormats) {
  std::set<TIOFormatId> seen;
  for (const TLMCodecEntry& row : CodecTable()) {
    EXPECT_TRUE(seen.insert(row.Id).second) << "two rows for " << row.Id;
    const TLMFileFormatInfo* info = LookupFormatById(row.Id);
    ASSERT_NE(info, nullptr) << row.Id;
    EXPECT_TRUE(info->BuiltIn);
    EXPECT_TRUE(row.Load != nullptr || row.Save != nullptr || row.CountFrames != nullptr);
    EXPECT_TRUE(row.StreamHeader.empty() || row.StreamHeader.size() == 4);
    EXPECT_EQ(FindCodec(row.Id), &row);
  }
  EXPECT_EQ(FindCodec(fiPSD), nullptr);
}

// ---- saving --------------------------------------------------------------------------------------

TEST_F(LumoraIOTest, SavesGoToTheWriterOfTheExtensionAndReadBack) {
  TLMBitmap image;
  // Bound to an outside bitmap, so the test can look at the image itself after the save.
  TLumoraIO io(image);
  ASSERT_TRUE(io.LoadFromFile(File("in.lmfk", FakeImage(6, 4))));
  const std::string out = FScratch.File("out.lmfk");
  io.SaveToFile(out);
  ASSERT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, kFakeId);
  EXPECT_EQ(io.Params().FileName, out);
  EXPECT_EQ(image.PixelFormat(), TLMPixelFormat::lm8g);  // the writer got a 24-bit copy
  // Equal byte for byte, so neither the 24-bit copy nor the stored resolution altered anything on
  // the way through.
  EXPECT_EQ(test::ReadFileBytes(out), FakeImage(6, 4));

  TMemoryStream stream;
  // The explicit id wins over the file type left by the previous save, and then replaces it in the
  // parameters.
  io.SaveToStream(stream, kOtherFakeId);
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.Params().FileType, kOtherFakeId);
  EXPECT_EQ(std::vector<std::uint8_t>(stream.Bytes().begin(), stream.Bytes().end()), FakeImage(6, 4, 96, 96, "LMFQ"));
}

TEST_F(LumoraIOTest, SavesWithoutAWriterCreateNothing) {
  TLumoraIO io;
  ASSERT_TRUE(io.LoadFromFile(File("in.lmfk", FakeImage(2, 2))));
  // Set after the load, so the counts below cover the saves alone.
  CountFinishes(io);
  // Three ways to lack a writer: psd and svg are known extensions without a usable codec, and
  // unknown maps to no format at all.
  for (const char* name : {"x.psd", "x.unknown", "x.svg"}) {
    const std::string path = FScratch.File(name);
    io.SaveToFile(path);
    EXPECT_TRUE(io.Aborting()) << name;
    // The writer has to be looked up before the file is opened; the other order would leave an
    // empty file behind or wipe an existing one.
    EXPECT_FALSE(std::filesystem::exists(path)) << name;
  }
  EXPECT_EQ(FFinished, 3);
  io.SaveToFile("");
  EXPECT_EQ(FFinished, 3);  // an empty name does nothing at all
  // A missing view is reported by an exception, not by the abort flag, so the caller gets a
  // message that says what to attach.
  try {
    io.SaveToFile(FScratch.File("x.lmn"));
    FAIL() << "saved a layers file without a view";
  } catch (const ELMException& e) {
    EXPECT_STREQ(e.what(), "Must be attached to a TLumoraView to save in LMN format");
  }
}

TEST_F(LumoraIOTest, StreamSaveWithoutIdUsesTheFileTypeElseJpeg) {
  TLumoraIO io;
  ASSERT_TRUE(io.LoadFromFile(File("in.lmfk", FakeImage(3, 3))));
  TMemoryStream same;
  io.SaveToStream(same);  // FileType is the fake format
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(same.Memory()), 4), "LMFK");

  // With no file type to fall back on, the save has to choose JPEG by itself.
  io.Params().FileType = fiUnknown;
  TMemoryStream jpeg;
  io.SaveToStream(jpeg);
  // Holds in builds with and without the JPEG codec; without it the save must fail before a single
  // byte is written.
  if (FindCodec(fiJPEG) == nullptr) {
    EXPECT_TRUE(io.Aborting());  // the JPEG route exists, its codec not yet
    EXPECT_EQ(jpeg.Size(), 0);
  } else {
    ASSERT_FALSE(io.Aborting());
    ASSERT_GT(jpeg.Size(), 2);
    // FF D8 is the marker that starts a JPEG stream.
    EXPECT_EQ(jpeg.Memory()[0], 0xFF);
    EXPECT_EQ(jpeg.Memory()[1], 0xD8);
    EXPECT_EQ(io.Params().FileType, fiJPEG);
  }
}

TEST_F(LumoraIOTest, StreamHeadersFrameImagesThatFollowEachOther) {
  if (FindCodec(fiJPEG) == nullptr) GTEST_SKIP() << "no JPEG codec in this build";
  // Different widths, 16 and 5, tell the two images apart when they are read back.
  TLMBitmap first(16, 8, TLMPixelFormat::lm24RGB), second(5, 7, TLMPixelFormat::lm24RGB);
  first.Fill(clRed);
  second.Fill(clBlue);
  TMemoryStream stream;
  std::vector<std::int64_t> ends;
  for (TLMBitmap* image : {&first, &second}) {
    TLumoraIO io(*image);
    // Puts 12 bytes before the image: a four-letter tag, four zero bytes and the length of the
    // data as a little-endian number.
    io.SetStreamHeaders(true);
    const std::int64_t start = stream.Position();
    io.SaveToStream(stream, fiJPEG);
    ASSERT_FALSE(io.Aborting());
    const std::uint8_t* header = stream.Memory() + start;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(header), 4), "JFIF");
    // The OR of the four bytes is zero only if each of them is.
    EXPECT_EQ(header[4] | header[5] | header[6] | header[7], 0);
    const std::int64_t length = header[8] | header[9] << 8 | header[10] << 16 | header[11] << 24;
    // The length leaves out the header itself: data of 500 bytes written at position 0 ends at
    // 512, where the next header begins.
    EXPECT_EQ(start + 12 + length, stream.Position());
    EXPECT_EQ(header[12], 0xFF);
    EXPECT_EQ(header[13], 0xD8);
    // Kept to check that the reader stops exactly at these places.
    ends.push_back(stream.Position());
  }

  stream.SetPosition(0);
  TLumoraIO reader;
  EXPECT_TRUE(reader.ParamsFromStream(stream));  // the header is read, no pixels
  EXPECT_EQ(reader.Params().Width, 16);
  EXPECT_TRUE(reader.Target()->IsEmpty());
  // Reading the parameters moved the stream, so the loads have to start again from the first
  // header.
  stream.SetPosition(0);
  // The first load finds the format by content and the second is told it. There is no seek between
  // them, so the second works only if the first stopped at the end of its own image.
  const std::pair<TIOFormatId, int> loads[] = {{fiUnknown, 16}, {fiJPEG, 5}};
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(reader.LoadFromStream(stream, loads[i].first));
    EXPECT_EQ(reader.Target()->Width(), loads[i].second);
    EXPECT_EQ(stream.Position(), ends[i]);
    EXPECT_EQ(reader.Params().FileType, fiJPEG);
  }
}

TEST(SaveFormatOfFileName, FollowsTheSaveSideTable) {
  // The extension is compared without regard to case, and a dot in a directory name does not
  // count, as in /dir.jpg/file. An extension without a save format gives fiUnknown.
  const std::pair<const char*, TIOFormatId> cases[] = {
      {"a.jpg", fiJPEG},  {"A.JPEG", fiJPEG}, {"x.jif", fiJPEG},     {"x.jp2", fiJP2},   {"x.j2c", fiJ2K},
      {"x.pcx", fiPCX},   {"x.dcx", fiDCX},   {"x.gif", fiGIF},      {"x.fax", fiTIFF},  {"x.png", fiPNG},
      {"x.rle", fiBMP},   {"x.win", fiTGA},   {"x.pbm", fiPXM},      {"x.ico", fiICO},   {"x.wbmp", fiWBMP},
      {"x.eps", fiPS},    {"x.pdf", fiPDF},   {"x.psb", fiPSD},      {"x.jxr", fiHDPhoto}, {"x.dds", fiDDS},
      {"x.heic", fiHEIF}, {"x.webp", fiWebP}, {"x.v2", fiDICOM},     {"x.all", fiLayersAndObjects},
      {"x.lyr", fiLMN},   {"x.cur", fiCUR},   {"x.emf", fiEMF},      {"x.wmf", fiWMF},   {"x.lmv", fiLMV},
      {"x.svg", fiSVG},   {"x.nef", fiCameraRaw}, {"x.pix", fiUnknown}, {"x.avi", fiUnknown},
      {"noext", fiUnknown}, {"/dir.jpg/file", fiUnknown},
  };
  for (const auto& [name, id] : cases) EXPECT_EQ(SaveFormatOfFileName(name), id) << name;
  // AVI is recognised only when the second argument asks for it; the table above has the same
  // extension as unknown without it.
  EXPECT_EQ(SaveFormatOfFileName("clip.AVI", true), fiAVI);
}

// ---- progress, abort, background ---------------------------------------------------------------------

TEST_F(LumoraIOTest, ProgressClimbsToOneHundredAndTheEndIsToldOnce) {
  TLumoraIO io;
  std::vector<int> percents;
  void* sender = nullptr;
  io.OnProgress = [&](void* from, int percent) {
    sender = from;
    percents.push_back(percent);
  };
  CountFinishes(io);
  ASSERT_TRUE(io.LoadFromFile(File("p.lmfk", FakeImage(3, 10))));
  ASSERT_FALSE(percents.empty());
  // Sorted allows repeats: a percentage may be told twice but must not go down.
  EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
  EXPECT_EQ(percents.back(), 100);
  // The image has ten rows, and at least as many calls are expected.
  EXPECT_GE(percents.size(), 10u);
  EXPECT_EQ(sender, &io);
  EXPECT_EQ(FFinished, 1);
}

TEST_F(LumoraIOTest, AbortFromAnotherThreadStopsALoad) {
  TLumoraIO io;
  const std::string path = File("slow.lmfk", FakeImage(8, 8));
  TReadGate gate;
  // Starts as true so that the expectation below proves the load returned false, not that the
  // variable was left untouched.
  bool loaded = true;
  std::thread loader([&] { loaded = io.LoadFromFile(path); });
  // The abort has to come after the read has begun, since starting a load clears the flag and
  // would swallow an earlier abort.
  gate.WaitStarted();
  io.SetAborting(true);
  // The join also makes the loader's write to the result visible to this thread.
  loader.join();
  EXPECT_FALSE(loaded);
  EXPECT_TRUE(io.Aborting());
}

TEST_F(LumoraIOTest, BackgroundLoadReturnsAtOnceAndWaitThreadsCanStopIt) {
  const std::string path = File("bg.lmfk", FakeImage(8, 8));
  TLMBitmap image;
  TLumoraIO io(image);
  // Background work needs a target the component does not own, which is why the bitmap is passed
  // in.
  io.SetAsyncMode(true);
  // Written by the worker and read here after WaitThreads, so it needs no lock of its own.
  std::thread::id finishedOn;
  io.OnFinishWork = [&](TLumoraIO&) {
    finishedOn = std::this_thread::get_id();
    ++FFinished;
  };
  {
    // The gate ends with this block, before the second load, which would otherwise be held up by
    // the hook.
    TReadGate gate;
    // In the background true means that the work was started, not that the image was loaded;
    // success shows in the abort flag after waiting.
    EXPECT_TRUE(io.LoadFromFile(path));  // returns while the read is held
    gate.WaitStarted();
    // True aborts the work before waiting. With false this call would sit until the gate's 30
    // seconds were over.
    io.WaitThreads(true);
    EXPECT_TRUE(io.Aborting());
    EXPECT_EQ(FFinished, 1);
  }
  EXPECT_TRUE(io.LoadFromFile(path));
  io.WaitThreads(false);
  // The second load has cleared the flag that the abort left behind, so a component can be used
  // again.
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(image.Width(), 8);
  EXPECT_EQ(io.Params().FileType, kFakeId);
  EXPECT_EQ(FFinished, 2);
  // Without a view there is no message queue to go through, and the handler runs on the worker
  // itself.
  EXPECT_NE(finishedOn, std::this_thread::get_id());

  TLumoraIO own;  // a component that owns its target never goes to the background
  own.SetAsyncMode(true);
  own.OnFinishWork = [&](TLumoraIO&) { finishedOn = std::this_thread::get_id(); };
  EXPECT_TRUE(own.LoadFromFile(path));
  // The handler ran on this thread, so the load was complete when the call returned, in spite of
  // the async mode.
  EXPECT_EQ(finishedOn, std::this_thread::get_id());
  EXPECT_EQ(own.Target()->Width(), 8);
}

TEST_F(LumoraIOTest, BackgroundExceptionsBecomeTheAbortFlag) {
  TLMBitmap image;
  TLumoraIO io(image);
  io.SetAsyncMode(true);
  // Nothing is thrown here: the file is opened on the worker, and an exception could not cross to
  // this thread by itself.
  EXPECT_TRUE(io.LoadFromFile(FScratch.File("missing.lmfk")));
  io.WaitThreads(false);
  EXPECT_TRUE(io.Aborting());
}

// A view that records what reaches it; posted messages are delivered by the test, as the view
// layer's event loop would.
class TRecordingView : public TLMIOViewLink {
public:
  // The handler may run on a worker thread. FHandle is declared last, so the lock and the list it
  // uses exist before the handler is registered.
  TRecordingView()
      : FHandle(RegisterMessageTarget([this](const TLMMessage& message) {
          std::lock_guard lock(FLock);
          FMessages.push_back(message);
        })) {}
  ~TRecordingView() override {
    // Walks a copy of the set, because a client that removes itself while being told would
    // invalidate an iterator into the original.
    for (TLumoraIO* client : std::set<TLumoraIO*>(FClients)) client->ViewDestroyed();
    UnregisterMessageTarget(FHandle);
  }
  TLMBitmap* IOImage() override { return &Image; }
  TLMMessageHandle IOMessageTarget() override { return FHandle; }
  // Counts direct calls; a posted LM_REFRESH ends up in the message list and leaves this number
  // alone.
  void IOImageChanged() override { ++Changes; }
  TColor IOBackground() override { return Background; }
  void SetIOBackground(TColor color) override { Background = color; }
  void AddIOClient(TLumoraIO& client) override { FClients.insert(&client); }
  void RemoveIOClient(TLumoraIO& client) override { FClients.erase(&client); }

  // Returns a copy made under the lock, so a test can go through it while workers keep posting.
  std::vector<TLMMessage> Messages() {
    std::lock_guard lock(FLock);
    return FMessages;
  }
  std::size_t Clients() const { return FClients.size(); }

  TLMBitmap Image;
  int Changes = 0;
  // An arbitrary value that shows the component takes its background from the view.
  TColor Background = 0x123456;

private:
  std::mutex FLock;
  std::vector<TLMMessage> FMessages;
  std::set<TLumoraIO*> FClients;
  TLMMessageHandle FHandle;
};

TEST_F(LumoraIOTest, BackgroundWorkReachesABoundViewAsPostedMessages) {
  const std::string path = File("view.lmfk", FakeImage(5, 5));
  TRecordingView view;
  // Lives outside the inner block, so that a message can still be delivered after its component
  // has been destroyed.
  std::vector<TLMMessage> messages;
  {
    TLumoraIO io;
    io.SetAttachedLumora(&view);
    EXPECT_EQ(view.Clients(), 1u);
    EXPECT_EQ(io.Background(), 0x123456);
    io.SetAsyncMode(true);
    std::vector<int> percents;
    std::thread::id handledOn;
    io.OnProgress = [&](void*, int percent) { percents.push_back(percent); };
    CountFinishes(io);
    io.OnFinishWork = [&](TLumoraIO&) {
      handledOn = std::this_thread::get_id();
      ++FFinished;
    };
    EXPECT_TRUE(io.LoadFromFile(path));
    // Returns when the work is done, not when its messages are handled: the image is there, but
    // the finish handler has not run yet.
    io.WaitThreads(false);
    EXPECT_EQ(view.Image.Width(), 5);
    EXPECT_EQ(view.Changes, 0);  // from the worker, the refresh is a message
    EXPECT_EQ(FFinished, 0);
    messages = view.Messages();
    ASSERT_FALSE(messages.empty());
    // The finish message is posted last, so a receiver that handles messages in order sees the
    // refresh before the end.
    EXPECT_EQ(messages.back().Msg, LM_FINISHWORK);
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(), [](const TLMMessage& m) { return m.Msg == LM_REFRESH; }), 1);
    for (const TLMMessage& message : messages) {
      // A refresh is the view's own business, so only the remaining messages are handed to the
      // component.
      if (message.Msg != LM_REFRESH) {
        EXPECT_TRUE(TLumoraIO::DeliverPostedMessage(message));
      }
    }
    EXPECT_EQ(FFinished, 1);
    // Delivery decides the thread: the handler runs wherever DeliverPostedMessage is called, here
    // the test's thread instead of the worker.
    EXPECT_EQ(handledOn, std::this_thread::get_id());
    EXPECT_EQ(percents.back(), 100);

    io.SetAsyncMode(false);  // on the caller's thread the view is called directly
    ASSERT_TRUE(io.LoadFromFile(path));
    // The count was 0 after the background load, so this one call comes from the direct path.
    EXPECT_EQ(view.Changes, 1);
  }
  EXPECT_EQ(view.Clients(), 0u);
  // A late message for a destroyed component has to be refused, not passed on through a dangling
  // pointer.
  EXPECT_FALSE(TLumoraIO::DeliverPostedMessage(messages.back()));  // its component is gone
}

TEST_F(LumoraIOTest, ADestroyedViewLeavesTheComponentWithAnOwnTarget) {
  TLumoraIO io;
  {
    // The view dies before the component, the reverse of the test above, so its destructor has to
    // detach the client.
    TRecordingView view;
    io.SetAttachedLumora(&view);
    EXPECT_EQ(io.Target(), &view.Image);
    EXPECT_FALSE(io.OwnsTarget());
  }
  EXPECT_EQ(io.AttachedLumora(), nullptr);
  // The view's image went with it; a fresh target of its own keeps the component usable for the
  // load below.
  EXPECT_TRUE(io.OwnsTarget());
  EXPECT_TRUE(io.LoadFromFile(File("after.lmfk", FakeImage(2, 2))));
}

// ---- resolution ------------------------------------------------------------------------------------

struct TDpiCase {
  int Width, Height, DpiX, DpiY;
  bool Adjust, Filtered;
  // Compared with the pixel count after stretching; 0 in this table lets the fax page grow to
  // almost 4 million pixels.
  std::int64_t MaxPixels;
  int NewWidth, NewHeight, NewDpiX, NewDpiY;
};

TEST_F(LumoraIOTest, ResolutionDefaultsAndSquarePixels) {
  // The lower resolution is raised to the higher one and its side grows in proportion: 1100 * 204
  // / 98 gives 2290. At 1 x 72 the 1 first becomes 300, then 30 * 300 / 72 gives 125. The last row
  // would need 30 * 65535 / 2 = 983025 lines, about 39 million pixels against a limit of 1
  // million.
  const TDpiCase cases[] = {
      {1728, 1100, 204, 98, true, false, 0, 1728, 2290, 204, 204},  // a fax page
      {1728, 1100, 204, 98, true, true, 0, 1728, 2290, 204, 204},
      {100, 300, 50, 100, true, false, 0, 200, 300, 100, 100},     // the width follows
      {40, 30, 0, 0, true, false, 0, 40, 30, 300, 300},            // unset resolutions
      {40, 30, 1, 72, true, false, 0, 40, 125, 300, 300},          // defaults apply before squaring
      {40, 30, 204, 98, false, false, 0, 40, 30, 204, 98},
      {40, 30, 65535, 2, true, false, 1000000, 40, 30, 65535, 2},  // too many pixels: left alone
  };
  // The limit is a global setting, so it is put back after the loop for the tests that follow.
  const std::int64_t savedMax = GlobalSettings().MaxDecodedPixels;
  for (const TDpiCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Width) + "x" + std::to_string(c.Height) + " at " + std::to_string(c.DpiX) +
                 "x" + std::to_string(c.DpiY));
    GlobalSettings().MaxDecodedPixels = c.MaxPixels;
    TLumoraIO io;
    io.SetAutoAdjustDPI(c.Adjust);
    io.SetFilteredAdjustDPI(c.Filtered);
    ASSERT_TRUE(io.LoadFromFile(File("dpi.lmfk", FakeImage(c.Width, c.Height, c.DpiX, c.DpiY))));
    EXPECT_EQ(io.Target()->Width(), c.NewWidth);
    EXPECT_EQ(io.Target()->Height(), c.NewHeight);
    EXPECT_EQ(io.Params().DpiX(), c.NewDpiX);
    EXPECT_EQ(io.Params().DpiY(), c.NewDpiY);
    const bool resized = c.NewWidth != c.Width || c.NewHeight != c.Height;
    // Filtering mixes neighbouring pixels and leaves a 24-bit image; plain stretching and
    // untouched images stay 8-bit gray.
    EXPECT_EQ(io.Target()->PixelFormat(), resized && c.Filtered ? TLMPixelFormat::lm24RGB : TLMPixelFormat::lm8g);
  }
  GlobalSettings().MaxDecodedPixels = savedMax;
}

TEST(AdjustToSquarePixels, StretchesTheAlphaChannelAlong) {
  TLMBitmap image(4, 2, TLMPixelFormat::lm24RGB);
  image.Fill(clRed);
  TLMBitmap& alpha = image.AlphaChannel();
  alpha.Fill(255.0);
  // One transparent pixel in a corner shows whether the channel is stretched in the same direction
  // as the picture.
  alpha.SetPixels8(0, 1, 0);  // bottom-left transparent
  alpha.SetFull(false);
  TIOParams params;
  params.Width = 4;
  params.Height = 2;
  params.SetDpiX(100);
  params.SetDpiY(50);
  ASSERT_TRUE(AdjustToSquarePixels(image, params, false));
  // 2 * 100 / 50 gives 4 rows, so each source row appears twice.
  EXPECT_EQ(image.Height(), 4);
  ASSERT_TRUE(image.HasAlphaChannel());
  EXPECT_EQ(image.AlphaChannel().Height(), 4);
  // Row 3 comes from source row 1, where the transparent pixel was; row 0 comes from the opaque
  // row 0.
  EXPECT_EQ(image.AlphaPixel(0, 3), 0);
  EXPECT_EQ(image.AlphaPixel(0, 0), 255);
  EXPECT_EQ(image.Pixels24(3, 3), CreateRGB(255, 0, 0));
  EXPECT_EQ(params.DpiY(), 100);
}

// ---- memory blocks and parameters only ---------------------------------------------------------------

TEST_F(LumoraIOTest, LoadFromBuffer) {
  const auto bytes = FakeImage(3, 2);
  TLumoraIO io;
  CountFinishes(io);
  // A null pointer with a length and a pointer with length 0 are both refused before any work
  // starts, so no end of work is told.
  EXPECT_FALSE(io.LoadFromBuffer(nullptr, 10));
  EXPECT_FALSE(io.LoadFromBuffer(bytes.data(), 0));
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(FFinished, 0);
  EXPECT_TRUE(io.LoadFromBuffer(bytes.data(), static_cast<std::int64_t>(bytes.size())));
  EXPECT_EQ(io.Params().FileType, kFakeId);
  EXPECT_EQ(io.Target()->Width(), 3);
  EXPECT_EQ(FFinished, 1);
}

TEST_F(LumoraIOTest, ParamsOnly) {
  TLumoraIO io;
  CountFinishes(io);
  EXPECT_TRUE(io.ParamsFromFile(File("p.lmfk", FakeImage(7, 5, 150, 150))));
  EXPECT_EQ(io.Params().FileType, kFakeId);
  // The size is read from the parameters, since this call is meant to leave the pixels alone.
  EXPECT_EQ(io.Params().Width, 7);
  EXPECT_EQ(io.Params().DpiX(), 150);

  EXPECT_FALSE(io.ParamsFromFile(File("junk.bin", {1, 2, 3})));
  // A failed call has to clear the format of the previous file, or the caller would take old
  // values for new ones.
  EXPECT_EQ(io.Params().FileType, fiUnknown);
  // Still 1 from the first call: a file of unknown format ends silently here, unlike in
  // LoadFromFileFormat.
  EXPECT_EQ(FFinished, 1);
  // The content is a readable fake image, but the known extension decides, and no codec stands
  // behind it.
  EXPECT_FALSE(io.ParamsFromFile(File("x.psd", FakeImage(2, 2)), true));  // no codec for it here
  // A missing file gives false here, where LoadFromFile throws.
  EXPECT_FALSE(io.ParamsFromFile(FScratch.File("missing.lmfk"), true));
  EXPECT_EQ(io.Params().FileType, fiUnknown);

  const auto bytes = FakeImage(9, 4);
  TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(io.ParamsFromStream(stream));
  EXPECT_EQ(io.Params().Height, 4);
}

// ---- text -----------------------------------------------------------------------------------------

TEST(SaveText, ByteForms) {
  const std::vector<std::uint8_t> three = {0x00, 0xAB, 0xFF};
  EXPECT_EQ(PascalByteArrayText("pic_jpg", three),
            "const\n  pic_jpg_Size = 3;\n  pic_jpg : array [0..pic_jpg_Size - 1] of byte = (\n    $00,$AB,$FF);\n");
  EXPECT_EQ(CByteListText(three), "\\\\ Size=3\n0x00,0xAB,0xFF\n");
  EXPECT_EQ(Base64Text({}), "");
  const std::string foobar = "foobar";
  // Covers the three padding cases: one byte left over takes two equals signs, two bytes take one,
  // three take none.
  for (std::size_t n = 1; n <= 3; ++n) {
    const std::vector<std::uint8_t> bytes(foobar.begin(), foobar.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Base64Text(bytes), std::vector<std::string>({"Zg==\n", "Zm8=\n", "Zm9v\n"})[n - 1]);
  }

  const std::vector<std::uint8_t> many(60, 0x11);
  // Measures lines without their newline. Text after the last newline is not counted, so a missing
  // final newline shows as a missing entry.
  const auto lines = [](const std::string& text) {
    std::vector<std::size_t> lengths;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
      lengths.push_back(end - start);
    return lengths;
  };
  // Items are written out once a line passes 70 characters: 18 "$11," (72), 15 "0x11," (75).
  EXPECT_EQ(lines(PascalByteArrayText("n", many)), (std::vector<std::size_t>{5, 14, 39, 76, 76, 76, 29}));
  // The heading takes 10 characters, then come four lines of 15 items; the last item has no comma,
  // hence 74.
  EXPECT_EQ(lines(CByteListText(many)), (std::vector<std::size_t>{10, 75, 75, 75, 74}));
  // 60 bytes make 80 characters, which wrap after 76.
  EXPECT_EQ(lines(Base64Text(many)), (std::vector<std::size_t>{76, 4}));
}

TEST(SaveText, TextPictureRampsFromDarkToLight) {
  TLMBitmap colour(3, 1, TLMPixelFormat::lm24RGB);
  colour.SetPixels24(0, 0, CreateRGB(0, 0, 0));
  colour.SetPixels24(1, 0, CreateRGB(255, 0, 0));      // gray 53: "#"
  colour.SetPixels24(2, 0, CreateRGB(128, 128, 128));  // gray 128: ":"
  EXPECT_EQ(TextPicture(colour), "W#:\n");
  TLMBitmap gray(3, 2, TLMPixelFormat::lm8g);
  for (int x = 0; x < 3; ++x) {
    // Gives 0, 127 and 254. The middle value lands on the plus sign, one level darker than the
    // colon of gray 128 above.
    gray.SetPixels8(x, 0, static_cast<std::uint8_t>(x * 127));
    gray.SetPixels8(x, 1, 255);
  }
  EXPECT_EQ(TextPicture(gray), "W+ \n   \n");
}

TEST_F(LumoraIOTest, SaveToTextEncodesWithTheGivenFormat) {
  TLumoraIO io;
  ASSERT_TRUE(io.LoadFromFile(File("photo.lmfk", FakeImage(2, 1))));
  const std::string text = FScratch.File("photo.txt");
  // The identifier comes from the loaded file, not from the text file: photo.lmfk becomes
  // photo_lmfk, because a dot cannot stand in a Pascal name.
  io.SaveToText(text, kFakeId, TLMTextKind::tkPascalArray);  // named after the image's file
  ASSERT_FALSE(io.Aborting());
  const std::string expected = PascalByteArrayText("photo_lmfk", FakeImage(2, 1));
  EXPECT_EQ(test::ReadFileBytes(text), std::vector<std::uint8_t>(expected.begin(), expected.end()));
  io.SaveToText(text, kFakeId, TLMTextKind::tkTextPicture);
  EXPECT_EQ(test::ReadFileBytes(text), (std::vector<std::uint8_t>{'W', 'W', '\n'}));  // gray 0 and 1
  // Removed first, so that the check at the end proves the failed save created no file.
  std::filesystem::remove(text);
  io.SaveToText(text, fiPSD, TLMTextKind::tkBase64);  // nothing to encode with
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(std::filesystem::exists(text));
}

// ---- the image container's conveniences ---------------------------------------------------------------

TEST_F(LumoraIOTest, BitmapReadAndWriteGoThroughTheDispatcher) {
  const std::string path = File("b.lmfk", FakeImage(4, 4, 72, 72));
  TLMBitmap bitmap;
  TIOParams params;
  // A value the file does not contain, so the 72 below must have come from the load.
  params.SetDpiX(1);
  EXPECT_TRUE(bitmap.Read(path, &params));
  EXPECT_EQ(bitmap.Width(), 4);
  EXPECT_EQ(bitmap.LastFileName(), path);
  EXPECT_EQ(bitmap.LastFileType(), kFakeId);
  EXPECT_EQ(params.DpiX(), 72);  // the record comes back filled
  EXPECT_EQ(params.FileType, kFakeId);
  EXPECT_THROW(bitmap.Read(FScratch.File("missing.lmfk")), EFOpenError);

  TLMBitmap own;
  // The bitmap now keeps a parameter record of its own, which the read below fills without being
  // given one.
  own.SetParamsEnabled(true);
  const auto bytes = FakeImage(3, 3, 120, 60);
  TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_TRUE(own.ReadFromStream(stream));
  ASSERT_NE(own.Params(), nullptr);
  EXPECT_EQ(own.Params()->DpiX(), 120);
  EXPECT_EQ(own.LastFileType(), kFakeId);

  TMemoryStream out;
  EXPECT_TRUE(own.WriteToStream(out, kFakeId));
  // Equality also shows that the uneven 120 x 60 resolution went through unchanged and the pixels
  // were not squared.
  EXPECT_EQ(std::vector<std::uint8_t>(out.Bytes().begin(), out.Bytes().end()), bytes);
  // A format without a codec is reported by the return value, not by an exception.
  EXPECT_FALSE(own.WriteToStream(out, fiPSD));
  own.SetParamsEnabled(false);
  EXPECT_EQ(own.Params(), nullptr);
}

}  // namespace
}  // namespace lumora
