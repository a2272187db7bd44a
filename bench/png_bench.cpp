// The PNG codec against bare libpng on the same 12-megapixel photo, in one run: decode and encode
// (zlib level 6, every row filter, as peers default to). The bare side does what any program using
// libpng must: it allocates the output and decodes rows into it in blue-green-red order from
// memory, or encodes from such rows into a discarding sink. The codec's ratio to it is the cost of
// the layer around libpng.
//
//   png_bench [--photo=FILE.png] [benchmark flags]   the benchmarks (without a photo: a generated one)
//   png_bench --once decode FILE.png                 one decode, for whole-program timing
//   png_bench --once encode FILE.ppm OUT.png         one encode of a binary PPM
#include <benchmark/benchmark.h>

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/benchppm.h"
#include "codecs/pngfilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

// Both encoders use this level, so their times differ by code path and not by how hard zlib works.
// Changing it on one side alone would make the ratio meaningless.
constexpr int kLevel = 6;
// The PNG bytes that all four benchmarks start from. main fills this before any benchmark runs,
// and nothing writes to it afterwards.
std::vector<std::uint8_t> g_photo;

// Where encoded data goes on the codec's side: nowhere.
class TDiscardStream : public TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FSize += count;
    return count;
  }
  // Ignores the requested offset and origin and reports the bytes written so far, so the position
  // is the end of the data wherever the caller asks to go.
  std::int64_t Seek(std::int64_t, TSeekOrigin) override { return FSize; }
  void SetSize(std::int64_t) override {}

private:
  std::int64_t FSize = 0;
};

// ---- the codec ---------------------------------------------------------------------------------------

bool decode_lumora(const std::vector<std::uint8_t>& png, TLMBitmap& bitmap) {
  TMemoryViewStream stream(png.data(), static_cast<std::int64_t>(png.size()));
  TIOParams params;
  // The abort flag is the only outcome looked at: it starts false for each call, and finding it
  // set after the read counts as a failed decode.
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  ReadPngStream(stream, bitmap, params, progress);
  return !aborting;
}

bool encode_lumora(const TLMBitmap& bitmap, TStream& stream) {
  TIOParams params;
  params.PngCompression = kLevel;
  // Has to stay the counterpart of PNG_ALL_FILTERS in encode_libpng, or the two sides would do
  // different filtering work.
  params.PngFilter = TPngFilter::pfAll;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WritePngStream(stream, bitmap, params, progress);
  return !aborting;
}

// ---- bare libpng ---------------------------------------------------------------------------------------

struct TMemoryReader {
  const std::vector<std::uint8_t>* Bytes;
  std::size_t Position = 0;
};

// Decodes an 8-bit RGB or RGBA file to blue-green-red rows of width × 3 bytes.
std::vector<std::uint8_t> decode_libpng(const std::vector<std::uint8_t>& png, int& width, int& height) {
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  TMemoryReader reader{&png};
  std::vector<std::uint8_t> image;
  // libpng reports errors by jumping back here, from its own calls as well as from the reader
  // callback's png_error. The empty result is how the caller learns of the failure.
  if (setjmp(png_jmpbuf(read))) {
    png_destroy_read_struct(&read, &info, nullptr);
    return {};
  }
  png_set_read_fn(read, &reader, [](png_structp p, png_bytep data, std::size_t length) {
    auto& r = *static_cast<TMemoryReader*>(png_get_io_ptr(p));
    // Position never passes the size, because each read is checked before it advances, so this
    // subtraction cannot wrap. A truncated file ends in png_error instead of a read past the
    // buffer.
    if (length > r.Bytes->size() - r.Position) png_error(p, "short");
    std::memcpy(data, r.Bytes->data() + r.Position, length);
    r.Position += length;
  });
  png_read_info(read, info);
  png_set_strip_16(read);
  png_set_strip_alpha(read);
  png_set_bgr(read);
  png_read_update_info(read, info);
  width = static_cast<int>(png_get_image_width(read, info));
  height = static_cast<int>(png_get_image_height(read, info));
  // Must be asked after png_read_update_info, which applies the strip settings to the row layout.
  // A 4000-pixel RGBA row then counts 12000 bytes, not 16000.
  const std::size_t rowBytes = png_get_rowbytes(read, info);
  image.resize(rowBytes * height);
  for (int y = 0; y < height; ++y) png_read_row(read, image.data() + rowBytes * y, nullptr);
  png_read_end(read, nullptr);
  png_destroy_read_struct(&read, &info, nullptr);
  return image;
}

