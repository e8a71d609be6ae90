// The normal interest method: interest on the rounded balance for the days
// the period carries, as simple interest over a 360-day or calendar year, or
// at the periodic rate equivalent to an effective rate ("A"). It also limits
// the installment to what is owed, and for interest paid in arrears ("V")
// removes the interest on the capital part of the installment.
#include <cmath>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/rounding.h"
#include "deduction/interest_days_of_period.h"
#include "deduction/interest_period.h"
#include "deduction/working_state.h"
#include "host/function_library.h"

namespace dravo {
namespace {

// The rate of one period: the periodic equivalent of the effective rate
// MSP:I over LOC:NPER periods, or the simple rate of the interest days.
void set_period_rate(WorkingState& ws, double rate_percent) noexcept {
  if (is_letter_ignoring_case(ws.loc.TIPINT, 'A')) {
    if (!(ws.loc.NPER > 0)) ws.loc.NPER = 2;
    ws.WINT = round_to_8_decimals(rate_percent / 100);
    ws.PrcInt = std::pow(1 + ws.WINT, 1 / ws.loc.NPER) - 1;
  } else {
    ws.PrcInt = (rate_percent / 100 / ws.DiaAno) * ws.DiaInt;
  }
}

}  // namespace

void interest_normal(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  const double rate_percent = host::read_real(msp, DRAVO_MSP_I);

  // MSP:Per_I as the record holds it on entry, before it may be filled.
  ws.DiaInt = host::read_whole(msp, DRAVO_MSP_Per_I);
  interest_days_of_period(ws);
  if (ws.IntNoGen == 1) return;
  if (ws.msp.Per_I < ws.DiaInt) ws.DiaInt = ws.msp.Per_I;

  ws.loc.Saldo = round_to_whole(ws.loan_balance() -
                                host::read_real(ws.rec.cmp, DRAVO_CMP_RestaSaldo));

  // The days of interest are not recomputed on the 30/360 basis here.
  set_year_basis(ws);

  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" SALDO ").real(ws.loc.Saldo)
        .text(" DIAS ANO ").real(ws.DiaAno)
        .text(" MSP:I ").real(rate_percent)
        .text(" DiaAno$ ").real(ws.DiaAno)
        .text(" DiaInt$ ").real(ws.DiaInt);
    line.write();
  }

  set_period_rate(ws, rate_percent);

  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" SALDO ").real(ws.loc.Saldo)
        .text(" PrcInt$ ").real(ws.PrcInt)
        .text(" LOC:NPER ").real(ws.loc.NPER)
        .text(" WINT ").real(ws.WINT)
        .text(" CuotaK$ ").real(ws.CuotaK);
    line.write();
  }

  ws.VlrInt = round_to_whole(ws.loc.Saldo * ws.PrcInt);
  if (!(ws.VlrInt > 0)) ws.VlrInt = 0;
  // The installment never exceeds what is owed.
  if (ws.loc.Saldo + ws.VlrInt < ws.CuotaK) ws.CuotaK = ws.loc.Saldo + ws.VlrInt;

  if (ws.loc.DebugProc != 0) {
    auto line = ws.trace();
    line.text(" CuotaK$ ").real(ws.CuotaK)
        .text(" VlrInt$ ").real(ws.VlrInt)
        .text(" PrcInt$ ").real(ws.PrcInt)
        .text(" MSP:Pag_Interes ")
        .text(host::read_text(msp, DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE));
    line.write();
  }

  // Interest paid in arrears: the capital part of the installment carries
  // no interest of this period. The result is not floored again.
  if (ws.msp.Pag_Interes == 'V' && ws.CuotaK > 0) {
    ws.VlrInt = ws.VlrInt - round_to_whole((ws.CuotaK - ws.VlrInt) * ws.PrcInt);
  }

  if (ws.loc.Debug != 0) {
    auto line = ws.trace();
    line.text(" VlrInt$ ").real(ws.VlrInt)
        .text(" CuotaK$ ").real(ws.CuotaK)
        .text(" VlrInt$ ").real(ws.VlrInt)
        .text(" PrcInt$ ").real(ws.PrcInt);
    line.write();
  }
}

}  // namespace dravo
