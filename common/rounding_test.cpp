#include "common/rounding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>

namespace dravo {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// A rounding that skips its decimal form where it safely can, checked
// against the form it skips: the same result, the sign of a zero included.
// A failure names x; the checks made are counted.
class ShortcutCheck {
 public:
  ShortcutCheck(double (*shortcut)(double), double (*reference)(double))
      : shortcut_(shortcut), reference_(reference) {}
  bool operator()(double x) {
    ++compared;
    const double fast = shortcut_(x);
    const double slow = reference_(x);
    if (fast == slow && std::signbit(fast) == std::signbit(slow)) return true;
    ADD_FAILURE() << "x = " << std::hexfloat << x << std::defaultfloat << " (" << x
                  << "): " << fast << " against " << slow;
    return false;
  }
  long compared = 0;

 private:
  double (*shortcut_)(double);
  double (*reference_)(double);
};

// Any real from 2^min_exponent to below 2^(max_exponent + 1), every mantissa
// equally likely.
double random_real(std::mt19937_64& rng, int min_exponent, int max_exponent) {
  std::uniform_int_distribution<uint64_t> mantissa(0, (uint64_t{1} << 52) - 1);
  std::uniform_int_distribution<int> exponent(min_exponent, max_exponent);
  return std::ldexp(1 + std::ldexp(static_cast<double>(mantissa(rng)), -52), exponent(rng));
}

TEST(Rounding, WholeUnitsHalfAwayFromZeroInDecimal) {
  struct Case { double x; double rounded; };
  for (const Case c : {Case{2.5, 3}, {-2.5, -3}, {0.5, 1}, {-0.5, -1}, {1.5, 2}, {9.5, 10},
                       {1234.5, 1235}, {-1234.5, -1235}, {0.4999, 0}, {4.4999, 4},
                       {2.4, 2}, {-2.6, -3},
                       // The reals just below 4.5 and 0.5 read 4.50000000000000 and
                       // 0.500000000000000 in 15 digits: decimal halves.
                       {4.499999999999999, 5}, {-4.499999999999999, -5},
                       {0.49999999999999994, 1},
                       {0.05, 0}, {5e-324, 0},
                       // 999999999999999.5 reads 1.00000000000000e+15 in 15 digits.
                       {999999999999999.5, 1e15}, {999999999999999.375, 999999999999999},
                       // From 1e15 on the real itself is rounded.
                       {1e15 + 0.5, 1e15 + 1}, {1e15 + 0.25, 1e15}, {-(1e15 + 0.5), -(1e15 + 1)},
                       {1e300, 1e300}, {kInf, kInf}, {-kInf, -kInf}}) {
    EXPECT_EQ(round_to_whole(c.x), c.rounded) << c.x;
  }
}

// Below 1e15 but at 1e14 or more the 15-digit form has no decimals left: it
// is that form, correctly rounded with exact ties to even, that decides.
TEST(Rounding, FifteenDigitFormDecidesFrom1e14) {
  EXPECT_EQ(round_to_whole(1e14 + 0.5), 1e14);
  EXPECT_EQ(round_to_whole(1e14 + 1.5), 1e14 + 2);
  EXPECT_EQ(round_to_whole(1e14 + 0.75), 1e14 + 1);
}

// round_to_whole skips the decimal where x lies clearly away from a half; it
// must agree with the decimal rounding everywhere, above all next to halves.
TEST(Rounding, ShortcutAgreesWithDecimalRounding) {
  std::mt19937_64 rng(2026);
  ShortcutCheck agree(round_to_whole, round_to_whole_in_decimal);
  // Any real from 2^-40 to past 1e15.
  for (int i = 0; i < 200000; ++i) {
    const double x = random_real(rng, -40, 51);
    if (!agree(x) || !agree(-x)) return;
  }
  // Halves of whole numbers of every size, and the reals up to 40 steps
  // and up to a few parts in 1e13 away on either side.
  std::uniform_real_distribution<double> unit(0, 1);
  std::uniform_real_distribution<double> near(-3e-13, 3e-13);
  for (int i = 0; i < 10000; ++i) {
    const double k = std::floor(std::pow(10, unit(rng) * 15));
    const double half = k + 0.5;
    double below = half;
    double above = half;
    for (int step = 0; step < 40; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 2e15);
      if (!agree(below) || !agree(above) || !agree(-below)) return;
    }
    if (!agree(half) || !agree(half + near(rng) * (k + 1)) || !agree(k + 0.4999999999999)) return;
  }
  // Interest as the module works it out: a balance in cents times a rate.
  std::uniform_int_distribution<int64_t> cents(-100000000000, 100000000000);
  std::uniform_real_distribution<double> rate(0, 0.2);
  for (int i = 0; i < 200000; ++i) {
    if (!agree(static_cast<double>(cents(rng)) / 100 * rate(rng))) return;
  }
  EXPECT_GT(agree.compared, 1500000);
}

