// The record fields' checks and stored bytes, value by value.
#include "runner/record_fields.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "dravo/dravo_host.h"

namespace dravo::runner {
namespace {

// Shortens the rows of the case table. The caller must keep `real`, `integer` and `whole`
// consistent with the written form, as nothing here parses it.
FieldValue number(std::string_view written, double real, bool integer,
                  std::optional<int64_t> whole, bool in_range = true) {
  return FieldValue::of_number(written, real, integer, whole, in_range);
}

// One row of the table. A row gives either `bytes` or `error`: an empty `error` means the value
// must be accepted. `value` only views its text, so the characters must outlive the row.
struct SetCase {
  const char* label;
  const RecordFields& record;
  std::string_view field;
  FieldValue value;
  std::vector<unsigned char> bytes = {};  // the field's bytes after, when it is accepted
  std::string error = {};                 // the message, when it is not
};

TEST(RecordFields, StoresEachKindOrSaysWhatIsWrong) {
  // One byte more than the field holds. The expected message spells out 11 and 10, so it has to
  // change along with the capacity.
  const std::string long_code(DRAVO_CMP_CPTO_K_SIZE + 1, 'K');
  // The length is given because a string built from the bare literal would end at the NUL and hold
  // just "A".
  const std::string nul_text("A\0B", 3);
  // `bytes` is in stored order, lowest byte first: 120000 as a double is 0x40FD4C0000000000, -2 is
  // 0xFFFFFFFE, and the year 2026 is 0x07EA, stored as EA 07 after the day and the month. Bytes of
  // a field that a row leaves out are expected to be zero. The rows also cover both ways a whole
  // number can be too large: one that fits 64 bits but not 32, and one with no 64-bit value.
  const SetCase cases[] = {
      {.label = "text", .record = kMspFields, .field = "Empleado",
       .value = FieldValue::of_text("JP"), .bytes = {'J', 'P', 0}},
      {.label = "text filling its field", .record = kCmpFields, .field = "CPTO_K",
       .value = FieldValue::of_text("7010"), .bytes = {'7', '0', '1', '0'}},
      {.label = "text too long", .record = kCmpFields, .field = "CPTO_K",
       .value = FieldValue::of_text(long_code),
       .error = "the text of 11 bytes is too long for its field of 10"},
      {.label = "text with a NUL", .record = kMspFields, .field = "Empleado",
       .value = FieldValue::of_text(nul_text),
       .error = "the text holds a NUL character (\\u0000)"},
      {.label = "number for a text", .record = kMspFields, .field = "Prestamo",
       .value = number("12", 12, true, 12), .error = "expected a text, found a number"},
      {.label = "null text", .record = kMspFields, .field = "Empleado",
       .value = FieldValue::null(), .bytes = {0, 0}},
      {.label = "real", .record = kMspFields, .field = "Cuota",
       .value = number("120000", 120000, true, 120000),
       .bytes = {0, 0, 0, 0, 0, 0x4C, 0xFD, 0x40}},
      {.label = "real beyond range", .record = kTnmFields, .field = "Factor",
       .value = number("1e400", 0, false, std::nullopt, false),
       .error = "the number 1e400 is beyond the range of a real"},
      {.label = "text for a real", .record = kTnmFields, .field = "Divisor",
       .value = FieldValue::of_text("30"), .error = "expected a number, found a text"},
      {.label = "whole", .record = kMspFields, .field = "Per_I",
       .value = number("30", 30, true, 30), .bytes = {30, 0, 0, 0}},
      {.label = "whole, negative", .record = kMspFields, .field = "Amortizacion",
       .value = number("-2", -2, true, -2), .bytes = {0xFE, 0xFF, 0xFF, 0xFF}},
      {.label = "whole, lowest", .record = kMspFields, .field = "Per_I",
       .value = number("-2147483648", -2147483648.0, true, -2147483648LL),
       .bytes = {0, 0, 0, 0x80}},
      {.label = "whole with a fraction", .record = kMspFields, .field = "Per_I",
       .value = number("30.0", 30, false, std::nullopt),
       .error = "expected a whole number (a JSON integer), found 30.0"},
      {.label = "whole above 32 bits", .record = kMspFields, .field = "Per_I",
       .value = number("2147483648", 2147483648.0, true, 2147483648LL),
       .error = "the whole number 2147483648 is out of range (-2147483648 to 2147483647)"},
      {.label = "whole above 64 bits", .record = kMspFields, .field = "Amortizacion",
       .value = number("99999999999999999999", 1e20, true, std::nullopt),
       .error = "the whole number 99999999999999999999 is out of range "
                "(-2147483648 to 2147483647)"},
      {.label = "true for a whole", .record = kMspFields, .field = "Per_I",
       .value = FieldValue::of_type(ValueType::boolean),
       .error = "expected a whole number, found true or false"},
      {.label = "date", .record = kCprFields, .field = "F_Fin",
       .value = FieldValue::of_text("2026-02-28"), .bytes = {28, 2, 0xEA, 0x07}},
      {.label = "date, leap day", .record = kCprFields, .field = "F_Ini",
       .value = FieldValue::of_text("2024-02-29"), .bytes = {29, 2, 0xE8, 0x07}},
      {.label = "date, empty", .record = kMspFields, .field = "F_Ult_Int",
       .value = FieldValue::of_text(""), .bytes = {0, 0, 0, 0}},
      {.label = "date, no day", .record = kMspFields, .field = "F_Inicio",
       .value = FieldValue::of_text("2026-02-30"),
       .error = "\"2026-02-30\" is no calendar day: February 2026 has 28 days"},
      {.label = "date, month 13", .record = kMspFields, .field = "F_Inicio",
       .value = FieldValue::of_text("2026-13-01"),
       .error = "\"2026-13-01\" is no calendar day: months run from 01 to 12"},
      {.label = "date, year 0", .record = kMspFields, .field = "F_Inicio",
       .value = FieldValue::of_text("0000-01-01"),
       .error = "\"0000-01-01\" is no calendar day: years run from 0001 to 9999"},
      {.label = "date, other form", .record = kMspFields, .field = "F_Inicio",
       .value = FieldValue::of_text("1/2/2026"),
       .error = "expected a date \"YYYY-MM-DD\" or \"\", found \"1/2/2026\""},
      {.label = "date, control byte shown", .record = kMspFields, .field = "F_Inicio",
       .value = FieldValue::of_text("2026\t01-01"),
       .error = "expected a date \"YYYY-MM-DD\" or \"\", found \"2026\\u000901-01\""},
      {.label = "object for a date", .record = kMspFields, .field = "F_Inicio",
       .value = FieldValue::of_type(ValueType::object),
       .error = "expected a date \"YYYY-MM-DD\", found an object"},
  };
  for (const SetCase& c : cases) {
    // Adds the label to any failure below, since all rows share the same assertions.
    SCOPED_TRACE(c.label);
    const std::optional<size_t> i = c.record.find(c.field);
    // The index is dereferenced next, so a misspelt field name must stop the test here; it ends
    // the whole test, not just this row.
    ASSERT_TRUE(i.has_value());
    const RecordField& field = c.record.fields[*i];
    // set_field requires a cleared record: null and empty values write nothing, and a short text
    // counts on the NULs already there.
    std::vector<unsigned char> record(c.record.record_size, 0);
    // A fresh string for each row, so that an accepted value can be seen to leave no message.
    std::string what;
    const bool ok = set_field(field, c.value, record.data(), what);
    EXPECT_EQ(what, c.error);
    EXPECT_EQ(ok, c.error.empty());
    // Comparing the whole record rather than the field catches a write that strays into a
    // neighbour. For a refused value the expectation stays all zero, so a partial write fails too.
    std::vector<unsigned char> expected(c.record.record_size, 0);
    if (ok) std::memcpy(expected.data() + field.offset, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(record, expected) << "only the field's own bytes change, and none on failure";
  }
}

TEST(RecordFields, ValuesOutsideRecords) {
  // Starts at a value other than 0, to prove that null really stores 0 and does not just leave the
  // variable alone.
  double real = -1;
  std::string what;
  EXPECT_TRUE(real_value(FieldValue::null(), real, what));
  EXPECT_EQ(real, 0);
  EXPECT_TRUE(real_value(number("-0.5", -0.5, false, std::nullopt), real, what));
  EXPECT_EQ(real, -0.5);
  // A text that looks like a number is still refused; nothing is converted.
  EXPECT_FALSE(real_value(FieldValue::of_text("1"), real, what));
  EXPECT_EQ(what, "expected a number, found a text");

  // Not empty at first, for the same reason as the -1 above: null has to replace it.
  std::string_view text = "x";
  EXPECT_TRUE(text_value(FieldValue::null(), text, what));
  EXPECT_EQ(text, "");
  // Digits in a text stay a text, so the view comes back unchanged.
  EXPECT_TRUE(text_value(FieldValue::of_text("2026"), text, what));
  EXPECT_EQ(text, "2026");
  EXPECT_FALSE(text_value(FieldValue::of_type(ValueType::array), text, what));
  EXPECT_EQ(what, "expected a text, found an array");
  // The explicit length of 2 takes the NUL into the view. of_text leaves may_hold_nul true, which
  // is what makes text_value look for it.
  EXPECT_FALSE(text_value(FieldValue::of_text(std::string_view("0\0", 2)), text, what));
  EXPECT_EQ(what, "the text holds a NUL character (\\u0000)");
}

TEST(RecordFields, NamesAndLookUp) {
  EXPECT_EQ(unknown_field_message(kCprFields),
            "unknown field of the CPR record (its fields: F_Ini, F_Fin)");
  EXPECT_EQ(unknown_field_message(kTnmFields),
            "unknown field of the TNM record (its fields: Divisor, Factor, MaxDias)");
  // Without a hint the search tries index 0 and then scans; 12 is the last of the thirteen rows.
  EXPECT_EQ(kMspFields.find("TpCalendario"), std::optional<size_t>(12));
  EXPECT_EQ(kMspFields.find("Cuota", 10), std::optional<size_t>(10));
  // Row 3 is ValorBase, so the hint misses and the scan from the start finds row 10.
  EXPECT_EQ(kMspFields.find("Cuota", 3), std::optional<size_t>(10))
      << "a wrong hint still finds it";
  EXPECT_EQ(kMspFields.find("cuota"), std::nullopt) << "names match exactly";
  // A hint past the five rows must be checked against the count before it is used as an index; the
  // scan then finds row 0.
  EXPECT_EQ(kCmpFields.find("CPTO_K", 99), std::optional<size_t>(0));
  // The braces turn the constant into a size_t, so both sides of the comparison have the same
  // unsigned type.
  EXPECT_EQ(kMspFields.record_size, size_t{DRAVO_MSP_RECORD_SIZE});
}

}  // namespace
}  // namespace dravo::runner
