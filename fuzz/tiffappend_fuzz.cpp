// Fuzz target of the TIFF writer's page insertion: a small page is linked into arbitrary bytes
// taken as a TIFF, before the page that the input's last byte names. The insertion either succeeds,
// and then the chain holds one page more than it announced before, every page of it readable as a
// directory, or it fails with the abort flag set and leaves every byte of the input as it was.
// Neither may fault or loop, whatever the chain does.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "codecs/tiffilt.h"
#include "fuzz/fuzzsupport.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace {

constexpr int kPageSide = 4;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumora;
  fuzz::LimitDecoding();
  static const TLMBitmap* const page = [] {
    auto* bitmap = new TLMBitmap(kPageSide, kPageSide, TLMPixelFormat::lm24RGB);  // lives for the run
    bitmap->Fill(0x336699);
    return bitmap;
  }();
  TMemoryStream stream;
  if (size > 0) stream.WriteBuffer(data, static_cast<std::int64_t>(size));
  stream.SetPosition(0);
  TIOParams params;
  params.TiffImageIndex = size > 0 ? data[size - 1] % 8 : 0;
  params.TiffCompression = size > 1 ? data[size - 2] % 11 : 0;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  const int pages = WriteTiffStream(stream, true, page, progress, params);
  if (pages == 0) {
    if (!aborting || static_cast<std::size_t>(stream.Size()) != size ||
        (size > 0 && std::memcmp(stream.Bytes().data(), data, size) != 0))
      std::abort();  // a refused insertion changed the input
    return 0;
  }
  if (aborting || std::memcmp(stream.Bytes().data(), data, 4) != 0) std::abort();
  stream.SetPosition(0);
  if (CountTiffPages(stream) != pages) std::abort();  // the new page is not in the chain once
  return 0;
}
