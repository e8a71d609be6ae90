// The results of calls as Python objects.
#include "python/python_results.h"

#include <structmember.h>  // after Python.h, which python_results.h includes

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <new>
#include <unordered_map>
#include <utility>

#include "common/code_text.h"
#include "common/record_coding.h"
#include "common/stored_date.h"
#include "common/trace_render.h"
#include "runner/output.h"
#include "runner/utf8.h"

namespace dravo::python {
namespace {

// Builds Python objects from a run's loans and rows in two shapes. One is a Result object for each
// loan, with tuples for rows. The other is a document of nested dicts under "loans", where whole
// reals become ints. ready_result_type must succeed first, since the builders use the type and the
// interned keys it makes. Within a ResultBuilder, repeated codes and dates share one str through
// its cache, and the document's dicts may come from stocks that make_ahead filled beforehand, with
// new dicts once those run out. All of it touches Python objects, so the GIL must be held, and a
// null return carries a Python error.
struct ResultObject {
  PyObject_HEAD
  PyObject* rows;
  PyObject* MSP;
  PyObject* trace;
};

// Untracks before clearing, so that the collector cannot traverse a half-cleared object. The type
// is read first because tp_free releases the memory it is read from, and its reference is dropped
// last because an instance of a heap type owns one.
void result_dealloc(PyObject* self) {
  auto* r = reinterpret_cast<ResultObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  PyObject_GC_UnTrack(self);
  Py_CLEAR(r->rows);
  Py_CLEAR(r->MSP);
  Py_CLEAR(r->trace);
  type->tp_free(self);
  Py_DECREF(type);
}

// Reports each reference the object owns, its heap type included; a field added to the struct must
// also be added here, in result_clear and in result_dealloc, or cycles through it would not be
// found or broken.
int result_traverse(PyObject* self, visitproc visit, void* arg) {
  auto* r = reinterpret_cast<ResultObject*>(self);
  Py_VISIT(r->rows);
  Py_VISIT(r->MSP);
  Py_VISIT(r->trace);
  Py_VISIT(Py_TYPE(self));
  return 0;
}

// Breaks cycles for the collector. Py_CLEAR nulls each field before dropping its reference, so
// code run by that drop, and the later dealloc, find null instead of a stale pointer.
int result_clear(PyObject* self) {
  auto* r = reinterpret_cast<ResultObject*>(self);
  Py_CLEAR(r->rows);
  Py_CLEAR(r->MSP);
  Py_CLEAR(r->trace);
  return 0;
}

PyObject* result_repr(PyObject* self) {
  auto* r = reinterpret_cast<ResultObject*>(self);
  if (r->trace == Py_None) return PyUnicode_FromFormat("Result(rows=%R, MSP=%R)", r->rows, r->MSP);
  return PyUnicode_FromFormat("Result(rows=%R, MSP=%R, trace=%R)", r->rows, r->MSP, r->trace);
}

// READONLY stops the attributes being rebound; the list and the dict behind them can still be
// changed by whoever holds the result.
PyMemberDef result_members[] = {
    {"rows", T_OBJECT, offsetof(ResultObject, rows), READONLY,
     "The rows the call appended, in the order appended: a list of (Cpto, Valor) tuples, "
     "Cpto a str of at most 4 characters and Valor a float."},
    {"MSP", T_OBJECT, offsetof(ResultObject, MSP), READONLY,
     "The three loan fields the module may write, as they stand after the call: "
     "{\"F_Ult_Dscto\": \"YYYY-MM-DD\" or \"\", \"F_Ult_Int\": ..., \"Per_I\": int}."},
    {"trace", T_OBJECT, offsetof(ResultObject, trace), READONLY,
     "The trace lines the call wrote (a list of str, as a trace file holds them), or None "
     "when the call was made without trace=True."},
    {nullptr, 0, 0, 0, nullptr}};

// A real as json.loads reads dravo-run's text of it: an int when the text
// has no fraction, else the float (the text reads back to the same real).
PyObject* json_real(double value) {
  // NaN and the infinities have no JSON number, so they become None.
  if (!std::isfinite(value)) Py_RETURN_NONE;
  if (value != std::trunc(value)) return PyFloat_FromDouble(value);
  // Whole reals below 2^53 in size fit a long long exactly, so the cast loses nothing: 1500.0
  // gives the int 1500, while 0.25 has already left as a float.
  if (std::fabs(value) < 9007199254740992.0) {
    return PyLong_FromLongLong(static_cast<long long>(value));
  }
  // Above 2^53 the text is the shortest decimal, padded with zeros: the
  // int it reads as, not the real's exact value.
  std::string text;
  // For example 1e23 is held as 99999999999999991611392, but its shortest text reads as
  // 100000000000000000000000, and that is the int returned.
  runner::append_json_real(text, value);
  return PyLong_FromString(text.c_str(), nullptr, 10);
}

// The keys of the document and of the written fields, made once.
struct Keys {
  PyObject* empleado;
  PyObject* prestamo;
  PyObject* rows;
  PyObject* msp;
  PyObject* cpto;
  PyObject* valor;
  PyObject* loans;
  PyObject* dscto;
  PyObject* interest;
  PyObject* per_i;
};
// Null until ready_result_type fills them; each then owns a reference to an interned str.
Keys keys{};

}  // namespace

PyObject* ResultType = nullptr;

bool ready_result_type() {
  static const char* const doc =
      "What one call of DRAVO gave for one loan: its rows, the loan fields it wrote and, "
      "when asked for, its trace lines. Made by Run.call, Run.explain and Run.call_many.";
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_dealloc, reinterpret_cast<void*>(result_dealloc)},
      {Py_tp_traverse, reinterpret_cast<void*>(result_traverse)},
      {Py_tp_clear, reinterpret_cast<void*>(result_clear)},
      {Py_tp_repr, reinterpret_cast<void*>(result_repr)},
      {Py_tp_members, result_members},
      {0, nullptr}};
  // With the GC flag set, instances must be allocated by PyObject_GC_New and tracked once filled,
  // as ResultBuilder::result does.
  static PyType_Spec spec = {"dravo.Result", sizeof(ResultObject), 0,
                             Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
  ResultType = PyType_FromSpec(&spec);
  if (ResultType == nullptr) return false;
  const std::pair<PyObject**, const char*> names[] = {
      {&keys.empleado, "Empleado"}, {&keys.prestamo, "Prestamo"}, {&keys.rows, "rows"},
      {&keys.msp, "MSP"},           {&keys.cpto, "Cpto"},         {&keys.valor, "Valor"},
      {&keys.loans, "loans"},       {&keys.dscto, "F_Ult_Dscto"}, {&keys.interest, "F_Ult_Int"},
      {&keys.per_i, "Per_I"}};
  for (const auto& [key, name] : names) {
    *key = PyUnicode_InternFromString(name);
    // Keys made before the failure stay set, and the Python error is left for the caller to
    // report.
    if (*key == nullptr) return false;
  }
  return true;
}

