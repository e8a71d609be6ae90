/*
 * Checks the calendar rules, the conversions between serials and dates, and the carrying and
 * saturation of DATE. Fixed tables pin known values, while a long walk compares both conversions
 * with a calendar counted by hand. The shortcut that reads a date off a nearby known day is held
 * against the full conversion. Serials at the 64-bit limits show that no step overflows into an
 * impossible date.
 */
#include "common/day_serial.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravo {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(DaySerial, LeapYears) {
  struct Case { int64_t year; bool leap; };
  // Negative years work because only a zero remainder matters: -100 % 100 is 0 but -100 % 400 is
  // -100, so -100 is no leap year.
  for (const Case c : {Case{2024, true}, {2023, false}, {1900, false}, {2000, true},
                       {2100, false}, {0, true}, {-4, true}, {-100, false}, {-400, true}}) {
    EXPECT_EQ(is_leap_year(c.year), c.leap) << c.year;
    // The days of the year, as the calendar counts them from 1 January to 31 December.
    EXPECT_EQ(days_in_year(c.year), DATE(12, 31, c.year) - DATE(1, 1, c.year) + 1) << c.year;
    EXPECT_EQ(days_in_year(c.year), c.leap ? 366 : 365) << c.year;
  }
}

// The parts of a serial taken from a day at hand are those worked out, for
// days of its month, of the months around it, and no date.
TEST(DaySerial, PartsOfADayAtHand) {
  auto same = [](const CivilDate& a, const CivilDate& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day;
  };
  const CalendarDay end = calendar_day(serial_from_civil(2026, 2, 28));
  EXPECT_TRUE(same(civil_from_serial(end.serial, end), CivilDate{2026, 2, 28}));
  // Two days after the known day, so the shortcut does not apply and the date is worked out across
  // the month's end.
  EXPECT_TRUE(same(civil_from_serial(end.serial + 2, end), CivilDate{2026, 3, 2}));
  EXPECT_TRUE(same(civil_from_serial(0, end), CivilDate{0, 12, 31}));
  // The three stretches of 800 days cross from year 0 into year 1 and take in the leap days of
  // 2000 and 2024.
  for (const int64_t first : {int64_t{-40}, serial_from_civil(1999, 12, 1), serial_from_civil(2024, 1, 1)}) {
    for (int64_t serial = first; serial < first + 800; ++serial) {
      const CalendarDay known = calendar_day(serial);
      // No month is longer than 31 days, so 35 back always leaves the month of the known day, and
      // the positive offsets lie after it. With the 31st known, 30 back is still read off as the
      // 1st, while 31 back must be worked out.
      for (int64_t offset = -35; offset <= 3; ++offset) {
        EXPECT_TRUE(same(civil_from_serial(serial + offset, known), civil_from_serial(serial + offset)))
            << serial << " " << offset;
      }
    }
  }
  // The parts of no date serve as a known day too: 3 back from 31 December is 28 December of year
  // 0.
  EXPECT_TRUE(same(civil_from_serial(-3, kNoCalendarDay), civil_from_serial(-3)));
  // The distance from the lowest serial to the known day exceeds a signed 64-bit number; taken
  // unsigned it stays huge and cannot pass for a day of the month.
  for (const int64_t far : {std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max()}) {
    EXPECT_TRUE(same(civil_from_serial(far, end), civil_from_serial(far))) << far;
  }
  // The constant's parts are written out by hand, so they must match what the conversion gives for
  // serial 0.
  EXPECT_TRUE(same(kNoCalendarDay.date, civil_from_serial(0)));
  EXPECT_EQ(kNoCalendarDay.serial, 0);
}

TEST(DaySerial, DaysInMonth) {
  struct Case { int64_t year; int32_t month; int32_t days; };
  // 1900 and 2000 separate the century rule from the 400-year rule; months 0 and 13 have no days.
  for (const Case c : {Case{2021, 1, 31}, {2021, 2, 28}, {2024, 2, 29}, {1900, 2, 28},
                       {2000, 2, 29}, {2021, 4, 30}, {2021, 11, 30}, {2021, 12, 31},
                       {2021, 0, 0}, {2021, 13, 0}}) {
    EXPECT_EQ(days_in_month(c.year, c.month), c.days) << c.year << "-" << c.month;
  }
}

// Known Rata Die numbers, both ways.
TEST(DaySerial, KnownSerials) {
  struct Case { int64_t serial; int64_t year; int32_t month; int32_t day; };
  // Year 0 is a leap year of 366 days, serials -365 to 0. Its 29 February and 1 March lie on
  // either side of the point where the March-based eras begin.
  for (const Case c : {Case{1, 1, 1, 1},
                       {719163, 1970, 1, 1},
                       {730119, 1999, 12, 31},
                       {730120, 2000, 1, 1},
                       {730179, 2000, 2, 29},
                       {730180, 2000, 3, 1},
                       {0, 0, 12, 31},
                       {-305, 0, 3, 1},
                       {-306, 0, 2, 29},
                       {-365, 0, 1, 1},
                       {-366, -1, 12, 31}}) {
    EXPECT_EQ(serial_from_civil(c.year, c.month, c.day), c.serial) << c.serial;
    const CivilDate date = civil_from_serial(c.serial);
    EXPECT_EQ(date.year, c.year) << c.serial;
    EXPECT_EQ(date.month, c.month) << c.serial;
    EXPECT_EQ(date.day, c.day) << c.serial;
  }
}

