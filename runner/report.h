// The runner's output, loan by loan in input order.
//
// JSON, one loan per line:
//
//   {
//     "loans": [
//       { "Empleado": "E0001", "Prestamo": "P0001", "rows": [{ "Cpto": "I001", "Valor": 13961 }, { "Cpto": "K001", "Valor": 120000 }], "MSP": { "F_Ult_Dscto": "2026-01-31", "F_Ult_Int": "2025-06-15", "Per_I": 30 } },
//       ...
//     ]
//   }
//
// CSV: the header Empleado,Prestamo,Cpto,Valor and one line per row.
#ifndef DRAVO_RUNNER_REPORT_H_
#define DRAVO_RUNNER_REPORT_H_

#include <string>

#include "runner/output.h"
#include "runner/payroll_run.h"
#include "runner/run_file.h"

namespace dravo::runner {

enum class Format { json, csv };

// Renders with up to `threads` threads; the text is the same with any.
bool write_report(const Run& run, const LoanRows& rows, Format format, unsigned threads,
                  Output& out, std::string& error);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_REPORT_H_