// Each entry owns one reference and lasts as long as the builder; lookups hand out a further one.
// Sharing is harmless because a str cannot change.
struct ResultBuilder::Cache {
  std::unordered_map<uint64_t, PyObject*> codes;  // by length and bytes
  std::unordered_map<uint32_t, PyObject*> dates;  // by the stored bytes
  std::string scratch;

  ~Cache() {
    for (auto& [k, v] : codes) Py_DECREF(v);
    for (auto& [k, v] : dates) Py_DECREF(v);
  }
};

ResultBuilder::ResultBuilder() : cache_(new Cache) {}
ResultBuilder::~ResultBuilder() {
  delete cache_;
  // Slots whose dict was handed out are null by now, hence Py_XDECREF; what remains are dicts made
  // ahead and never used.
  for (auto* made : {&loans_ahead_, &rows_ahead_, &fields_ahead_}) {
    for (PyObject* dict : *made) Py_XDECREF(dict);
  }
}

namespace {

// A dict of `keys`, each holding None, appended to `made`.
bool make_dict_ahead(std::vector<PyObject*>& made, std::initializer_list<PyObject*> names) {
  Ref dict(PyDict_New());
  if (!dict) return false;
  for (PyObject* key : names) {
    if (PyDict_SetItem(dict.get(), key, Py_None) < 0) return false;
  }
  // The vector takes over the reference. make_ahead has reserved the room, so push_back does not
  // reallocate and cannot throw after the release.
  made.push_back(dict.release());
  return true;
}

// The rows of loan `i`, in the order its call appended them, into `out`.
void rows_of_loan(const runner::LoanRows& rows, size_t i, std::vector<refhost::QueuedRow>& out) {
  // Clearing keeps the capacity, so one buffer serves loan after loan; its contents last only
  // until the next call.
  out.clear();
  for (size_t k = 0; k < rows.count(i); ++k) out.push_back(rows.row(i, k));
}

}  // namespace

