#include "deduction/interest_period.h"

#include "common/code_text.h"
#include "common/day_count.h"
#include "common/day_serial.h"
#include "common/rounding.h"
#include "common/stored_date.h"

namespace dravo {

int64_t period_days(const WorkingState& ws) noexcept {
  return ws.cpr.F_Fin.serial - ws.cpr.F_Ini.serial + 1;
}

int32_t cap_period_days(const WorkingState& ws, int64_t days) noexcept {
  double max_dias = host::read_real(ws.rec.tnm, DRAVO_TNM_MaxDias);
  if (max_dias < static_cast<double>(days)) return truncate_to_whole(max_dias);
  return days > INT32_MAX ? INT32_MAX : days < INT32_MIN ? INT32_MIN : static_cast<int32_t>(days);
}

void fill_empty_interest_fields(WorkingState& ws) noexcept {
  unsigned char* msp = ws.rec.msp;
  ws.msp.F_Ult_Int = calendar_day_from_stored(msp + DRAVO_MSP_F_Ult_Int);
  if (ws.msp.F_Ult_Int.serial <= 0) {
    ws.msp.F_Ult_Int = calendar_day_from_stored(msp + DRAVO_MSP_F_Inicio);
    host::write_date(msp, DRAVO_MSP_F_Ult_Int, ws.msp.F_Ult_Int.serial);
  }
  ws.msp.Per_I = host::read_whole(msp, DRAVO_MSP_Per_I);
  if (ws.msp.Per_I == 0) {
    ws.msp.Per_I = ws.DiaPrd;
    host::write_whole(msp, DRAVO_MSP_Per_I, ws.DiaPrd);
  }
}

bool interest_due(WorkingState& ws) noexcept {
  ws.DiasExc = february_extra_days(ws.cpr.F_Fin.date);
  const int64_t next_interest = ws.msp.F_Ult_Int.serial + ws.msp.Per_I;
  return next_interest <= ws.cpr.F_Fin.serial + ws.DiasExc;
}

void set_last_interest_day(WorkingState& ws) noexcept {
  const int64_t period_end = ws.cpr.F_Fin.serial;
  const int64_t capped_end = ws.cpr.F_Ini.serial + ws.DiaPrd - 1;
  ws.FchFnlInt = static_cast<double>(capped_end < period_end ? capped_end : period_end);
}

bool set_year_basis(WorkingState& ws) noexcept {
  if (ws.msp.TpCalendario == 'J') {
    ws.DiaAno = days_in_year(ws.cpr.F_Fin.date.year);
    return true;
  }
  ws.DiaAno = 360;
  return false;
}

void trace_interest_not_due(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  auto line = ws.trace();
  line.text("Prestamo ").clipped(host::read_text(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE))
      .text(" empleado ").clipped(host::read_text(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE))
      .text(" Intereses No Generados ")
      .text(" MSP:F_Ult_Int ").date(ws.msp.F_Ult_Int.serial)
      .text(" + MSP:Per_I ").whole(ws.msp.Per_I)
      .text(" Mayor que CPR:F_Fin ").date(ws.cpr.F_Fin.serial)
      .text(" +  DiasExc# ").whole(ws.DiasExc);
  line.write();
}

}  // namespace dravo
