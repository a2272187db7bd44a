// The NeuQuant colour quantizer: a one-dimensional Kohonen self-organising map of N neurons over
// the colour cube. The neurons start as a gray ramp and learn from a sample of the pixels taken in
// a prime-step order (so that the sample covers the whole image), pulling the winning neuron and
// its neighbours in the network towards each sample with a learning rate and a neighbourhood
// radius that shrink over 100 cycles; a frequency bias keeps every neuron in use. The trained
// neurons are the palette, in network order.
//
// All learning arithmetic is integer with the algorithm's fixed-point scales (colours × 16,
// learning rate × 1024, radius × 64), so results do not depend on the compiler or the machine.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "processing/lmrgbrows.h"

namespace lumora {

// The sample factor (1 = learn from every pixel, 30 = from one in thirty) for an image of
// pixelCount pixels and the QuantizerParameter setting: -1 picks it from the image size, a
// quality 0-100 maps onto 30-1 (values outside are clamped).
int NeuQuantSampleFactor(std::int64_t pixelCount, int quantizerParameter);

class TLMNeuQuant {
public:
  // networkSize is the palette size (1-256); sampleFactor 1-30.
  TLMNeuQuant(int networkSize, int sampleFactor);

  // Learns from an image of width × height pixels; rows are read once each, in order.
  void Learn(int width, int height, const TLMRgbRowReader& rows);

  // Writes the neuron colours in network order; returns how many were written.
  int CopyPalette(std::span<TRGB> palette) const;
  // The neuron closest to c by the sum of absolute channel differences, searched outward from
  // the neurons of the nearest green.
  int ColorIndex(TRGB c) const;
  // ColorIndex for a row, remembering recent colours (not for use by two threads at once).
  void MapRow(const TRGB* row, std::uint8_t* indexes, int width) const;

private:
  struct TNeuron {
    int b, g, r, index;
  };

  std::vector<TRGB> GatherSamples(int width, int height, const TLMRgbRowReader& rows, int prime,
                                  std::int64_t sampleCount) const;
  int Contest(int b, int g, int r);
  void Decay();
  void MoveTowards(int alpha, int divisor, TNeuron& neuron, int b, int g, int r);
  void AlterNeighbours(int radius, int winner, int b, int g, int r);
  void FillRadiusPower(int radius, int alpha);
  void BuildGreenIndex();
  void SizeCache(std::int64_t pixelCount);

  int FSize;
  int FSampleFactor;
  std::vector<TNeuron> FNetwork;  // while learning: colours × 16; afterwards 0-255
  std::vector<int> FFrequency, FBias, FRadiusPower;
  std::vector<int> FDecaying;  // the neurons whose frequency is high enough to decay, in no order
  std::vector<TNeuron> FByGreen;  // trained neurons sorted by green, for the search
  std::array<int, 256> FGreenIndex{};

  // Direct-mapped memory of recently mapped colours: key = colour | kCacheValid, value = index.
  // About twice as many slots as the image has pixels, from 2^8 to 2^16: a small image's colours
  // fill only a few, and the table is cleared for every image.
  static constexpr std::uint32_t kCacheValid = 1u << 24;
  static constexpr int kMinCacheBits = 8, kMaxCacheBits = 16;
  int FCacheBits = kMinCacheBits;
  mutable std::vector<std::uint32_t> FCacheKeys;
  mutable std::vector<std::uint8_t> FCacheIndexes;
};

}  // namespace lumora
