// Simple interest by days: the loan's rate spread over a 360-day or a
// calendar year, for the days from the date interest was last charged to
// the end of the (capped) payroll period, on the rounded balance.
#include "common/day_count.h"
#include "common/day_serial.h"
#include "common/rounding.h"
#include "deduction/interest_period.h"
#include "host/function_library.h"

namespace dravo {

void interest_by_days(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  ws.DiaPrd = cap_period_days(ws, period_days(ws));
  fill_empty_interest_fields(ws);

  ws.loc.SaldoMsp = ws.loan_balance();
  ws.loc.Saldo = round_to_whole(ws.loc.SaldoMsp - host::read_real(ws.rec.cmp, DRAVO_CMP_RestaSaldo));

  if (!interest_due(ws)) {
    if (ws.loc.Debug != 0) trace_interest_not_due(ws);
    return;
  }

  set_last_interest_day(ws);
  const int64_t last_day = serial_from_real(ws.FchFnlInt);
  const CalendarDay& charged_up_to = ws.msp.F_Ult_Int;
  ws.DiaInt = ws.FchFnlInt - static_cast<double>(charged_up_to.serial);

  if (!set_year_basis(ws)) {
    // The last day is the period's end unless the day limit comes first.
    ws.DiaInt = static_cast<double>(
        days_30_360(civil_from_serial(last_day, ws.cpr.F_Fin), charged_up_to.date));
  }

  ws.PrcInt = (host::read_real(msp, DRAVO_MSP_I) / 100 / ws.DiaAno) * ws.DiaInt;
  if (ws.msp.Pag_Interes == 'V') ws.loc.Saldo = ws.loc.Saldo - ws.CuotaK;
  ws.VlrInt = round_to_whole(ws.loc.Saldo * ws.PrcInt);
  if (!(ws.VlrInt > 0)) ws.VlrInt = 0;
}

}  // namespace dravo
