// The TIFF reader against bare libtiff on the same files, in one run: every file of a folder is
// decoded from memory by the reader (into the bitmap it delivers: 24-bit colour, 1-bit pages as
// lm1g) and by libtiff (every strip or tile decoded into one image buffer, JPEG data converted to
// RGB as libtiff's readers do, then the samples put in the bitmap's layout as a program filling
// such bitmaps must), as interleaved benchmarks of one binary. libtiff is linked here only, to
// compare with; the library never uses it.
//
//   tiff_bench --files=DIR [benchmark flags]   benchmarks over DIR/*.tif
//   tiff_bench --once decode IN.tif OUT.raw    one load of the file through the dispatcher that
//                                              writes the pixel rows, for whole-program timing
//                                              beside tiffcp, tiff2rgba and Pillow
#include <benchmark/benchmark.h>

#include <tiffio.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codecs/tiffilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lumoraio.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

std::vector<std::uint8_t> read_file(const std::string& path) {
  TMemoryStream file;
  file.LoadFromFile(path);
  return {file.Memory(), file.Memory() + file.Size()};
}

// ---- the reader --------------------------------------------------------------------------------------

bool decode_lumora(const std::vector<std::uint8_t>& file, TLMBitmap& bitmap) {
  TMemoryViewStream stream(file.data(), static_cast<std::int64_t>(file.size()));
  TIOParams params;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  ReadTiffStream(stream, &bitmap, params, progress);
  return !aborting;
}

// ---- bare libtiff ------------------------------------------------------------------------------------

struct TMemoryFile {
  const std::vector<std::uint8_t>* Bytes;
  toff_t Position = 0;
};

tsize_t memory_read(thandle_t handle, tdata_t buffer, tsize_t size) {
  auto& file = *static_cast<TMemoryFile*>(handle);
  const auto count =
      static_cast<tsize_t>(std::min<toff_t>(static_cast<toff_t>(size), file.Bytes->size() - file.Position));
  std::memcpy(buffer, file.Bytes->data() + file.Position, static_cast<std::size_t>(count));
  file.Position += static_cast<toff_t>(count);
  return count;
}
tsize_t memory_write(thandle_t, tdata_t, tsize_t) { return 0; }
toff_t memory_seek(thandle_t handle, toff_t offset, int whence) {
  auto& file = *static_cast<TMemoryFile*>(handle);
  const toff_t base = whence == SEEK_CUR ? file.Position : whence == SEEK_END ? file.Bytes->size() : 0;
  file.Position = std::min<toff_t>(base + offset, file.Bytes->size());
  return file.Position;
}
int memory_close(thandle_t) { return 0; }
toff_t memory_size(thandle_t handle) { return static_cast<TMemoryFile*>(handle)->Bytes->size(); }

// What a program that fills bitmaps like the reader's does after libtiff decoded the rows: colour
// samples to blue, green, red; white-is-zero 1-bit rows to 1 for white.
void to_bitmap_layout(std::vector<std::uint8_t>& image, std::uint16_t samples, std::uint16_t bits,
                      std::uint16_t photometric) {
  if (samples == 3 && bits == 8) {
    for (std::size_t i = 0; i + 2 < image.size(); i += 3) std::swap(image[i], image[i + 2]);
  } else if (samples == 1 && bits == 1 && photometric == PHOTOMETRIC_MINISWHITE) {
    for (std::uint8_t& byte : image) byte = static_cast<std::uint8_t>(~byte);
  }
}

