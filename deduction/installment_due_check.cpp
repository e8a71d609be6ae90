// Whether the loan's next installment falls due within the payroll period.
//
// The next due date is the last deduction plus the days between two
// installments, on calendar days ("J") or commercial 30-day months; the
// period's end is stretched to a 30-day month in February. Along the way it
// counts the days and installments elapsed since the last deduction, which
// only its trace lines show.
#include <cmath>

#include "common/code_text.h"
#include "common/day_count.h"
#include "common/day_serial.h"
#include "common/rounding.h"
#include "common/stored_date.h"
#include "deduction/working_state.h"
#include "host/function_library.h"

namespace dravo {
namespace {

struct LoanView {
  std::string_view prestamo;  // read only for the trace lines
  std::string_view empleado;
  int32_t amortizacion;
  bool calendar_days;  // MSP:TpCalendario "J" once clipped and upper-cased
};

LoanView view_loan(const WorkingState& ws, bool traced) noexcept {
  const unsigned char* msp = ws.rec.msp;
  LoanView loan{{}, {}, host::read_whole(msp, DRAVO_MSP_Amortizacion),
                ascii_upper(ws.msp.TpCalendario) == 'J'};
  if (traced) {
    loan.prestamo = host::read_text(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE);
    loan.empleado = host::read_text(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE);
  }
  return loan;
}

// Days from the last deduction to the limit date, the limit day included.
double days_elapsed(const WorkingState& ws, const LoanView& loan,
                    const CalendarDay& last_deduction) noexcept {
  const int64_t limit = serial_from_real(ws.Flimite);
  if (loan.calendar_days) return static_cast<double>(limit - last_deduction.serial + 1);
  // The limit is the period's last day, unless the February rule moves it on.
  return static_cast<double>(
      days_30_360(civil_from_serial(limit, ws.cpr.F_Fin), last_deduction.date) + 1);
}

void count_overdue_installments(WorkingState& ws, const LoanView& loan) noexcept {
  if (!ws.loc.count_overdue) return;
  // With no days between installments there is nothing to count; the
  // counts keep their value at entry.
  if (loan.amortizacion == 0) return;
  ws.Nrocuotas = std::trunc(ws.DiasP / loan.amortizacion);
  if (ws.Nrocuotas == 0) ws.Nrocuotas = 0;  // no -0 from truncation
  if (ws.Nrocuotas > 1) ws.loc.nrocuotas = truncate_to_whole(ws.Nrocuotas);
}

}  // namespace

void check_installment_due(WorkingState& ws) noexcept {
  unsigned char* msp = ws.rec.msp;
  const LoanView loan = view_loan(ws, ws.loc.Debug != 0);
  ws.PAGAR = 0;
  CalendarDay last_deduction = calendar_day_from_stored(msp + DRAVO_MSP_F_Ult_Dscto);

  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" Veri_pag Prestamo ").clipped(loan.prestamo)
        .text(" empleado ").clipped(loan.empleado)
        .text(" MSP:F_Ult_Dscto ").date(last_deduction.serial)
        .text(" MSP:F_Inicio ").date(host::read_date(msp, DRAVO_MSP_F_Inicio))
        .text(" MSP:Amortizacion ").whole(loan.amortizacion);
    line.write();
  }

  // An empty date of last deduction is taken as the loan's start.
  if (last_deduction.serial <= 0) {
    last_deduction = calendar_day_from_stored(msp + DRAVO_MSP_F_Inicio);
    host::write_date(msp, DRAVO_MSP_F_Ult_Dscto, last_deduction.serial);
  }
  const int64_t period_end = ws.cpr.F_Fin.serial;

  ws.DiasExc = february_extra_days(ws.cpr.F_Fin.date);
  if (loan.calendar_days) {
    ws.Fdescto = static_cast<double>(last_deduction.serial + loan.amortizacion);
  } else {
    ws.Fdescto = static_cast<double>(
        host::commercial_date_add(last_deduction.serial, loan.amortizacion));
  }
  ws.Flimite = static_cast<double>(period_end + ws.DiasExc);

  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" Flimite$ ").date(ws.Flimite)
        .text(" Fdescto$ ").date(ws.Fdescto)
        .text(" PAGAR# ").whole(ws.PAGAR);
    line.write();
  }

  // An installment falling due on the limit date itself is due.
  if (ws.Flimite >= ws.Fdescto) ws.PAGAR = 1;

  if (ws.PAGAR == 1) {
    ws.DiasP = days_elapsed(ws, loan, last_deduction);
    count_overdue_installments(ws, loan);
    if (ws.loc.Debug != 0) {
      auto line = ws.trace();
      line.text("Veri_pag Prestamo ").clipped(loan.prestamo)
          .text(" empleado ").clipped(loan.empleado)
          .text(" MSP:F_Ult_Dscto ").date(last_deduction.serial)
          .text(" MSP:Amortizacion ").whole(loan.amortizacion)
          .text(" Flimite$ ").date(ws.Flimite)
          .text(" DiasP$ ").real(ws.DiasP)
          .text(" Nrocuotas$ ").real(ws.Nrocuotas)
          .text(" loc:nrocuotas ").whole(ws.loc.nrocuotas)
          .text(" MSP:CuotasAtrasadas ").text(ws.loc.CuotasAtrasadas.view());
      line.write();
    }
  } else if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text("Veri_pag Prestamo ").clipped(loan.prestamo)
        .text(" empleado ").clipped(loan.empleado)
        .text(" Cuota No Generada ")
        .text(" MSP:F_Ult_Dscto ").date(last_deduction.serial)
        .text(" + MSP:Amortizacion ").whole(loan.amortizacion)
        .text(" Fdescto$ ").date(ws.Fdescto)
        .text(" Mayor que CPR:F_Fin ").date(period_end)
        .text(" +  DiasExc# ").whole(ws.DiasExc)
        .text(" Flimite$ ").date(ws.Flimite)
        .text(" PAGAR# ").whole(ws.PAGAR)
        .text(" Msp:VerificaPag ").text(ws.loc.VerificaPag.view());
    line.write();
  }
}

}  // namespace dravo
