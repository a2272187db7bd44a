// NeuQuant. The sample sequence visits pixel (i × prime) mod P for i = 0, 1, ... (P pixels, the
// prime chosen so that it does not divide the image's byte count 3P). Rather than jumping around
// the image, which at file storage would map a row per sample, the samples are gathered in one
// pass over the rows: pixel p is sample i = p × prime⁻¹ mod P, a number that grows by a constant
// modulo P from one pixel to the next.
#include "processing/lmneuquant.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <numeric>
#include <utility>

namespace lumora {

namespace {

constexpr int kCycles = 100;
constexpr int kNetBiasShift = 4;                 // colours are held × 16
constexpr int kIntBiasShift = 16;                // frequencies and biases are held × 65536
constexpr int kIntBias = 1 << kIntBiasShift;
constexpr int kGammaShift = 10;
constexpr int kBetaShift = 10;                   // beta = 1/1024
constexpr int kBeta = kIntBias >> kBetaShift;
constexpr int kBetaGamma = kIntBias << (kGammaShift - kBetaShift);
constexpr int kRadiusBiasShift = 6;              // radius is held × 64
constexpr int kRadiusDecrement = 30;             // radius shrinks by 1/30 per cycle
constexpr int kAlphaBiasShift = 10;              // learning rate is held × 1024
constexpr int kInitialAlpha = 1 << kAlphaBiasShift;
constexpr int kRadBiasShift = 8;
constexpr int kRadBias = 1 << kRadBiasShift;
constexpr int kAlphaRadBias = 1 << (kAlphaBiasShift + kRadBiasShift);
constexpr std::array<int, 4> kPrimes = {499, 491, 487, 503};
constexpr std::int64_t kMinPictureBytes = 3 * 503;
// Below this frequency a neuron's frequency >> kBetaShift is 0: its frequency and bias stay as they
// are until it wins again.
constexpr int kDecayingFrequency = 1 << kBetaShift;

// The first prime that does not divide byteCount (the last one when all do).
int sampling_prime(std::int64_t byteCount) {
  for (const int prime : kPrimes)
    if (byteCount % prime != 0) return prime;
  return kPrimes.back();
}

// a⁻¹ modulo m for a coprime with m.
std::int64_t modular_inverse(std::int64_t a, std::int64_t m) {
  std::int64_t oldR = a % m, r = m, oldS = 1, s = 0;
  while (r != 0) {
    const std::int64_t q = oldR / r;
    oldR = std::exchange(r, oldR - q * r);
    oldS = std::exchange(s, oldS - q * s);
  }
  return ((oldS % m) + m) % m;
}

std::uint32_t pack(TRGB c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; }

// The contest's comparisons follow pixel values, not the structure of a file: coverage feedback from
// them would only steer a fuzzer towards colours, at a callback per neuron and sample.
#if defined(__clang__)
#define LUMORA_NO_COVERAGE __attribute__((no_sanitize("coverage")))
#else
#define LUMORA_NO_COVERAGE
#endif

}  // namespace

int NeuQuantSampleFactor(std::int64_t pixelCount, int quantizerParameter) {
  if (quantizerParameter == -1) {
    if (pixelCount < 2000) return 1;
    const double factor = std::nearbyint((static_cast<double>(pixelCount) * 13 - 26000) / 148000 + 2);
    return static_cast<int>(std::clamp(factor, 1.0, 30.0));
  }
  const int quality = std::clamp(quantizerParameter, 0, 100);
  return static_cast<int>((100 - quality) / 100.0 * 29) + 1;
}

TLMNeuQuant::TLMNeuQuant(int networkSize, int sampleFactor)
    : FSize(std::clamp(networkSize, 1, 256)),
      FSampleFactor(std::clamp(sampleFactor, 1, 30)),
      FNetwork(FSize),
      FFrequency(FSize, kIntBias / FSize),
      FBias(FSize, 0),
      FCacheKeys(std::size_t{1} << kMinCacheBits, 0),
      FCacheIndexes(std::size_t{1} << kMinCacheBits, 0) {
  for (int i = 0; i < FSize; ++i) {
    const int v = (i << (kNetBiasShift + 8)) / FSize;
    FNetwork[i] = {v, v, v, i};
    if (FFrequency[i] >= kDecayingFrequency) FDecaying.push_back(i);
  }
}

std::vector<TRGB> TLMNeuQuant::GatherSamples(int width, int height, const TLMRgbRowReader& rows, int prime,
                                             std::int64_t sampleCount) const {
  const std::int64_t pixelCount = std::int64_t{width} * height;
  // A prime dividing P (only when all four divide 3P) makes the walk repeat after P / prime steps.
  const std::int64_t period = pixelCount / std::gcd(std::int64_t{prime}, pixelCount);
  std::vector<TRGB> samples(static_cast<std::size_t>(std::min(sampleCount, period)));
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count == 0) return samples;
  if (period == pixelCount) {
    const std::int64_t inverse = modular_inverse(prime, pixelCount);
    std::int64_t sample = 0;  // sample number of the current pixel
    for (int y = 0; y < height; ++y) {
      const TRGB* row = rows(y);
      for (int x = 0; x < width; ++x) {
        if (sample < count) samples[sample] = row[x];
        sample += inverse;
        if (sample >= pixelCount) sample -= pixelCount;
      }
    }
  } else {
    // Sample i is pixel i × prime for i < period.
    const std::int64_t lastPixel = (count - 1) * prime;
    for (int y = 0; y < height && std::int64_t{y} * width <= lastPixel; ++y) {
      const TRGB* row = rows(y);
      const std::int64_t rowStart = std::int64_t{y} * width;
      for (std::int64_t p = (rowStart + prime - 1) / prime * prime; p < rowStart + width && p <= lastPixel; p += prime)
        samples[p / prime] = row[p - rowStart];
    }
  }
  return samples;
}

