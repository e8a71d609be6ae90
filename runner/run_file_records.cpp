// Record fields of a run file and their decoding.
#include "runner/run_file_records.h"

#include <cstring>
#include <iterator>
#include <limits>
#include <string>

#include "common/day_serial.h"

namespace dravo::runner::detail {
namespace {

constexpr FieldSpec kMspFields[] = {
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
constexpr FieldSpec kCmpFields[] = {
    {"CPTO_K", Kind::text, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE},
    {"CPTO_I", Kind::text, DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE},
    {"RestaSaldo", Kind::real, DRAVO_CMP_RestaSaldo, 0},
    {"CPTO_A", Kind::text, DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE},
    {"ValorMinimo", Kind::real, DRAVO_CMP_ValorMinimo, 0},
};
constexpr FieldSpec kCprFields[] = {
    {"F_Ini", Kind::date, DRAVO_CPR_F_Ini, 0},
    {"F_Fin", Kind::date, DRAVO_CPR_F_Fin, 0},
};
constexpr FieldSpec kTnmFields[] = {
    {"Divisor", Kind::real, DRAVO_TNM_Divisor, 0},
    {"Factor", Kind::real, DRAVO_TNM_Factor, 0},
    {"MaxDias", Kind::real, DRAVO_TNM_MaxDias, 0},
};

std::string field_names(const RecordSpec& spec) {
  std::string out;
  for (size_t i = 0; i < spec.count; ++i) {
    if (i > 0) out += ", ";
    out += spec.fields[i].name;
  }
  return out;
}

}  // namespace

const RecordSpec kMsp{"MSP", kMspFields, std::size(kMspFields)};
const RecordSpec kCmp{"CMP", kCmpFields, std::size(kCmpFields)};
const RecordSpec kCpr{"CPR", kCprFields, std::size(kCprFields)};
const RecordSpec kTnm{"TNM", kTnmFields, std::size(kTnmFields)};

bool read_real(ValueReader& r, od::value& v, const Place& place, double& out) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) {
    out = 0;
    return true;
  }
  if (type != od::json_type::number) return r.wrong_type(v, place, "a number", type);
  if (v.get_double().get(out) != simdjson::SUCCESS) {
    const std::string_view token = trimmed(v.raw_json_token());
    if (json_number_grammar(token)) {
      return r.fail(v, place, "the number " + shown(token) + " is beyond the range of a real");
    }
    return r.malformed(v, place, joined({"\"", shown(token), "\" is not a JSON number"}));
  }
  return true;
}

bool read_whole(ValueReader& r, od::value& v, const Place& place, int32_t& out) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) {
    out = 0;
    return true;
  }
  if (type != od::json_type::number) return r.wrong_type(v, place, "a whole number", type);
  const std::string_view token = trimmed(v.raw_json_token());
  if (!json_number_grammar(token)) {
    return r.malformed(v, place, joined({"\"", shown(token), "\" is not a JSON number"}));
  }
  if (token.find_first_of(".eE") != std::string_view::npos) {
    return r.fail(v, place, "expected a whole number (a JSON integer), found " + shown(token));
  }
  int64_t wide = 0;
  if (v.get_int64().get(wide) != simdjson::SUCCESS || wide < std::numeric_limits<int32_t>::min() ||
      wide > std::numeric_limits<int32_t>::max()) {
    return r.fail(v, place,
                  "the whole number " + shown(token) +
                      " is out of range (-2147483648 to 2147483647)");
  }
  out = static_cast<int32_t>(wide);
  return true;
}

bool read_text(ValueReader& r, od::value& v, const Place& place, std::string_view& out) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) {
    out = {};
    return true;
  }
  if (type != od::json_type::string) return r.wrong_type(v, place, "a text", type);
  return r.string(v, place, out);
}