bool ResultBuilder::make_ahead(size_t loans) {
  const Keys& c = keys;
  // Room grown by half at least: made a few thousand at a time, room for
  // just the next few would copy every pointer made so far each time.
  auto room = [](std::vector<PyObject*>& made, size_t more) {
    // With 10000 slots full and 2000 more wanted, the capacity becomes 15000, the larger of 12000
    // and 15000.
    if (made.capacity() < made.size() + more) {
      made.reserve(std::max(made.size() + more, made.capacity() + made.capacity() / 2));
    }
  };
  try {
    room(loans_ahead_, loans);
    room(fields_ahead_, loans);
    // Two row dicts are stocked for each loan. Loans with more rows draw on what others left, then
    // on new dicts.
    room(rows_ahead_, 2 * loans);
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (size_t i = 0; i < loans; ++i) {
    if (!make_dict_ahead(loans_ahead_, {c.empleado, c.prestamo, c.rows, c.msp}) ||
        !make_dict_ahead(fields_ahead_, {c.dscto, c.interest, c.per_i}) ||
        !make_dict_ahead(rows_ahead_, {c.cpto, c.valor}) ||
        !make_dict_ahead(rows_ahead_, {c.cpto, c.valor})) {
      // Failing here is not an error for the caller: the Python exception is dropped, and the
      // dicts already made stay in stock for dict_for.
      PyErr_Clear();
      return false;
    }
  }
  return true;
}

// Setting a key of a dict made ahead replaces its None, where the key
// already stands, so the dict's keys come in the same order either way.
PyObject* ResultBuilder::dict_for(std::vector<PyObject*>& made, size_t& used) {
  if (used < made.size()) {
    PyObject* dict = made[used];
    // Ownership passes to the caller; the null keeps the destructor from releasing the dict a
    // second time.
    made[used++] = nullptr;
    return dict;
  }
  return PyDict_New();
}

// The bytes of a field as the output writes them: every sequence that is not
// UTF-8 as U+FFFD.
PyObject* ResultBuilder::text(std::string_view bytes) {
  bool ascii = true;
  for (char c : bytes) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  // ASCII is already valid UTF-8, so it skips the repair; empty input also comes this way and
  // gives an empty str.
  if (ascii) return PyUnicode_FromStringAndSize(bytes.data(), static_cast<Py_ssize_t>(bytes.size()));
  // append_utf8 adds to the string, so leftovers of the previous text must go first. The strict
  // decode then relies on the repaired bytes being valid UTF-8.
  cache_->scratch.clear();
  runner::append_utf8(cache_->scratch, bytes);
  return PyUnicode_DecodeUTF8(cache_->scratch.data(),
                              static_cast<Py_ssize_t>(cache_->scratch.size()), "strict");
}

PyObject* ResultBuilder::code(std::string_view bytes) {
  // The length sits in the low byte and the bytes above it: "AB" gives 0x424102. Counting the
  // length keeps "A" apart from "A" followed by a zero byte.
  uint64_t key = bytes.size();
  for (size_t i = 0; i < bytes.size() && i < 7; ++i) {
    key |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * (i + 1));
  }
  // A longer code does not fit the key and two of them could collide, so it is made afresh and not
  // cached.
  if (bytes.size() > 7) return text(bytes);
  auto found = cache_->codes.find(key);
  if (found != cache_->codes.end()) {
    Py_INCREF(found->second);
    return found->second;
  }
  PyObject* made = text(bytes);
  if (made == nullptr) return nullptr;
  // The reference from text now belongs to the cache, and the one added below goes to the caller.
  cache_->codes.emplace(key, made);
  Py_INCREF(made);
  return made;
}

