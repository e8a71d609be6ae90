// Day counts shared by the due tests and the interest methods.
#ifndef DRAVO_COMMON_DAY_COUNT_H_
#define DRAVO_COMMON_DAY_COUNT_H_

#include <cstdint>

#include "common/day_serial.h"
#include "common/saturating.h"

namespace dravo {

// The February rule (DiasExc#): when the period's last day lies in February
// on day 28 or later, 30 minus that day (2 for the 28th, 1 for the 29th),
// else 0. It stretches a February period to a 30-day month for the due tests.
int32_t february_extra_days(int64_t period_end_serial) noexcept;

// The same from the period's last day in parts.
inline int32_t february_extra_days(const CivilDate& period_end) noexcept {
  return (period_end.month == 2 && period_end.day >= 28) ? 30 - period_end.day : 0;
}

// The commercial 30/360 count from serial `from` to serial `to`:
// (year(to) - year(from)) * 360 + (month(to) - month(from)) * 30
//   + (day(to) - day(from)).
// The days of the month enter as they are (a 31st counts 31). Serials of 0 or
// less are taken in the proleptic calendar.
int64_t days_30_360(int64_t to, int64_t from) noexcept;

// The same count between two dates in parts.
inline int64_t days_30_360(const CivilDate& to, const CivilDate& from) noexcept {
  // Years of far serials differ by up to about 5e16, whose 360-fold exceeds
  // 64 bits: the count saturates there.
  const int64_t years = saturating_mul(to.year - from.year, 360);
  const int64_t months_and_days = (to.month - from.month) * 30 + (to.day - from.day);
  return saturating_add(years, months_and_days);
}

}  // namespace dravo

#endif  // DRAVO_COMMON_DAY_COUNT_H_
