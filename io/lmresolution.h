// Resolution fix-ups after a load: resolutions that a file leaves unset become the process default,
// and, on request, pixels are made square by resizing the image when the horizontal and vertical
// resolutions differ (fax images of 204 × 98 dpi, for example).
#pragma once

namespace lumora {

class TLMBitmap;
class TIOParams;

// DpiX or DpiY below 2 becomes DefaultDpiX or DefaultDpiY of the settings.
void NormalizeResolution(TIOParams& params);

// When DpiX and DpiY are both at least 1 and differ (and neither the image nor Params' size is
// empty): the shorter side is stretched to the other side's resolution, which both resolutions then
// share. filtered converts to lm24RGB and resamples with the settings' DefaultZoomFilter; otherwise
// a nearest-neighbour stretch keeps the pixel format. An alpha channel is stretched by nearest
// neighbour. A new size beyond the int range or the MaxDecodedPixels limit, or storage that cannot
// be had, leaves image and resolution as they were; the result says whether the image changed.
bool AdjustToSquarePixels(TLMBitmap& bitmap, TIOParams& params, bool filtered);

}  // namespace lumora
