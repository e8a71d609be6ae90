// What the module's calls gave, as Python objects: the rows of a call, the
// loan fields it wrote, its trace lines, and run_file's whole document, the
// one dravo-run writes as JSON, as json.loads would read it.
#ifndef DRAVO_PYTHON_PYTHON_RESULTS_H_
#define DRAVO_PYTHON_PYTHON_RESULTS_H_

#include <vector>

#include "python/python_support.h"
#include "refhost/result_queue.h"
#include "refhost/trace_file.h"
#include "runner/payroll_run.h"
#include "runner/run_file.h"

namespace dravo::python {

// dravo.Result: .rows, .MSP and .trace. Ready once the extension is imported.
extern PyObject* ResultType;
bool ready_result_type();

// Builds the Python objects of results; it keeps the texts that repeat from
// one loan to the next (concept codes, dates) to hand them out again.
class ResultBuilder {
 public:
  ResultBuilder();
  ~ResultBuilder();
  ResultBuilder(const ResultBuilder&) = delete;
  ResultBuilder& operator=(const ResultBuilder&) = delete;

  // A Result of rows (Cpto, Valor) in the order given, the fields of `msp`
  // the module may write, and the trace lines (None when not asked for).
  PyObject* result(const refhost::QueuedRow* rows, size_t count, const runner::MspRecord& msp,
                   const std::vector<refhost::KeptTraceLine>* trace);
  // One Result per loan of the run, in input order.
  PyObject* results(const runner::Run& run, const runner::LoanRows& rows);
  // The document of dravo-run's JSON output.
  PyObject* document(const runner::Run& run, const runner::LoanRows& rows);
  // The document's parts, for one built a block of loans at a time: one
  // loan's entry (rows in the order appended), and the document around the
  // list of entries (a reference of its own is taken).
  PyObject* loan_entry(const runner::MspRecord& msp, const refhost::QueuedRow* rows, size_t count);
  static PyObject* document_of(PyObject* loans);
  // Makes ahead the dicts of `loans` loans' entries (with two rows each),
  // keys in place, values None, for loan_entry to fill: made while the run
  // is still being read or called, so that less is left for after the
  // calls. False when out of memory (nothing lost: loan_entry then makes
  // its own).
  bool make_ahead(size_t loans);

 private:
  struct Cache;
  PyObject* text(std::string_view bytes);
  PyObject* code(std::string_view bytes);
  PyObject* date(const runner::MspRecord& msp, size_t offset);
  PyObject* written_fields(const runner::MspRecord& msp);

  // A dict made ahead with the given keys, or a new empty one.
  PyObject* dict_for(std::vector<PyObject*>& made, size_t& used);

  Cache* cache_;
  std::vector<PyObject*> loans_ahead_, rows_ahead_, fields_ahead_;
  size_t loans_used_ = 0, rows_used_ = 0, fields_used_ = 0;
};

}  // namespace dravo::python

#endif  // DRAVO_PYTHON_PYTHON_RESULTS_H_
