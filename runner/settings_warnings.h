// Warnings about a payroll run that the module would run without a
// complaint but not as its operator meant: a setting of the run file that no
// call asked for (a key misspelt, a concept that no loan names), a value the
// module reads as something other than it looks ("Normal" for MSP:TpCalcInt
// is interest by days), two concept codes of one loan that become the same
// 4-character row code.
//
// Each warning names its place in the run file, such as
// system_variables."MSP:TpCalInt" or concept_variables."7010"."Msp:DEBUG",
// says how the module reads it and what to do; a value's warning gives the
// number of calls that read it. The warnings come in the order of the run
// file, the same whatever the number of threads.
#ifndef DRAVO_RUNNER_SETTINGS_WARNINGS_H_
#define DRAVO_RUNNER_SETTINGS_WARNINGS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "refhost/settings_store.h"
#include "runner/run_file.h"

namespace dravo::runner {

// The warnings of a run whose calls asked for the settings of `store` as
// `asked` holds. With `only_loan`, the run's calls are that loan's call
// alone, and the warnings are those about its settings: the system
// variables, the variables of its concepts and its concept record.
std::vector<std::string> run_warnings(const Run& run, const refhost::SettingsStore& store,
                                      const refhost::SettingsMarks& asked,
                                      const size_t* only_loan = nullptr);

// The closest of `candidates` to `given`, compared upper-cased when
// `ignore_case`, trailing blanks ignored: at most 2 edits away and at most a
// third of `given`'s length. Empty when none is that close; the first of
// equally close ones.
std::string_view closest(std::string_view given, const std::vector<std::string_view>& candidates,
                         bool ignore_case);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_SETTINGS_WARNINGS_H_
