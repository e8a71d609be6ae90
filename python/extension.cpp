// dravo._dravo: the module in-process, through the reference host and the
// runner's code: the same reader of run files, the same calls, the same
// output document as dravo-run.
//
// The reference host is one per process: its globals, settings, trace mode
// and result queue are shared by every thread. A Run's calls share it under
// a shared lock while the host holds that Run's state (its globals and
// settings, the trace kept in memory, switches as set or, for explain, as
// on); a call that finds another state installs its own under the exclusive
// lock and makes its call there. run_file and call_many take the exclusive
// lock for the whole run. The GIL is released before any of these locks is
// taken and taken again after it is released, so no thread ever waits for
// one while holding the other.
#include "python/python_support.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <structmember.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "python/prefaulted_arenas.h"
#include "python/python_results.h"
#include "python/python_support.h"
#include "python/python_values.h"
#include "refhost/reference_host.h"
#include "runner/file_replacement.h"
#include "runner/module_location.h"
#include "runner/payroll_run.h"
#include "runner/run_file.h"
#include "runner/run_file_place.h"

extern "C" __attribute__((visibility("default"))) PyObject* PyInit__dravo(void);

namespace dravo::python {

PyObject* BadInput = nullptr;
PyObject* ModuleError = nullptr;

PyObject* raise_bad_input(std::string_view place, std::string_view what, std::string_view path) {
  std::string message;
  if (!path.empty()) message.append(path).append(": ");
  if (!place.empty()) message.append(place).append(": ");
  message.append(what);
  Ref text(PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  Ref place_text(PyUnicode_DecodeUTF8(place.data(), static_cast<Py_ssize_t>(place.size()), "replace"));
  if (!text || !place_text) return nullptr;
  Ref error(PyObject_CallOneArg(BadInput, text.get()));
  if (!error || PyObject_SetAttrString(error.get(), "place", place_text.get()) < 0) return nullptr;
  if (!path.empty()) {
    Ref path_text(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
    if (!path_text || PyObject_SetAttrString(error.get(), "path", path_text.get()) < 0) return nullptr;
  }
  PyErr_SetObject(BadInput, error.get());
  return nullptr;
}

namespace {

constexpr unsigned kMaxThreads = 1024;

// ---------------------------------------------------------------------------
// The host's state and the module.

std::shared_mutex host_mutex;
uint64_t host_state = 0;  // the state the host holds; 0: none. Under host_mutex.
std::atomic<uint64_t> next_run_id{1};
// Calls of Run.call and Run.explain: numbers apart from call_many's and
// run_file's, which count loans from 0 under the exclusive lock.
std::atomic<uint64_t> next_call{uint64_t{1} << 62};

PyObject* raise_module_error(const std::string& message) {
  PyErr_SetString(ModuleError, message.c_str());
  return nullptr;
}

// The folder of this extension's file, ending with '/'.
std::string extension_folder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PyInit__dravo), &info) == 0 || info.dli_fname == nullptr) {
    return "";
  }
  std::string folder = info.dli_fname;
  folder.erase(folder.rfind('/') + 1);
  return folder;
}

// Loads the module at `path` (or the one beside the package when empty),
// without the GIL. False with the message of a ModuleError.
bool load(std::string& path, dravo_procedure& procedure, std::string& error) {
  if (path.empty()) {
    std::vector<std::string> looked_in;
    path = runner::first_existing(extension_folder(),
                                  {DRAVO_MODULE_FROM_PYTHON_BUILD, DRAVO_MODULE_FROM_PYTHON_INSTALL},
                                  looked_in);
    if (path.empty()) {
      std::string places;
      for (const std::string& p : looked_in) places += (places.empty() ? "" : ", ") + p;
      error = runner::detail::joined(
          {"no module beside the dravo package (looked for ", places, "); name one with module=PATH"});
      return false;
    }
  }
  std::string why;
  if (!runner::load_module(path, procedure, why)) {
    error = runner::detail::joined({"cannot load the module ", path, ": ", why});
    return false;
  }
  return true;
}

// A path argument: str, bytes or os.PathLike; None is "".
bool path_of(PyObject* value, const char* what, std::string& out) {
  if (value == nullptr || value == Py_None) return true;
  PyObject* bytes = nullptr;
  if (!PyUnicode_FSConverter(value, &bytes)) {
    // A path of the wrong type is named here; one holding a NUL keeps
    // Python's own ValueError.
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
      PyErr_Format(PyExc_TypeError, "%s: expected a path (str, bytes or os.PathLike), found %s",
                   what, Py_TYPE(value)->tp_name);
    }
    return false;
  }
  out.assign(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  return true;
}

