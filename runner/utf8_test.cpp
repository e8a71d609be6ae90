// Where bytes stop being UTF-8, and bytes as a message shows them.
#include "runner/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace dravo::runner {
namespace {

#define FFFD "\xEF\xBF\xBD"

TEST(Utf8, PrefixEndsAtTheFirstByteThatCannotGoOn) {
  const struct {
    std::string bytes;
    size_t prefix;
  } cases[] = {
      {"", 0},
      {"Pe\xC3\xB1" "a \xE2\x82\xAC \xF0\x9F\x98\x80", 14},
      {"ab\xC3", 2},             // cut inside a character
      {"ab\xC0\xAF", 2},         // overlong
      {"a\xED\xA0\x80", 1},      // surrogate
      {"\xF4\x90\x80\x80", 0},   // beyond U+10FFFF
      {"ok\xFF" "ok", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_prefix(c.bytes), c.prefix) << c.bytes;
}

TEST(Utf8, ShownIsOnePrintableLine) {
  const struct {
    std::string bytes;
    std::string message;
  } cases[] = {
      {"2026-02-30 \n\t", "2026-02-30"},
      {std::string("a\0b\x1F\x7F", 5), "a\\u0000b\\u001f\\u007f"},
      {"K\xE2\x82", "K" FFFD},
      {std::string(41, 'x'), std::string(40, 'x') + "..."},
      {std::string(40, 'x') + "   ", std::string(40, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.bytes), c.message);
}

}  // namespace
}  // namespace dravo::runner
