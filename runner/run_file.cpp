// Reading a run file.
//
// A run of a million loans is a file of some hundreds of megabytes. Parsing
// it as one document would need, besides the file, an index of four bytes
// for every structural character of it (about as much again as the file).
// So the file is first scanned once for its top-level members and for the
// bounds of every loan, and the loans are then parsed in chunks of a few
// thousand, each chunk on its own (by several threads at once), into
// compact loan records. Every byte of the file is checked either by the
// scan (the top level's structure) or by the JSON parser (every value).
#include "runner/run_file.h"

#include <fcntl.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/stored_date.h"
#include "runner/output.h"

namespace dravo::runner {
namespace {

namespace od = simdjson::ondemand;

// ---------------------------------------------------------------------------
// Places in the file, built only when there is an error to name.

bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

void append_key(std::string& place, std::string_view key) {
  if (plain_key(key)) {
    if (!place.empty()) place += '.';
    place += key;
    return;
  }
  // Keys with blanks, dots or other bytes are written as JSON strings.
  place += "[\"";
  for (char byte : key) {
    const auto c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      place += '\\';
      place += static_cast<char>(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      place += "\\u00";
      place += hex[c >> 4];
      place += hex[c & 15];
    } else {
      place += static_cast<char>(c);
    }
  }
  place += "\"]";
}

struct Place {
  explicit Place(std::string_view member) : root(member) {}

  std::string_view root;   // top-level member
  int64_t index = -1;      // element of the loans
  std::string_view keys[2] = {};
  int depth = 0;

  Place with(std::string_view key) const {
    Place p = *this;
    if (p.depth < 2) p.keys[p.depth++] = key;
    return p;
  }
  std::string str() const {
    std::string out;
    append_key(out, root);
    if (index >= 0) out += "[" + std::to_string(index) + "]";
    for (int i = 0; i < depth; ++i) append_key(out, keys[i]);
    return out;
  }
};

// ---------------------------------------------------------------------------
// Errors, each with its offset in the file so that the first one wins.

struct Failure {
  size_t offset = std::numeric_limits<size_t>::max();
  InputError error;
};

struct File {
  const char* data = nullptr;
  size_t size = 0;

  std::string line_and_column(size_t offset) const {
    offset = std::min(offset, size);
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
      if (data[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(offset - line_start + 1);
  }
};

std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) {
    t.remove_suffix(1);
  }
  return t;
}

// Bytes of the file as a message shows them: at most 40, invalid UTF-8
// mended to U+FFFD and control bytes written as \u00XX, so that a message is
// always one printable line whatever the file holds.
std::string shown(std::string_view token) {
  while (!token.empty() && (token.back() == ' ' || token.back() == '\n' || token.back() == '\r' ||
                            token.back() == '\t')) {
    token.remove_suffix(1);
  }
  constexpr size_t kMax = 40;
  std::string mended;
  append_utf8(mended, token.substr(0, kMax));
  std::string out;
  for (const char c : mended) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[byte >> 4];
      out += hex[byte & 15];
    } else {
      out += c;
    }
  }
  if (token.size() > kMax) out += "...";
  return out;
}

// ---------------------------------------------------------------------------
// A parsed piece of the file: a copy of some of its bytes, in brackets, so
// that any value (or run of loans) parses as the elements of one array. The
// scan has found where each value ends, so a piece holds whole values and
// nothing after them; the parser checks everything inside them, since every
// value of a piece is read.

class Piece {
 public:
  // `file_offset` is where the copied bytes start in the file.
  void load(const File& file, size_t begin, size_t end) {
    file_ = &file;
    begin_ = begin;
    const size_t n = end - begin;
    if (buffer_.size() < n + 2 + simdjson::SIMDJSON_PADDING) {
      buffer_.assign(n + 2 + simdjson::SIMDJSON_PADDING, ' ');
    }
    buffer_[0] = '[';
    std::memcpy(buffer_.data() + 1, file.data + begin, n);
    buffer_[n + 1] = ']';
    length_ = n + 2;
  }

  simdjson::error_code iterate(od::parser& parser, od::document& doc) {
    return parser.iterate(buffer_.data(), length_, buffer_.size()).get(doc);
  }

  // The file offset of a pointer into the copy.
  size_t offset_of(const char* p) const {
    if (p < buffer_.data() + 1) return begin_;
    const size_t in_copy = static_cast<size_t>(p - (buffer_.data() + 1));
    return begin_ + std::min(in_copy, length_ - 2);
  }
  size_t begin() const { return begin_; }
  const File& file() const { return *file_; }

