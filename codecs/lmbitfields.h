// A colour or alpha component stored as a bit field of a 16- or 32-bit pixel (the bit-field masks
// of device-independent bitmaps, the 5-5-5 and 5-6-5 layouts of other formats).
//
// A field is given by its mask. Its value is moved down to bit 0 and scaled to 8 bits by shifting:
// a 5-bit value v reads v × 8, an 8-bit field reads as stored and a wider field keeps its top
// 8 bits. The field spans from the mask's lowest to its highest set bit (bits cleared inside that
// span read as 0). An empty mask reads 0.
#pragma once

#include <bit>
#include <cstdint>

namespace lumora {

class TLMBitField {
public:
  constexpr TLMBitField() = default;
  constexpr explicit TLMBitField(std::uint32_t mask)
      : FMask(mask),
        FShift(mask == 0 ? 0 : std::countr_zero(mask)),
        FWidth(mask == 0 ? 0 : 32 - std::countl_zero(mask) - std::countr_zero(mask)) {}

  constexpr std::uint32_t Mask() const { return FMask; }
  constexpr bool Empty() const { return FMask == 0; }

  constexpr std::uint8_t Extract(std::uint32_t pixel) const {
    const std::uint32_t value = (pixel & FMask) >> FShift;
    return static_cast<std::uint8_t>(FWidth <= 8 ? value << (8 - FWidth) : value >> (FWidth - 8));
  }

private:
  std::uint32_t FMask = 0;
  int FShift = 0;
  int FWidth = 0;
};

static_assert(TLMBitField(0x7C00).Extract(0x7C00) == 0xF8);  // 5 bits: v × 8
static_assert(TLMBitField(0x001F).Extract(0x0001) == 0x08);
static_assert(TLMBitField(0x0000FF00).Extract(0x1234AB00) == 0xAB);
static_assert(TLMBitField(0x3FF00000).Extract(0x3FF00000) == 0xFF);  // 10 bits: the top 8
static_assert(TLMBitField().Extract(0xFFFFFFFF) == 0);

}  // namespace lumora
