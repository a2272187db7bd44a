// Rendering thumbnails into a back buffer, the work of every paint of the thumbnail view: one
// 180 × 180 24-bit picture copied 1:1 (opaque and alpha-blended) and a whole 1920 × 1080 back
// buffer tiled with such pictures. Each case has a memcpy twin that moves the same rows between the
// same bitmaps; compare bytes_per_second of a case with its twin (the ratio is the figure, not the
// time). The index maps are kept across iterations, as the view keeps them across paints.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

constexpr int kThumb = 180;
constexpr int kScreenWidth = 1920, kScreenHeight = 1080;

struct TScene {
  TScene(bool withAlpha) {
    Thumbnail.Allocate(kThumb, kThumb, TLMPixelFormat::lm24RGB);
    for (int y = 0; y < kThumb; ++y) {
      auto* row = static_cast<std::uint8_t*>(Thumbnail.ScanLine(y));
      for (int x = 0; x < kThumb * 3; ++x) row[x] = static_cast<std::uint8_t>(x * 7 + y);
    }
    if (withAlpha) {
      TLMBitmap& alpha = Thumbnail.AlphaChannel();
      for (int y = 0; y < kThumb; ++y) {
        auto* row = static_cast<std::uint8_t*>(alpha.ScanLine(y));
        for (int x = 0; x < kThumb; ++x) row[x] = static_cast<std::uint8_t>(x + y);
      }
      alpha.SetFull(false);
    }
    BackBuffer.SetLocation(TLMLocation::lmTBitmap);  // as the view keeps it
    BackBuffer.Allocate(kScreenWidth, kScreenHeight, TLMPixelFormat::lm24RGB);
    BackBuffer.Fill(static_cast<double>(clWhite));
  }

  // Renders the thumbnail with its top-left corner at (x, y), reusing maps kept per position.
  void Render(int x, int y, std::vector<std::int32_t>& columns, std::vector<std::int32_t>& rows, bool useAlpha) {
    Thumbnail.RenderToTLMBitmapEx(BackBuffer, columns, rows, nullptr, x, y, kThumb, kThumb, 0, 0, kThumb, kThumb,
                                  useAlpha, false, 255, TResampleFilter::rfNone, false, TLMBlendMode::lmbmCopy, 1.0);
  }

  // The rows that Render(x, y) writes, moved with memcpy.
  void Copy(int x, int y) {
    const int width = std::min(kThumb, kScreenWidth - x), height = std::min(kThumb, kScreenHeight - y);
    for (int row = 0; row < height; ++row)
      std::memcpy(static_cast<std::uint8_t*>(BackBuffer.ScanLine(y + row)) + x * 3, Thumbnail.ScanLine(row),
                  static_cast<std::size_t>(width) * 3);
  }

  TLMBitmap Thumbnail;
  TLMBitmap BackBuffer;
};

constexpr std::int64_t kThumbBytes = std::int64_t{kThumb} * kThumb * 3;
constexpr std::int64_t kScreenBytes = std::int64_t{kScreenWidth} * kScreenHeight * 3;

void BM_Thumbnail(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  TScene scene(alpha);
  std::vector<std::int32_t> columns, rows;
  for (auto _ : state) {
    scene.Render(100, 100, columns, rows, alpha);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kThumbBytes);
  state.SetLabel(alpha ? "alpha" : "opaque");
}
BENCHMARK(BM_Thumbnail)->Arg(0)->Arg(1);

void BM_ThumbnailMemcpy(benchmark::State& state) {
  TScene scene(false);
  for (auto _ : state) {
    scene.Copy(100, 100);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kThumbBytes);
}
BENCHMARK(BM_ThumbnailMemcpy);

// The back buffer tiled with thumbnails (the last column and row clipped at the screen's edges).
void BM_BackBuffer(benchmark::State& state) {
  const bool alpha = state.range(0) != 0;
  TScene scene(alpha);
  struct TCell {
    int X, Y;
    std::vector<std::int32_t> Columns, Rows;
  };
  std::vector<TCell> cells;
  for (int y = 0; y < kScreenHeight; y += kThumb)
    for (int x = 0; x < kScreenWidth; x += kThumb) cells.push_back({x, y, {}, {}});
  for (auto _ : state) {
    for (TCell& cell : cells) scene.Render(cell.X, cell.Y, cell.Columns, cell.Rows, alpha);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kScreenBytes);
  state.SetLabel(alpha ? "alpha" : "opaque");
}
BENCHMARK(BM_BackBuffer)->Arg(0)->Arg(1);

void BM_BackBufferMemcpy(benchmark::State& state) {
  TScene scene(false);
  for (auto _ : state) {
    for (int y = 0; y < kScreenHeight; y += kThumb)
      for (int x = 0; x < kScreenWidth; x += kThumb) scene.Copy(x, y);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * kScreenBytes);
}
BENCHMARK(BM_BackBufferMemcpy);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
