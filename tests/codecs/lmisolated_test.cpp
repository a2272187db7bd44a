// A body run in a child process: what it writes into shared pages reaches the parent, what it does
// to its own copy of the parent's memory does not; a crash, an exception, a library's own exit, a
// hang past the deadline and a stop request each end the child and are told apart.
#include "codecs/lmisolated.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lumora {
namespace {

using namespace std::chrono_literals;

struct TAnswer {
  int Value;
  char Text[16];
};

TEST(Isolated, SharedPagesCarryTheResultAndNothingElseComesBack) {
  const TLMSharedRecord<TAnswer> answer;
  TLMSharedBlock pixels(1 << 20);
  int privateValue = 1;
  const TLMIsolatedRun run = RunIsolated(
      [&] {
        answer->Value = 42;
        std::snprintf(answer->Text, sizeof answer->Text, "from %s", "child");
        pixels.Data()[pixels.Size() - 1] = 7;
        privateValue = 2;
      },
      {.Deadline = 10s});
  EXPECT_EQ(run.End, TLMIsolatedEnd::Finished);
  EXPECT_EQ(answer->Value, 42);
  EXPECT_STREQ(answer->Text, "from child");
  EXPECT_EQ(pixels.Data()[pixels.Size() - 1], 7);
  EXPECT_EQ(pixels.Data()[0], 0);
  EXPECT_EQ(privateValue, 1);
}

TEST(Isolated, AChildThatDiesIsACrashAndTheParentGoesOn) {
  struct TCase {
    const char* Name;
    void (*Body)();
  };
  const TCase cases[] = {
      {"invalid write", [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"abort", [] { std::abort(); }},
      {"exception", [] { throw std::runtime_error("raised"); }},
      {"the library's own exit", [] { std::exit(3); }},
  };
  for (const TCase& c : cases) {
    const TLMIsolatedRun run = RunIsolated(c.Body, {.Deadline = 10s});
    EXPECT_EQ(run.End, TLMIsolatedEnd::Crashed) << c.Name;
  }
  EXPECT_EQ(RunIsolated([] { std::abort(); }, {.Deadline = 10s}).Signal, SIGABRT);
}

TEST(Isolated, AHangIsKilledAtTheDeadline) {
  const TLMIsolatedRun run = RunIsolated([] {
    for (;;) ::pause();
  }, {.Deadline = 100ms});
  EXPECT_EQ(run.End, TLMIsolatedEnd::TimedOut);
}

TEST(Isolated, AStopRequestEndsTheChild) {
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  const TLMIsolatedRun run = RunIsolated([] {
    for (;;) ::pause();
  }, {.Deadline = 60s, .Stop = &stop});
  stopper.join();
  EXPECT_EQ(run.End, TLMIsolatedEnd::Stopped);
}

// The parent takes partial results while the child goes on: a counter the child raises in shared
// pages is seen rising before the child ends.
TEST(Isolated, TheParentSeesPartialResultsWhileTheChildRuns) {
  const TLMSharedRecord<int> counter;
  int lastSeen = 0, sightings = 0;
  const TLMIsolatedRun run = RunIsolated(
      [&] {
        for (int i = 1; i <= 40; ++i) {
          std::atomic_ref(*counter).store(i, std::memory_order_release);
          std::this_thread::sleep_for(2ms);
        }
      },
      {.Deadline = 10s, .Meanwhile = [&] {
         const int now = std::atomic_ref(*counter).load(std::memory_order_acquire);
         EXPECT_GE(now, lastSeen);
         sightings += now > lastSeen && now < 40 ? 1 : 0;
         lastSeen = now;
       }});
  EXPECT_EQ(run.End, TLMIsolatedEnd::Finished);
  EXPECT_GT(sightings, 0);
  EXPECT_EQ(*counter, 40);
}

// Runs on several threads at once do not hold each other up or mix their children.
TEST(Isolated, ConcurrentRunsEachGetTheirOwnChild) {
  constexpr int kRuns = 4;
  TLMIsolatedEnd ends[kRuns];
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([i, &ends] {
      ends[i] = i % 2 == 0 ? RunIsolated([] {}, {.Deadline = 10s}).End : RunIsolated([] { std::abort(); }, {.Deadline = 10s}).End;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(ends[i], i % 2 == 0 ? TLMIsolatedEnd::Finished : TLMIsolatedEnd::Crashed) << i;
}

}  // namespace
}  // namespace lumora
