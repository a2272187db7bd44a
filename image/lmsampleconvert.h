// The library's default sample converter: the procedure the global settings install as
// ColorConvertProc. Decoders hand it runs of samples in the layout they decoded and get pixels in
// the layout the bitmap stores; conversion of CMYK images goes through it too, so an application
// that installs a converter of its own gets it everywhere.
//
// Given two profiles that differ, it converts through the colour engine (image/lmicc.h); Lab and
// YCbCr samples, which the engine does not take, become RGB by the formulas first. Without
// profiles, or where the engine refuses them, it applies the library's own formulas
// (lmcolorspace.h): device CMYK, sRGB/D65 Lab, full-range YCbCr, the weighted 8-bit gray. Every
// pair of sample layouts is accepted; source and destination must not overlap unless the layouts
// have the same size.
#pragma once

#include <cstdint>

#include "image/lmsettings.h"

namespace lumora {

void DefaultColorConvert(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                         TLMSampleFormat destFormat, int pixelCount, const TLMColorProfiles* profiles = nullptr);

// Through the settings' ColorConvertProc, or DefaultColorConvert when none is installed: what
// codecs and the image model call to turn samples into pixels and back.
void ConvertSamples(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                    TLMSampleFormat destFormat, int pixelCount, const TLMColorProfiles* profiles = nullptr);

// Bytes one pixel takes in a sample layout.
int SampleFormatPixelBytes(TLMSampleFormat format);

}  // namespace lumora