PyObject* ResultBuilder::date(const runner::MspRecord& msp, size_t offset) {
  uint32_t key = 0;
  // The four raw bytes are copied, whatever their alignment, and serve only as an identity; the
  // date is decoded and rendered just for bytes not met before.
  std::memcpy(&key, msp.data() + offset, sizeof key);
  auto found = cache_->dates.find(key);
  if (found != cache_->dates.end()) {
    Py_INCREF(found->second);
    return found->second;
  }
  char text[32];
  const size_t size = render_iso_date(serial_from_stored(msp.data() + offset), text);
  PyObject* made = PyUnicode_FromStringAndSize(text, static_cast<Py_ssize_t>(size));
  if (made == nullptr) return nullptr;
  cache_->dates.emplace(key, made);
  Py_INCREF(made);
  return made;
}

// The keys are set in the order make_ahead used, so a stocked dict and a new one list them alike.
// PyDict_SetItem takes its own references, and the Refs drop theirs on return.
PyObject* ResultBuilder::written_fields(const runner::MspRecord& msp) {
  Ref dict(dict_for(fields_ahead_, fields_used_));
  if (!dict) return nullptr;
  Ref dscto(date(msp, DRAVO_MSP_F_Ult_Dscto));
  Ref interest(date(msp, DRAVO_MSP_F_Ult_Int));
  Ref per_i(PyLong_FromLong(decode_whole(msp.data() + DRAVO_MSP_Per_I)));
  if (!dscto || !interest || !per_i || PyDict_SetItem(dict.get(), keys.dscto, dscto.get()) < 0 ||
      PyDict_SetItem(dict.get(), keys.interest, interest.get()) < 0 ||
      PyDict_SetItem(dict.get(), keys.per_i, per_i.get()) < 0) {
    return nullptr;
  }
  return dict.release();
}

PyObject* ResultBuilder::result(const refhost::QueuedRow* rows, size_t count,
                                const runner::MspRecord& msp,
                                const std::vector<refhost::KeptTraceLine>* trace) {
  // The slots start out null, and freeing a list skips null slots, so any early return below may
  // drop it partly filled.
  Ref list(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!list) return nullptr;
  for (size_t k = 0; k < count; ++k) {
    PyObject* cpto = code(rows[k].cpto());
    PyObject* valor = cpto != nullptr ? PyFloat_FromDouble(rows[k].Valor) : nullptr;
    // One test covers both failures: if code failed, valor was never made and cpto is null, which
    // Py_XDECREF accepts.
    if (valor == nullptr) {
      Py_XDECREF(cpto);
      return nullptr;
    }
    PyObject* row = PyTuple_New(2);
    if (row == nullptr) {
      Py_DECREF(cpto);
      Py_DECREF(valor);
      return nullptr;
    }
    // The SET_ITEM macros take over the references, so cpto, valor and row must not be released
    // after this.
    PyTuple_SET_ITEM(row, 0, cpto);
    PyTuple_SET_ITEM(row, 1, valor);
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), row);
  }
  Ref fields(written_fields(msp));
  if (!fields) return nullptr;
  Ref lines;
  if (trace != nullptr) {
    lines.reset(PyList_New(static_cast<Py_ssize_t>(trace->size())));
    if (!lines) return nullptr;
    for (size_t k = 0; k < trace->size(); ++k) {
      PyObject* line = text((*trace)[k].text);
      if (line == nullptr) return nullptr;
      PyList_SET_ITEM(lines.get(), static_cast<Py_ssize_t>(k), line);
    }
  } else {
    Py_INCREF(Py_None);
    lines.reset(Py_None);
  }
  // The new object's fields hold garbage at first. Everything that can fail is done before, and
  // the object is tracked only after all three are set, so the collector never sees it unfilled.
  auto* r = PyObject_GC_New(ResultObject, reinterpret_cast<PyTypeObject*>(ResultType));
  if (r == nullptr) return nullptr;
  r->rows = list.release();
  r->MSP = fields.release();
  r->trace = lines.release();
  PyObject_GC_Track(reinterpret_cast<PyObject*>(r));
  return reinterpret_cast<PyObject*>(r);
}

