/*
 * Checks the code text helpers at their edges: embedded NULs, full fields, trailing against
 * leading blanks, and bytes just outside the ASCII letters. Besides fixed expected values, several
 * tests hold a quick form against the plain one it stands in for, so a change to either side that
 * breaks their agreement shows up here.
 */
#include "common/code_text.h"

#include <gtest/gtest.h>

namespace dravo {
namespace {

using namespace std::string_view_literals;

TEST(CodeText, FieldTextStopsAtNulOrCapacity) {
  const unsigned char with_nul[] = {'A', 'B', 0, 'C'};
  const unsigned char full[] = {'A', 'B', 'C', 'D'};
  EXPECT_EQ(field_text(with_nul, 4), "AB");
  EXPECT_EQ(field_text(full, 4), "ABCD");
  EXPECT_EQ(field_text(full, 2), "AB");
  EXPECT_EQ(field_text(full, 0), "");
  // The sv suffix keeps the bytes after the embedded NUL; a plain literal would become a view that
  // already ends there.
  EXPECT_EQ(up_to_nul("AB\0C"sv), "AB");
  EXPECT_EQ(up_to_nul("ABC"), "ABC");
}

TEST(CodeText, ClipAndBlankKnowOnlyTheSpace) {
  EXPECT_EQ(clip("AB  "), "AB");
  EXPECT_EQ(clip(" A"), " A");
  EXPECT_EQ(clip("   "), "");
  EXPECT_EQ(clip("A\t"), "A\t");
  // A NUL is not a blank, so clip() keeps both bytes; text from a field has to be cut at its NUL
  // first.
  EXPECT_EQ(clip("A\0"sv), "A\0"sv);
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank("    "));
  EXPECT_FALSE(is_blank("\t"));
  EXPECT_FALSE(is_blank("  x "));
}

// The two verdicts part only in the rows that differ by ASCII case alone; a leading blank or a
// trailing tab makes texts unequal under both.
TEST(CodeText, Comparisons) {
  struct Case { std::string_view a, b; bool equal, equal_ignoring_case; };
  for (const Case& c : {Case{"K001", "K001  ", true, true},
                        {"", "   ", true, true},
                        {"K001", "k001", false, true},
                        {"Msp:DEBUG", "MSP:Debug ", false, true},
                        {"K001", " K001", false, false},
                        {"K0", "K001", false, false},
                        {"K001", "K0", false, false},
                        {"K001\t", "K001", false, false},
                        {"\xE9", "\xC9", false, false}}) {  // no upper-casing beyond ASCII
    EXPECT_EQ(code_equals(c.a, c.b), c.equal) << c.a << "|" << c.b;
    EXPECT_EQ(code_equals_ignoring_case(c.a, c.b), c.equal_ignoring_case) << c.a << "|" << c.b;
  }
}

TEST(CodeText, ClippedUpperEquals) {
  EXPECT_TRUE(clipped_upper_equals("s   ", "S"));
  EXPECT_TRUE(clipped_upper_equals("S", "S"));
  EXPECT_TRUE(clipped_upper_equals("Dias", "DIAS"));
  EXPECT_FALSE(clipped_upper_equals(" s", "S"));
  EXPECT_FALSE(clipped_upper_equals("si", "S"));
  EXPECT_FALSE(clipped_upper_equals("", "S"));
}

// Each row gives a whole field, whether it is blank, and its single character. "S \0x" yields 'S'
// because the scan ends at the NUL, while " S  " yields NUL because a leading blank counts as a
// character.
TEST(CodeText, BlankFieldsAndOneCharacterCodes) {
  struct Case { std::string_view field; bool blank; char single; };
  for (const Case& c : {Case{"\0\0\0\0"sv, true, '\0'}, {"    "sv, true, '\0'},
                        {"  \0x"sv, true, '\0'}, {"A\0\0\0"sv, false, 'A'},
                        {"s   "sv, false, 's'}, {" S  "sv, false, '\0'},
                        {"AB\0\0"sv, false, '\0'}, {"\tx\0\0"sv, false, '\0'},
                        {"V"sv, false, 'V'}, {"VV"sv, false, '\0'}, {"S \0x"sv, false, 'S'},
                        {" \0\0\0"sv, true, '\0'}, {"\0S\0\0"sv, true, '\0'}}) {
    const auto* field = reinterpret_cast<const unsigned char*>(c.field.data());
    const std::string_view text = field_text(field, c.field.size());
    EXPECT_EQ(field_is_blank(field, c.field.size()), c.blank) << c.field;
    EXPECT_EQ(field_is_blank(field, c.field.size()), is_blank(text)) << c.field;
    EXPECT_EQ(single_character(text), c.single) << c.field;
    EXPECT_EQ(single_character(c.field), c.single) << c.field;  // read up to its NUL
    EXPECT_EQ(single_character(text) == 'A', code_equals(text, "A")) << c.field;
    // For "s   " the single character is 's', upper-cased to 'S', and the clipped comparison
    // agrees.
    EXPECT_EQ(ascii_upper(single_character(text)) == 'S', clipped_upper_equals(text, "S"))
        << c.field;
  }
}

TEST(CodeText, AsciiUpperOnly) {
  EXPECT_EQ(ascii_upper('a'), 'A');
  EXPECT_EQ(ascii_upper('z'), 'Z');
  // The backquote (0x60) and the brace (0x7B) are the neighbours of 'a' and 'z', so they catch a
  // range test that is off by one.
  EXPECT_EQ(ascii_upper('`'), '`');
  EXPECT_EQ(ascii_upper('{'), '{');
  EXPECT_EQ(ascii_upper('\xE9'), '\xE9');
  for (char upper = 'A'; upper <= 'Z'; ++upper) {
    // The counter is an int because a char could not reach 256 to end the loop.
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      EXPECT_EQ(is_letter_ignoring_case(c, upper), ascii_upper(c) == upper) << b << ' ' << upper;
    }
  }
}

TEST(CodeText, FixedTextKeepsItsFirstBytes) {
  FixedText<4> text;
  EXPECT_EQ(text.view(), "");
  text.assign("ABCDEF");
  EXPECT_EQ(text.view(), "ABCD");
  // A shorter text after a longer one leaves old bytes in place, here "SBCD", so the view must
  // follow the size, now 1.
  text.assign("S");
  EXPECT_EQ(text.view(), "S");
}

}  // namespace
}  // namespace dravo
