// The entry to the interest calculation: the settings that govern interest,
// and the choice between the normal method and interest by days.
#include "common/code_text.h"
#include "common/setting_number.h"
#include "deduction/working_state.h"
#include "host/function_library.h"

namespace dravo {

void compute_interest(WorkingState& ws) noexcept {
  ws.loc.normal_method = setting_is(
      ws.loc.TpCalcInt,
      host::read_system_variable("MSP:TpCalcInt", "Tipo de Calculo De Interses N-Normal , D-Dias",
                                 "Afanumerica", "N"),
      ws.loc.DebugProc != 0, 'N');

  const host::CStringArgument<DRAVO_CMP_CPTO_I_SIZE> cpto_i_arg(ws.rec.cmp + DRAVO_CMP_CPTO_I);
  // LOC:TIPINT holds one character: the text's first, up to any NUL; a blank
  // when the text is empty.
  const std::string_view tipint =
      up_to_nul(first_bytes(host::read_concept_variable(cpto_i_arg.c_str(), "MSP:TipInt"), 1));
  ws.loc.TIPINT = tipint.empty() ? ' ' : tipint.front();
  ws.loc.NPER = parse_real(host::read_concept_variable(cpto_i_arg.c_str(), "MSP:NPer"));
  // From here on the interest concept's own switch governs the trace lines
  // that follow LOC:Debug.
  ws.loc.Debug = parse_switch(host::read_concept_variable(cpto_i_arg.c_str(), "MSP:Debug"));

  if (ws.loc.DebugProc != 0) {
    auto line = ws.trace();
    line.text(" PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I ")
        .text(host::read_text(ws.rec.cmp, DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE))
        .text(" LOC:TpCalcInt ").text(ws.loc.TpCalcInt.view())
        .text(" LOC:TIPINT ").text(std::string_view(&ws.loc.TIPINT, 1))
        .text(" LOC:NPER ").real(ws.loc.NPER);
    line.write();
  }

  if (ws.loc.normal_method) {
    interest_normal(ws);
  } else {
    interest_by_days(ws);
  }
}

}  // namespace dravo
