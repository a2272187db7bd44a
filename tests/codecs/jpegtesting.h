// What the JPEG codec tests share: reading and writing through the codec's entries, JPEG files made
// by libjpeg itself (every colour space, markers, densities), libjpeg's own decodes as the expected
// pixels, and the comparison of a decoded image with such samples.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <type_traits>
#include <vector>

#include <jpeglib.h>

#include "codecs/jpegerror.h"
#include "codecs/jpegfilt.h"
#include "image/lmxbitmaps.h"
#include "io/lmioparams.h"
#include "io/lmprogress.h"
#include "tests/support/corpusfiles.h"

namespace lumora::test {

using TParamsSetup = std::function<void(TIOParams&)>;

// libjpeg's compressor or decompressor reporting through the codec's error manager (a fatal error
// raises ELMJpegException; warnings and errors set Aborting), destroyed with the object.
template <class TInfo>
class TLibjpegSession {
public:
  TLibjpegSession() {
    Info.err = FErrors.Record();
    if constexpr (std::is_same_v<TInfo, jpeg_compress_struct>)
      jpeg_create_compress(&Info);
    else
      jpeg_create_decompress(&Info);
  }
  TLibjpegSession(const TLibjpegSession&) = delete;
  TLibjpegSession& operator=(const TLibjpegSession&) = delete;
  ~TLibjpegSession() { jpeg_destroy(reinterpret_cast<j_common_ptr>(&Info)); }

  std::atomic<bool> Aborting{false};

private:
  TProgressRec FProgress{Aborting};
  TJpegErrorManager FErrors{FProgress};

public:
  TInfo Info{};
};
using TLibjpegCompressor = TLibjpegSession<jpeg_compress_struct>;
using TLibjpegDecompressor = TLibjpegSession<jpeg_decompress_struct>;

struct TJpegRead {
  std::unique_ptr<TLMBitmap> Bitmap = std::make_unique<TLMBitmap>();
  std::unique_ptr<TIOParams> Params = std::make_unique<TIOParams>();
  int Rows = 0;
  bool Aborting = false;
  std::vector<int> Percentages;
};

TJpegRead ReadJpegBytes(std::span<const std::uint8_t> bytes, const TJpegReadOptions& options = {},
                        const TParamsSetup& setup = {});

struct TJpegWrite {
  std::vector<std::uint8_t> Bytes;
  bool Aborting = false;
  std::vector<int> Percentages;
};

TJpegWrite WriteJpegBytes(const TLMBitmap& bitmap, const TParamsSetup& setup = {});

// A smooth, photo-like 24-bit image (gradients and a soft ring), the same for the same size.
std::unique_ptr<TLMBitmap> PhotoLikeImage(int width, int height);

// A JPEG written by libjpeg directly. Samples come from Sample(x, y, channel) in the input colour
// space: RGB for gray, RGB and YCbCr files, ink-complemented CMYK (as Adobe files hold) for CMYK and
// YCCK files.
struct TLibjpegFile {
  int Width = 48, Height = 32;
  TJpegColorSpace FileSpace = TJpegColorSpace::jcsYCbCr;
  bool Progressive = false;
  int Quality = 90;
  bool WriteJfif = true;
  int DensityUnit = 1, XDensity = 72, YDensity = 72;
  std::vector<std::pair<std::uint8_t, std::vector<std::uint8_t>>> Markers;
  std::function<std::uint8_t(int x, int y, int channel)> Sample = [](int x, int y, int channel) {
    return static_cast<std::uint8_t>((x * 5 + y * 3 + channel * 70) & 0xFF);
  };
};

std::vector<std::uint8_t> MakeJpegWithLibjpeg(const TLibjpegFile& file);

// libjpeg's own decode at 1/denominator: RGB samples (3 channels), or with native the file's own
// layout (gray 1, CMYK 4, YCbCr kept as 3).
enum class TLibjpegOutput { RGB, Native };
TPeerImage DecodeWithLibjpeg(std::span<const std::uint8_t> bytes, TLibjpegOutput output, int denominator = 1);

// The largest difference of any sample between an image (lm24RGB, lm8g or lmCMYK) and peer samples
// (RGB, RGBA with alpha ignored, CMYK, or gray compared with every channel); 256 when their sizes
// or layouts do not match.
int MaxDifference(const TLMBitmap& image, const TPeerImage& peer);

// The same image read into a peer layout, e.g. to compare two decodes.
TPeerImage PeerImageOf(const TLMBitmap& image);

// An APP1 EXIF segment ("Exif" 0 0 and a TIFF structure) with the fields the JPEG reader uses.
// Zero numbers and empty texts leave their tag out.
struct TExifFields {
  bool BigEndian = false;
  int Orientation = 0;
  std::uint32_t XResolution[2] = {0, 0};  // numerator, denominator
  std::uint32_t YResolution[2] = {0, 0};
  int ResolutionUnit = 0;
  std::string DateTime{}, DateTimeOriginal{}, InteropIndex{};
  std::vector<std::uint8_t> Thumbnail{};  // JPEG data, kept in a second directory
};
std::vector<std::uint8_t> ExifSegment(const TExifFields& fields);

}  // namespace lumora::test
