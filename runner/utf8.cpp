// UTF-8 for the runner.
#include "runner/utf8.h"

namespace dravo::runner {

size_t utf8_sequence(std::string_view s, size_t& bad) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  size_t n = 0;
  // Bounds of the second byte, narrowed below for some first bytes; the later bytes go from 80 to
  // BF.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  // C0 and C1 are left out: they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char k = b(i);
    if (k < (i == 1 ? lo : 0x80) || k > (i == 1 ? hi : 0xBF)) return 0;
    // Counts the bytes good so far: E2 82 cut short gives bad = 2, hence one U+FFFD for both.
    bad = i + 1;
  }
  return n;
}

size_t utf8_prefix(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 1;
    const size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) return i;
    i += n;
  }
  return i;
}

void append_utf8(std::string& out, std::string_view bytes) {
  append_mended(out, bytes, [](std::string& o, char c) { o += c; });
}

std::string shown(std::string_view bytes) {
  // Trimmed before the length is measured, so 40 characters and three blanks get no "...".
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\n' || bytes.back() == '\r' ||
                            bytes.back() == '\t')) {
    bytes.remove_suffix(1);
  }
  constexpr size_t kMax = 40;
  std::string out;
  // The cut at 40 bytes may fall inside a character, whose first bytes then come out as one
  // U+FFFD.
  append_mended(out, bytes.substr(0, kMax), [](std::string& o, char c) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      append_u00xx(o, byte);
    } else {
      o += c;
    }
  });
  if (bytes.size() > kMax) out += "...";
  return out;
}

}  // namespace dravo::runner
