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
#include <optional>
#include <string>
#include <string_view>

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
  std::optional<size_t> find(std::string_view name, size_t hint = 0) const;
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
  // for the messages that show it.
  std::string_view text;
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
  static FieldValue of_type(ValueType type) {
    FieldValue v;
    v.type = type;
    return v;
  }
};

// "an array", "a number", "true or false", ..., as messages name a type.
const char* value_type_name(ValueType type);

// "expected a number, found a text"; `expected` as in "a number".
std::string wrong_type_message(std::string_view expected, ValueType found);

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

// Writes `value` into `field` of `record`, a record of the field's kind
// whose bytes were cleared beforehand, so that a null or empty value leaves
// the field as a cleared record holds it. False with the message, and the
// record unchanged, when the value does not fit the field.
bool set_field(const RecordField& field, const FieldValue& value, unsigned char* record,
               std::string& what);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_RECORD_FIELDS_H_