bool threads_of(PyObject* value, unsigned& out) {
  if (value == nullptr) return true;
  if (PyBool_Check(value) || !PyLong_Check(value)) {
    PyErr_Format(PyExc_TypeError, "threads: expected an int, found %s", Py_TYPE(value)->tp_name);
    return false;
  }
  const long n = PyLong_AsLong(value);
  if (n == -1 && PyErr_Occurred()) PyErr_Clear();
  if (n < 1 || n > static_cast<long>(kMaxThreads)) {
    PyErr_Format(PyExc_ValueError, "threads: %R is not in the range 1 to %u", value, kMaxThreads);
    return false;
  }
  out = static_cast<unsigned>(n);
  return true;
}

PyObject* raise_bad(const Bad& bad) { return raise_bad_input(bad.place, bad.what); }

// ---------------------------------------------------------------------------
// Run

struct RunState {
  runner::Run run;  // the globals, settings and records; no loans
  dravo_procedure procedure = nullptr;
  uint64_t id = 0;
};

struct RunObject {
  PyObject_HEAD
  RunState* state;
  PyObject* module;  // the module's path, a str
};

// Makes the host hold `state` (the trace kept in memory; switches as set or,
// for explain, answered as on). Under the exclusive lock.
void install(const RunState& state, bool explain, uint64_t key) {
  refhost::Host& host = refhost::host();
  host_state = 0;
  host.reset();
  host.set_globals(state.run.ano, state.run.mes);
  host.settings() = state.run.settings;
  host.settings().answer_trace_switches_on(explain);
  host.trace().keep_in_memory();
  host_state = key;
}

struct CallOutcome {
  std::vector<refhost::QueuedRow> rows;
  std::vector<refhost::KeptTraceLine> trace;
  bool out_of_memory = false;
};

// One call, without the GIL.
void call_once(const RunState& state, bool explain, runner::MspRecord& msp,
               const runner::CmpRecord& cmp, double balance, CallOutcome& out) noexcept {
  const uint64_t key = state.id * 2 + (explain ? 1 : 0);
  const uint64_t call = next_call.fetch_add(1);
  refhost::Host& host = refhost::host();
  auto make = [&] {
    runner::fill_call_buffers(state.run, msp, cmp, balance, call);
    state.procedure();
    runner::store_msp(msp);
    out.rows = host.queue().take_call(call);
    out.trace = host.trace().take_call(call);
    out.out_of_memory = host.queue().failed();
  };
  try {
    {
      std::shared_lock lock(host_mutex);
      if (host_state == key) {
        make();
        return;
      }
    }
    std::unique_lock lock(host_mutex);
    if (host_state != key) install(state, explain, key);
    make();
  } catch (const std::bad_alloc&) {
    out.out_of_memory = true;
  }
}

void run_dealloc(PyObject* self) {
  auto* r = reinterpret_cast<RunObject*>(self);
  PyTypeObject* type = Py_TYPE(self);
  delete r->state;
  Py_CLEAR(r->module);
  type->tp_free(self);
  Py_DECREF(type);
}

