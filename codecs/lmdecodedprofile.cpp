// 24-bit and 48-bit colour are converted here; other pixel formats (gray, native CMYK) keep their
// profile attached.
#include "codecs/lmdecodedprofile.h"

#include <cstdint>
#include <optional>

#include "image/lmicc.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"

namespace lumora {

namespace {

using enum TLMSampleFormat;

// The layout in which the rows of a bitmap meet the profile; none for the formats not converted.
std::optional<TLMSampleFormat> row_layout(const TLMBitmap& bitmap) {
  switch (bitmap.PixelFormat()) {
    case TLMPixelFormat::lm24RGB: return sfBGR24;
    case TLMPixelFormat::lmRGB48: return sfRGB48;
    default: return std::nullopt;
  }
}

const TLMICC* usable_input_profile(const TIOParams& params) {
  const TLMICC* profile = params.InputProfileOrNil();
  return profile != nullptr && profile->IsValid() ? profile : nullptr;
}

}  // namespace

bool CmykThroughProfile(TIOParams& params) {
  const TLMICC* profile = usable_input_profile(params);
  return GlobalSettings().ApplyColorProfiles && profile != nullptr &&
         profile->CanTransform(sfCMYK32, params.OutputProfile(), sfBGR24);
}

void FinishDecodedProfile(TLMBitmap& bitmap, TIOParams& params) {
  const TLMICC* profile = usable_input_profile(params);
  if (profile == nullptr || bitmap.IsEmpty()) return;
  const std::optional<TLMSampleFormat> layout = row_layout(bitmap);
  const bool applies = GlobalSettings().ApplyColorProfiles && params.ColorManagement && layout &&
                       profile->CanTransform(*layout, params.OutputProfile(), *layout);
  if (!applies) {
    bitmap.ColorProfile() = *profile;
    return;
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    profile->Transform(row, *layout, row, *layout, bitmap.Width(), params.OutputProfile());
  }
  params.FreeInputProfile();
}

}  // namespace lumora
