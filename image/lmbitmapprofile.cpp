// A bitmap's colour profiles put to use on its pixels: the conversion into the display profile
// that views make of the pictures they keep (TLMBitmap::ConvertToDisplayProfile, declared with the
// bitmap in image/lmxbitmaps.h). CMYK images need none: rendering shows them through their profile.
#include "image/lmsampleconvert.h"
#include "image/lmxbitmaps.h"

namespace lumora {

bool TLMBitmap::ConvertToDisplayProfile() {
  using enum TLMSampleFormat;
  if (PixelFormat() != TLMPixelFormat::lm24RGB || IsEmpty() || std::ranges::equal(FColorProfile.Raw(), FDisplayProfile.Raw()) ||
      !FColorProfile.CanTransform(sfBGR24, FDisplayProfile, sfBGR24))
    return false;
  const TLMColorProfiles profiles{&FColorProfile, &FDisplayProfile};
  for (int y = 0; y < Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(ScanLine(y));
    ConvertSamples(row, sfBGR24, row, sfBGR24, Width(), &profiles);
  }
  FColorProfile = FDisplayProfile;
  Changed();
  return true;
}

}  // namespace lumora
