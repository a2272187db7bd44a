// Implementation of the synchronisation primitives declared in sync.h.
#include "platform/sync.h"

#include <chrono>

namespace lumora {

void TLMEvent::SetEvent() {
  {
    std::lock_guard lock(FMutex);
    // The flag changes under the lock, so a waiter cannot test it, miss the change and then sleep
    // through the notification.
    FSignaled = true;
  }
  if (FManualReset)
    FCondition.notify_all();
  else
    FCondition.notify_one();
}

void TLMEvent::ResetEvent() {
  std::lock_guard lock(FMutex);
  FSignaled = false;
}

TWaitResult TLMEvent::WaitFor(std::uint32_t timeoutMs) {
  std::unique_lock lock(FMutex);
  auto signaled = [this] { return FSignaled; };
  if (timeoutMs == INFINITE) {
    FCondition.wait(lock, signaled);
  } else if (!FCondition.wait_for(lock, std::chrono::milliseconds(timeoutMs), signaled)) {
    return TWaitResult::wrTimeout;
  }
  // The lock is still held here, so one waiter consumes the signal; two SetEvent calls before a
  // wait therefore release one wait, not two.
  if (!FManualReset) FSignaled = false;
  return TWaitResult::wrSignaled;
}

TLMThread::~TLMThread() {
  Terminate();
  WaitFor();
}

void TLMThread::Start() {
  if (FThread.joinable()) return;
  FThread = std::thread([this] {
    try {
      FExecute(*this);
    } catch (...) {
      FFatalException = std::current_exception();
    }
    // Stored last with release order, so a thread that sees Finished() true also sees
    // FFatalException.
    FFinished.store(true, std::memory_order_release);
  });
}

void TLMThread::WaitFor() {
  if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id()) FThread.join();
}

}  // namespace lumora