int run_init(PyObject* self, PyObject* args, PyObject* kwargs) {
  // Other threads may be calling the run's module with the GIL released: a
  // run's state is made once and never replaced.
  if (reinterpret_cast<RunObject*>(self)->state != nullptr) {
    PyErr_SetString(PyExc_TypeError, "a Run is initialised once; make a new Run instead");
    return -1;
  }
  static const char* keywords[] = {"ANO", "MES", "CPR", "TNM", "CMP", "system_variables",
                                   "concept_variables", "module", nullptr};
  PyObject* values[8] = {};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|$OOOOOOOO:Run", const_cast<char**>(keywords),
                                   &values[0], &values[1], &values[2], &values[3], &values[4],
                                   &values[5], &values[6], &values[7])) {
    return -1;
  }
  for (int i = 0; i < 5; ++i) {
    if (values[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "Run() missing required keyword argument '%s'", keywords[i]);
      return -1;
    }
  }
  auto state = std::make_unique<RunState>();
  runner::Run& run = state->run;
  Bad bad;
  std::string_view text;
  if (!text_of(values[0], runner::detail::Place("ANO"), text, bad)) return raise_bad(bad), -1;
  run.ano.assign(text);
  if (!text_of(values[1], runner::detail::Place("MES"), text, bad)) return raise_bad(bad), -1;
  run.mes.assign(text);
  if (!record_of(values[2], runner::detail::Place("CPR"), runner::kCprFields, run.cpr.data(), bad) ||
      !record_of(values[3], runner::detail::Place("TNM"), runner::kTnmFields, run.tnm.data(), bad) ||
      !record_of(values[4], runner::detail::Place("CMP"), runner::kCmpFields, run.cmp.data(), bad) ||
      !system_variables_of(values[5], run.settings, bad) ||
      !concept_variables_of(values[6], run.settings, bad)) {
    raise_bad(bad);
    return -1;
  }
  runner::InputError backwards;
  if (!runner::period_runs_forward(run, backwards)) {
    raise_bad_input(backwards.place, backwards.what);
    return -1;
  }
  std::string path;
  if (!path_of(values[7], "module", path)) return -1;
  std::string error;
  bool loaded = false;
  Py_BEGIN_ALLOW_THREADS
  loaded = load(path, state->procedure, error);
  Py_END_ALLOW_THREADS
  if (!loaded) return raise_module_error(error), -1;
  Ref module(PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
  if (!module) return -1;
  state->id = next_run_id.fetch_add(1);
  auto* r = reinterpret_cast<RunObject*>(self);
  r->state = state.release();
  Py_XSETREF(r->module, module.release());
  return 0;
}

RunState* state_of(PyObject* self) {
  RunState* state = reinterpret_cast<RunObject*>(self)->state;
  if (state == nullptr) PyErr_SetString(PyExc_RuntimeError, "the Run was not initialised");
  return state;
}

// call and explain: one loan, on this thread.
PyObject* call_with(PyObject* self, PyObject* msp_object, PyObject* balance_object,
                    PyObject* cmp_object, bool explain, bool want_trace) {
  RunState* state = state_of(self);
  if (state == nullptr) return nullptr;
  runner::MspRecord msp{};
  runner::CmpRecord own_cmp{};
  double balance = 0;
  Bad bad;
  if (!record_of(msp_object, runner::detail::Place("MSP"), runner::kMspFields, msp.data(), bad) ||
      !real_of(balance_object, runner::detail::Place("balance"), balance, bad)) {
    return raise_bad(bad);
  }
  const bool has_cmp = cmp_object != nullptr && cmp_object != Py_None;
  if (has_cmp &&
      !record_of(cmp_object, runner::detail::Place("CMP"), runner::kCmpFields, own_cmp.data(), bad)) {
    return raise_bad(bad);
  }
  const runner::CmpRecord& cmp = has_cmp ? own_cmp : state->run.cmp;
  CallOutcome outcome;
  Py_BEGIN_ALLOW_THREADS
  call_once(*state, explain, msp, cmp, balance, outcome);
  Py_END_ALLOW_THREADS
  if (outcome.out_of_memory) return PyErr_NoMemory();
  ResultBuilder builder;
  return builder.result(outcome.rows.data(), outcome.rows.size(), msp,
                        want_trace ? &outcome.trace : nullptr);
}

PyObject* run_call(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"MSP", "balance", "CMP", "trace", nullptr};
  PyObject* msp = nullptr;
  PyObject* balance = nullptr;
  PyObject* cmp = nullptr;
  int trace = 0;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$Op:call", const_cast<char**>(keywords), &msp,
                                   &balance, &cmp, &trace)) {
    return nullptr;
  }
  return call_with(self, msp, balance, cmp, false, trace != 0);
}

PyObject* run_explain(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"MSP", "balance", "CMP", nullptr};
  PyObject* msp = nullptr;
  PyObject* balance = nullptr;
  PyObject* cmp = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|$O:explain", const_cast<char**>(keywords),
                                   &msp, &balance, &cmp)) {
    return nullptr;
  }
  return call_with(self, msp, balance, cmp, true, true);
}

