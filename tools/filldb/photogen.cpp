// Made-up photographs: six kinds of scene, each drawn row by row into an lm24RGB bitmap from a
// random generator seeded by the series and the index. Colours are worked in floats (0..1) and
// written once per pixel.
#include "tools/filldb/photogen.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "image/lmxbitmaps.h"

namespace lumora {

namespace {

// Turns a picture index into a size, a name and a drawn scene. GeneratePhoto allocates the bitmap,
// seeds one generator from the series and the index, and picks a draw function by the index modulo
// this count. A draw function first takes its parameters from the generator, then gives paint a
// colour function to evaluate per pixel; the shapes scene goes on to blend over that result. Since
// the random values come from one sequence, adding, removing or reordering a draw changes the
// pictures a given seed produces.
constexpr int kKindCount = 6;

constexpr std::array<const char*, 26> kWords = {
    "Alpine", "amber",  "Basalt", "coral",  "Dune",   "ember",  "Fjord",   "glacier", "Harbor",
    "indigo", "Jade",   "kelp",   "Lagoon", "meadow", "Nebula", "orchid",  "Prairie", "quartz",
    "Reef",   "saffron", "Tundra", "umber", "Violet", "willow", "Xanadu",  "zenith"};

struct TColorF {
  float r = 0, g = 0, b = 0;
};

TColorF mix(TColorF a, TColorF b, float t) {
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

TColorF scaled(TColorF c, float factor) { return {c.r * factor, c.g * factor, c.b * factor}; }

float smoothstep(float edge0, float edge1, float x) {
  const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// The clamp comes before the cast because converting an out-of-range float to a byte is undefined.
// Adding 0.5 rounds to nearest: 0.5 becomes 128 and 1.0 stays at 255.
std::uint8_t to_byte(float value) { return static_cast<std::uint8_t>(std::clamp(value, 0.0f, 1.0f) * 255.0f + 0.5f); }

TRGB to_rgb(TColorF c) { return CreateRGB(to_byte(c.r), to_byte(c.g), to_byte(c.b)); }

TRGB half_way(TRGB a, TRGB b) {
  const auto mean = [](int x, int y) { return static_cast<std::uint8_t>((x + y) / 2); };
  return CreateRGB(mean(a.r, b.r), mean(a.g, b.g), mean(a.b, b.b));
}

// The engine's sequence is fixed by the C++ standard but the distributions' results are not, so
// one seed may give other pictures with another standard library.
class TRandom {
public:
  explicit TRandom(std::uint32_t seed) : FEngine(seed) {}
  float Uniform(float low = 0, float high = 1) { return std::uniform_real_distribution<float>(low, high)(FEngine); }
  // Gives 0 to count - 1, so count must be at least 1.
  int Below(int count) { return std::uniform_int_distribution<int>(0, count - 1)(FEngine); }
  // A saturated colour of a random hue with the given lightness.
  TColorF Hue(float lightness) {
    const float hue = Uniform(0, 6);
    // Ramps the second-strongest channel up and down within the sextants: hue 1.5 gives x = 0.5
    // and, from sextant 1, the colour (0.5, 1, 0).
    const float x = 1 - std::fabs(std::fmod(hue, 2.0f) - 1);
    const std::array<TColorF, 6> sextants = {
        TColorF{1, x, 0}, TColorF{x, 1, 0}, TColorF{0, 1, x}, TColorF{0, x, 1}, TColorF{x, 0, 1}, TColorF{1, 0, x}};
    // Rounding can make the float draw come out as exactly 6, which would index past the table.
    const TColorF pure = sextants[std::min(static_cast<int>(hue), 5)];
    // Below 0.5 the hue is darkened towards black, above it is mixed towards white: 0.25 halves
    // the channels, 0.75 goes half way to white.
    return lightness < 0.5f ? scaled(pure, lightness * 2) : mix(pure, {1, 1, 1}, lightness * 2 - 1);
  }

private:
  std::mt19937 FEngine;
};

// Calls colorAt(x, y) for every pixel (coordinates scaled to 0..1 across the width, the same scale
// downward) and stores the results row by row.
template <class ColorAt>
void paint(TLMBitmap& bitmap, ColorAt colorAt) {
  const int width = bitmap.Width(), height = bitmap.Height();
  // One scale for both axes keeps circles round. At 800 by 600, y therefore stops just short of
  // 0.75, which is why the scenes work with an aspect value.
  const float unit = 1.0f / static_cast<float>(std::max(width, 1));
  for (int y = 0; y < height; ++y) {
    // Writing through TRGB relies on the lm24RGB format that GeneratePhoto allocates.
    auto* row = static_cast<TRGB*>(bitmap.ScanLine(y));
    for (int x = 0; x < width; ++x) row[x] = to_rgb(colorAt(x * unit, y * unit));
  }
}

// Smooth value noise of a few octaves, 0..1, over the unit square (and beyond, repeating).
class TValueNoise {
public:
  explicit TValueNoise(TRandom& random) : FLattice(kSize * kSize) {
    for (float& value : FLattice) value = random.Uniform();
  }

  float operator()(float x, float y) const {
    float sum = 0, weight = 0.5f, total = 0;
    for (int octave = 0; octave < 4; ++octave) {
      const float frequency = 4.0f * static_cast<float>(1 << octave);
      sum += weight * Smooth(x * frequency, y * frequency);
      total += weight;
      weight *= 0.5f;
    }
    // The weights 0.5, 0.25, 0.125 and 0.0625 add up to 0.9375; dividing by their sum brings the
    // result back to 0..1.
    return sum / total;
  }

private:
  // Must stay a power of two, because At wraps coordinates with a bit mask: 64 becomes 0 and -1
  // becomes 63.
  static constexpr int kSize = 64;

  float Smooth(float x, float y) const {
    const float fx = std::floor(x), fy = std::floor(y);
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    // Easing the offsets flattens the slope at lattice points, so the grid does not show as
    // creases.
    const float tx = smoothstep(0, 1, x - fx), ty = smoothstep(0, 1, y - fy);
    const float top = std::lerp(At(x0, y0), At(x0 + 1, y0), tx);
    const float bottom = std::lerp(At(x0, y0 + 1), At(x0 + 1, y0 + 1), tx);
    return std::lerp(top, bottom, ty);
  }
  float At(int x, int y) const {
    return FLattice[static_cast<std::size_t>((y & (kSize - 1)) * kSize + (x & (kSize - 1)))];
  }

  std::vector<float> FLattice;
};

// Sky, sun with its glow, and two ranges of hills.
void draw_landscape(TLMBitmap& bitmap, TRandom& random) {
  const float aspect = static_cast<float>(bitmap.Height()) / static_cast<float>(bitmap.Width());
  const TColorF zenith = random.Hue(0.25f), horizon = random.Hue(0.8f), sun = random.Hue(0.9f);
  const TColorF farHills = random.Hue(0.35f), nearHills = random.Hue(0.2f);
  const float sunX = random.Uniform(0.2f, 0.8f), sunY = aspect * random.Uniform(0.2f, 0.5f);
  const float sunRadius = random.Uniform(0.04f, 0.09f);
  const float phase1 = random.Uniform(0, 6.3f), phase2 = random.Uniform(0, 6.3f);
  const float level1 = aspect * random.Uniform(0.55f, 0.65f), level2 = aspect * random.Uniform(0.7f, 0.8f);
  paint(bitmap, [&](float x, float y) {
    TColorF color = mix(zenith, horizon, std::clamp(y / level1, 0.0f, 1.0f));
    const float distance = std::hypot(x - sunX, y - sunY);
    color = mix(color, sun, 0.6f * std::exp(-distance / (sunRadius * 2)));
    // Solid sun over the glow, with a soft rim across the outer 5% of its radius.
    color = mix(color, sun, 1 - smoothstep(sunRadius * 0.95f, sunRadius, distance));
    // The two ranges use the same phases in swapped roles, so their outlines differ without
    // further draws.
    const float ridge1 = level1 + 0.05f * std::sin(x * 9 + phase1) + 0.02f * std::sin(x * 23 + phase2);
    const float ridge2 = level2 + 0.04f * std::sin(x * 5 + phase2) + 0.015f * std::sin(x * 31 + phase1);
    if (y > ridge1) color = mix(farHills, horizon, 0.3f * (1 - (y - ridge1) / aspect));
    // Tested after the far range so that the near hills cover it where both apply.
    if (y > ridge2) color = scaled(nearHills, 1 - 0.5f * (y - ridge2) / aspect);
    return color;
  });
}

// A three-colour gradient across a random direction, with soft out-of-focus discs over it.
void draw_gradient(TLMBitmap& bitmap, TRandom& random) {
  const float angle = random.Uniform(0, 2 * std::numbers::pi_v<float>);
  const float dx = std::cos(angle), dy = std::sin(angle);
  const std::array<TColorF, 3> stops = {random.Hue(0.3f), random.Hue(0.55f), random.Hue(0.75f)};
  struct TDisc {
    float X, Y, Radius;
    TColorF Color;
  };
  std::vector<TDisc> discs(static_cast<std::size_t>(3 + random.Below(6)));
  const float aspect = static_cast<float>(bitmap.Height()) / static_cast<float>(bitmap.Width());
  // A braced list is evaluated left to right, which fixes the order of these draws.
  for (TDisc& disc : discs)
    disc = {random.Uniform(), random.Uniform(0, aspect), random.Uniform(0.03f, 0.15f), random.Hue(0.85f)};
  paint(bitmap, [&](float x, float y) {
    // Projects the pixel on the gradient direction, measured from the picture's middle, where t is
    // 0.5 and the second stop shows pure.
    const float t = std::clamp(0.5f + (x - 0.5f) * dx + (y - 0.5f * aspect) * dy, 0.0f, 1.0f);
    TColorF color = t < 0.5f ? mix(stops[0], stops[1], t * 2) : mix(stops[1], stops[2], t * 2 - 1);
    for (const TDisc& disc : discs) {
      const float distance = std::hypot(x - disc.X, y - disc.Y);
      color = mix(color, disc.Color, 0.35f * (1 - smoothstep(disc.Radius * 0.8f, disc.Radius, distance)));
    }
    return color;
  });
}

// Concentric shaded rings around a point that may lie off the picture.
void draw_rings(TLMBitmap& bitmap, TRandom& random) {
  const TColorF inner = random.Hue(0.45f), outer = random.Hue(0.6f);
  const float centerX = random.Uniform(-0.2f, 1.2f), centerY = random.Uniform(-0.2f, 0.9f);
  const float frequency = random.Uniform(20, 60);
  paint(bitmap, [&](float x, float y) {
    const float distance = std::hypot(x - centerX, y - centerY);
    const float wave = 0.5f + 0.5f * std::sin(distance * frequency);
    return scaled(mix(inner, outer, wave), 1 - 0.4f * std::min(distance, 1.0f));
  });
}

// Clouds: value noise between a dark and a light colour.
void draw_clouds(TLMBitmap& bitmap, TRandom& random) {
  // Takes 64 * 64 draws for its lattice before the two colours are chosen.
  const TValueNoise noise(random);
  const TColorF dark = random.Hue(0.2f), light = random.Hue(0.85f);
  paint(bitmap, [&](float x, float y) { return mix(dark, light, smoothstep(0.25f, 0.75f, noise(x, y))); });
}

// Slanted stripes in two colours under a light falling from one side.
void draw_stripes(TLMBitmap& bitmap, TRandom& random) {
  const TColorF first = random.Hue(0.5f), second = random.Hue(0.7f);
  const float slope = random.Uniform(-1.5f, 1.5f), period = random.Uniform(0.04f, 0.12f);
  paint(bitmap, [&](float x, float y) {
    const float position = (x + y * slope) / period;
    // A negative slope can make the position negative. Truncation would merge -0.5 and 0.5 into
    // one stripe of double width; floor keeps them apart.
    const bool odd = (static_cast<int>(std::floor(position)) & 1) != 0;
    return scaled(odd ? first : second, 0.55f + 0.45f * (1 - x));
  });
}

// Translucent rectangles and discs on a dark ground.
void draw_shapes(TLMBitmap& bitmap, TRandom& random) {
  const TColorF ground = random.Hue(0.12f);
  // The ground has to be laid first, as the shapes below average with the pixels already there.
  paint(bitmap, [&](float, float) { return ground; });
  const int width = bitmap.Width(), height = bitmap.Height();
  const int shapes = 6 + random.Below(8);
  for (int shape = 0; shape < shapes; ++shape) {
    const TRGB color = to_rgb(random.Hue(random.Uniform(0.4f, 0.8f)));
    const bool disc = random.Below(2) == 0;
    const int left = random.Below(width), top = random.Below(height);
    // At least one pixel wide and clipped to the picture, so no shape is empty or writes outside a
    // row.
    const int right = std::min(width, left + 1 + random.Below(std::max(width / 2, 1)));
    const int bottom = std::min(height, top + 1 + random.Below(std::max(height / 2, 1)));
    const float cx = (left + right) * 0.5f, cy = (top + bottom) * 0.5f;
    // The minimum of 1 keeps a one-pixel disc visible: its offsets of 0.5 give 0.25 + 0.25, within
    // the ellipse, where a radius of 0.5 would give 2.
    const float rx = std::max((right - left) * 0.5f, 1.0f), ry = std::max((bottom - top) * 0.5f, 1.0f);
    for (int y = top; y < bottom; ++y) {
      auto* row = static_cast<TRGB*>(bitmap.ScanLine(y));
      for (int x = left; x < right; ++x) {
        if (disc && std::pow((x - cx) / rx, 2.0f) + std::pow((y - cy) / ry, 2.0f) > 1) continue;
        row[x] = half_way(row[x], color);
      }
    }
  }
}

}  // namespace

// Five sizes against six kinds of scene: the pairing of size and kind repeats after 30 pictures.
// Index 7 gives 480 by 640.
TSize GeneratedPhotoSize(int index) {
  constexpr std::array<TSize, 5> kSizes = {TSize{800, 600}, TSize{640, 480}, TSize{480, 640}, TSize{720, 405},
                                           TSize{600, 600}};
  return kSizes[static_cast<std::size_t>(index) % kSizes.size()];
}

bool GeneratePhoto(TLMBitmap& bitmap, int index, std::uint32_t seed, TSize size) {
  // Raising each side to at least 1 keeps the aspect division and the random ranges valid. On
  // failure nothing has been drawn.
  if (!bitmap.Allocate(std::max(size.cx, 1), std::max(size.cy, 1), TLMPixelFormat::lm24RGB)) return false;
  // Unsigned arithmetic wraps for large seeds. Seed 1 gives 7919 for index 0 and 7920 for index 1,
  // so a picture can be made again without drawing those before it.
  TRandom random(seed * 7919u + static_cast<std::uint32_t>(index));
  switch (index % kKindCount) {
    case 0: draw_landscape(bitmap, random); break;
    case 1: draw_gradient(bitmap, random); break;
    case 2: draw_rings(bitmap, random); break;
    case 3: draw_clouds(bitmap, random); break;
    case 4: draw_stripes(bitmap, random); break;
    // Takes the last kind, 5; a new scene needs both a case here and a higher kKindCount.
    default: draw_shapes(bitmap, random); break;
  }
  return true;
}

// The number counts passes through the word list, which keeps names distinct: 0 is "Alpine 1", 25
// is "zenith 1" and 26 is "Alpine 2".
std::string GeneratedPhotoName(int index) {
  const auto words = static_cast<int>(kWords.size());
  return std::string(kWords[static_cast<std::size_t>(index % words)]) + " " + std::to_string(index / words + 1);
}

}  // namespace lumora
