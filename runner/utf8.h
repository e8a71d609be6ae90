// UTF-8 for the runner: where bytes stop being UTF-8, texts with every
// sequence that is not UTF-8 written as U+FFFD (so that the output and the
// messages are always valid UTF-8), control bytes written as \u00XX, and
// bytes of a run file as a message shows them. The reader, the writer and
// the messages all use these.
#ifndef DRAVO_RUNNER_UTF8_H_
#define DRAVO_RUNNER_UTF8_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace dravo::runner {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The length of the UTF-8 sequence at the start of `s` (not empty), or 0
// when it is not one; `bad` is then the length of its longest valid
// beginning (at least 1), which is replaced by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t& bad);

// How many bytes from the start of `bytes` are UTF-8: bytes.size() when all.
size_t utf8_prefix(std::string_view bytes);

// Appends `bytes` to `out` with each sequence that is not UTF-8 replaced by
// U+FFFD and each ASCII byte passed to plain(out, c), which writes it as it
// should appear (escaped, doubled, ...).
template <typename Plain>
void append_mended(std::string& out, std::string_view bytes, Plain plain) {
  size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      plain(out, static_cast<char>(c));
      ++i;
      continue;
    }
    size_t bad = 1;
    const size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) {
      out += kReplacementCharacter;
      i += bad;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
}

// The bytes of a text, valid UTF-8 as above.
void append_utf8(std::string& out, std::string_view bytes);

// A byte as the six characters \u00XX (lower-case hexadecimal digits).
inline void append_u00xx(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char escape[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
  out.append(escape, sizeof escape);
}

// Bytes of a run file as a message shows them: trailing white space
// dropped, at most 40 bytes followed by "..." when there were more, invalid
// UTF-8 mended to U+FFFD and control bytes (and DEL) written as \u00XX, so
// that a message is always one printable line whatever the file holds.
std::string shown(std::string_view bytes);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_UTF8_H_
