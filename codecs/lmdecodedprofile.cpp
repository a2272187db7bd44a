// Only 24-bit colour is converted here; other pixel formats (the 48-bit colour of wide HEIF
// samples) keep their profile attached.
#include "codecs/lmdecodedprofile.h"

#include <cstdint>

#include "image/lmicc.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"

namespace lumora {

namespace {

using enum TLMSampleFormat;

bool applies(const TLMBitmap& bitmap, TIOParams& params, const TLMICC& profile) {
  return GlobalSettings().ApplyColorProfiles && params.ColorManagement && bitmap.PixelFormat() == TLMPixelFormat::lm24RGB &&
         profile.CanTransform(sfBGR24, params.OutputProfile(), sfBGR24);
}

}  // namespace

void FinishDecodedProfile(TLMBitmap& bitmap, TIOParams& params) {
  const TLMICC* profile = params.InputProfileOrNil();
  if (profile == nullptr || !profile->IsValid() || bitmap.IsEmpty()) return;
  if (!applies(bitmap, params, *profile)) {
    bitmap.ColorProfile() = *profile;
    return;
  }
  for (int y = 0; y < bitmap.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(bitmap.ScanLine(y));
    profile->Transform(row, sfBGR24, row, sfBGR24, bitmap.Width(), params.OutputProfile());
  }
  params.FreeInputProfile();
}

}  // namespace lumora
