// Mirroring an image in place: its columns (left to right) or its rows (top to bottom), together
// with its alpha channel. Works at every storage location and pixel format; a row is moved through
// a buffer of its own, so file-backed images never hold two row views at once.
#pragma once

#include <cstdint>

namespace lumora {

class TLMBitmap;

// Values are stored by callers that pass directions around as numbers: keep the order.
enum class TLMFlipDirection : std::uint8_t {
  fdHorizontal,  // left to right: column x becomes column width - 1 - x
  fdVertical,    // top to bottom: row y becomes row height - 1 - y
};
static_assert(static_cast<int>(TLMFlipDirection::fdVertical) == 1);

void FlipBitmap(TLMBitmap& bitmap, TLMFlipDirection direction);

}  // namespace lumora