// Finds the neuron closest to the colour (every neuron's frequency decays and its bias grows by
// what it lost) and returns the one closest once the biases are counted, which is the neuron that
// learns. A neuron's decay reads only its own frequency, so it can follow the search; and only the
// few neurons that won often enough decay at all.
LUMORA_NO_COVERAGE int TLMNeuQuant::Contest(int b, int g, int r) {
  int bestDistance = std::numeric_limits<int>::max(), bestBiasDistance = bestDistance;
  int bestPosition = 0, bestBiasPosition = 0;
  const TNeuron* network = FNetwork.data();
  const int* bias = FBias.data();
  for (int i = 0; i < FSize; ++i) {
    const TNeuron& n = network[i];
    const int distance = std::abs(n.b - b) + std::abs(n.g - g) + std::abs(n.r - r);
    if (distance < bestDistance) {
      bestDistance = distance;
      bestPosition = i;
    }
    const int biasDistance = distance - (bias[i] >> (kIntBiasShift - kNetBiasShift));
    if (biasDistance < bestBiasDistance) {
      bestBiasDistance = biasDistance;
      bestBiasPosition = i;
    }
  }
  Decay();
  const bool wasDecaying = FFrequency[bestPosition] >= kDecayingFrequency;
  FFrequency[bestPosition] += kBeta;
  FBias[bestPosition] -= kBetaGamma;
  if (!wasDecaying && FFrequency[bestPosition] >= kDecayingFrequency) FDecaying.push_back(bestPosition);
  return bestBiasPosition;
}

void TLMNeuQuant::Decay() {
  for (std::size_t k = 0; k < FDecaying.size();) {
    const int i = FDecaying[k];
    const int betaFrequency = FFrequency[i] >> kBetaShift;
    FFrequency[i] -= betaFrequency;
    FBias[i] += betaFrequency << kGammaShift;
    if (FFrequency[i] >= kDecayingFrequency) {
      ++k;
    } else {
      FDecaying[k] = FDecaying.back();
      FDecaying.pop_back();
    }
  }
}

void TLMNeuQuant::MoveTowards(int alpha, int divisor, TNeuron& neuron, int b, int g, int r) {
  neuron.b -= alpha * (neuron.b - b) / divisor;
  neuron.g -= alpha * (neuron.g - g) / divisor;
  neuron.r -= alpha * (neuron.r - r) / divisor;
}

void TLMNeuQuant::AlterNeighbours(int radius, int winner, int b, int g, int r) {
  const int low = std::max(winner - radius, -1), high = std::min(winner + radius, FSize);
  int above = winner + 1, below = winner - 1, distance = 1;
  while (above < high || below > low) {
    const int power = FRadiusPower[distance++];
    if (above < high) MoveTowards(power, kAlphaRadBias, FNetwork[above++], b, g, r);
    if (below > low) MoveTowards(power, kAlphaRadBias, FNetwork[below--], b, g, r);
  }
}

void TLMNeuQuant::FillRadiusPower(int radius, int alpha) {
  FRadiusPower.assign(static_cast<std::size_t>(radius) + 1, 0);
  for (int i = 0; i < radius; ++i)
    FRadiusPower[i] = alpha * (((radius * radius - i * i) * kRadBias) / (radius * radius));
}

