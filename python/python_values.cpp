// Python objects into a payroll run.
#include "python/python_values.h"

// The datetime C API keeps its table in a static of each unit that
// includes it; this unit is the only one that does.
#include <datetime.h>

#include <cmath>
#include <cstdio>

#include "common/code_text.h"

namespace dravo::python {
namespace {

using runner::FieldValue;
using runner::ValueType;
using runner::detail::joined;
using runner::detail::Place;

// The value as Python shows it (its repr), for a message.
std::string repr_of(PyObject* value) {
  // Any failure here is swallowed and shown as "?": this text only decorates a message, and the
  // callers promise to leave no Python exception set.
  Ref repr(PyObject_Repr(value));
  if (!repr) {
    PyErr_Clear();
    return "?";
  }
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(repr.get(), &size);
  if (text == nullptr) {
    PyErr_Clear();
    return "?";
  }
  return std::string(text, static_cast<size_t>(size));
}

// The result is false in every case, so a caller can write `return check(...) || fail(...)`. The
// place is turned into text only here, so good input doesn't pay for it.
bool fail(Bad& bad, const Place& place, std::string what) {
  bad.place = place.str();
  bad.what = std::move(what);
  return false;
}

// PyMapping_Check also accepts sequences that can be sliced, so str, bytes, list, tuple and
// bytearray have to be ruled out by name. Dicts, the common case, are settled by the first test.
bool is_mapping(PyObject* value) {
  return PyDict_Check(value) ||
         (PyMapping_Check(value) && !PyUnicode_Check(value) && !PyBytes_Check(value) &&
          !PyList_Check(value) && !PyTuple_Check(value) && !PyByteArray_Check(value));
}

// The JSON type a Python value stands for; false for a value JSON has no
// type for (a set, a Decimal).
bool json_type_of(PyObject* value, ValueType& type) {
  if (value == Py_None) {
    type = ValueType::null;
  } else if (PyBool_Check(value)) {
    // Python's bool is a subclass of int, so this test must come before the number test, or True
    // would be taken for a number.
    type = ValueType::boolean;
  } else if (PyLong_Check(value) || PyFloat_Check(value)) {
    type = ValueType::number;
  } else if (PyUnicode_Check(value) || PyBytes_Check(value)) {
    type = ValueType::text;
  } else if (PyList_Check(value) || PyTuple_Check(value)) {
    type = ValueType::array;
  } else if (is_mapping(value)) {
    type = ValueType::object;
  } else {
    return false;
  }
  return true;
}

// "expected a number, found a text", or the Python type's name when JSON
// has none for it.
std::string wrong_type(std::string_view expected, PyObject* found) {
  ValueType type{};
  if (json_type_of(found, type)) return runner::wrong_type_message(expected, type);
  return joined({"expected ", expected, ", found ", type_name(found)});
}

// The bytes of a str (as UTF-8) or bytes.
bool bytes_of(PyObject* value, const Place& place, std::string_view& out, Bad& bad) {
  if (PyBytes_Check(value)) {
    out = std::string_view(PyBytes_AS_STRING(value), static_cast<size_t>(PyBytes_GET_SIZE(value)));
    return true;
  }
  // The UTF-8 form is cached inside the str object, so the view stays valid as long as that object
  // lives and nothing has to be freed.
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(value, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return fail(bad, place,
                "the text cannot be written as UTF-8 (it holds a lone surrogate); give it as "
                "bytes or mend it");
  }
  out = std::string_view(text, static_cast<size_t>(size));
  return true;
}

// A number as the record's checks read one. `shown` is filled only when a
// message needs the number as written (see set_number).
void number_of(PyObject* value, FieldValue& out, const std::string* shown) {
  const std::string_view written = shown != nullptr ? std::string_view(*shown) : std::string_view();
  if (PyFloat_Check(value)) {
    // A float is passed with no whole value, even when it is 3.0; only an int fills that argument.
    out = FieldValue::of_number(written, PyFloat_AS_DOUBLE(value), false, std::nullopt);
    return;
  }
  int overflow = 0;
  std::optional<int64_t> whole;
  // An int beyond 64 bits sets `overflow` and leaves `whole` empty. A result of -1 is ambiguous,
  // so it counts as a failure only when an exception is also set; a plain -1 is kept.
  const long long wide = PyLong_AsLongLongAndOverflow(value, &overflow);
  if (overflow == 0 && !(wide == -1 && PyErr_Occurred())) whole = wide;
  PyErr_Clear();
  // An int too large for a double, such as 10**400, raises and gives -1.0, which `in_range` then
  // marks as not being the value. 2**70 passes here with `in_range` true although `whole` is
  // empty.
  const double real = PyLong_AsDouble(value);
  const bool in_range = !(real == -1.0 && PyErr_Occurred());
  PyErr_Clear();
  out = FieldValue::of_number(written, real, true, whole, in_range);
}

// Calls `check(value, what)` with the Python value as a FieldValue. A
// number's text (its repr) is made only when the check fails, since only
// the message shows it: the check is then made again with it.
template <typename Check>
bool checked(PyObject* value, const Place& place, bool wants_real, Bad& bad, Check check) {
  // Picks the FieldValue by the value's Python type and runs `check` on it. `check` must bear
  // being called twice, and on success its outputs are those of the last call made.
  FieldValue field_value;
  std::string what;
  std::string_view bytes;
  if (value == Py_None) return check(field_value, what) || fail(bad, place, std::move(what));
  if (PyUnicode_Check(value) || PyBytes_Check(value)) {
    if (!bytes_of(value, place, bytes, bad)) return false;
    return check(FieldValue::of_text(bytes), what) || fail(bad, place, std::move(what));
  }
  if (!PyBool_Check(value) && (PyLong_Check(value) || PyFloat_Check(value))) {
    // JSON can't write nan or an infinity, so they get their own message, but only where a real is
    // wanted. Elsewhere the float goes on to `check` like any other number.
    if (wants_real && PyFloat_Check(value) && !std::isfinite(PyFloat_AS_DOUBLE(value))) {
      return fail(bad, place, joined({"expected a finite number, found ", repr_of(value)}));
    }
    number_of(value, field_value, nullptr);
    if (check(field_value, what)) return true;
    // `shown` must outlive the second check, because the FieldValue only views its characters.
    const std::string shown = repr_of(value);
    field_value = FieldValue{};
    number_of(value, field_value, &shown);
    what.clear();
    // The result is ignored because the first call has already failed; this one is made for the
    // message in `what`, now with the number as written.
    check(field_value, what);
    return fail(bad, place, std::move(what));
  }
  ValueType type{};
  if (json_type_of(value, type)) {
    return check(FieldValue::of_type(type), what) || fail(bad, place, std::move(what));
  }
  // Nothing has been put in `bad` on this path, so callers test json_type_of first and report the
  // type themselves.
  return false;  // the caller names the Python type
}

bool field_of(PyObject* value, const Place& place, const runner::RecordField& field,
              unsigned char* record, Bad& bad) {
  // datetime.datetime is a subclass of datetime.date, so it is excluded explicitly; it then falls
  // through to json_type_of, which has no type for it, and is refused by name. A date given for a
  // field of another kind ends the same way.
  if (field.kind == runner::FieldKind::date && PyDate_Check(value) && !PyDateTime_Check(value)) {
    // The day's text, as a run file gives it: datetime.date holds years 1 to 9999.
    char text[16];
    // date(2024, 3, 5) becomes "2024-03-05": ten characters and a NUL, which fit in `text`. The
    // view handed to set_field is of this local array.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", PyDateTime_GET_YEAR(value),
                  PyDateTime_GET_MONTH(value), PyDateTime_GET_DAY(value));
    std::string what;
    return runner::set_field(field, FieldValue::of_text(text), record, what) ||
           fail(bad, place, std::move(what));
  }
  ValueType type{};
  if (!json_type_of(value, type)) {
    return fail(bad, place, wrong_type(runner::expected_name(field.kind), value));
  }
  const bool wants_real = field.kind == runner::FieldKind::real;
  return checked(value, place, wants_real, bad, [&](const FieldValue& v, std::string& what) {
    return runner::set_field(field, v, record, what);
  });
}

// Calls on_item(key, value) for every item of a mapping (a dict, or any
// object with items()); None has no items.
template <typename OnItem>
bool for_items(PyObject* mapping, const Place& place, Bad& bad, OnItem on_item) {
  if (mapping == Py_None) return true;
  if (PyDict_Check(mapping)) {
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    // Walks the dict in place with borrowed references, without building a list of items. Dict
    // subclasses come this way too, so an items() of their own is not called.
    while (PyDict_Next(mapping, &pos, &key, &value)) {
      if (!on_item(key, value)) return false;
    }
    return true;
  }
  if (!is_mapping(mapping)) return fail(bad, place, wrong_type("an object", mapping));
  // The list owns its tuples, and they own the keys and values, so views taken by `on_item` stay
  // valid until the loop is over.
  Ref items(PyMapping_Items(mapping));
  if (!items) {
    PyErr_Clear();
    return fail(bad, place, wrong_type("an object", mapping));
  }
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(items.get()); ++i) {
    PyObject* item = PyList_GET_ITEM(items.get(), i);
    // An items() written in Python may yield anything, and the unchecked PyTuple_GET_ITEM below
    // relies on finding a pair.
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      return fail(bad, place, wrong_type("an object", mapping));
    }
    if (!on_item(PyTuple_GET_ITEM(item, 0), PyTuple_GET_ITEM(item, 1))) return false;
  }
  return true;
}

