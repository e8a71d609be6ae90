#include "host/function_library.h"

namespace dravo::host {

double loan_balance(const Records& records) noexcept {
  const CStringArgument<DRAVO_MSP_Prestamo_SIZE> loan(records.msp + DRAVO_MSP_Prestamo);
  const CStringArgument<DRAVO_CMP_CPTO_K_SIZE> concept_code(records.cmp + DRAVO_CMP_CPTO_K);
  return O_SLDMSP(loan.c_str(), concept_code.c_str(), kFlagOff, kFlagOff);
}

int64_t commercial_date_add(int64_t serial, int64_t days) noexcept {
  return O_FCHCOMERCIAL(serial, days, "+");
}

}  // namespace dravo::host
