// Per-pixel colour-space formulas shared by pixel access, filling and format conversion: the
// weighted 8-bit gray (weights in hundredths from the global settings), the luma grays of the
// 16-bit and float formats (Rec. 709 weights), the simple device CMYK model and CIE L*a*b*
// (sRGB, D65). Every converter of the library uses these so that a single pixel read through the
// generic accessors and a whole image converted row by row give the same values.
//
// CMYK bytes are stored as in lmCMYK pixels: 255 minus the ink amount, so white is (255, 255,
// 255, 255). Lab bytes are L* × 2.55 (truncated) and a*, b* as signed bytes (truncated).
#pragma once

#include <algorithm>
#include <cstdint>

#include "image/lmpixelformats.h"

namespace lumora {

// Weights of the 8-bit gray, in hundredths (defaults 21, 71, 8).
struct TLMGrayWeights {
  int Red = 21, Green = 71, Blue = 8;
};

// The weights currently set in the global settings; read at the moment of use.
TLMGrayWeights CurrentGrayWeights();

// (R × wR + G × wG + B × wB) div 100, kept within a byte should the weights not add up to 100.
constexpr std::uint8_t WeightedGray(int r, int g, int b, TLMGrayWeights weights) {
  const int gray = (r * weights.Red + g * weights.Green + b * weights.Blue) / 100;
  return static_cast<std::uint8_t>(std::clamp(gray, 0, 255));
}
constexpr std::uint8_t WeightedGray(TRGB c, TLMGrayWeights weights) {
  return WeightedGray(c.r, c.g, c.b, weights);
}
// The same with the weights of the global settings.
std::uint8_t WeightedGray(TRGB c);

// 16-bit gray of an 8-bit colour: Rec. 709 weights scaled so that white gives 65535.
constexpr std::uint16_t LumaGray16(TRGB c) {
  return static_cast<std::uint16_t>((c.r * 54484u + c.g * 183241u + c.b * 19275u) / 1000u);
}
// 16-bit gray of a 16-bit colour.
constexpr std::uint16_t LumaGray16(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  return static_cast<std::uint16_t>((r * 212u + g * 713u + b * 75u) / 1000u);
}
// Float gray (0.0 black, 1.0 white) of an 8-bit colour.
constexpr float LumaGrayFloat(TRGB c) {
  return static_cast<float>((0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b) / 255.0);
}
// Float gray of a 16-bit colour.
constexpr float LumaGrayFloat(std::uint16_t r, std::uint16_t g, std::uint16_t b) {
  return static_cast<float>((0.2126 * r / 256.0 + 0.7152 * g / 256.0 + 0.0722 * b / 256.0) / 255.0);
}

// One lmCMYK pixel: each byte is 255 minus the ink amount.
struct TCMYK {
  std::uint8_t c = 255, m = 255, y = 255, k = 255;
  friend constexpr bool operator==(const TCMYK&, const TCMYK&) = default;
};
static_assert(sizeof(TCMYK) == 4);

// Device CMYK without colour profiles: K is the brightest channel, the others are relative to it.
constexpr TCMYK RGB2CMYK(TRGB c) {
  const int k = std::max({c.r, c.g, c.b});
  if (k == 0) return TCMYK{255, 255, 255, 0};
  return TCMYK{static_cast<std::uint8_t>(c.r * 255 / k), static_cast<std::uint8_t>(c.g * 255 / k),
               static_cast<std::uint8_t>(c.b * 255 / k), static_cast<std::uint8_t>(k)};
}
constexpr TRGB CMYK2RGB(TCMYK c) {
  return CreateRGB(static_cast<std::uint8_t>(c.c * c.k / 255), static_cast<std::uint8_t>(c.m * c.k / 255),
                   static_cast<std::uint8_t>(c.y * c.k / 255));
}
static_assert(RGB2CMYK(CreateRGB(255, 0, 0)) == TCMYK{255, 0, 0, 255});
static_assert(CMYK2RGB(TCMYK{255, 0, 0, 255}) == CreateRGB(255, 0, 0));

// One lmCIELab pixel.
struct TCIELab {
  std::uint8_t l = 0;  // L* × 2.55
  std::int8_t a = 0, b = 0;
  friend constexpr bool operator==(const TCIELab&, const TCIELab&) = default;
};
static_assert(sizeof(TCIELab) == 3);

// sRGB (standard transfer function) to CIE L*a*b* relative to D65 and back; the way back rounds
// and clamps each channel.
TCIELab RGB2CIELab(TRGB c);
TRGB CIELab2RGB(TCIELab lab);

}  // namespace lumora
