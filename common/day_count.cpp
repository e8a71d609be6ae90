#include "common/day_count.h"

#include "common/day_serial.h"
#include "common/saturating.h"

namespace dravo {

int32_t february_extra_days(int64_t period_end_serial) noexcept {
  return february_extra_days(civil_from_serial(period_end_serial));
}

int64_t days_30_360(int64_t to, int64_t from) noexcept {
  return days_30_360(civil_from_serial(to), civil_from_serial(from));
}

int64_t days_30_360(const CivilDate& to, const CivilDate& from) noexcept {
  // Years of far serials differ by up to about 5e16, whose 360-fold exceeds
  // 64 bits: the count saturates there.
  const int64_t years = saturating_mul(to.year - from.year, 360);
  const int64_t months_and_days = (to.month - from.month) * 30 + (to.day - from.day);
  return saturating_add(years, months_and_days);
}

}  // namespace dravo
