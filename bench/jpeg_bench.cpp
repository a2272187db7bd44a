// The JPEG codec against bare libjpeg on the same photo, in one run: full-size decode, 1/8 decode and
// encode at quality 80. The bare side does what any program using libjpeg must: it allocates the
// output and decodes into it in blue-green-red order from memory, or encodes from it; encoded data
// goes to a discarding sink on both sides. The codec's ratio to it is the cost of the layer around
// libjpeg.
//
//   jpeg_bench [--photo=FILE.jpg] [benchmark flags]   the benchmarks (without a photo: a generated one)
//   jpeg_bench --once decode|decode8 FILE.jpg          one decode, for whole-program timing
//   jpeg_bench --once encode FILE.ppm OUT.jpg          one encode of a binary PPM
#include <benchmark/benchmark.h>

#include <jpeglib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/benchppm.h"
#include "codecs/jpegfilt.h"
#include "codecs/jpegstreams.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

std::vector<std::uint8_t> g_photo;

// Where encoded files go on both sides: nowhere, through a 64 KiB buffer in memory (the codec's own
// destination buffer size), so that only the encoding is measured.
class TDiscardStream : public TStream {
public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void*, std::int64_t count) override {
    FPosition += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    FPosition = origin == TSeekOrigin::soBeginning ? offset : FPosition + offset;
    return FPosition;
  }
  void SetSize(std::int64_t) override {}

private:
  std::int64_t FPosition = 0;
};

std::vector<std::uint8_t> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// ---- the codec --------------------------------------------------------------------------------------

bool lumora_decode(const std::vector<std::uint8_t>& jpeg, TJpegScale scale, TLMBitmap& bitmap) {
  TMemoryViewStream stream(jpeg);
  TIOParams params;
  params.JpegScale = scale;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  ReadJpegStream(stream, bitmap, params, progress);
  return !aborting;
}

std::size_t lumora_encode(const TLMBitmap& bitmap) {
  TDiscardStream stream;
  TIOParams params;  // quality 80, 2×2, baseline
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WriteJpegStream(stream, bitmap, params, progress);
  return static_cast<std::size_t>(stream.Position());
}

// ---- bare libjpeg -----------------------------------------------------------------------------------

struct TBareImage {
  int Width = 0, Height = 0;
  // Blue, green, red rows, 64-byte aligned as the image container's are.
  std::unique_ptr<std::uint8_t, decltype(&std::free)> Pixels{nullptr, &std::free};
};

TBareImage bare_decode(const std::vector<std::uint8_t>& jpeg, unsigned denominator) {
  jpeg_decompress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&info, TRUE);
  info.scale_num = 1;
  info.scale_denom = denominator;
  info.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  TBareImage image{static_cast<int>(info.output_width), static_cast<int>(info.output_height)};
  const std::size_t stride = static_cast<std::size_t>(image.Width) * 3;
  image.Pixels.reset(static_cast<std::uint8_t*>(std::aligned_alloc(64, stride * image.Height)));
  JSAMPROW rows[4];
  while (info.output_scanline < info.output_height) {
    const int count = std::min<int>(info.rec_outbuf_height, static_cast<int>(info.output_height - info.output_scanline));
    for (int i = 0; i < count; ++i) rows[i] = image.Pixels.get() + (info.output_scanline + i) * stride;
    jpeg_read_scanlines(&info, rows, static_cast<JDIMENSION>(count));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return image;
}

// libjpeg's destination that drops its buffer whenever it is full, counting the bytes.
struct TBareDiscardDestination : jpeg_destination_mgr {
  std::vector<JOCTET> Buffer = std::vector<JOCTET>(kJpegStreamBufferSize);
  std::size_t Written = 0;

  static TBareDiscardDestination& Of(j_compress_ptr info) { return static_cast<TBareDiscardDestination&>(*info->dest); }
  static void Init(j_compress_ptr info) {
    TBareDiscardDestination& self = Of(info);
    self.next_output_byte = self.Buffer.data();
    self.free_in_buffer = self.Buffer.size();
  }
  static boolean Empty(j_compress_ptr info) {
    TBareDiscardDestination& self = Of(info);
    self.Written += self.Buffer.size();
    Init(info);
    return TRUE;
  }
  static void Term(j_compress_ptr info) {
    TBareDiscardDestination& self = Of(info);
    self.Written += self.Buffer.size() - self.free_in_buffer;
  }
  TBareDiscardDestination() : jpeg_destination_mgr{nullptr, 0, Init, Empty, Term} {}
};

