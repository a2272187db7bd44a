// Colour management on one Adobe RGB photo, in one run (bench/colorconvert_vs_jpgicc.sh makes the
// photo and runs this beside jpgicc):
//  - Convert: the settings' ColorConvertProc converting the photo's 24-bit rows from its profile
//    into sRGB (through the holder's cached transform), against LittleCMS's own cmsDoTransform of
//    the same rows with a transform of the same profiles built once; the ratio is what the layer
//    adds to the engine.
//  - Thumbnail: the grid's road for one photo (decoded at the reduction its cell allows with the
//    pixels as stored, reduced into the cell, and the profile applied to the reduced picture, as
//    TLumoraMView::StorePicture does) with colour management and the EXIF orientation on, against
//    the same road with both off; and, for comparison, the road on which the decoder applies the
//    profile to the decoded rows (what a caller gets that reads with ApplyColorProfiles alone).
//
//   colorconvert_bench --photo=FILE.jpg [benchmark flags]   the photo must carry an RGB profile
//   colorconvert_bench --adobe-profile=OUT.icc              writes the built-in Adobe RGB profile
//   colorconvert_bench --once IN.jpg OUT.jpg                 reads IN through the dispatcher with its
//       profile applied and writes it as jpgicc does (quality 75, no chroma subsampling), for
//       whole-program timing and a sample-by-sample comparison with jpgicc's output
#include <benchmark/benchmark.h>

#include <lcms2.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codecs/jpegfilt.h"
#include "image/lmicc.h"
#include "image/lmsampleconvert.h"
#include "image/lmsettings.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "io/lumoraio.h"
#include "platform/streams.h"

namespace {

using namespace lumora;

constexpr int kCell = 180;  // the grid's default thumbnail box

std::vector<std::uint8_t> g_photo;
TLMBitmap g_rows;  // the photo decoded as stored
TLMICC g_profile;  // its profile

// Reads the photo, turned upright when managed; inDecoder lets the decoder apply the profile.
void read_photo(TLMBitmap& bitmap, TIOParams& params, bool managed, bool inDecoder = false) {
  GlobalSettings().ApplyColorProfiles = inDecoder;
  params.ColorManagement = inDecoder;
  params.SetEnableAdjustOrientation(managed);
  TMemoryViewStream stream(g_photo);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting);
  ReadJpegStream(stream, bitmap, params, progress);
}

void BM_Convert_Lumora(benchmark::State& state) {
  TLMICC srgb;
  srgb.LoadSRGB();
  const TLMColorProfiles profiles{&g_profile, &srgb};
  TLMBitmap out(g_rows.Width(), g_rows.Height(), TLMPixelFormat::lm24RGB);
  const int width = g_rows.Width();
  for (auto _ : state) {
    for (int y = 0; y < g_rows.Height(); ++y)
      ConvertSamples(static_cast<const std::uint8_t*>(g_rows.ScanLine(y)), TLMSampleFormat::sfBGR24,
                     static_cast<std::uint8_t*>(out.ScanLine(y)), TLMSampleFormat::sfBGR24, width, &profiles);
    benchmark::DoNotOptimize(out.ScanLine(0));
  }
}

void BM_Convert_LittleCms(benchmark::State& state) {
  TLMICC srgb;
  srgb.LoadSRGB();
  cmsHPROFILE source = cmsOpenProfileFromMem(g_profile.Raw().data(), static_cast<cmsUInt32Number>(g_profile.Length()));
  cmsHPROFILE dest = cmsOpenProfileFromMem(srgb.Raw().data(), static_cast<cmsUInt32Number>(srgb.Length()));
  cmsHTRANSFORM transform = cmsCreateTransform(source, TYPE_BGR_8, dest, TYPE_BGR_8, INTENT_PERCEPTUAL, 0);
  cmsCloseProfile(source);
  cmsCloseProfile(dest);
  TLMBitmap out(g_rows.Width(), g_rows.Height(), TLMPixelFormat::lm24RGB);
  const auto width = static_cast<cmsUInt32Number>(g_rows.Width());
  for (auto _ : state) {
    for (int y = 0; y < g_rows.Height(); ++y) cmsDoTransform(transform, g_rows.ScanLine(y), out.ScanLine(y), width);
    benchmark::DoNotOptimize(out.ScanLine(0));
  }
  cmsDeleteTransform(transform);
}

// One thumbnail; true when the profile was applied to it.
bool make_thumbnail(TLMBitmap& bitmap, bool managed) {
  TIOParams params;
  params.SetSizeHint(kCell, kCell, false);
  read_photo(bitmap, params, managed);
  bitmap.Resample(kCell, kCell, TResampleFilter::rfFastLinear, true, true);
  return managed && bitmap.ConvertToDisplayProfile();
}

void thumbnail(benchmark::State& state, bool managed) {
  for (auto _ : state) {
    TLMBitmap bitmap;
    make_thumbnail(bitmap, managed);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}
void BM_Thumbnail_Managed(benchmark::State& state) { thumbnail(state, true); }
void BM_Thumbnail_AsStored(benchmark::State& state) { thumbnail(state, false); }
void BM_Thumbnail_DecoderManaged(benchmark::State& state) {
  for (auto _ : state) {
    TLMBitmap bitmap;
    TIOParams params;
    params.SetSizeHint(kCell, kCell, false);
    read_photo(bitmap, params, true, true);
    bitmap.Resample(kCell, kCell, TResampleFilter::rfFastLinear, true, true);
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  }
}

BENCHMARK(BM_Convert_Lumora)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Convert_LittleCms)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_Managed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_AsStored)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Thumbnail_DecoderManaged)->Unit(benchmark::kMillisecond)->UseRealTime();

int convert_once(const std::string& in, const std::string& out) {
  GlobalSettings().ApplyColorProfiles = true;
  TLumoraIO io;
  if (!io.LoadFromFile(in)) return 1;
  io.Params().JpegQuality = 75;
  io.Params().JpegSubsampling = 2;  // 1 × 1
  io.SaveToFile(out, fiJPEG);
  return io.Aborting() ? 1 : 0;
}

bool take_value(const std::string& arg, const std::string& flag, std::string& value) {
  if (arg.rfind(flag, 0) != 0) return false;
  value = arg.substr(flag.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--once") return convert_once(argv[2], argv[3]);
  std::string photo, profileOut;
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (!take_value(argv[i], "--photo=", photo) && !take_value(argv[i], "--adobe-profile=", profileOut)) rest.push_back(argv[i]);
  }
  if (!profileOut.empty()) {
    TLMICC adobe;
    adobe.LoadAdobeRGB();
    TFileStream file(profileOut, fmCreate);
    adobe.SaveToStream(file, false);
    return 0;
  }
  std::ifstream in(photo, std::ios::binary);
  g_photo.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  TIOParams params;
  read_photo(g_rows, params, false);
  if (g_rows.IsEmpty() || params.InputProfileOrNil() == nullptr) {
    std::fprintf(stderr, "colorconvert_bench: give --photo=FILE.jpg, a JPEG with an RGB colour profile\n");
    return 2;
  }
  g_profile = *params.InputProfileOrNil();
  TLMBitmap probe;
  if (!make_thumbnail(probe, true)) {
    std::fprintf(stderr, "colorconvert_bench: the photo's profile cannot be applied\n");
    return 2;
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
