// The value reader of run files: a parsed piece of the file and the reading
// of its values with simdjson's on-demand parser, recording the first
// failure with its place.
#ifndef DRAVO_RUNNER_RUN_FILE_VALUES_H_
#define DRAVO_RUNNER_RUN_FILE_VALUES_H_

#include <simdjson.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runner/record_fields.h"
#include "runner/run_file_place.h"

namespace dravo::runner::detail {

// JSON's grammar of numbers, to tell a number that is out of range from one
// that is malformed.
bool json_number_grammar(std::string_view t);

// What reads values through the on-demand parser is compiled once for each
// of simdjson's kernels that the runner chooses from (runner/run_file_json.h),
// each copy in the namespace of its kernel, so that the copies never mix.
namespace SIMDJSON_BUILTIN_IMPLEMENTATION {

namespace od = simdjson::ondemand;

inline ValueType value_type(od::json_type type) {
  switch (type) {
    case od::json_type::array: return ValueType::array;
    case od::json_type::object: return ValueType::object;
    case od::json_type::number: return ValueType::number;
    case od::json_type::string: return ValueType::text;
    case od::json_type::boolean: return ValueType::boolean;
    case od::json_type::null: return ValueType::null;
  }
  return ValueType::null;
}

// A parsed piece of the file: a copy of some of its bytes, in brackets, so
// that any value (or run of loans) parses as the elements of one array. The
// scan has found where each value ends, so a piece holds whole values and
// nothing after them; the parser checks everything inside them, since every
// value of a piece is read.

class Piece {
 public:
  // Copies the bytes of `file` from `begin` to `end`.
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

  // A parser without memory for the piece is out of memory, not bad input.
  simdjson::error_code iterate(od::parser& parser, od::document& doc) {
    const simdjson::error_code code = parser.iterate(buffer_.data(), length_, buffer_.size()).get(doc);
    if (code == simdjson::MEMALLOC) throw std::bad_alloc();
    return code;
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
  // The parser judges a value's kind by its first byte: a null is confirmed
  // whole, so that a misspelt one ("nul") is refused rather than read as a
  // field left out, and so are true and false ("tru"), so that the message
  // names the misspelling rather than a value of the wrong kind.
  bool type_of(od::value& v, const Place& place, od::json_type& type) {
    bool is_null = true;
    if (v.type().get(type) != simdjson::SUCCESS ||
        (type == od::json_type::null && (v.is_null().get(is_null) != simdjson::SUCCESS || !is_null)) ||
        (type == od::json_type::boolean && trimmed(v.raw_json_token()) != "true" &&
         trimmed(v.raw_json_token()) != "false")) {
      return malformed(v, place, joined({"\"", shown(v.raw_json_token()), "\" is not a JSON value"}));
    }
    return true;
  }

  bool wrong_type(od::value& v, const Place& place, const char* expected, od::json_type found) {
    return fail(v, place, wrong_type_message(expected, value_type(found)));
  }

  // A settings key or name given as a field name: a text like the values.
  bool no_nul_in_key(od::value& v, const Place& place, std::string_view key) {
    if (key.find('\0') == std::string_view::npos) return true;
    return fail(v, place, std::string(kNameHoldsNul));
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
    od::json_type type{};
    if (!type_of(v, place, type)) return false;
    if (type != od::json_type::object) return wrong_type(v, place, "an object", type);
    if (v.get_object().get(out) != simdjson::SUCCESS) return malformed(v, place, "bad object");
    return true;
  }

  // Iterates the fields of an object, calling on_field(key, value) for each
  // in the file's order; a field given twice is on_field's to refuse.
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
    return malformed_at(last_token_ == nullptr ? 0 : piece_.offset_of(last_token_), place,
                        simdjson::error_message(code));
  }
  void note_offset(od::value& v) { last_token_ = v.raw_json_token().data(); }

 private:
  Piece& piece_;
  Failure& failure_;
  const char* last_token_ = nullptr;  // of the value read last, in the piece
};

}  // namespace SIMDJSON_BUILTIN_IMPLEMENTATION
}  // namespace dravo::runner::detail

#endif  // DRAVO_RUNNER_RUN_FILE_VALUES_H_
