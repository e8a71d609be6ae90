/*
 * Lets callers that hold day serials use the date-based rules, converting each serial with
 * civil_from_serial first.
 */
#include "common/day_count.h"

#include "common/day_serial.h"

namespace dravo {

int32_t february_extra_days(int64_t period_end_serial) noexcept {
  return february_extra_days(civil_from_serial(period_end_serial));
}

int64_t days_30_360(int64_t to, int64_t from) noexcept {
  return days_30_360(civil_from_serial(to), civil_from_serial(from));
}

}  // namespace dravo
