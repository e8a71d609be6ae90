// Whether the loan's next installment falls due within the payroll period.
//
// The next due date is the last deduction plus the days between two
// installments, on calendar days ("J") or commercial 30-day months; the
// period's end is stretched to a 30-day month in February. When the call is
// traced it also counts the days and installments elapsed since the last
// deduction, which only its trace lines show.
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
  int32_t amortizacion;
  bool calendar_days;  // MSP:TpCalendario "J" once clipped and upper-cased
};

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

// The trace lines. They are written only when the call is traced, and are
// kept out of the way of the calls that are not.
std::string_view loan_code(const WorkingState& ws) noexcept {
  return host::read_text(ws.rec.msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE);
}

std::string_view employee_code(const WorkingState& ws) noexcept {
  return host::read_text(ws.rec.msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE);
}

[[gnu::cold]] void trace_loan(WorkingState& ws, const LoanView& loan,
                              int64_t last_deduction) noexcept {
  auto line = ws.trace();
  line.text(" Veri_pag Prestamo ").clipped(loan_code(ws))
      .text(" empleado ").clipped(employee_code(ws))
      .text(" MSP:F_Ult_Dscto ").date(last_deduction)
      .text(" MSP:F_Inicio ").date(host::read_date(ws.rec.msp, DRAVO_MSP_F_Inicio))
      .text(" MSP:Amortizacion ").whole(loan.amortizacion);
  line.write();
}

[[gnu::cold]] void trace_dates(WorkingState& ws) noexcept {
  auto line = ws.trace();
  line.text(" Flimite$ ").date(ws.Flimite)
      .text(" Fdescto$ ").date(ws.Fdescto)
      .text(" PAGAR# ").whole(ws.PAGAR);
  line.write();
}

[[gnu::cold]] void trace_due(WorkingState& ws, const LoanView& loan,
                             int64_t last_deduction) noexcept {
  auto line = ws.trace();
  line.text("Veri_pag Prestamo ").clipped(loan_code(ws))
      .text(" empleado ").clipped(employee_code(ws))
      .text(" MSP:F_Ult_Dscto ").date(last_deduction)
      .text(" MSP:Amortizacion ").whole(loan.amortizacion)
      .text(" Flimite$ ").date(ws.Flimite)
      .text(" DiasP$ ").real(ws.DiasP)
      .text(" Nrocuotas$ ").real(ws.Nrocuotas)
      .text(" loc:nrocuotas ").whole(ws.loc.nrocuotas)
      .text(" MSP:CuotasAtrasadas ").text(ws.loc.CuotasAtrasadas.view());
  line.write();
}

[[gnu::cold]] void trace_not_due(WorkingState& ws, const LoanView& loan,
                                 int64_t last_deduction) noexcept {
  auto line = ws.trace();
  line.text("Veri_pag Prestamo ").clipped(loan_code(ws))
      .text(" empleado ").clipped(employee_code(ws))
      .text(" Cuota No Generada ")
      .text(" MSP:F_Ult_Dscto ").date(last_deduction)
      .text(" + MSP:Amortizacion ").whole(loan.amortizacion)
      .text(" Fdescto$ ").date(ws.Fdescto)
      .text(" Mayor que CPR:F_Fin ").date(ws.cpr.F_Fin.serial)
      .text(" +  DiasExc# ").whole(ws.DiasExc)
      .text(" Flimite$ ").date(ws.Flimite)
      .text(" PAGAR# ").whole(ws.PAGAR)
      .text(" Msp:VerificaPag ").text(ws.loc.VerificaPag.view());
  line.write();
}

}  // namespace

void check_installment_due(WorkingState& ws) noexcept {
  unsigned char* msp = ws.rec.msp;
  const LoanView loan{host::read_whole(msp, DRAVO_MSP_Amortizacion),
                      is_letter_ignoring_case(ws.msp.TpCalendario, 'J')};
  ws.PAGAR = 0;
  CalendarDay last_deduction = calendar_day_from_stored(msp + DRAVO_MSP_F_Ult_Dscto);
  if (ws.loc.Debug != 0) trace_loan(ws, loan, last_deduction.serial);

  // An empty date of last deduction is taken as the loan's start.
  if (last_deduction.serial <= 0) {
    last_deduction = calendar_day_from_stored(msp + DRAVO_MSP_F_Inicio);
    host::write_date(msp, DRAVO_MSP_F_Ult_Dscto, last_deduction);
  }

  ws.DiasExc = february_extra_days(ws.cpr.F_Fin.date);
  if (loan.calendar_days) {
    ws.Fdescto = static_cast<double>(last_deduction.serial + loan.amortizacion);
  } else {
    ws.Fdescto = static_cast<double>(
        host::commercial_date_add(last_deduction.serial, loan.amortizacion));
  }
  ws.Flimite = static_cast<double>(ws.cpr.F_Fin.serial + ws.DiasExc);
  if (ws.loc.Debug != 0) trace_dates(ws);

  // An installment falling due on the limit date itself is due.
  if (ws.Flimite >= ws.Fdescto) ws.PAGAR = 1;

  if (ws.PAGAR == 1) {
    // The days and installments elapsed decide nothing: only the trace line
    // shows them, and they are worked out for it alone.
    if (ws.loc.Debug != 0) {
      ws.DiasP = days_elapsed(ws, loan, last_deduction);
      count_overdue_installments(ws, loan);
      trace_due(ws, loan, last_deduction.serial);
    }
  } else if (ws.loc.Debug != 0) {
    trace_not_due(ws, loan, last_deduction.serial);
  }
}

}  // namespace dravo
