// The steps that the interest methods and the additional charge share: the
// days of the payroll period, the interest fields filled when empty, the
// test whether interest falls due, and the last day interest runs. They run
// on nearly every call and are a few lines each: defined here, inline; the
// trace line apart.
#ifndef DRAVO_DEDUCTION_INTEREST_PERIOD_H_
#define DRAVO_DEDUCTION_INTEREST_PERIOD_H_

#include <cstdint>

#include "common/day_count.h"
#include "common/rounding.h"
#include "common/stored_date.h"
#include "deduction/working_state.h"

namespace dravo {

// Days of the period, CPR:F_Fin - CPR:F_Ini + 1, before any cap.
inline int64_t period_days(const WorkingState& ws) noexcept {
  return ws.cpr.F_Fin.serial - ws.cpr.F_Ini.serial + 1;
}

// DiaPrd# capped by the payroll type's day limit TNM:MaxDias (truncated
// toward zero) when the limit is below it.
inline int32_t cap_period_days(const WorkingState& ws, int64_t days) noexcept {
  const double max_dias = host::read_real(ws.rec.tnm, DRAVO_TNM_MaxDias);
  if (max_dias < static_cast<double>(days)) return truncate_to_whole(max_dias);
  return days > INT32_MAX ? INT32_MAX : days < INT32_MIN ? INT32_MIN : static_cast<int32_t>(days);
}

// Reads MSP:F_Ult_Int and MSP:Per_I into the working state, before any other
// use of them: an empty MSP:F_Ult_Int becomes the loan's start, a zero
// MSP:Per_I the period's days DiaPrd#, in the host's record and in the state.
inline void fill_empty_interest_fields(WorkingState& ws) noexcept {
  unsigned char* msp = ws.rec.msp;
  ws.msp.F_Ult_Int = calendar_day_from_stored(msp + DRAVO_MSP_F_Ult_Int);
  if (ws.msp.F_Ult_Int.serial <= 0) {
    ws.msp.F_Ult_Int = calendar_day_from_stored(msp + DRAVO_MSP_F_Inicio);
    host::write_date(msp, DRAVO_MSP_F_Ult_Int, ws.msp.F_Ult_Int);
  }
  ws.msp.Per_I = host::read_whole(msp, DRAVO_MSP_Per_I);
  if (ws.msp.Per_I == 0) {
    ws.msp.Per_I = ws.DiaPrd;
    host::write_whole(msp, DRAVO_MSP_Per_I, ws.DiaPrd);
  }
}

// Interest is due when the date interest was charged up to plus the interest
// period does not pass the period's end stretched by the February rule.
// Sets DiasExc# and returns whether interest is due.
inline bool interest_due(WorkingState& ws) noexcept {
  ws.DiasExc = february_extra_days(ws.cpr.F_Fin.date);
  const int64_t next_interest = ws.msp.F_Ult_Int.serial + ws.msp.Per_I;
  return next_interest <= ws.cpr.F_Fin.serial + ws.DiasExc;
}

// FchFnlInt$: the period's end, or the end of the capped period when that
// comes first, so that interest never runs past the day limit.
inline void set_last_interest_day(WorkingState& ws) noexcept {
  const int64_t period_end = ws.cpr.F_Fin.serial;
  const int64_t capped_end = ws.cpr.F_Ini.serial + ws.DiaPrd - 1;
  ws.FchFnlInt = static_cast<double>(capped_end < period_end ? capped_end : period_end);
}

// DiaAno$, the year basis of the interest: the days of the calendar year
// in which the period ends when MSP:TpCalendario is "J" (compared as
// stored, without upper-casing), else 360. True for the calendar year.
inline bool set_year_basis(WorkingState& ws) noexcept {
  if (ws.msp.TpCalendario == 'J') {
    ws.DiaAno = days_in_year(ws.cpr.F_Fin.date.year);
    return true;
  }
  ws.DiaAno = 360;
  return false;
}

// The trace line of a period in which interest is not due.
void trace_interest_not_due(WorkingState& ws) noexcept;

}  // namespace dravo

#endif  // DRAVO_DEDUCTION_INTEREST_PERIOD_H_
