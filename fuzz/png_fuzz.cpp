// Fuzz target of the PNG reader. Any bytes are read as PNG converted, with native pixel formats
// and header only; whatever decodes is written back (interlaced, all filters) and read again.
// Nothing may fault or raise: damaged files end in the abort flag; the writer may raise only its
// documented error for an image it refuses.
#include <atomic>

#include "codecs/pngfilt.h"
#include "fuzz/fuzzsupport.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

bool read_png(TStream& stream, TLMBitmap& bitmap, TIOParams& params, bool headerOnly) {
  stream.SetPosition(0);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  ReadPngStream(stream, bitmap, params, progress, headerOnly);
  return !aborting;
}

void write_and_read_back(TLMBitmap& bitmap, TIOParams& params) {
  if (bitmap.IsEmpty()) return;
  params.PngInterlaced = true;
  params.PngFilter = TPngFilter::pfAll;
  params.PngCompression = 1;
  TMemoryStream written;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  try {
    WritePngStream(written, bitmap, params, progress);
  } catch (const EInvalidGraphic&) {
    return;  // e.g. a text keyword libpng refuses
  }
  TLMBitmap again;
  TIOParams againParams;
  read_png(written, again, againParams, false);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LimitDecoding();
  TMemoryViewStream stream(data, static_cast<std::int64_t>(size));
  TLMBitmap header, converted, native;
  TIOParams headerParams, convertedParams, nativeParams;
  read_png(stream, header, headerParams, true);
  read_png(stream, converted, convertedParams, false);
  nativeParams.IsNativePixelFormat = true;
  read_png(stream, native, nativeParams, false);
  write_and_read_back(converted, convertedParams);
  write_and_read_back(native, nativeParams);
  return 0;
}
