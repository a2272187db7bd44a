// The workers of RunIsolated: how one serves runs (a request and the blocks' memory files over a
// local seqpacket socket, one byte back when the step returned; its signals, core size and
// descriptors), the process they are forked from (forking and reaping on the program's orders), and
// the program's side (a pool of idle workers, the deadline, the stop request, the kill, the
// replacement). The program never blocks longer than the deadline plus the moment a killed worker
// takes to go.
#include "codecs/lmisolated.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

namespace lumora {

namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// How often the stop flag and the caller's own work are looked at while a step runs.
constexpr milliseconds kWaitSlice{5};
// How long after its deadline a step of a worker whose program has gone is ended by its alarm.
constexpr std::chrono::seconds kOrphanGrace{2};

constexpr std::uint8_t kStepReturned = 1;

// What the program sends for a run; the blocks' memory files travel with it, in order.
struct TRequest {
  TLMIsolatedStep Step = nullptr;
  std::uint32_t Count = 0;
  std::uint32_t AlarmSeconds = 0;
  std::uint64_t Sizes[kMaxIsolatedBlocks] = {};
};

std::size_t mapped_size(std::size_t size) { return std::max<std::size_t>(size, 1); }

class TDescriptor {
public:
  explicit TDescriptor(int fd = -1) : FFd(fd) {}
  TDescriptor(TDescriptor&& other) noexcept : FFd(std::exchange(other.FFd, -1)) {}
  TDescriptor& operator=(TDescriptor&& other) noexcept {
    if (this != &other) {
      Close();
      FFd = std::exchange(other.FFd, -1);
    }
    return *this;
  }
  ~TDescriptor() { Close(); }
  int Get() const { return FFd; }
  void Close() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

// ---- messages -----------------------------------------------------------------------------------

// Sends size bytes and the descriptors files with them, as one message.
bool send_message(int connection, const void* bytes, std::size_t size, std::span<const int> files) {
  iovec body{.iov_base = const_cast<void*>(bytes), .iov_len = size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxIsolatedBlocks)] = {};
  msghdr message{};
  message.msg_iov = &body;
  message.msg_iovlen = 1;
  if (!files.empty()) {
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE(sizeof(int) * files.size());
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int) * files.size());
    std::memcpy(CMSG_DATA(header), files.data(), sizeof(int) * files.size());
  }
  ssize_t sent;
  while ((sent = ::sendmsg(connection, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
  return sent == static_cast<ssize_t>(size);
}

// Receives a message of size bytes; the descriptors that came with it go into files (those beyond
// its size are closed) and their number into fileCount. False when no message of that size came
// (the other side has closed the connection).
bool receive_message(int connection, void* bytes, std::size_t size, std::span<int> files, std::size_t& fileCount) {
  iovec body{.iov_base = bytes, .iov_len = size};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * kMaxIsolatedBlocks)];
  msghdr message{};
  message.msg_iov = &body;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  ssize_t received;
  while ((received = ::recvmsg(connection, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {
  }
  fileCount = 0;
  const cmsghdr* header = received > 0 ? CMSG_FIRSTHDR(&message) : nullptr;
  if (header != nullptr && header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_RIGHTS) {
    const std::size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < count; ++i) {
      int file;
      std::memcpy(&file, CMSG_DATA(header) + i * sizeof(int), sizeof file);
      if (i < files.size())
        files[fileCount++] = file;
      else
        ::close(file);
    }
  }
  return received == static_cast<ssize_t>(size);
}

// ---- in the worker ------------------------------------------------------------------------------

// The worker keeps standard input and its end of the connection: the descriptors of the program
// are no business of a step, and the connection of another worker forked at the same moment must
// not stay open here. Its output and error go nowhere, since a library fed damaged data may print
// without end (jxrlib reports every unknown tag of a directory that claims thousands); standard
// error is fully buffered, so that such chatter costs a write call per buffer, not per message.
void close_inherited_descriptors(int keep) {
  if (const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC); nowhere >= 0) {
    ::dup2(nowhere, STDOUT_FILENO);
    ::dup2(nowhere, STDERR_FILENO);
  }
  static char errorBuffer[1 << 16];
  std::setvbuf(stderr, errorBuffer, _IOFBF, sizeof errorBuffer);
  if (keep > STDERR_FILENO + 1) ::close_range(STDERR_FILENO + 1, static_cast<unsigned>(keep - 1), 0);
  ::close_range(static_cast<unsigned>(keep + 1), UINT_MAX, 0);
}

// The next request and its memory files; none when the program has closed the connection (or sent
// what no program of ours sends).
std::optional<TRequest> receive_request(int connection, std::array<int, kMaxIsolatedBlocks>& files) {
  TRequest request;
  std::size_t fileCount = 0;
  if (!receive_message(connection, &request, sizeof request, files, fileCount) || request.Count > kMaxIsolatedBlocks ||
      fileCount != request.Count)
    return std::nullopt;
  return request;
}

// Maps the run's blocks, runs the step, unmaps them. False when a block cannot be mapped.
bool serve(const TRequest& request, const std::array<int, kMaxIsolatedBlocks>& files) {
  std::array<std::span<std::uint8_t>, kMaxIsolatedBlocks> blocks;
  bool mapped = true;
  for (std::uint32_t i = 0; i < request.Count; ++i) {
    void* data = ::mmap(nullptr, mapped_size(request.Sizes[i]), PROT_READ | PROT_WRITE, MAP_SHARED, files[i], 0);
    ::close(files[i]);
    if (data == MAP_FAILED) {
      mapped = false;
      continue;
    }
    blocks[i] = {static_cast<std::uint8_t*>(data), static_cast<std::size_t>(request.Sizes[i])};
  }
  if (mapped) {
    ::alarm(request.AlarmSeconds);
    request.Step({blocks.data(), request.Count});
    ::alarm(0);
  }
  for (std::uint32_t i = 0; i < request.Count; ++i)
    if (blocks[i].data() != nullptr) ::munmap(blocks[i].data(), mapped_size(blocks[i].size()));
  return mapped;
}

[[noreturn]] void run_worker(int connection) {
  for (const int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGALRM, SIGPIPE}) std::signal(fatal, SIG_DFL);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  close_inherited_descriptors(connection);
  try {
    std::array<int, kMaxIsolatedBlocks> files{};
    while (const std::optional<TRequest> request = receive_request(connection, files)) {
      if (!serve(*request, files)) ::_exit(EXIT_FAILURE);
      if (::send(connection, &kStepReturned, 1, MSG_NOSIGNAL) != 1) ::_exit(EXIT_FAILURE);
    }
  } catch (...) {
    ::_exit(EXIT_FAILURE);
  }
  ::_exit(EXIT_SUCCESS);
}

