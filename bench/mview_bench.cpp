// The thumbnail view at scale: appending one ID entry per database record to a shown view (each
// append lays out, updates the scroll bars and scrolls to the new entry, as the browser's refill
// does), a full relayout, and mapping random points to entries. Counters: time and heap bytes per
// entry, and the file descriptors the appends opened (none are expected: no temporary file per
// entry). The container alone is the baseline for the view's own cost per entry.
//
// Run: build-*/bench/mview_bench (Qt runs off-screen unless QT_QPA_PLATFORM says otherwise).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <filesystem>
#include <memory>
#include <random>

#include "io/lmmultibitmap.h"
#include "views/lmmview.h"

namespace lumora {
namespace {

std::size_t heap_in_use() { return mallinfo2().uordblks; }

long open_descriptors() {
  return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), std::filesystem::directory_iterator{});
}

// A view styled like the browser window's grid, shown (off-screen) so every append lays out.
std::unique_ptr<TLumoraMView> browser_view() {
  auto view = std::make_unique<TLumoraMView>();
  view->resize(685, 500);
  view->show();
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  view->ApplyStyling(false, 0, 0, true, false);
  return view;
}

void fill(TLumoraMView& view, int count) {
  for (int record = 1; record <= count; ++record) view.SetImageID(view.AppendImage(), record);
}

void BM_ViewAppendIDEntries(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double bytesPerEntry = 0;
  long descriptors = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto view = browser_view();
    const std::size_t heapBefore = heap_in_use();
    const long descriptorsBefore = open_descriptors();
    state.ResumeTiming();
    fill(*view, count);
    state.PauseTiming();
    bytesPerEntry = static_cast<double>(heap_in_use() - heapBefore) / count;
    descriptors = open_descriptors() - descriptorsBefore;
    view.reset();
    state.ResumeTiming();
  }
  state.counters["per_entry"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytesPerEntry;
  state.counters["fds_opened"] = static_cast<double>(descriptors);
}
BENCHMARK(BM_ViewAppendIDEntries)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// The baseline: the same entries in the container alone (no selection, layout or scroll bars).
void BM_ContainerAppendIDEntries(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  double bytesPerEntry = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto entries = std::make_unique<TLMMultiBitmap>(true);
    const std::size_t heapBefore = heap_in_use();
    state.ResumeTiming();
    for (int record = 1; record <= count; ++record) entries->ImageInfo(entries->AppendImage())->ImageID = record;
    state.PauseTiming();
    bytesPerEntry = static_cast<double>(heap_in_use() - heapBefore) / count;
    entries.reset();
    state.ResumeTiming();
  }
  state.counters["per_entry"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["bytes_per_entry"] = bytesPerEntry;
}
BENCHMARK(BM_ContainerAppendIDEntries)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A full relayout that re-places every entry (the column count changes each time).
void BM_ViewRelayoutAll(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto view = browser_view();
  fill(*view, count);
  int gridWidth = 3;
  for (auto _ : state) {
    view->SetGridWidth(gridWidth);
    gridWidth = gridWidth == 3 ? 4 : 3;
  }
  state.counters["per_entry"] =
      benchmark::Counter(count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViewRelayoutAll)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// 1 000 random content points mapped to entries.
void BM_ViewMapPoints(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const auto view = browser_view();
  fill(*view, count);
  std::mt19937 random(42);
  std::uniform_int_distribution<int> x(0, view->ContentSize().cx - 1), y(0, view->ContentSize().cy - 1);
  std::vector<std::pair<int, int>> points(1000);
  for (auto& point : points) point = {x(random), y(random)};
  long hits = 0;
  for (auto _ : state) {
    for (const auto& [px, py] : points) hits += view->ImageAtPos(px, py, false, true) >= 0;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["per_point"] =
      benchmark::Counter(1000, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ViewMapPoints)->Arg(10'000)->Arg(100'000);

}  // namespace
}  // namespace lumora