PyObject* run_call_many(PyObject* self, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"loans", "threads", nullptr};
  PyObject* loans = nullptr;
  PyObject* threads_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$O:call_many", const_cast<char**>(keywords),
                                   &loans, &threads_object)) {
    return nullptr;
  }
  RunState* state = state_of(self);
  unsigned threads = 1;
  if (state == nullptr || !threads_of(threads_object, threads)) return nullptr;

  // Every loan is read and checked before any call.
  auto batch = std::make_unique<runner::Run>();
  Ref iterator(PyObject_GetIter(loans));
  if (!iterator) return nullptr;
  const Py_ssize_t hint = PyObject_LengthHint(loans, 0);
  if (hint < 0) return nullptr;
  try {
    batch->loans.reserve(static_cast<size_t>(hint));
    Bad bad;
    runner::detail::Place place("loans");
    for (;;) {
      Ref entry(PyIter_Next(iterator.get()));
      if (!entry) {
        if (PyErr_Occurred()) return nullptr;
        break;
      }
      place.index = static_cast<int64_t>(batch->loans.size());
      runner::Loan& loan = batch->loans.emplace_back();
      if (!loan_of(entry.get(), place, loan, batch->loan_cmps, bad)) return raise_bad(bad);
    }
    batch->ano = state->run.ano;
    batch->mes = state->run.mes;
    batch->settings = state->run.settings;
    batch->cmp = state->run.cmp;
    batch->cpr = state->run.cpr;
    batch->tnm = state->run.tnm;
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }

  std::vector<refhost::QueuedRow> queued;
  std::string error;
  bool ok = false;
  Py_BEGIN_ALLOW_THREADS
  try {
    std::unique_lock lock(host_mutex);
    host_state = 0;
    ok = runner::run_payroll(*batch, state->procedure, threads, nullptr, queued, error);
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  Py_END_ALLOW_THREADS
  if (!ok) {
    PyErr_SetString(PyExc_MemoryError, error.c_str());
    return nullptr;
  }
  const runner::LoanRows rows(std::move(queued), batch->loans.size());
  // With threads, the results' memory is faulted in ahead by helpers, as
  // run_file's document is.
  const PrefaultedArenas faulted(std::min(threads - 1, 2u));
  ResultBuilder builder;
  return builder.results(*batch, rows);
}

PyMethodDef run_methods[] = {
    {"call", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_call)),
     METH_VARARGS | METH_KEYWORDS,
     "call($self, MSP, balance, *, CMP=None, trace=False)\n--\n\n"
     "Calls DRAVO once for one loan and returns a Result. MSP is a dict of the loan record's fields (the run "
     "file's names), balance what O_SLDMSP answers for the loan under its installment "
     "concept, CMP a concept record of the loan's own instead of the run's. With "
     "trace=True the result's .trace holds the trace lines the call wrote (the settings' "
     "trace switches decide which). Bad input raises BadInput, naming its place "
     "(MSP.F_Inicio). The GIL is released during the call; many threads may call at once."},
    {"explain", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_explain)),
     METH_VARARGS | METH_KEYWORDS,
     "explain($self, MSP, balance, *, CMP=None)\n--\n\n"
     "The same call as call(..., trace=True), returning a Result, with every trace switch of the module "
     "answered as on (MSP:DEBUGDRAVO, MSPDEBUGINT, Msp:DEBUG and MSP:Debug of the loan's "
     "concepts), as dravo-run --explain does: how each amount was reached."},
    {"call_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_call_many)),
     METH_VARARGS | METH_KEYWORDS,
     "call_many($self, loans, *, threads=1)\n--\n\n"
     "Calls DRAVO once per loan and returns a list of Results. loans is an iterable of dicts shaped like the run file's "
     "loans entries: {\"MSP\": {...}, \"balance\": ..., \"CMP\": {...}} (CMP optional). "
     "Every loan is checked before any call: a bad one raises BadInput naming its place "
     "(loans[3].MSP.F_Inicio) and nothing is called. The calls run on `threads` threads "
     "(1 to 1024) with the GIL released; the results come in input order whatever the "
     "number of threads."},
    {nullptr, nullptr, 0, nullptr}};

PyMemberDef run_members[] = {
    {"module", T_OBJECT, offsetof(RunObject, module), READONLY,
     "The path of the module the run calls."},
    {nullptr, 0, 0, 0, nullptr}};

PyObject* RunType = nullptr;

