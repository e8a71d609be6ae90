/*
 * Checks the February stretch and the 30/360 count through the overloads that take serials. Dates
 * come from serial_from_civil or as bare serials, so the results also rest on both conversions
 * agreeing.
 */
#include "common/day_count.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/day_serial.h"

namespace dravo {
namespace {

TEST(DayCount, FebruaryRule) {
  struct Case { int64_t serial; int32_t extra; };
  // Only month and day decide: 28 February 2024 gives 30 - 28 = 2 although that month has a 29th.
  for (const Case c : {Case{serial_from_civil(2021, 2, 28), 2},
                       {serial_from_civil(2024, 2, 28), 2},
                       {serial_from_civil(2024, 2, 29), 1},
                       {serial_from_civil(2021, 2, 27), 0},
                       {serial_from_civil(2021, 3, 1), 0},
                       {serial_from_civil(2021, 1, 31), 0},
                       {serial_from_civil(2021, 4, 30), 0},
                       {0, 0},      // 31 December of year 0
                       {-306, 1}}) {  // 29 February of year 0
    EXPECT_EQ(february_extra_days(c.serial), c.extra) << c.serial;
  }
}

TEST(DayCount, Commercial30360) {
  auto d = [](int64_t y, int32_t m, int32_t dd) { return serial_from_civil(y, m, dd); };
  struct Case { int64_t to, from, days; };
  // A later from gives a negative count: (1 - 3) * 30 + (1 - 31) = -90. The last case is 360 - 330
  // - 30 = 0.
  for (const Case c : {Case{d(2021, 3, 31), d(2021, 1, 31), 60},
                       {d(2021, 1, 31), d(2021, 1, 1), 30},   // a 31st counts 31
                       {d(2021, 3, 1), d(2021, 2, 28), 3},
                       {d(2024, 3, 1), d(2024, 2, 29), 2},
                       {d(2022, 1, 15), d(2021, 12, 15), 30},
                       {d(2021, 1, 1), d(2021, 3, 31), -90},
                       {d(2026, 6, 30), d(2021, 6, 30), 1800},
                       {0, 0, 0},
                       {0, -30, 30},   // 31 and 1 December of year 0
                       {1, 0, 0}}) {   // 1 January of year 1 from 31 December of year 0
    EXPECT_EQ(days_30_360(c.to, c.from), c.days) << c.to << " " << c.from;
  }
}

TEST(DayCount, FarSerialsSaturate) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Months and days are added after the years saturate and may pull the count slightly off the
  // limit, hence a bound and not equality.
  EXPECT_GT(days_30_360(kMax, kMin), 9'000'000'000'000'000'000);
  EXPECT_LT(days_30_360(kMin, kMax), -9'000'000'000'000'000'000);
}

}  // namespace
}  // namespace dravo
