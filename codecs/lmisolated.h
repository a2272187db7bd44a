// Running a library that cannot be trusted with outside data (one we cannot fix, known to crash on
// damaged files) in a child process, so that a crash or a hang in it costs one failed load instead
// of the whole program.
//
// RunIsolated forks and runs a step in the child, then leaves with _exit, so that none of the
// parent's destructors or exit handlers run twice. A step is a plain function over shared blocks:
// anonymous memory mapped shared, the same pages in both processes, which carry its input (the
// coded data) and its results. The parent waits for the child's end (it learns of it from a pipe
// whose only writer the child holds) and reaps it, and meanwhile may take what the child has written
// so far; a child that outlives the deadline, or whose caller asks to stop, is killed. The child
// restores the default action of the fatal signals and writes no core file, so a library's crash
// ends it quietly whatever handlers the parent installed.
//
// The step runs in a process forked from a possibly multi-threaded one: only the calling thread
// exists there, and a lock another thread held at the fork stays taken. Steps call the library and
// write plain data into the blocks; they do not log, lock or raise (a raised exception ends the child
// as crashed). A step that blocks on such a lock is a hang, and the deadline ends it. Of the
// parent's open files the child keeps only standard input; its output and error go to /dev/null.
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

// Anonymous memory shared with the children forked while it exists; zero-filled.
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

private:
  std::uint8_t* FData = nullptr;
  std::size_t FSize = 0;
};

// A shared block holding one trivially copyable record.
template <typename T>
class TLMSharedRecord {
  static_assert(std::is_trivially_copyable_v<T>, "a record the child writes into shared pages");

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
  Crashed,     // the child ended before the step returned: a signal, a raised exception, or a status
               // the library (or a sanitizer) ended the process with
  TimedOut,    // killed at the deadline
  Stopped,     // killed because the caller asked to stop
  NotStarted,  // no child process could be made
};

struct TLMIsolatedRun {
  TLMIsolatedEnd End = TLMIsolatedEnd::NotStarted;
  int Signal = 0;  // the signal that ended a crashed child; 0 when it exited
};

// How the parent waits for its child.
struct TLMIsolatedWait {
  std::chrono::milliseconds Deadline{0};
  // Looked at every few milliseconds; the child is killed as soon as it is set.
  const std::atomic<bool>* Stop = nullptr;
  // Called every few milliseconds while the child runs, for a parent that takes partial results
  // out of the shared pages while the child goes on writing them.
  std::function<void()> Meanwhile{};
};

// What a step works on in the child: the blocks of its run, in the order the caller gave them,
// mapped there for reading and writing.
using TLMIsolatedBlocks = std::span<const std::span<std::uint8_t>>;
// A step run in the child: a plain function of this program (its address means the same there) that
// takes everything it reads and writes from the blocks; it must not reach for the caller's memory.
using TLMIsolatedStep = void (*)(TLMIsolatedBlocks blocks);

// The record a step finds in one of its blocks (the block of a TLMSharedRecord<T>).
template <typename T>
T& IsolatedRecord(std::span<std::uint8_t> block) {
  static_assert(std::is_trivially_copyable_v<T>);
  return *reinterpret_cast<T*>(block.data());
}

// Maps every page of a step's block for writing in one call, for the step that is about to fill it:
// a child finds no page of a shared block mapped and would otherwise fault on each one.
void MapForWriting(std::span<std::uint8_t> block);

// Runs step over blocks in a child process and waits for its end, at most wait.Deadline.
TLMIsolatedRun RunIsolated(TLMIsolatedStep step, std::initializer_list<const TLMSharedBlock*> blocks, const TLMIsolatedWait& wait);

}  // namespace lumora
