// Quarter turns by index arithmetic and free rotation by inverse mapping of every destination pixel.
// Rotation reads source rows in any order, so a source that is not in memory is copied there first.
#include "processing/lmrotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "image/lmallrows.h"

namespace lumora {

using enum TLMPixelFormat;

namespace {

// A new image of the given size and format stored the way `like` is.
std::unique_ptr<TLMBitmap> canvas_like(const TLMBitmap& like, int width, int height, TLMPixelFormat format) {
  // The storage settings are made before Allocate so that they are in place when the pixels are
  // obtained. Null means the allocation failed, and both callers then give up before writing
  // anything.
  auto canvas = std::make_unique<TLMBitmap>();
  canvas->SetMinFileSize(like.MinFileSize());
  canvas->SetMemoryKind(like.MemoryKind());
  canvas->SetLocation(like.Location());
  if (!canvas->Allocate(width, height, format)) return nullptr;
  like.CopyPaletteTo(*canvas);
  return canvas;
}

// Bit 7 is the leftmost pixel: x = 10 reads byte 1 with mask 0x20.
bool bit_at(const std::uint8_t* row, int x) { return (row[x >> 3] & (0x80u >> (x & 7))) != 0; }

// Expects turns from 1 to 3. The result is built in a second image and moved over the source at
// the end, because source pixels are still being read while destination rows are written.
void quarter_turns(TLMBitmap& image, int turns) {
  const int width = image.Width(), height = image.Height();
  const bool sideways = turns % 2 != 0;
  auto out = canvas_like(image, sideways ? height : width, sideways ? width : height, image.PixelFormat());
  const TLMAllRows rows(image);
  if (!out || !rows.Complete(image)) return;
  // Source pixel of destination (x, y).
  auto source_of = [&](int x, int y, int& sx, int& sy) {
    switch (turns) {
      // With a 4 × 3 source, destination (0, 0) reads (3, 0), so the top right corner becomes the
      // top left one. In the clockwise case it reads (0, 2), the bottom left corner.
      case 1: sx = width - 1 - y, sy = x; break;        // a quarter turn counter-clockwise
      case 2: sx = width - 1 - x, sy = height - 1 - y; break;
      default: sx = y, sy = height - 1 - x; break;      // a quarter turn clockwise
    }
  };
  // This is 0 for lm1g, which takes the bit branch below and never uses it.
  const int bytes = image.BitCount() / 8;
  const TLMAccessScope writeOnly(*out, lmaWrite);
  for (int y = 0; y < out->Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(out->ScanLine(y));
    // The loop only sets bits that are 1, so the row has to start out as zeros.
    if (image.PixelFormat() == lm1g) std::memset(row, 0, static_cast<std::size_t>(out->RowLen()));
    for (int x = 0, sx = 0, sy = 0; x < out->Width(); ++x) {
      source_of(x, y, sx, sy);
      if (image.PixelFormat() == lm1g) {
        if (bit_at(rows[sy], sx)) row[x >> 3] |= static_cast<std::uint8_t>(0x80u >> (x & 7));
      } else {
        std::memcpy(row + static_cast<std::ptrdiff_t>(x) * bytes, rows[sy] + static_cast<std::ptrdiff_t>(sx) * bytes,
                    static_cast<std::size_t>(bytes));
      }
    }
  }
  out->MoveTo(image);
}

// The background as channel values of an lm8g or lm24RGB image.
std::vector<int> background_samples(TLMPixelFormat format, double background) {
  // The values are in the byte order of a stored pixel, so the channel number that indexes a row
  // also indexes this list.
  if (format == lm8g) return {std::clamp(static_cast<int>(background), 0, 255)};
  const TRGB colour = TColor2TRGB(static_cast<TColor>(background));
  return {colour.b, colour.g, colour.r};
}

void free_rotation(TLMBitmap& image, double angle, bool antiAlias, double background) {
  if (image.PixelFormat() != lm8g && image.PixelFormat() != lm24RGB) {
    // The background is translated before the conversion because its meaning depends on the old
    // format: for lm1g any value but 0 is white.
    const TRGB colour = image.PixelFormat() == lm1g ? (background != 0 ? CreateRGB(255, 255, 255) : TRGB{})
                                                     : TColor2TRGB(static_cast<TColor>(background));
    image.SetPixelFormat(lm24RGB);
    if (image.PixelFormat() != lm24RGB) return;
    background = static_cast<double>(TRGB2TColor(colour));
  }
  const double radians = angle * std::numbers::pi / 180;
  const double c = std::cos(radians), s = std::sin(radians);
  const int width = image.Width(), height = image.Height();
  // The small allowance keeps rounding noise in the sine and cosine from adding an empty row or
  // column. A 100 × 50 image at 30 degrees spans 111.6 × 93.3 and gets 112 × 94.
  auto box_side = [](double extent) { return std::max(1, static_cast<int>(std::ceil(extent - 1e-9))); };
  const int outWidth = box_side(std::abs(width * c) + std::abs(height * s));
  const int outHeight = box_side(std::abs(width * s) + std::abs(height * c));
  auto out = canvas_like(image, outWidth, outHeight, image.PixelFormat());
  const TLMAllRows rows(image);
  if (!out || !rows.Complete(image)) return;

  const int channels = image.PixelFormat() == lm8g ? 1 : 3;
  const std::vector<int> fill = background_samples(image.PixelFormat(), background);
  auto sample = [&](int x, int y, int channel) {
    return x < 0 || y < 0 || x >= width || y >= height ? fill[channel] : rows[y][x * channels + channel];
  };
  const TLMAccessScope writeOnly(*out, lmaWrite);
  for (int y = 0; y < outHeight; ++y) {
    auto* row = static_cast<std::uint8_t*>(out->ScanLine(y));
    const double dy = y + 0.5 - outHeight / 2.0;
    for (int x = 0; x < outWidth; ++x) {
      const double dx = x + 0.5 - outWidth / 2.0;
      // Source position in pixel-centre coordinates.
      const double u = dx * c - dy * s + width / 2.0 - 0.5;
      // For 100 × 50 at 30 degrees, destination (55, 46) has dx = dy = -0.5 and gives u = 49.32, v
      // = 23.82. The nearest pixel is then (49, 24).
      const double v = dx * s + dy * c + height / 2.0 - 0.5;
      std::uint8_t* pixel = row + static_cast<std::ptrdiff_t>(x) * channels;
      if (!antiAlias) {
        // A plain cast rounds toward zero and would pull u = -0.7 onto column 0; floor gives -1,
        // which is background.
        const int sx = static_cast<int>(std::floor(u + 0.5)), sy = static_cast<int>(std::floor(v + 0.5));
        for (int ch = 0; ch < channels; ++ch) pixel[ch] = static_cast<std::uint8_t>(sample(sx, sy, ch));
        continue;
      }
      // At u = -0.3, x0 is -1 and ax is 0.7, so the edge mixes 30% background with 70% of column
      // 0.
      const double fu = std::floor(u), fv = std::floor(v);
      const int x0 = static_cast<int>(fu), y0 = static_cast<int>(fv);
      const double ax = u - fu, ay = v - fv;
      for (int ch = 0; ch < channels; ++ch) {
        const double top = sample(x0, y0, ch) * (1 - ax) + sample(x0 + 1, y0, ch) * ax;
        const double bottom = sample(x0, y0 + 1, ch) * (1 - ax) + sample(x0 + 1, y0 + 1, ch) * ax;
        pixel[ch] = static_cast<std::uint8_t>(std::clamp(std::lround(top * (1 - ay) + bottom * ay), 0L, 255L));
      }
    }
  }
  out->MoveTo(image);
}

}  // namespace

// Angles are first brought into 0 to 360, so -90 becomes 270, three counter-clockwise turns.
// Non-finite angles leave the image alone.
void RotateImage(TLMBitmap& image, double angle, bool antiAlias, double background) {
  if (image.IsEmpty() || !std::isfinite(angle)) return;
  angle = std::fmod(angle, 360.0);
  if (angle < 0) angle += 360;
  const double turns = std::round(angle / 90);
  if (std::abs(angle - turns * 90) < 1e-9) {
    // An angle just below 360 rounds to 4 turns, which the remainder makes 0: nothing is moved or
    // converted.
    const int quarter = static_cast<int>(turns) % 4;
    if (quarter != 0) quarter_turns(image, quarter);
    return;
  }
  free_rotation(image, angle, antiAlias, background);
}

}  // namespace lumora
