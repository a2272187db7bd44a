// Reading pictures for the table and appending photo records: the picture is encoded before the
// table enters append mode, so a picture that cannot be encoded never leaves a pending record behind.
#include "tools/filldb/phototable.h"

#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "io/lumoraio.h"
#include "platform/db/table.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

TLMFailureInfo ReadPhotoFile(const std::string& path, TLMBitmap& picture, TIOParams& metadata) {
  TLumoraIO io(picture);
  // Stored as read: BMP alpha too (flattened as every JPEG record is), upright, and in the file's
  // own colours with its profile, which the record keeps.
  io.Params().BmpHandleAlpha = true;
  io.Params().SetEnableAdjustOrientation(true);
  io.Params().ColorManagement = false;
  const bool loaded = io.LoadFromFile(path, true);
  metadata.Assign(io.Params());
  return loaded ? TLMFailureInfo{} : io.Failure();
}

void AppendPhotoRecord(TTable& table, TLMBitmap& picture, const std::string& name, const TIOParams* metadata) {
  TMemoryStream jpeg;
  TIOParams record;
  if (metadata != nullptr) {
    record.AssignMetadata(*metadata);
    // A gray picture stays a gray JPEG, as it is written without a record.
    if (picture.PixelFormat() == TLMPixelFormat::lm8g) record.JpegColorSpace = TJpegColorSpace::jcsGray;
  }
  const bool written = metadata != nullptr ? picture.WriteToStream(jpeg, fiJPEG, &record) : picture.WriteToStream(jpeg, fiJPEG);
  if (!written || jpeg.Size() == 0) throw EInvalidGraphic("the picture \"" + name + "\" cannot be stored as JPEG");
  table.Append();
  try {
    table.CreateBlobStream(table.FieldByName(kImagePhotoField), TBlobStreamMode::bmWrite)->CopyFrom(jpeg, 0);
    table.FieldByName(kImageNameField).SetAsString(name);
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
}

}  // namespace lumora
