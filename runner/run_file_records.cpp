// Values of a run file read from JSON for the table of record fields.
#include "runner/run_file_records.h"

#include <string>

namespace dravo::runner::detail::SIMDJSON_BUILTIN_IMPLEMENTATION {
namespace {

// The JSON value `v` as a plain value for a field of kind `kind`. Only what
// that kind reads is taken from the JSON (a number is not converted for a
// text field, a text not unescaped for a real one), and what is no JSON at
// all fails here, as malformed.
template <FieldKind kind>
bool json_value(ValueReader& r, od::value& v, const Place& place, FieldValue& out) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  out.type = value_type(type);
  constexpr bool wants_number = kind == FieldKind::real || kind == FieldKind::whole;
  if (type == od::json_type::string && !wants_number) {
    if (v.get_string().get(out.text) != simdjson::SUCCESS) {
      return r.malformed(v, place, "invalid escape in the string " + shown(v.raw_json_token()));
    }
    // Only an escape gives a NUL (a raw one is no JSON), and every escape is
    // longer than what it stands for: a string as long as its token between
    // the quotes holds none.
    out.may_hold_nul = out.text.size() + 2 != trimmed(v.raw_json_token()).size();
    return true;
  }
  if (type != od::json_type::number || !wants_number) return true;
  if constexpr (kind == FieldKind::real) {
    if (v.get_double().get(out.real) != simdjson::SUCCESS) {
      out.text = trimmed(v.raw_json_token());
      if (!json_number_grammar(out.text)) {
        return r.malformed(v, place, joined({"\"", shown(out.text), "\" is not a JSON number"}));
      }
      out.real_in_range = false;
    }
    return true;
  }
  out.text = trimmed(v.raw_json_token());
  int64_t wide = 0;
  // The parser reads a whole number only where the token is one, in
  // JSON's grammar: then the token needs no second look.
  if (v.get_int64().get(wide) == simdjson::SUCCESS) {
    out.integer = true;
    out.whole = wide;
    return true;
  }
  if (!json_number_grammar(out.text)) {
    return r.malformed(v, place, joined({"\"", shown(out.text), "\" is not a JSON number"}));
  }
  out.integer = out.text.find_first_of(".eE") == std::string_view::npos;
  return true;
}

// One field of a record: its JSON value checked and stored.
template <FieldKind kind>
bool read_field(ValueReader& r, od::value& json, const Place& place, const RecordField& field,
                unsigned char* record, std::string& what) {
  FieldValue value;
  if (!json_value<kind>(r, json, place, value)) return false;
  if (!set_field_of<kind>(field, value, record, what)) return r.fail(json, place, std::move(what));
  return true;
}

}  // namespace

bool read_real(ValueReader& r, od::value& v, const Place& place, double& out) {
  FieldValue value;
  if (!json_value<FieldKind::real>(r, v, place, value)) return false;
  std::string what;
  if (!real_value(value, out, what)) return r.fail(v, place, std::move(what));
  return true;
}

bool read_text(ValueReader& r, od::value& v, const Place& place, std::string_view& out) {
  FieldValue value;
  if (!json_value<FieldKind::text>(r, v, place, value)) return false;
  std::string what;
  if (!text_value(value, out, what)) return r.fail(v, place, std::move(what));
  return true;
}

bool read_record(ValueReader& r, od::value& v, const Place& place,
                 const RecordFields& record_fields, unsigned char* record) {
  od::object object;
  if (!r.object(v, place, object)) return false;
  uint32_t seen = 0;
  size_t expected = 0;  // fields usually come in the record's order
  std::string what;
  return r.fields(object, place, [&](std::string_view name, od::value& json) {
    r.note_offset(json);
    const Place here = place.with(name);
    const std::optional<size_t> i = record_fields.find(name, expected);
    if (!i) return r.fail(json, here, unknown_field_message(record_fields));
    if (seen & (1u << *i)) return r.fail(json, here, std::string(kFieldGivenTwice));
    seen |= 1u << *i;
    expected = *i + 1;
    const RecordField& field = record_fields.fields[*i];
    switch (field.kind) {
      case FieldKind::text:
        return read_field<FieldKind::text>(r, json, here, field, record, what);
      case FieldKind::real:
        return read_field<FieldKind::real>(r, json, here, field, record, what);
      case FieldKind::whole:
        return read_field<FieldKind::whole>(r, json, here, field, record, what);
      case FieldKind::date:
        return read_field<FieldKind::date>(r, json, here, field, record, what);
    }
    return false;
  });
}

}  // namespace dravo::runner::detail::SIMDJSON_BUILTIN_IMPLEMENTATION
