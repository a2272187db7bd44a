// Stream behaviour the library relies on: short reads, positions beyond the end, resizing,
// whole-buffer transfers that raise, copying, and the file modes with their error messages.
#include "platform/streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <iterator>
#include <functional>
#include <limits>
#include <memory>
#include <numeric>
#include <vector>

#include "platform/exceptions.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

// The byte at offset p is p + 1 for the first 255 bytes, so a value tells where it came from and
// differs from zero padding. Longer data wraps through 0.
std::vector<std::uint8_t> Iota(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

// The same expectations hold for memory and file streams.
class WritableStreamTest : public ::testing::TestWithParam<const char*> {
protected:
  void SetUp() override {
    // The parameter is a C string, so it is made a std::string to compare the text and not the
    // pointer.
    if (std::string(GetParam()) == "memory")
      FStream = std::make_unique<TMemoryStream>();
    else
      FStream = std::make_unique<TFileStream>(FScratch.File("s.bin"), fmCreate);
  }
  // Declared before the stream so that the stream, and with it an open file, is destroyed first.
  test::TScratchDir FScratch;
  std::unique_ptr<TStream> FStream;
};

TEST_P(WritableStreamTest, ShortReadAtEndReportsBytesMoved) {
  TStream& s = *FStream;
  const auto data = Iota(10);
  s.WriteBuffer(data.data(), 10);
  // Three of the ten bytes are left after offset 7. Read hands over those three, the first being
  // 8, and then reports 0, while ReadBuffer treats a request for four as an error.
  s.SetPosition(7);
  std::array<std::uint8_t, 8> buffer{};
  EXPECT_EQ(s.Read(buffer.data(), 8), 3);
  EXPECT_EQ(buffer[0], 8);
  EXPECT_EQ(s.Read(buffer.data(), 8), 0);
  s.SetPosition(7);
  EXPECT_THROW(s.ReadBuffer(buffer.data(), 4), EReadError);
}

TEST_P(WritableStreamTest, SeekPastEndReadsNothingAndWriteExtendsWithZeros) {
  TStream& s = *FStream;
  s.WriteBuffer(Iota(4).data(), 4);
  // Seeking past the end is allowed and changes nothing by itself: the size stays 4 until
  // something is written.
  EXPECT_EQ(s.Seek(10, TSeekOrigin::soBeginning), 10);
  std::uint8_t byte = 0;
  EXPECT_EQ(s.Read(&byte, 1), 0);
  EXPECT_EQ(s.Size(), 4);
  // Written at offset 10, so the size becomes 11 and offsets 4 to 9 form the gap that must read as
  // zeros.
  s.WriteBuffer("\x7F", 1);
  EXPECT_EQ(s.Size(), 11);
  std::array<std::uint8_t, 11> all{};
  s.SetPosition(0);
  s.ReadBuffer(all.data(), 11);
  EXPECT_EQ(all[3], 4);
  for (int i = 4; i < 10; ++i) EXPECT_EQ(all[i], 0) << i;
  EXPECT_EQ(all[10], 0x7F);
  EXPECT_EQ(s.Seek(-1, TSeekOrigin::soEnd), 10);
  EXPECT_EQ(s.Seek(-3, TSeekOrigin::soCurrent), 7);
}

TEST_P(WritableStreamTest, SetSizeTruncatesAndGrows) {
  TStream& s = *FStream;
  s.WriteBuffer(Iota(100).data(), 100);
  // Shrinking before growing is the point: offset 10 held 11 before the cut, and a buffer that is
  // merely kept would show it again after growing to 50.
  s.SetSize(10);
  EXPECT_EQ(s.Size(), 10);
  // The position was 100. It may end anywhere up to the new end, but not beyond it.
  EXPECT_LE(s.Position(), 10);
  s.SetSize(50);
  EXPECT_EQ(s.Size(), 50);
  std::array<std::uint8_t, 50> all{};
  s.SetPosition(0);
  s.ReadBuffer(all.data(), 50);
  EXPECT_EQ(all[9], 10);
  EXPECT_EQ(all[10], 0);  // grown bytes read as zero, never stale data
}

TEST_P(WritableStreamTest, CopyFromZeroCopiesWholeSourceFromStart) {
  TMemoryStream source;
  const auto data = Iota(3 * 1024 * 1024 + 17);  // more than one copy chunk
  source.WriteBuffer(data.data(), static_cast<std::int64_t>(data.size()));
  // The source stands at its end after being written, so a count of 0 has to rewind it first;
  // copying from the current position would move nothing.
  EXPECT_EQ(FStream->CopyFrom(source, 0), static_cast<std::int64_t>(data.size()));
  std::vector<std::uint8_t> back(data.size());
  FStream->SetPosition(0);
  FStream->ReadBuffer(back.data(), static_cast<std::int64_t>(back.size()));
  EXPECT_EQ(back, data);

  // Five bytes are left and ten are asked for. A count other than 0 starts at the current position
  // and must be met in full.
  source.SetPosition(static_cast<std::int64_t>(data.size()) - 5);
  EXPECT_THROW(FStream->CopyFrom(source, 10), EReadError);
}

// Runs each TEST_P above once per kind. A new kind needs a value here and a branch in SetUp.
INSTANTIATE_TEST_SUITE_P(Kinds, WritableStreamTest, ::testing::Values("memory", "file"));

TEST(MemoryViewStream, ReadsCallerMemoryAndRefusesWrites) {
  // The view reads this vector's memory, so the vector has to outlive it.
  const auto data = Iota(6);
  TMemoryViewStream view(data);
  std::array<std::uint8_t, 4> buffer{};
  view.Seek(4, TSeekOrigin::soBeginning);
  // Offset 4 of 6 leaves two bytes, 5 and 6.
  EXPECT_EQ(view.Read(buffer.data(), 4), 2);
  EXPECT_EQ(buffer[1], 6);
  EXPECT_THROW(view.WriteBuffer(buffer.data(), 1), EWriteError);
  EXPECT_EQ(view.Size(), 6);
}

// Offsets read from hostile files can be anywhere in the 64-bit range: positions saturate instead
// of wrapping, and a write that cannot be placed raises instead of corrupting memory.
TEST(MemoryStream, ExtremeOffsetsSaturateAndWritesThereRaise) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  TMemoryStream s;
  s.WriteBuffer(Iota(4).data(), 4);
  // The size 4 plus the maximum doesn't fit in 64 bits, so the position stops at the maximum.
  EXPECT_EQ(s.Seek(kMax, TSeekOrigin::soEnd), kMax);
  EXPECT_EQ(s.Seek(kMax, TSeekOrigin::soCurrent), kMax);
  EXPECT_THROW(s.WriteBuffer("x", 1), EOutOfMemory);
  EXPECT_EQ(s.Size(), 4);
  // From the maximum, adding the minimum gives -1, which is held at 0: positions saturate at the
  // lower end as well.
  EXPECT_EQ(s.Seek(std::numeric_limits<std::int64_t>::min(), TSeekOrigin::soCurrent), 0);
  // Two bytes would still end exactly at the maximum; the three written next would end one beyond
  // it, so the end offset can't be represented.
  EXPECT_EQ(s.Seek(kMax - 2, TSeekOrigin::soBeginning), kMax - 2);
  EXPECT_THROW(s.WriteBuffer("xyz", 3), EOutOfMemory);
}

