// Day serials: dates as whole counts of days (Rata Die numbers).
//
// Day 1 is 1 January of year 1 in the proleptic Gregorian calendar and
// consecutive days differ by 1, so the difference of two serials is a number
// of days. A serial of 0 or less stands for "no date"; where a day count
// still needs its year, month and day, they are those of the proleptic
// calendar (serial 0 is 31 December of year 0). Everything is 64-bit so that
// no sum of a serial and a 32-bit day count can overflow.
//
// The conversions are Howard Hinnant's days_from_civil / civil_from_days:
// they count in 400-year eras of 146097 days, with years starting on 1 March
// so that the leap day falls at the end of the year. No tables, no loops.
#ifndef DRAVO_COMMON_DAY_SERIAL_H_
#define DRAVO_COMMON_DAY_SERIAL_H_

#include <cmath>
#include <cstdint>
#include <limits>

namespace dravo {

struct CivilDate {
  int64_t year;
  int32_t month;  // 1 to 12
  int32_t day;    // 1 to 31
};

// The serial of 1 March of year 0, where the counts in years that start on
// 1 March (the leap day ending the year) begin.
inline constexpr int64_t kSerialOfMarchOfYearZero = -305;

constexpr bool is_leap_year(int64_t year) noexcept {
  return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// Days of `year`: 366 in a leap year, else 365.
constexpr int32_t days_in_year(int64_t year) noexcept { return is_leap_year(year) ? 366 : 365; }

// Days of `month` (1 to 12) in `year`; 0 for any other month, in which no
// day can lie.
constexpr int32_t days_in_month(int64_t year, int32_t month) noexcept {
  switch (month) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12: return 31;
    case 4: case 6: case 9: case 11: return 30;
    case 2: return is_leap_year(year) ? 29 : 28;
    default: return 0;
  }
}

// The serial of a calendar date whose month is 1 to 12 and whose day is 1 to
// the days of that month (any year, zero and negative included).
int64_t serial_from_civil(int64_t year, int32_t month, int32_t day) noexcept;

// The calendar date of any serial.
CivilDate civil_from_serial(int64_t serial) noexcept;

// DATE(m, d, y): the serial of month m, day d, year y, carrying overflow
// forward: DATE(2, 30, 2021) is 2 March 2021, a month above 12 carries into
// the next year, and a day or month of 0 or less counts backwards.
int64_t DATE(int64_t month, int64_t day, int64_t year) noexcept;

// A day serial with its calendar date, for the day counts that need the
// parts of dates a call already holds in parts (a stored date is its parts).
struct CalendarDay {
  int64_t serial;
  CivilDate date;
};

// No date: serial 0, whose parts are those of 31 December of year 0.
inline constexpr CalendarDay kNoCalendarDay{0, {0, 12, 31}};

// The parts of any serial, worked out.
inline CalendarDay calendar_day(int64_t serial) noexcept {
  return {serial, civil_from_serial(serial)};
}

// The parts of `serial`, taken from `known` when it lies in the month of
// `known` on or before that day (the days of a month are consecutive: a
// period's capped end beside its last day), else worked out.
inline CivilDate civil_from_serial(int64_t serial, const CalendarDay& known) noexcept {
  if (serial <= known.serial && known.date.day >= 1) {
    // The days back from `known`, exact in unsigned arithmetic for any two
    // serials.
    const uint64_t back = static_cast<uint64_t>(known.serial) - static_cast<uint64_t>(serial);
    if (back < static_cast<uint64_t>(known.date.day)) {
      return {known.date.year, known.date.month, known.date.day - static_cast<int32_t>(back)};
    }
  }
  return civil_from_serial(serial);
}

// A serial held in a real, truncated toward zero; NaN is 0 and values beyond
// the 64-bit range saturate. A zero result is always +0 before conversion.
// Inline: the working variables that hold dates are reals.
inline int64_t serial_from_real(double serial) noexcept {
  if (std::isnan(serial)) return 0;
  if (serial >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (serial <= -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(serial);  // truncates toward zero
}

}  // namespace dravo

#endif  // DRAVO_COMMON_DAY_SERIAL_H_
