// DRAVO: the module's one exported procedure, called by the host once per
// employee loan per payroll period.
//
// It creates the working state on its own stack, reads the installment
// concept's settings, runs the installment-due check, the interest and the
// additional charge in a fixed order, and appends up to three rows to the
// host's result queue GLO:TAB_N: interest, installment, charge.
#include "common/code_text.h"
#include "common/rounding.h"
#include "common/setting_number.h"
#include "deduction/working_state.h"
#include "host/function_library.h"

namespace dravo {
namespace {

// The settings of the installment concept and the module's own trace switch.
void read_procedure_settings(WorkingState& ws) noexcept {
  ws.loc.DebugProc = parse_switch(
      host::read_system_variable("MSP:DEBUGDRAVO", "Visualiza proceso DRAVO", "Numerica", "0"));

  const host::CStringArgument<DRAVO_CMP_CPTO_K_SIZE> cpto_k_arg(ws.rec.cmp + DRAVO_CMP_CPTO_K);
  const char* cpto_k = cpto_k_arg.c_str();
  ws.loc.Debug = parse_switch(host::read_concept_variable(cpto_k, "Msp:DEBUG"));
  ws.loc.VerificaPag.assign(host::read_concept_variable(cpto_k, "Msp:VerificaPag"));
  ws.loc.CuotasAtrasadas.assign(host::read_concept_variable(cpto_k, "Msp:CuotasAtrasadas"));
  ws.loc.CTTConstante.assign(host::read_concept_variable(cpto_k, "Msp:CTTConstante"));

  // Either switch on turns both on.
  if (ws.loc.Debug != 0) ws.loc.DebugProc = 1;
  if (ws.loc.DebugProc != 0) ws.loc.Debug = 1;
}

void trace_opening(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  auto line = ws.trace();
  line.text(" INICIA DRAVO ")
      .text(host::read_text(msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE))
      .text(" EMPLEADO ")
      .text(host::read_text(msp, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE))
      .text(" MSP:Cuota ")
      .real(host::read_real(msp, DRAVO_MSP_Cuota))
      .text(" Ano ")
      .text(host::payroll_year())
      .text(" Mes ")
      .text(host::payroll_month())
      .text(" Msp:VerificaPag ")
      .text(ws.loc.VerificaPag.view());
  line.write();
}

void run(WorkingState& ws) noexcept {
  const unsigned char* msp = ws.rec.msp;
  const unsigned char* cmp = ws.rec.cmp;
  ws.CuotaK = host::read_real(msp, DRAVO_MSP_Cuota);

  read_procedure_settings(ws);
  if (ws.loc.DebugProc != 0) trace_opening(ws);

  if (clipped_upper_equals(ws.loc.VerificaPag.view(), "S")) {
    check_installment_due(ws);
    if (ws.loc.Debug != 0) {
      auto line = ws.trace();
      line.text(" PAGAR# ").whole(ws.PAGAR);
      line.write();
    }
    if (ws.PAGAR == 0) return;
  }

  std::string_view cpto_i = host::read_text(cmp, DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE);
  std::string_view pag_interes =
      host::read_text(msp, DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE);
  if (!is_blank(cpto_i) && (code_equals(pag_interes, "A") || code_equals(pag_interes, "V"))) {
    compute_interest(ws);
    if (ws.VlrInt > 0) host::append_row(cpto_i, ws.VlrInt);
  }

  ws.loc.SaldoMsp = host::loan_balance(ws.rec);
  ws.loc.Saldo = round_to_whole(ws.loc.SaldoMsp);

  std::string_view cpto_k = host::read_text(cmp, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE);
  if (!is_blank(cpto_k) && ws.CuotaK > 0) host::append_row(cpto_k, ws.CuotaK);

  ws.loc.VlrCargo = 0;
  std::string_view cpto_a = host::read_text(cmp, DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE);
  if (!is_blank(cpto_a) && host::read_real(msp, DRAVO_MSP_PorcCargo) > 0) {
    compute_additional_charge(ws);
    if (ws.loc.VlrCargo > 0) host::append_row(cpto_a, ws.loc.VlrCargo);
  }
}

}  // namespace
}  // namespace dravo

// The working state is a local of this frame: it is released on every way
// out, and a host that hands a missing or short record (other than the
// trace record) gets no row and no write at all.
extern "C" __attribute__((visibility("default"))) void DRAVO(void) noexcept {
  dravo::WorkingState ws;
  if (!dravo::host::fetch_records(ws.rec)) return;
  ws.period_start = dravo::host::read_date(ws.rec.cpr, DRAVO_CPR_F_Ini);
  ws.period_end = dravo::host::read_date(ws.rec.cpr, DRAVO_CPR_F_Fin);
  dravo::run(ws);
}
