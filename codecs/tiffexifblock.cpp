// The EXIF block of io/lmexifblock.h, built by the TIFF writer: the parameters-only TIFF structure,
// then the thumbnail linked in as its second directory by the writer's page insertion. (The
// declaration is io's, so that the metadata code can reach it without reaching into codecs/.)
#include "io/lmexifblock.h"

#include <atomic>

#include "codecs/tiffilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lmtiffmeta.h"
#include "platform/streams.h"

namespace lumora {

namespace {

constexpr std::uint8_t kOldStyleJpeg = 6;

}  // namespace

std::vector<std::uint8_t> BuildExifTiffBlock(const TIOParams& params) {
  TMemoryStream block;
  WriteTiffMetadataStream(block, params);
  const TLMBitmap* thumbnail = params.ExifThumbnail();
  if (thumbnail != nullptr && !thumbnail->IsEmpty()) {
    TIOParams thumbnailParams;
    thumbnailParams.TiffImageIndex = 1;
    thumbnailParams.TiffCompression = kOldStyleJpeg;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    block.SetPosition(0);
    if (WriteTiffStream(block, true, thumbnail, progress, thumbnailParams) == 0) return {};
  }
  return {block.Bytes().begin(), block.Bytes().end()};
}

}  // namespace lumora
