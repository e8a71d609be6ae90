// What the extension's parts share: owned references, the package's
// exceptions and how bad input is raised.
#ifndef DRAVO_PYTHON_PYTHON_SUPPORT_H_
#define DRAVO_PYTHON_PYTHON_SUPPORT_H_

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <string>
#include <string_view>

namespace dravo::python {

// An owned reference, released at the end of its scope.
class Ref {
 public:
  Ref() = default;
  explicit Ref(PyObject* object) noexcept : p_(object) {}
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  Ref(Ref&& other) noexcept : p_(other.release()) {}
  Ref& operator=(Ref&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~Ref() { Py_XDECREF(p_); }

  PyObject* get() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  PyObject* release() noexcept {
    PyObject* p = p_;
    p_ = nullptr;
    return p;
  }
  void reset(PyObject* object = nullptr) noexcept {
    PyObject* old = p_;
    p_ = object;
    Py_XDECREF(old);
  }

 private:
  PyObject* p_ = nullptr;
};

// The cyclic garbage collector paused while a scope builds many containers
// that hold no cycle (a run's results: a million loans make some millions of
// dicts and lists, and each collection would walk all that were made so
// far); it runs again afterwards if it ran before.
class GcPause {
 public:
  GcPause() noexcept : was_enabled_(PyGC_Disable() != 0) {}
  GcPause(const GcPause&) = delete;
  GcPause& operator=(const GcPause&) = delete;
  ~GcPause() {
    if (was_enabled_) PyGC_Enable();
  }

 private:
  bool was_enabled_;
};

// dravo.BadInput (a ValueError) and dravo.ModuleError (an OSError).
extern PyObject* BadInput;
extern PyObject* ModuleError;

// Raises BadInput: "place: what" (or "path: place: what" for a file), with
// .place (and .path) set. Returns nullptr, for `return raise_bad_input(...)`.
PyObject* raise_bad_input(std::string_view place, std::string_view what,
                          std::string_view path = {});

// The name of a value's type, for a message: "int", "datetime.datetime".
std::string type_name(PyObject* value);

}  // namespace dravo::python

#endif  // DRAVO_PYTHON_PYTHON_SUPPORT_H_
