// Rounding of amounts and conversions of reals to whole numbers.
#ifndef DRAVO_COMMON_ROUNDING_H_
#define DRAVO_COMMON_ROUNDING_H_

#include <cstdint>

namespace dravo {

// ROUND to whole units, in decimal: for |x| < 1e15, x is first written with
// 15 significant digits (correctly rounded, as printf "%.15g" does) and that
// decimal is rounded half away from zero; for larger |x|, x itself is rounded
// half away from zero. So a product that is a half in decimal is rounded as a
// half even when its binary value lies just below it (4.499999999999999 -> 5).
// NaN and infinities pass through; a zero result is +0.
double round_to_whole(double x) noexcept;

// The same rounding, always through the written 15-digit decimal. Where |x|
// lies clearly away from a half, round_to_whole skips the writing; its
// result must be this one for every x.
double round_to_whole_in_decimal(double x) noexcept;

// The real read back from x printed with exactly 8 decimals (correctly
// rounded, as printf "%.8f" does). NaN and infinities pass through.
double round_to_8_decimals(double x) noexcept;

// A real truncated toward zero to a signed 32-bit whole number, saturating at
// the limits; NaN is 0.
int32_t truncate_to_whole(double x) noexcept;

}  // namespace dravo

#endif  // DRAVO_COMMON_ROUNDING_H_
