// The profiles are made by the colour engine (image/lmcolorengine.h) from the white point, the
// primaries and one tone curve for all three channels. The curves are H.273's transfer functions
// inverted (coded value to linear light), in the engine's parametric form 4:
// Y = (aX + b)^g for X >= d, else Y = cX; pure powers in form 1.
#include "codecs/codepointprofile.h"

#include <array>
#include <optional>
#include <string>

#include "image/lmcolorengine.h"

namespace lumora {

namespace {

constexpr int kPrimariesBT709 = 1;
constexpr int kUnspecified = 2;
constexpr int kTransferSRGB = 13;
constexpr TLMChromaticities kBT709 = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};

struct TCurve {
  int Type;
  std::array<double, 5> Params;
};

// A camera-side curve V = alpha L^power - (alpha - 1) above beta, slope L below, inverted.
constexpr TCurve inverse_oetf(double alpha, double beta, double power, double slope) {
  return {4, {1 / power, 1 / alpha, (alpha - 1) / alpha, 1 / slope, slope * beta}};
}

std::optional<TCurve> curve_of(int transfer) {
  switch (transfer) {
    case 1:   // BT.709
    case 6:   // BT.601
    case 14:  // BT.2020, 10 bits
    case 15:  // BT.2020, 12 bits
      return inverse_oetf(1.099, 0.018, 0.45, 4.5);
    case 4: return TCurve{1, {2.2}};  // BT.470 System M
    case 5: return TCurve{1, {2.8}};  // BT.470 System B, G
    case 7: return inverse_oetf(1.1115, 0.0228, 0.45, 4.0);  // SMPTE 240M
    case 8: return TCurve{1, {1.0}};  // linear
    case kUnspecified:
    case kTransferSRGB: return inverse_oetf(1.055, 0.0031308, 1 / 2.4, 12.92);
    default: return std::nullopt;  // logarithmic, PQ, HLG, ST 428, or undefined
  }
}

bool is_srgb(const TLMColorCodePoints& description) {
  return (description.Primaries == kPrimariesBT709 || description.Primaries == kUnspecified) &&
         (description.Transfer == kTransferSRGB || description.Transfer == kUnspecified);
}

}  // namespace

std::vector<std::uint8_t> ProfileForCodePoints(const TLMColorCodePoints& description) {
  if (is_srgb(description)) return {};
  const std::optional<TCurve> curve = curve_of(description.Transfer);
  if (!curve) return {};
  const TLMChromaticities& c = description.Primaries == kUnspecified ? kBT709 : description.Chromaticities;
  if (c.WhiteY <= 0 || c.RedY <= 0 || c.GreenY <= 0 || c.BlueY <= 0) return {};
  const TLMProfileBytes profile = MakeRGBProfile(
      {.WhiteX = c.WhiteX, .WhiteY = c.WhiteY, .RedX = c.RedX, .RedY = c.RedY, .GreenX = c.GreenX, .GreenY = c.GreenY,
       .BlueX = c.BlueX, .BlueY = c.BlueY, .CurveType = curve->Type, .CurveParams = curve->Params,
       .Description = "RGB, colour primaries " + std::to_string(description.Primaries) + ", transfer " +
                      std::to_string(description.Transfer) + " (ITU-T H.273)"});
  return profile ? *profile : std::vector<std::uint8_t>{};
}

}  // namespace lumora
