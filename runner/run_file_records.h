// Values of a run file read from JSON into the plain values that the table
// of record fields checks and stores (runner/record_fields.h), and record
// objects read field by field into the stored record.
#ifndef DRAVO_RUNNER_RUN_FILE_RECORDS_H_
#define DRAVO_RUNNER_RUN_FILE_RECORDS_H_

#include <cstdint>
#include <string_view>

#include "runner/record_fields.h"
#include "runner/run_file_values.h"

namespace dravo::runner::detail::SIMDJSON_BUILTIN_IMPLEMENTATION {

bool read_real(ValueReader& r, od::value& v, const Place& place, double& out);
bool read_text(ValueReader& r, od::value& v, const Place& place, std::string_view& out);
// A record object into a zeroed record: a field left out (or null) stays as
// a freshly cleared buffer holds it.
bool read_record(ValueReader& r, od::value& v, const Place& place,
                 const RecordFields& record_fields, unsigned char* record);

}  // namespace dravo::runner::detail::SIMDJSON_BUILTIN_IMPLEMENTATION

#endif  // DRAVO_RUNNER_RUN_FILE_RECORDS_H_
