// What becomes of the colour profile a reader found once the image is decoded, for the readers
// whose library delivers finished rows (HEIF, WebP): applied to the pixels when the settings
// (ApplyColorProfiles) and the record (ColorManagement) ask for it and the colour engine can, after
// which the profile goes from the record, since it no longer describes the pixels; otherwise it is
// attached to the image (TLMBitmap::ColorProfile), which carries it to the views that apply it to
// what they show. The JPEG reader follows the same rule row by row as it decodes.
#pragma once

namespace lumora {

class TLMBitmap;
class TIOParams;

void FinishDecodedProfile(TLMBitmap& bitmap, TIOParams& params);

}  // namespace lumora