 private:
  const File* file_ = nullptr;
  std::vector<char> buffer_;
  size_t length_ = 0;
  size_t begin_ = 0;
};

// Reads values of one piece, recording the first failure.
class ValueReader {
 public:
  ValueReader(Piece& piece, Failure& failure) : piece_(piece), failure_(failure) {}

  bool fail_at(size_t offset, const Place& place, std::string what) {
    if (offset < failure_.offset) {
      failure_.offset = offset;
      failure_.error = InputError{place.str(), std::move(what)};
    }
    return false;
  }

  bool fail(od::value& v, const Place& place, std::string what) {
    return fail_at(piece_.offset_of(v.raw_json_token().data()), place, std::move(what));
  }

  bool malformed_at(size_t offset, const Place& place, std::string_view detail) {
    return fail_at(offset, place,
                   "malformed JSON at " + piece_.file().line_and_column(offset) + ": " +
                       std::string(detail));
  }

  bool malformed(od::value& v, const Place& place, std::string_view detail) {
    return malformed_at(piece_.offset_of(v.raw_json_token().data()), place, detail);
  }

  bool malformed(od::document& doc, const Place& place, simdjson::error_code code) {
    const char* at = nullptr;
    size_t offset = piece_.begin();
    if (!doc.current_location().get(at)) offset = piece_.offset_of(at);
    return malformed_at(offset, place, simdjson::error_message(code));
  }

  // The kind of value, or a failure when it is no JSON value at all.
  bool type_of(od::value& v, const Place& place, od::json_type& type) {
    if (v.type().get(type) != simdjson::SUCCESS) {
      return malformed(v, place, "\"" + shown(v.raw_json_token()) + "\" is not a JSON value");
    }
    return true;
  }

  static const char* type_name(od::json_type type) {
    switch (type) {
      case od::json_type::array: return "an array";
      case od::json_type::object: return "an object";
      case od::json_type::number: return "a number";
      case od::json_type::string: return "a text";
      case od::json_type::boolean: return "true or false";
      case od::json_type::null: return "null";
    }
    return "a value";
  }

  bool wrong_type(od::value& v, const Place& place, const char* expected, od::json_type found) {
    return fail(v, place, std::string("expected ") + expected + ", found " + type_name(found));
  }

  // A JSON string, unescaped; texts of the system hold no NUL.
  bool string(od::value& v, const Place& place, std::string_view& out) {
    if (v.get_string().get(out) != simdjson::SUCCESS) {
      return malformed(v, place, "invalid escape in the string " + shown(v.raw_json_token()));
    }
    // Only an escape gives a NUL (a raw one is no JSON), and every escape is
    // longer than what it stands for: a string as long as its token between
    // the quotes holds none.
    if (out.size() + 2 != trimmed(v.raw_json_token()).size() &&
        out.find('\0') != std::string_view::npos) {
      return fail(v, place, "the text holds a NUL character (\\u0000)");
    }
    return true;
  }

  // A settings key or name given as a field name: a text like the values.
  bool no_nul_in_key(od::value& v, const Place& place, std::string_view key) {
    if (key.find('\0') == std::string_view::npos) return true;
    return fail(v, place, "the name holds a NUL character (\\u0000)");
  }

  // The key of a field, unescaped. A record's field names are matched
  // against the layout's, so a name holding a NUL is simply unknown.
  bool key(od::field& field, const Place& place, std::string_view& out) {
    if (field.unescaped_key().get(out) != simdjson::SUCCESS) {
      od::value v = field.value();
      return malformed(v, place, "invalid escape in a field name");
    }
    return true;
  }

  bool object(od::value& v, const Place& place, od::object& out) {
    od::json_type type;
    if (!type_of(v, place, type)) return false;
    if (type != od::json_type::object) return wrong_type(v, place, "an object", type);
    if (v.get_object().get(out) != simdjson::SUCCESS) return malformed(v, place, "bad object");
    return true;
  }

  // Iterates the fields of an object, calling on_field(key, value) for each
  // and failing on a field given twice (as JSON texts, after unescaping).
  template <typename OnField>
  bool fields(od::object& object, const Place& place, OnField on_field) {
    for (auto result : object) {
      od::field field;
      if (auto code = std::move(result).get(field)) return malformed_here(place, code);
      std::string_view name;
      if (!key(field, place, name)) return false;
      od::value value = field.value();
      if (!on_field(name, value)) return false;
    }
    return true;
  }

