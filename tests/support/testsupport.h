// Helpers for tests: where the shared corpus is, a scratch folder per test that is removed
// afterwards, small file utilities, and a gate that holds other threads until the test opens it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace lumora::test {

// The shared corpus folder (…/shared), or an empty path when this machine has none.
std::filesystem::path SharedDir();

// Skips the current test (reported as skipped, never passed) when the shared corpus is absent.
#define LUMORA_REQUIRE_SHARED_CORPUS()                                           \
  do {                                                                           \
    if (::lumora::test::SharedDir().empty())                                     \
      GTEST_SKIP() << "shared corpus not available on this machine";             \
  } while (0)

// A fresh folder under the system's temporary directory, deleted with everything in it.
class TScratchDir {
public:
  TScratchDir();
  TScratchDir(const TScratchDir&) = delete;
  TScratchDir& operator=(const TScratchDir&) = delete;
  ~TScratchDir();
  const std::filesystem::path& Path() const { return FPath; }
  std::string File(const std::string& name) const { return (FPath / name).string(); }

private:
  std::filesystem::path FPath;
};

// Holds every thread that passes it until the test opens it (for work that must be caught running).
class TGate {
public:
  void Pass() {
    std::unique_lock lock(FMutex);
    ++FWaiting;
    FChanged.wait(lock, [this] { return FOpen; });
  }
  void Open() {
    const std::lock_guard lock(FMutex);
    FOpen = true;
    FChanged.notify_all();
  }
  // How many threads have come to the gate (also those let through since).
  int Waiting() {
    const std::lock_guard lock(FMutex);
    return FWaiting;
  }

private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  bool FOpen = false;
  int FWaiting = 0;
};

std::vector<std::uint8_t> ReadFileBytes(const std::filesystem::path& path);

// The files inside folder that process pid holds open and that no name leads to any more (created
// without one, or unlinked): temporary files as the library makes them.
std::vector<std::string> UnnamedFilesHeld(int pid, const std::filesystem::path& folder);
void WriteFileBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

}  // namespace lumora::test
