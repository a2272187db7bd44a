// The Gaussian blur.
//
// Weights: g(i) = exp(-(i / r)² / 2) for i = -100 .. 100, w(i) = round(g(i) × 65536 / Σg) with ties
// to even; the half-width K shrinks from 100 while K > 1 and both w(±K) are 0. A sample becomes
// (32768 + Σ w(j) × v(x + j)) >> 16 over j = -K .. K. The image is blurred in a packed copy (one
// horizontal pass over rows, one vertical pass over columns) and written back, so file-location
// bitmaps need only one row view at a time.
#include "image/lmblur.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

constexpr int kMaxHalfWidth = 100;

std::vector<int> blur_weights(double radius) {
  std::vector<double> g(2 * kMaxHalfWidth + 1);
  double sum = 0;
  for (int i = -kMaxHalfWidth; i <= kMaxHalfWidth; ++i) {
    const double t = i / radius;
    sum += g[static_cast<std::size_t>(i + kMaxHalfWidth)] = std::exp(-t * t / 2);
  }
  std::vector<int> w(g.size());
  for (std::size_t i = 0; i < g.size(); ++i) w[i] = static_cast<int>(std::nearbyint(g[i] * 65536.0 / sum));
  int k = kMaxHalfWidth;
  while (k > 1 && w[static_cast<std::size_t>(kMaxHalfWidth + k)] == 0 && w[static_cast<std::size_t>(kMaxHalfWidth - k)] == 0)
    --k;
  return {w.begin() + (kMaxHalfWidth - k), w.begin() + (kMaxHalfWidth + k + 1)};
}

// Convolves `count` samples spaced `stride` bytes apart, in place.
void convolve(std::uint8_t* first, int count, std::ptrdiff_t stride, const std::vector<int>& weights,
              std::vector<std::uint8_t>& line) {
  const int k = static_cast<int>(weights.size() / 2);
  line.resize(static_cast<std::size_t>(count));
  for (int x = 0; x < count; ++x) {
    std::int64_t sum = 32768;
    for (int j = -k; j <= k; ++j) {
      const int at = std::clamp(x + j, 0, count - 1);
      sum += std::int64_t{weights[static_cast<std::size_t>(j + k)]} * first[at * stride];
    }
    line[static_cast<std::size_t>(x)] = static_cast<std::uint8_t>(std::clamp<std::int64_t>(sum >> 16, 0, 255));
  }
  for (int x = 0; x < count; ++x) first[x * stride] = line[static_cast<std::size_t>(x)];
}

}  // namespace

void GaussianBlur(TLMBitmap& bitmap, double radius) {
  const TLMPixelFormat format = bitmap.PixelFormat();
  if (radius <= 0 || bitmap.IsEmpty() || (format != TLMPixelFormat::lm8g && format != TLMPixelFormat::lm24RGB))
    return;
  const std::vector<int> weights = blur_weights(radius);
  const int width = bitmap.Width(), height = bitmap.Height();
  const int channels = format == TLMPixelFormat::lm8g ? 1 : 3;
  const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
  std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(height));
  for (int y = 0; y < height; ++y)
    std::memcpy(pixels.data() + rowBytes * static_cast<std::size_t>(y), bitmap.ScanLine(y), rowBytes);

  std::vector<std::uint8_t> line;
  for (int y = 0; y < height; ++y)
    for (int c = 0; c < channels; ++c)
      convolve(pixels.data() + rowBytes * static_cast<std::size_t>(y) + c, width, channels, weights, line);
  for (int x = 0; x < width; ++x)
    for (int c = 0; c < channels; ++c)
      convolve(pixels.data() + x * channels + c, height, static_cast<std::ptrdiff_t>(rowBytes), weights, line);

  for (int y = 0; y < height; ++y)
    std::memcpy(bitmap.ScanLine(y), pixels.data() + rowBytes * static_cast<std::size_t>(y), rowBytes);
  bitmap.Changed();
}

}  // namespace lumora
