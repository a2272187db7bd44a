// ICC profiles for colour descriptions given as code points (the colour primaries and transfer
// characteristics of ITU-T H.273), as HEIF's nclx box and AV1 streams carry them in place of an ICC
// profile. Colour management works on ICC profiles; with one made here, a picture in Display P3,
// BT.2020 or a linear encoding is shown as its file means it.
//
// sRGB needs none: primaries BT.709 (1) or unspecified (2) with the sRGB transfer (13) or an
// unspecified one (2) give no profile, as do transfers an ICC curve cannot stand for (PQ and HLG
// need tone mapping, logarithmic ones are for video) and code points H.273 does not define.
#pragma once

#include <cstdint>
#include <vector>

namespace lumora {

// CIE 1931 xy chromaticities of the three primaries and the white point.
struct TLMChromaticities {
  double RedX = 0, RedY = 0, GreenX = 0, GreenY = 0, BlueX = 0, BlueY = 0, WhiteX = 0, WhiteY = 0;
};

struct TLMColorCodePoints {
  int Primaries = 2;  // 2: unspecified
  int Transfer = 2;
  // The chromaticities of Primaries (decoded by the reader of the file); ignored for unspecified
  // primaries, which are taken as BT.709's.
  TLMChromaticities Chromaticities;
};

// The profile's bytes (an RGB display profile), or empty when the description needs none or has
// no ICC form.
std::vector<std::uint8_t> ProfileForCodePoints(const TLMColorCodePoints& description);

}  // namespace lumora
