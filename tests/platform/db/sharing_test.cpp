// The table's file shared with other programs: a writer killed at random moments, two writers at
// once, and another program's lock, short (waited out) and long (reported, record kept pending).
//
// The other programs are forked children. The parent holds no connection to the file while it
// forks: SQLite's lock bookkeeping is per process and must not be inherited half-way.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "platform/db/dberrors.h"
#include "platform/db/table.h"
#include "tests/platform/db/dbtestsupport.h"
#include "tests/support/testsupport.h"

namespace lumora {
namespace {

using test::AppendRecord;
using test::CurrentPhoto;
using test::OpenImages;
using test::TRawDb;

// A forked child running body, with a pipe each way for one-byte signals. Killed and reaped when
// it goes out of scope.
class TChild {
public:
  using TBody = std::function<void(TChild&)>;

  explicit TChild(const TBody& body) {
    if (pipe(FToParent) != 0 || pipe(FToChild) != 0) throw std::runtime_error("pipe failed");
    FPid = fork();
    if (FPid < 0) throw std::runtime_error("fork failed");
    if (FPid == 0) {
      FInChild = true;
      int status = 0;
      try {
        body(*this);
      } catch (...) {
        status = 1;
      }
      _exit(status);
    }
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    if (FPid > 0 && !FReaped) {
      kill(FPid, SIGKILL);
      Wait();
    }
    for (const int fd : {FToParent[0], FToParent[1], FToChild[0], FToChild[1]}) close(fd);
  }

  // One byte to the other side, and waiting for one from it.
  void Signal() {
    const char byte = 1;
    if (write(FInChild ? FToParent[1] : FToChild[1], &byte, 1) != 1)
      throw std::runtime_error("signal lost");
  }
  void WaitForSignal() {
    char byte = 0;
    if (read(FInChild ? FToChild[0] : FToParent[0], &byte, 1) != 1)
      throw std::runtime_error("the other side ended without a signal");
  }