std::size_t bare_encode(const TBareImage& image) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  TBareDiscardDestination destination;
  info.dest = &destination;
  info.image_width = static_cast<JDIMENSION>(image.Width);
  info.image_height = static_cast<JDIMENSION>(image.Height);
  info.input_components = 3;
  info.in_color_space = JCS_EXT_BGR;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, 80, TRUE);
  jpeg_start_compress(&info, TRUE);
  const std::size_t stride = static_cast<std::size_t>(image.Width) * 3;
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = image.Pixels.get() + info.next_scanline * stride;
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return destination.Written;
}

// ---- benchmarks -------------------------------------------------------------------------------------

void BM_DecodeFull_Lumora(benchmark::State& state) {
  for (auto _ : state) {
    TLMBitmap bitmap;
    benchmark::DoNotOptimize(lumora_decode(g_photo, TJpegScale::jsFullSize, bitmap));
  }
}
void BM_DecodeFull_Libjpeg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_decode(g_photo, 1).Pixels.get());
}
void BM_DecodeEighth_Lumora(benchmark::State& state) {
  for (auto _ : state) {
    TLMBitmap bitmap;
    benchmark::DoNotOptimize(lumora_decode(g_photo, TJpegScale::jsEighth, bitmap));
  }
}
void BM_DecodeEighth_Libjpeg(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(bare_decode(g_photo, 8).Pixels.get());
}
void BM_EncodeQ80_Lumora(benchmark::State& state) {
  TLMBitmap bitmap;
  lumora_decode(g_photo, TJpegScale::jsFullSize, bitmap);
  for (auto _ : state) benchmark::DoNotOptimize(lumora_encode(bitmap));
}
void BM_EncodeQ80_Libjpeg(benchmark::State& state) {
  const TBareImage image = bare_decode(g_photo, 1);
  for (auto _ : state) benchmark::DoNotOptimize(bare_encode(image));
}

// Interleaved so that both sides of a pair see the same machine load.
BENCHMARK(BM_DecodeFull_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeFull_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeEighth_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeEighth_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeQ80_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EncodeQ80_Libjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// A 4000 × 3000 photo-like picture (smooth shapes with sensor-like noise), encoded at quality 90.
std::vector<std::uint8_t> generated_photo() {
  constexpr int kWidth = 4000, kHeight = 3000;
  TLMBitmap image(kWidth, kHeight, TLMPixelFormat::lm24RGB);
  std::mt19937 random(12345);
  std::normal_distribution<double> noise(0.0, 6.0);
  for (int y = 0; y < kHeight; ++y) {
    auto* row = static_cast<std::uint8_t*>(image.ScanLine(y));
    for (int x = 0; x < kWidth; ++x, row += 3) {
      const double shade = 0.5 + 0.5 * std::sin(x * 0.004) * std::cos(y * 0.006);
      const double values[3] = {60 + 120 * shade, 90 + 100 * (1 - shade), 40 + 180.0 * y / kHeight};
      for (int c = 0; c < 3; ++c) row[c] = static_cast<std::uint8_t>(std::clamp(values[c] + noise(random), 0.0, 255.0));
    }
  }
  TMemoryStream stream;
  TIOParams params;
  params.JpegQuality = 90;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  WriteJpegStream(stream, image, params, progress);
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

// One whole-program run: decoding goes the way programs load files, through the image container's
// Read (the dispatcher opens the file and reads it in 64 KiB blocks).
int run_once(int argc, char** argv) {
  const std::string what = argc > 2 ? argv[2] : "";
  if ((what == "decode" || what == "decode8") && argc == 4) {
    TLMBitmap bitmap;
    TIOParams params;
    params.JpegScale = what == "decode" ? TJpegScale::jsFullSize : TJpegScale::jsEighth;
    return bitmap.Read(argv[3], &params) ? 0 : 1;
  }
  if (what == "encode" && argc == 5) {
    TLMBitmap bitmap;
    if (!ReadPpm(argv[3], bitmap)) return 1;
    TFileStream out(argv[4], fmCreate);
    TIOParams params;
    std::atomic<bool> aborting{false};
    TProgressRec progress(aborting);
    WriteJpegStream(out, bitmap, params, progress);
    return aborting ? 1 : 0;
  }
  std::fprintf(stderr, "usage: %s --once decode|decode8 FILE.jpg | --once encode FILE.ppm OUT.jpg\n", argv[0]);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--once") == 0) return run_once(argc, argv);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--photo=", 8) == 0) {
      g_photo = read_file(argv[i] + 8);
      std::copy(argv + i + 1, argv + argc, argv + i);
      --argc;
      break;
    }
  }
  if (g_photo.empty()) g_photo = generated_photo();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
