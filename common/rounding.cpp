#include "common/rounding.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

namespace dravo {
namespace {

constexpr int kSignificantDigits = 15;

// Rounds |x| (0 < |x| < 1e15) to a whole number in decimal: the 15 significant
// digits d0.d1...d14 times 10^e are cut after the units digit, and a first cut
// digit of 5 or more rounds the magnitude up.
int64_t round_decimal_magnitude(double x) noexcept {
  char text[48];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::scientific,
                                     kSignificantDigits - 1);
  if (written.ec != std::errc()) return 0;  // cannot happen: the buffer is large enough
  const char* p = text;
  if (*p == '-') ++p;
  char digits[kSignificantDigits];
  int count = 0;
  for (; p < written.ptr && *p != 'e'; ++p) {
    if (*p != '.' && count < kSignificantDigits) digits[count++] = *p;
  }
  if (p == written.ptr) return 0;
  ++p;  // 'e'
  const bool negative_exponent = *p == '-';
  ++p;  // the exponent's sign is always written
  int exponent = 0;
  for (; p < written.ptr; ++p) exponent = exponent * 10 + (*p - '0');
  if (negative_exponent) exponent = -exponent;

  // Units digit at index `exponent`; |x| < 1e15 rounds to at most 1e15, so the
  // exponent is at most 15 and the whole part fits easily.
  if (exponent < -1) return 0;
  if (exponent == -1) return digits[0] >= '5' ? 1 : 0;
  int64_t whole = 0;
  for (int i = 0; i <= exponent; ++i) whole = whole * 10 + (i < count ? digits[i] - '0' : 0);
  if (exponent + 1 < count && digits[exponent + 1] >= '5') ++whole;
  return whole;
}

}  // namespace

double round_to_whole_in_decimal(double x) noexcept {
  if (!std::isfinite(x)) return x;
  if (std::fabs(x) >= 1e15) return std::round(x);
  const int64_t magnitude = round_decimal_magnitude(x);
  if (magnitude == 0) return 0.0;  // +0, whatever the sign of x
  const double rounded = static_cast<double>(magnitude);  // below 2^53: exact
  return x < 0 ? -rounded : rounded;
}

double round_to_8_decimals_in_decimal(double x) noexcept {
  if (!std::isfinite(x)) return x;
  // The largest real prints as 309 digits, a point and 8 decimals.
  char text[std::numeric_limits<double>::max_exponent10 + 24];
  const auto written = std::to_chars(text, text + sizeof text, x, std::chars_format::fixed, 8);
  if (written.ec != std::errc()) return x;  // cannot happen: the buffer is large enough
  double value = x;
  std::from_chars(text, written.ptr, value, std::chars_format::fixed);
  return value;
}

}  // namespace dravo