// ---- in the process the workers are forked from ------------------------------------------------
//
// Workers are not forked from the program itself: a program grows (and under a sanitizer its
// shadow and quarantine grow with it), and forking it, and ending a worker forked from it, cost
// more the larger it is, while a crashing library makes a new worker necessary after every crash.
// They are forked from a small process instead, itself forked from the program at the first run,
// which does nothing else: it forks a worker when asked (first running, once each, the preparations
// runs asked for, such as opening a library, so that no worker repeats them) and reaps one when asked,
// telling its status.

enum class TOrder : std::uint8_t { Fork, Reap };

struct TForkerRequest {
  TOrder Order = TOrder::Fork;
  void (*Prepare)() = nullptr;
  pid_t Worker = -1;  // to reap
};

struct TForkerAnswer {
  pid_t Worker = -1;  // forked, or reaped; -1 when that failed
  int Status = 0;     // of the reaped worker
};

constexpr std::size_t kMaxPreparations = 8;

class TPreparations {
public:
  void RunOnce(void (*prepare)()) {
    if (prepare == nullptr || std::find(FDone.begin(), FDone.begin() + FCount, prepare) != FDone.begin() + FCount) return;
    try {
      prepare();
    } catch (...) {
      // the workers then do it themselves, and fail there if it fails
    }
    if (FCount < FDone.size()) FDone[FCount++] = prepare;
  }

private:
  std::array<void (*)(), kMaxPreparations> FDone{};
  std::size_t FCount = 0;
};

