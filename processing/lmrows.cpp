// Row conversions shared by the resampling passes.
#include "processing/lmrows.h"

#include <cstring>

namespace lumora {

void ExpandBitsToGray(const std::uint8_t* bits, int width, std::uint8_t* gray) {
  int x = 0;
  for (; x + 8 <= width; x += 8) {
    const unsigned byte = bits[x >> 3];
    for (int b = 0; b < 8; ++b) gray[x + b] = (byte & (0x80u >> b)) ? 255 : 0;
  }
  for (; x < width; ++x) gray[x] = (bits[x >> 3] & (0x80u >> (x & 7))) ? 255 : 0;
}

void GrayToBGR(const std::uint8_t* gray, int width, std::uint8_t* bgr) {
  for (int x = 0; x < width; ++x, bgr += 3) bgr[0] = bgr[1] = bgr[2] = gray[x];
}

void BGRToBGRX(const std::uint8_t* bgr, int width, std::uint8_t* bgrx) {
  // Four bytes at a time, the fourth (the next pixel's blue) masked off; the last pixel alone, so
  // that nothing past the row is read.
  int x = 0;
  for (; x + 1 < width; ++x, bgr += 3, bgrx += 4) {
    std::uint32_t pixel;
    std::memcpy(&pixel, bgr, 4);
    pixel &= 0x00FFFFFFu;  // little-endian: the fourth byte is the high one
    std::memcpy(bgrx, &pixel, 4);
  }
  if (x < width) {
    bgrx[0] = bgr[0];
    bgrx[1] = bgr[1];
    bgrx[2] = bgr[2];
    bgrx[3] = 0;
  }
}

}  // namespace lumora
