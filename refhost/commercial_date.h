// Commercial date arithmetic: counting in months of 30 days, as payroll
// schedules do.
#ifndef DRAVO_REFHOST_COMMERCIAL_DATE_H_
#define DRAVO_REFHOST_COMMERCIAL_DATE_H_

#include <cstdint>

namespace dravo::refhost {

// The day serial `days` commercial days after `serial` (before it when
// `days` is negative). A serial of 0 or less is no date and moves by plain
// days. Otherwise the date is taken as day min(d, 30) of a 30-day month,
// moved in a 360-day year and turned back into a calendar date with DATE(),
// which carries days past the month's end forward: 31 January + 30 is
// "30 February", that is 2 March (1 March in a leap year). No input can
// overflow it.
int64_t commercial_add(int64_t serial, int64_t days) noexcept;

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_COMMERCIAL_DATE_H_
