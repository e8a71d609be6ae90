// Python objects into a payroll run: records from dicts with the run file's
// field names, settings from dicts of texts, the globals, loans. Each Python
// value is handed to the run file's checks (runner/record_fields.h) as the
// JSON value it stands for (None null, bool true or false, int and float a
// number, str and bytes a text, a dict an object, a list or tuple an array;
// datetime.date the text of its day), so the messages are the run file's;
// only what JSON cannot hold (nan, a set) gets a message of its own. On bad
// input a function returns false with the place and what is wrong in `bad`,
// and no Python exception set.
#ifndef DRAVO_PYTHON_PYTHON_VALUES_H_
#define DRAVO_PYTHON_PYTHON_VALUES_H_

#include "python/python_support.h"
#include "runner/record_fields.h"
#include "runner/run_file.h"
#include "runner/run_file_place.h"

namespace dravo::python {

struct Bad {
  std::string place;
  std::string what;
};

// Needs the datetime C API: call once when the extension is imported.
bool import_datetime();

// A text (str, encoded as UTF-8, or bytes) without NUL; None is the empty
// text. `out` views the object's bytes, valid while the object lives.
bool text_of(PyObject* value, const runner::detail::Place& place, std::string_view& out, Bad& bad);

// A real (float or int); None is 0.
bool real_of(PyObject* value, const runner::detail::Place& place, double& out, Bad& bad);

// A record from a mapping of its fields; None leaves it as it is (zeros).
bool record_of(PyObject* fields, const runner::detail::Place& place,
               const runner::RecordFields& record_fields, unsigned char* record, Bad& bad);

// system_variables (key to text) and concept_variables (code to name to
// text) into the store; None adds nothing, as does a value of None.
bool system_variables_of(PyObject* mapping, refhost::SettingsStore& store, Bad& bad);
bool concept_variables_of(PyObject* mapping, refhost::SettingsStore& store, Bad& bad);

// One entry of call_many's loans: {"MSP": {...}, "balance": ..., "CMP": {...}}.
// A CMP of the loan's own is added to `own_cmps` and its index kept in loan.cmp.
bool loan_of(PyObject* entry, const runner::detail::Place& place, runner::Loan& loan,
             std::vector<runner::CmpRecord>& own_cmps, Bad& bad);

}  // namespace dravo::python

#endif  // DRAVO_PYTHON_PYTHON_VALUES_H_
