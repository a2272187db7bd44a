// Turning a decoder's transparency mask (TLMMask) into a bitmap, normally an alpha channel: the
// load dispatcher and the icon reader hand the masks that codecs produce to it.
#include <algorithm>
#include <cstring>

#include "image/lmmask.h"
#include "image/lmxbitmaps.h"

namespace lumora {

using enum TLMPixelFormat;

void TLMBitmap::CopyFromTLMMask(const TLMMask* mask) {
  if (mask) {
    if (!Allocate(mask->Width(), mask->Height(), mask->BitsPerPixel() == 1 ? lm1g : lm8g)) return;
    const TLMAccessScope writeOnly(*this, lmaWrite);
    const auto bytes = static_cast<std::size_t>(std::min(RowLen(), mask->RowLen()));
    for (int y = 0; y < Height(); ++y) {
      const std::uint8_t* from = mask->ScanLine(y);  // null while the mask has no data: all 0
      if (from)
        std::memcpy(ScanLine(y), from, bytes);
      else
        std::memset(ScanLine(y), 0, bytes);
    }
  } else {
    Fill(255);
  }
  const bool full = mask ? mask->Full() : true;
  if (FIsAlpha) SetPixelFormat(lm8g);
  SetFull(full);
  Changed();
}

}  // namespace lumora
