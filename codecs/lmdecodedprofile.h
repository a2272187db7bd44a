// What becomes of the colour profile a reader found once the image is decoded, for the readers
// that deliver finished rows (HEIF, WebP, TIFF): applied to the pixels when the settings
// (ApplyColorProfiles) and the record (ColorManagement) ask for it and the colour engine can, after
// which the profile goes from the record, since it no longer describes the pixels; otherwise it is
// attached to the image (TLMBitmap::ColorProfile), which carries it to the views that apply it to
// what they show. The JPEG reader follows the same rule row by row as it decodes.
#pragma once

namespace lumora {

class TLMBitmap;
class TIOParams;

void FinishDecodedProfile(TLMBitmap& bitmap, TIOParams& params);

// Whether a reader that turns CMYK samples into 24-bit colour does it through the record's input
// profile: when the settings ask for profiles to be applied and the engine takes the profile for
// ink bytes (sfCMYK32). The record's ColorManagement does not matter here: the samples change
// colour space anyway, and the profile describes the best way to do it. The profiles to convert
// with are then InputProfile and OutputProfile; once the pixels are made, the reader frees the
// input profile (it is applied) instead of calling FinishDecodedProfile.
bool CmykThroughProfile(TIOParams& params);

}  // namespace lumora
