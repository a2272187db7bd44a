// Colour-space formulas that need tables or the settings object. The sRGB decoding of the 256
// byte values is tabled once (it is the costly pow in the forward Lab conversion); the way back
// computes the transfer function per channel, as Lab images are rare.
#include "image/lmcolorspace.h"

#include <array>
#include <cmath>

#include "image/lmsettings.h"

namespace lumora {

namespace {

// D65 reference white and the sRGB primaries (IEC 61966-2-1).
constexpr double kWhiteX = 0.95047, kWhiteZ = 1.08883;
constexpr double kRgbToXyz[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                    {0.2126729, 0.7151522, 0.0721750},
                                    {0.0193339, 0.1191920, 0.9503041}};
constexpr double kXyzToRgb[3][3] = {{3.2404542, -1.5371385, -0.4985314},
                                    {-0.9692660, 1.8760108, 0.0415560},
                                    {0.0556434, -0.2040259, 1.0572252}};
// CIE constants of the Lab companding: below kEpsilon the cube root is replaced by a line.
constexpr double kDelta = 6.0 / 29.0;
constexpr double kEpsilon = kDelta * kDelta * kDelta;

const std::array<double, 256>& srgb_to_linear_table() {
  static const std::array<double, 256> table = [] {
    std::array<double, 256> values{};
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      values[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return values;
  }();
  return table;
}

std::uint8_t linear_to_srgb_byte(double linear) {
  const double v = linear <= 0.0031308 ? 12.92 * linear : 1.055 * std::pow(linear, 1.0 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255.0), 0L, 255L));
}

double lab_compand(double t) { return t > kEpsilon ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0; }
double lab_expand(double f) { return f > kDelta ? f * f * f : 3 * kDelta * kDelta * (f - 4.0 / 29.0); }

std::int8_t truncate_to_signed_byte(double v) {
  return static_cast<std::int8_t>(std::clamp(std::trunc(v), -128.0, 127.0));
}

}  // namespace

TLMGrayWeights CurrentGrayWeights() {
  const auto& settings = GlobalSettings();
  return {settings.GrayWeightRed, settings.GrayWeightGreen, settings.GrayWeightBlue};
}

std::uint8_t WeightedGray(TRGB c) { return WeightedGray(c, CurrentGrayWeights()); }

TCIELab RGB2CIELab(TRGB c) {
  const auto& linear = srgb_to_linear_table();
  const double rgb[3] = {linear[c.r], linear[c.g], linear[c.b]};
  double xyz[3];
  for (int i = 0; i < 3; ++i)
    xyz[i] = kRgbToXyz[i][0] * rgb[0] + kRgbToXyz[i][1] * rgb[1] + kRgbToXyz[i][2] * rgb[2];
  const double fx = lab_compand(xyz[0] / kWhiteX);
  const double fy = lab_compand(xyz[1]);
  const double fz = lab_compand(xyz[2] / kWhiteZ);
  const double l = 116.0 * fy - 16.0;
  return TCIELab{static_cast<std::uint8_t>(std::clamp(std::trunc(l * 2.55), 0.0, 255.0)),
                 truncate_to_signed_byte(500.0 * (fx - fy)), truncate_to_signed_byte(200.0 * (fy - fz))};
}

TRGB CIELab2RGB(TCIELab lab) {
  const double fy = (lab.l * 100.0 / 255.0 + 16.0) / 116.0;
  const double xyz[3] = {kWhiteX * lab_expand(fy + lab.a / 500.0), lab_expand(fy),
                         kWhiteZ * lab_expand(fy - lab.b / 200.0)};
  std::uint8_t rgb[3];
  for (int i = 0; i < 3; ++i)
    rgb[i] = linear_to_srgb_byte(kXyzToRgb[i][0] * xyz[0] + kXyzToRgb[i][1] * xyz[1] +
                                 kXyzToRgb[i][2] * xyz[2]);
  return CreateRGB(rgb[0], rgb[1], rgb[2]);
}

}  // namespace lumora