PyObject* ResultBuilder::results(const runner::Run& run, const runner::LoanRows& rows) {
  const GcPause pause;
  const size_t n = run.loans.size();
  Ref list(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!list) return nullptr;
  std::vector<refhost::QueuedRow> loan_rows;
  for (size_t i = 0; i < n; ++i) {
    rows_of_loan(rows, i, loan_rows);
    // The null trace makes each Result's trace None. The values are copied into Python objects, so
    // loan_rows can be refilled for the next loan.
    PyObject* one = result(loan_rows.data(), loan_rows.size(), run.loans[i].msp, nullptr);
    if (one == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), one);
  }
  return list.release();
}

PyObject* ResultBuilder::loan_entry(const runner::MspRecord& msp, const refhost::QueuedRow* rows,
                                    size_t count) {
  const Keys& c = keys;
  // A dict taken from stock is not put back on failure; the Ref frees it.
  Ref loan(dict_for(loans_ahead_, loans_used_));
  Ref empleado(text(field_text(msp.data() + DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE)));
  Ref prestamo(text(field_text(msp.data() + DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE)));
  Ref list(PyList_New(static_cast<Py_ssize_t>(count)));
  if (!loan || !empleado || !prestamo || !list) return nullptr;
  for (size_t k = 0; k < count; ++k) {
    Ref row(dict_for(rows_ahead_, rows_used_));
    Ref cpto(code(rows[k].cpto()));
    // Here a whole Valor becomes an int, whereas result keeps it a float.
    Ref valor(json_real(rows[k].Valor));
    if (!row || !cpto || !valor || PyDict_SetItem(row.get(), c.cpto, cpto.get()) < 0 ||
        PyDict_SetItem(row.get(), c.valor, valor.get()) < 0) {
      return nullptr;
    }
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), row.release());
  }
  Ref fields(written_fields(msp));
  // The dict holds None under these keys if it came from stock, so it must not leave this method
  // until all four are replaced.
  if (!fields || PyDict_SetItem(loan.get(), c.empleado, empleado.get()) < 0 ||
      PyDict_SetItem(loan.get(), c.prestamo, prestamo.get()) < 0 ||
      PyDict_SetItem(loan.get(), c.rows, list.get()) < 0 ||
      PyDict_SetItem(loan.get(), c.msp, fields.get()) < 0) {
    return nullptr;
  }
  return loan.release();
}

// The dict takes its own reference to loans; the caller still owns and releases the one it passed.
PyObject* ResultBuilder::document_of(PyObject* loans) {
  Ref doc(PyDict_New());
  if (!doc || PyDict_SetItem(doc.get(), keys.loans, loans) < 0) return nullptr;
  return doc.release();
}

PyObject* ResultBuilder::document(const runner::Run& run, const runner::LoanRows& rows) {
  const GcPause pause;
  const size_t n = run.loans.size();
  Ref loans(PyList_New(static_cast<Py_ssize_t>(n)));
  if (!loans) return nullptr;
  std::vector<refhost::QueuedRow> loan_rows;
  for (size_t i = 0; i < n; ++i) {
    rows_of_loan(rows, i, loan_rows);
    PyObject* loan = loan_entry(run.loans[i].msp, loan_rows.data(), loan_rows.size());
    // The Python error is already set; returning drops the loans built so far along with the list.
    if (loan == nullptr) return nullptr;
    PyList_SET_ITEM(loans.get(), static_cast<Py_ssize_t>(i), loan);
  }
  return document_of(loans.get());
}

}  // namespace dravo::python
