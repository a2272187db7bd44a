// TIFF type sizes and rationals from floating values.
#include "io/lmtifftags.h"

#include <algorithm>
#include <cmath>

namespace lumora {

int TiffTypeSize(std::uint16_t type) {
  // The enum has a fixed underlying type, so casting any 16-bit number is well defined; numbers
  // without a case drop out of the switch and reach the final return.
  switch (static_cast<TLMTIFFType>(type)) {
    case TLMTIFFType::ttByte:
    case TLMTIFFType::ttAscii:
    case TLMTIFFType::ttSByte:
    case TLMTIFFType::ttUndefined:
      return 1;
    case TLMTIFFType::ttShort:
    case TLMTIFFType::ttSShort:
      return 2;
    case TLMTIFFType::ttLong:
    case TLMTIFFType::ttSLong:
    case TLMTIFFType::ttFloat:
    case TLMTIFFType::ttIfd:
      return 4;
    case TLMTIFFType::ttRational:
    case TLMTIFFType::ttSRational:
    case TLMTIFFType::ttDouble:
    case TLMTIFFType::ttLong8:
    case TLMTIFFType::ttSLong8:
    case TLMTIFFType::ttIfd8:
      return 8;
  }
  return 0;
}

TLMRational RationalFromDouble(double value) {
  constexpr double kLimit = 2147483648.0;  // terms must stay below 2^31
  if (std::isnan(value)) return {0, 1};
  const std::int32_t sign = value < 0 ? -1 : 1;
  const double a = std::fabs(value);
  // Infinity also equals its own truncation, so it ends here as 2147483647/1.
  if (a == std::trunc(a))  // whole numbers beyond the numerator's range saturate
    return {sign * static_cast<std::int32_t>(std::min(a, kLimit - 1)), 1};
  if (a < 1e-19) return {sign, 999999999};
  if (a > 1e19) return {sign * 999999999, 1};

  double integerPart = std::floor(a);
  if (integerPart >= kLimit) return {sign * static_cast<std::int32_t>(kLimit - 1), 1};
  auto best = TLMRational{static_cast<std::int32_t>(integerPart), 1};
  double remainder = a - integerPart;
  // The denominators of the last two fractions, from which the next one follows. For 0.4 the terms
  // 2 and 2 give the denominators 2 and 2 * 2 + 1 = 5, so the fractions are 1/2 and then 2/5.
  double qBefore = 0, q = 1;
  while (remainder != 0 && std::fabs(a - double(best.Numerator) / best.Denominator) >= 5e-9) {
    const double reciprocal = 1.0 / remainder;
    const double term = std::floor(reciprocal);
    remainder = reciprocal - term;
    const double qNext = term * q + qBefore;
    // The numerator is found by rounding a times the denominator, so no second pair of running
    // values is needed.
    const double p = std::trunc(a * qNext + 0.5);
    // Leaving before best is replaced keeps the last fraction whose terms fit.
    if (qNext >= kLimit || p >= kLimit) break;
    best = {static_cast<std::int32_t>(p), static_cast<std::uint32_t>(qNext)};
    qBefore = q;
    q = qNext;
  }
  best.Numerator *= sign;
  return best;
}

}  // namespace lumora