TForkerAnswer fork_worker(int control, TPreparations& preparations, void (*prepare)(), TDescriptor& programEnd) {
  preparations.RunOnce(prepare);
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return {};
  programEnd = TDescriptor(ends[0]);
  const TDescriptor workerEnd(ends[1]);
  const pid_t worker = ::fork();
  if (worker == 0) {
    ::close(control);
    run_worker(workerEnd.Get());
  }
  return {.Worker = worker};
}

TForkerAnswer reap_worker(pid_t worker) {
  TForkerAnswer answer;
  while ((answer.Worker = ::waitpid(worker, &answer.Status, 0)) < 0 && errno == EINTR) {
  }
  return answer;
}

[[noreturn]] void run_forker(int control) {
  for (const int fatal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGALRM, SIGPIPE, SIGCHLD}) std::signal(fatal, SIG_DFL);
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  close_inherited_descriptors(control);
  TPreparations preparations;
  TForkerRequest request;
  std::size_t noFiles = 0;
  while (receive_message(control, &request, sizeof request, {}, noFiles)) {
    TDescriptor programEnd;
    const TForkerAnswer answer = request.Order == TOrder::Fork ? fork_worker(control, preparations, request.Prepare, programEnd)
                                                               : reap_worker(request.Worker);
    const int connection = programEnd.Get();
    if (!send_message(control, &answer, sizeof answer, connection >= 0 ? std::span(&connection, 1) : std::span<const int>()))
      break;
  }
  ::_exit(EXIT_SUCCESS);
}

// ---- in the program -----------------------------------------------------------------------------

struct TWorker {
  pid_t Pid = -1;
  TDescriptor Connection;
};

// The forking process answers within milliseconds; one that does not has hung (on a lock another
// thread of the program held when it was forked, say) and is replaced.
constexpr milliseconds kForkerPatience{10'000};

bool answers_in_time(int control) {
  pollfd answer{.fd = control, .events = POLLIN, .revents = 0};
  int ready;
  while ((ready = ::poll(&answer, 1, static_cast<int>(kForkerPatience.count()))) < 0 && errno == EINTR) {
  }
  return ready > 0;
}

// The program's side of the forking process: one order at a time. A forking process that is gone
// is replaced at the next order; the workers it forked then cannot be reaped any more, and their
// end is unknown.
class TForker {
public:
  std::optional<TWorker> Fork(void (*prepare)()) {
    const std::lock_guard lock(FLock);
    int file = -1;
    const std::optional<TForkerAnswer> answer = Order({.Order = TOrder::Fork, .Prepare = prepare}, file, true);
    TDescriptor connection(file);
    if (!answer || answer->Worker <= 0 || connection.Get() < 0) return std::nullopt;
    return TWorker{.Pid = answer->Worker, .Connection = std::move(connection)};
  }
  // Ends the forking process; the next order starts a new one.
  void Renew() {
    const std::lock_guard lock(FLock);
    if (FPid >= 0) Stop();
  }
  // The worker's wait status, once it has ended; none when it cannot be reaped.
  std::optional<int> Reap(pid_t worker) {
    const std::lock_guard lock(FLock);
    int file = -1;
    const std::optional<TForkerAnswer> answer = Order({.Order = TOrder::Reap, .Worker = worker}, file, false);
    TDescriptor unexpected(file);
    if (!answer || answer->Worker != worker) return std::nullopt;
    return answer->Status;
  }

private:
  std::optional<TForkerAnswer> Order(const TForkerRequest& request, int& file, bool restart) {
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (FPid < 0 && (!restart || !Start())) return std::nullopt;
      TForkerAnswer answer;
      std::size_t files = 0;
      if (send_message(FControl.Get(), &request, sizeof request, {}) && answers_in_time(FControl.Get()) &&
          receive_message(FControl.Get(), &answer, sizeof answer, std::span(&file, 1), files))
        return answer;
      Stop();
    }
    return std::nullopt;
  }
  bool Start() {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return false;
    TDescriptor ours(ends[0]), theirs(ends[1]);
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) run_forker(theirs.Get());
    FPid = pid;
    FControl = std::move(ours);
    return true;
  }
  void Stop() {
    FControl.Close();
    ::kill(FPid, SIGKILL);
    int status = 0;
    while (::waitpid(FPid, &status, 0) < 0 && errno == EINTR) {
    }
    FPid = -1;
  }

  std::mutex FLock;
  pid_t FPid = -1;
  TDescriptor FControl;
};

