// Photo-like JPEGs for the benchmarks (photolike.h).
#include "bench/photolike.h"

#include <algorithm>
#include <cstdint>

#include "image/lmxbitmaps.h"
#include "io/lmformats.h"
#include "io/lmioparams.h"
#include "platform/streams.h"
#include "tools/filldb/photogen.h"

namespace lumora {

namespace {

// Grain of about six levels' standard deviation: the sum of four uniform steps, from a cheap
// generator (a normal distribution over 36 million samples would dominate making the photos).
void add_grain(TLMBitmap& picture, std::uint32_t seed) {
  std::uint32_t state = seed * 2654435761u + 1;
  for (int y = 0; y < picture.Height(); ++y) {
    auto* row = static_cast<std::uint8_t*>(picture.ScanLine(y));
    for (int i = 0; i < picture.Width() * 3; ++i) {
      state = state * 1664525u + 1013904223u;
      const int grain = static_cast<int>((state >> 24) & 15) + static_cast<int>((state >> 16) & 15) +
                        static_cast<int>((state >> 8) & 15) + static_cast<int>(state & 15) - 30;
      row[i] = static_cast<std::uint8_t>(std::clamp(row[i] + grain * 2 / 3, 0, 255));
    }
  }
}

}  // namespace

std::string PhotoLikeJpeg(int index, TSize size) {
  TLMBitmap picture;
  GeneratePhoto(picture, index, 1, size);
  add_grain(picture, static_cast<std::uint32_t>(index));
  TMemoryStream jpeg;
  TIOParams params;
  params.JpegQuality = 90;
  picture.WriteToStream(jpeg, fiJPEG, &params);
  return {reinterpret_cast<const char*>(jpeg.Memory()), static_cast<std::size_t>(jpeg.Size())};
}

}  // namespace lumora
