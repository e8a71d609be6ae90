// --explain LOAN: one loan of a run called alone, with the host answering
// every trace switch of the module as on, so that its trace lines and its
// rows can be read together: how each amount was reached, without editing
// the run file's settings. The module is the same; only the reference host's
// answers to the switches change (SettingsStore::answer_trace_switches_on).
#ifndef DRAVO_RUNNER_EXPLAIN_H_
#define DRAVO_RUNNER_EXPLAIN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "dravo/dravo_host.h"
#include "refhost/result_queue.h"
#include "runner/run_file.h"

namespace dravo::runner {

// The loan that `which` names: "#N" is the N-th loan of the file (from #1),
// anything else a loan code, MSP.Prestamo, matched as a code text (trailing
// blanks ignored, case-sensitive), which must be the code of exactly one
// loan. False, with what is wrong and what to do in `error`, otherwise.
bool find_loan(const Run& run, std::string_view which, size_t& index, std::string& error);

struct Explanation {
  std::vector<std::string> trace;        // the call's trace lines, as the trace file holds them
  std::vector<refhost::QueuedRow> rows;  // the call's rows, in the order appended
  std::vector<std::string> warnings;     // about the loan's settings (runner/settings_warnings.h)
};

// Calls DRAVO once, on this thread, for run.loans[index] alone, with the
// run's globals and settings, every trace switch answered as on; the loan's
// record is stored back as the call left it. The run's settings are moved
// into the host. The warnings are those about the settings this call asked
// for or its loan's concepts hold. False, with a message, when the rows cannot be kept.
bool explain_loan(Run& run, size_t index, dravo_procedure procedure, Explanation& out,
                  std::string& error);

// The explanation as text: the loan, the switches answered as on, the trace
// lines exactly as a trace file would hold them, the rows, the loan fields
// the module may write and the warnings about the loan's settings.
void render_explanation(const Run& run, size_t index, const Explanation& explanation,
                        std::string& text);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_EXPLAIN_H_
