// The fields of the records a run gives (MSP, CMP, CPR, TNM): for each
// field its name, how its value is stored and where, in one table per
// record; and the checks that turn a plain value into the field's bytes or
// into the message that says what is wrong with it.
//
// Nothing here knows where a value comes from: the run-file reader hands it
// values it read from JSON, another host (a Python dict, say) values of its
// own, and both get the same checks and the same messages. The place of a
// value (loans[3].MSP.F_Inicio) is the caller's to add.
#ifndef DRAVO_RUNNER_RECORD_FIELDS_H_
#define DRAVO_RUNNER_RECORD_FIELDS_H_

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "common/day_serial.h"
#include "common/record_coding.h"

namespace dravo::runner {

enum class FieldKind : uint8_t {
  text,   // bytes, at most `capacity` of them, padded with NULs
  real,   // a double
  whole,  // a signed 32-bit number, little-endian
  date,   // a stored date: day, month, year (16 bits, little-endian)
};

struct RecordField {
  std::string_view name;
  FieldKind kind;
  uint16_t offset;    // from the start of the record
  uint16_t capacity;  // bytes of a text; 0 for the other kinds
};

struct RecordFields {
  std::string_view name;  // "MSP"
  const RecordField* fields;
  size_t count;
  size_t record_size;  // bytes of the whole record

  const RecordField* begin() const { return fields; }
  const RecordField* end() const { return fields + count; }

  // The index of the field called `name`, looked for at `hint` first
  // (fields are usually given in the record's order); nullopt when the
  // record has no such field.
  std::optional<size_t> find(std::string_view field, size_t hint = 0) const {
    if (hint < count && fields[hint].name == field) return hint;
    for (size_t i = 0; i < count; ++i) {
      if (fields[i].name == field) return i;
    }
    return std::nullopt;
  }
};

extern const RecordFields kMspFields;
extern const RecordFields kCmpFields;
extern const RecordFields kCprFields;
extern const RecordFields kTnmFields;

// The kinds of value a source can give.
enum class ValueType : uint8_t { array, object, number, text, boolean, null };

// One value as its source gives it. Only what the field's kind needs is
// read: a text field reads `text`; a real field `real` and `real_in_range`;
// a whole-number field `integer`, `whole` and `text`; a date field `text`.
struct FieldValue {
  ValueType type = ValueType::null;
  // A text: its bytes (unescaped). A number: the number as it was written,
  // for the messages that show it (a real's only when it is out of range).
  std::string_view text;
  // False when the source knows that the text holds no NUL (a JSON string
  // written without escapes), so that it need not be looked for.
  bool may_hold_nul = true;
  // A number as a real; `real_in_range` is false for a number whose
  // magnitude no double holds (1e400).
  double real = 0;
  bool real_in_range = true;
  // A number written as a whole number (no fraction, no exponent), and its
  // value when it fits 64 bits.
  bool integer = false;
  std::optional<int64_t> whole;

