// The browser window against the floor of its work, both sides alternating in one run (Qt runs
// off-screen), each ratio printed as ours / theirs:
//
//   scroll [RECORDS]   a table of photo-like 12-megapixel JPEGs (default 72 records, six distinct
//                      photos), page by page from the top: the time from scrolling until every
//                      visible cell shows its picture, and the longest gap that a 1 ms timer sees in
//                      the event loop meanwhile (the window's freeze). The floor reads the same rows
//                      on as many threads as the process may use, each through its own SQLite
//                      connection, and decodes each photo at 1/8 with libjpeg-turbo: what no browser
//                      of these photos can skip.
//   filter [RECORDS]   typing "a" into the filter box of a table of RECORDS names (default 100 000)
//                      until the grid has painted again, against a bare
//                      SELECT rowid FROM IMAGES WHERE Name LIKE 'a%' on a connection of its own.
//   close              a table of photo-like 12-megapixel PNG records (the slowest photos to decode:
//                      no scaling while decoding): the time from showing the window to its first
//                      paint (panel and placeholders), and from closing it while the first page
//                      decodes to the window being gone, over 5 rounds.
//
// Run: taskset -c 0,1 build-*/bench/browserbench scroll   (two cores of a bigger machine)
#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/umain.h"
#include "bench/benchsupport.h"
#include "bench/photolike.h"
#include "image/lmsettings.h"
#include "io/lmformats.h"
#include "platform/streams.h"
#include "tools/filldb/photogen.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// A folder holding an IMAGES.DB, deleted at exit.
class TBenchFolder {
public:
  TBenchFolder() { std::filesystem::create_directories(FPath); }
  ~TBenchFolder() {
    std::error_code error;
    std::filesystem::remove_all(FPath, error);
  }
  std::string Path() const { return FPath.string(); }
  std::string Table() const { return (FPath / "IMAGES.DB").string(); }

  // count records named as the fill tool names them, photo i % photos.size() each (the table as the
  // program makes it, name index included).
  void Fill(int count, const std::vector<std::string>& photos) const {
    {
      TTable create;
      create.SetDatabaseName(Path());
      create.SetTableName("IMAGES.DB");
      create.Open();
    }
    bench::FillImageTable(Table(), count, GeneratedPhotoName, photos);
  }

private:
  std::filesystem::path FPath =
      std::filesystem::temp_directory_path() / ("lumora-browserbench-" + std::to_string(std::random_device{}()));
};

// ---- scroll -------------------------------------------------------------------------------------------

// The floor: the rows read and decoded at 1/8 on `threads` threads, each with its own connection.
double floor_ms(const std::string& table, const std::vector<std::int64_t>& rowIds, int threads) {
  const auto start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      sqlite3* db = nullptr;
      sqlite3_open_v2(table.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_stmt* read = nullptr;
      sqlite3_prepare_v2(db, "SELECT Photo FROM IMAGES WHERE rowid = ?1", -1, &read, nullptr);
      std::vector<std::uint8_t> pixels;
      for (std::size_t i = next++; i < rowIds.size(); i = next++) {
        sqlite3_bind_int64(read, 1, rowIds[i]);
        sqlite3_step(read);
        int width = 0, height = 0;
        bench::DecodeJpegBare(static_cast<const unsigned char*>(sqlite3_column_blob(read, 0)),
                              static_cast<std::size_t>(sqlite3_column_bytes(read, 0)), 8, pixels, width, height);
        sqlite3_reset(read);
      }
      sqlite3_finalize(read);
      sqlite3_close(db);
    });
  }
  for (std::thread& worker : workers) worker.join();
  return ms_since(start);
}

std::vector<int> visible_entries(TLumoraMView& view) {
  std::vector<int> visible;
  for (int i = 0; i < view.ImageCount(); ++i)
    if (view.IsVisible(i)) visible.push_back(i);
  return visible;
}

