// Peer programs run through posix_spawnp with their output captured in unlinked temporary files,
// so a chatty program can never block on a full pipe.
#include "tests/support/peertools.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/support/testsupport.h"

// Runs outside programs for tests, looks them up on PATH and loads the PNM images they write.
// RunProgram hands the child two TCaptureFile handles as its standard output and error, waits for
// it to end and only then reads both back. Failures before that point return the run with its
// default exit code of -1 and empty texts.
extern char** environ;

namespace lumora::test {

namespace {

// A temporary file that is gone from the folder at once and closed on destruction.
class TCaptureFile {
public:
  TCaptureFile() {
    char name[] = "/tmp/lumora-peer-XXXXXX";
    FHandle = ::mkstemp(name);
    // The open handle keeps the data alive without a name; the system frees it on close, even if
    // the test crashes.
    if (FHandle >= 0) ::unlink(name);
  }
  TCaptureFile(const TCaptureFile&) = delete;
  TCaptureFile& operator=(const TCaptureFile&) = delete;
  ~TCaptureFile() {
    if (FHandle >= 0) ::close(FHandle);
  }
  int Handle() const { return FHandle; }
  std::string Text() const {
    std::string text;
    char buffer[4096];
    // Reads from explicit offsets because the child's duplicated handle shares this file's
    // position, which its writes have moved to the end.
    for (off_t at = 0;;) {
      const ssize_t got = ::pread(FHandle, buffer, sizeof buffer, at);
      if (got <= 0) break;
      text.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    return text;
  }

private:
  int FHandle = -1;
};

}  // namespace

TProgramRun RunProgram(const std::vector<std::string>& arguments) {
  TProgramRun run;
  if (arguments.empty()) return run;
  TCaptureFile output, errors;
  if (output.Handle() < 0 || errors.Handle() < 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, output.Handle(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, errors.Handle(), STDERR_FILENO);
  std::vector<char*> argv;
  // The pointers borrow from arguments, which must stay unchanged until the spawn call returns;
  // the list has to end with a null pointer.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return run;
  int status = 0;
  pid_t waited = 0;
  // A signal can interrupt the wait; without the retry the output would be read while the child
  // may still be writing.
  do {
    waited = ::waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return run;
  // A child killed by a signal keeps ExitCode at -1, but its output is still collected.
  if (WIFEXITED(status)) run.ExitCode = WEXITSTATUS(status);
  run.Output = output.Text();
  run.Errors = errors.Text();
  return run;
}

bool ProgramAvailable(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::istringstream folders(path);
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && ::access((std::filesystem::path(folder) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

std::optional<TPeerImage> ReadPnm(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  // A maximum of 255 means one byte per sample, which the size computed below relies on.
  if (!(in >> magic >> width >> height >> maxValue) || maxValue != 255 || width <= 0 || height <= 0) return std::nullopt;
  const int channels = magic == "P5" ? 1 : magic == "P6" ? 3 : 0;
  if (channels == 0) return std::nullopt;
  // Extraction stops in front of this byte; left unread, it would shift all samples by one.
  in.get();  // the single white-space byte before the samples
  TPeerImage image{width, height, channels, {}};
  image.Samples.resize(static_cast<std::size_t>(width) * height * channels);
  in.read(reinterpret_cast<char*>(image.Samples.data()), static_cast<std::streamsize>(image.Samples.size()));
  if (!in) return std::nullopt;
  return image;
}

}  // namespace lumora::test
