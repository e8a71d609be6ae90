#include "refhost/commercial_date.h"

#include <algorithm>

#include "common/day_serial.h"
#include "common/saturating.h"

namespace dravo::refhost {

int64_t commercial_add(int64_t serial, int64_t days) noexcept {
  if (serial <= 0) return saturating_add(serial, days);
  const CivilDate date = civil_from_serial(serial);
  const int64_t day = std::min<int64_t>(date.day, 30);
  // A positive serial's year is below 2^55, so the 360-day count before the
  // move cannot overflow. Far beyond any calendar, the count is held within
  // years of +-2^40 so that DATE() has room for its own arithmetic.
  constexpr int64_t kLimit = int64_t{360} << 40;
  const int64_t t = std::clamp(
      saturating_add(date.year * 360 + (date.month - 1) * 30 + (day - 1), days), -kLimit,
      kLimit);
  const int64_t year = floor_div(t, 360);
  const int64_t month = floor_div(floor_mod(t, 360), 30) + 1;
  const int64_t day_of_month = floor_mod(t, 30) + 1;
  return DATE(month, day_of_month, year);
}

}  // namespace dravo::refhost