  bool malformed_here(const Place& place, simdjson::error_code code) {
    return malformed_at(last_offset_, place, simdjson::error_message(code));
  }
  void note_offset(od::value& v) { last_offset_ = piece_.offset_of(v.raw_json_token().data()); }

 private:
  Piece& piece_;
  Failure& failure_;
  size_t last_offset_ = 0;
};

// JSON's grammar of numbers, to tell a number that is out of range from one
// that is malformed.
bool json_number_grammar(std::string_view t) {
  size_t i = 0;
  auto digit = [&](size_t k) { return k < t.size() && t[k] >= '0' && t[k] <= '9'; };
  if (i < t.size() && t[i] == '-') ++i;
  if (!digit(i)) return false;
  if (t[i] == '0') {
    ++i;
  } else {
    while (digit(i)) ++i;
  }
  if (i < t.size() && t[i] == '.') {
    ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) ++i;
    if (!digit(i)) return false;
    while (digit(i)) ++i;
  }
  return i == t.size();
}


// ---------------------------------------------------------------------------
// Record fields.

enum class Kind : uint8_t { text, real, whole, date };

struct FieldSpec {
  std::string_view name;
  Kind kind;
  uint16_t offset;
  uint16_t capacity;  // texts only
};

struct RecordSpec {
  std::string_view name;
  const FieldSpec* fields;
  size_t count;
};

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
constexpr RecordSpec kMsp{"MSP", kMspFields, std::size(kMspFields)};
constexpr RecordSpec kCmp{"CMP", kCmpFields, std::size(kCmpFields)};
constexpr RecordSpec kCpr{"CPR", kCprFields, std::size(kCprFields)};
constexpr RecordSpec kTnm{"TNM", kTnmFields, std::size(kTnmFields)};

std::string field_names(const RecordSpec& spec) {
  std::string out;
  for (size_t i = 0; i < spec.count; ++i) {
    if (i > 0) out += ", ";
    out += spec.fields[i].name;
  }
  return out;
}

bool read_real(ValueReader& r, od::value& v, const Place& place, double& out) {
  od::json_type type;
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
    return r.malformed(v, place, "\"" + shown(token) + "\" is not a JSON number");
  }
  return true;
}

bool read_whole(ValueReader& r, od::value& v, const Place& place, int32_t& out) {
  od::json_type type;
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) {
    out = 0;
    return true;
  }
  if (type != od::json_type::number) return r.wrong_type(v, place, "a whole number", type);
  const std::string_view token = trimmed(v.raw_json_token());
  if (!json_number_grammar(token)) {
    return r.malformed(v, place, "\"" + shown(token) + "\" is not a JSON number");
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
  od::json_type type;
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) {
    out = {};
    return true;
  }
  if (type != od::json_type::string) return r.wrong_type(v, place, "a text", type);
  return r.string(v, place, out);
}

// "YYYY-MM-DD" of a calendar day, as a stored date; "" or null is empty.
bool read_date(ValueReader& r, od::value& v, const Place& place, unsigned char* stored) {
  od::json_type type;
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
    return r.fail(v, place, "\"" + std::string(text) + "\" is no calendar day: " + why);
  }
  stored_from_serial(serial_from_civil(y, m, d), stored);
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

// A record object into a zeroed record: a field left out (or null) stays as
// a freshly cleared buffer holds it.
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

// ---------------------------------------------------------------------------
// The scan of the top level.

struct LoanChunk {
  size_t begin = 0;  // file offsets of the chunk's first and past its last loan
  size_t end = 0;
  size_t first = 0;  // index of its first loan
  size_t count = 0;
};

struct Member {
  std::string key;
  size_t key_offset = 0;
  size_t begin = 0;  // the value's bytes
  size_t end = 0;
  std::vector<LoanChunk> chunks;  // the loans, for "loans"
  size_t loans = 0;
};

// Enough loans for the parser to run at full speed, few enough to keep its
// index small and to share the work among threads.
constexpr size_t kChunkLoans = 4096;
constexpr size_t kChunkBytes = 1 << 20;

constexpr size_t kNoEnd = std::numeric_limits<size_t>::max();

// Bits of 64 bytes of the file that are quotes, backslashes, opening and
// closing brackets. The file is read past its end by up to 63 bytes: its
// buffer has the parser's padding there.
struct Specials {
  uint64_t quote = 0;
  uint64_t backslash = 0;
  uint64_t open = 0;
  uint64_t close = 0;
};

