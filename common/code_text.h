// Code texts: the short codes and settings values of the host.
//
// Blank means the space (0x20) alone. Comparisons ignore trailing blanks
// (the shorter text is taken as padded with blanks) and are case-sensitive;
// upper-casing is ASCII only, independent of any locale.
#ifndef DRAVO_COMMON_CODE_TEXT_H_
#define DRAVO_COMMON_CODE_TEXT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravo {

// These are called several times for every host call the module makes, on
// texts of a few bytes: they are defined here, to be inlined, and scan byte
// by byte, which on such texts costs less than a call of memchr.

constexpr char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// The text of a NUL-terminated field of `capacity` bytes: its bytes up to the
// first NUL, or all `capacity` bytes when it holds no NUL.
inline std::string_view field_text(const unsigned char* field, size_t capacity) noexcept {
  size_t length = 0;
  while (length < capacity && field[length] != 0) ++length;
  return {reinterpret_cast<const char*>(field), length};
}

// The bytes of `text` up to its first NUL, if any.
inline std::string_view up_to_nul(std::string_view text) noexcept {
  size_t length = 0;
  while (length < text.size() && text[length] != '\0') ++length;
  return {text.data(), length};
}

// `text` without its trailing blanks.
inline std::string_view clip(std::string_view text) noexcept {
  size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return {text.data(), length};
}

// True when the text is empty or holds only blanks.
inline bool is_blank(std::string_view text) noexcept { return clip(text).empty(); }

// Equality of code texts: trailing blanks ignored, case-sensitive.
inline bool code_equals(std::string_view a, std::string_view b) noexcept {
  return clip(a) == clip(b);
}

// Equality ignoring trailing blanks and ASCII case.
bool code_equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// True when `text`, clipped and upper-cased, equals `upper`, which must be
// upper case already.
inline bool clipped_upper_equals(std::string_view text, std::string_view upper) noexcept {
  text = clip(text);
  upper = clip(upper);
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (ascii_upper(text[i]) != upper[i]) return false;
  }
  return true;
}

// A text of at most N bytes held in place, as the procedure's short locals
// hold their settings: assigning keeps the first N bytes.
template <size_t N>
struct FixedText {
  static_assert(N <= 255, "the size is kept in one byte");
  char bytes[N] = {};
  uint8_t size = 0;

  void assign(std::string_view text) noexcept {
    size = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    for (size_t i = 0; i < size; ++i) bytes[i] = text[i];
  }
  std::string_view view() const noexcept { return {bytes, size}; }
};

}  // namespace dravo

#endif  // DRAVO_COMMON_CODE_TEXT_H_
