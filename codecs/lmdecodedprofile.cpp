// Only 24-bit colour is converted here; other pixel formats (the 48-bit colour of wide samples
// delivered natively, gray, native CMYK) keep their profile attached.
#include "codecs/lmdecodedprofile.h"

#include <cstdint>

#include "image/lmicc.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"

namespace lumora {

namespace {

using enum TLMSampleFormat;

// Treats a missing and an invalid profile alike, so callers test only for null. The pointer still
// refers to the record's own profile.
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
  // Each row is handed over as sfBGR24, so only lm24RGB bitmaps may reach the loop below.
  const bool applies = GlobalSettings().ApplyColorProfiles && params.ColorManagement &&
                       bitmap.PixelFormat() == TLMPixelFormat::lm24RGB &&
                       profile->CanTransform(sfBGR24, params.OutputProfile(), sfBGR24);
  if (!applies) {
    // The record keeps its profile on this path; only the applied one is freed.
    bitmap.ColorProfile() = *profile;
    return;
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    // Source and destination are the same row, so the conversion needs no second buffer.
    profile->Transform(row, sfBGR24, row, sfBGR24, bitmap.Width(), params.OutputProfile());
  }
  // Must follow the loop, since profile comes from the record being cleared.
  params.FreeInputProfile();
}

}  // namespace lumora
