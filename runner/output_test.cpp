// Texts of the output: any bytes become valid JSON (and valid UTF-8 in CSV),
// each sequence that is not UTF-8 written as one U+FFFD.
#include "runner/output.h"

#include <gtest/gtest.h>

#include <string>

namespace dravo::runner {
namespace {

struct Mending {
  std::string bytes;
  std::string json;
};

class JsonString : public ::testing::TestWithParam<Mending> {};

TEST_P(JsonString, IsValidJsonWhateverTheBytes) {
  std::string out;
  append_json_string(out, GetParam().bytes);
  EXPECT_EQ(out, GetParam().json);
}

#define FFFD "\xEF\xBF\xBD"

INSTANTIATE_TEST_SUITE_P(
    Bytes, JsonString,
    ::testing::Values(
        Mending{"K001", "\"K001\""}, Mending{"", "\"\""},
        Mending{"a\"b\\c", "\"a\\\"b\\\\c\""},
        Mending{"\t\n\r\b\f", "\"\\t\\n\\r\\b\\f\""},
        Mending{std::string("\x01\x1F\x7F", 3), "\"\\u0001\\u001f\x7F\""},
        Mending{"Pe\xC3\xB1" "a \xE2\x82\xAC \xF0\x9F\x98\x80", "\"Pe\xC3\xB1" "a \xE2\x82\xAC \xF0\x9F\x98\x80\""},
        // A code cut inside a character: one replacement for what is left.
        Mending{"KK\xE2\x82", "\"KK" FFFD "\""}, Mending{"K\xF0\x9F\x98", "\"K" FFFD "\""},
        Mending{"\xC3", "\"" FFFD "\""}, Mending{"\xC3" "A", "\"" FFFD "A\""},
        // Bytes that never start a character, overlong forms, surrogates and
        // values beyond U+10FFFF: one replacement per byte that cannot go on.
        Mending{"\xFF\x80", "\"" FFFD FFFD "\""}, Mending{"\xC0\xAF", "\"" FFFD FFFD "\""},
        Mending{"\xE0\x80\x80", "\"" FFFD FFFD FFFD "\""},
        Mending{"\xED\xA0\x80", "\"" FFFD FFFD FFFD "\""},
        Mending{"\xF4\x90\x80\x80", "\"" FFFD FFFD FFFD FFFD "\""}));

TEST(CsvField, QuotedOnlyWhenItMustBe) {
  std::string out;
  append_csv_field(out, "E0001");
  out += ',';
  append_csv_field(out, "A,\"B\"");
  out += ',';
  append_csv_field(out, "two\nlines");
  out += ',';
  append_csv_field(out, "KK\xE2\x82");
  EXPECT_EQ(out, "E0001,\"A,\"\"B\"\"\",\"two\nlines\",KK" FFFD);
}

TEST(Amount, ShortestDecimalThatReadsBack) {
  std::string out;
  for (double v : {120000.0, 13961.5, 0.1 + 0.2, 1e-5, 1e20}) {
    append_json_real(out, v);
    out += ' ';
  }
  EXPECT_EQ(out, "120000 13961.5 0.30000000000000004 0.00001 100000000000000000000 ");
}

}  // namespace
}  // namespace dravo::runner
