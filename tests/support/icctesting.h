// Colour profiles and reference conversions for tests, made and done with LittleCMS itself, so that
// the library's colour management can be compared with the engine's own transforms of the same
// samples.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace lumora::test {

// A CMYK printer profile (PCS Lab): its input table maps ink amounts through the naive device
// formula (R = (1 - C)(1 - K), ...) of sRGB into Lab, so colours it gives are easy to foresee.
std::vector<std::uint8_t> CmykTestProfile();
// A gray profile with a plain gamma curve.
std::vector<std::uint8_t> GrayTestProfile(double gamma);
// A profile that looks like one (a header claiming RGB) but that LittleCMS refuses.
std::vector<std::uint8_t> RefusedRgbProfile();

// LittleCMS's own conversion of count pixels between two profiles, the layouts given as the
// engine's pixel types (TYPE_BGR_8, TYPE_CMYK_8_REV, ...), perceptual intent, no flags.
std::vector<std::uint8_t> LittleCmsConvert(std::span<const std::uint8_t> sourceProfile, std::uint32_t sourceType,
                                           std::span<const std::uint8_t> destProfile, std::uint32_t destType,
                                           std::span<const std::uint8_t> samples, int count, int destBytesPerPixel);

}  // namespace lumora::test
