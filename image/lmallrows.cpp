/*
 * Builds a table of row pointers into the caller's image, which must then outlive it, or into a
 * private memory copy.
 */
#include "image/lmallrows.h"

#include <limits>

#include "image/lmxbitmaps.h"

namespace lumora {

TLMAllRows::TLMAllRows(const TLMBitmap& image) : FImage(&image) {
  if (image.Location() == TLMLocation::lmFile || image.IsVirtual()) {
    FCopy = std::make_unique<TLMBitmap>();
    FCopy->SetMinFileSize(std::numeric_limits<std::int64_t>::max());
    FCopy->SetLocation(TLMLocation::lmMemory);
    FCopy->Assign(image, false);
    FImage = FCopy.get();
  }
  // Sized by the copy's own height, which a failed Assign can leave short, so check Complete
  // before indexing rows.
  FRows.resize(static_cast<std::size_t>(FImage->Height()));
  for (int y = 0; y < FImage->Height(); ++y)
    FRows[static_cast<std::size_t>(y)] = static_cast<const std::uint8_t*>(FImage->ScanLine(y));
}

TLMAllRows::~TLMAllRows() = default;

bool TLMAllRows::Complete(const TLMBitmap& like) const {
  return FImage->Width() == like.Width() && FImage->Height() == like.Height();
}

}  // namespace lumora
