// QImage views of platform bitmaps, sharing their pixel memory (no copy): the QImage is valid
// while the bitmap keeps its size and layout, and painting on it writes into the bitmap.
// Layouts: pf1bit → Format_Mono, pf8bit → Format_Indexed8 (both with the bitmap's colour table),
// pf24bit → Format_BGR888, pf32bit → Format_RGB32 (the fourth byte is not drawn as alpha).
#pragma once

#include <QImage>

#include "platform/platformbitmap.h"

namespace lumora {

QImage::Format QImageFormatOf(TPixelFormat format);

// A writable view; null for an empty bitmap.
QImage WrapPlatformBitmap(TLMPlatformBitmap& bitmap);
// A read-only view (Qt copies on its first write, never the bitmap's memory).
QImage WrapPlatformBitmap(const TLMPlatformBitmap& bitmap);

}  // namespace lumora
