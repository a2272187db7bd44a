// Memory and speed of the thumbnail store at 2 000, 10 000 and 20 000 pictures of 180 × 180
// (24-bit, 97 200 bytes each) with the default mapped limit of 10: storing them all (AddCopy), then
// fetching every one into a bitmap (CopyToBitmap) in creation order and in random order. A plain
// memcpy of the same bytes from a pool larger than the caches is the yardstick for the per-picture
// cost.
//
// Memory: before each measurement the process's peak resident size is reset (writing 5 to
// /proc/self/clear_refs), and afterwards the counters report the peak (VmHWM) above the resident
// size at the start. Only the mapped pictures and the 56-byte-ish slot records should count; the
// backing file lives in the system's page cache, not in the process. The stores' temporary files
// go to the usual temporary folder and vanish with the stores.
#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "image/lmimagelist.h"
#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

constexpr int kSide = 180;
constexpr int kSources = 16;
constexpr double kMiB = 1024.0 * 1024.0;

// VmRSS or VmHWM of this process in bytes (0 when /proc is not there).
double status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) return std::stod(line.substr(prefix.size())) * 1024.0;  // "… kB"
  }
  return 0;
}

// Makes VmHWM start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Measures the peak resident size growth over the lifetime of the scope into the counters.
class TPeakMeter {
public:
  explicit TPeakMeter(benchmark::State& state) : FState(state) {
    reset_peak();
    FStart = status_bytes("VmRSS");
  }
  ~TPeakMeter() {
    FState.counters["peak_rss_MiB"] = status_bytes("VmHWM") / kMiB;
    FState.counters["peak_growth_MiB"] = (status_bytes("VmHWM") - FStart) / kMiB;
  }

private:
  benchmark::State& FState;
  double FStart = 0;
};

const std::vector<std::unique_ptr<TLMBitmap>>& sources() {
  static const auto pictures = [] {
    std::vector<std::unique_ptr<TLMBitmap>> made;
    std::mt19937 random(1);
    for (int i = 0; i < kSources; ++i) {
      auto bitmap = std::make_unique<TLMBitmap>(kSide, kSide, TLMPixelFormat::lm24RGB);
      for (int y = 0; y < kSide; ++y) {
        auto* row = static_cast<std::uint8_t*>(bitmap->ScanLine(y));
        for (int x = 0; x < kSide * 3; ++x) row[x] = static_cast<std::uint8_t>(random());
      }
      made.push_back(std::move(bitmap));
    }
    return made;
  }();
  return pictures;
}

std::unique_ptr<TLMVirtualImageList> filled_store(int count) {
  auto store = std::make_unique<TLMVirtualImageList>("ILIST", true);
  for (int i = 0; i < count; ++i) store->AddCopy(*sources()[i % kSources]);
  return store;
}

void BM_Store(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  sources();
  for (auto _ : state) {
    const TPeakMeter meter(state);
    auto store = filled_store(count);
    benchmark::DoNotOptimize(store.get());
    state.PauseTiming();
    store.reset();  // closing the file is not part of storing
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * RowLength(kSide, 24) * kSide);
}

// Fetches every picture once per iteration, in creation order or in a shuffled order.
void fetch(benchmark::State& state, bool randomOrder) {
  const int count = static_cast<int>(state.range(0));
  auto store = filled_store(count);
  std::vector<int> order(static_cast<std::size_t>(count));
  std::iota(order.begin(), order.end(), 0);
  if (randomOrder) std::shuffle(order.begin(), order.end(), std::mt19937(2));
  TLMBitmap target;
  const TPeakMeter meter(state);
  for (auto _ : state) {
    for (const int index : order) store->CopyToBitmap(store->SlotAt(index), target);
    benchmark::DoNotOptimize(target.ScanLine(0));
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * RowLength(kSide, 24) * kSide);
}

void BM_FetchSequential(benchmark::State& state) { fetch(state, false); }
void BM_FetchRandom(benchmark::State& state) { fetch(state, true); }

// The yardstick: copying one picture's bytes per item from a 64 MiB pool into one buffer.
void BM_Memcpy(benchmark::State& state) {
  const std::size_t bytes = static_cast<std::size_t>(RowLength(kSide, 24) * kSide);
  const std::size_t pictures = (64u << 20) / bytes;
  std::vector<std::uint8_t> pool(pictures * bytes, 1), dest(bytes);
  std::size_t next = 0;
  for (auto _ : state) {
    std::memcpy(dest.data(), pool.data() + next * bytes, bytes);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
    next = (next + 1) % pictures;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Store)->Arg(2000)->Arg(10000)->Arg(20000)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchSequential)->Arg(2000)->Arg(10000)->Arg(20000)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FetchRandom)->Arg(2000)->Arg(10000)->Arg(20000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
