// The soft shadow and the rounded corners of display pictures.
//
// The blur is the shadow's cost. For an opaque picture (the usual photo) the blurred, shifted
// opacity depends only on the picture's size and the shadow's geometry, which every cell of a grid
// shares: it is made once per such shape and reused (a few shapes are kept, behind a lock).
#include "image/lmthumbeffects.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <list>
#include <mutex>
#include <vector>

#include "image/lmblur.h"
#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

using enum TLMPixelFormat;

// Moves the alpha values by (dx, dy): what moves out is lost, what is uncovered becomes 0.
void shift_alpha(TLMBitmap& alpha, int dx, int dy) {
  if (dx == 0 && dy == 0) return;
  TLMBitmap shifted(alpha.Width(), alpha.Height(), lm8g);
  shifted.Fill(0.0);
  alpha.CopyRectTo(shifted, 0, 0, dx, dy, alpha.Width(), alpha.Height());
  shifted.MoveTo(alpha);
}

// The opacity of the shadow beside the picture for each blurred value: the value divided by
// 3 - 2 × intensity, so that full intensity keeps it and none leaves a third.
std::array<std::uint8_t, 256> beside_picture_opacities(int intensity) {
  const double divisor = 3.0 - std::clamp(intensity, 0, 100) / 100.0 * 2.0;
  std::array<std::uint8_t, 256> opacity{};
  for (int b = 0; b < 256; ++b)
    opacity[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(divisor == 1.0 ? b : static_cast<int>(b / divisor));
  return opacity;
}

// A partly transparent pixel of the picture over the shadow: the shadow colour is mixed in by the
// shadow's opacity, the result by the pixel's own.
void mix_over_shadow(std::uint8_t* pixel, std::uint8_t& alpha, std::uint8_t own, TRGB shadow) {
  const double a1 = own / 255.0, a2 = alpha / 255.0;
  const std::uint8_t shadowChannels[3] = {shadow.b, shadow.g, shadow.r};
  for (int channel = 0; channel < 3; ++channel) {
    const int t = static_cast<int>(shadowChannels[channel] * a2 + (1.0 - a2) * pixel[channel]);
    pixel[channel] = static_cast<std::uint8_t>(pixel[channel] * a1 + (1.0 - a1) * t);
  }
  alpha = static_cast<std::uint8_t>((a1 + (1.0 - a1) * a2) * 255.0);
}

void compose_colour(TLMBitmap& picture, const TLMBitmap& own, TLMBitmap& alpha, const TLMSoftShadowParams& params) {
  const auto beside = beside_picture_opacities(params.Intensity);
  const TRGB shadow = TColor2TRGB(ColorToRGB(params.Color));
  for (int y = 0; y < picture.Height(); ++y) {
    auto* pixels = static_cast<std::uint8_t*>(picture.ScanLine(y));
    const auto* ownRow = static_cast<const std::uint8_t*>(own.ScanLine(y));
    auto* alphaRow = static_cast<std::uint8_t*>(alpha.ScanLine(y));
    for (int x = 0; x < picture.Width(); ++x) {
      const std::uint8_t o = ownRow[x];
      std::uint8_t& b = alphaRow[x];
      if (o == 0) {
        if (b > 0) {
          pixels[3 * x] = shadow.b, pixels[3 * x + 1] = shadow.g, pixels[3 * x + 2] = shadow.r;
          b = beside[b];
        }
      } else if (o == 255) {
        b = 255;
      } else {
        mix_over_shadow(pixels + 3 * x, b, o, shadow);
      }
    }
  }
}

void compose_bits(TLMBitmap& picture, const TLMBitmap& own, TLMBitmap& alpha, const TLMSoftShadowParams& params) {
  const auto beside = beside_picture_opacities(params.Intensity);
  for (int y = 0; y < picture.Height(); ++y) {
    auto* bits = static_cast<std::uint8_t*>(picture.ScanLine(y));
    const auto* ownRow = static_cast<const std::uint8_t*>(own.ScanLine(y));
    auto* alphaRow = static_cast<std::uint8_t*>(alpha.ScanLine(y));
    for (int x = 0; x < picture.Width(); ++x) {
      if (ownRow[x] == 0 && alphaRow[x] > 0) {
        bits[x >> 3] &= static_cast<std::uint8_t>(~(0x80 >> (x & 7)));  // black under the shadow
        alphaRow[x] = beside[alphaRow[x]];
      } else {
        alphaRow[x] = ownRow[x];
      }
    }
  }
}

// What the shadow's opacity of an opaque picture depends on.
struct TShadowShape {
  int Width = 0, Height = 0;  // of the picture before the shadow grows it
  int Size = 0;
  double Radius = 0.0;
  int OffsetX = 0, OffsetY = 0;
  bool operator==(const TShadowShape&) const = default;
};

class TShadowMasks {
public:
  // Replaces alpha (the grown picture's own opacity) by the shadow's opacity of that shape.
  void Apply(TLMBitmap& alpha, const TShadowShape& shape) {
    const std::lock_guard lock(FLock);
    const auto found = std::ranges::find(FMasks, shape, &TMask::Shape);
    if (found != FMasks.end()) {
      FMasks.splice(FMasks.begin(), FMasks, found);
    } else {
      TMask& made = FMasks.emplace_front();
      made.Shape = shape;
      made.Opacity.Assign(alpha, false);
      blur_and_shift(made.Opacity, shape.Radius, shape.OffsetX, shape.OffsetY);
      if (FMasks.size() > kKept) FMasks.pop_back();
    }
    alpha.Assign(FMasks.front().Opacity, false);
  }

  static void blur_and_shift(TLMBitmap& alpha, double radius, int dx, int dy) {
    GaussianBlur(alpha, radius);
    shift_alpha(alpha, dx, dy);
  }

private:
  // Cells of one or two sizes, a picture box or two in a session: a few shapes are plenty.
  static constexpr std::size_t kKept = 8;
  struct TMask {
    TShadowShape Shape;
    TLMBitmap Opacity;
  };
  std::mutex FLock;
  std::list<TMask> FMasks;  // most recently used first
};

TShadowMasks& shadow_masks() {
  static TShadowMasks masks;
  return masks;
}

}  // namespace

