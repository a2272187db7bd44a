/*
 * Runs a single codec against memory streams and reports what happened as plain values a test can
 * check. ReadThroughCodec and WriteThroughCodec look up the codec, give it a progress object and
 * an abort flag, and copy the flag, the failure and the percentages into their result, so a codec
 * that gives up shows as Aborting. PatternImage and AddAlphaRamp make the input, and WriteAndRead
 * chains a save and a load. PictureProblem checks a result against a formula, while RgbaOf
 * flattens an image so that CompareRgba can measure it against other samples.
 */
#include "tests/codecs/codectesting.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "codecs/lmcodectable.h"
#include "io/lmprogress.h"
#include "tests/support/testsupport.h"

namespace lumora::test {

namespace {

// An id without a row throws, so a wrong id in a test is told apart from a codec failure, which
// comes back as Aborting.
const TLMCodecEntry& codec_of(TIOFormatId id) {
  const TLMCodecEntry* codec = FindCodec(id);
  if (codec == nullptr) throw std::logic_error("no codec row for format " + std::to_string(id));
  return *codec;
}

// Keeps the low eight bits, so values wrap instead of saturating: 260 gives 4 and -32 gives 224.
std::uint8_t byte_of(int value) { return static_cast<std::uint8_t>(value & 0xFF); }

}  // namespace

TCodecRead ReadThroughCodec(TIOFormatId id, std::span<const std::uint8_t> bytes, const TParamsSetup& setup,
                            bool headerOnly, TColor background) {
  const TLMCodecEntry& codec = codec_of(id);
  TCodecRead result;
  TMemoryViewStream stream(bytes);
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting, [&result](int percent) { result.Percentages.push_back(percent); });
  // The reset comes before setup; the other way round it could wipe what setup chose, such as the
  // image index.
  result.Params->ResetInfo(kResetAll);
  if (setup) setup(*result.Params);
  TLMCodecLoadContext context;
  context.HeaderOnly = headerOnly;
  context.DataLength = static_cast<std::int64_t>(bytes.size());
  context.Background = background;
  codec.Load(stream, *result.Bitmap, *result.Params, progress, context);
  // The mask arrives in the context, not in the bitmap, and has to be copied before the context
  // goes out of scope.
  if (context.AlphaMask) result.Bitmap->AlphaChannel().CopyFromTLMMask(context.AlphaMask.get());
  result.Background = context.Background;
  result.Aborting = aborting;
  result.Failure = progress.Failure();
  return result;
}

TCodecWrite WriteThroughCodec(TIOFormatId id, TLMBitmap& bitmap, const TParamsSetup& setup, TIOParams* params) {
  const TLMCodecEntry& codec = codec_of(id);
  TCodecWrite result;
  TIOParams fresh;
  // With params given, the caller's own record is used, so changes by setup or the codec stay
  // visible after the call; it is not reset here.
  TIOParams& record = params ? *params : fresh;
  if (setup) setup(record);
  TMemoryStream stream;
  std::atomic<bool> aborting{false};
  TProgressRec progress(aborting, [&result](int percent) { result.Percentages.push_back(percent); });
  codec.Save(stream, bitmap, record, progress, TLMCodecSaveContext{});
  // Copied even after an aborted save, so Bytes may hold an incomplete file; look at Aborting
  // first.
  result.Bytes.assign(stream.Bytes().begin(), stream.Bytes().end());
  result.Aborting = aborting;
  result.Failure = progress.Failure();
  return result;
}

// The read gets neither setup nor params, only a fresh record. After a failed write, Read keeps
// its defaults, Aborting false included, so check Write.Aborting first.
TCodecRoundTrip WriteAndRead(TIOFormatId id, TLMBitmap& bitmap, const TParamsSetup& setup, TIOParams* params) {
  TCodecRoundTrip result{WriteThroughCodec(id, bitmap, setup, params), {}};
  if (!result.Write.Aborting) result.Read = ReadThroughCodec(id, result.Write.Bytes);
  return result;
}

