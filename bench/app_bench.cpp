// The browser window as users meet it, off-screen at its design size (685 x 541):
//
//   StartToFirstScreen/N   creating the window on a table of N records (opening the table and
//                          filling the grid) and painting it for the first time.
//   FilterKeystroke/N      typing "a" into the filter box until the grid is painted again
//                          (two names in 26 begin with it), and deleting it again (every record).
//   PhotoPage/hint         scrolling one page down a table of 12-megapixel photos and painting it:
//                          hint 0 decodes every photo at full size (the request handler without a
//                          size hint), hint 1 is the window's own handler, which asks the decoder for
//                          no less than a cell.
//
// N is 1 000 and 100 000. Counters: photo_reads (per iteration) against visible_cells, which shows
// that no step reads the photos of records that are not drawn. Tables are built once per size in a
// temporary folder (in one transaction, straight through SQLite) and deleted at exit.
//
// Run: build-*/bench/app_bench (Qt runs off-screen). Compare the N = 100 000 rows with N = 1 000,
// and hint 1 with hint 0.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/umain.h"
#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "platform/streams.h"
#include "tools/filldb/photogen.h"

namespace lumora {
namespace {

constexpr int kDistinctPhotos = 6;
constexpr int kLargePhotoRecords = 48;
constexpr TSize kSmallPhoto{160, 120};
constexpr TSize kLargePhoto{4000, 3000};  // 12 megapixels

std::string jpeg_of(int index, TSize size) {
  TLMBitmap picture;
  GeneratePhoto(picture, index, 1, size);
  TMemoryStream jpeg;
  picture.WriteToStream(jpeg, fiJPEG);
  return {reinterpret_cast<const char*>(jpeg.Memory()), static_cast<std::size_t>(jpeg.Size())};
}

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
    for (int i = 0; i < kDistinctPhotos; ++i) photos.push_back(jpeg_of(i, size));
    Fill((folder / "IMAGES.DB").string(), count, photos);
    return FFolders[key] = folder.string();
  }

private:
  // One transaction: appending through the table would commit, and sync, once per record.
  static void Fill(const std::string& fileName, int count, const std::vector<std::string>& photos) {
    sqlite3* raw = nullptr;
    sqlite3_open(fileName.c_str(), &raw);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
    sqlite3_exec(raw, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO IMAGES (Name, Photo) VALUES (?1, ?2)", -1, &insert, nullptr);
    for (int i = 0; i < count; ++i) {
      const std::string name = GeneratedPhotoName(i);
      const std::string& photo = photos[static_cast<std::size_t>(i % kDistinctPhotos)];
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, photo.data(), static_cast<int>(photo.size()), SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(raw, "COMMIT", nullptr, nullptr, nullptr);
  }

  std::filesystem::path FRoot = std::filesystem::temp_directory_path() /
                                ("lumora-app-bench-" + std::to_string(std::random_device{}()));
  std::map<std::string, std::string> FFolders;
};

TBenchTables& Tables() {
  static TBenchTables tables;
  return tables;
}

// Counts the photos the window reads through its request handler.
class TReadCounter {
public:
  explicit TReadCounter(TLumoraMView& view) : FInner(view.OnImageIDRequestEx) {
    view.OnImageIDRequestEx = [this](TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap) {
      ++FReads;
      FInner(sender, index, id, bitmap);
    };
  }
  int Take() { return std::exchange(FReads, 0); }

private:
  decltype(TLumoraMView::OnImageIDRequestEx) FInner;
  int FReads = 0;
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

// The request handler as first written: the whole photo decoded, whatever the cell's size.
void read_full_size(TMainForm& form, TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap) {
  form.Table1.SetRecNo(id);
  TMemoryStream stream;
  static_cast<TBlobField&>(form.Table1.FieldByName("Photo")).SaveToStream(stream);
  stream.SetPosition(0);
  auto picture = std::make_unique<TLMBitmap>();
  picture->ReadFromStream(stream, fiUnknown);
  bitmap = std::move(picture);
  sender.SetImageBottomText(index, form.Table1.FieldByName("Name").AsString());
}

void BM_PhotoPage(benchmark::State& state) {
  const std::string folder = Tables().Folder(kLargePhotoRecords, kLargePhoto);
  TMainForm form(folder);
  TLumoraMView& view = form.LumoraMView1;
  if (state.range(0) == 0) {
    view.OnImageIDRequestEx = [&form](TLumoraMView& sender, int index, int id, std::unique_ptr<TLMBitmap>& bitmap) {
      read_full_size(form, sender, index, id, bitmap);
    };
  }
  TReadCounter counter(view);
  form.show();
  view.SetViewY(0);
  form.grab();
  counter.Take();
  int reads = 0, visible = 0;
  for (auto _ : state) {
    const int page = view.ClientHeight();
    if (view.ViewY() + 2 * page > view.ContentSize().cy) {
      // At the end: start again with empty picture stores, so that every page is decoded anew.
      state.PauseTiming();
      form.Edit1Change();
      view.SetViewY(0);
      view.grab();
      counter.Take();
      state.ResumeTiming();
    }
    view.SetViewY(view.ViewY() + page);
    benchmark::DoNotOptimize(view.grab());
    reads += counter.Take();
    visible = visible_cells(view);
  }
  state.SetLabel(state.range(0) == 0 ? "full size" : "size hint");
  report(state, reads, visible);
}

BENCHMARK(BM_StartToFirstScreen)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterKeystroke)
    ->Args({1'000, 1})
    ->Args({100'000, 1})
    ->Args({1'000, 0})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PhotoPage)->Arg(0)->Arg(1)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