TEST(FileStream, ModesAndMessages) {
  test::TScratchDir scratch;
  const std::string name = scratch.File("a.dat");
  try {
    TFileStream missing(name, fmOpenRead);
    FAIL() << "opening a missing file must raise";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + name + "\". No such file or directory");
  }
  { TFileStream created(name, fmCreate); created.WriteBuffer("abc", 3); }
  {
    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(reader.Size(), 3);
    // Write reports how much it moved and leaves the judgement to the caller; WriteBuffer turns
    // the same shortfall into an exception.
    EXPECT_EQ(reader.Write("x", 1), 0);  // read-only handle moves nothing
    EXPECT_THROW(reader.WriteBuffer("x", 1), EWriteError);
  }
  { TFileStream created(name, fmCreate); }  // fmCreate truncates an existing file
  EXPECT_EQ(std::filesystem::file_size(name), 0u);

  EXPECT_THROW(TFileStream(name, 0x0003), EFOpenError);           // access bits above 2
  EXPECT_THROW(TFileStream(name, fmOpenRead | 0x0050), EFOpenError);  // sharing above 4
  // POSIX lets a folder be opened for reading, so a successful open call alone isn't enough to
  // accept the name.
  EXPECT_THROW(TFileStream(scratch.Path().string(), fmOpenRead), EFOpenError);  // a folder
  try {
    TFileStream(scratch.File("no/such/dir/x"), fmCreate);
    FAIL() << "creating in a missing folder must raise";
  } catch (const EFCreateError& e) {
    // Only the start is compared, because the rest of the message isn't fixed by this test.
    EXPECT_EQ(e.Message().rfind("Cannot create file \"", 0), 0u) << e.Message();
  }
}

