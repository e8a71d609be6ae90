#include "common/day_serial.h"

#include "common/saturating.h"

namespace dravo {
namespace {

constexpr int64_t kDaysPerEra = 146097;  // 400 Gregorian years
// The March-based eras below begin on 1 March of year 0.
constexpr int64_t kMarchOfYearZero = kSerialOfMarchOfYearZero;

}  // namespace

int64_t serial_from_civil(int64_t year, int32_t month, int32_t day) noexcept {
  // Split the year into era and year of era first, and only then move January
  // and February into the previous March-based year, so that no year overflows.
  int64_t era = floor_div(year, 400);
  int64_t year_of_era = year % 400;
  if (year_of_era < 0) year_of_era += 400;
  if (month <= 2 && --year_of_era < 0) {
    year_of_era += 400;
    --era;
  }
  const int64_t shifted_month = month > 2 ? month - 3 : month + 9;  // March is 0
  const int64_t day_of_year = (153 * shifted_month + 2) / 5 + day - 1;
  const int64_t day_of_era =
      year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return saturating_add(saturating_mul(era, kDaysPerEra), day_of_era + kMarchOfYearZero);
}

namespace {

// The dates of years 1 to 9999, by 32-bit arithmetic in which every
// division by a constant is a multiplication and a shift: the serial is
// counted from 1 March of year -400, so that it stays positive; centuries
// and years of 365 days and a quarter, then the day of the March-based year,
// are each found by one multiplication.
constexpr int64_t kFastFirst = 1;        // 1 January of year 1
constexpr int64_t kFastLast = 3652059;   // 31 December of year 9999

CivilDate civil_of_common_serial(int64_t serial) noexcept {
  const uint32_t n = static_cast<uint32_t>(serial - kMarchOfYearZero + kDaysPerEra);
  const uint32_t n1 = 4 * n + 3;
  const uint32_t century = n1 / 146097;
  const uint32_t day_of_century = n1 % 146097 / 4;
  const uint32_t n2 = 4 * day_of_century + 3;
  const uint64_t p2 = uint64_t{2939745} * n2;
  const uint32_t year_of_century = static_cast<uint32_t>(p2 >> 32);
  const uint32_t day_of_year = static_cast<uint32_t>(p2) / 2939745 / 4;
  const uint32_t n3 = 2141 * day_of_year + 197913;
  const uint32_t shifted_month = n3 >> 16;  // March is 3, ..., February 14
  const uint32_t day = (n3 & 0xFFFF) / 2141 + 1;
  const bool january_or_february = day_of_year >= 306;
  const int64_t year =
      int64_t{100} * century + year_of_century - 400 + (january_or_february ? 1 : 0);
  return {year, static_cast<int32_t>(january_or_february ? shifted_month - 12 : shifted_month),
          static_cast<int32_t>(day)};
}

}  // namespace

CivilDate civil_from_serial(int64_t serial) noexcept {
  if (serial >= kFastFirst && serial <= kFastLast) return civil_of_common_serial(serial);
  // Era and remainder of the serial taken before the shift to March, so that
  // no serial overflows; the shift then moves at most one era on.
  int64_t era = floor_div(serial, kDaysPerEra);
  int64_t remainder = serial % kDaysPerEra;
  if (remainder < 0) remainder += kDaysPerEra;
  int64_t day_of_era = remainder - kMarchOfYearZero;
  if (day_of_era >= kDaysPerEra) {
    day_of_era -= kDaysPerEra;
    ++era;
  }
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t shifted_month = (5 * day_of_year + 2) / 153;
  const int32_t day = static_cast<int32_t>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
  const int32_t month = static_cast<int32_t>(shifted_month < 10 ? shifted_month + 3
                                                                : shifted_month - 9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return {year, month, day};
}

int64_t DATE(int64_t month, int64_t day, int64_t year) noexcept {
  // Months beyond 1 to 12 move whole years; month 0 is December before.
  int64_t years_on = floor_div(month, 12);
  int64_t month_of_year = month % 12;
  if (month_of_year < 0) month_of_year += 12;
  if (month_of_year == 0) {
    month_of_year = 12;
    --years_on;
  }
  const int64_t first_of_month = serial_from_civil(
      saturating_add(year, years_on), static_cast<int32_t>(month_of_year), 1);
  return saturating_add(saturating_add(first_of_month, -1), day);
}

}  // namespace dravo
