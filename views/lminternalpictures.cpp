// The internal pictures, decoded from the Qt resources that views/CMakeLists.txt builds in.
#include "views/lminternalpictures.h"

#include <QFile>

#include <memory>
#include <string>

#include "io/lumoraio.h"

namespace lumora {

namespace {

std::unique_ptr<TLMBitmap> decode_picture(int id) {
  QFile file(QString::fromStdString(":/lumora/pictures/" + std::to_string(id) + ".png"));
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const QByteArray bytes = file.readAll();
  auto picture = std::make_unique<TLMBitmap>();
  TLumoraIO io(*picture);
  if (!io.LoadFromBuffer(bytes.constData(), bytes.size(), fiPNG)) return nullptr;
  return picture;
}

}  // namespace

const TLMBitmap* InternalPicture(int id) {
  // Function-local statics: decoded once, safely from any thread.
  static const std::unique_ptr<TLMBitmap> loading = decode_picture(kPictureLoading);
  static const std::unique_ptr<TLMBitmap> unknownFile = decode_picture(kPictureUnknownFile);
  switch (id) {
    case kPictureLoading: return loading.get();
    case kPictureUnknownFile: return unknownFile.get();
    default: return nullptr;
  }
}

}  // namespace lumora
