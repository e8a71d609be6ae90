#include "common/setting_number.h"

#include <charconv>
#include <limits>

namespace dravo::setting_number_detail {
namespace {

size_t skip_blanks(std::string_view text) noexcept {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return i;
}

}  // namespace

int32_t parse_any_whole(std::string_view text) noexcept {
  size_t i = skip_blanks(text);
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // The magnitude stops growing once past every 32-bit value, so any number
  // of digits saturates without overflow.
  constexpr int64_t kBeyond = int64_t{1} << 32;
  int64_t magnitude = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (magnitude < kBeyond) magnitude = magnitude * 10 + (text[i] - '0');
  }
  const int64_t value = negative ? -magnitude : magnitude;
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

double parse_any_real(std::string_view text) noexcept {
  size_t i = skip_blanks(text);
  // The number is scanned here and only its unsigned digits are converted,
  // since the converter would also take "inf", "nan" and hexadecimal forms,
  // and refuses a leading "+".
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t start = i;
  size_t digits = 0;
  size_t decimals = 0;
  uint64_t mantissa = 0;  // the digits as a whole number, while there are 15 or fewer
  for (; i < text.size() && is_digit(text[i]); ++i) {
    if (++digits <= 15) mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i < text.size() && text[i] == '.') {
    ++i;
    for (; i < text.size() && is_digit(text[i]); ++i, ++decimals) {
      if (++digits <= 15) mantissa = mantissa * 10 + static_cast<uint64_t>(text[i] - '0');
    }
  }
  if (digits == 0) return 0.0;
  const bool exponent = i < text.size() && (text[i] == 'e' || text[i] == 'E');
  if (!exponent && digits <= 15) {
    // Settings hold short numbers such as "12" or "0.5". With 15 digits or
    // fewer the digits are a whole number exact in a real, and so is the
    // power of ten: their quotient, rounded once, is the correctly rounded
    // value of the text, the one from_chars reads.
    static constexpr double kPowersOfTen[16] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const double value = static_cast<double>(mantissa) / kPowersOfTen[decimals];
    return negative ? -value : value;
  }
  if (exponent) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && is_digit(text[j])) {
      while (j < text.size() && is_digit(text[j])) ++j;
      i = j;  // an exponent counts only with its digits
    }
  }
  double value = 0.0;
  const auto read = std::from_chars(text.data() + start, text.data() + i, value);
  if (read.ec != std::errc() || read.ptr != text.data() + i) return 0.0;
  return negative ? -value : value;
}

}  // namespace dravo::setting_number_detail