void AddSoftShadow(TLMBitmap& picture, const TLMSoftShadowParams& params) {
  if (picture.IsEmpty()) return;
  const bool opaque = !picture.HasAlphaChannel() || picture.AlphaChannel().Full();
  const TShadowShape shape{picture.Width(), picture.Height(), std::max(params.Size, 0), params.Radius,
                           params.OffsetX, params.OffsetY};
  picture.AlphaChannel().SetFull(false);  // created fully opaque when missing
  const int size = shape.Size;
  picture.ResizeBorders(size / 2, size / 2, size - size / 2, size - size / 2, 0.0, 0);
  TLMBitmap& alpha = picture.AlphaChannel();
  const TLMBitmap own(alpha);  // the picture's own opacity, before the blur
  if (opaque) {
    shadow_masks().Apply(alpha, shape);
  } else {
    TShadowMasks::blur_and_shift(alpha, params.Radius, params.OffsetX, params.OffsetY);
  }
  if (picture.PixelFormat() == lm24RGB) {
    compose_colour(picture, own, alpha, params);
  } else if (picture.PixelFormat() == lm1g) {
    compose_bits(picture, own, alpha, params);
  }
  alpha.SetFull(false);
}

void RoundCorners(TLMBitmap& picture, int radius) {
  radius = std::min({radius, picture.Width() / 2, picture.Height() / 2});
  if (radius < 1) return;
  // Coverage of the pixels of the top-left corner square by the quarter circle, at their centres.
  std::vector<double> coverage(static_cast<std::size_t>(radius) * radius);
  for (int y = 0; y < radius; ++y)
    for (int x = 0; x < radius; ++x) {
      const double distance = std::hypot(radius - (x + 0.5), radius - (y + 0.5));
      coverage[static_cast<std::size_t>(y) * radius + x] = std::clamp(radius - distance + 0.5, 0.0, 1.0);
    }
  TLMBitmap& alpha = picture.AlphaChannel();
  const int width = picture.Width(), height = picture.Height();
  for (int y = 0; y < radius; ++y) {
    for (const int row : {y, height - 1 - y}) {
      auto* values = static_cast<std::uint8_t*>(alpha.ScanLine(row));
      for (int x = 0; x < radius; ++x) {
        const double kept = coverage[static_cast<std::size_t>(y) * radius + x];
        for (const int column : {x, width - 1 - x})
          values[column] = static_cast<std::uint8_t>(std::lround(values[column] * kept));
      }
    }
  }
  alpha.SetFull(false);
}

}  // namespace lumora
