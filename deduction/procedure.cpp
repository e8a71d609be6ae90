// DRAVO: the module's one exported procedure, called by the host once per
// employee loan per payroll period.
//
// It creates the working state on its own stack, reads the installment
// concept's settings, runs the installment-due check, the interest and the
// additional charge in a fixed order, and appends up to three rows to the
// host's result queue GLO:TAB_N: interest, installment, charge.
#include "common/code_text.h"
#include "common/setting_number.h"
#include "deduction/working_state.h"
#include "host/function_library.h"

namespace dravo {
namespace {

// The settings of the installment concept and the module's own trace switch.
void read_procedure_settings(WorkingState& ws) noexcept {
  ws.loc.DebugProc = parse_switch(
      host::read_system_variable("MSP:DEBUGDRAVO", "Visualiza proceso DRAVO", "Numerica", "0"));

  const char* cpto_k = ws.cmp.CPTO_K.c_str();
  ws.loc.Debug = parse_switch(host::read_concept_variable(cpto_k, "Msp:DEBUG"));
  // Either switch on turns both on.
  if (ws.loc.Debug != 0) ws.loc.DebugProc = 1;
  if (ws.loc.DebugProc != 0) ws.loc.Debug = 1;
  const bool traced = ws.loc.DebugProc != 0;

  ws.loc.verify_payment = setting_is(
      ws.loc.VerificaPag, host::read_concept_variable(cpto_k, "Msp:VerificaPag"), traced, 'S');
  ws.loc.count_overdue =
      setting_is(ws.loc.CuotasAtrasadas,
                 host::read_concept_variable(cpto_k, "Msp:CuotasAtrasadas"), traced, 'S');
  // No amount and no trace line depends on it; it is asked for all the same.
  const std::string_view ctt_constante = host::read_concept_variable(cpto_k, "Msp:CTTConstante");
  if (traced) ws.loc.CTTConstante.assign(up_to_nul(ctt_constante));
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

  if (ws.loc.verify_payment) {
    check_installment_due(ws);
    if (ws.loc.Debug != 0) {
      auto line = ws.trace();
      line.text(" PAGAR# ").whole(ws.PAGAR);
      line.write();
    }
    if (ws.PAGAR == 0) return;
  }

  if (!ws.cmp.CPTO_I_blank && (ws.msp.Pag_Interes == 'A' || ws.msp.Pag_Interes == 'V')) {
    compute_interest(ws);
    if (ws.VlrInt > 0) host::append_row(cmp + DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, ws.VlrInt);
  }

  // Every call that gets this far asks for the balance here; no amount
  // that follows depends on this answer.
  ws.loc.SaldoMsp = ws.loan_balance();

  if (!ws.cmp.CPTO_K_blank && ws.CuotaK > 0) {
    host::append_row(cmp + DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, ws.CuotaK);
  }

  ws.loc.VlrCargo = 0;
  if (!ws.cmp.CPTO_A_blank && host::read_real(msp, DRAVO_MSP_PorcCargo) > 0) {
    compute_additional_charge(ws);
    if (ws.loc.VlrCargo > 0) {
      host::append_row(cmp + DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, ws.loc.VlrCargo);
    }
  }
}

}  // namespace
}  // namespace dravo

// The working state is a local of this frame: it is released on every way
// out, and a host that hands a missing or short record (other than the
// trace record) gets no row and no write at all.
extern "C" __attribute__((visibility("default"))) void DRAVO(void) noexcept {
  dravo::host::Records records;
  if (!dravo::host::fetch_records(records)) return;
  dravo::WorkingState ws(records);
  dravo::run(ws);
}
