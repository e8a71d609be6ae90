/*
 * Forwards to the host; the year and month views last only until this thread's next host call.
 */
#include "host/data_module.h"

namespace dravo::host {

void append_trace_record() noexcept { RRU_ADD(); }

std::string_view payroll_year() noexcept { return text_of(GLO_ANO()); }
std::string_view payroll_month() noexcept { return text_of(GLO_MES()); }

}  // namespace dravo::host
