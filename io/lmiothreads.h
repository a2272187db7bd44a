// The list of background threads of one load/save component. Each thread runs one operation; the
// list knows which threads are its own (so an operation started on one of them runs there, not on
// yet another thread), lets a waiter block until all have ended, and can cancel them.
//
// Invariants: every thread the list starts is joined by the list (finished ones when the next one
// starts or a wait returns, all of them on destruction), so no thread outlives the list. The lock
// guards the entries only; bodies run without it. Cancelling marks the threads running at that
// moment: an operation that has not yet begun its work sees the mark in BeginWork and must not
// clear its abort flag, which closes the window between starting a thread and its first step.
#pragma once

#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace lumora {

class TLMIOThreadList {
public:
  TLMIOThreadList() = default;
  TLMIOThreadList(const TLMIOThreadList&) = delete;
  TLMIOThreadList& operator=(const TLMIOThreadList&) = delete;
  ~TLMIOThreadList();  // waits for every thread (without cancelling) and joins it

  // Runs body on a new thread of this list. body must not let exceptions escape (they are
  // swallowed here as a last resort).
  void Start(std::function<void()> body);
  // The calling thread is one this list started.
  bool IsOwnThread() const;
  // Threads of this list that have not ended.
  int Count() const;
  // On one of our threads: under the lock, false when the thread was cancelled; otherwise runs
  // begin (e.g. clearing the abort flag) and answers true. On other threads: begin, true.
  bool BeginWork(const std::function<void()>& begin);
  // Blocks until every thread of this list has ended (a thread of the list calling it waits for
  // the others only). With cancel, first marks them cancelled and runs onCancel under the lock.
  void WaitAll(bool cancel, const std::function<void()>& onCancel = {});

private:
  struct TEntry {
    const TLMIOThreadList* Owner = nullptr;
    std::thread Thread;
    bool Done = false;
    bool Cancelled = false;
  };

  void Finish(TEntry& entry);
  void JoinFinished(std::unique_lock<std::mutex>& lock);
  bool OthersDone() const;

  mutable std::mutex FLock;
  std::condition_variable FAllDone;
  std::list<TEntry> FEntries;
};

}  // namespace lumora
