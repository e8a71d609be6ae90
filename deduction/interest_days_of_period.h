// Whether interest of the normal method falls due in the payroll period
// and, when it does, the days of interest it carries and the last day
// interest runs (IntNoGen#, DiaInt$, FchFnlInt$). Its trace lines carry
// "verificaper".
#ifndef DRAVO_DEDUCTION_INTEREST_DAYS_OF_PERIOD_H_
#define DRAVO_DEDUCTION_INTEREST_DAYS_OF_PERIOD_H_

#include "deduction/working_state.h"

namespace dravo {

void interest_days_of_period(WorkingState& ws) noexcept;

}  // namespace dravo

#endif  // DRAVO_DEDUCTION_INTEREST_DAYS_OF_PERIOD_H_
