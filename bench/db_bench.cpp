// Costs of the database table as the browser meets them, at 1 000 and 100 000 records: opening
// and counting, switching a name filter on and off, walking the view by record number, and moving
// to random record numbers (with the name alone, and with the photo as the thumbnail request reads
// it). A plain scan of the rows
// without the name index is measured beside them for comparison.
//
// Each record holds a 2 KB photo, which SQLite keeps in the row's own page: every page of the
// table proper is full of photo bytes, as with real pictures. Files are built once per size in a
// temporary folder and deleted at exit; timings are with the file in the system's cache.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "bench/benchsupport.h"
#include "platform/db/table.h"
#include "platform/streams.h"

namespace lumora {
namespace {

constexpr std::size_t kPhotoBytes = 2048;
// One name in ten begins with "ärger", so the filter keeps a tenth of the records.
const char* const kNameStarts[] = {"apfel", "Ärger", "banane", "cello", "dach",
                                   "eule",  "fisch", "garten", "haus",  "igel"};

class TBenchFiles {
public:
  ~TBenchFiles() {
    std::error_code ec;
    std::filesystem::remove_all(FRoot, ec);
  }

  // The folder holding an IMAGES.DB of count records, made on first use.
  std::string Folder(int count) {
    const auto found = FFolders.find(count);
    if (found != FFolders.end()) return found->second;
    const std::filesystem::path folder = FRoot / std::to_string(count);
    std::filesystem::create_directories(folder);
    {
      TTable create;  // makes the file, the table and the name index
      create.SetDatabaseName(folder.string());
      create.SetTableName("IMAGES.DB");
      create.Open();
    }
    // In one transaction: appending through the table would commit, and sync, once per record.
    bench::FillImageTable(
        (folder / "IMAGES.DB").string(), count,
        [](int i) { return std::string(kNameStarts[i % 10]) + "-" + std::to_string(i); },
        {std::string(kPhotoBytes, '\xA5')});
    return FFolders[count] = folder.string();
  }

private:
  std::filesystem::path FRoot = std::filesystem::temp_directory_path() /
                                ("lumora-db-bench-" + std::to_string(std::random_device{}()));
  std::map<int, std::string> FFolders;
};

TBenchFiles& Files() {
  static TBenchFiles files;
  return files;
}

void OpenImages(TTable& table, int count) {
  table.SetDatabaseName(Files().Folder(count));
  table.SetTableName("IMAGES.DB");
  table.Open();
}

void BM_OpenAndCount(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  Files().Folder(count);
  for (auto _ : state) {
    TTable table;
    OpenImages(table, count);
    benchmark::DoNotOptimize(table.RecordCount());
  }
}

// The filter as the browser sets it for typed text, then cleared.
void BM_FilterOnAndOff(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TTable table;
  OpenImages(table, count);
  for (auto _ : state) {
    table.SetFilterOptions({TFilterOption::foCaseInsensitive});
    table.SetFilter("Name = 'ärger*'");
    table.SetFiltered(true);
    benchmark::DoNotOptimize(table.RecordCount());
    table.SetFiltered(false);
    benchmark::DoNotOptimize(table.RecordCount());
  }
}

// The loop that fills the grid after every filter change.
void BM_WalkViewByRecordNumber(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TTable table;
  OpenImages(table, count);
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (table.First(); !table.Eof(); table.Next()) sum += table.RecNo();
    benchmark::DoNotOptimize(sum);
  }
}

void BM_RandomMoveReadName(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TTable table;
  OpenImages(table, count);
  TField& name = table.FieldByName("Name");
  std::mt19937 random(1);
  for (auto _ : state) {
    table.SetRecNo(1 + static_cast<int>(random() % static_cast<unsigned>(count)));
    benchmark::DoNotOptimize(name.AsString());
  }
}

void BM_RandomMoveReadPhoto(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  TTable table;
  OpenImages(table, count);
  auto& photo = static_cast<TBlobField&>(table.FieldByName("Photo"));
  std::mt19937 random(1);
  TMemoryStream stream;
  for (auto _ : state) {
    table.SetRecNo(1 + static_cast<int>(random() % static_cast<unsigned>(count)));
    stream.SetPosition(0);
    photo.SaveToStream(stream);
  }
}

// For comparison: listing the rowids from the rows themselves, as a table without the name index
// would have to.
void BM_RowidsFromRowsWithoutIndex(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string fileName = Files().Folder(count) + "/IMAGES.DB";
  sqlite3* raw = nullptr;
  sqlite3_open_v2(fileName.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, sqlite3_close);
  for (auto _ : state) {
    sqlite3_stmt* scan = nullptr;
    sqlite3_prepare_v2(raw, "SELECT rowid FROM IMAGES NOT INDEXED", -1, &scan, nullptr);
    std::int64_t rows = 0;
    while (sqlite3_step(scan) == SQLITE_ROW) ++rows;
    sqlite3_finalize(scan);
    benchmark::DoNotOptimize(rows);
  }
}

BENCHMARK(BM_OpenAndCount)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilterOnAndOff)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WalkViewByRecordNumber)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RandomMoveReadName)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RandomMoveReadPhoto)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RowidsFromRowsWithoutIndex)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
