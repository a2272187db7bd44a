// The child's side (signals, core size, descriptors, _exit) and the parent's (the pipe that tells of
// the child's end, the deadline, the kill, the reaping). The parent never blocks longer than the
// deadline plus the moment a killed child takes to go.
#include "codecs/lmisolated.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <new>
#include <vector>

namespace lumora {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often the stop flag and the parent's own work are looked at while the child runs.
constexpr milliseconds kWaitSlice{5};

class TDescriptor {
public:
  explicit TDescriptor(int fd) : FFd(fd) {}
  TDescriptor(const TDescriptor&) = delete;
  TDescriptor& operator=(const TDescriptor&) = delete;
  ~TDescriptor() { Close(); }
  int Get() const { return FFd; }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

// The child keeps standard input and the pipe's writing end: the descriptors of the parent are no
// business of the body, and a pipe of another run forked at the same moment must not stay open
// here. Its output and error go nowhere, since a library fed damaged data may print without end
// (jxrlib reports every unknown tag of a directory that claims thousands).
void close_inherited_descriptors(int keep) {
  if (const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC); nowhere >= 0) {
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
  }
  if (keep > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0);
}

[[noreturn]] void run_child(TLMIsolatedStep step, TLMIsolatedBlocks blocks, pid_t parent, int pipeEnd) {
  for (const int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS}) std::signal(fatal, SIG_DFL);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  // Ends with the parent; the parent may have gone before this line.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) ::_exit(EXIT_FAILURE);
  close_inherited_descriptors(pipeEnd);
  try {
    step(blocks);
  } catch (...) {
    ::_exit(EXIT_FAILURE);
  }
  ::_exit(EXIT_SUCCESS);
}

int poll_milliseconds(steady_clock::duration left, bool sliced) {
  auto slice = std::chrono::ceil<milliseconds>(left);
  if (sliced) slice = std::min(slice, kWaitSlice);
  return static_cast<int>(std::min<milliseconds::rep>(slice.count(), INT_MAX));
}

// Finished once the child's end of the pipe is closed (the child is gone), else why to stop waiting.
TLMIsolatedEnd wait_for_end(int pipeEnd, const TLMIsolatedWait& wait) {
  const auto until = steady_clock::now() + wait.Deadline;
  const bool sliced = wait.Stop != nullptr || wait.Meanwhile;
  for (;;) {
    if (wait.Stop != nullptr && wait.Stop->load(std::memory_order_relaxed)) return TLMIsolatedEnd::Stopped;
    const auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return TLMIsolatedEnd::TimedOut;
    pollfd end{.fd = pipeEnd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&end, 1, poll_milliseconds(left, sliced));
    if (ready > 0) return TLMIsolatedEnd::Finished;
    if (ready < 0 && errno != EINTR) return TLMIsolatedEnd::TimedOut;  // cannot wait: give up on the child
    if (wait.Meanwhile) wait.Meanwhile();
  }
}

// Reaps the child and says how it ended; killed names why the parent killed it, if it did.
TLMIsolatedRun reap(pid_t child, TLMIsolatedEnd killed) {
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (reaped != child) return {.End = TLMIsolatedEnd::Crashed};  // reaped by someone else: its end is unknown
  if (WIFEXITED(status)) return {.End = WEXITSTATUS(status) == EXIT_SUCCESS ? TLMIsolatedEnd::Finished : TLMIsolatedEnd::Crashed};
  if (killed != TLMIsolatedEnd::Finished && WTERMSIG(status) == SIGKILL) return {.End = killed};
  return {.End = TLMIsolatedEnd::Crashed, .Signal = WTERMSIG(status)};
}

}  // namespace

TLMSharedBlock::TLMSharedBlock(std::size_t size) : FSize(size) {
  void* data = ::mmap(nullptr, std::max<std::size_t>(size, 1), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (data == MAP_FAILED) throw std::bad_alloc();
  FData = static_cast<std::uint8_t*>(data);
}

TLMSharedBlock::TLMSharedBlock(std::span<const std::uint8_t> bytes) : TLMSharedBlock(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), FData);
}

TLMSharedBlock::~TLMSharedBlock() { ::munmap(FData, std::max<std::size_t>(FSize, 1)); }

// A kernel without MADV_POPULATE_WRITE refuses it; the pages then fault in one by one as before.
void MapForWriting(std::span<std::uint8_t> block) { ::madvise(block.data(), block.size(), MADV_POPULATE_WRITE); }

TLMIsolatedRun RunIsolated(TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks, const TLMIsolatedWait& wait) {
  std::vector<std::span<std::uint8_t>> spans;
  for (const TLMSharedBlock* block : blocks) spans.emplace_back(block->Data(), block->Size());
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return {};
  TDescriptor readEnd(ends[0]), writeEnd(ends[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return {};
  if (child == 0) run_child(step, spans, parent, writeEnd.Get());
  writeEnd.Close();
  const TLMIsolatedEnd waited = wait_for_end(readEnd.Get(), wait);
  if (waited != TLMIsolatedEnd::Finished) ::kill(child, SIGKILL);
  return reap(child, waited);
}

}  // namespace lumora
