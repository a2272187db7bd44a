// The profiles are made by LittleCMS from the white point, the primaries and one tone curve for all
// three channels. The curves are H.273's transfer functions inverted (coded value to linear light),
// in LittleCMS's parametric form 4: Y = (aX + b)^g for X >= d, else Y = cX; pure powers in form 1.
#include "codecs/codepointprofile.h"

#include <lcms2.h>

#include <array>
#include <memory>
#include <optional>
#include <string>

namespace lumora {

namespace {

constexpr int kPrimariesBT709 = 1;
constexpr int kUnspecified = 2;
constexpr int kTransferSRGB = 13;
constexpr TLMChromaticities kBT709 = {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290};

struct TCurve {
  cmsInt32Number Type;
  std::array<cmsFloat64Number, 5> Params;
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

struct TProfileRelease {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
struct TCurveRelease {
  void operator()(cmsToneCurve* curve) const { cmsFreeToneCurve(curve); }
};
struct TMluRelease {
  void operator()(cmsMLU* mlu) const { cmsMLUfree(mlu); }
};

void describe(cmsHPROFILE profile, const TLMColorCodePoints& description) {
  const std::unique_ptr<cmsMLU, TMluRelease> text(cmsMLUalloc(nullptr, 1));
  const std::string name = "RGB, colour primaries " + std::to_string(description.Primaries) + ", transfer " +
                           std::to_string(description.Transfer) + " (ITU-T H.273)";
  if (text && cmsMLUsetASCII(text.get(), "en", "US", name.c_str())) cmsWriteTag(profile, cmsSigProfileDescriptionTag, text.get());
}

}  // namespace

std::vector<std::uint8_t> ProfileForCodePoints(const TLMColorCodePoints& description) {
  if (is_srgb(description)) return {};
  const std::optional<TCurve> curve = curve_of(description.Transfer);
  if (!curve) return {};
  const TLMChromaticities& c = description.Primaries == kUnspecified ? kBT709 : description.Chromaticities;
  if (c.WhiteY <= 0 || c.RedY <= 0 || c.GreenY <= 0 || c.BlueY <= 0) return {};
  const cmsCIExyY white = {c.WhiteX, c.WhiteY, 1.0};
  const cmsCIExyYTRIPLE primaries = {{c.RedX, c.RedY, 1.0}, {c.GreenX, c.GreenY, 1.0}, {c.BlueX, c.BlueY, 1.0}};
  const std::unique_ptr<cmsToneCurve, TCurveRelease> tone(cmsBuildParametricToneCurve(nullptr, curve->Type, curve->Params.data()));
  if (!tone) return {};
  cmsToneCurve* const curves[3] = {tone.get(), tone.get(), tone.get()};
  const std::unique_ptr<void, TProfileRelease> profile(cmsCreateRGBProfile(&white, &primaries, curves));
  if (!profile) return {};
  describe(profile.get(), description);
  cmsUInt32Number size = 0;
  if (!cmsSaveProfileToMem(profile.get(), nullptr, &size) || size == 0) return {};
  std::vector<std::uint8_t> bytes(size);
  if (!cmsSaveProfileToMem(profile.get(), bytes.data(), &size)) return {};
  bytes.resize(size);
  return bytes;
}

}  // namespace lumora