// The loops take their bounds from the image that was read, so a test that cares about the size
// checks it separately.
std::string PictureProblem(const TCodecRead& read, const std::function<TRGB(int x, int y)>& expected) {
  if (read.Aborting) return "failed: " + read.Failure.Text();
  const TLMBitmap& image = *read.Bitmap;
  if (image.IsEmpty()) return "an empty image";
  const auto text = [](TRGB c) { return std::to_string(c.r) + " " + std::to_string(c.g) + " " + std::to_string(c.b); };
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x)
      if (const TRGB got = image.Pixels(x, y), want = expected(x, y); got != want)
        return std::to_string(x) + "," + std::to_string(y) + ": got " + text(got) + ", want " + text(want);
  return {};
}

std::unique_ptr<TLMBitmap> PatternImage(TLMPixelFormat format, int width, int height) {
  using enum TLMPixelFormat;
  auto image = std::make_unique<TLMBitmap>(width, height, format);
  // The first component equals the index, which keeps all 256 entries distinct: entry 0 is 0 255
  // 64, entry 255 is 255 0 191.
  if (format == lm8p)
    for (int i = 0; i < 256; ++i) image->SetPaletteColor(i, CreateRGB(byte_of(i), byte_of(255 - i), byte_of(i / 2 + 64)));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      switch (format) {
        // Sets two pixels in every five, shifted from row to row: x = 0 and 3 in row 0, x = 1 and
        // 4 in row 1.
        case lm1g: image->SetPixelsBW(x, y, (x * 7 + y * 3) % 5 < 2); break;
        case lm8p: image->SetPixels8(x, y, byte_of(x * 5 + y * 7)); break;
        case lm8g: image->SetPixels8(x, y, byte_of(x * 11 + y * 17)); break;
        // The step changes both bytes of the sample, so swapped bytes show up. The cast wraps: x =
        // 16 in row 0 gives 65584 - 65536 = 48.
        case lm16g: image->SetPixels16(x, y, static_cast<std::uint16_t>(x * 4099 + y * 771)); break;
        case lm24RGB: image->SetPixels24(x, y, CreateRGB(byte_of(x * 9), byte_of(y * 13), byte_of((x + y) * 5))); break;
        // The same ramp as lm8g divided by 255, which keeps samples within 0 to 1.
        case lm32f: image->SetPixels32f(x, y, static_cast<float>((x * 11 + y * 17) % 256) / 255.0f); break;
        case lm32RGB:
          image->SetPixels32(x, y, TRGBA{byte_of((x + y) * 5), byte_of(y * 13), byte_of(x * 9), 255});
          break;
        case lmRGB48:
          image->SetPixels48(x, y, TRGB48{static_cast<std::uint16_t>(x * 2311), static_cast<std::uint16_t>(y * 1723),
                                          static_cast<std::uint16_t>((x + y) * 977)});
          break;
        case lmCMYK: {
          // PixelPtr takes the row first, unlike the SetPixels calls.
          auto* pixel = static_cast<std::uint8_t*>(image->PixelPtr(y, x));
          // Each channel has its own slopes, so exchanged channels are noticed: pixel 1,1 holds 8,
          // 11, 14, 17.
          for (int c = 0; c < 4; ++c) pixel[c] = byte_of(x * (5 + c) + y * (3 + 2 * c));
          break;
        }
        case lmCIELab: {  // L* × 2.55, then signed a* and b*
          auto* pixel = static_cast<std::uint8_t*>(image->PixelPtr(y, x));
          // Stays within 40 to 239, so it never wraps; the two bytes below run from -32 to 31 in
          // two's complement, -32 being stored as 224.
          pixel[0] = byte_of(40 + (x * 3 + y * 2) % 200);
          pixel[1] = byte_of(x % 64 - 32);
          pixel[2] = byte_of(y % 64 - 32);
          break;
        }
        case lmNull: break;
      }
    }
  }
  return image;
}

