// Implementation of the background-thread list declared in lmiothreads.h.
#include "io/lmiothreads.h"

#include <algorithm>
#include <vector>

namespace lumora {

namespace {

// The entry of the running thread, when a TLMIOThreadList started it.
thread_local const void* tCurrentEntry = nullptr;
thread_local const void* tCurrentOwner = nullptr;

}  // namespace

TLMIOThreadList::~TLMIOThreadList() {
  WaitAll(false);
  std::unique_lock lock(FLock);
  JoinFinished(lock);
}

void TLMIOThreadList::Start(std::function<void()> body) {
  std::unique_lock lock(FLock);
  JoinFinished(lock);
  TEntry& entry = FEntries.emplace_back();
  entry.Owner = this;
  // The thread cannot finish (Finish takes the lock) before Thread is assigned below.
  entry.Thread = std::thread([this, &entry, body = std::move(body)]() mutable {
    tCurrentEntry = &entry;
    tCurrentOwner = this;
    try {
      body();
    } catch (...) {
      // Nothing may escape a thread; the operation reports failures through its abort flag.
    }
    body = nullptr;  // release what the operation captured while the owner surely exists
    Finish(entry);
  });
}

bool TLMIOThreadList::IsOwnThread() const { return tCurrentOwner == this; }

int TLMIOThreadList::Count() const {
  std::lock_guard lock(FLock);
  return static_cast<int>(std::count_if(FEntries.begin(), FEntries.end(),
                                        [](const TEntry& entry) { return !entry.Done; }));
}

bool TLMIOThreadList::BeginWork(const std::function<void()>& begin) {
  std::lock_guard lock(FLock);
  if (IsOwnThread() && static_cast<const TEntry*>(tCurrentEntry)->Cancelled) return false;
  if (begin) begin();
  return true;
}

void TLMIOThreadList::WaitAll(bool cancel, const std::function<void()>& onCancel) {
  std::unique_lock lock(FLock);
  if (cancel) {
    for (TEntry& entry : FEntries) entry.Cancelled = true;
    if (onCancel) onCancel();
  }
  FAllDone.wait(lock, [this] { return OthersDone(); });
  JoinFinished(lock);
}

void TLMIOThreadList::Finish(TEntry& entry) {
  std::lock_guard lock(FLock);
  entry.Done = true;
  FAllDone.notify_all();  // under the lock: a waiter cannot destroy the list before this returns
}

bool TLMIOThreadList::OthersDone() const {
  return std::all_of(FEntries.begin(), FEntries.end(),
                     [](const TEntry& entry) { return entry.Done || &entry == tCurrentEntry; });
}

// Joins and removes the finished threads; joining happens without the lock (a finished thread may
// still be leaving Finish, which needs it).
void TLMIOThreadList::JoinFinished(std::unique_lock<std::mutex>& lock) {
  std::vector<std::thread> finished;
  for (auto it = FEntries.begin(); it != FEntries.end();) {
    if (it->Done && it->Thread.joinable() && &*it != tCurrentEntry) {
      finished.push_back(std::move(it->Thread));
      it = FEntries.erase(it);
    } else {
      ++it;
    }
  }
  if (finished.empty()) return;
  lock.unlock();
  for (std::thread& thread : finished) thread.join();
  lock.lock();
}

}  // namespace lumora
