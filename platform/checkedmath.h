// Overflow-checked arithmetic for sizes computed from untrusted numbers (file headers).
#pragma once

#include <cstdint>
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

}  // namespace lumora
