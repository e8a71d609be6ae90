// Settings texts converted to numbers.
//
// The host hands every setting as a text. Leading blanks (the space alone; a
// tab stops the number) are skipped and the rest of the text after the
// number is ignored, so "  12abc" reads 12, and "12", a NUL and "3" reads 12
// as the text cut at its NUL does. A text that holds no number reads 0.
#ifndef DRAVO_COMMON_SETTING_NUMBER_H_
#define DRAVO_COMMON_SETTING_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace dravo {

namespace setting_number_detail {
int32_t parse_any_whole(std::string_view text) noexcept;
double parse_any_real(std::string_view text) noexcept;
constexpr bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }
}  // namespace setting_number_detail

// The settings of a call are read on every call, and most hold one digit
// (the switches) or two ("12"): those are read here, inline; the rest by the
// full reading.

// An optional "+" or "-", then decimal digits up to the first other byte.
// Saturates at the signed 32-bit limits.
inline int32_t parse_whole(std::string_view text) noexcept {
  using setting_number_detail::is_digit;
  if (text.size() == 1 && is_digit(text[0])) return text[0] - '0';
  return setting_number_detail::parse_any_whole(text);
}

// A trace switch: the whole number's low byte (value & 0xFF), so "256" is
// off and "257" is on.
inline uint8_t parse_switch(std::string_view text) noexcept {
  return static_cast<uint8_t>(parse_whole(text) & 0xFF);
}

// An optional sign, digits with an optional "." and fraction (at least one
// digit in all), and an optional exponent ("e" or "E", an optional sign and
// digits; "1e" reads 1). "inf", "nan", hexadecimal forms and numbers beyond
// the range of a real read 0.
inline double parse_real(std::string_view text) noexcept {
  using setting_number_detail::is_digit;
  if (text.size() == 1 && is_digit(text[0])) return text[0] - '0';
  if (text.size() == 2 && is_digit(text[0]) && is_digit(text[1])) {
    return (text[0] - '0') * 10 + (text[1] - '0');
  }
  return setting_number_detail::parse_any_real(text);
}

}  // namespace dravo

#endif  // DRAVO_COMMON_SETTING_NUMBER_H_
