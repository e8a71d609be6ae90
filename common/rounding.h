// Rounding of amounts and conversions of reals to whole numbers.
#ifndef DRAVO_COMMON_ROUNDING_H_
#define DRAVO_COMMON_ROUNDING_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace dravo {

// ROUND to whole units, in decimal: for |x| < 1e15, x is first written with
// 15 significant digits (correctly rounded, as printf "%.15g" does) and that
// decimal is rounded half away from zero; for larger |x|, x itself is rounded
// half away from zero. So a product that is a half in decimal is rounded as a
// half even when its binary value lies just below it (4.499999999999999 -> 5).
// NaN and infinities pass through; a zero result is +0.
//
// x written with 15 significant digits differs from x by at most half a
// unit of the 15th digit, which is at most |x| * 5e-15. When the fraction of
// |x| lies farther than that from a half, the written decimal lies on the
// same side of every half as x, so it rounds to the whole number nearest to
// x, with no need to write it: that is most amounts, and the test is done
// inline. Below 1e15 the whole part fits 64 bits and the fraction, and its
// distance from a half, are exact; 6e-15 leaves room for the rounding of the
// product.
double round_to_whole_in_decimal(double x) noexcept;

inline double round_to_whole(double x) noexcept {
  const double magnitude = std::fabs(x);
  if (!(magnitude < 1e15)) return round_to_whole_in_decimal(x);  // also NaN and infinities
  const double whole = static_cast<double>(static_cast<int64_t>(magnitude));
  const double fraction = magnitude - whole;
  if (!(std::fabs(fraction - 0.5) > magnitude * 6e-15)) return round_to_whole_in_decimal(x);
  const double rounded = fraction > 0.5 ? whole + 1 : whole;
  // Adding +0 turns a -0 into +0 and leaves every other value as it is: a
  // zero result is +0, whatever the sign of x, with no test of its own.
  return (x < 0 ? -rounded : rounded) + 0.0;
}

// The real read back from x printed with exactly 8 decimals (correctly
// rounded, as printf "%.8f" does, an exact tie to the even digit). NaN and
// infinities pass through.
double round_to_8_decimals_in_decimal(double x) noexcept;

// The same. For |x| below 1e7 (a rate as a fraction) the count of
// hundred-millionths x * 1e8 lies below 2^53, so its whole part and fraction
// are exact, and it differs from the exact count by at most |x| * 1.2e-8 (half
// a unit in its last place). When its fraction lies farther than that from a
// half, the printed decimal is that count rounded to the nearest whole
// number, r, and reading "r / 10^8" back gives the real nearest to it, which
// is what the division r / 1e8 of two exact reals gives: no need to print.
inline double round_to_8_decimals(double x) noexcept {
  const double magnitude = std::fabs(x);
  if (!(magnitude < 1e7)) return round_to_8_decimals_in_decimal(x);  // also NaN and infinities
  const double count = magnitude * 1e8;
  const double whole = static_cast<double>(static_cast<int64_t>(count));
  const double fraction = count - whole;
  if (!(std::fabs(fraction - 0.5) > count * 1e-15)) return round_to_8_decimals_in_decimal(x);
  const double rounded = fraction > 0.5 ? whole + 1 : whole;
  return std::copysign(rounded / 1e8, x);  // "-0.00000000" reads back as -0
}

// A real truncated toward zero to a signed 32-bit whole number, saturating at
// the limits; NaN is 0.
inline int32_t truncate_to_whole(double x) noexcept {
  if (std::isnan(x)) return 0;
  if (x >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (x <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(x);  // truncates toward zero, within range
}

}  // namespace dravo

#endif  // DRAVO_COMMON_ROUNDING_H_
