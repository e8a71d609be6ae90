/*
 * Checks the conversion of setting texts to whole numbers, switch bytes and reals against fixed
 * tables, against the same text cut at its NUL, and against the standard library's own
 * conversions. One-digit texts, and two-digit ones for reals, take the inline branches of the
 * header; the rest go through the full reading, so the tables mix both lengths. The tests share no
 * state.
 */
#include "common/setting_number.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>

namespace dravo {
namespace {

TEST(SettingNumber, Whole) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case { std::string_view text; int32_t value; };
  // The 26-digit texts pass the 64-bit range, yet the magnitude stops at 9999999999, the first
  // value past 2^32, and is then clamped. The one-byte texts "/" and ":" are the neighbours of "0"
  // and "9" and must miss the inline branch.
  for (const Case& c : {Case{"  12abc", 12}, {"+7", 7}, {"-7", -7}, {"-000012", -12},
                        {"1.9", 1}, {"", 0}, {"abc", 0}, {"   ", 0}, {"\t5", 0}, {"- 5", 0},
                        {"+-3", 0}, {"2147483647", kMax}, {"2147483648", kMax},
                        {"-2147483648", kMin}, {"-2147483649", kMin},
                        {"99999999999999999999999999", kMax},
                        {"-99999999999999999999999999", kMin}, {"0", 0}, {"9", 9},
                        {"x", 0}, {" ", 0}, {"-", 0}, {"/", 0}, {":", 0}}) {
    EXPECT_EQ(parse_whole(c.text), c.value) << c.text;
  }
}

// The host's texts are read as numbers without being cut at a NUL first: a
// NUL ends the number as the end of the text would.
TEST(SettingNumber, NulEndsTheNumber) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the bytes after the NUL, and the split literals keep a following digit out
  // of the octal escape: "\03" would be one byte.
  for (const std::string_view text : {"12\0" "3"sv, "1\0" "5"sv, "7\0"sv, "\0" "9"sv,
                                      " -4\0" "2"sv, "1.5\0" "e3"sv, "2.\0" "5"sv, "1e\0" "2"sv,
                                      "1e2\0" "1"sv, "0.125\0"sv}) {
    const std::string_view cut = text.substr(0, text.find('\0'));
    EXPECT_EQ(parse_whole(text), parse_whole(cut)) << cut;
    EXPECT_EQ(parse_switch(text), parse_switch(cut)) << cut;
    EXPECT_EQ(parse_real(text), parse_real(cut)) << cut;
  }
  // Fixed values, since the comparisons above would also hold if both readings were wrong alike:
  // reading past the NUL would give 1500 here.
  EXPECT_EQ(parse_real("1.5\0" "e3"sv), 1.5);
  EXPECT_EQ(parse_whole("12\0" "3"sv), 12);
}

TEST(SettingNumber, SwitchKeepsTheLowByte) {
  struct Case { std::string_view text; uint8_t value; };
  // "-1" gives 255 because the low byte of -1 has all its bits set.
  for (const Case& c : {Case{"0", 0}, {"1", 1}, {"255", 255}, {"256", 0}, {"257", 1},
                        {"-1", 255}, {"S", 0}, {" 1", 1}}) {
    EXPECT_EQ(parse_switch(c.text), c.value) << c.text;
  }
}

TEST(SettingNumber, Real) {
  struct Case { std::string_view text; double value; };
  // An exponent without digits is dropped, so "1e 2" keeps its 1, while "0x1A" stops at the "x"
  // after reading 0.
  for (const Case& c : {Case{"12", 12}, {"  12abc", 12}, {"5.", 5}, {".5", 0.5}, {"-.5", -0.5},
                        {"+3", 3}, {"-2.5x", -2.5}, {"12.5%", 12.5}, {"1e2", 100},
                        {"1E-2", 0.01}, {"1.5e3", 1500}, {"+.5e1", 5}, {"1e", 1}, {"1e+", 1},
                        {"2E-x", 2}, {"1e 2", 1},
                        // No number.
                        {"", 0}, {".", 0}, {"-", 0}, {"e5", 0}, {"+-1", 0}, {"\t1", 0},
                        {"inf", 0}, {"-inf", 0}, {"infinity", 0}, {"nan", 0},
                        {"0x1A", 0}, {"0x1p3", 0},
                        // Beyond the range of a real.
                        {"1e999", 0}, {"-1e999", 0}, {"1e-400", 0}}) {
    EXPECT_EQ(parse_real(c.text), c.value) << c.text;
  }
}

// Short numbers are read without the converter; they must read as it reads
// them, to the last bit, whatever their digits and decimals.
TEST(SettingNumber, ShortRealsReadAsTheConverterReadsThem) {
  std::mt19937_64 rng(7);
  // Up to 17 digits, so that both sides of the 15-digit limit of the quotient path are compared.
  std::uniform_int_distribution<int> length(1, 17);
  std::uniform_int_distribution<int> digit(0, 9);
  for (int n = 0; n < 200000; ++n) {
    std::string digits;
    const int count = length(rng);
    for (int d = 0; d < count; ++d) digits += static_cast<char>('0' + digit(rng));
    // The point may fall at either end, giving forms such as ".123" and "123.".
    const size_t point = std::uniform_int_distribution<size_t>(0, digits.size())(rng);
    const std::string text = digits.substr(0, point) + "." + digits.substr(point);
    double expected = 0;
    std::from_chars(text.data(), text.data() + text.size(), expected);
    const double read = parse_real(text);
    ASSERT_EQ(read, expected) << text;
    ASSERT_EQ(parse_real("-" + text), -expected) << text;
    // Without a point, one or two digits reach the inline branches.
    ASSERT_EQ(parse_real(digits), std::stod(digits)) << digits;
  }
}

}  // namespace
}  // namespace dravo
