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

// The settings as the host answers them: its text whole, the NUL bytes and
// what follows them included (NULL data is empty). Every reader of a
// setting reads up to a NUL itself: a number stops at a NUL as at any byte
// that is not part of it (common/setting_number.h), a code of one character
// looks no further (single_character), and a text kept for a trace line is
// cut at its NUL (up_to_nul). A view lives until the next host call of this
// thread. Inline, as settings are read many times a call.

// LEERVSV: a system variable.
inline std::string_view read_system_variable(const char* key, const char* description,
                                             const char* type,
                                             const char* default_value) noexcept {
  return whole_text_of(LEERVSV(key, kFlagOff, description, type, default_value));
}

// VARCPTGEN: a variable of the concept `concept_code` (a record field, passed
// whole, as a CStringArgument gives it) with the texts "No" and "No".
inline std::string_view read_concept_variable(const char* concept_code,
                                              const char* name) noexcept {
  return whole_text_of(VARCPTGEN(concept_code, "No", "No", name, kFlagOff));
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
