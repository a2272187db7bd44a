// What the BMP, PNG and round-trip tests share: reading and writing bytes through a format's row of
// the codec table (the way the dispatcher calls it, alpha mask included), images of every pixel
// format with known content, and the comparison of an image with RGBA samples the way the reference
// decodes are meant to be compared (colour only where alpha is above 0).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "image/lmxbitmaps.h"
#include "io/lmfailure.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "platform/streams.h"
#include "tests/support/corpusfiles.h"

namespace lumora::test {

using TParamsSetup = std::function<void(TIOParams&)>;

// The plain colours the codec tests draw their pictures with.
inline constexpr TRGB kRed = CreateRGB(255, 0, 0), kGreen = CreateRGB(0, 255, 0), kBlue = CreateRGB(0, 0, 255);
inline constexpr TRGB kWhite = CreateRGB(255, 255, 255), kBlack = CreateRGB(0, 0, 0);
inline constexpr TRGB kYellow = CreateRGB(255, 255, 0);

struct TCodecRead {
  std::unique_ptr<TLMBitmap> Bitmap = std::make_unique<TLMBitmap>();
  std::unique_ptr<TIOParams> Params = std::make_unique<TIOParams>();
  bool Aborting = false;
  TLMFailureInfo Failure;  // why, when Aborting
  std::vector<int> Percentages;
  TColor Background = 0;  // what the load handed back
};

// Loads bytes through the codec row of id; the alpha mask a codec hands back becomes the alpha
// channel. setup runs on the record first (ResetInfo has run), background is the one handed in.
TCodecRead ReadThroughCodec(TIOFormatId id, std::span<const std::uint8_t> bytes, const TParamsSetup& setup = {},
                            bool headerOnly = false, TColor background = 0);

struct TCodecWrite {
  std::vector<std::uint8_t> Bytes;
  bool Aborting = false;
  TLMFailureInfo Failure;
  std::vector<int> Percentages;
};

// Saves bitmap through the codec row of id with a fresh record prepared by setup.
TCodecWrite WriteThroughCodec(TIOFormatId id, TLMBitmap& bitmap, const TParamsSetup& setup = {},
                              TIOParams* params = nullptr);

// What a write through the codec row of id gave, and what reading those bytes back through the
// same row gave (nothing read when the write failed).
struct TCodecRoundTrip {
  TCodecWrite Write;
  TCodecRead Read;
};
TCodecRoundTrip WriteAndRead(TIOFormatId id, TLMBitmap& bitmap, const TParamsSetup& setup = {},
                             TIOParams* params = nullptr);

// What is wrong with a read that should have given expected(x, y) at every pixel: the failure, an
// empty image, or the first pixel that differs ("x,y: got r g b, want r g b"); empty when nothing is.
std::string PictureProblem(const TCodecRead& read, const std::function<TRGB(int x, int y)>& expected);

// A width × height image of format with content that differs from pixel to pixel: gradients (which
// wrap around in large images), a 256-colour palette of distinct colours for lm8p, a pattern for
// lm1g.
std::unique_ptr<TLMBitmap> PatternImage(TLMPixelFormat format, int width, int height);

// An 8-bit alpha channel for bitmap: a ramp across, with fully transparent and opaque corners.
void AddAlphaRamp(TLMBitmap& bitmap);

// The colours (and alpha, 255 without a channel) of an image as 4-channel RGBA samples.
TPeerImage RgbaOf(const TLMBitmap& image);

// Where an image differs from RGBA samples: the largest colour difference over pixels whose
// reference alpha is above 0, the largest alpha difference, and the first differing pixel.
struct TRgbaDifference {
  int Color = 0;
  int Alpha = 0;
  std::string First;  // "x,y: got r g b a, want r g b a"; empty when equal
  bool SizeMismatch = false;
};
TRgbaDifference CompareRgba(const TPeerImage& got, const TPeerImage& want,
                            const std::function<bool(int got, int want)>& sameColor = {});

// A sameColor for channels of 4 to 7 bits that the library widens by a shift (v × 8 for 5 bits)
// where a peer scales: the peer's value with its low bits cleared.
bool WidenedByShift(int got, int want);

}  // namespace lumora::test
