// The AVX2 loops of the integer convolution (lmconvolveavx2.cpp, built on x86-64 where
// LUMORA_CONVOLVE_AVX2 is defined, and called only when the processor has AVX2). Same contracts as
// the SSE2 loops in lmconvolve.cpp, twice as wide.
#pragma once

#include <cstdint>
#include <vector>

#include "processing/lmcontributions.h"

namespace lumora {

// True when the processor runs AVX2 (and tests have not switched the AVX2 loops off).
bool ConvolveHasAvx2();
// Lets tests run the SSE2 loops on a processor with AVX2 (allowed = false) and back.
void ConvolveAllowAvx2(bool allowed);

// BGRToBGRX (lmrows.h), eight pixels per step.
void BGRToBGRXAvx2(const std::uint8_t* bgr, int width, std::uint8_t* bgrx);

// One source row prepared as blue, green, red, 0 pixels into three-byte destination pixels.
template <TContributionTable::TNormalization Mode>
void FilterRowBGRXAvx2(const std::uint8_t* source, const TContributionTable& columns, std::uint8_t* dest);

// The first samples of one destination row, 32 at a time; returns how many it did.
template <TContributionTable::TNormalization Mode>
int FilterColumnsAvx2(const std::uint8_t* const* rows, const TContributionTable::TEntry& entry,
                      const std::int16_t* weights, int count, std::vector<std::int32_t>& pairWeights,
                      std::uint8_t* dest);

}  // namespace lumora