inline Specials specials_at(const char* p) {
  Specials s;
#if defined(__SSE2__)
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  const __m128i brace_open = _mm_set1_epi8('{');
  const __m128i brace_close = _mm_set1_epi8('}');
  const __m128i bracket_open = _mm_set1_epi8('[');
  const __m128i bracket_close = _mm_set1_epi8(']');
  for (int k = 0; k < 4; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    const auto bits = [&](__m128i m) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(m))) << (16 * k);
    };
    s.quote |= bits(_mm_cmpeq_epi8(b, quote));
    s.backslash |= bits(_mm_cmpeq_epi8(b, backslash));
    s.open |= bits(_mm_or_si128(_mm_cmpeq_epi8(b, brace_open), _mm_cmpeq_epi8(b, bracket_open)));
    s.close |= bits(_mm_or_si128(_mm_cmpeq_epi8(b, brace_close), _mm_cmpeq_epi8(b, bracket_close)));
  }
#else
  for (int i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    switch (p[i]) {
      case '"': s.quote |= bit; break;
      case '\\': s.backslash |= bit; break;
      case '{': case '[': s.open |= bit; break;
      case '}': case ']': s.close |= bit; break;
      default: break;
    }
  }
#endif
  return s;
}

// The end of the object or array at `start` (past its closing bracket),
// found by nesting alone, or kNoEnd when the file ends first. Only the
// special bytes of each 64 are visited: this scan runs over every byte of a
// run of a million loans before any parser can start.
size_t end_of_nested(const File& f, size_t start) {
  size_t depth = 0;
  bool in_string = false;
  size_t escaped = kNoEnd;  // the byte after a backslash inside a string
  for (size_t base = start; base < f.size; base += 64) {
    const Specials s = specials_at(f.data + base);
    const uint64_t inside = f.size - base >= 64 ? ~uint64_t{0} : (uint64_t{1} << (f.size - base)) - 1;
    uint64_t events = (s.quote | s.backslash | s.open | s.close) & inside;
    while (events != 0) {
      const size_t at = base + static_cast<size_t>(__builtin_ctzll(events));
      events &= events - 1;
      if (at == escaped) continue;
      const char c = f.data[at];
      if (in_string) {
        if (c == '\\') {
          escaped = at + 1;
        } else if (c == '"') {
          in_string = false;
        }
      } else if (c == '"') {
        in_string = true;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if (c == '}' || c == ']') {
        if (--depth == 0) return at + 1;
      }
    }
  }
  return kNoEnd;
}

class Scanner {
 public:
  Scanner(const File& file, Failure& failure) : f_(file), failure_(failure) {}

  bool members(std::vector<Member>& out) {
    skip_ws();
    if (at_end() || peek() != '{') {
      return malformed(p_, at_end() ? "the file holds no JSON value" : "a run file holds one JSON object");
    }
    ++p_;
    skip_ws();
    if (!at_end() && peek() == '}') {
      ++p_;
      return finish();
    }
    for (;;) {
      skip_ws();
      if (at_end() || peek() != '"') return malformed(p_, "expected a field name in quotes");
      Member m;
      m.key_offset = p_;
      if (!skip_string()) return false;
      if (!unescape_key(m.key_offset, p_, m.key)) return false;
      skip_ws();
      if (at_end() || peek() != ':') return malformed(p_, "expected ':' after a field name");
      ++p_;
      skip_ws();
      m.begin = p_;
      if (m.key == "loans" && !at_end() && peek() == '[') {
        if (!loans(m)) return false;
      } else if (!skip_value()) {
        return false;
      }
      m.end = p_;
      out.push_back(std::move(m));
      skip_ws();
      if (at_end()) return malformed(p_, "the file ends inside the run's object");
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == '}') {
        ++p_;
        return finish();
      }
      return malformed(p_, "expected ',' or '}' after a field's value");
    }
  }

 private:
  bool at_end() const { return p_ >= f_.size; }
  char peek() const { return f_.data[p_]; }

  void skip_ws() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }

  bool finish() {
    skip_ws();
    if (!at_end()) return malformed(p_, "unexpected content after the run's object");
    return true;
  }

  bool malformed(size_t offset, std::string_view what) {
    if (offset < failure_.offset) {
      failure_.offset = offset;
      failure_.error = InputError{
          "", "malformed JSON at " + f_.line_and_column(offset) + ": " + std::string(what)};
    }
    return false;
  }

  // At a '"': past its closing quote.
  bool skip_string() {
    const size_t start = p_++;
    while (p_ < f_.size) {
      const char c = f_.data[p_];
      if (c == '"') {
        ++p_;
        return true;
      }
      p_ += (c == '\\') ? 2 : 1;
    }
    return malformed(start, "the file ends inside a string");
  }

  // Any value: its bytes are checked later by the parser; here only its end
  // is found, by nesting.
  bool skip_value() {
    if (at_end()) return malformed(p_, "expected a value");
    const char c = peek();
    if (c == '"') return skip_string();
    if (c == '{' || c == '[') {
      const size_t end = end_of_nested(f_, p_);
      if (end == kNoEnd) {
        return malformed(p_, c == '{' ? "the file ends inside an object"
                                      : "the file ends inside an array");
      }
      p_ = end;
      return true;
    }
    if (c == ',' || c == '}' || c == ']' || c == ':') return malformed(p_, "expected a value");
    while (!at_end()) {
      const char k = peek();
      if (k == ',' || k == '}' || k == ']' || k == ' ' || k == '\n' || k == '\r' || k == '\t') break;
      ++p_;
    }
    return true;
  }

  // The elements of the loans array, grouped in chunks.
  bool loans(Member& m) {
    ++p_;  // '['
    skip_ws();
    if (!at_end() && peek() == ']') {
      ++p_;
      return true;
    }
    LoanChunk chunk;
    for (;;) {
      skip_ws();
      const size_t start = p_;
      if (!skip_value()) return false;
      if (chunk.count == 0) {
        chunk.begin = start;
        chunk.first = m.loans;
      }
      chunk.end = p_;
      ++chunk.count;
      ++m.loans;
      if (chunk.count == kChunkLoans || chunk.end - chunk.begin >= kChunkBytes) {
        m.chunks.push_back(chunk);
        chunk = LoanChunk{};
      }
      skip_ws();
      if (at_end()) return malformed(p_, "the file ends inside the loans");
      if (peek() == ',') {
        ++p_;
        continue;
      }
      if (peek() == ']') {
        ++p_;
        if (chunk.count > 0) m.chunks.push_back(chunk);
        return true;
      }
      return malformed(p_, "expected ',' or ']' after a loan");
    }
  }

  bool unescape_key(size_t begin, size_t end, std::string& key) {
    simdjson::padded_string copy(f_.data + begin, end - begin);
    od::parser parser;
    od::document doc;
    std::string_view text;
    if (parser.iterate(copy).get(doc) != simdjson::SUCCESS || doc.get_string().get(text) != simdjson::SUCCESS) {
      return malformed(begin, "invalid field name " + shown(std::string_view(f_.data + begin, end - begin)));
    }
    if (text.find('\0') != std::string_view::npos) {
      if (begin < failure_.offset) {
        failure_.offset = begin;
        failure_.error = InputError{"", "a field name holds a NUL character (\\u0000)"};
      }
      return false;
    }
    key.assign(text);
    return true;
  }

  const File& f_;
  Failure& failure_;
  size_t p_ = 0;
};