bool ready_run_type() {
  static const char* const doc =
      "Run(*, ANO, MES, CPR, TNM, CMP, system_variables=None, concept_variables=None, "
      "module=None)\n--\n\n"
      "A payroll run in memory: the globals ANO and MES (texts), the records CPR, TNM and "
      "CMP (dicts with the run file's field names: dates as datetime.date, \"YYYY-MM-DD\" "
      "or None/\"\" for empty, reals as float or int, whole numbers as int, texts as str "
      "(UTF-8) or bytes; a field left out is zero or empty), the settings "
      "(system_variables: key to text; concept_variables: concept code to variable name to "
      "text) and the module, loaded at once (by default the one installed beside the "
      "package). Bad input raises BadInput; a module that cannot be loaded, ModuleError. "
      "A Run may be used from many threads at once.";
  static PyType_Slot slots[] = {
      {Py_tp_doc, const_cast<char*>(doc)},
      {Py_tp_new, reinterpret_cast<void*>(PyType_GenericNew)},
      {Py_tp_init, reinterpret_cast<void*>(run_init)},
      {Py_tp_dealloc, reinterpret_cast<void*>(run_dealloc)},
      {Py_tp_methods, run_methods},
      {Py_tp_members, run_members},
      {0, nullptr}};
  static PyType_Spec spec = {"dravo.Run", sizeof(RunObject), 0, Py_TPFLAGS_DEFAULT, slots};
  RunType = PyType_FromSpec(&spec);
  return RunType != nullptr;
}

// ---------------------------------------------------------------------------
// run_file

// The blocks of loans whose calls are done, handed from the calling
// threads to the thread that builds the document, which takes them in
// input order.
class HandedBlocks final : public runner::BlockRows {
 public:
  struct Block {
    size_t first = 0;
    size_t end = 0;
    std::vector<refhost::QueuedRow> rows;
  };

  void finished(size_t first, size_t end, std::vector<refhost::QueuedRow> rows) override {
    std::lock_guard lock(mutex_);
    done_.emplace(first, Block{first, end, std::move(rows)});
    if (first == wanted_) ready_.notify_one();
  }

  // No block comes after this (the calls are over).
  void close() noexcept {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_one();
  }

