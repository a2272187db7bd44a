// Reducing a 4000 × 3000 24-bit picture, as thumbnails and previews do: to fit 180 × 180 and to
// half size, with the fast linear, bilinear, bicubic and Lanczos filters, on one thread and in the
// bands the settings allow (two cores give two bands). The picture is the PPM file named by
// LUMORA_RESAMPLE_PPM when set (bench/resample_peers.py passes the one it times the peers on),
// otherwise a generated one; either way it is decoded once, outside the timings.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "image/lmsettings.h"
#include "processing/lmresample.h"

namespace lumora {
namespace {

using enum TResampleFilter;

// A binary PPM (P6, maxval 255) into an lm24RGB bitmap; throws on anything else.
std::unique_ptr<TLMBitmap> read_ppm(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int width = 0, height = 0, maxValue = 0;
  in >> magic >> width >> height >> maxValue;
  in.get();
  if (!in || magic != "P6" || maxValue != 255 || width <= 0 || height <= 0)
    throw std::runtime_error("not a binary 8-bit PPM: " + path);
  auto image = std::make_unique<TLMBitmap>(width, height, TLMPixelFormat::lm24RGB);
  std::string rgb(static_cast<std::size_t>(width) * 3, '\0');
  for (int y = 0; y < height; ++y) {
    if (!in.read(rgb.data(), static_cast<std::streamsize>(rgb.size()))) throw std::runtime_error("short PPM: " + path);
    auto* row = static_cast<std::uint8_t*>(image->ScanLine(y));
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<std::uint8_t>(rgb[3 * x + 2]);
      row[3 * x + 1] = static_cast<std::uint8_t>(rgb[3 * x + 1]);
      row[3 * x + 2] = static_cast<std::uint8_t>(rgb[3 * x]);
    }
  }
  return image;
}

// Gradients with noise: resampling cost does not depend on content, but a flat image would hide
// nothing either way.
std::unique_ptr<TLMBitmap> generated_picture() {
  auto image = std::make_unique<TLMBitmap>(4000, 3000, TLMPixelFormat::lm24RGB);
  std::mt19937 random(1);
  for (int y = 0; y < 3000; ++y) {
    auto* row = static_cast<std::uint8_t*>(image->ScanLine(y));
    for (int x = 0; x < 4000; ++x) {
      const int noise = static_cast<int>(random() % 32);
      row[3 * x] = static_cast<std::uint8_t>(x * 200 / 4000 + noise);
      row[3 * x + 1] = static_cast<std::uint8_t>(y * 200 / 3000 + noise);
      row[3 * x + 2] = static_cast<std::uint8_t>((x + y) * 200 / 7000 + noise);
    }
  }
  return image;
}

const TLMBitmap& picture() {
  static const std::unique_ptr<TLMBitmap> image = [] {
    const char* path = std::getenv("LUMORA_RESAMPLE_PPM");
    return path && *path ? read_ppm(path) : generated_picture();
  }();
  return *image;
}

enum TTarget { tgThumbnail, tgHalf };

void BM_Reduce(benchmark::State& state, TResampleFilter filter, TTarget target, int threads) {
  const TLMBitmap& source = picture();
  int width = 180, height = 180;
  if (target == tgHalf) {
    width = source.Width() / 2;
    height = source.Height() / 2;
  } else {
    ComputeResampleSize(width, height, source.Width(), source.Height(), true);
  }
  auto& settings = GlobalSettings();
  const auto savedThreads = settings.MaxThreads;
  settings.MaxThreads = threads;
  TLMBitmap dest(width, height, TLMPixelFormat::lm24RGB);
  for (auto _ : state) {
    ResampleTo(source, dest, filter);
    benchmark::DoNotOptimize(dest.ScanLine(0));
  }
  settings.MaxThreads = savedThreads;
  state.counters["bands"] = ThreadCount(source.Width(), source.Height()) > 1 && threads > 1 ? threads : 1;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(source.Width()) * source.Height());
}

void register_benchmarks() {
  const struct {
    const char* Name;
    TResampleFilter Filter;
  } kFilters[] = {{"FastLinear", rfFastLinear}, {"Bilinear", rfBilinear}, {"Bicubic", rfBicubic}, {"Lanczos3", rfLanczos3}};
  const struct {
    const char* Name;
    TTarget Target;
  } kTargets[] = {{"Thumbnail180", tgThumbnail}, {"Half", tgHalf}};
  for (const auto& filter : kFilters)
    for (const auto& target : kTargets)
      for (const int threads : {1, 2}) {
        const std::string name = std::string("BM_Reduce/") + filter.Name + "/" + target.Name + "/threads:" +
                                 std::to_string(threads);
        benchmark::RegisterBenchmark(name.c_str(), BM_Reduce, filter.Filter, target.Target, threads)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
      }
}

}  // namespace
}  // namespace lumora

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumora::register_benchmarks();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