TEST(MemoryStream, SaveAndLoadFileRoundTrip) {
  test::TScratchDir scratch;
  TMemoryStream out;
  out.WriteBuffer(Iota(1000).data(), 1000);
  out.SaveToFile(scratch.File("m.bin"));
  TMemoryStream in;
  in.LoadFromFile(scratch.File("m.bin"));
  ASSERT_EQ(in.Size(), 1000);
  EXPECT_EQ(std::vector<std::uint8_t>(in.Bytes().begin(), in.Bytes().end()), Iota(1000));
  // Loading leaves the stream at the start, so it can be read without a seek.
  EXPECT_EQ(in.Position(), 0);
}

// An output replaces its name only when complete: abandoned, it leaves the old file and nothing
// beside it; committed, it replaces the file (keeping its permissions) or, through a link, the file
// the link names.
TEST(ReplacingFileStream, ReplacesOnlyWhenCommitted) {
  const test::TScratchDir scratch;
  const std::string name = scratch.File("picture.bmp");
  test::WriteFileBytes(name, {'o', 'l', 'd'});
  ::chmod(name.c_str(), 0640);
  {
    // Destroyed without Commit, which is how an output is given up, for instance when an exception
    // unwinds past it.
    TReplacingFileStream abandoned(name);
    abandoned.WriteBuffer("new", 3);
  }
  EXPECT_EQ(test::ReadFileBytes(name), (std::vector<std::uint8_t>{'o', 'l', 'd'}));
  // Counts every entry in the folder, so a leftover temporary file would show up whatever its
  // name.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);
  {
    TReplacingFileStream committed(name);
    committed.WriteBuffer("fresh", 5);
    committed.Commit();
  }
  EXPECT_EQ(test::ReadFileBytes(name), (std::vector<std::uint8_t>{'f', 'r', 'e', 's', 'h'}));
  // The mode 0640 set above: read and write for the owner, read for the group. A replacement file
  // created with default permissions would normally differ.
  EXPECT_EQ(std::filesystem::status(name).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write | std::filesystem::perms::group_read);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 1);

  const std::string link = scratch.File("link.bmp");
  std::filesystem::create_symlink(name, link);
  {
    TReplacingFileStream through(link);
    through.WriteBuffer("linked", 6);
    through.Commit();
  }
  // Renaming a new file over the link would turn the link itself into a regular file, so the
  // stream has to follow it to its target. The target's size of 6 is "linked"; "fresh" had 5.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(test::ReadFileBytes(name).size(), 6u);

  // Replacing a device by a new file would remove the device from its folder, so here the bytes go
  // straight to it.
  TReplacingFileStream device("/dev/null");  // not a regular file: written where it is
  device.WriteBuffer("x", 1);
  device.Commit();
  // A missing folder is reported by the constructor, before any output has been produced.
  EXPECT_THROW(TReplacingFileStream(scratch.File("missing/folder/x.bmp")), EFCreateError);
}

}  // namespace
}  // namespace lumora
