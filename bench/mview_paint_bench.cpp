// Painting the thumbnail view: one screen of the browser window's grid (180 × 180 cells with the
// soft shadow and a bottom text, 10 000 entries) painted again from the display cache, as every
// scroll step does, and painted after the display cache was dropped, when every cell scales and
// shadows its stored 640 × 480 picture once more. The baseline is a plain copy of as many bytes
// as the back buffer holds, the least a repaint of the screen can cost.
//
// Run: build-*/bench/mview_paint_bench (Qt runs off-screen unless QT_QPA_PLATFORM says otherwise).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "views/lmmview.h"

namespace lumora {
namespace {

constexpr int kEntries = 10'000;

std::unique_ptr<TLMBitmap> photo(int width, int height) {
  auto bitmap = std::make_unique<TLMBitmap>(width, height, TLMPixelFormat::lm24RGB);
  for (int y = 0; y < height; ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap->ScanLine(y));
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(x);
      row[3 * x + 1] = static_cast<std::uint8_t>(y);
      row[3 * x + 2] = static_cast<std::uint8_t>(x ^ y);
    }
  }
  return bitmap;
}

// The browser window's grid, shown off-screen, every entry named and served a 640 × 480 picture;
// one paint has stored the pictures of the first screen.
std::unique_ptr<TLumoraMView> painted_browser_view() {
  auto view = std::make_unique<TLumoraMView>();
  view->resize(685, 500);
  view->show();
  view->SetThumbWidth(180);
  view->SetThumbHeight(180);
  view->ApplyStyling(false, 0, 0, true, false);
  view->OnImageIDRequestEx = [](TLumoraMView&, int, int, std::unique_ptr<TLMBitmap>& bitmap) { bitmap = photo(640, 480); };
  for (int record = 1; record <= kEntries; ++record) {
    const int index = view->AppendImage();
    view->SetImageID(index, record);
    view->SetImageBottomText(index, "Photo " + std::to_string(record));
  }
  view->SetViewXY(0, 0);
  TLMBitmap warmUp;
  view->PaintTo(warmUp);
  return view;
}

int visible_cells(TLumoraMView& view) {
  int count = 0;
  for (int i = 0; i < view.ImageCount() && count < 100; ++i) count += view.IsVisible(i);
  return count;
}

void BM_PaintScreenFromDisplayCache(benchmark::State& state) {
  const auto view = painted_browser_view();
  TLMBitmap screen;
  for (auto _ : state) view->PaintTo(screen);
  state.counters["cells"] = visible_cells(*view);
}
BENCHMARK(BM_PaintScreenFromDisplayCache)->Unit(benchmark::kMillisecond);

void BM_PaintScreenMakingDisplayPictures(benchmark::State& state) {
  const auto view = painted_browser_view();
  TLMBitmap screen;
  for (auto _ : state) {
    state.PauseTiming();
    view->DropDisplayCache();
    state.ResumeTiming();
    view->PaintTo(screen);
  }
  state.counters["cells"] = visible_cells(*view);
}
BENCHMARK(BM_PaintScreenMakingDisplayPictures)->Unit(benchmark::kMillisecond);

// The baseline: copying the back buffer's bytes once.
void BM_CopyScreenBytes(benchmark::State& state) {
  const auto view = painted_browser_view();
  const std::size_t bytes = static_cast<std::size_t>(view->ClientWidth()) * view->ClientHeight() * 3;
  std::vector<std::uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
}
BENCHMARK(BM_CopyScreenBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora
