// The thumbnail view's on-demand loading at the size of a real photo collection, one scenario per
// run (bench/mview_load_vs_vips.sh runs both and times vipsthumbnail beside them):
//
//   ids DIR    the browser's road: one ID entry per file of DIR, whose request handler decodes the
//              file's bytes (a 12-megapixel JPEG, kept in memory) as the browser window does.
//              First screen of a 1280 × 800 view with 180 × 180 cells, then page by page to the end.
//   files DIR  file entries loaded by the background loaders with StoreType lmtThumb: the time
//              until every visible cell of the first screen has its picture; then page by page to
//              the end, waiting for each page's pictures.
//   floor DIR  the first screen's files against their floor, alternating in one run (7 rounds):
//              a new view's first screen (painted from the event loop), then a plain C loop on as many threads as
//              the process may use that reads each file, decodes it at 1/8 with libjpeg-turbo and
//              box-reduces it to its fitted cell size. Medians and their ratio.
//   thumbs DIR OUT  one whole program's work for comparison with other programs: the first screen
//              as in `files`, each visible cell's stored thumbnail then written to OUT as a JPEG
//              (quality 75), and exit.
//
// Each screen is the view's own paint into a back buffer (PaintTo), repeated as background loads
// store pictures, until every visible cell shows its picture. Printed: times in milliseconds,
// resident memory (current and peak, from /proc/self/status), the size of the two picture stores'
// temporary files and the stores' mapped limit in bytes. `--entries N` makes N entries of DIR's
// files (repeated when DIR holds fewer). `--list-visible` only prints the files of the first screen.
//
// Run: build-*/bench/mview_load_bench files DIR [--entries N] (Qt runs off-screen).
#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <thread>

#include "bench/benchsupport.h"
#include "image/lmsettings.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "platform/streams.h"
#include "views/lmmview.h"
#include "views/lmmviewreduce.h"

namespace lumora {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// VmRSS or VmHWM of this process in MiB.
double memory_mib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with(field)) return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
  return 0;
}

// The folder's files in name order, limited to `entries`; a larger count repeats them, as a big
// collection would hold many photos of a few kinds.
std::vector<std::string> files_of(const std::string& folder, int entries) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path().string());
  std::ranges::sort(files);
  if (entries <= 0 || files.empty()) return files;
  const std::size_t distinct = files.size();
  files.resize(static_cast<std::size_t>(entries));
  for (std::size_t i = distinct; i < files.size(); ++i) files[i] = files[i % distinct];
  return files;
}

std::unique_ptr<TLumoraMView> browser_view() {
  auto view = std::make_unique<TLumoraMView>();
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  view->ApplyStyling(false, 0, 0, true, false);
  view->resize(1280, 800);
  view->show();
  return view;
}

std::vector<int> visible_entries(TLumoraMView& view) {
  std::vector<int> visible;
  for (int i = 0; i < view.ImageCount(); ++i)
    if (view.IsVisible(i)) visible.push_back(i);
  return visible;
}

struct TScreenState {
  bool Complete = true;    // every visible cell has its display picture
  bool NewPicture = false;  // a stored picture waits for its display picture
};

TScreenState screen_state(TLumoraMView& view, const std::vector<int>& visible) {
  const std::lock_guard lock(view.LoadingLock());
  TScreenState state;
  for (const int i : visible) {
    const TLMImageInfo& record = *view.Entries().ImageInfo(i);
    state.Complete = state.Complete && record.CacheHandle;
    state.NewPicture = state.NewPicture || (record.ImageHandle && !record.CacheHandle);
  }
  return state;
}