// ---------------------------------------------------------------------------
// The members of the run.

// Where the bytes from `begin` stop being UTF-8, to point at the fault.
size_t first_bad_utf8(const File& file, size_t begin, size_t end) {
  const auto* b = reinterpret_cast<const unsigned char*>(file.data);
  size_t i = begin;
  while (i < end) {
    const unsigned char c = b[i];
    size_t n = c < 0x80 ? 1 : (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3
                                                      : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    if (n == 0 || i + n > end) return i;
    const unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
    const unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
    for (size_t k = 1; k < n; ++k) {
      if (b[i + k] < (k == 1 ? lo : 0x80) || b[i + k] > (k == 1 ? hi : 0xBF)) return i;
    }
    i += n;
  }
  return begin;
}

// Parses the one value of a member, handing it to `read`.
template <typename Read>
bool read_member(const File& file, const Member& m, Failure& failure, Read read) {
  Piece piece;
  piece.load(file, m.begin, m.end);
  od::parser parser;
  od::document doc;
  ValueReader r(piece, failure);
  const Place place{m.key};
  if (auto code = piece.iterate(parser, doc)) {
    const size_t at = code == simdjson::UTF8_ERROR ? first_bad_utf8(file, m.begin, m.end) : m.begin;
    return r.malformed_at(at, place, simdjson::error_message(code));
  }
  od::array array;
  if (auto code = doc.get_array().get(array)) return r.malformed(doc, place, code);
  size_t values = 0;
  for (auto result : array) {
    od::value v;
    if (auto code = std::move(result).get(v)) return r.malformed(doc, place, code);
    if (++values > 1) return r.malformed(v, place, "expected one value");
    if (!read(r, v, place)) return false;
  }
  return true;
}

bool read_globals_text(ValueReader& r, od::value& v, const Place& place, std::string& out) {
  std::string_view text;
  if (!read_text(r, v, place, text)) return false;
  out.assign(text);
  return true;
}

bool read_system_variables(ValueReader& r, od::value& v, const Place& place,
                           refhost::SettingsStore& store) {
  od::json_type type;
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) return true;
  od::object object;
  if (!r.object(v, place, object)) return false;
  return r.fields(object, place, [&](std::string_view key, od::value& value) {
    r.note_offset(value);
    const Place here = place.with(key);
    if (!r.no_nul_in_key(value, here, key)) return false;
    std::string_view text;
    od::json_type t;
    if (!r.type_of(value, here, t)) return false;
    if (t == od::json_type::null) return true;  // as if left out
    if (!read_text(r, value, here, text)) return false;
    const refhost::SettingsStore::Added added = store.add_system(key, text);
    if (!added.ok) {
      return r.fail(value, here,
                    "the key answers the same look-up as \"" + std::string(added.existing) +
                        "\" (keys match ignoring case and trailing blanks); keep one of them");
    }
    return true;
  });
}

