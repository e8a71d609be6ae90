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

// True when `c` upper-cased is the letter `upper` ('A' to 'Z'): the two
// cases of a letter differ in the bit 0x20 alone, and no other byte has
// either form. The same as ascii_upper(c) == upper, with no range test, for
// the codes of one letter that every call compares.
constexpr bool is_letter_ignoring_case(char c, char upper) noexcept {
  return (c | 0x20) == (upper | 0x20);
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

// The first `n` bytes of `text`, or all of it when shorter.
inline std::string_view first_bytes(std::string_view text, size_t n) noexcept {
  return {text.data(), text.size() < n ? text.size() : n};
}

// `text` without its trailing blanks.
inline std::string_view clip(std::string_view text) noexcept {
  size_t length = text.size();
  while (length > 0 && text[length - 1] == ' ') --length;
  return {text.data(), length};
}

// True when the text is empty or holds only blanks.
inline bool is_blank(std::string_view text) noexcept { return clip(text).empty(); }

// True when a NUL-terminated field of `capacity` bytes is blank: no byte
// before its first NUL (or its end) but the blank. The same as
// is_blank(field_text(field, capacity)), found at the first byte that is not
// a blank, which for a code is its first.
inline bool field_is_blank(const unsigned char* field, size_t capacity) noexcept {
  for (size_t i = 0; i < capacity && field[i] != 0; ++i) {
    if (field[i] != ' ') return false;
  }
  return true;
}

// The character of a code text that is one character long once read up to
// any NUL and clipped; NUL for any other text. Codes of one letter ("A",
// "S", "J") are compared by it: code_equals(up_to_nul(text), "A") is
// single_character(text) == 'A', and clipped_upper_equals(up_to_nul(text),
// "S") is ascii_upper(single_character(text)) == 'S'. It looks no further
// than the first byte that is neither the NUL nor a blank after the first,
// which for a code is its second: texts are read as they stand, a field of
// its capacity whole.
inline char single_character(std::string_view text) noexcept {
  if (text.empty() || text[0] == ' ') return '\0';
  for (size_t i = 1; i < text.size() && text[i] != '\0'; ++i) {
    if (text[i] != ' ') return '\0';
  }
  return text[0];  // NUL for a text that starts with one
}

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
  static constexpr size_t capacity = N;
  char bytes[N] = {};
  uint8_t size = 0;

  void assign(std::string_view text) noexcept {
    text = first_bytes(text, N);
    size = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < size; ++i) bytes[i] = text[i];
  }
  std::string_view view() const noexcept { return {bytes, size}; }
};

}  // namespace dravo

#endif  // DRAVO_COMMON_CODE_TEXT_H_