// At width 5 the ramp is 0, 63, 127, 191, 255. The max keeps a one-pixel-wide image from dividing
// by zero.
void AddAlphaRamp(TLMBitmap& bitmap) {
  TLMBitmap& alpha = bitmap.AlphaChannel();
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) alpha.SetPixels8(x, y, byte_of(x * 255 / std::max(bitmap.Width() - 1, 1)));
  // These two writes matter at width 1, where the ramp is 0 throughout. In a 1 × 1 image the
  // second wins, leaving 255.
  alpha.SetPixels8(0, 0, 0);
  alpha.SetPixels8(bitmap.Width() - 1, bitmap.Height() - 1, 255);
  alpha.SetFull(false);
}

TPeerImage RgbaOf(const TLMBitmap& image) {
  TPeerImage rgba{image.Width(), image.Height(), 4, {}};
  // The cast comes first so that the product is computed in size_t and not in int.
  rgba.Samples.reserve(static_cast<std::size_t>(image.Width()) * image.Height() * 4);
  const TLMBitmap* alpha = image.AlphaChannelOrNil();
  for (int y = 0; y < image.Height(); ++y)
    for (int x = 0; x < image.Width(); ++x) {
      const TRGB c = image.Pixels(x, y);
      rgba.Samples.insert(rgba.Samples.end(), {c.r, c.g, c.b, alpha ? alpha->Pixels8(x, y) : std::uint8_t{255}});
    }
  return rgba;
}

TRgbaDifference CompareRgba(const TPeerImage& got, const TPeerImage& want,
                            const std::function<bool(int got, int want)>& sameColor) {
  TRgbaDifference difference;
  // A channel count other than 4 is also reported as a size mismatch. Color and Alpha stay 0 on
  // this path, so test First or SizeMismatch as well.
  if (got.Width != want.Width || got.Height != want.Height || got.Channels != 4 || want.Channels != 4) {
    difference.SizeMismatch = true;
    difference.First = "size " + std::to_string(got.Width) + "x" + std::to_string(got.Height) + ", want " +
                       std::to_string(want.Width) + "x" + std::to_string(want.Height);
    return difference;
  }
  for (int y = 0; y < want.Height; ++y) {
    for (int x = 0; x < want.Width; ++x) {
      const std::uint8_t* g = got.Pixel(x, y);
      const std::uint8_t* w = want.Pixel(x, y);
      int color = 0;
      // Under a wanted alpha of 0 any colour passes. A channel that sameColor accepts counts as 0,
      // and one it rejects counts with its full difference; alpha never goes through sameColor.
      if (w[3] > 0)
        for (int c = 0; c < 3; ++c)
          if (!sameColor || !sameColor(g[c], w[c])) color = std::max(color, std::abs(g[c] - w[c]));
      const int alpha = std::abs(g[3] - w[3]);
      // Only the first difference is described, but the loop goes on so that the maxima cover the
      // whole image.
      if ((color > 0 || alpha > 0) && difference.First.empty()) {
        difference.First = std::to_string(x) + "," + std::to_string(y) + ": got " + std::to_string(g[0]) + " " +
                           std::to_string(g[1]) + " " + std::to_string(g[2]) + " " + std::to_string(g[3]) +
                           ", want " + std::to_string(w[0]) + " " + std::to_string(w[1]) + " " +
                           std::to_string(w[2]) + " " + std::to_string(w[3]);
      }
      difference.Color = std::max(difference.Color, color);
      difference.Alpha = std::max(difference.Alpha, alpha);
    }
  }
  return difference;
}

// Tries clearing 0 to 4 low bits, so the channel depth need not be known. A 5-bit 16 widens to 128
// where scaling gives 132, and 132 with three bits cleared is 128. The order of arguments matters:
// got 248 for want 255 passes, the reverse does not.
bool WidenedByShift(int got, int want) {
  for (int k = 0; k <= 4; ++k)
    if (got == (want & ~((1 << k) - 1))) return true;
  return false;
}

}  // namespace lumora::test
