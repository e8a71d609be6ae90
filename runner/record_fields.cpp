// The fields of the records and the checks of their values.
#include "runner/record_fields.h"

#include <cstring>
#include <iterator>
#include <limits>

#include "common/day_serial.h"
#include "dravo/dravo_host.h"
#include "runner/utf8.h"

namespace dravo::runner {
namespace {

using Kind = FieldKind;

// The order of the rows matters: find returns a row's index, so Cuota is 10 and TpCalendario 12,
// and the unknown-field message lists the names in this order. Only a text row carries a capacity;
// the other kinds give 0 because width_of takes their size from the kind.
constexpr RecordField kMsp[] = {
    {"Empleado", Kind::text, DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE},
    {"Prestamo", Kind::text, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE},
    {"F_Inicio", Kind::date, DRAVO_MSP_F_Inicio, 0},
    {"ValorBase", Kind::real, DRAVO_MSP_ValorBase, 0},
    {"Amortizacion", Kind::whole, DRAVO_MSP_Amortizacion, 0},
    {"Pag_Interes", Kind::text, DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE},
    {"I", Kind::real, DRAVO_MSP_I, 0},
    {"Per_I", Kind::whole, DRAVO_MSP_Per_I, 0},
    {"F_Ult_Dscto", Kind::date, DRAVO_MSP_F_Ult_Dscto, 0},
    {"F_Ult_Int", Kind::date, DRAVO_MSP_F_Ult_Int, 0},
    {"Cuota", Kind::real, DRAVO_MSP_Cuota, 0},
    {"PorcCargo", Kind::real, DRAVO_MSP_PorcCargo, 0},
    {"TpCalendario", Kind::text, DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE},
};
constexpr RecordField kCmp[] = {
    {"CPTO_K", Kind::text, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE},
    {"CPTO_I", Kind::text, DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE},
    {"RestaSaldo", Kind::real, DRAVO_CMP_RestaSaldo, 0},
    {"CPTO_A", Kind::text, DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE},
    {"ValorMinimo", Kind::real, DRAVO_CMP_ValorMinimo, 0},
};
constexpr RecordField kCpr[] = {
    {"F_Ini", Kind::date, DRAVO_CPR_F_Ini, 0},
    {"F_Fin", Kind::date, DRAVO_CPR_F_Fin, 0},
};
// MaxDias is a real like its neighbours, so a value such as 30.5 is accepted here, where a
// whole-number field would refuse it.
constexpr RecordField kTnm[] = {
    {"Divisor", Kind::real, DRAVO_TNM_Divisor, 0},
    {"Factor", Kind::real, DRAVO_TNM_Factor, 0},
    {"MaxDias", Kind::real, DRAVO_TNM_MaxDias, 0},
};

// Bytes a field takes in its record: a text its capacity, a real 8, a whole number 4, and a date 4
// as well (one byte for the day, one for the month, two for the year).
constexpr size_t width_of(const RecordField& f) {
  return f.kind == Kind::text ? f.capacity : f.kind == Kind::real ? 8 : 4;
}

// Every field lies inside its record and overlaps no other, and the fields
// of a record are few enough for a reader to mark the ones it has seen in
// 32 bits.
template <size_t N>
constexpr bool fields_fit(const RecordField (&fields)[N], size_t record_size) {
  for (size_t i = 0; i < N; ++i) {
    const RecordField& f = fields[i];
    // The end may equal the record size: a 4-byte field at offset 8 fits a record of 12 bytes.
    if (f.offset + width_of(f) > record_size) return false;
    // Starting after i compares each pair once and never a field with itself.
    for (size_t k = i + 1; k < N; ++k) {
      const RecordField& g = fields[k];
      // Two ranges overlap when each starts before the other ends. Fields of 4 bytes at 0 and 4
      // pass: 0 < 8 holds, but 4 < 4 does not. Gaps between fields are allowed.
      if (f.offset < g.offset + width_of(g) && g.offset < f.offset + width_of(f)) return false;
    }
  }
  return N <= 32;
}
// set_field_of adds the offset to the record's address without any bounds check, so these
// assertions are what keeps its writes inside the record. A layout that breaks the rule stops the
// build.
static_assert(fields_fit(kMsp, DRAVO_MSP_RECORD_SIZE));
static_assert(fields_fit(kCmp, DRAVO_CMP_RECORD_SIZE));
static_assert(fields_fit(kCpr, DRAVO_CPR_RECORD_SIZE));
static_assert(fields_fit(kTnm, DRAVO_TNM_RECORD_SIZE));

}  // namespace

// Each phrase carries its article, so that it can follow "expected " directly. The switch has no
// default; the return after it serves a value outside the enumerators.
const char* expected_name(FieldKind kind) {
  switch (kind) {
    case Kind::text: return "a text";
    case Kind::real: return "a number";
    case Kind::whole: return "a whole number";
    case Kind::date: return "a date \"YYYY-MM-DD\"";
  }
  return "a value";
}

// The extern declarations in the header give these constants external linkage, which a const at
// namespace scope lacks by default. They point into the static tables above, so the pointers stay
// valid for the whole run.
const RecordFields kMspFields{"MSP", kMsp, std::size(kMsp), DRAVO_MSP_RECORD_SIZE};
const RecordFields kCmpFields{"CMP", kCmp, std::size(kCmp), DRAVO_CMP_RECORD_SIZE};
const RecordFields kCprFields{"CPR", kCpr, std::size(kCpr), DRAVO_CPR_RECORD_SIZE};
const RecordFields kTnmFields{"TNM", kTnm, std::size(kTnm), DRAVO_TNM_RECORD_SIZE};

const char* value_type_name(ValueType type) {
  switch (type) {
    case ValueType::array: return "an array";
    case ValueType::object: return "an object";
    case ValueType::number: return "a number";
    case ValueType::text: return "a text";
    // A FieldValue keeps no truth value, so the message can only name both.
    case ValueType::boolean: return "true or false";
    case ValueType::null: return "null";
  }
  return "a value";
}

std::string wrong_type_message(std::string_view expected, ValueType found) {
  std::string out = "expected ";
  out += expected;
  out += ", found ";
  out += value_type_name(found);
  return out;
}

std::string unknown_field_message(const RecordFields& record) {
  std::string owner = "the ";
  owner += record.name;
  owner += " record";
  // Three arguments select the template of the header, not this overload again.
  return unknown_field_message(owner, record.fields, record.count);
}

// The search covers the view's whole length, so a NUL in the middle or at the end is found. On
// success `what` is left as it was.
bool check_no_nul(std::string_view bytes, std::string& what) {
  if (bytes.find('\0') == std::string_view::npos) return true;
  what = "the text holds a NUL character (\\u0000)";
  return false;
}

// `out` is written only on success; a refused value leaves what the caller had there.
bool real_value(const FieldValue& value, double& out, std::string& what) {
  if (value.type == ValueType::null) {
    out = 0;
    return true;
  }
  if (value.type != ValueType::number) {
    what = wrong_type_message(expected_name(Kind::real), value.type);
    return false;
  }
  if (!value.real_in_range) return record_fields_detail::real_refused(value, what);
  out = value.real;
  return true;
}

// `out` becomes a view of the value's own bytes, not a copy, so the source of the value must
// outlive it. No length limit applies here, unlike for a text field of a record.
bool text_value(const FieldValue& value, std::string_view& out, std::string& what) {
  if (value.type == ValueType::null) {
    out = {};
    return true;
  }
  if (value.type != ValueType::text) {
    what = wrong_type_message(expected_name(Kind::text), value.type);
    return false;
  }
  if (value.may_hold_nul && !check_no_nul(value.text, what)) return false;
  out = value.text;
  return true;
}

namespace record_fields_detail {

// The refusals return false so that a caller can write the message and leave in one return
// statement.
bool wrong_type(const RecordField& field, const FieldValue& value, std::string& what) {
  what = wrong_type_message(expected_name(field.kind), value.type);
  return false;
}

// set_field_of sends both refusals of a text here. The NUL is looked for first, so a text that is
// too long and also holds a NUL gets the NUL message; whatever passes that check must be too long.
bool text_refused(const RecordField& field, std::string_view text, std::string& what) {
  if (!check_no_nul(text, what)) return false;
  what = "the text of " + std::to_string(text.size()) + " bytes is too long for its field of " +
         std::to_string(field.capacity);
  return false;
}

bool real_refused(const FieldValue& value, std::string& what) {
  what = "the number " + shown(value.text) + " is beyond the range of a real";
  return false;
}

// Expects a number that has already failed the check in set_field_of. "30.0" fails by its form,
// though its value is whole. 2147483648 and a number beyond 64 bits, which has no `whole` at all,
// both get the range message.
bool whole_refused(const FieldValue& value, std::string& what) {
  if (!value.integer) {
    what = "expected a whole number (a JSON integer), found " + shown(value.text);
  } else {
    what = "the whole number " + shown(value.text) +
           " is out of range (-2147483648 to 2147483647)";
  }
  return false;
}

// `stored` is written only in the last step, so every refusal leaves the record unchanged.
bool set_date(const FieldValue& value, unsigned char* stored, std::string& what) {
  const std::string_view text = value.text;
  if (value.may_hold_nul && !check_no_nul(text, what)) return false;
  // An empty date writes nothing and relies on the cleared record, whose four zero bytes stand for
  // no date.
  if (text.empty()) return true;
  int y = 0;
  int m = 0;
  int d = 0;
  if (!iso_date_parts(text.data(), text.size(), y, m, d)) {
    what = "expected a date \"YYYY-MM-DD\" or \"\", found \"" + shown(text) + "\"";
    return false;
  }
  if (!is_calendar_day(y, m, d)) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
    // The order of the tests matters: the month must be known to be 1 to 12 before it indexes
    // kMonths or reaches days_in_month. With year and month good, only the day can be wrong:
    // 2026-02-30 gives "February 2026 has 28 days". The year is cut from the text to keep its
    // leading zeros.
    const std::string why =
        y < 1 ? "years run from 0001 to 9999"
        : m < 1 || m > 12
            ? "months run from 01 to 12"
            : std::string(kMonths[m - 1]) + " " + std::string(text.substr(0, 4)) + " has " +
                  std::to_string(days_in_month(y, m)) + " days";
    what = '"';
    // The text can go in as it is: iso_date_parts has accepted it, so it holds only digits and
    // dashes.
    what += text;
    what += "\" is no calendar day: ";
    what += why;
    return false;
  }
  // The stored date of a calendar day of years 1 to 9999 is its parts.
  encode_stored_date(stored, static_cast<uint16_t>(y), static_cast<uint8_t>(m),
                     static_cast<uint8_t>(d));
  return true;
}

}  // namespace record_fields_detail

namespace {

// Three pieces one after another, appended rather than added to a
// temporary, which g++ 12 at -O3 warns about wrongly.
std::string three(std::string_view a, std::string_view b, std::string_view c) {
  std::string out;
  // Reserving the full length keeps the appends from reallocating.
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

}  // namespace

std::string system_key_clash(std::string_view existing) {
  return three("the key answers the same look-up as \"", existing,
               "\" (keys match ignoring case and trailing blanks); keep one of them");
}

std::string concept_variable_clash(std::string_view existing) {
  return three("the variable answers the same look-up as \"", existing,
               "\" (names match ignoring case and trailing blanks); keep one of them");
}

// The rule stated here ignores only trailing blanks, while the two messages above also ignore
// case.
std::string concept_code_clash(std::string_view existing) {
  return three("the concept code matches \"", existing,
               "\" given before (codes match ignoring trailing blanks); give its variables "
               "under one of them");
}

}  // namespace dravo::runner
