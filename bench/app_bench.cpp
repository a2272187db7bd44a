// The browser window as users meet it, off-screen at its design size (685 x 541):
//
//   StartToFirstScreen/N   creating the window on a table of N records (opening the table and
//                          filling the grid) and painting it for the first time.
//   FilterKeystroke/N      typing "a" into the filter box until the grid is painted again
//                          (two names in 26 begin with it), and deleting it again (every record).
//
// Scrolling pages of 12-megapixel photos is bench/browserbench.cpp's, against its floor.
//
// N is 1 000 and 100 000. Photos are photo-like (grain at quality 90, bench/photolike.h). Counters: photo_reads (per iteration) against visible_cells, which shows
// that no step reads the photos of records that are not drawn. Tables are built once per size in a
// temporary folder (in one transaction, straight through SQLite) and deleted at exit.
//
// Run: build-*/bench/app_bench (Qt runs off-screen). Compare the N = 100 000 rows with N = 1 000.
#include <benchmark/benchmark.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "app/umain.h"
#include "image/lmxbitmaps.h"
#include "bench/benchsupport.h"
#include "bench/photolike.h"
#include "tools/filldb/photogen.h"

namespace lumora {
namespace {

constexpr int kDistinctPhotos = 6;
constexpr TSize kSmallPhoto{160, 120};

class TBenchTables {
public:
  ~TBenchTables() {
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }

  // The folder of an IMAGES.DB with `count` records of photos of `size`, made on first use.
  std::string Folder(int count, TSize size) {
    const std::string key = std::to_string(count) + "-" + std::to_string(size.cx);
    if (const auto found = FFolders.find(key); found != FFolders.end()) return found->second;
    const std::filesystem::path folder = FRoot / key;
    std::filesystem::create_directories(folder);
    {
      TTable create;  // the file, the table and the name index as the program makes them
      create.SetDatabaseName(folder.string());
      create.SetTableName("IMAGES.DB");
      create.Open();
    }
    std::vector<std::string> photos;
    for (int i = 0; i < kDistinctPhotos; ++i) photos.push_back(PhotoLikeJpeg(i, size));
    bench::FillImageTable((folder / "IMAGES.DB").string(), count, GeneratedPhotoName, photos);
    return FFolders[key] = folder.string();
  }

private:
  std::filesystem::path FRoot = std::filesystem::temp_directory_path() /
                                ("lumora-app-bench-" + std::to_string(std::random_device{}()));
  std::map<std::string, std::string> FFolders;
};

TBenchTables& Tables() {
  static TBenchTables tables;
  return tables;
}

// Counts the photos the window reads through its handlers (the loader threads' included).
class TReadCounter {
public:
  explicit TReadCounter(TLumoraMView& view) : FInner(view.OnImageIDRequestEx), FInnerLoad(view.OnImageIDLoad) {
    view.OnImageIDRequestEx = [this](TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap) {
      ++FReads;
      FInner(sender, index, id, bitmap);
    };
    view.OnImageIDLoad = [this](TLumoraMView& sender, int id, TSize box, TLumoraIO& io,
                                std::optional<std::string>& text) {
      ++FReads;
      return FInnerLoad(sender, id, box, io, text);
    };
  }
  int Take() { return FReads.exchange(0); }

private:
  decltype(TLumoraMView::OnImageIDRequestEx) FInner;
  decltype(TLumoraMView::OnImageIDLoad) FInnerLoad;
  std::atomic<int> FReads{0};
};

int visible_cells(TLumoraMView& view) {
  int visible = 0;
  for (int i = 0; i < view.ImageCount(); ++i) visible += view.IsVisible(i) ? 1 : 0;
  return visible;
}

void report(benchmark::State& state, int reads, int visible) {
  state.counters["photo_reads"] = benchmark::Counter(reads, benchmark::Counter::kAvgIterations);
  state.counters["visible_cells"] = visible;
}

void BM_StartToFirstScreen(benchmark::State& state) {
  const std::string folder = Tables().Folder(static_cast<int>(state.range(0)), kSmallPhoto);
  int reads = 0, visible = 0;
  for (auto _ : state) {
    auto form = std::make_unique<TMainForm>(folder);
    TReadCounter counter(form->LumoraMView1);
    form->show();
    benchmark::DoNotOptimize(form->grab());
    reads += counter.Take();
    state.PauseTiming();
    visible = visible_cells(form->LumoraMView1);
    form.reset();
    state.ResumeTiming();
  }
  report(state, reads, visible);
}

// Typing "a" (arg 1: "a" typed) or deleting it again (arg 1: the filter cleared).
void BM_FilterKeystroke(benchmark::State& state) {
  const std::string folder = Tables().Folder(static_cast<int>(state.range(0)), kSmallPhoto);
  const bool typing = state.range(1) == 1;
  TMainForm form(folder);
  form.show();
  form.grab();
  TReadCounter counter(form.LumoraMView1);
  int reads = 0, visible = 0;
  for (auto _ : state) {
    if (!typing) {
      state.PauseTiming();
      form.Edit1.insert("a");
      form.LumoraMView1.grab();
      counter.Take();
      state.ResumeTiming();
    }
    typing ? form.Edit1.insert("a") : form.Edit1.backspace();
    benchmark::DoNotOptimize(form.LumoraMView1.grab());
    reads += counter.Take();
    state.PauseTiming();
    visible = visible_cells(form.LumoraMView1);
    if (typing) {
      form.Edit1.backspace();
      form.LumoraMView1.grab();
      counter.Take();
    }
    state.ResumeTiming();
  }
  state.SetLabel(typing ? "type a" : "clear");
  report(state, reads, visible);
}

BENCHMARK(BM_StartToFirstScreen)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKeystroke)
    ->Args({1'000, 1})
    ->Args({100'000, 1})
    ->Args({1'000, 0})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
