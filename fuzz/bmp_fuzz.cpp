// Fuzz target of the BMP reader. Any bytes are read as a BMP file with alpha, as the headerless
// form with native pixel formats, and header only; whatever decodes is written back (run-length
// encoded where it is a palette image) and read again. Nothing may fault or raise: damaged files
// end in the abort flag or in a partly read image.
#include <atomic>
#include <memory>

#include "codecs/bmpfilt.h"
#include "fuzz/fuzzsupport.h"
#include "image/lmmask.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

bool read_bmp(TStream& stream, TLMBitmap& bitmap, TIOParams& params, const TBmpReadOptions& options) {
  stream.SetPosition(0);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  std::unique_ptr<TLMMask> alpha;
  ReadBmpStream(stream, bitmap, params, progress, options, alpha);
  if (alpha) bitmap.AlphaChannel().CopyFromTLMMask(alpha.get());
  return !aborting;
}

void write_and_read_back(TLMBitmap& bitmap, TIOParams& params) {
  if (bitmap.IsEmpty()) return;
  params.BmpCompression = 1;
  TMemoryStream written;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WriteBmpStream(written, bitmap, params, progress, true);
  if (aborting) return;
  TLMBitmap again;
  TIOParams againParams;
  read_bmp(written, again, againParams, {});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LimitDecoding();
  TMemoryViewStream stream(data, static_cast<std::int64_t>(size));
  TLMBitmap header, file, resource;
  TIOParams headerParams, fileParams, resourceParams;
  TBmpReadOptions options;
  options.HeaderOnly = true;
  read_bmp(stream, header, headerParams, options);
  read_bmp(stream, file, fileParams, {});
  resourceParams.IsNativePixelFormat = true;
  options = {};
  options.Headerless = true;
  read_bmp(stream, resource, resourceParams, options);
  write_and_read_back(file, fileParams);
  write_and_read_back(resource, resourceParams);
  return 0;
}
