// Fuzz target of the JPEG reader. Any bytes are detected, then read as JPEG at full size, at 1/8
// and header only; whatever decodes is written back. Nothing may fault or raise, and a refused or
// damaged image must end in the abort flag rather than in an exception.
#include <atomic>
#include <cstdlib>

#include "codecs/jpegfilt.h"
#include "fuzz/fuzzsupport.h"
#include "image/lmxbitmaps.h"
#include "io/lmdetect.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

bool read_jpeg(TStream& stream, TLMBitmap& bitmap, TJpegScale scale, bool headerOnly) {
  stream.SetPosition(0);
  TIOParams params;
  params.JpegScale = scale;
  params.SetEnableAdjustOrientation(true);
  TJpegReadOptions options;
  options.HeaderOnly = headerOnly;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  ReadJpegStream(stream, bitmap, params, progress, options);
  return !aborting;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LimitDecoding();
  TMemoryViewStream stream(data, static_cast<std::int64_t>(size));
  DetectStreamFormat(stream);
  TLMBitmap header, eighth, full;
  read_jpeg(stream, header, TJpegScale::jsFullSize, true);
  read_jpeg(stream, eighth, TJpegScale::jsEighth, false);
  if (read_jpeg(stream, full, TJpegScale::jsFullSize, false)) {
    TMemoryStream out;
    TIOParams params;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    WriteJpegStream(out, full, params, progress);
    if (aborting) std::abort();  // a decoded image must always be writable
  }
  return 0;
}