// Lives as long as the program: at its end the connection closes and the forking process leaves.
TForker& forker() {
  static TForker* const instance = new TForker;
  return *instance;
}

std::optional<TWorker> start_worker(void (*prepare)()) { return forker().Fork(prepare); }

// Reaps the worker and says how it ended; killed names why the program killed it, if it did.
TLMIsolatedRun reap(pid_t worker, TLMIsolatedEnd killed) {
  const std::optional<int> status = forker().Reap(worker);
  if (!status) return {.End = killed != TLMIsolatedEnd::Finished ? killed : TLMIsolatedEnd::Crashed};  // its end is unknown
  if (killed != TLMIsolatedEnd::Finished && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL) return {.End = killed};
  if (WIFEXITED(*status)) return {.End = TLMIsolatedEnd::Crashed};
  return {.End = TLMIsolatedEnd::Crashed, .Signal = WTERMSIG(*status)};
}

void end_worker(TWorker& worker) {
  ::kill(worker.Pid, SIGKILL);
  reap(worker.Pid, TLMIsolatedEnd::Stopped);
}

// A worker idle since its last run has ended in the meantime when its connection is closed.
bool still_there(const TWorker& worker) {
  pollfd end{.fd = worker.Connection.Get(), .events = POLLIN, .revents = 0};
  return ::poll(&end, 1, 0) == 0;
}

// The workers waiting for a run. A run takes one (or starts one) and gives it back when the step
// returned; workers that failed a run are ended instead.
class TWorkerPool {
public:
  std::optional<TWorker> Take(void (*prepare)()) {
    for (;;) {
      std::optional<TWorker> worker = TakeIdle();
      if (!worker) return start_worker(prepare);
      if (still_there(*worker)) return worker;
      end_worker(*worker);
    }
  }
  void GiveBack(TWorker&& worker) {
    const std::lock_guard lock(FLock);
    FIdle.push_back(std::move(worker));
  }
  void EndIdle() {
    while (std::optional<TWorker> worker = TakeIdle()) end_worker(*worker);
  }

private:
  std::optional<TWorker> TakeIdle() {
    const std::lock_guard lock(FLock);
    if (FIdle.empty()) return std::nullopt;
    TWorker worker = std::move(FIdle.back());
    FIdle.pop_back();
    return worker;
  }

  std::mutex FLock;
  std::vector<TWorker> FIdle;
};

// Lives as long as the program: at its end the connections close and the idle workers leave.
TWorkerPool& pool() {
  static TWorkerPool* const workers = new TWorkerPool;
  return *workers;
}

// After a hang the workers and the process they are forked from are all replaced: a lock that
// another thread of the program held when the forking process was forked stays taken there and in
// every worker forked from it (a sanitizer's allocator lock did so once), and each of them would hang
// on it in turn.
void renew_workers() {
  pool().EndIdle();
  forker().Renew();
}

bool send_request(const TWorker& worker, const TRequest& request, std::span<const int> files) {
  return send_message(worker.Connection.Get(), &request, sizeof request, files);
}

int poll_milliseconds(steady_clock::duration left, bool sliced) {
  auto slice = std::chrono::ceil<milliseconds>(left);
  if (sliced) slice = std::min(slice, kWaitSlice);
  return static_cast<int>(std::min<milliseconds::rep>(slice.count(), INT_MAX));
}

// Finished once the worker has answered or closed the connection (it is gone: the caller tells
// them apart), else why to stop waiting.
TLMIsolatedEnd wait_for_answer(int connection, const TLMIsolatedWait& wait) {
  const auto until = steady_clock::now() + wait.Deadline;
  const bool sliced = wait.Stop != nullptr || wait.Meanwhile;
  for (;;) {
    if (wait.Stop != nullptr && wait.Stop->load(std::memory_order_relaxed)) return TLMIsolatedEnd::Stopped;
    const auto left = until - steady_clock::now();
    if (left <= steady_clock::duration::zero()) return TLMIsolatedEnd::TimedOut;
    pollfd end{.fd = connection, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&end, 1, poll_milliseconds(left, sliced));
    if (ready > 0) return TLMIsolatedEnd::Finished;
    if (ready < 0 && errno != EINTR) return TLMIsolatedEnd::TimedOut;  // cannot wait: give up on the worker
    if (wait.Meanwhile) wait.Meanwhile();
  }
}

