// The steps that the interest methods and the additional charge share: the
// days of the payroll period, the interest fields filled when empty, the
// test whether interest falls due, and the last day interest runs.
#ifndef DRAVO_DEDUCTION_INTEREST_PERIOD_H_
#define DRAVO_DEDUCTION_INTEREST_PERIOD_H_

#include <cstdint>

#include "deduction/working_state.h"

namespace dravo {

// Days of the period, CPR:F_Fin - CPR:F_Ini + 1, before any cap.
int64_t period_days(const WorkingState& ws) noexcept;

// DiaPrd# capped by the payroll type's day limit TNM:MaxDias (truncated
// toward zero) when the limit is below it.
int32_t cap_period_days(const WorkingState& ws, int64_t days) noexcept;

// Reads MSP:F_Ult_Int and MSP:Per_I into the working state, before any other
// use of them: an empty MSP:F_Ult_Int becomes the loan's start, a zero
// MSP:Per_I the period's days DiaPrd#, in the host's record and in the state.
void fill_empty_interest_fields(WorkingState& ws) noexcept;

// Interest is due when the date interest was charged up to plus the interest
// period does not pass the period's end stretched by the February rule.
// Sets DiasExc# and returns whether interest is due.
bool interest_due(WorkingState& ws) noexcept;

// FchFnlInt$: the period's end, or the end of the capped period when that
// comes first, so that interest never runs past the day limit.
void set_last_interest_day(WorkingState& ws) noexcept;

// DiaAno$, the year basis of the interest: the days of the calendar year
// in which the period ends when MSP:TpCalendario is "J" (compared as
// stored, without upper-casing), else 360. True for the calendar year.
bool set_year_basis(WorkingState& ws) noexcept;

// The trace line of a period in which interest is not due.
void trace_interest_not_due(WorkingState& ws) noexcept;

}  // namespace dravo

#endif  // DRAVO_DEDUCTION_INTEREST_PERIOD_H_
