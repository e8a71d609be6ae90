// Places in a run file and messages about them.
#include "runner/run_file_place.h"

#include <algorithm>

#include "runner/utf8.h"

namespace dravo::runner::detail {
namespace {

// An empty key is not plain, so append_key writes it as [""] and it does not vanish from the
// place.
bool plain_key(std::string_view key) {
  if (key.empty()) return false;
  for (char c : key) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '_' || c == ':' || c == '-' || c == '$' || c == '#';
    if (!ok) return false;
  }
  return true;
}

// After loans[3], the key MSP adds .MSP, while "a b" adds ["a b"] with no dot before it.
void append_key(std::string& place, std::string_view key) {
  if (plain_key(key)) {
    if (!place.empty()) place += '.';
    place += key;
    return;
  }
  // Keys with blanks, dots or other bytes are written as JSON strings.
  place += "[\"";
  for (char byte : key) {
    // Unsigned, so that bytes of 0x80 and above do not compare as negative and get escaped as
    // control characters.
    const auto c = static_cast<unsigned char>(byte);
    if (c == '"' || c == '\\') {
      place += '\\';
      place += static_cast<char>(c);
    } else if (c < 0x20) {
      append_u00xx(place, c);
    } else {
      place += static_cast<char>(c);
    }
  }
  place += "\"]";
}

}  // namespace

std::string Place::str() const {
  std::string out;
  append_key(out, root);
  if (index >= 0) {
    out += '[';
    out += std::to_string(index);
    out += ']';
  }
  for (int i = 0; i < depth; ++i) append_key(out, keys[i]);
  return out;
}

std::string File::line_and_column(size_t offset) const {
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

std::string joined(std::initializer_list<std::string_view> pieces) {
  size_t n = 0;
  for (const std::string_view piece : pieces) n += piece.size();
  std::string out;
  out.reserve(n);
  for (const std::string_view piece : pieces) out += piece;
  return out;
}

}  // namespace dravo::runner::detail