// Walks the calendar a day at a time over several 400-year eras on both sides
// of serial 0: each serial must be the day after the one before it.
// Day by day from year -800 to 10400: across eras, across year 1 and year
// 9999, where dates are found by two different ways.
TEST(DaySerial, ConsecutiveDaysAcrossEras) {
  int64_t year = -800, month = 1, day = 1;
  int64_t serial = serial_from_civil(year, 1, 1);
  // The serial moves on in the loop header and the date at the end of the body, so the two stay in
  // step. The walk covers 28 eras, about 4.1 million days; ASSERT ends it at the first mismatch
  // instead of reporting one for each later day.
  for (; year < 10400; ++serial) {
    const CivilDate date = civil_from_serial(serial);
    ASSERT_EQ(date.year, year) << serial;
    ASSERT_EQ(date.month, month) << serial;
    ASSERT_EQ(date.day, day) << serial;
    ASSERT_EQ(serial_from_civil(year, static_cast<int32_t>(month), static_cast<int32_t>(day)),
              serial);
    // Leap years and month lengths are spelled out again here, so the expected date does not
    // depend on the functions under test.
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    const int64_t month_days = month == 2 ? (leap ? 29 : 28)
                               : (month == 4 || month == 6 || month == 9 || month == 11) ? 30
                                                                                         : 31;
    if (++day > month_days) {
      day = 1;
      if (++month > 12) {
        month = 1;
        ++year;
      }
    }
  }
}

TEST(DaySerial, ExtremeSerialsGiveValidDates) {
  // Moving the highest serials by the 305 days to March before splitting off the era would
  // overflow.
  for (const int64_t serial : {kMax, kMin, kMax - 1, kMin + 1}) {
    const CivilDate date = civil_from_serial(serial);
    EXPECT_GE(date.month, 1);
    EXPECT_LE(date.month, 12);
    EXPECT_GE(date.day, 1);
    EXPECT_LE(date.day, days_in_month(date.year, date.month));
  }
  // 2^63 days over 365.2425 days a year is about 2.525e16 years.
  EXPECT_GT(civil_from_serial(kMax).year, 25'000'000'000'000'000);
  EXPECT_LT(civil_from_serial(kMin).year, -25'000'000'000'000'000);
}

TEST(DaySerial, DateCarriesOverflow) {
  struct Case { int64_t month, day, year; int64_t year_is; int32_t month_is, day_is; };
  // Day 0 is the day before the 1st, so 3/0/2024 is 29 February. Month -11 floors to one year back
  // and leaves month 1: January 2020.
  for (const Case c : {Case{2, 30, 2021, 2021, 3, 2},
                       {2, 29, 2021, 2021, 3, 1},
                       {2, 29, 2024, 2024, 2, 29},
                       {2, 29, 1900, 1900, 3, 1},
                       {2, 30, 2000, 2000, 3, 1},
                       {12, 32, 2021, 2022, 1, 1},
                       {13, 1, 2021, 2022, 1, 1},
                       {25, 1, 2020, 2022, 1, 1},
                       {0, 1, 2021, 2020, 12, 1},
                       {-11, 1, 2021, 2020, 1, 1},
                       {1, 0, 2021, 2020, 12, 31},
                       {3, 0, 2024, 2024, 2, 29},
                       {3, -1, 2021, 2021, 2, 27},
                       {1, 366, 2024, 2024, 12, 31},
                       {1, 367, 2024, 2025, 1, 1}}) {
    EXPECT_EQ(DATE(c.month, c.day, c.year), serial_from_civil(c.year_is, c.month_is, c.day_is))
        << c.month << "/" << c.day << "/" << c.year;
  }
}

TEST(DaySerial, DateSaturatesAtTheLimits) {
  EXPECT_EQ(DATE(kMax, kMax, kMax), kMax);
  EXPECT_EQ(DATE(kMin, kMin, kMin), kMin);
  EXPECT_EQ(DATE(1, kMax, 2021), kMax);
  // The days before 1 January 2021 are positive, so this sum stays in range and must be exact. For
  // year 0 below they are negative, and the sum stops at the limit.
  EXPECT_EQ(DATE(1, kMin, 2021), kMin + 737790);  // 1 January 2021 is 737791
  EXPECT_EQ(DATE(1, kMin, 0), kMin);
}

TEST(DaySerial, SerialFromRealTruncatesTowardZero) {
  struct Case { double real; int64_t serial; };
  // The highest 64-bit number has no exact double, so 2^63 is the first real too large and must be
  // caught before the cast, which is undefined out of range. -2^63 is exactly the lowest serial.
  for (const Case c : {Case{730179.999, 730179}, {3.9, 3}, {-3.9, -3}, {-0.5, 0}, {0.0, 0},
                       {std::nan(""), 0}, {1e300, kMax}, {-1e300, kMin}, {0x1p63, kMax},
                       {-0x1p63, kMin}, {std::numeric_limits<double>::infinity(), kMax},
                       {-std::numeric_limits<double>::infinity(), kMin}}) {
    EXPECT_EQ(serial_from_real(c.real), c.serial) << c.real;
  }
}

}  // namespace
}  // namespace dravo
