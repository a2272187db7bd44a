// What every fuzz target sets up before it runs its input: decoders refuse images above a small
// pixel count (256 × 256), so a hostile header cannot make a target allocate gigabytes, and no input
// costs more than a fraction of a millisecond of rows: a campaign stays at thousands of inputs a
// second instead of decoding megapixels for every mutation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/lmsettings.h"

namespace lumora::fuzz {

inline constexpr std::int64_t kMaxDecodedPixels = std::int64_t{1} << 16;

inline void LimitDecoding() { GlobalSettings().MaxDecodedPixels = kMaxDecodedPixels; }

}  // namespace lumora::fuzz

// The body of a fuzz target: libFuzzer calls it for each input, the replay driver for each file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
