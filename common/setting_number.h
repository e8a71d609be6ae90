// Settings texts converted to numbers.
//
// The host hands every setting as a text. Leading blanks (the space alone; a
// tab stops the number) are skipped and the rest of the text after the
// number is ignored, so "  12abc" reads 12. A text that holds no number reads
// 0.
#ifndef DRAVO_COMMON_SETTING_NUMBER_H_
#define DRAVO_COMMON_SETTING_NUMBER_H_

#include <cstdint>
#include <string_view>

namespace dravo {

// An optional "+" or "-", then decimal digits up to the first other byte.
// Saturates at the signed 32-bit limits.
int32_t parse_whole(std::string_view text) noexcept;

// A trace switch: the whole number's low byte (value & 0xFF), so "256" is
// off and "257" is on.
uint8_t parse_switch(std::string_view text) noexcept;

// An optional sign, digits with an optional "." and fraction (at least one
// digit in all), and an optional exponent ("e" or "E", an optional sign and
// digits; "1e" reads 1). "inf", "nan", hexadecimal forms and numbers beyond
// the range of a real read 0.
double parse_real(std::string_view text) noexcept;

}  // namespace dravo

#endif  // DRAVO_COMMON_SETTING_NUMBER_H_
