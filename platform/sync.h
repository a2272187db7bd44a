// Synchronisation primitives: a re-entrant critical section (the same thread may enter it again,
// which the views rely on), an event in auto-reset or manual-reset mode, and a worker thread with
// terminate / wait-for semantics.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace lumora {

// Re-entrant lock; also a standard Lockable, so std::lock_guard / std::unique_lock work on it.
class TLMCriticalSection {
public:
  void Enter() { FMutex.lock(); }
  void Leave() { FMutex.unlock(); }
  bool TryEnter() { return FMutex.try_lock(); }

  void lock() { Enter(); }
  void unlock() { Leave(); }
  bool try_lock() { return TryEnter(); }

private:
  std::recursive_mutex FMutex;
};

enum class TWaitResult : std::uint8_t { wrSignaled, wrTimeout };

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;

// An event. Auto-reset (the default): SetEvent releases exactly one waiter (or the next one to
// wait) and the event resets itself. Manual-reset: it stays signalled until ResetEvent.
class TLMEvent {
public:
  explicit TLMEvent(bool manualReset = false, bool initialState = false)
      : FManualReset(manualReset), FSignaled(initialState) {}

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(std::uint32_t timeoutMs = INFINITE);

private:
  std::mutex FMutex;
  std::condition_variable FCondition;
  const bool FManualReset;
  bool FSignaled;
};

// A worker thread running a body function. The body polls Terminated() to stop cooperatively.
// Destruction terminates the thread and waits for it, so an owner member never outlives its body.
class TLMThread {
public:
  using TExecute = std::function<void(TLMThread& thread)>;

  explicit TLMThread(TExecute execute) : FExecute(std::move(execute)) {}
  TLMThread(const TLMThread&) = delete;
  TLMThread& operator=(const TLMThread&) = delete;
  ~TLMThread();

  void Start();
  void Terminate() { FTerminated.store(true, std::memory_order_release); }
  bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }
  bool Finished() const { return FFinished.load(std::memory_order_acquire); }
  // Blocks until the body has returned; returns at once when it never started.
  void WaitFor();
  // What escaped the body, once Finished() is true (null when it returned normally). Caught so
  // that a failing worker ends its thread, not the process.
  std::exception_ptr FatalException() const { return Finished() ? FFatalException : nullptr; }

private:
  TExecute FExecute;
  std::thread FThread;
  std::exception_ptr FFatalException;
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};

}  // namespace lumora
