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

std::string_view read_concept_variable(std::string_view concept_code, const char* name) noexcept {
  CString<DRAVO_CMP_CPTO_A_SIZE> code(concept_code);
  return text_of(VARCPTGEN(code.c_str(), "No", "No", name, kFlagOff));
}

double loan_balance(const Records& records) noexcept {
  CString<DRAVO_MSP_Prestamo_SIZE> loan(
      read_text(records.msp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE));
  CString<DRAVO_CMP_CPTO_K_SIZE> concept_code(
      read_text(records.cmp, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE));
  return O_SLDMSP(loan.c_str(), concept_code.c_str(), kFlagOff, kFlagOff);
}

int64_t commercial_date_add(int64_t serial, int64_t days) noexcept {
  return O_FCHCOMERCIAL(serial, days, "+");
}

}  // namespace dravo::host