bool step_returned(const TWorker& worker) {
  std::uint8_t answer = 0;
  ssize_t received;
  while ((received = ::recv(worker.Connection.Get(), &answer, 1, 0)) < 0 && errno == EINTR) {
  }
  return received == 1 && answer == kStepReturned;
}

TRequest request_of(TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks, const TLMIsolatedWait& wait) {
  TRequest request{.Step = step, .Count = static_cast<std::uint32_t>(blocks.size())};
  const auto seconds = std::chrono::ceil<std::chrono::seconds>(wait.Deadline + kOrphanGrace).count();
  request.AlarmSeconds = static_cast<std::uint32_t>(std::clamp<std::int64_t>(seconds, 1, UINT_MAX));
  std::size_t i = 0;
  for (const TLMSharedBlock* block : blocks) request.Sizes[i++] = block->Size();
  return request;
}

}  // namespace

TLMSharedBlock::TLMSharedBlock(std::size_t size) : FSize(size) {
  FFile = ::memfd_create("lumora-isolated", MFD_CLOEXEC);
  if (FFile < 0) throw std::bad_alloc();
  void* data = MAP_FAILED;
  if (::ftruncate(FFile, static_cast<off_t>(mapped_size(size))) == 0)
    data = ::mmap(nullptr, mapped_size(size), PROT_READ | PROT_WRITE, MAP_SHARED, FFile, 0);
  if (data == MAP_FAILED) {
    ::close(FFile);
    throw std::bad_alloc();
  }
  FData = static_cast<std::uint8_t*>(data);
  // A worker forked while the block exists would otherwise keep its pages for the rest of its life;
  // it maps the blocks of its own runs from their files.
  ::madvise(FData, mapped_size(size), MADV_DONTFORK);
}

TLMSharedBlock::TLMSharedBlock(std::span<const std::uint8_t> bytes) : TLMSharedBlock(bytes.size()) {
  std::copy(bytes.begin(), bytes.end(), FData);
}

TLMSharedBlock::~TLMSharedBlock() {
  ::munmap(FData, mapped_size(FSize));
  ::close(FFile);
}

// A kernel without MADV_POPULATE_WRITE refuses it; the pages then fault in one by one as before.
void MapForWriting(std::span<std::uint8_t> block) { ::madvise(block.data(), block.size(), MADV_POPULATE_WRITE); }

TLMIsolatedRun RunIsolated(TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks, const TLMIsolatedWait& wait) {
  if (blocks.size() > kMaxIsolatedBlocks) return {};
  const TRequest request = request_of(step, blocks, wait);
  std::array<int, kMaxIsolatedBlocks> files{};
  std::transform(blocks.begin(), blocks.end(), files.begin(), [](const TLMSharedBlock* block) { return block->File(); });
  std::optional<TWorker> worker = pool().Take(wait.Prepare);
  // A worker that went between its last run and this one (its connection closes as it goes) is
  // replaced once.
  if (worker && !send_request(*worker, request, {files.data(), blocks.size()})) {
    end_worker(*worker);
    worker = start_worker(wait.Prepare);
    if (worker && !send_request(*worker, request, {files.data(), blocks.size()})) {
      end_worker(*worker);
      return {};
    }
  }
  if (!worker) return {};
  const TLMIsolatedEnd waited = wait_for_answer(worker->Connection.Get(), wait);
  if (waited == TLMIsolatedEnd::Finished && step_returned(*worker)) {
    pool().GiveBack(std::move(*worker));
    return {.End = TLMIsolatedEnd::Finished};
  }
  if (waited != TLMIsolatedEnd::Finished) ::kill(worker->Pid, SIGKILL);
  const TLMIsolatedRun run = reap(worker->Pid, waited);
  if (run.End == TLMIsolatedEnd::TimedOut) renew_workers();
  return run;
}

}  // namespace lumora