  // The block of loans from `first`, waited for with the GIL released when
  // it is not done yet. False when the calls ended without it.
  bool take(size_t first, Block& out) {
    std::unique_lock lock(mutex_);
    auto found = done_.find(first);
    if (found == done_.end()) {
      wanted_ = first;
      lock.unlock();
      Py_BEGIN_ALLOW_THREADS
      lock.lock();
      ready_.wait(lock, [&] { return closed_ || done_.count(first) != 0; });
      Py_END_ALLOW_THREADS
      found = done_.find(first);
      if (found == done_.end()) return false;
    }
    out = std::move(found->second);
    done_.erase(found);
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::unordered_map<size_t, Block> done_;  // by the block's first loan
  size_t wanted_ = SIZE_MAX;
  bool closed_ = false;
};

PyObject* run_file(PyObject* /*module*/, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"path", "threads", "module", "trace", nullptr};
  PyObject* path_object = nullptr;
  PyObject* threads_object = nullptr;
  PyObject* module_object = nullptr;
  PyObject* trace_object = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|$OOO:run_file", const_cast<char**>(keywords),
                                   &path_object, &threads_object, &module_object, &trace_object)) {
    return nullptr;
  }
  std::string path;
  std::string module_path;
  std::string trace_path;
  unsigned threads = 1;
  if (!path_of(path_object, "path", path) || !path_of(module_object, "module", module_path) ||
      !path_of(trace_object, "trace", trace_path) || !threads_of(threads_object, threads)) {
    return nullptr;
  }
  if (path.empty()) {
    PyErr_SetString(PyExc_ValueError, "path: expected the run file's path, found an empty text");
    return nullptr;
  }
  if (trace_object != nullptr && trace_object != Py_None && trace_path.empty()) {
    PyErr_SetString(PyExc_ValueError, "trace: expected a file's path, found an empty text");
    return nullptr;
  }

  enum class Failed { no, bad_input, same_file, module, other, memory };
  Failed failed = Failed::no;
  auto run = std::make_unique<runner::Run>();
  runner::InputError bad;
  std::string error;
  dravo_procedure procedure = nullptr;
  // The trace file's new version is written beside it and put in place
  // whole once the calls are done, as dravo-run does.
  runner::FileReplacement trace;
  std::vector<refhost::QueuedRow> queued;
  // The run read, the module loaded and the trace file opened, without the
  // GIL: false when the run fails there.
  auto prepare = [&]() noexcept {
    try {
      if (!runner::read_run(path, threads, *run, bad)) {
        failed = Failed::bad_input;
      } else if (!trace_path.empty() && runner::name_one_file(path, trace_path)) {
        error = "trace " + trace_path + " is the run file " + path +
                ": the trace would be written into the run file; name another file";
        failed = Failed::same_file;
      } else if (!load(module_path, procedure, error)) {
        failed = Failed::module;
      } else if (!trace_path.empty() && !trace.open(trace_path, true, error)) {
        error = trace_path + ": cannot be written: " + error;
        failed = Failed::other;
      }
    } catch (const std::bad_alloc&) {
      failed = Failed::memory;
    }
    return failed == Failed::no;
  };
  // The calls, without the GIL; with `handed`, each block's rows go to it
  // as soon as the block is done.
  auto call_all = [&](runner::BlockRows* handed) noexcept {
    try {
      std::unique_lock lock(host_mutex);
      host_state = 0;
      if (!runner::run_payroll(*run, procedure, threads, trace_path.empty() ? nullptr : &trace,
                               queued, error, nullptr, nullptr, handed) ||
          (!trace_path.empty() && !runner::replace_together({&trace}, error))) {
        failed = Failed::other;
      }
    } catch (const std::bad_alloc&) {
      failed = Failed::memory;
    }
  };
  auto raise_failure = [&]() -> PyObject* {
    switch (failed) {
      case Failed::no: break;
      case Failed::bad_input: return raise_bad_input(bad.place, bad.what, path);
      case Failed::same_file: return raise_bad_input("", error);
      case Failed::module: return raise_module_error(error);
      case Failed::other: PyErr_SetString(PyExc_OSError, error.c_str()); return nullptr;
      case Failed::memory: return PyErr_NoMemory();
    }
    return nullptr;
  };

  // With more than one thread, the run is read and called on a thread of
  // its own while this one, which holds the GIL, builds the document: first
  // the dicts of its entries, made ahead while the run is read, then each
  // block's entries as soon as its calls are done, while later blocks are
  // called. With one thread, one step after the other on this thread.
  std::unique_ptr<HandedBlocks> blocks;
  std::atomic<bool> prepared{false};
  std::thread calling;
  if (threads > 1) {
    try {
      blocks = std::make_unique<HandedBlocks>();
      calling = std::thread([&] {
        if (prepare()) {
          prepared.store(true);
          call_all(blocks.get());
        }
        prepared.store(true);
        blocks->close();
      });
    } catch (const std::exception&) {  // no memory or no thread
      blocks.reset();
    }
  }
  if (!calling.joinable()) {
    bool ok = false;
    Py_BEGIN_ALLOW_THREADS
    ok = prepare();
    if (ok) call_all(nullptr);
    Py_END_ALLOW_THREADS
    if (failed != Failed::no) return raise_failure();
    const runner::LoanRows rows(std::move(queued), run->loans.size());
    ResultBuilder builder;
    return builder.document(*run, rows);
  }

  const GcPause pause;
  ResultBuilder builder;
  // As many entries as the file may hold: a loan takes some 250 bytes or
  // more of a run file. Made a few thousand at a time, the GIL let go in
  // between for other Python threads.
  struct stat file{};
  const size_t ahead = ::stat(path.c_str(), &file) == 0 ? static_cast<size_t>(file.st_size) / 256 : 0;
  constexpr size_t kAheadStep = 4096;
  for (size_t made = 0; made < ahead && !prepared.load(); made += kAheadStep) {
    if (!builder.make_ahead(kAheadStep)) break;
    Py_BEGIN_ALLOW_THREADS
    Py_END_ALLOW_THREADS
  }

  // The document's memory made ready by helpers from here on: while the
  // run is read, they would slow the reader down more than they save.
  const PrefaultedArenas faulted(std::min(threads - 1, 2u));
  Ref loans;
  bool built = true;
  size_t next = 0;
  HandedBlocks::Block block;
  while (built && blocks->take(next, block)) {
    if (!loans) {
      // The loans are known once the first block is done.
      loans.reset(PyList_New(static_cast<Py_ssize_t>(run->loans.size())));
      built = static_cast<bool>(loans);
    }
    const refhost::QueuedRow* row = block.rows.data();
    const refhost::QueuedRow* const rows_end = row + block.rows.size();
    for (size_t i = block.first; built && i < block.end; ++i) {
      const refhost::QueuedRow* first = row;
      while (row != rows_end && row->call == i) ++row;
      PyObject* loan = builder.loan_entry(run->loans[i].msp, first, static_cast<size_t>(row - first));
      built = loan != nullptr;
      if (built) PyList_SET_ITEM(loans.get(), static_cast<Py_ssize_t>(i), loan);
    }
    next = block.end;
  }
  // The calls end before anything is returned, whatever happened here.
  Py_BEGIN_ALLOW_THREADS
  calling.join();
  Py_END_ALLOW_THREADS
  if (!built) return nullptr;
  if (failed != Failed::no) return raise_failure();
  if (!loans) loans.reset(PyList_New(0));  // a run of no loans
  if (!loans) return nullptr;
  if (next < run->loans.size()) return PyErr_NoMemory();  // a block could not be handed over
  return ResultBuilder::document_of(loans.get());
}

