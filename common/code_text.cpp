/*
 * Clips both texts and compares them byte by byte in ASCII upper case, so "Msp " equals "MSP".
 */
#include "common/code_text.h"

namespace dravo {

bool code_equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  a = clip(a);
  b = clip(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

}  // namespace dravo