// Returns the compressed size, or 0 after a libpng error. With out null the bytes are only
// counted, which matches the discarding stream on the codec's side; otherwise they are appended to
// out.
std::size_t encode_libpng(const std::vector<std::uint8_t>& bgr, int width, int height, std::vector<std::uint8_t>* out) {
  png_structp write = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(write);
  std::size_t size = 0;
  struct TSink {
    std::size_t* Size;
    std::vector<std::uint8_t>* Out;
  } sink{&size, out};
  if (setjmp(png_jmpbuf(write))) {
    png_destroy_write_struct(&write, &info);
    return 0;
  }
  png_set_write_fn(
      write, &sink,
      [](png_structp p, png_bytep data, std::size_t length) {
        auto& s = *static_cast<TSink*>(png_get_io_ptr(p));
        *s.Size += length;
        if (s.Out) s.Out->insert(s.Out->end(), data, data + length);
      },
      nullptr);
  png_set_IHDR(write, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_set_compression_level(write, kLevel);
  // With every filter allowed, libpng tries them on each row and picks one by heuristic, which is
  // a good part of the encoding time.
  png_set_filter(write, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
  png_write_info(write, info);
  // The rows arrive in blue-green-red order while PNG stores red first, so libpng swaps them as it
  // writes.
  png_set_bgr(write);
  const std::size_t rowBytes = static_cast<std::size_t>(width) * 3;
  for (int y = 0; y < height; ++y) png_write_row(write, bgr.data() + rowBytes * y);
  png_write_end(write, nullptr);
  png_destroy_write_struct(&write, &info);
  return size;
}

// A 4000 × 3000 photo-like picture (smooth shading with fine noise), encoded by libpng.
std::vector<std::uint8_t> generated_photo() {
  constexpr int width = 4000, height = 3000;
  std::vector<std::uint8_t> bgr(static_cast<std::size_t>(width) * height * 3);
  // The fixed seed gives the same noise on each run of a build, so results of separate runs
  // compare the same picture.
  std::mt19937 random(42);
  std::normal_distribution<double> noise(0, 3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) {
        // Shading stays within 48 to 208, so noise with a deviation of 3 practically never reaches
        // the clamp. The divisors grow with the channel (300, 370, 440 across), so the three
        // channels are not copies of each other.
        const double shade = 128 + 80 * std::sin(x / (300.0 + 70 * c)) * std::cos(y / (230.0 + 50 * c));
        bgr[(static_cast<std::size_t>(y) * width + x) * 3 + c] =
            static_cast<std::uint8_t>(std::clamp(shade + noise(random), 0.0, 255.0));
      }
  std::vector<std::uint8_t> png;
  encode_libpng(bgr, width, height, &png);
  return png;
}

// ---- benchmarks ----------------------------------------------------------------------------------------

void BM_Decode_Lumora(benchmark::State& state) {
  for (auto _ : state) {
    // Created inside the timed loop so that allocating the output is measured, as it is for the
    // vector that decode_libpng returns.
    TLMBitmap bitmap;
    if (!decode_lumora(g_photo, bitmap)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

void BM_Decode_Libpng(benchmark::State& state) {
  for (auto _ : state) {
    int width = 0, height = 0;
    auto image = decode_libpng(g_photo, width, height);
    if (image.empty()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.data());
  }
}

void BM_Encode_Lumora(benchmark::State& state) {
  TLMBitmap bitmap;
  // Decoded once before the loop, so only encoding is timed.
  decode_lumora(g_photo, bitmap);
  for (auto _ : state) {
    TDiscardStream sink;
    if (!encode_lumora(bitmap, sink)) state.SkipWithError("encode failed");
  }
}

void BM_Encode_Libpng(benchmark::State& state) {
  int width = 0, height = 0;
  const auto image = decode_libpng(g_photo, width, height);
  for (auto _ : state) benchmark::DoNotOptimize(encode_libpng(image, width, height, nullptr));
}

// Wall-clock time is used because the default CPU time covers just the benchmark's main thread and
// would miss work done on others.
BENCHMARK(BM_Decode_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Decode_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Encode_Libpng)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- whole-program runs ------------------------------------------------------------------------------

std::vector<std::uint8_t> read_file(const std::string& path) {
  // Opening at the end makes tellg give the file size. A file that cannot be opened gives -1,
  // which is raised to 0 and yields an empty vector.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// Exit status is 0 on success, 1 when reading or coding fails and 2 for wrong arguments. The
// argument counts include the program name and --once.
int run_once(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[2] : "";
  if (what == "decode" && argc == 4) {
    TLMBitmap bitmap;
    return decode_lumora(read_file(argv[3]), bitmap) ? 0 : 1;
  }
  if (what == "encode" && argc == 5) {
    TLMBitmap bitmap;
    if (!ReadPpm(argv[3], bitmap)) return 1;
    TFileStream file(argv[4], fmCreate);
    return encode_lumora(bitmap, file) ? 0 : 1;
  }
  std::fprintf(stderr, "usage: %s --once decode FILE.png | --once encode FILE.ppm OUT.png\n", argv[0]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // Handled first, so a whole-program timing does not include generating a photo or setting up the
  // benchmark library.
  if (argc > 1 && std::strcmp(argv[1], "--once") == 0) return run_once(argc, argv);
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--photo=", 8) == 0) g_photo = read_file(argv[i] + 8);
  // Also reached when the --photo file could not be read, since that leaves the vector empty too.
  if (g_photo.empty()) g_photo = generated_photo();
  // Initialize takes out the flags it knows and leaves --photo in argv; as leftovers are not
  // checked, that flag does not stop the run.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
