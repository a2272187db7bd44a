// The system imaging component against its bare libraries, in process, on the same files: a WebP,
// an HD Photo, a HEIC and an AVIF photo (bench/systemcodecs_vs_tools.sh makes them from a 12-megapixel
// picture). The bare side does what any program using the library must: it decodes from memory
// into 8-bit colour, into a buffer it allocates (WebP: blue-green-red rows; jxrlib: its format
// converter to blue-green-red; libheif: its own interleaved RGB image). The component's side is the
// codec's load entry over the same bytes in memory, into an image; for HD Photo that includes its
// two child processes. The sides alternate, round after round, so that both see the same machine;
// the ratio is the component's mean time over the library's.
//
//   systemcodecs_bench [--rounds=N] FILE...   (the format of each file is told by its extension:
//                                             .webp, .jxr, .heic, .avif)
#include <libheif/heif.h>
#include <webp/decode.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "codecs/hdphotofilt.h"
#include "codecs/heiffilt.h"
#include "codecs/lmcodectable.h"
#include "codecs/webpfilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

// Last: jxrlib's headers define min, max and Report as macros.
extern "C" {
#include <JXRGlue.h>
}
#undef min
#undef max
#undef Report

namespace {

using namespace lumora;
using TBytes = std::vector<std::uint8_t>;

TBytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 64-byte aligned pixels, as the image container's are.
struct TBuffer {
  std::unique_ptr<std::uint8_t, decltype(&std::free)> Pixels{nullptr, &std::free};
  explicit TBuffer(std::size_t size) : Pixels(static_cast<std::uint8_t*>(std::aligned_alloc(64, (size + 63) / 64 * 64)), &std::free) {}
};

// ---- the component ----------------------------------------------------------------------------------

bool component_decode(TLMCodecLoadProc load, const TBytes& bytes) {
  TMemoryViewStream stream(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  TLMBitmap bitmap;
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  TLMCodecLoadContext context;
  context.DataLength = static_cast<std::int64_t>(bytes.size());
  load(stream, bitmap, params, progress, context);
  return !aborting && !bitmap.IsEmpty();
}

// ---- the bare libraries -----------------------------------------------------------------------------

bool bare_webp(const TBytes& bytes) {
  int width = 0, height = 0;
  if (!WebPGetInfo(bytes.data(), bytes.size(), &width, &height)) return false;
  const std::size_t stride = static_cast<std::size_t>(width) * 3;
  TBuffer buffer(stride * static_cast<std::size_t>(height));
  return WebPDecodeBGRInto(bytes.data(), bytes.size(), buffer.Pixels.get(), stride * static_cast<std::size_t>(height),
                           static_cast<int>(stride)) != nullptr;
}

bool bare_jxr(const TBytes& bytes) {
  WMPStream* input = nullptr;
  PKImageDecode* decoder = nullptr;
  PKFormatConverter* converter = nullptr;
  bool decoded = false;
  if (!Failed(CreateWS_Memory(&input, const_cast<std::uint8_t*>(bytes.data()), bytes.size())) &&
      !Failed(PKImageDecode_Create_WMP(&decoder)) && !Failed(decoder->Initialize(decoder, input))) {
    decoder->fStreamOwner = !0;
    input = nullptr;
    I32 width = 0, height = 0;
    decoder->GetSize(decoder, &width, &height);
    const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 15) / 16 * 16;
    TBuffer buffer(stride * static_cast<std::size_t>(height));
    const PKRect rect = {0, 0, width, height};
    decoded = !Failed(PKCodecFactory_CreateFormatConverter(&converter)) &&
              !Failed(converter->Initialize(converter, decoder, nullptr, GUID_PKPixelFormat24bppBGR)) &&
              !Failed(converter->Copy(converter, &rect, buffer.Pixels.get(), static_cast<U32>(stride)));
  }
  if (converter != nullptr) converter->Release(&converter);
  if (decoder != nullptr) decoder->Release(&decoder);
  if (input != nullptr) CloseWS_Memory(&input);
  return decoded;
}

bool bare_heif(const TBytes& bytes) {
  heif_context* context = heif_context_alloc();
  heif_image_handle* handle = nullptr;
  heif_image* image = nullptr;
  const bool decoded = heif_context_read_from_memory_without_copy(context, bytes.data(), bytes.size(), nullptr).code == heif_error_Ok &&
                       heif_context_get_primary_image_handle(context, &handle).code == heif_error_Ok &&
                       heif_decode_image(handle, &image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr).code == heif_error_Ok;
  heif_image_release(image);
  heif_image_handle_release(handle);
  heif_context_free(context);
  return decoded;
}

// ---- the comparison ---------------------------------------------------------------------------------

struct TCase {
  const char* Extension;
  const char* Name;
  TLMCodecLoadProc Load;
  bool (*Bare)(const TBytes&);
};

constexpr TCase kCases[] = {
    {".webp", "WebP (libwebp)", LoadWebPStream, bare_webp},
    {".jxr", "HD Photo (jxrlib)", LoadHDPhotoStream, bare_jxr},
    {".heic", "HEIC (libheif)", LoadHeifStream, bare_heif},
    {".avif", "AVIF (libheif)", LoadHeifStream, bare_heif},
};

double seconds_of(const std::function<bool()>& decode) {
  const auto start = std::chrono::steady_clock::now();
  if (!decode()) {
    std::fprintf(stderr, "a decode failed\n");
    std::exit(1);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void compare(const TCase& c, const std::string& path, int rounds) {
  const TBytes bytes = read_file(path);
  const auto ours = [&] { return component_decode(c.Load, bytes); };
  const auto bare = [&] { return c.Bare(bytes); };
  seconds_of(ours);  // warm both
  seconds_of(bare);
  double oursTotal = 0, bareTotal = 0;
  for (int round = 0; round < rounds; ++round) {
    oursTotal += seconds_of(ours);
    bareTotal += seconds_of(bare);
  }
  std::printf("%-20s library %8.1f ms   component %8.1f ms   ratio %.3f\n", c.Name, 1000 * bareTotal / rounds,
              1000 * oursTotal / rounds, oursTotal / bareTotal);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0)
      rounds = std::max(1, std::atoi(argv[i] + 9));
    else
      files.emplace_back(argv[i]);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: %s [--rounds=N] FILE.webp|.jxr|.heic|.avif...\n", argv[0]);
    return 2;
  }
  std::printf("== in process, the codec against the bare library (mean of %d alternating rounds)\n", rounds);
  for (const std::string& file : files) {
    const auto found = std::find_if(std::begin(kCases), std::end(kCases), [&](const TCase& c) { return file.ends_with(c.Extension); });
    if (found == std::end(kCases)) {
      std::fprintf(stderr, "%s: not a .webp, .jxr, .heic or .avif file\n", file.c_str());
      return 2;
    }
    compare(*found, file, rounds);
  }
  return 0;
}
