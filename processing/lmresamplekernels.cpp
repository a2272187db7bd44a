// The kernel table of the two-pass filters. Every kernel is even except the box, whose interval is
// half-open (-0.5, 0.5] so that a tap exactly half-way between two centres is counted once.
#include "processing/lmresamplekernels.h"

#include <array>
#include <cmath>
#include <numbers>

namespace lumora {

namespace {

double triangle(double x) {
  x = std::abs(x);
  return x < 1 ? 1 - x : 0;
}

double hermite(double x) {
  x = std::abs(x);
  return x < 1 ? (2 * x - 3) * x * x + 1 : 0;
}

double bell(double x) {
  x = std::abs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
  return 0;
}

double bspline(double x) {
  x = std::abs(x);
  if (x < 1) return (0.5 * x - 1) * x * x + 2.0 / 3.0;
  if (x < 2) return (2 - x) * (2 - x) * (2 - x) / 6;
  return 0;
}

double sinc(double x) {
  if (x == 0) return 1;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}

double lanczos3(double x) { return std::abs(x) < 3 ? sinc(x) * sinc(x / 3) : 0; }

// Mitchell-Netravali with B = C = 1/3.
double mitchell(double x) {
  x = std::abs(x);
  if (x < 1) return (7 * x * x * x - 12 * x * x + 16.0 / 3.0) / 6;
  if (x < 2) return (-7.0 / 3.0 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3.0) / 6;
  return 0;
}

double box(double x) { return x > -0.5 && x <= 0.5 ? 1 : 0; }

constexpr std::array<TResampleKernel, 9> kKernels = {{
    {nullptr, 0},    // rfNone
    {triangle, 1},   // rfTriangle
    {hermite, 1},    // rfHermite
    {bell, 1.5},     // rfBell
    {bspline, 2},    // rfBSpline
    {lanczos3, 3},   // rfLanczos3
    {mitchell, 2},   // rfMitchell
    {box, 1},        // rfNearest
    {triangle, 1},   // rfLinear
}};
static_assert(static_cast<int>(TResampleFilter::rfLinear) == 8);

}  // namespace

const TResampleKernel* ResampleKernel(TResampleFilter filter) {
  const auto index = static_cast<std::size_t>(filter);
  return index > 0 && index < kKernels.size() ? &kKernels[index] : nullptr;
}

}  // namespace lumora
