// The values of a run file's members, parsed with simdjson's on-demand
// parser. Its value parsing is inlined into the reader, so the reader is
// compiled once for the processors that the build targets and, on x86-64,
// once more for those with AVX2 (simdjson's "haswell" kernel), each copy in
// the namespace of its kernel; read_run chooses one at start-up.
#ifndef DRAVO_RUNNER_RUN_FILE_JSON_H_
#define DRAVO_RUNNER_RUN_FILE_JSON_H_

#include <simdjson.h>

#include <vector>

#include "runner/run_file.h"
#include "runner/run_file_place.h"
#include "runner/run_file_scan.h"

namespace dravo::runner::detail {

// Reads the values of the members that the scan found, in the file's
// order. False on bad input, with the first error in the file.
using ReadMembers = bool(const File& file, const std::vector<Member>& members, unsigned threads,
                         Run& run, InputError& error);

// The copy built for the processors that the build targets.
namespace SIMDJSON_BUILTIN_IMPLEMENTATION {
ReadMembers read_members;
}

#ifdef DRAVO_JSON_HASWELL
// The copy built for AVX2, BMI1/2, PCLMUL and LZCNT.
namespace haswell {
ReadMembers read_members;
}
#endif

}  // namespace dravo::runner::detail

#endif  // DRAVO_RUNNER_RUN_FILE_JSON_H_
