// Appending photo records: the picture is encoded before the table enters append mode, so a
// picture that cannot be encoded never leaves a pending record behind.
#include "tools/filldb/phototable.h"

#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "platform/db/table.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace lumora {

void AppendPhotoRecord(TTable& table, TLMBitmap& picture, const std::string& name) {
  TMemoryStream jpeg;
  if (!picture.WriteToStream(jpeg, fiJPEG) || jpeg.Size() == 0)
    throw EInvalidGraphic("the picture \"" + name + "\" cannot be stored as JPEG");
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
