// The host's function library as the module calls it: settings, balances and
// commercial date arithmetic, with the fixed flag values of every call.
#ifndef DRAVO_HOST_FUNCTION_LIBRARY_H_
#define DRAVO_HOST_FUNCTION_LIBRARY_H_

#include <cstdint>
#include <string_view>

#include "host/data_module.h"

namespace dravo::host {

// Every optional byte flag receives the same fixed value at every call.
inline constexpr unsigned char kFlagOff = 0;

// LEERVSV: a system variable, read up to any NUL. The view lives until the
// next host call of this thread. Inline, as settings are read many times a
// call.
inline std::string_view read_system_variable(const char* key, const char* description,
                                             const char* type,
                                             const char* default_value) noexcept {
  return text_of(LEERVSV(key, kFlagOff, description, type, default_value));
}

// VARCPTGEN: a variable of the concept `concept_code` (a record field, passed
// whole, as a CStringArgument gives it) with the texts "No" and "No", read up to
// any NUL.
inline std::string_view read_concept_variable(const char* concept_code,
                                              const char* name) noexcept {
  return text_of(VARCPTGEN(concept_code, "No", "No", name, kFlagOff));
}

// O_SLDMSP: the balance of the loan `loan_code` (MSP:Prestamo) under the
// installment concept `concept_code` (CMP:CPTO_K), each a record field
// passed whole, as a CStringArgument gives it.
inline double loan_balance(const char* loan_code, const char* concept_code) noexcept {
  return O_SLDMSP(loan_code, concept_code, kFlagOff, kFlagOff);
}

// O_FCHCOMERCIAL(serial, days, "+"): `days` days after `serial` in
// commercial months of 30 days.
int64_t commercial_date_add(int64_t serial, int64_t days) noexcept;

}  // namespace dravo::host

#endif  // DRAVO_HOST_FUNCTION_LIBRARY_H_
