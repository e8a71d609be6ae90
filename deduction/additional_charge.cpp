// The additional charge: a share of the loan's base amount for the days of
// the period, scaled by the payroll type's two factors. It applies only
// while the base amount lies above the concept's minimum and the loan still
// has a positive balance; the balance decides whether, never how much.
#include "deduction/interest_period.h"
#include "host/function_library.h"

namespace dravo {

void compute_additional_charge(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  const unsigned char* tnm = ws.rec.tnm;
  const double valor_base = host::read_real(msp, DRAVO_MSP_ValorBase);
  if (host::read_real(ws.rec.cmp, DRAVO_CMP_ValorMinimo) >= valor_base) return;

  ws.DiaPrd = cap_period_days(ws, period_days(ws));
  ws.loc.Saldo = ws.loan_balance();
  if (ws.loc.Saldo <= 0) return;

  const double divisor = host::read_real(tnm, DRAVO_TNM_Divisor);
  // A zero divisor would make the charge infinite or NaN: no charge then.
  if (divisor == 0) return;

  // In exactly this order, each product an eight-byte real.
  double amount = host::read_real(msp, DRAVO_MSP_PorcCargo) / 100;
  amount = amount * valor_base;
  amount = amount * ws.DiaPrd;
  amount = amount * host::read_real(tnm, DRAVO_TNM_Factor);
  ws.loc.VlrCargo = amount / (divisor * 1000);
}

}  // namespace dravo
