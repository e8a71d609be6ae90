#include "common/code_text.h"

#include <cstring>

namespace dravo {

std::string_view field_text(const unsigned char* field, size_t capacity) noexcept {
  if (capacity == 0) return {};
  const void* nul = std::memchr(field, 0, capacity);
  const size_t length =
      nul ? static_cast<size_t>(static_cast<const unsigned char*>(nul) - field) : capacity;
  return {reinterpret_cast<const char*>(field), length};
}

std::string_view up_to_nul(std::string_view text) noexcept {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

std::string_view clip(std::string_view text) noexcept {
  size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return text.substr(0, length);
}

bool is_blank(std::string_view text) noexcept { return clip(text).empty(); }

bool code_equals(std::string_view a, std::string_view b) noexcept { return clip(a) == clip(b); }

bool code_equals_ignoring_case(std::string_view a, std::string_view b) noexcept {
  a = clip(a);
  b = clip(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_upper(a[i]) != ascii_upper(b[i])) return false;
  }
  return true;
}

bool clipped_upper_equals(std::string_view text, std::string_view upper) noexcept {
  text = clip(text);
  upper = clip(upper);
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

}  // namespace dravo
