// Turning an image the way its EXIF orientation says it should be shown. Values 2 to 8 are the
// mirrorings and quarter turns of the EXIF standard (2 mirrored left-right, 3 turned half way,
// 4 mirrored top-bottom, 5 transposed, 6 turned a quarter clockwise, 7 transversed, 8 turned a
// quarter counter-clockwise); 1 and unknown values leave the image as it is. Pixels move exactly;
// the alpha channel moves with the image. Works on the whole-byte pixel formats and on 1-bit
// images (fax pages carry orientations too).
#pragma once

namespace lumora {

class TLMBitmap;

inline constexpr int kExifOrientationNormal = 1;

void ApplyExifOrientation(TLMBitmap& image, int orientation);

// Whether turning by the orientation trades width and height (5 to 8), so that sizes recorded of
// the stored picture (the EXIF image size) trade places too.
bool ExifOrientationTransposes(int orientation);

}  // namespace lumora
