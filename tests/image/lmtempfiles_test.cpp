// Temporary files: the name pattern and its defaults, the existence test, exclusive creation that
// never takes over an existing file or link, and files that vanish even when the process is killed.
#include "image/lmtempfiles.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "image/lmxbitmaps.h"
#include "platform/exceptions.h"
#include "tests/image/storagesettings.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

namespace fs = std::filesystem;

// FGuard and FScratch are both built before SetUp runs, so the guard exists before the
// process-wide TempDirectory is changed.
class TempFilesTest : public ::testing::Test {
protected:
  void SetUp() override { GlobalSettings().TempDirectory = FScratch.Path().string(); }
  // The slash lets tests append a bare name, and lets an empty name stand for the folder itself.
  std::string Dir() const { return FScratch.Path().string() + "/"; }

  test::TStorageSettingsGuard FGuard;
  test::TScratchDir FScratch;
};

// A name is directory, prefix, hyphen, eight uppercase hex digits and extension. Empty arguments
// fall back to the configured folder, "~lmtemp" and ".tmp", and a directory gets one separating
// slash whether or not it already ends in one.
TEST_F(TempFilesTest, NamePatternAndDefaults) {
  struct TCase {
    std::string prefix, directory, extension, expectedPattern;
  };
  const std::string dir = Dir();
  for (const TCase& c : {TCase{"", "", "", dir + "~lmtemp-[0-9A-F]{8}\\.tmp"},
                         TCase{"IMG", "", "", dir + "IMG-[0-9A-F]{8}\\.tmp"},
                         TCase{"P", "/var/x", ".bin", "/var/x/P-[0-9A-F]{8}\\.bin"},
                         TCase{"P", "/var/x/", "", "/var/x/P-[0-9A-F]{8}\\.tmp"}}) {
    const std::string name = TempFileName(c.prefix, c.directory, c.extension);
    EXPECT_TRUE(std::regex_match(name, std::regex(c.expectedPattern))) << name;
  }
  // Equal arguments must still give different names, so the hex digits cannot depend on the prefix
  // alone.
  EXPECT_NE(TempFileName("IMG"), TempFileName("IMG"));

  GlobalSettings().TempDirectory.clear();
  EXPECT_EQ(TemporaryDirectory().back(), '/');
  // Searching backwards from position 0 can match only there, so this is a starts-with check.
  EXPECT_EQ(TempFileName().rfind(TemporaryDirectory(), 0), 0u);
}

TEST_F(TempFilesTest, FileExistsExTellsFilesFromFoldersAndLinks) {
  test::WriteFileBytes(FScratch.Path() / "file", {1});
  fs::create_symlink(FScratch.Path() / "nowhere", FScratch.Path() / "dangling");
  struct TCase {
    std::string name;
    bool exists, existsFollowingLinks;
  };
  // Only the dangling link separates the two modes: with UseRTLFileExists off the link itself
  // counts, with it on the missing target decides. A folder is not a file in either mode.
  for (const TCase& c : {TCase{"file", true, true}, TCase{"", false, false},
                         TCase{"missing", false, false}, TCase{"dangling", true, false}}) {
    const std::string path = c.name.empty() ? Dir() : Dir() + c.name;
    GlobalSettings().UseRTLFileExists = false;
    EXPECT_EQ(FileExistsEx(path), c.exists) << path;
    GlobalSettings().UseRTLFileExists = true;
    EXPECT_EQ(FileExistsEx(path), c.existsFollowingLinks) << path;
  }
}

TEST_F(TempFilesTest, TemporaryStreamIsPrivateUnlinkedAndNeverReplacesAFile) {
  const std::string name = TempFileName("T");
  {
    TLMTemporaryFileStream stream(name);
    EXPECT_EQ(stream.FileName(), name);
    // An unlinked file keeps its data while a descriptor is open, so the write and read below
    // still work.
    EXPECT_FALSE(fs::exists(name));  // gone from the folder while still usable
    stream.WriteBuffer("abc", 3);
    stream.SetPosition(0);
    char back[3] = {};
    stream.ReadBuffer(back, 3);
    EXPECT_EQ(std::string(back, 3), "abc");
  }

  const std::string taken = Dir() + "taken.tmp";
  test::WriteFileBytes(taken, {9, 9});
  fs::create_symlink(taken, Dir() + "link.tmp");
  // Creation has to fail on an existing file, on a link to one and in a folder that does not
  // exist, with the same message each time.
  for (const std::string& existing : {taken, Dir() + "link.tmp", Dir() + "no/such/dir.tmp"}) {
    try {
      TLMTemporaryFileStream stream(existing);
      ADD_FAILURE() << "created over " << existing;
    } catch (const EInOutError& e) {
      EXPECT_EQ(e.Message(), "Unable to create " + existing);
    }
  }
  // The link points at this file too, so the unchanged bytes also show that nothing was written
  // through the link.
  EXPECT_EQ(test::ReadFileBytes(taken), (std::vector<std::uint8_t>{9, 9}));
}

TEST_F(TempFilesTest, WideFileStreamTakesUtf8Names) {
  // The name holds a two-byte and a three-byte UTF-8 sequence, and must reach the same file when
  // created and when reopened.
  const std::string name = Dir() + "bild-\xC3\xA4\xE2\x82\xAC.raw";
  {
    TLMWideFileStream out(name, fmCreate);
    out.WriteBuffer("xy", 2);
  }
  TLMWideFileStream in(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(in.Size(), 2);
  EXPECT_THROW(TLMWideFileStream(Dir() + "missing", fmOpenRead), EFOpenError);
}

// A process killed while it holds a file-backed image leaves nothing in the temporary directory.
TEST_F(TempFilesTest, KilledProcessLeavesNoTemporaryFile) {
  // The pipe makes the parent wait until the child has filled its image; without it the checks
  // could run before the file exists.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TLMBitmap image;
    // A threshold of 0 sends even this image to a file.
    image.SetMinFileSize(0);
    const bool allocated = image.Allocate(500, 500, TLMPixelFormat::lm24RGB) &&
                           image.Location() == TLMLocation::lmFile;
    if (allocated) image.Fill(static_cast<double>(clRed));
    // The child reports through the pipe because a test failure recorded in its own copy of memory
    // would never reach the parent.
    const char status = allocated ? 'y' : 'n';
    (void)!::write(ready[1], &status, 1);
    ::pause();
    ::_exit(0);
  }
  ::close(ready[1]);
  char status = 0;
  // The parent has closed its write end, so a child that dies early gives end of file here instead
  // of a read that blocks forever.
  ASSERT_EQ(::read(ready[0], &status, 1), 1);
  ::close(ready[0]);

  // While the child lives, its file exists only as an open descriptor inside the scratch folder.
  const bool heldInScratch = test::UnnamedFilesHeld(child, FScratch.Path()).size() == 1;
  // This has to be sampled before the kill, while the child still holds its descriptor.
  const bool emptyWhileAlive = fs::is_empty(FScratch.Path());
  ::kill(child, SIGKILL);
  // Waiting ensures the child has ended and its descriptors are closed before the folder is looked
  // at again.
  int wstatus = 0;
  ::waitpid(child, &wstatus, 0);

  EXPECT_EQ(status, 'y');
  EXPECT_TRUE(heldInScratch);
  EXPECT_TRUE(emptyWhileAlive);
  // Death by signal means no destructor ran in the child, so the empty folder cannot be the result
  // of its cleanup code.
  EXPECT_TRUE(WIFSIGNALED(wstatus));
  EXPECT_TRUE(fs::is_empty(FScratch.Path()));
}

}  // namespace
}  // namespace lumora