void TLMNeuQuant::Learn(int width, int height, const TLMRgbRowReader& rows) {
  const std::int64_t pixelCount = std::int64_t{width} * height;
  if (pixelCount <= 0) return;
  const std::int64_t byteCount = pixelCount * 3;
  const int sampleFactor = byteCount < kMinPictureBytes ? 1 : FSampleFactor;
  const int alphaDecrement = 30 + (sampleFactor - 1) / 3;
  const std::int64_t sampleCount = pixelCount / sampleFactor;
  const std::int64_t delta = std::max<std::int64_t>(1, sampleCount / kCycles);
  const std::vector<TRGB> samples =
      GatherSamples(width, height, rows, sampling_prime(byteCount), sampleCount);

  int alpha = kInitialAlpha;
  int radius = (FSize >> 3) << kRadiusBiasShift;
  const auto neighbourhood = [&] {
    const int rad = radius >> kRadiusBiasShift;
    return rad <= 1 ? 0 : rad;
  };
  int rad = neighbourhood();
  FillRadiusPower(rad, alpha);
  const auto distinct = static_cast<std::int64_t>(samples.size());
  for (std::int64_t i = 0; i < sampleCount; ++i) {
    const TRGB c = samples[i % distinct];
    const int b = c.b << kNetBiasShift, g = c.g << kNetBiasShift, r = c.r << kNetBiasShift;
    const int winner = Contest(b, g, r);
    MoveTowards(alpha, kInitialAlpha, FNetwork[winner], b, g, r);
    if (rad != 0) AlterNeighbours(rad, winner, b, g, r);
    if ((i + 1) % delta == 0) {
      alpha -= alpha / alphaDecrement;
      radius -= radius / kRadiusDecrement;
      rad = neighbourhood();
      FillRadiusPower(rad, alpha);
    }
  }

  for (int i = 0; i < FSize; ++i) {
    TNeuron& n = FNetwork[i];
    const auto unbias = [](int v) { return std::clamp((v + (1 << (kNetBiasShift - 1))) >> kNetBiasShift, 0, 255); };
    n = {unbias(n.b), unbias(n.g), unbias(n.r), i};
  }
  BuildGreenIndex();
  SizeCache(pixelCount);
}

void TLMNeuQuant::SizeCache(std::int64_t pixelCount) {
  FCacheBits = std::clamp(static_cast<int>(std::bit_width(static_cast<std::uint64_t>(pixelCount))) + 1, kMinCacheBits,
                          kMaxCacheBits);
  FCacheKeys.assign(std::size_t{1} << FCacheBits, 0);
  FCacheIndexes.assign(std::size_t{1} << FCacheBits, 0);
}

// Sorts the neurons by green and records for each green value where the search starts: the middle
// of the neurons of that green, or the first neuron of the next green present.
void TLMNeuQuant::BuildGreenIndex() {
  FByGreen = FNetwork;
  std::stable_sort(FByGreen.begin(), FByGreen.end(), [](const TNeuron& a, const TNeuron& b) { return a.g < b.g; });
  const int last = FSize - 1;
  int previousGreen = 0, runStart = 0;
  for (int i = 0; i < FSize; ++i) {
    const int green = FByGreen[i].g;
    if (green != previousGreen) {
      FGreenIndex[previousGreen] = (runStart + i) >> 1;
      for (int v = previousGreen + 1; v < green; ++v) FGreenIndex[v] = i;
      previousGreen = green;
      runStart = i;
    }
  }
  FGreenIndex[previousGreen] = (runStart + last) >> 1;
  for (int v = previousGreen + 1; v < 256; ++v) FGreenIndex[v] = last;
}

int TLMNeuQuant::CopyPalette(std::span<TRGB> palette) const {
  const int count = std::min(FSize, static_cast<int>(palette.size()));
  for (int i = 0; i < count; ++i) {
    const TNeuron& n = FNetwork[i];
    palette[i] = CreateRGB(static_cast<std::uint8_t>(n.r), static_cast<std::uint8_t>(n.g), static_cast<std::uint8_t>(n.b));
  }
  return count;
}

int TLMNeuQuant::ColorIndex(TRGB c) const {
  if (FByGreen.empty()) return 0;  // not trained
  int bestDistance = 1000, best = 0;  // 1000 exceeds every possible distance (3 × 255)
  int up = FGreenIndex[c.g], down = up - 1;
  // Walks up and down the green order until the green difference alone rules out a better match.
  const auto consider = [&](const TNeuron& n, int greenDistance) {
    int distance = greenDistance + std::abs(n.b - c.b);
    if (distance >= bestDistance) return;
    distance += std::abs(n.r - c.r);
    if (distance < bestDistance) {
      bestDistance = distance;
      best = n.index;
    }
  };
  while (up < FSize || down >= 0) {
    if (up < FSize) {
      const TNeuron& n = FByGreen[up];
      const int greenDistance = n.g - c.g;
      if (greenDistance >= bestDistance) {
        up = FSize;
      } else {
        ++up;
        consider(n, std::abs(greenDistance));
      }
    }
    if (down >= 0) {
      const TNeuron& n = FByGreen[down];
      const int greenDistance = c.g - n.g;
      if (greenDistance >= bestDistance) {
        down = -1;
      } else {
        --down;
        consider(n, std::abs(greenDistance));
      }
    }
  }
  return best;
}

void TLMNeuQuant::MapRow(const TRGB* row, std::uint8_t* indexes, int width) const {
  for (int x = 0; x < width; ++x) {
    const std::uint32_t key = pack(row[x]) | kCacheValid;
    const std::size_t slot = (key * 2654435761u) >> (32 - FCacheBits);
    if (FCacheKeys[slot] != key) {
      FCacheKeys[slot] = key;
      FCacheIndexes[slot] = static_cast<std::uint8_t>(ColorIndex(row[x]));
    }
    indexes[x] = FCacheIndexes[slot];
  }
}

}  // namespace lumora
