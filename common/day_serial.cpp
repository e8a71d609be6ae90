#include "common/day_serial.h"

#include <cmath>
#include <limits>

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

CivilDate civil_from_serial(int64_t serial) noexcept {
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

int64_t serial_from_real(double serial) noexcept {
  if (std::isnan(serial)) return 0;
  if (serial >= 0x1p63) return std::numeric_limits<int64_t>::max();
  if (serial <= -0x1p63) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(serial);  // truncates toward zero
}

}  // namespace dravo
