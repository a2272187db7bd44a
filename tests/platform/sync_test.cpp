// The auto-reset event and the re-entrant critical section under two threads, and the worker
// thread's terminate / wait-for contract.
#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumora {
namespace {

// Tests the event, the lock and the worker thread with real threads, steering them by atomics and
// joins. Where something must have happened, a test spins on a counter or joins; where something
// must not happen, it can only wait a while and look. Variables captured by a thread are declared
// before it, so they outlive its body.
TEST(Event, AutoResetReleasesOneWaiterPerSignal) {
  TLMEvent event;
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i)
    waiters.emplace_back([&] {
      // The time limit lets the joins below return even if a signal is lost.
      if (event.WaitFor(5000) == TWaitResult::wrSignaled) ++released;
    });
  event.SetEvent();
  // Exactly one waiter passes per signal; the second needs its own.
  while (released.load() == 0) std::this_thread::yield();
  // Gives the second waiter time to slip through on the same signal, which the next check would
  // then see.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(released.load(), 1);
  event.SetEvent();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 2);
  EXPECT_EQ(event.WaitFor(0), TWaitResult::wrTimeout);  // reset itself after the last release
}

TEST(Event, SignalBeforeWaitIsKeptAndManualResetStaysSet) {
  TLMEvent autoReset;
  autoReset.SetEvent();
  EXPECT_EQ(autoReset.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(autoReset.WaitFor(10), TWaitResult::wrTimeout);

  TLMEvent manual(true);
  manual.SetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrSignaled);
  manual.ResetEvent();
  EXPECT_EQ(manual.WaitFor(0), TWaitResult::wrTimeout);
}

TEST(CriticalSection, ReentrantAndExclusiveAcrossThreads) {
  TLMCriticalSection lock;
  // A plain variable on purpose: without exclusion the two threads could lose increments and miss
  // the total of 2 times 100000.
  long counter = 0;
  auto work = [&] {
    for (int i = 0; i < 100000; ++i) {
      std::lock_guard outer(lock);
      std::lock_guard inner(lock);  // the owner may enter again
      ++counter;
    }
  };
  std::thread other(work);
  work();
  other.join();
  EXPECT_EQ(counter, 200000);

  lock.Enter();
  bool otherGotIt = true;
  // The attempt needs another thread, since the owner may enter again and would succeed here.
  std::thread probe([&] { otherGotIt = lock.TryEnter(); });
  probe.join();
  EXPECT_FALSE(otherGotIt);
  lock.Leave();
}

TEST(Thread, TerminateStopsBodyAndWaitForJoins) {
  std::atomic<int> loops{0};
  TLMThread thread([&](TLMThread& self) {
    while (!self.Terminated()) {
      ++loops;
      std::this_thread::yield();
    }
  });
  thread.Start();
  while (loops.load() < 10) std::this_thread::yield();
  // Ten loops prove that the body is running, so the stop below ends a live loop.
  EXPECT_FALSE(thread.Finished());
  thread.Terminate();
  thread.WaitFor();
  EXPECT_TRUE(thread.Finished());
}

TEST(Thread, DestructionTerminatesAndWaits) {
  std::atomic<bool> ended{false};
  {
    TLMThread thread([&](TLMThread& self) {
      while (!self.Terminated()) std::this_thread::yield();
      // Set after the loop, so it is true behind the scope only if the destructor both asked the
      // body to stop and waited for it.
      ended = true;
    });
    thread.Start();
  }
  EXPECT_TRUE(ended.load());
  TLMThread neverStarted([](TLMThread&) {});
  neverStarted.WaitFor();  // returns at once
}

TEST(Thread, ExceptionOfTheBodyEndsTheThreadAndIsKept) {
  TLMThread thread([](TLMThread&) { throw std::runtime_error("worker failed"); });
  thread.Start();
  thread.WaitFor();
  ASSERT_TRUE(thread.Finished());
  ASSERT_TRUE(thread.FatalException());
  // The stored exception is raised again on the calling thread, with its type intact.
  EXPECT_THROW(std::rethrow_exception(thread.FatalException()), std::runtime_error);
}

}  // namespace
}  // namespace lumora