// A name of a mapping of names (a settings key, a variable's name, a
// concept code): a text without NUL, as a JSON object's keys are texts.
bool name_of(PyObject* key, const Place& place, std::string_view& out, Bad& bad) {
  // NUL is not looked for here. Callers run no_nul_in_name afterwards, once they have a place that
  // includes the name, so that the message points at the entry.
  if (!PyUnicode_Check(key) && !PyBytes_Check(key)) {
    return fail(bad, place, joined({"expected names that are texts (str or bytes), found ", type_name(key)}));
  }
  return bytes_of(key, place, out, bad);
}

bool no_nul_in_name(std::string_view name, const Place& place, Bad& bad) {
  return name.find('\0') == std::string_view::npos ||
         fail(bad, place, std::string(runner::kNameHoldsNul));
}

// A field name of a record or a loan: a str.
std::string_view field_name_of(PyObject* key) {
  // An empty view stands for a key that is not a str or can't be encoded; callers tell the first
  // case apart with PyUnicode_Check.
  if (!PyUnicode_Check(key)) return {};
  Py_ssize_t size = 0;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (text == nullptr) {
    PyErr_Clear();
    return {};
  }
  return std::string_view(text, static_cast<size_t>(size));
}

}  // namespace

// Fills this unit's PyDateTimeAPI, which PyDate_Check in field_of reads through, so it must
// succeed before any record is converted. Unlike the conversions, a failure leaves the Python
// exception set for the importer.
bool import_datetime() {
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

std::string type_name(PyObject* value) {
  PyTypeObject* type = Py_TYPE(value);
  Ref module(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__module__"));
  std::string name = type->tp_name;
  // Types defined in C often carry the module in tp_name already ("datetime.datetime"), while a
  // class written in Python has only its bare name: Foo from module app becomes "app.Foo".
  // Builtins stay bare, as in "set".
  if (module && PyUnicode_Check(module.get()) &&
      PyUnicode_CompareWithASCIIString(module.get(), "builtins") != 0 &&
      name.find('.') == std::string::npos) {
    const char* prefix = PyUnicode_AsUTF8(module.get());
    if (prefix != nullptr) name = joined({prefix, ".", name});
  }
  PyErr_Clear();
  return name;
}

bool text_of(PyObject* value, const Place& place, std::string_view& out, Bad& bad) {
  ValueType type{};
  // Tested before `checked`, which would return false for such a value without filling `bad`.
  if (!json_type_of(value, type)) return fail(bad, place, wrong_type("a text", value));
  return checked(value, place, false, bad, [&](const FieldValue& v, std::string& what) {
    return runner::text_value(v, out, what);
  });
}

bool real_of(PyObject* value, const Place& place, double& out, Bad& bad) {
  ValueType type{};
  if (!json_type_of(value, type)) return fail(bad, place, wrong_type("a number", value));
  // Passing true for `wants_real` makes nan and the infinities fail before real_value sees them.
  return checked(value, place, true, bad, [&](const FieldValue& v, std::string& what) {
    return runner::real_value(v, out, what);
  });
}

bool record_of(PyObject* fields, const Place& place, const runner::RecordFields& record_fields,
               unsigned char* record, Bad& bad) {
  // The position after the last field found goes to `find` as a hint, suited to dicts that list
  // fields in the table's order: after field 4 the next look-up is given 5. Fields are set one by
  // one, so when a later one fails the earlier ones have already been handled.
  size_t hint = 0;
  return for_items(fields, place, bad, [&](PyObject* key, PyObject* value) {
    if (!PyUnicode_Check(key)) {
      return fail(bad, place, joined({"expected field names that are str, found ", type_name(key)}));
    }
    const std::string_view name = field_name_of(key);
    const Place here = place.with(name);
    const std::optional<size_t> i = record_fields.find(name, hint);
    if (!i) return fail(bad, here, runner::unknown_field_message(record_fields));
    hint = *i + 1;
    return field_of(value, here, record_fields.fields[*i], record, bad);
  });
}

bool system_variables_of(PyObject* mapping, refhost::SettingsStore& store, Bad& bad) {
  const Place place{"system_variables"};
  return for_items(mapping, place, bad, [&](PyObject* key_object, PyObject* value) {
    std::string_view key;
    if (!name_of(key_object, place, key, bad)) return false;
    const Place here = place.with(key);
    if (!no_nul_in_name(key, here, bad)) return false;
    if (value == Py_None) return true;  // as if left out
    std::string_view text;
    if (!text_of(value, here, text, bad)) return false;
    // Keys that differ in Python can still have the same bytes, as "A" and b"A" do, so the dict
    // alone doesn't rule out a clash; the store's answer decides.
    const refhost::SettingsStore::Added added = store.add_system(key, text);
    return added.ok || fail(bad, here, runner::system_key_clash(added.existing));
  });
}

bool concept_variables_of(PyObject* mapping, refhost::SettingsStore& store, Bad& bad) {
  const Place place{"concept_variables"};
  std::vector<std::string> codes;
  return for_items(mapping, place, bad, [&](PyObject* code_object, PyObject* variables) {
    std::string_view code;
    if (!name_of(code_object, place, code, bad)) return false;
    const Place here = place.with(code);
    if (!no_nul_in_name(code, here, bad)) return false;
    // Codes are compared with code_equals rather than byte by byte, and before any variable of
    // this code is added. Each code is compared with all earlier ones, so the cost grows with the
    // square of their number.
    for (const std::string& earlier : codes) {
      if (code_equals(earlier, code)) return fail(bad, here, runner::concept_code_clash(earlier));
    }
    // Recorded even when its variables turn out to be None or empty, so a second spelling of the
    // code is still refused.
    codes.emplace_back(code);
    const std::string concept_code(code);
    return for_items(variables, here, bad, [&](PyObject* name_object, PyObject* value) {
      std::string_view name;
      if (!name_of(name_object, here, name, bad)) return false;
      const Place at = here.with(name);
      if (!no_nul_in_name(name, at, bad)) return false;
      if (value == Py_None) return true;
      std::string_view text;
      if (!text_of(value, at, text, bad)) return false;
      const refhost::SettingsStore::Added added = store.add_concept(concept_code, name, text);
      return added.ok || fail(bad, at, runner::concept_variable_clash(added.existing));
    });
  });
}

bool loan_of(PyObject* entry, const Place& place, runner::Loan& loan,
             std::vector<runner::CmpRecord>& own_cmps, Bad& bad) {
  // None is refused here because for_items would take it for a mapping without items and the loan
  // would pass as an empty one.
  if (entry == Py_None || !is_mapping(entry)) return fail(bad, place, wrong_type("an object", entry));
  return for_items(entry, place, bad, [&](PyObject* key, PyObject* value) {
    // A key that is not a str gives an empty name, matches none of the names below and reaches the
    // last line, which then reports the loan's place without a field name.
    const std::string_view name = field_name_of(key);
    const Place here = place.with(name);
    if (name == "balance") return real_of(value, here, loan.balance, bad);
    if (name == "MSP") return record_of(value, here, runner::kMspFields, loan.msp.data(), bad);
    if (name == "CMP") {
      if (value == Py_None) return true;
      // Starts zeroed, so fields the dict leaves out are zero, and stays local until record_of
      // succeeds, so `own_cmps` never receives a half-read record.
      runner::CmpRecord cmp{};
      if (!record_of(value, here, runner::kCmpFields, cmp.data(), bad)) return false;
      // The index is taken before the push: with three records already held, this one is number 3.
      // An index stays right when the vector reallocates, which a pointer would not.
      loan.cmp = static_cast<int32_t>(own_cmps.size());
      own_cmps.push_back(cmp);
      return true;
    }
    return fail(bad, PyUnicode_Check(key) ? here : place, std::string(runner::kUnknownLoanField));
  });
}

}  // namespace dravo::python