// Decodes every strip or tile of the first page into image (the image's rows), in the bitmap's
// layout.
bool decode_libtiff(const std::vector<std::uint8_t>& file, std::vector<std::uint8_t>& image) {
  TMemoryFile memory{&file};
  TIFF* tiff = TIFFClientOpen("memory", "rm", &memory, memory_read, memory_write, memory_seek, memory_close,
                              memory_size, nullptr, nullptr);
  if (tiff == nullptr) return false;
  std::uint16_t compression = 0, photometric = 0, samples = 1, bits = 1;
  TIFFGetField(tiff, TIFFTAG_COMPRESSION, &compression);
  TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric);
  TIFFGetField(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetField(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
  if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tiff, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  std::uint32_t width = 0, height = 0;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  const tmsize_t rowBytes = TIFFScanlineSize(tiff);
  image.resize(static_cast<std::size_t>(rowBytes) * height);
  bool ok = true;
  if (TIFFIsTiled(tiff)) {
    std::uint32_t tileWidth = 0, tileLength = 0;
    TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &tileWidth);
    TIFFGetField(tiff, TIFFTAG_TILELENGTH, &tileLength);
    std::vector<std::uint8_t> tile(static_cast<std::size_t>(TIFFTileSize(tiff)));
    const tmsize_t tileRowBytes = TIFFTileRowSize(tiff);
    const tmsize_t pixelBytes = tileRowBytes / tileWidth;
    for (std::uint32_t y = 0; y < height && ok; y += tileLength)
      for (std::uint32_t x = 0; x < width && ok; x += tileWidth) {
        ok = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x, y, 0, 0), tile.data(), -1) >= 0;
        const std::uint32_t rows = std::min(tileLength, height - y), columns = std::min(tileWidth, width - x);
        for (std::uint32_t r = 0; r < rows; ++r)
          std::memcpy(&image[(y + r) * static_cast<std::size_t>(rowBytes) + x * pixelBytes], &tile[r * tileRowBytes],
                      static_cast<std::size_t>(columns * pixelBytes));
      }
  } else {
    const tmsize_t stripBytes = TIFFStripSize(tiff);
    std::uint8_t* at = image.data();
    for (tstrip_t strip = 0; strip < TIFFNumberOfStrips(tiff) && ok; ++strip) {
      const tmsize_t got =
          TIFFReadEncodedStrip(tiff, strip, at, std::min<tmsize_t>(stripBytes, image.data() + image.size() - at));
      ok = got >= 0;
      at += got;
    }
  }
  TIFFClose(tiff);
  if (ok) to_bitmap_layout(image, samples, bits, photometric);
  return ok;
}

// ---- benchmarks ----------------------------------------------------------------------------------------

std::vector<std::vector<std::uint8_t>> g_files;

// Each side decodes into an output it keeps from one iteration to the next (the bitmap keeps its
// storage when it is allocated at the same size again), so that the figures compare decoding,
// not the system's page faults; the whole-program runs of bench/tiff_vs_peers.sh include those.
void bench_lumora(benchmark::State& state, const std::vector<std::uint8_t>* file) {
  TLMBitmap bitmap;
  for (auto _ : state) {
    if (!decode_lumora(*file, bitmap)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

void bench_libtiff(benchmark::State& state, const std::vector<std::uint8_t>* file) {
  TIFFSetWarningHandler(nullptr);
  std::vector<std::uint8_t> image;
  for (auto _ : state) {
    if (!decode_libtiff(*file, image)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image.data());
  }
}

int run_once(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[2], "decode") != 0) {
    std::fprintf(stderr, "usage: %s --once decode IN.tif OUT.raw\n", argv[0]);
    return 2;
  }
  // As a program reads a file: through the load dispatcher, with its buffered reads.
  TLMBitmap bitmap;
  TLumoraIO io(bitmap);
  if (!io.LoadFromFile(argv[3])) return 1;
  std::FILE* out = std::fopen(argv[4], "wb");
  if (out == nullptr) return 1;
  std::vector<char> buffer(1 << 20);  // the output in large writes, as tiffcp writes whole strips
  std::setvbuf(out, buffer.data(), _IOFBF, buffer.size());
  const auto rowBytes = static_cast<std::size_t>((static_cast<std::int64_t>(bitmap.Width()) * bitmap.BitCount() + 7) / 8);
  bool written = true;
  for (int y = 0; y < bitmap.Height() && written; ++y)
    written = std::fwrite(bitmap.ScanLine(y), 1, rowBytes, out) == rowBytes;
  return std::fclose(out) == 0 && written ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--once") == 0) return run_once(argc, argv);
  std::string folder;
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--files=", 8) == 0) folder = argv[i] + 8;
  if (folder.empty()) {
    std::fprintf(stderr, "usage: %s --files=DIR [benchmark flags] (bench/tiff_vs_peers.sh makes DIR)\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> paths;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().extension() == ".tif") paths.push_back(entry.path());
  std::sort(paths.begin(), paths.end());
  g_files.reserve(paths.size());
  for (const auto& path : paths) {
    g_files.push_back(read_file(path.string()));
    const std::string name = path.stem().string();
    benchmark::RegisterBenchmark(("BM_" + name + "_Lumora").c_str(), bench_lumora, &g_files.back())
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark(("BM_" + name + "_Libtiff").c_str(), bench_libtiff, &g_files.back())
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
