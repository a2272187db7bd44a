// Overflow-checked arithmetic for sizes computed from untrusted numbers (file headers).
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>

namespace lumora {

// a × b, or nothing when either is negative or the product does not fit in 63 bits.
inline std::optional<std::int64_t> CheckedMul(std::int64_t a, std::int64_t b) {
  std::int64_t product = 0;
  if (a < 0 || b < 0 || __builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

inline std::optional<std::int64_t> CheckedMul(std::int64_t a, std::int64_t b, std::int64_t c) {
  const auto ab = CheckedMul(a, b);
  return ab ? CheckedMul(*ab, c) : std::nullopt;
}

// value clamped into the int range: coordinates worked out in 64 bits going back to int.
inline int SaturatedInt(std::int64_t value) {
  return static_cast<int>(
      std::clamp<std::int64_t>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace lumora
