/*
 * Writes the failed due test as one trace line: last interest date plus interest period against
 * period end plus the February days.
 */
#include "deduction/interest_period.h"

namespace dravo {

// Callers run fill_empty_interest_fields and interest_due first, since these set the fields shown.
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