// Paints until every visible cell shows its picture, painting again whenever background loads
// have stored new ones.
void show_screen(TLumoraMView& view) {
  TLMBitmap buffer;
  view.PaintTo(buffer);
  const std::vector<int> visible = visible_entries(view);
  for (TScreenState state = screen_state(view, visible); !state.Complete; state = screen_state(view, visible)) {
    if (state.NewPicture) {
      view.PaintTo(buffer);
    } else {
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

// The first screen as a user's session gets it: paints come from the event loop (which the loads'
// refreshes drive), not from calling PaintTo in a loop beside the loaders.
void show_screen_through_events(TLumoraMView& view) {
  const std::vector<int> visible = visible_entries(view);
  QTimer wake;  // lets the loop look again even when no event arrives
  wake.start(5);
  view.update();
  while (!screen_state(view, visible).Complete) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Resident memory, and what the two picture stores' temporary files take on disk.
void report_memory(const char* when, TLumoraMView& view) {
  const auto mib = [](std::int64_t bytes) { return bytes / 1048576.0; };
  std::printf("%-28s rss %8.1f MiB   peak %8.1f MiB   files: display cache %8.1f MiB, pictures %8.1f MiB\n", when,
              memory_mib("VmRSS:"), memory_mib("VmHWM:"), mib(view.DisplayCache().BackingSize()),
              mib(view.Entries().ImageStore().BackingSize()));
}

void scroll_to_end(TLumoraMView& view) {
  const auto start = Clock::now();
  int pages = 0;
  const int page = std::max(view.ClientHeight(), 1);
  for (int y = page; y < view.ContentSize().cy; y += page) {
    view.SetViewY(y);
    show_screen(view);
    ++pages;
  }
  std::printf("%-28s %d pages, %.1f ms per page\n", "scrolled to the end:", pages, pages ? ms_since(start) / pages : 0.0);
}

void report_limits(TLumoraMView& view, int pictureBytes) {
  std::printf("%-28s %d pictures x %d bytes = %.1f MiB per store (two stores)\n", "stores' mapped limit:",
              view.ImageCacheSize(), pictureBytes, view.ImageCacheSize() * double(pictureBytes) / 1048576.0);
}

int run_ids(const std::vector<std::string>& files) {
  std::vector<std::vector<std::uint8_t>> photos;  // the database's "Photo" blobs
  std::map<std::string, std::size_t> loadedPhoto;
  std::vector<std::size_t> photoOfRecord;
  for (const std::string& file : files) {
    const std::string key = std::filesystem::canonical(file).string();
    if (!loadedPhoto.contains(key)) {
      std::ifstream in(key, std::ios::binary);
      loadedPhoto[key] = photos.size();
      photos.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    photoOfRecord.push_back(loadedPhoto[key]);
  }
  auto view = browser_view();
  int requests = 0;
  view->OnImageIDRequestEx = [&](TLumoraMView&, int, int id, std::unique_ptr<TLMBitmap>& bitmap) {
    const auto& photo = photos[photoOfRecord[id - 1]];
    TMemoryViewStream stream(photo.data(), static_cast<std::int64_t>(photo.size()));
    bitmap = std::make_unique<TLMBitmap>();
    bitmap->ReadFromStream(stream, 0);
    ++requests;
  };
  for (int record = 1; record <= static_cast<int>(files.size()); ++record) view->SetImageID(view->AppendImage(), record);
  view->SetViewXY(0, 0);
  report_memory("filled:", *view);
  const auto start = Clock::now();
  show_screen(*view);
  std::printf("%-28s %.1f ms (%d pictures)\n", "first full paint:", ms_since(start), requests);
  report_memory("after the first screen:", *view);
  scroll_to_end(*view);
  report_memory("at the end:", *view);
  report_limits(*view, 4000 * 3000 * 3);
  return 0;
}

int run_files(const std::vector<std::string>& files) {
  auto view = browser_view();
  view->SetStoreType(TLMStoreType::lmtThumb);
  for (const std::string& file : files) view->SetImageFileName(view->AppendImage(), file);
  view->SetViewXY(0, 0);
  report_memory("filled:", *view);
  const auto start = Clock::now();
  show_screen(*view);
  std::printf("%-28s %.1f ms (%zu cells)\n", "first screen complete:", ms_since(start), visible_entries(*view).size());
  report_memory("after the first screen:", *view);
  scroll_to_end(*view);
  report_memory("at the end:", *view);
  const TSize box = view->ThumbSize(0);
  report_limits(*view, box.cx * box.cy * 3);
  return 0;
}

// ---- the floor ---------------------------------------------------------------------------------------

// Averages the source pixels that fall into each target pixel (blue, green, red rows).
void box_reduce(const std::vector<std::uint8_t>& source, int width, int height, int targetWidth, int targetHeight,
                std::vector<std::uint8_t>& target) {
  target.assign(static_cast<std::size_t>(targetWidth) * targetHeight * 3, 0);
  for (int ty = 0; ty < targetHeight; ++ty) {
    const int y0 = ty * height / targetHeight, y1 = std::max(y0 + 1, (ty + 1) * height / targetHeight);
    for (int tx = 0; tx < targetWidth; ++tx) {
      const int x0 = tx * width / targetWidth, x1 = std::max(x0 + 1, (tx + 1) * width / targetWidth);
      unsigned sum[3] = {0, 0, 0};
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* pixel = source.data() + (static_cast<std::size_t>(y) * width + x0) * 3;
        for (int x = x0; x < x1; ++x, pixel += 3)
          for (int c = 0; c < 3; ++c) sum[c] += pixel[c];
      }
      const unsigned count = static_cast<unsigned>((y1 - y0) * (x1 - x0));
      for (int c = 0; c < 3; ++c)
        target[(static_cast<std::size_t>(ty) * targetWidth + tx) * 3 + c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
}

// Each file read, decoded at 1/8 and reduced to its size fitted into box, on `threads` threads.
double floor_ms(const std::vector<std::string>& files, TSize box, int threads) {
  const auto start = Clock::now();
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      std::vector<std::uint8_t> decoded, reduced;
      for (std::size_t i = next++; i < files.size(); i = next++) {
        std::ifstream in(files[i], std::ios::binary);
        const std::vector<unsigned char> jpeg{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        int width = 0, height = 0;
        bench::DecodeJpegBare(jpeg.data(), jpeg.size(), 8, decoded, width, height);
        const TLMThumbFit fit = FitThumbnail(width, height, box.cx, box.cy, 0);
        box_reduce(decoded, width, height, fit.Shown.cx, fit.Shown.cy, reduced);
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
  return ms_since(start);
}

int run_floor(const std::vector<std::string>& files, int rounds) {
  std::vector<double> ours, floor, ratios;
  const int threads = ProcessorCores();
  std::size_t cells = 0;
  for (int round = 0; round < rounds; ++round) {
    auto view = browser_view();
    view->SetStoreType(TLMStoreType::lmtThumb);
    for (const std::string& file : files) view->SetImageFileName(view->AppendImage(), file);
    view->SetViewXY(0, 0);
    const auto start = Clock::now();
    show_screen_through_events(*view);
    ours.push_back(ms_since(start));
    std::vector<std::string> visible;
    for (const int i : visible_entries(*view)) visible.push_back(view->ImageFileName(i));
    cells = visible.size();
    const TSize box = view->ThumbSize(0);
    view.reset();
    floor.push_back(floor_ms(visible, box, threads));
    ratios.push_back(ours.back() / floor.back());
  }
  std::printf("first screen of %zu cells on %d threads, medians of %d alternating rounds: view %.1f ms, floor %.1f ms, "
              "ratio %.2f\n",
              cells, threads, rounds, bench::Median(ours), bench::Median(floor), bench::Median(ratios));
  return 0;
}

int run_thumbs(const std::vector<std::string>& files, const std::string& outFolder) {
  auto view = browser_view();
  view->SetStoreType(TLMStoreType::lmtThumb);
  for (const std::string& file : files) view->SetImageFileName(view->AppendImage(), file);
  view->SetViewXY(0, 0);
  show_screen(*view);
  for (const int i : visible_entries(*view)) {
    TLMBitmap* thumb = view->GetImage(i);
    if (!thumb) continue;
    TIOParams params;
    params.JpegQuality = 75;
    const std::string name = std::filesystem::path(view->ImageFileName(i)).filename().string();
    TFileStream out(outFolder + "/" + name, fmCreate);
    thumb->WriteToStream(out, fiJPEG, &params);
    view->Entries().ReleaseBitmap(i, false);
  }
  return 0;
}

int list_visible(const std::vector<std::string>& files) {
  auto view = browser_view();
  for (const std::string& file : files) view->SetImageFileName(view->AppendImage(), file);
  view->SetViewXY(0, 0);
  for (const int i : visible_entries(*view)) std::printf("%s\n", view->ImageFileName(i).c_str());
  return 0;
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s ids|files|floor DIR [--entries N] [--list-visible] | thumbs DIR OUT\n", argv[0]);
    return 2;
  }
  const std::string mode = argv[1], folder = argv[2];
  int entries = 0;
  bool listVisible = false;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--entries") == 0 && i + 1 < argc) entries = std::atoi(argv[++i]);
    if (std::strcmp(argv[i], "--list-visible") == 0) listVisible = true;
  }
  const std::vector<std::string> files = lumora::files_of(folder, entries);
  if (listVisible) return lumora::list_visible(files);
  if (mode == "ids") return lumora::run_ids(files);
  if (mode == "files") return lumora::run_files(files);
  if (mode == "floor") return lumora::run_floor(files, 7);
  if (mode == "thumbs" && argc > 3) return lumora::run_thumbs(files, argv[3]);
  std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
  return 2;
}