bool all_shown(TLumoraMView& view, const std::vector<int>& visible) {
  const std::lock_guard lock(view.LoadingLock());
  return std::ranges::all_of(visible, [&](int i) { return view.Entries().ImageInfo(i)->CacheHandle != nullptr; });
}

struct TPageTime {
  double Ms = 0;
  double LongestStall = 0;
};

// Runs the event loop, as a user's session does, until every visible cell shows its picture.
TPageTime show_page(TLumoraMView& view) {
  const std::vector<int> visible = visible_entries(view);
  TPageTime page;
  QElapsedTimer sinceTick;
  QTimer ticker;
  ticker.setTimerType(Qt::PreciseTimer);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    page.LongestStall = std::max(page.LongestStall, sinceTick.nsecsElapsed() / 1e6);
    sinceTick.restart();
  });
  const auto start = Clock::now();
  sinceTick.start();
  ticker.start(1);
  while (!all_shown(view, visible)) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  page.LongestStall = std::max(page.LongestStall, sinceTick.nsecsElapsed() / 1e6);
  page.Ms = ms_since(start);
  return page;
}

int run_scroll(int records) {
  TBenchFolder folder;
  std::printf("making %d records of six photo-like 4000 x 3000 JPEGs...\n", records);
  std::vector<std::string> photos;
  for (int i = 0; i < 6; ++i) photos.push_back(PhotoLikeJpeg(i, {4000, 3000}));
  std::printf("photo sizes: %.1f to %.1f MB\n", std::ranges::min_element(photos, {}, &std::string::size)->size() / 1e6,
              std::ranges::max_element(photos, {}, &std::string::size)->size() / 1e6);
  folder.Fill(records, photos);
  const int threads = ProcessorCores();
  TMainForm form(folder.Path());
  TLumoraMView& view = form.LumoraMView1;
  view.SetViewY(0);
  form.show();
  std::vector<double> ratios, stalls;
  const int pageHeight = view.ClientHeight();
  std::printf("%-6s %10s %10s %8s %14s\n", "page", "ours ms", "floor ms", "ratio", "longest stall");
  for (int page = 0;; ++page) {
    if (page > 0) {
      const int y = view.ViewY() + pageHeight;
      if (y + pageHeight > view.ContentSize().cy) break;
      view.SetViewY(y);
    }
    // The floor decodes what this page had to decode: the cells that did not show a picture yet.
    std::vector<std::int64_t> rowIds;
    for (const int i : visible_entries(view))
      if (!all_shown(view, {i})) rowIds.push_back(form.Table1.ViewRowIds()[view.ImageID(i) - 1]);
    const TPageTime ours = show_page(view);
    const double floor = floor_ms(folder.Table(), rowIds, threads);
    ratios.push_back(ours.Ms / floor);
    stalls.push_back(ours.LongestStall);
    std::printf("%-6d %10.1f %10.1f %8.2f %11.1f ms   (%zu cells)\n", page, ours.Ms, floor, ours.Ms / floor,
                ours.LongestStall, rowIds.size());
  }
  std::printf(
      "pages: %zu on %d threads; ratio to the floor: median %.2f, "
      "worst %.2f; longest stall %.1f ms\n",
      ratios.size(), threads, bench::Median(ratios), *std::ranges::max_element(ratios),
      *std::ranges::max_element(stalls));
  return 0;
}

// ---- filter -------------------------------------------------------------------------------------------

// The peer keeps its connection and statement, as the window keeps its table's.
double like_ms(sqlite3_stmt* select, std::size_t& count) {
  const auto start = Clock::now();
  std::vector<std::int64_t> rowIds;
  while (sqlite3_step(select) == SQLITE_ROW) rowIds.push_back(sqlite3_column_int64(select, 0));
  sqlite3_reset(select);
  count = rowIds.size();
  return ms_since(start);
}