bool read_concept_variables(ValueReader& r, od::value& v, const Place& place,
                            refhost::SettingsStore& store) {
  od::json_type type;
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) return true;
  od::object concepts;
  if (!r.object(v, place, concepts)) return false;
  std::vector<std::string> codes;
  return r.fields(concepts, place, [&](std::string_view code, od::value& variables) {
    r.note_offset(variables);
    const Place here = place.with(code);
    if (!r.no_nul_in_key(variables, here, code)) return false;
    for (const std::string& earlier : codes) {
      if (code_equals(earlier, code)) {
        return r.fail(variables, here,
                      "the concept code matches \"" + earlier +
                          "\" given before (codes match ignoring trailing blanks); give its variables under one of them");
      }
    }
    codes.emplace_back(code);
    od::json_type t;
    if (!r.type_of(variables, here, t)) return false;
    if (t == od::json_type::null) return true;
    od::object object;
    if (!r.object(variables, here, object)) return false;
    const std::string concept_code(code);
    return r.fields(object, here, [&](std::string_view name, od::value& value) {
      r.note_offset(value);
      const Place at = here.with(name);
      if (!r.no_nul_in_key(value, at, name)) return false;
      od::json_type vt;
      if (!r.type_of(value, at, vt)) return false;
      if (vt == od::json_type::null) return true;
      std::string_view text;
      if (!read_text(r, value, at, text)) return false;
      const refhost::SettingsStore::Added added = store.add_concept(concept_code, name, text);
      if (!added.ok) {
        return r.fail(value, at,
                      "the variable answers the same look-up as \"" + std::string(added.existing) +
                          "\" (names match ignoring case and trailing blanks); keep one of them");
      }
      return true;
    });
  });
}

// ---------------------------------------------------------------------------
// The loans, chunk by chunk.

struct ChunkResult {
  std::vector<CmpRecord> cmps;  // concept records of the chunk's own loans
};

bool read_loan(ValueReader& r, od::value& v, const Place& place, Loan& loan, ChunkResult& out) {
  od::object object;
  if (!r.object(v, place, object)) return false;
  bool seen_msp = false;
  bool seen_balance = false;
  bool seen_cmp = false;
  return r.fields(object, place, [&](std::string_view name, od::value& value) {
    r.note_offset(value);
    const Place here = place.with(name);
    bool* seen = name == "MSP" ? &seen_msp : name == "balance" ? &seen_balance
                                          : name == "CMP"   ? &seen_cmp
                                                            : nullptr;
    if (seen == nullptr) return r.fail(value, here, "unknown field of a loan (its fields: MSP, balance, CMP)");
    if (*seen) return r.fail(value, here, "the field is given twice; keep one of them");
    *seen = true;
    od::json_type type;
    if (!r.type_of(value, here, type)) return false;
    if (name == "balance") return read_real(r, value, here, loan.balance);
    if (type == od::json_type::null) return true;
    if (name == "MSP") return read_record(r, value, here, kMsp, loan.msp.data());
    CmpRecord cmp{};
    if (!read_record(r, value, here, kCmp, cmp.data())) return false;
    loan.cmp = static_cast<int32_t>(out.cmps.size());
    out.cmps.push_back(cmp);
    return true;
  });
}