  static FieldValue null() { return {}; }
  static FieldValue of_text(std::string_view bytes) {
    FieldValue v;
    v.type = ValueType::text;
    v.text = bytes;
    return v;
  }
  // A number: as written (for the messages), as a real (`in_range` false
  // when no real holds it), whether it was written as a whole number, and
  // its value when it is one that fits 64 bits.
  static FieldValue of_number(std::string_view written, double real, bool integer,
                              std::optional<int64_t> whole, bool in_range = true) {
    FieldValue v;
    v.type = ValueType::number;
    v.text = written;
    v.real = real;
    v.real_in_range = in_range;
    v.integer = integer;
    v.whole = whole;
    return v;
  }
  static FieldValue of_type(ValueType type) {
    FieldValue v;
    v.type = type;
    return v;
  }
};

// "an array", "a number", "true or false", ..., as messages name a type.
const char* value_type_name(ValueType type);

// What a field of the kind holds, as messages name it: "a number".
const char* expected_name(FieldKind kind);

// "expected a number, found a text"; `expected` as in "a number".
std::string wrong_type_message(std::string_view expected, ValueType found);

// "unknown field of <owner> (its fields: a, b, c)": the fields are the
// `name` of each of the `count` items.
template <typename Named>
std::string unknown_field_message(std::string_view owner, const Named* items, size_t count) {
  std::string out = "unknown field of ";
  out += owner;
  out += " (its fields: ";
  for (size_t i = 0; i < count; ++i) {
    if (i > 0) out += ", ";
    out += items[i].name;
  }
  out += ')';
  return out;
}

// "unknown field of the MSP record (its fields: Empleado, Prestamo, ...)".
std::string unknown_field_message(const RecordFields& record);

// For a field given twice in one object.
inline constexpr std::string_view kFieldGivenTwice = "the field is given twice; keep one of them";

// A text of the system holds no NUL: false with the message when `bytes`
// holds one.
bool check_no_nul(std::string_view bytes, std::string& what);

// A value read as a real outside any record (a loan's balance): null is 0.
bool real_value(const FieldValue& value, double& out, std::string& what);

// A value read as a text outside any record (ANO, a setting's value): null
// is empty; the text holds no NUL.
bool text_value(const FieldValue& value, std::string_view& out, std::string& what);

// Settings: two keys that answer the same look-up, the second given after
// `existing`; a key or name holding a NUL.
std::string system_key_clash(std::string_view existing);
std::string concept_variable_clash(std::string_view existing);
std::string concept_code_clash(std::string_view existing);
inline constexpr std::string_view kUnknownLoanField =
    "unknown field of a loan (its fields: MSP, balance, CMP)";
inline constexpr std::string_view kNameHoldsNul = "the name holds a NUL character (\\u0000)";

// A date field's text as the run file gives it, "YYYY-MM-DD": its year,
// month and day when the ten characters have that form (four digits, a dash,
// two digits, a dash, two digits), whether or not they name a calendar day.
inline bool iso_date_parts(const char* text, size_t size, int& year, int& month,
                           int& day) noexcept {
  if (size != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const size_t k : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (text[k] < '0' || text[k] > '9') return false;
  }
  year = (text[0] - '0') * 1000 + (text[1] - '0') * 100 + (text[2] - '0') * 10 + (text[3] - '0');
  month = (text[5] - '0') * 10 + (text[6] - '0');
  day = (text[8] - '0') * 10 + (text[9] - '0');
  return true;
}

// Whether the parts name a calendar day of the years a stored date holds
// (0001 to 9999).
inline bool is_calendar_day(int year, int month, int day) noexcept {
  return year >= 1 && month >= 1 && month <= 12 && day >= 1 && day <= days_in_month(year, month);
}

namespace record_fields_detail {
bool wrong_type(const RecordField& field, const FieldValue& value, std::string& what);
bool text_refused(const RecordField& field, std::string_view text, std::string& what);
bool whole_refused(const FieldValue& value, std::string& what);
bool real_refused(const FieldValue& value, std::string& what);
bool set_date(const FieldValue& value, unsigned char* stored, std::string& what);
}  // namespace record_fields_detail

// Writes `value` into `field` of `record`, a record of the field's kind
// whose bytes were cleared beforehand, so that a null or empty value leaves
// the field as a cleared record holds it. False with the message, and the
// record unchanged, when the value does not fit the field. Called for every
// field of every loan: defined here, to be inlined, with the messages apart.
// set_field_of<kind> is the same for a field known to be of `kind`.
template <FieldKind kind>
inline bool set_field_of(const RecordField& field, const FieldValue& value,
                         unsigned char* record, std::string& what) {
  namespace d = record_fields_detail;
  unsigned char* at = record + field.offset;
  if (value.type == ValueType::null) return true;  // as a cleared record holds it
  if constexpr (kind == FieldKind::text) {
    if (value.type != ValueType::text) return d::wrong_type(field, value, what);
    if (value.text.size() > field.capacity ||
        (value.may_hold_nul && value.text.find('\0') != std::string_view::npos)) {
      return d::text_refused(field, value.text, what);
    }
    // The record was cleared: the NULs after the text are there already.
    encode_text(at, value.text.size(), value.text);
    return true;
  } else if constexpr (kind == FieldKind::real) {
    if (value.type != ValueType::number) return d::wrong_type(field, value, what);
    if (!value.real_in_range) return d::real_refused(value, what);
    encode_real(at, value.real);
    return true;
  } else if constexpr (kind == FieldKind::whole) {
    if (value.type != ValueType::number) return d::wrong_type(field, value, what);
    if (!value.integer || !value.whole || *value.whole < std::numeric_limits<int32_t>::min() ||
        *value.whole > std::numeric_limits<int32_t>::max()) {
      return d::whole_refused(value, what);
    }
    encode_whole(at, static_cast<int32_t>(*value.whole));
    return true;
  } else {
    if (value.type != ValueType::text) return d::wrong_type(field, value, what);
    return d::set_date(value, at, what);
  }
}

inline bool set_field(const RecordField& field, const FieldValue& value, unsigned char* record,
                      std::string& what) {
  switch (field.kind) {
    case FieldKind::text: return set_field_of<FieldKind::text>(field, value, record, what);
    case FieldKind::real: return set_field_of<FieldKind::real>(field, value, record, what);
    case FieldKind::whole: return set_field_of<FieldKind::whole>(field, value, record, what);
    case FieldKind::date: return set_field_of<FieldKind::date>(field, value, record, what);
  }
  return false;
}

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_RECORD_FIELDS_H_
