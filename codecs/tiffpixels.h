// The pixel pass of the TIFF reader: the bitmap's pixel format for a page's layout, and the
// decoding of its strips or tiles into the bitmap (and the alpha mask of the context).
#pragma once

#include "image/lmpixelformats.h"

namespace lumora {

class TStream;
class TLMBitmap;
struct TTIFFReaderContext;

// The pixel format a page is decoded to, by its samples, depth and photometric interpretation,
// keeping the file's own layout when native is set.
TLMPixelFormat TiffPixelFormat(const TTIFFReaderContext& context, bool native);

// Allocates bitmap for the page and fills it from the page's strips or tiles; failures raise
// through FailCodec (codecs/lmcodecfailure.h), leaving the rows decoded so far and the others 0.
void ReadTiffPixels(TTIFFReaderContext& context, TStream& stream, TLMBitmap& bitmap, bool native);

}  // namespace lumora