PyMethodDef module_methods[] = {
    {"run_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(run_file)),
     METH_VARARGS | METH_KEYWORDS,
     "run_file($module, path, *, threads=1, module=None, trace=None)\n--\n\n"
     "Runs a payroll run file as dravo-run does and returns its document (a dict): the same reader and checks, DRAVO called "
     "once per loan from `threads` threads (1 to 1024) with the GIL released, and the "
     "document dravo-run writes as JSON, as Python objects: json.loads of dravo-run's "
     "output equals it (a Valor is an int where the output writes no fraction, as "
     "json.loads reads it). trace=PATH appends the trace file as --trace does. Bad input "
     "raises BadInput (its .place names where: loans[3].MSP.F_Inicio, and .path the "
     "file); a module that cannot be loaded, ModuleError; a trace file that cannot be "
     "written, OSError."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "dravo._dravo",
                          "The dravo payroll module in-process: the extension behind the "
                          "dravo package.",
                          -1, module_methods, nullptr, nullptr, nullptr, nullptr};

// The module binds to the host's functions, which this extension defines,
// from the process's global scope: Python loads extensions with
// RTLD_LOCAL, so the extension puts itself there before any module loads.
bool make_host_functions_global(std::string& error) {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&PyInit__dravo), &info) == 0 || info.dli_fname == nullptr) {
    error = "cannot find the extension's own file";
    return false;
  }
  if (dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_GLOBAL) == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  return true;
}

}  // namespace
}  // namespace dravo::python

PyObject* PyInit__dravo(void) {
  using namespace dravo::python;
  std::string error;
  if (!make_host_functions_global(error)) {
    PyErr_Format(PyExc_ImportError, "dravo: %s", error.c_str());
    return nullptr;
  }
  if (!import_datetime() || !ready_result_type() || !ready_run_type()) return nullptr;
  Ref module(PyModule_Create(&module_def));
  if (!module) return nullptr;
  Ref place_default(PyDict_New());
  if (!place_default || PyDict_SetItemString(place_default.get(), "place", Py_None) < 0 ||
      PyDict_SetItemString(place_default.get(), "path", Py_None) < 0) {
    return nullptr;
  }
  BadInput = PyErr_NewExceptionWithDoc(
      "dravo.BadInput",
      "Bad input: a run file, record, setting or loan that dravo-run would refuse. The "
      "message names the place and what is wrong; .place is the place alone "
      "(\"loans[3].MSP.F_Inicio\", \"MSP.F_Inicio\"), .path the run file when there is one.",
      PyExc_ValueError, place_default.get());
  ModuleError = PyErr_NewExceptionWithDoc(
      "dravo.ModuleError", "The module cannot be found or loaded; the message says why.",
      PyExc_OSError, nullptr);
  if (BadInput == nullptr || ModuleError == nullptr) return nullptr;
  Py_INCREF(BadInput);
  Py_INCREF(ModuleError);
  Py_INCREF(RunType);
  Py_INCREF(ResultType);
  if (PyModule_AddObject(module.get(), "BadInput", BadInput) < 0 ||
      PyModule_AddObject(module.get(), "ModuleError", ModuleError) < 0 ||
      PyModule_AddObject(module.get(), "Run", RunType) < 0 ||
      PyModule_AddObject(module.get(), "Result", ResultType) < 0 ||
      PyModule_AddStringConstant(module.get(), "__version__", DRAVO_VERSION) < 0) {
    return nullptr;
  }
  return module.release();
}
