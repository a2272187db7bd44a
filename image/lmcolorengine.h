// The colour-management engine behind the ICC profile holders: LittleCMS 2. It opens profiles from
// their bytes, builds transforms between two profiles for a pair of sample layouts, reads profile
// descriptions, and makes the library's own built-in profiles and RGB profiles of given primaries.
//
// Transforms are shared: one process-wide cache keeps the few most recently asked for, keyed by the
// content of both profiles, the two layouts, the intent and the flags, so that the thumbnails of a
// hundred photos in one colour space build one transform, not a hundred. A transform is immutable
// once built and may run on several threads at once. A profile or a pair of layouts the engine
// refuses is remembered as refused in the same cache, so asking again costs no second parse.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/lmsettings.h"

namespace lumora {

// Profile bytes are never changed once made: holders share them, and the cache compares them.
using TLMProfileBytes = std::shared_ptr<const std::vector<std::uint8_t>>;

// Rendering intents in the ICC numbering.
enum class TLMRenderingIntent : std::uint8_t { riPerceptual, riRelativeColorimetric, riSaturation, riAbsoluteColorimetric };

class TLMColorTransform;

// What a transform is asked for: samples in sourceFormat described by source become samples in
// destFormat described by dest.
struct TLMColorTransformKey {
  TLMProfileBytes Source;
  TLMSampleFormat SourceFormat = TLMSampleFormat::sfBGR24;
  TLMProfileBytes Dest;
  TLMSampleFormat DestFormat = TLMSampleFormat::sfBGR24;
  TLMRenderingIntent Intent = TLMRenderingIntent::riPerceptual;
  std::uint32_t Flags = 0;  // the engine's transform flags
};

// The transform for key, built on first need; null when the engine refuses either profile, a
// layout (the engine takes 8-bit and 16-bit RGB, 8-bit gray and CMYK, not Lab or YCbCr samples),
// or the pair of colour spaces.
std::shared_ptr<const TLMColorTransform> FindColorTransform(const TLMColorTransformKey& key);

// Converts count pixels; source and dest may be the same row when both layouts have the same size.
void RunColorTransform(const TLMColorTransform& transform, const std::uint8_t* source, std::uint8_t* dest, int count);

// The profile's description (its 'desc' text) in UTF-8; empty when the engine refuses the profile
// or it has none.
std::string ColorProfileDescription(std::span<const std::uint8_t> profile);

// The library's built-in profiles, made by the engine once per process: sRGB (IEC 61966-2.1) and
// an Adobe RGB (1998) compatible profile (D65, its primaries, gamma 563/256).
const TLMProfileBytes& BuiltInSRGBProfile();
const TLMProfileBytes& BuiltInAdobeRGBProfile();

// An RGB display profile to make: the CIE xy chromaticities of the white point and the primaries,
// and one tone curve (coded value to linear light) for all three channels in the engine's
// parametric numbering: 1 is Y = X^g, 4 is Y = (aX + b)^g for X >= d and Y = cX below, with the
// parameters in the order g, a, b, c, d.
struct TLMRGBProfileRecipe {
  double WhiteX = 0, WhiteY = 0, RedX = 0, RedY = 0, GreenX = 0, GreenY = 0, BlueX = 0, BlueY = 0;
  int CurveType = 1;
  std::array<double, 5> CurveParams{};
  std::string Description;
};
// The profile's bytes (ICC version 4), or empty ones when the engine refuses the recipe.
TLMProfileBytes MakeRGBProfile(const TLMRGBProfileRecipe& recipe);

}  // namespace lumora