bool read_date(ValueReader& r, od::value& v, const Place& place, unsigned char* stored) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) return true;
  if (type != od::json_type::string) return r.wrong_type(v, place, "a date \"YYYY-MM-DD\"", type);
  std::string_view text;
  if (!r.string(v, place, text)) return false;
  if (text.empty()) return true;
  auto digits = [&](size_t from, size_t n, int& value) {
    value = 0;
    for (size_t i = from; i < from + n; ++i) {
      if (text[i] < '0' || text[i] > '9') return false;
      value = value * 10 + (text[i] - '0');
    }
    return true;
  };
  int y = 0;
  int m = 0;
  int d = 0;
  if (text.size() != 10 || text[4] != '-' || text[7] != '-' || !digits(0, 4, y) ||
      !digits(5, 2, m) || !digits(8, 2, d)) {
    return r.fail(v, place, "expected a date \"YYYY-MM-DD\" or \"\", found \"" + shown(text) + "\"");
  }
  if (y < 1 || m < 1 || m > 12 || d < 1 || d > days_in_month(y, m)) {
    static const char* const kMonths[] = {"January", "February", "March",     "April",
                                          "May",     "June",     "July",      "August",
                                          "September", "October", "November", "December"};
    const std::string why =
        y < 1 ? "years run from 0001 to 9999"
        : m < 1 || m > 12
            ? "months run from 01 to 12"
            : std::string(kMonths[m - 1]) + " " + std::string(text.substr(0, 4)) + " has " +
                  std::to_string(days_in_month(y, m)) + " days";
    return r.fail(v, place, joined({"\"", text, "\" is no calendar day: ", why}));
  }
  // The stored date of a calendar day of years 1 to 9999 is its parts, as
  // stored_from_serial(serial_from_civil(y, m, d)) would write them.
  stored[0] = static_cast<unsigned char>(d);
  stored[1] = static_cast<unsigned char>(m);
  stored[2] = static_cast<unsigned char>(y & 0xFF);
  stored[3] = static_cast<unsigned char>(y >> 8);
  return true;
}

bool read_field(ValueReader& r, od::value& v, const Place& place, const FieldSpec& spec,
                unsigned char* record) {
  unsigned char* at = record + spec.offset;
  switch (spec.kind) {
    case Kind::text: {
      std::string_view text;
      if (!read_text(r, v, place, text)) return false;
      if (text.size() > spec.capacity) {
        return r.fail(v, place,
                      "the text of " + std::to_string(text.size()) +
                          " bytes is too long for its field of " + std::to_string(spec.capacity));
      }
      // A null text is empty and has no bytes at all to copy.
      if (!text.empty()) std::memcpy(at, text.data(), text.size());
      return true;
    }
    case Kind::real: {
      double value = 0;
      if (!read_real(r, v, place, value)) return false;
      std::memcpy(at, &value, sizeof value);
      return true;
    }
    case Kind::whole: {
      int32_t value = 0;
      if (!read_whole(r, v, place, value)) return false;
      const auto bits = static_cast<uint32_t>(value);
      for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(bits >> (8 * i));
      return true;
    }
    case Kind::date:
      return read_date(r, v, place, at);
  }
  return false;
}

bool read_record(ValueReader& r, od::value& v, const Place& place, const RecordSpec& spec,
                 unsigned char* record) {
  od::object object;
  if (!r.object(v, place, object)) return false;
  uint32_t seen = 0;
  size_t expected = 0;  // fields usually come in the layout's order
  return r.fields(object, place, [&](std::string_view name, od::value& value) {
    r.note_offset(value);
    const Place here = place.with(name);
    size_t i = expected < spec.count && spec.fields[expected].name == name ? expected : spec.count;
    if (i == spec.count) {
      for (i = 0; i < spec.count && spec.fields[i].name != name; ++i) {
      }
    }
    if (i == spec.count) {
      return r.fail(value, here,
                    "unknown field of the " + std::string(spec.name) + " record (its fields: " +
                        field_names(spec) + ")");
    }
    if (seen & (1u << i)) return r.fail(value, here, "the field is given twice; keep one of them");
    seen |= 1u << i;
    expected = i + 1;
    return read_field(r, value, here, spec.fields[i], record);
  });
}

}  // namespace dravo::runner::detail
