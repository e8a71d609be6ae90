#include "deduction/interest_period.h"

#include "common/code_text.h"
#include "common/stored_date.h"

namespace dravo {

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
