// Whether interest of the normal method falls due in the payroll period,
// and the days of interest it carries.
#include "deduction/interest_days_of_period.h"

#include "common/code_text.h"
#include "common/setting_number.h"
#include "deduction/interest_period.h"
#include "host/function_library.h"

namespace dravo {

void interest_days_of_period(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  const int64_t days = period_days(ws);
  ws.IntNoGen = 0;
  ws.DiaPrd = cap_period_days(ws, days);
  // The first line shows the period's days before the cap.
  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" --------verificaper MSP:Per_I ").whole(host::read_whole(msp, DRAVO_MSP_Per_I))
        .text(" DiaPrd# ").whole(days)
        .text(" -----------------------------");
    line.write();
  }
  fill_empty_interest_fields(ws);

  const bool due = interest_due(ws);
  if (ws.loc.Debug != 0) {
    const int32_t per_i = ws.msp.Per_I;
    auto line = ws.trace();
    line.text("Prestamo ")
        .clipped(host::read_text(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE))
        .text(" empleado ")
        .clipped(host::read_text(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE))
        .text(" Saldo ").real(ws.loc.SaldoMsp)
        .text(" MSP:F_Ult_Int ").date(ws.msp.F_Ult_Int.serial)
        .text(" + MSP:Per_I ").whole(per_i)
        .text(" +  DiasExc# ").whole(ws.DiasExc)
        .text(" MSP:Per_I ").whole(per_i)
        .text(" DiaPrd# ").whole(ws.DiaPrd);
    line.write();
  }

  if (!due) {
    // When nothing is due, the host's interest trace switch takes over for
    // the rest of the call.
    ws.loc.Debug = parse_switch(host::read_system_variable(
        "MSPDEBUGINT", "Visualiza en TERBA los Intereses", "Numerica", "0"));
    if (ws.loc.Debug != 0) trace_interest_not_due(ws);
    ws.IntNoGen = 1;
    return;
  }

  const int64_t charged_up_to = ws.msp.F_Ult_Int.serial;
  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" DiaInt$ ").real(ws.DiaInt)
        .text(" MSP:F_Ult_Int ").date(charged_up_to)
        .text(" CPR:F_Ini ").date(ws.cpr.F_Ini.serial)
        .text(" CPR:F_Fin ").date(ws.cpr.F_Fin.serial)
        .text(" DiaPrd# ").whole(ws.DiaPrd);
    line.write();
  }
  set_last_interest_day(ws);
  ws.DiaInt = ws.FchFnlInt - static_cast<double>(charged_up_to);
  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" NUEVO DiaInt$ ").real(ws.DiaInt)
        .text(" MSP:F_Ult_Int ").date(charged_up_to)
        .text(" FchFnlInt$ ").date(ws.FchFnlInt);
    line.write();
  }
}

}  // namespace dravo
