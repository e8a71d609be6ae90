/*
 * Leaves commercial date sums to the host, always as "+", so negative `days` move back.
 */
#include "host/function_library.h"

namespace dravo::host {

int64_t commercial_date_add(int64_t serial, int64_t days) noexcept {
  return O_FCHCOMERCIAL(serial, days, "+");
}

}  // namespace dravo::host
