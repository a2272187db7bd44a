// A step run in a worker process: what it writes into shared blocks reaches the caller, what it
// does to its own memory does not; a crash, an exception, a library's own exit, a hang past the
// deadline and a stop request each end the worker and are told apart, and the next run works.
#include "codecs/lmisolated.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdint>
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

// Written by a step in the child: the parent's copy must not change.
int GPrivateValue = 1;

using TBlocks = TLMIsolatedBlocks;

TEST(Isolated, SharedPagesCarryTheResultAndNothingElseComesBack) {
  const TLMSharedRecord<TAnswer> answer;
  TLMSharedBlock pixels(1 << 20);
  const TLMIsolatedRun run = RunIsolated(
      [](TBlocks blocks) {
        TAnswer& answer = IsolatedRecord<TAnswer>(blocks[0]);
        answer.Value = 42;
        std::snprintf(answer.Text, sizeof answer.Text, "from %s", "child");
        blocks[1].back() = 7;
        GPrivateValue = 2;
      },
      {&answer.Block(), &pixels}, {.Deadline = 10s});
  EXPECT_EQ(run.End, TLMIsolatedEnd::Finished);
  EXPECT_EQ(answer->Value, 42);
  EXPECT_STREQ(answer->Text, "from child");
  EXPECT_EQ(pixels.Data()[pixels.Size() - 1], 7);
  EXPECT_EQ(pixels.Data()[0], 0);
  EXPECT_EQ(GPrivateValue, 1);
}

TEST(Isolated, ACopiedBlockCarriesTheInput) {
  const std::vector<std::uint8_t> bytes = {3, 1, 4, 1, 5};
  const TLMSharedBlock input(bytes);
  const TLMSharedRecord<int> sum;
  EXPECT_EQ(RunIsolated(
                [](TBlocks blocks) {
                  for (const std::uint8_t byte : blocks[0]) IsolatedRecord<int>(blocks[1]) += byte;
                },
                {&input, &sum.Block()}, {.Deadline = 10s})
                .End,
            TLMIsolatedEnd::Finished);
  EXPECT_EQ(*sum, 14);
}

void crash(TBlocks) { *static_cast<volatile int*>(nullptr) = 1; }
void abort_child(TBlocks) { std::abort(); }
void hang(TBlocks) {
  for (;;) ::pause();
}
void nothing(TBlocks) {}

