#include "host/function_library.h"

namespace dravo::host {
namespace {

// Every optional byte flag receives the same fixed value at every call.
constexpr unsigned char kFlagOff = 0;

}  // namespace

std::string_view read_system_variable(const char* key, const char* description,
                                      const char* type, const char* default_value) noexcept {
  return text_of(LEERVSV(key, kFlagOff, description, type, default_value));
}

std::string_view read_concept_variable(const char* concept_code, const char* name) noexcept {
  return text_of(VARCPTGEN(concept_code, "No", "No", name, kFlagOff));
}

double loan_balance(const Records& records) noexcept {
  const CStringArgument<DRAVO_MSP_Prestamo_SIZE> loan(records.msp + DRAVO_MSP_Prestamo);
  const CStringArgument<DRAVO_CMP_CPTO_K_SIZE> concept_code(records.cmp + DRAVO_CMP_CPTO_K);
  return O_SLDMSP(loan.c_str(), concept_code.c_str(), kFlagOff, kFlagOff);
}

int64_t commercial_date_add(int64_t serial, int64_t days) noexcept {
  return O_FCHCOMERCIAL(serial, days, "+");
}

}  // namespace dravo::host
