#include "common/day_count.h"

#include "common/day_serial.h"
#include "common/saturating.h"

namespace dravo {

int32_t february_extra_days(int64_t period_end_serial) noexcept {
  const CivilDate end = civil_from_serial(period_end_serial);
  return (end.month == 2 && end.day >= 28) ? 30 - end.day : 0;
}

int64_t days_30_360(int64_t to, int64_t from) noexcept {
  const CivilDate a = civil_from_serial(to);
  const CivilDate b = civil_from_serial(from);
  // Years of far serials differ by up to about 5e16, whose 360-fold exceeds
  // 64 bits: the count saturates there.
  const int64_t years = saturating_mul(a.year - b.year, 360);
  const int64_t months_and_days = (a.month - b.month) * 30 + (a.day - b.day);
  return saturating_add(years, months_and_days);
}

}  // namespace dravo