// round_to_8_decimals skips the printing where x * 1e8 lies clearly away
// from a half; it must agree with the printed form everywhere, above all at
// exact ties (multiples of 2^-9 are halves of a hundred-millionth) and next
// to them.
TEST(Rounding, EightDecimalsShortcutAgreesWithPrinting) {
  std::mt19937_64 rng(2027);
  ShortcutCheck agree(round_to_8_decimals, round_to_8_decimals_in_decimal);
  // Any real from 2^-40 to past 1e7.
  for (int i = 0; i < 200000; ++i) {
    const double x = random_real(rng, -40, 25);
    if (!agree(x) || !agree(-x)) return;
  }
  // Exact ties k * 2^-9 with k odd, and the reals up to 20 steps on either side.
  std::uniform_int_distribution<int64_t> odd(0, int64_t{1} << 40);
  for (int i = 0; i < 20000; ++i) {
    const double tie = std::ldexp(static_cast<double>(2 * odd(rng) + 1), -9 - (i % 8));
    double below = tie;
    double above = tie;
    for (int step = 0; step < 20; ++step) {
      below = std::nextafter(below, 0.0);
      above = std::nextafter(above, 1e300);
      if (!agree(below) || !agree(above) || !agree(-below)) return;
    }
    if (!agree(tie) || !agree(-tie)) return;
  }
  // Rates as the module works them out: a percentage with up to 4 decimals over 100.
  std::uniform_int_distribution<int> percent(0, 10000000);
  for (int i = 0; i < 200000; ++i) {
    if (!agree(static_cast<double>(percent(rng)) / 10000 / 100)) return;
  }
  for (const double x : {0.0, -0.0, 1e7, -1e7, 9999999.999999995, 5e-9, -5e-9}) {
    if (!agree(x)) return;
  }
  EXPECT_GT(agree.compared, 1200000);
}

TEST(Rounding, ZeroResultIsPositive) {
  for (const double x : {-0.3, -0.0, 0.0, -0.49, -1e-300, 0.2}) {
    const double rounded = round_to_whole(x);
    EXPECT_EQ(rounded, 0.0) << x;
    EXPECT_FALSE(std::signbit(rounded)) << x;
  }
}

TEST(Rounding, NaNPassesThrough) {
  EXPECT_TRUE(std::isnan(round_to_whole(std::nan(""))));
  EXPECT_TRUE(std::isnan(round_to_8_decimals(std::nan(""))));
}

TEST(Rounding, EightDecimals) {
  struct Case { double x; double rounded; };
  for (const Case c : {Case{0.125, 0.125}, {0.1, 0.1}, {1.0 / 3, 0.33333333},
                       {-1.0 / 3, -0.33333333}, {2.0 / 3, 0.66666667}, {0.123456789, 0.12345679},
                       {1e-9, 0}, {-1e-9, 0},
                       // Exact ties at the eighth decimal go to the even digit.
                       {0x1p-9, 0.00195312}, {3 * 0x1p-9, 0.00585938},
                       {1e20, 1e20}, {std::numeric_limits<double>::max(),
                                      std::numeric_limits<double>::max()},
                       {kInf, kInf}, {-kInf, -kInf}}) {
    EXPECT_EQ(round_to_8_decimals(c.x), c.rounded) << c.x;
  }
}

TEST(Rounding, TruncateToWholeSaturates) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  struct Case { double x; int32_t whole; };
  for (const Case c : {Case{2.9, 2}, {-2.9, -2}, {-0.5, 0}, {30.0, 30},
                       {2147483646.9, 2147483646}, {2147483647.9, kMax}, {2147483648.0, kMax},
                       {1e300, kMax}, {kInf, kMax}, {-2147483647.9, -2147483647},
                       {-2147483648.9, kMin}, {-1e300, kMin}, {-kInf, kMin},
                       {std::nan(""), 0}}) {
    EXPECT_EQ(truncate_to_whole(c.x), c.whole) << c.x;
  }
}

}  // namespace
}  // namespace dravo
