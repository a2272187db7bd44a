// Running a library that cannot be trusted with outside data (one we cannot fix, known to crash on
// damaged files) in another process, so that a crash or a hang in it costs one failed load instead
// of the whole program.
//
// RunIsolated hands a step to a worker: a process forked once and kept, which serves one run after
// another (forking costs far more than a decode of a small image, and under a sanitizer forking is
// slower still). Workers are forked from a small process of their own, forked from the program at
// the first run, so that replacing a crashed worker costs the same however large the program has
// grown; it also does, once, the preparations runs ask for (opening a library), and after a hang it
// is replaced along with the idle workers. A step is a plain function of this program, the same address
// in the worker, and it works on shared blocks only: memory files mapped in both processes, passed
// to the worker with each run, which carry its input (the coded data) and its results. The caller
// waits for the worker's answer, and meanwhile may take what the step has written so far. A worker
// that dies (a crash, a raised exception, a library's own exit) is reaped and its run reported
// crashed; one that outlives the deadline, or whose caller asks to stop, is killed; the next run gets
// a new worker. Each caller has a worker of its own while its run lasts: runs on several threads at
// once go to as many workers, and idle workers wait for the next run. A worker leaves with _exit, so
// none of the program's destructors or exit handlers run twice; it ends when the program closes its
// end of the connection (the program ends), and a step that hangs on after the program ended is
// ended by an alarm a little after its deadline.
//
// The worker restores the default action of the fatal signals and writes no core file, so a
// library's crash ends it quietly whatever handlers the program installed. Its forking process is
// forked from a possibly multi-threaded program: only the forking thread exists there, and a lock
// another thread held at the fork stays taken (in every worker forked from it, until a hang has
// them replaced). Steps call the library and write plain data into their blocks; they
// do not log or lock (a raised exception ends the worker as crashed). A step that blocks on such a
// lock is a hang, and the deadline ends it. Of the program's open files the worker keeps only
// standard input; its output and error go to /dev/null. What a step leaves in the worker's own
// memory (a library it opened, the library's caches) stays for the worker's next runs.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <new>
#include <span>
#include <type_traits>

namespace lumora {

// Memory shared with the workers: an anonymous memory file, mapped here and, for a run, in the
// worker; zero-filled.
class TLMSharedBlock {
public:
  // Raises std::bad_alloc when the system refuses the mapping.
  explicit TLMSharedBlock(std::size_t size);
  // A block holding a copy of bytes, for a step to read.
  explicit TLMSharedBlock(std::span<const std::uint8_t> bytes);
  TLMSharedBlock(const TLMSharedBlock&) = delete;
  TLMSharedBlock& operator=(const TLMSharedBlock&) = delete;
  ~TLMSharedBlock();

  std::uint8_t* Data() const { return FData; }
  std::size_t Size() const { return FSize; }
  // The memory file, for handing the block to a worker.
  int File() const { return FFile; }

private:
  int FFile = -1;
  std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
};

// A shared block holding one trivially copyable record.
template <typename T>
class TLMSharedRecord {
  static_assert(std::is_trivially_copyable_v<T>, "a record a worker writes into shared pages");

public:
  TLMSharedRecord() : FBlock(sizeof(T)) { new (FBlock.Data()) T{}; }
  T& operator*() const { return *reinterpret_cast<T*>(FBlock.Data()); }
  T* operator->() const { return reinterpret_cast<T*>(FBlock.Data()); }
  const TLMSharedBlock& Block() const { return FBlock; }

private:
  TLMSharedBlock FBlock;
};

enum class TLMIsolatedEnd : std::uint8_t {
  Finished,    // the step returned
  Crashed,     // the worker ended before the step returned: a signal, a raised exception, or a status
               // the library (or a sanitizer) ended the process with
  TimedOut,    // killed at the deadline
  Stopped,     // killed because the caller asked to stop
  NotStarted,  // no worker could be had
};

struct TLMIsolatedRun {
  TLMIsolatedEnd End = TLMIsolatedEnd::NotStarted;
  int Signal = 0;  // the signal that ended a crashed worker; 0 when it exited
};

// How the caller waits for the step.
struct TLMIsolatedWait {
  std::chrono::milliseconds Deadline{0};
  // Looked at every few milliseconds; the worker is killed as soon as it is set.
  const std::atomic<bool>* Stop = nullptr;
  // Called every few milliseconds while the step runs, for a caller that takes partial results
  // out of the blocks while the step goes on writing them.
  std::function<void()> Meanwhile{};
  // Run once, before workers are forked, by the process they are forked from (for instance to open
  // the library the step calls), so that a worker that replaces a crashed one starts with it done.
  // It must not touch outside data.
  void (*Prepare)() = nullptr;
};

// What a step works on in the worker: the blocks of its run, in the order the caller gave them,
// mapped there for reading and writing.
using TLMIsolatedBlocks = std::span<const std::span<std::uint8_t>>;
// A step run in the worker: a plain function of this program (its address means the same there)
// that takes everything it reads and writes from the blocks; the caller's memory is not there.
using TLMIsolatedStep = void (*)(TLMIsolatedBlocks blocks);

// The record a step finds in one of its blocks (the block of a TLMSharedRecord<T>).
template <typename T>
T& IsolatedRecord(std::span<std::uint8_t> block) {
  static_assert(std::is_trivially_copyable_v<T>);
  return *reinterpret_cast<T*>(block.data());
}

// Maps every page of a step's block for writing in one call, for the step that is about to fill it:
// the worker finds no page of a block mapped and would otherwise fault on each one.
void MapForWriting(std::span<std::uint8_t> block);

// At most this many blocks per run.
constexpr std::size_t kMaxIsolatedBlocks = 4;

// Runs step over blocks in a worker and waits for its end, at most wait.Deadline.
TLMIsolatedRun RunIsolated(TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks, const TLMIsolatedWait& wait);

}  // namespace lumora