bool read_chunk(const File& file, const LoanChunk& chunk, od::parser& parser, Piece& piece,
                Loan* loans, ChunkResult& out, Failure& failure) {
  piece.load(file, chunk.begin, chunk.end);
  ValueReader r(piece, failure);
  od::document doc;
  const Place root{"loans"};
  if (auto code = piece.iterate(parser, doc)) {
    // Bytes that are no JSON at all (bad UTF-8, a raw control character in
    // a string): the whole chunk fails at once, so look for its loan.
    if (chunk.count > 1) return false;
    Place place = root;
    place.index = static_cast<int64_t>(chunk.first);
    size_t at = chunk.begin;
    if (code == simdjson::UTF8_ERROR) at = first_bad_utf8(file, chunk.begin, chunk.end);
    return r.malformed_at(at, place, simdjson::error_message(code));
  }
  od::array array;
  if (auto code = doc.get_array().get(array)) return r.malformed(doc, root, code);
  size_t i = 0;
  for (auto result : array) {
    Place place = root;
    place.index = static_cast<int64_t>(chunk.first + i);
    od::value v;
    if (auto code = std::move(result).get(v)) return r.malformed(doc, place, code);
    if (i >= chunk.count) return r.malformed(v, place, "more values than the scan found");
    Loan& loan = loans[i];
    loan = Loan{};
    if (!read_loan(r, v, place, loan, out)) return false;
    ++i;
  }
  return true;
}

// The end of the value at `p`, found by nesting and strings alone: used on
// bytes that the scan has already walked through.
size_t end_of_value(const File& file, size_t p, size_t limit) {
  size_t depth = 0;
  bool in_string = false;
  for (; p < limit; ++p) {
    const char c = file.data[p];
    if (in_string) {
      if (c == '\\') {
        ++p;
      } else if (c == '"') {
        in_string = false;
        if (depth == 0) return p + 1;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (depth <= 1) return p + 1;
      --depth;
    } else if (depth == 0 && (c == ',' || c == ' ' || c == '\n' || c == '\r' || c == '\t')) {
      return p;
    }
  }
  return p;
}

// A chunk whose bytes fail before any of its loans is read (bad UTF-8, say)
// is read again loan by loan, so that the error names its loan.
bool read_chunk_locating(const File& file, const LoanChunk& chunk, od::parser& parser, Piece& piece,
                         Loan* loans, ChunkResult& out, Failure& failure) {
  const size_t cmps_before = out.cmps.size();
  if (read_chunk(file, chunk, parser, piece, loans, out, failure)) return true;
  if (failure.offset != std::numeric_limits<size_t>::max()) return false;
  out.cmps.resize(cmps_before);
  size_t p = chunk.begin;
  for (size_t k = 0; k < chunk.count; ++k) {
    while (p < chunk.end && (file.data[p] == ' ' || file.data[p] == '\n' || file.data[p] == '\r' ||
                             file.data[p] == '\t' || file.data[p] == ',')) {
      ++p;
    }
    const size_t end = end_of_value(file, p, chunk.end);
    const LoanChunk one{p, end, chunk.first + k, 1};
    if (!read_chunk(file, one, parser, piece, loans + k, out, failure)) return false;
    p = end;
  }
  return true;
}

bool read_loans(const File& file, const Member& m, unsigned threads, Run& run, Failure& failure) {
  run.loans.resize(m.loans);
  std::vector<ChunkResult> results(m.chunks.size());
  std::vector<Failure> failures(m.chunks.size());
  std::atomic<size_t> next{0};
  std::atomic<size_t> first_failed{m.chunks.size()};

  auto work = [&] {
    od::parser parser;
    Piece piece;
    for (;;) {
      const size_t k = next.fetch_add(1);
      // Chunks after one that failed need not be read: only the first
      // error in the file is reported.
      if (k >= m.chunks.size() || k > first_failed.load()) return;
      const LoanChunk& chunk = m.chunks[k];
      if (!read_chunk_locating(file, chunk, parser, piece, run.loans.data() + chunk.first,
                               results[k], failures[k])) {
        size_t seen = first_failed.load();
        while (k < seen && !first_failed.compare_exchange_weak(seen, k)) {
        }
      }
    }
  };
  const size_t workers = std::min<size_t>(std::max(1u, threads), m.chunks.size());
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    for (size_t t = 0; t < workers; ++t) pool.emplace_back(work);
    for (std::thread& th : pool) th.join();
  }
  for (const Failure& f : failures) {
    if (f.offset < failure.offset) failure = f;
  }
  if (failure.offset != std::numeric_limits<size_t>::max()) return false;

  // The concept records of the chunks, one list for the run.
  for (size_t k = 0; k < m.chunks.size(); ++k) {
    const int32_t base = static_cast<int32_t>(run.loan_cmps.size());
    run.loan_cmps.insert(run.loan_cmps.end(), results[k].cmps.begin(), results[k].cmps.end());
    Loan* loans = run.loans.data() + m.chunks[k].first;
    for (size_t i = 0; i < m.chunks[k].count; ++i) {
      if (loans[i].cmp >= 0) loans[i].cmp += base;
    }
  }
  return true;
}

