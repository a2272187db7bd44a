// The library's default sample converter: the procedure the global settings install as
// ColorConvertProc. Decoders hand it runs of samples in the layout they decoded and get pixels in
// the layout the bitmap stores; conversion of CMYK images goes through it too, so an application
// that installs a profile-aware converter gets managed colour everywhere.
//
// Without colour profiles it applies the library's own formulas (lmcolorspace.h): device CMYK,
// sRGB/D65 Lab, full-range YCbCr, the weighted 8-bit gray. Every pair of sample layouts is
// accepted; source and destination must not overlap unless the layouts are the same.
#pragma once

#include <cstdint>

#include "image/lmsettings.h"

namespace lumora {

void DefaultColorConvert(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                         TLMSampleFormat destFormat, int pixelCount);

// Through the settings' ColorConvertProc, or DefaultColorConvert when none is installed: what
// codecs call to turn samples into pixels and back.
void ConvertSamples(const std::uint8_t* source, TLMSampleFormat sourceFormat, std::uint8_t* dest,
                    TLMSampleFormat destFormat, int pixelCount);

// Bytes one pixel takes in a sample layout.
int SampleFormatPixelBytes(TLMSampleFormat format);

}  // namespace lumora
