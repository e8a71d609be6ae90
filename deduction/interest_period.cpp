#include "deduction/interest_period.h"

#include "common/code_text.h"
#include "common/day_count.h"
#include "common/day_serial.h"
#include "common/rounding.h"

namespace dravo {

int64_t period_days(const WorkingState& ws) noexcept {
  return ws.period_end - ws.period_start + 1;
}

int32_t cap_period_days(const WorkingState& ws, int64_t days) noexcept {
  double max_dias = host::read_real(ws.rec.tnm, DRAVO_TNM_MaxDias);
  if (max_dias < static_cast<double>(days)) return truncate_to_whole(max_dias);
  return days > INT32_MAX ? INT32_MAX : days < INT32_MIN ? INT32_MIN : static_cast<int32_t>(days);
}

void fill_empty_interest_fields(WorkingState& ws) noexcept {
  unsigned char* msp = ws.rec.msp;
  if (host::read_date(msp, DRAVO_MSP_F_Ult_Int) <= 0) {
    host::write_date(msp, DRAVO_MSP_F_Ult_Int, host::read_date(msp, DRAVO_MSP_F_Inicio));
  }
  if (host::read_whole(msp, DRAVO_MSP_Per_I) == 0) {
    host::write_whole(msp, DRAVO_MSP_Per_I, ws.DiaPrd);
  }
}

bool interest_due(WorkingState& ws) noexcept {
  const int64_t period_end = ws.period_end;
  ws.DiasExc = february_extra_days(period_end);
  const int64_t next_interest = host::read_date(ws.rec.msp, DRAVO_MSP_F_Ult_Int) +
                                host::read_whole(ws.rec.msp, DRAVO_MSP_Per_I);
  return next_interest <= period_end + ws.DiasExc;
}

void set_last_interest_day(WorkingState& ws) noexcept {
  const int64_t period_end = ws.period_end;
  const int64_t capped_end = ws.period_start + ws.DiaPrd - 1;
  ws.FchFnlInt = static_cast<double>(capped_end < period_end ? capped_end : period_end);
}

bool set_year_basis(WorkingState& ws) noexcept {
  if (code_equals(host::read_text(ws.rec.msp, DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE),
                  "J")) {
    const int64_t year = civil_from_serial(ws.period_end).year;
    ws.DiaAno = static_cast<double>(DATE(12, 31, year) - DATE(1, 1, year) + 1);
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
      .text(" MSP:F_Ult_Int ").date(host::read_date(msp, DRAVO_MSP_F_Ult_Int))
      .text(" + MSP:Per_I ").whole(host::read_whole(msp, DRAVO_MSP_Per_I))
      .text(" Mayor que CPR:F_Fin ").date(ws.period_end)
      .text(" +  DiasExc# ").whole(ws.DiasExc);
  line.write();
}

}  // namespace dravo
