// Saturating 64-bit arithmetic for day serials and day counts: a result
// beyond the 64-bit range stops at the nearest limit instead of wrapping.
#ifndef DRAVO_COMMON_SATURATING_H_
#define DRAVO_COMMON_SATURATING_H_

#include <cstdint>
#include <limits>

namespace dravo {

inline int64_t saturating_add(int64_t a, int64_t b) noexcept {
  int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

inline int64_t saturating_mul(int64_t a, int64_t b) noexcept {
  int64_t product;
  if (!__builtin_mul_overflow(a, b, &product)) return product;
  return ((a < 0) != (b < 0)) ? std::numeric_limits<int64_t>::min()
                              : std::numeric_limits<int64_t>::max();
}

// Division rounding toward minus infinity (divisor > 0).
constexpr int64_t floor_div(int64_t a, int64_t divisor) noexcept {
  int64_t q = a / divisor;
  return (a % divisor < 0) ? q - 1 : q;
}

// The remainder that goes with floor_div: 0 to divisor - 1.
constexpr int64_t floor_mod(int64_t a, int64_t divisor) noexcept {
  return a - floor_div(a, divisor) * divisor;
}

}  // namespace dravo

#endif  // DRAVO_COMMON_SATURATING_H_