  void Kill() { kill(FPid, SIGKILL); }
  // The child's exit status, or -1 when a signal ended it.
  int Wait() {
    int status = 0;
    waitpid(FPid, &status, 0);
    FReaped = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

private:
  int FToParent[2] = {-1, -1};
  int FToChild[2] = {-1, -1};
  pid_t FPid = -1;
  bool FInChild = false;
  bool FReaped = false;
};

// Records whose content can be checked from their name alone: "<writer>-<sequence>-<size>".
std::vector<std::uint8_t> Photo(int writer, int sequence, std::size_t size) {
  std::vector<std::uint8_t> photo(size);
  for (std::size_t j = 0; j < size; ++j)
    photo[j] = static_cast<std::uint8_t>(j * 31 + static_cast<std::size_t>(sequence) * 7 +
                                         static_cast<std::size_t>(writer));
  return photo;
}

std::string RecordName(int writer, int sequence, std::size_t size) {
  return std::to_string(writer) + "-" + std::to_string(sequence) + "-" + std::to_string(size);
}

void AppendCheckable(TTable& table, int writer, int sequence, std::size_t size) {
  AppendRecord(table, RecordName(writer, sequence, size), Photo(writer, sequence, size));
}

// Checks the file's integrity and every record against its name; returns the number of records
// of each writer, after checking that each writer's records run 0, 1, 2... without a gap.
std::map<int, int> CheckRecords(const std::string& folder) {
  EXPECT_EQ(TRawDb(folder + "/" + test::kImagesFile).Scalar("PRAGMA integrity_check"), "ok");
  std::map<int, int> counts;
  TTable table;
  OpenImages(table, folder);
  for (table.First(); !table.Eof(); table.Next()) {
    const std::string name = table.FieldByName("Name").AsString();
    int writer = 0;
    int sequence = 0;
    std::size_t size = 0;
    EXPECT_EQ(std::sscanf(name.c_str(), "%d-%d-%zu", &writer, &sequence, &size), 3) << name;
    EXPECT_EQ(sequence, counts[writer]++) << name;
    EXPECT_TRUE(CurrentPhoto(table) == Photo(writer, sequence, size)) << name;
  }
  return counts;
}

TEST(SharingTest, KilledWriterLeavesOnlyWholeRecords) {
  test::TScratchDir scratch;
  const std::string folder = scratch.Path().string();
  std::mt19937 random(20240611);
  constexpr int kRounds = 12;
  for (int round = 0; round < kRounds; ++round) {
    const unsigned seed = random();
    TChild writer([&](TChild& self) {
      std::mt19937 sizes(seed);
      TTable table;
      OpenImages(table, folder);
      self.Signal();
      for (int sequence = 0; sequence < 500; ++sequence)
        AppendCheckable(table, round, sequence, 1 + sizes() % 200'000);
    });
    writer.WaitForSignal();
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 150));
    writer.Kill();
    writer.Wait();
    // Every other round leaves a possible hot journal for the next writer to roll back.
    if (round % 2 == 1) {
      EXPECT_EQ(TRawDb(scratch.File(test::kImagesFile)).Scalar("PRAGMA integrity_check"), "ok");
    }
  }
  const auto counts = CheckRecords(folder);
  EXPECT_FALSE(counts.empty()) << "no writer got as far as one record";
}

TEST(SharingTest, TwoWritersAtOnceLoseNothing) {
  test::TScratchDir scratch;
  const std::string folder = scratch.Path().string();
  {
    TTable create;
    OpenImages(create, folder);
  }
  constexpr int kRecordsEach = 40;
  auto body = [&](int writerId) {
    return [&, writerId](TChild&) {
      TTable table;
      OpenImages(table, folder);
      for (int sequence = 0; sequence < kRecordsEach; ++sequence)
        AppendCheckable(table, writerId, sequence, 10'000 + static_cast<std::size_t>(sequence));
    };
  };
  TChild first(body(1));
  TChild second(body(2));
  EXPECT_EQ(first.Wait(), 0);
  EXPECT_EQ(second.Wait(), 0);
  EXPECT_EQ(CheckRecords(folder), (std::map<int, int>{{1, kRecordsEach}, {2, kRecordsEach}}));
}

class LockTest : public ::testing::Test {
protected:
  void SetUp() override {
    TTable create;
    OpenImages(create, Folder());
  }
  std::string Folder() const { return FScratch.Path().string(); }
  std::string FilePath() const { return FScratch.File(test::kImagesFile); }

  test::TScratchDir FScratch;
};

TEST_F(LockTest, ShortLockOfAnotherProgramIsWaitedOut) {
  TChild holder([&](TChild& self) {
    TRawDb raw(FilePath());
    raw.Exec("BEGIN EXCLUSIVE");
    self.Signal();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    raw.Exec("COMMIT");
  });
  holder.WaitForSignal();
  TTable table;
  OpenImages(table, Folder());  // reading waits for the exclusive lock too
  AppendRecord(table, "after the lock", {1, 2, 3});
  EXPECT_EQ(table.RecordCount(), 1);
  EXPECT_EQ(holder.Wait(), 0);
}

TEST_F(LockTest, LockHeldPastTheTimeoutFailsThePostAndKeepsTheRecord) {
  TChild holder([&](TChild& self) {
    TRawDb raw(FilePath());
    raw.Exec("BEGIN IMMEDIATE");  // others may read, but not write
    self.Signal();
    self.WaitForSignal();
    raw.Exec("COMMIT");
  });
  holder.WaitForSignal();
  TTable table;
  OpenImages(table, Folder());
  table.SetBusyTimeout(50);
  table.Append();
  table.FieldByName("Name").SetAsString("patient");
  try {
    table.Post();
    ADD_FAILURE() << "posted while another program held the write lock";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.ErrorCode() & 0xFF, SQLITE_BUSY);
    EXPECT_NE(e.Message().find(FilePath()), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("database is locked"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(table.State(), TDataSetState::dsInsert);

  holder.Signal();
  EXPECT_EQ(holder.Wait(), 0);
  table.Post();
  EXPECT_EQ(table.FieldByName("Name").AsString(), "patient");
  EXPECT_EQ(TRawDb(FilePath()).Scalar("SELECT count(*) FROM IMAGES"), "1");
}

}  // namespace
}  // namespace lumora