TEST(Isolated, AChildThatDiesIsACrashAndTheParentGoesOn) {
  struct TCase {
    const char* Name;
    TLMIsolatedStep Step;
  };
  const TCase cases[] = {
      {"invalid write", crash},
      {"abort", abort_child},
      {"exception", [](TBlocks) { throw std::runtime_error("raised"); }},
      {"the library's own exit", [](TBlocks) { std::exit(3); }},
  };
  for (const TCase& c : cases) {
    const TLMIsolatedRun run = RunIsolated(c.Step, {}, {.Deadline = 10s});
    EXPECT_EQ(run.End, TLMIsolatedEnd::Crashed) << c.Name;
    EXPECT_EQ(RunIsolated(nothing, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Finished) << "after " << c.Name;
  }
  EXPECT_EQ(RunIsolated(abort_child, {}, {.Deadline = 10s}).Signal, SIGABRT);
}

TEST(Isolated, AHangIsKilledAtTheDeadline) {
  EXPECT_EQ(RunIsolated(hang, {}, {.Deadline = 100ms}).End, TLMIsolatedEnd::TimedOut);
  EXPECT_EQ(RunIsolated(nothing, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Finished);
}

TEST(Isolated, AStopRequestEndsTheChild) {
  std::atomic<bool> stop{false};
  std::thread stopper([&stop] {
    std::this_thread::sleep_for(50ms);
    stop = true;
  });
  const TLMIsolatedRun run = RunIsolated(hang, {}, {.Deadline = 60s, .Stop = &stop});
  stopper.join();
  EXPECT_EQ(run.End, TLMIsolatedEnd::Stopped);
  EXPECT_EQ(RunIsolated(nothing, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Finished);
}

// The parent takes partial results while the child goes on: a counter the child raises in shared
// pages is seen rising before the child ends.
TEST(Isolated, TheParentSeesPartialResultsWhileTheChildRuns) {
  const TLMSharedRecord<int> counter;
  int lastSeen = 0, sightings = 0;
  const TLMIsolatedRun run = RunIsolated(
      [](TBlocks blocks) {
        for (int i = 1; i <= 40; ++i) {
          std::atomic_ref(IsolatedRecord<int>(blocks[0])).store(i, std::memory_order_release);
          std::this_thread::sleep_for(2ms);
        }
      },
      {&counter.Block()},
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

void tell_worker(TBlocks blocks) { IsolatedRecord<pid_t>(blocks[0]) = ::getpid(); }

void tell_forker(TBlocks blocks) { IsolatedRecord<pid_t>(blocks[0]) = ::getppid(); }

pid_t answer_of_next_run(TLMIsolatedStep step) {
  const TLMSharedRecord<pid_t> answer;
  EXPECT_EQ(RunIsolated(step, {&answer.Block()}, {.Deadline = 10s}).End, TLMIsolatedEnd::Finished);
  return *answer;
}

pid_t worker_of_next_run() { return answer_of_next_run(tell_worker); }

// One worker serves run after run (no fork per run); one that crashed, hung or was stopped is
// replaced by a new one for the next run.
TEST(Isolated, AWorkerServesRunAfterRunAndIsReplacedWhenItFails) {
  const pid_t first = worker_of_next_run();
  EXPECT_NE(first, ::getpid());
  EXPECT_EQ(worker_of_next_run(), first);
  EXPECT_EQ(worker_of_next_run(), first);

  EXPECT_EQ(RunIsolated(crash, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Crashed);
  const pid_t afterCrash = worker_of_next_run();
  EXPECT_NE(afterCrash, first);
  EXPECT_EQ(::kill(first, 0), -1) << "the crashed worker is reaped";

  const pid_t forker = answer_of_next_run(tell_forker);
  EXPECT_NE(forker, ::getpid()) << "workers are forked from a process of their own";
  EXPECT_EQ(RunIsolated(hang, {}, {.Deadline = 50ms}).End, TLMIsolatedEnd::TimedOut);
  const pid_t afterHang = worker_of_next_run();
  EXPECT_NE(afterHang, afterCrash);
  EXPECT_EQ(::kill(afterCrash, 0), -1) << "the hung worker is killed and reaped";
  EXPECT_NE(answer_of_next_run(tell_forker), forker) << "after a hang the forking process is replaced as well";

  const std::atomic<bool> stop{true};
  EXPECT_EQ(RunIsolated(hang, {}, {.Deadline = 10s, .Stop = &stop}).End, TLMIsolatedEnd::Stopped);
  EXPECT_NE(worker_of_next_run(), afterHang);
}

// Set by a preparation, which runs in the process the workers are forked from, not in the program.
int GPrepared = 0;

void tell_prepared(TBlocks blocks) { IsolatedRecord<int>(blocks[0]) = GPrepared; }

// A worker starts with the preparations done, also the one that replaces a crashed worker, and the
// program's memory stays as it was.
TEST(Isolated, WorkersStartPrepared) {
  const auto prepare = [] { GPrepared = 42; };
  const TLMSharedRecord<int> seen;
  EXPECT_EQ(RunIsolated(crash, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Crashed);  // the next run needs a new worker
  EXPECT_EQ(RunIsolated(tell_prepared, {&seen.Block()}, {.Deadline = 10s, .Prepare = prepare}).End, TLMIsolatedEnd::Finished);
  EXPECT_EQ(*seen, 42);
  EXPECT_EQ(RunIsolated(crash, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Crashed);
  *seen = 0;
  EXPECT_EQ(RunIsolated(tell_prepared, {&seen.Block()}, {.Deadline = 10s}).End, TLMIsolatedEnd::Finished);
  EXPECT_EQ(*seen, 42);
  EXPECT_EQ(GPrepared, 0);
}

// A preparation that crashes the forking process leaves its run unstarted (no worker could be had),
// and the next run, with a new forking process, works.
TEST(Isolated, APreparationThatCrashesLeavesTheRunUnstarted) {
  EXPECT_EQ(RunIsolated(crash, {}, {.Deadline = 10s}).End, TLMIsolatedEnd::Crashed);  // no idle worker left
  EXPECT_EQ(RunIsolated(nothing, {}, {.Deadline = 10s, .Prepare = [] { std::abort(); }}).End, TLMIsolatedEnd::NotStarted);
  EXPECT_NE(worker_of_next_run(), 0);
}

// Runs on several threads at once do not hold each other up or mix their workers: each has a
// worker of its own while it lasts.
TEST(Isolated, ConcurrentRunsEachGetTheirOwnWorker) {
  constexpr int kRuns = 4;
  TLMIsolatedEnd ends[kRuns];
  pid_t workers[kRuns] = {};
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([i, &ends, &workers] {
      const TLMSharedRecord<pid_t> worker;
      const TLMIsolatedStep step = i % 2 == 0 ? [](TBlocks blocks) {
        tell_worker(blocks);
        std::this_thread::sleep_for(100ms);
      } : abort_child;
      ends[i] = RunIsolated(step, {&worker.Block()}, {.Deadline = 10s}).End;
      workers[i] = *worker;
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int i = 0; i < kRuns; ++i) EXPECT_EQ(ends[i], i % 2 == 0 ? TLMIsolatedEnd::Finished : TLMIsolatedEnd::Crashed) << i;
  EXPECT_NE(workers[0], workers[2]);
  EXPECT_NE(workers[0], 0);
}

}  // namespace
}  // namespace lumora