int run_filter(int records, int rounds) {
  TBenchFolder folder;
  folder.Fill(records, {PhotoLikeJpeg(0, {160, 120})});
  TMainForm form(folder.Path());
  form.show();
  form.grab();
  sqlite3* db = nullptr;
  sqlite3_open_v2(folder.Table().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT rowid FROM IMAGES WHERE Name LIKE 'a%'", -1, &select, nullptr);
  std::vector<double> ours, like, ratios;
  std::size_t likeCount = 0;
  // Each side starts with the loaders idle: the pictures of the grid's last paint all shown.
  const auto settle = [&form] { show_page(form.LumoraMView1); };
  for (int round = 0; round < rounds; ++round) {
    settle();
    const auto start = Clock::now();
    form.Edit1.insert("a");
    form.LumoraMView1.grab();
    ours.push_back(ms_since(start));
    const int shown = form.LumoraMView1.ImageCount();
    settle();
    form.Edit1.backspace();
    form.LumoraMView1.grab();
    settle();
    like.push_back(like_ms(select, likeCount));
    ratios.push_back(ours.back() / like.back());
    if (round == 0) std::printf("\"a\" keeps %d of %d records; LIKE 'a%%' lists %zu\n", shown, records, likeCount);
  }
  sqlite3_finalize(select);
  sqlite3_close(db);
  std::printf("filter keystroke to repainted grid: median %.2f ms; bare LIKE: median %.2f ms; ratio: median %.2f\n",
              bench::Median(ours), bench::Median(like), bench::Median(ratios));
  return 0;
}

// ---- close --------------------------------------------------------------------------------------------

std::string photo_like_png(int index) {
  TLMBitmap picture;
  const std::string bytes = PhotoLikeJpeg(index, {4000, 3000});
  TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  picture.ReadFromStream(stream, fiJPEG);
  TMemoryStream png;
  picture.WriteToStream(png, fiPNG);
  return {reinterpret_cast<const char*>(png.Memory()), static_cast<std::size_t>(png.Size())};
}

int run_close(int rounds) {
  TBenchFolder folder;
  std::printf("making 18 records of three photo-like 4000 x 3000 PNGs...\n");
  folder.Fill(18, {photo_like_png(0), photo_like_png(1), photo_like_png(2)});
  std::vector<double> firstPaint, close;
  for (int round = 0; round < rounds; ++round) {
    auto form = std::make_unique<TMainForm>(folder.Path());
    TLumoraMView& view = form->LumoraMView1;
    bool painted = false;
    view.OnAfterEvent = [&painted](TLumoraMView&, TLMAfterEvent event) {
      painted = painted || event == TLMAfterEvent::lmaePaint;
    };
    const auto shown = Clock::now();
    form->show();
    while (!painted) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    firstPaint.push_back(ms_since(shown));
    // Let the decodes get going, then close as a user would, and wait for the window to be gone.
    QElapsedTimer running;
    running.start();
    while (running.elapsed() < 150) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    const auto closing = Clock::now();
    form->close();
    form.reset();
    close.push_back(ms_since(closing));
  }
  std::printf(
      "show to first paint: median %.1f ms, worst %.1f ms; close while "
      "decoding to gone: median %.1f ms, "
      "worst %.1f ms\n",
      bench::Median(firstPaint), *std::ranges::max_element(firstPaint), bench::Median(close),
      *std::ranges::max_element(close));
  return 0;
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  const std::string mode = argc > 1 ? argv[1] : "";
  const int records = argc > 2 ? std::atoi(argv[2]) : 0;
  if (mode == "scroll") return lumora::run_scroll(records > 0 ? records : 72);
  if (mode == "filter") return lumora::run_filter(records > 0 ? records : 100'000, 15);
  if (mode == "close") return lumora::run_close(5);
  std::fprintf(stderr, "usage: %s scroll [RECORDS] | filter [RECORDS] | close\n", argv[0]);
  return 2;
}
