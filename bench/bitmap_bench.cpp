// Row access of the image container at each storage place: one pass that reads and rewrites every
// row of a 2000 × 2000 24-bit image in one block of memory, in row segments and in a temporary file,
// and the same walk through the per-pixel accessors. Compare the figures as ratios within one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <limits>

#include "image/lmbitmapstorage.h"
#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

constexpr int kSide = 2000;

enum TPlace : int { kBlock, kSegments, kFile };

// An image at the requested place; segments are forced by refusing one block of the image's size.
void allocate_at(TLMBitmap& image, TPlace place) {
  image.SetMinFileSize(place == kFile ? 0 : std::numeric_limits<std::int64_t>::max());
  image.SetLocation(place == kFile ? TLMLocation::lmFile : TLMLocation::lmMemory);
  SetMaxStorageBlockSize(place == kSegments ? std::int64_t{kSide} * kSide * 3 / 2 : 0);
  image.Allocate(kSide, kSide, TLMPixelFormat::lm24RGB);
  SetMaxStorageBlockSize(0);
  image.Fill(0x336699);
}

void BM_RowLoop(benchmark::State& state) {
  TLMBitmap image;
  allocate_at(image, static_cast<TPlace>(state.range(0)));
  const auto rowLen = RowLength(kSide, 24, 8);
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y) {
      auto* row = static_cast<std::uint8_t*>(image.ScanLine(y));
      for (std::int64_t x = 0; x < rowLen; ++x) row[x] = static_cast<std::uint8_t>(~row[x]);
    }
    benchmark::DoNotOptimize(image.ScanLine(0));
  }
  state.SetBytesProcessed(state.iterations() * rowLen * kSide);
}
BENCHMARK(BM_RowLoop)->Arg(kBlock)->Arg(kSegments)->Arg(kFile)->Unit(benchmark::kMillisecond);

void BM_PixelAccessors(benchmark::State& state) {
  TLMBitmap image;
  allocate_at(image, static_cast<TPlace>(state.range(0)));
  for (auto _ : state) {
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        TRGB c = image.Pixels24(x, y);
        c.g = static_cast<std::uint8_t>(c.g + 1);
        image.SetPixels24(x, y, c);
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}
BENCHMARK(BM_PixelAccessors)->Arg(kBlock)->Arg(kFile)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