bool read_file(const std::string& path, simdjson::padded_string& content, InputError& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = {"", std::string("cannot be read: ") + std::strerror(errno)};
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    error = {"", std::string("cannot be read: ") +
                     (S_ISDIR(st.st_mode) ? "it is a directory" : std::strerror(e))};
    return false;
  }
  content = simdjson::padded_string(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : 0;
      ::close(fd);
      error = {"", std::string("cannot be read: ") + (e ? std::strerror(e) : "the file shrank while read")};
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
}

}  // namespace

bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error) {
  run = Run{};
  std::vector<Member> members;
  Failure failure;
  {
    simdjson::padded_string content;
    if (!read_file(path, content, error)) return false;
    const File file{content.data(), content.size()};
    Scanner scanner(file, failure);
    if (!scanner.members(members)) {
      error = failure.error;
      return false;
    }

    const char* known[] = {"ANO", "MES", "system_variables", "concept_variables",
                           "CPR", "TNM", "CMP", "loans"};
    std::vector<bool> seen(std::size(known), false);
    for (const Member& m : members) {
      size_t which = std::size(known);
      for (size_t i = 0; i < std::size(known); ++i) {
        if (m.key == known[i]) which = i;
      }
      const Place place{m.key};
      if (which == std::size(known)) {
        error = {place.str(),
                 "unknown field of the run (its fields: ANO, MES, system_variables, "
                 "concept_variables, CPR, TNM, CMP, loans)"};
        return false;
      }
      if (seen[which]) {
        error = {place.str(), "the field is given twice; keep one of them"};
        return false;
      }
      seen[which] = true;

      bool ok = true;
      const std::string_view key = m.key;
      if (key == "loans") {
        if (m.chunks.empty() && m.loans == 0) {
          // An empty array, or a value that is not one: parse it to tell.
          ok = read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
            od::json_type type;
            if (!r.type_of(v, p, type)) return false;
            if (type == od::json_type::null) return true;
            if (type != od::json_type::array) return r.wrong_type(v, p, "an array of loans", type);
            od::array array;
            if (v.get_array().get(array) != simdjson::SUCCESS) return r.malformed(v, p, "bad array");
            return true;
          });
        } else {
          ok = read_loans(file, m, threads, run, failure);
        }
      } else if (key == "ANO" || key == "MES") {
        std::string& target = key == "ANO" ? run.ano : run.mes;
        ok = read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
          return read_globals_text(r, v, p, target);
        });
      } else if (key == "system_variables") {
        ok = read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
          return read_system_variables(r, v, p, run.settings);
        });
      } else if (key == "concept_variables") {
        ok = read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
          return read_concept_variables(r, v, p, run.settings);
        });
      } else {
        const RecordSpec& spec = key == "CPR" ? kCpr : key == "TNM" ? kTnm : kCmp;
        unsigned char* record = key == "CPR"   ? run.cpr.data()
                                : key == "TNM" ? run.tnm.data()
                                               : run.cmp.data();
        ok = read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
          od::json_type type;
          if (!r.type_of(v, p, type)) return false;
          if (type == od::json_type::null) return true;
          return read_record(r, v, p, spec, record);
        });
      }
      if (!ok) {
        error = failure.error;
        return false;
      }
    }
  }
  return true;
}

}  // namespace dravo::runner
