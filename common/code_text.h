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

// The text of a NUL-terminated field of `capacity` bytes: its bytes up to the
// first NUL, or all `capacity` bytes when it holds no NUL.
std::string_view field_text(const unsigned char* field, size_t capacity) noexcept;

// The bytes of `text` up to its first NUL, if any.
std::string_view up_to_nul(std::string_view text) noexcept;

// `text` without its trailing blanks.
std::string_view clip(std::string_view text) noexcept;

// True when the text is empty or holds only blanks.
bool is_blank(std::string_view text) noexcept;

// Equality of code texts: trailing blanks ignored, case-sensitive.
bool code_equals(std::string_view a, std::string_view b) noexcept;

// Equality ignoring trailing blanks and ASCII case.
bool code_equals_ignoring_case(std::string_view a, std::string_view b) noexcept;

// True when `text`, clipped and upper-cased, equals `upper`, which must be
// upper case already.
bool clipped_upper_equals(std::string_view text, std::string_view upper) noexcept;

constexpr char ascii_upper(char c) noexcept {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// A text of at most N bytes held in place, as the procedure's short locals
// hold their settings: assigning keeps the first N bytes.
template <size_t N>
struct FixedText {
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
