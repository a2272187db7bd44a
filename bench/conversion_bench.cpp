// Pixel-format conversion of the common pairs and colour quantization to 256 colours, on a
// 4000 × 3000 photo-like picture. Each benchmark converts into a destination allocated once, so
// only the conversion is timed; items are pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>

#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"

namespace lumora {
namespace {

using enum TLMPixelFormat;

constexpr int kWidth = 4000, kHeight = 3000;

// Smooth colour fields with fine texture, so that neither a quantizer nor a threshold sees an
// artificially simple picture.
void paint_photo(TLMBitmap& bitmap) {
  bitmap.Allocate(kWidth, kHeight, lm24RGB);
  std::uint32_t noise = 12345;
  for (int y = 0; y < kHeight; ++y) {
    auto* row = static_cast<TRGB*>(bitmap.ScanLine(y));
    for (int x = 0; x < kWidth; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int grain = static_cast<int>(noise >> 28) - 8;
      const double u = x / 700.0, v = y / 500.0;
      const auto channel = [&](double value) {
        return static_cast<std::uint8_t>(std::clamp(static_cast<int>(value) + grain, 0, 255));
      };
      row[x] = CreateRGB(channel(128 + 100 * std::sin(u + 0.5 * v)), channel(128 + 90 * std::cos(1.3 * v - 0.4 * u)),
                         channel(110 + 80 * std::sin(0.7 * u * v + 1.0)));
    }
  }
}

// The picture in a format, made once per format.
TLMBitmap& picture(TLMPixelFormat format) {
  static std::map<TLMPixelFormat, std::unique_ptr<TLMBitmap>> pictures;
  auto& slot = pictures[format];
  if (!slot) {
    slot = std::make_unique<TLMBitmap>();
    paint_photo(*slot);
    slot->SetPixelFormat(format);
  }
  return *slot;
}

void BM_Convert(benchmark::State& state, TLMPixelFormat from, TLMPixelFormat to, std::uint8_t bwConversion) {
  TLMBitmap& source = picture(from);
  TLMBitmap dest(kWidth, kHeight, to);
  dest.SetBWConversion(bwConversion);
  for (auto _ : state) {
    dest.ConvertPixels(source);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK_CAPTURE(BM_Convert, rgb24_to_rgb32, lm24RGB, lm32RGB, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb32_to_rgb24, lm32RGB, lm24RGB, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb24_to_gray8, lm24RGB, lm8g, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, gray8_to_rgb24, lm8g, lm24RGB, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, bw_to_gray8, lm1g, lm8g, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, gray8_to_bw_threshold, lm8g, lm1g, 1)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, gray8_to_bw_dither, lm8g, lm1g, 0)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Convert, rgb24_to_bw_threshold, lm24RGB, lm1g, 1)->Unit(benchmark::kMillisecond);

// The same pair with both images in temporary files (row views instead of pointers).
void BM_ConvertFileStorage(benchmark::State& state) {
  auto& settings = GlobalSettings();
  const std::int64_t saved = settings.DefaultMinFileSize;
  settings.DefaultMinFileSize = 0;
  TLMBitmap source(kWidth, kHeight, lm24RGB), dest(kWidth, kHeight, lm8g);
  settings.DefaultMinFileSize = saved;
  source.Assign(picture(lm24RGB));
  for (auto _ : state) dest.ConvertPixels(source);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_ConvertFileStorage)->Unit(benchmark::kMillisecond);

// lm24RGB → lm8p with 256 colours: NeuQuant (method 0, the automatic choice for 256) and the box
// split (method 1).
void BM_Quantize256(benchmark::State& state) {
  auto& settings = GlobalSettings();
  const int saved = settings.QuantizerMethod;
  settings.QuantizerMethod = static_cast<int>(state.range(0));
  TLMBitmap& source = picture(lm24RGB);
  TLMBitmap dest(kWidth, kHeight, lm8p);
  for (auto _ : state) dest.ConvertPixels(source);
  settings.QuantizerMethod = saved;
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Quantize256)->ArgName("method")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumora

BENCHMARK_MAIN();
