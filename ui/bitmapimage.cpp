// Wrapping platform bitmaps in QImages.
#include "ui/bitmapimage.h"

#include <QList>

namespace lumora {

namespace {

// Gives Qt a QImage over the pixel memory a bitmap already holds. Both public overloads go through
// one template, where the constness of the bits pointer picks the QImage constructor, and so
// decides whether painting writes through or detaches first.
QList<QRgb> color_table_of(const TLMPlatformBitmap& bitmap) {
  QList<QRgb> table;
  table.reserve(static_cast<qsizetype>(bitmap.ColorTable().size()));
  for (const TRGBQuad& entry : bitmap.ColorTable()) table.push_back(qRgb(entry.Red, entry.Green, entry.Blue));
  return table;
}

template <typename TBits>
QImage wrap(const TLMPlatformBitmap& bitmap, TBits* bits) {
  if (bitmap.Empty()) return {};
  // The stride is passed explicitly so that Qt steps from row to row by the bitmap's own layout
  // instead of assuming its default row padding.
  QImage image(bits, bitmap.Width(), bitmap.Height(), static_cast<qsizetype>(bitmap.Stride()),
               QImageFormatOf(bitmap.PixelFormat()));
  if (image.format() == QImage::Format_Mono || image.format() == QImage::Format_Indexed8)
    image.setColorTable(color_table_of(bitmap));
  return image;
}

}  // namespace

QImage::Format QImageFormatOf(TPixelFormat format) {
  switch (format) {
    case TPixelFormat::pf1bit: return QImage::Format_Mono;
    case TPixelFormat::pf8bit: return QImage::Format_Indexed8;
    case TPixelFormat::pf24bit: return QImage::Format_BGR888;
    case TPixelFormat::pf32bit: return QImage::Format_RGB32;
  }
  return QImage::Format_Invalid;
}

QImage WrapPlatformBitmap(TLMPlatformBitmap& bitmap) { return wrap(bitmap, bitmap.Bits()); }

QImage WrapPlatformBitmap(const TLMPlatformBitmap& bitmap) { return wrap(bitmap, bitmap.Bits()); }

}  // namespace lumora
