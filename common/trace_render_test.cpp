/*
 * Checks the text that reals, whole numbers and dates take in trace lines, first through the free
 * render functions, then through TraceLine, which joins such texts in a line of fixed size. The
 * render functions fill a caller's buffer and return the length written, so strings here are built
 * from that pair, not from a terminator. The line tests read the caller's bytes directly and so
 * see padding and overruns too.
 */
#include "common/trace_render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <charconv>
#include <limits>
#include <random>
#include <string>

#include "common/day_serial.h"

namespace dravo {
namespace {

std::string real_text(double value) {
  char out[kRealTextMax];
  return {out, render_real(value, out)};
}

std::string date_text(int64_t serial) {
  char out[32];
  return {out, render_date(serial, out)};
}

TEST(TraceRender, Reals) {
  // The double nearest 1e23 lies just below it, and its exact digits are expected, not a 1 and 23
  // zeros. Infinity keeps its sign, NaN loses it.
  struct Case { double value; const char* text; };
  for (const Case& c : {Case{30, "30"}, {0.1, "0.1"}, {-2.5, "-2.5"}, {1e-05, "0.00001"},
                        {1234.5, "1234.5"}, {0, "0"}, {1e20, "100000000000000000000"},
                        {1e23, "99999999999999991611392"},
                        {std::numeric_limits<double>::infinity(), "inf"},
                        {-std::numeric_limits<double>::infinity(), "-inf"},
                        {std::nan(""), "nan"}, {-std::nan(""), "nan"}}) {
    EXPECT_EQ(real_text(c.value), c.text) << c.value;
  }
}

// Whole numbers are written without the converter: they must read as it
// writes them, at every size and sign.
TEST(TraceRender, WholeRealsAsTheConverterWritesThem) {
  std::mt19937_64 rng(9);
  for (int i = 0; i < 100000; ++i) {
    // With 1 to 53 bits the integer converts to double exactly, and the shift below stays between
    // 11 and 63, under the 64 that would be undefined.
    const int bits = 1 + static_cast<int>(rng() % 53);
    double value = static_cast<double>(rng() >> (64 - bits));
    if (rng() % 2 == 0) value = -value;
    // The neighbour towards 2^60 has a fraction for small numbers, as just above 5, but is whole
    // again from 2^52 up.
    for (const double v : {value, std::nextafter(value, 0x1p60), std::ldexp(1.0, bits)}) {
      char expected[kRealTextMax];
      const auto end = std::to_chars(expected, expected + kRealTextMax, v, std::chars_format::fixed);
      ASSERT_EQ(real_text(v), std::string(expected, end.ptr)) << v;
    }
  }
  // Negative zero compares equal to 0, so its sign needs a check of its own.
  EXPECT_EQ(real_text(-0.0), "-0");
}

TEST(TraceRender, LongestRealsFit) {
  // The smallest double, about 4.9e-324, is shortest as 5e-324: with sign, leading 0 and point
  // that makes 327 characters.
  const std::string tiny = real_text(-std::numeric_limits<double>::denorm_min());
  EXPECT_EQ(tiny, "-0." + std::string(323, '0') + "5");
  const std::string largest = real_text(std::numeric_limits<double>::max());
  EXPECT_EQ(largest.size(), 309u);
  EXPECT_EQ(largest.substr(0, 17), "17976931348623157");  // then its exact digits
}

TEST(TraceRender, Wholes) {
  // Exactly enough for the smallest value, a sign and 19 digits, with no room for a terminator.
  char out[20];
  struct Case { int64_t value; const char* text; };
  for (const Case& c : {Case{0, "0"}, {-5, "-5"}, {730179, "730179"},
                        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
                        {std::numeric_limits<int64_t>::max(), "9223372036854775807"}}) {
    EXPECT_EQ(std::string(out, render_whole(c.value, out)), c.text);
  }
}

TEST(TraceRender, Dates) {
  struct Case { int64_t serial; const char* text; };
  // Serial 1 is the first day of year 1, and serials below it give empty text. Years are padded to
  // four digits and widen beyond 9999.
  for (const Case& c : {Case{serial_from_civil(2021, 3, 5), "05.03.2021"},
                        {730179, "29.02.2000"},
                        {1, "01.01.0001"},
                        {serial_from_civil(999, 12, 31), "31.12.0999"},
                        {serial_from_civil(9999, 12, 31), "31.12.9999"},
                        {serial_from_civil(10000, 1, 1), "01.01.10000"},
                        {0, ""},
                        {-1, ""},
                        {std::numeric_limits<int64_t>::min(), ""}}) {
    EXPECT_EQ(date_text(c.serial), c.text) << c.serial;
  }
  EXPECT_LE(date_text(std::numeric_limits<int64_t>::max()).size(), 32u);
}

TEST(TraceRender, IsoDates) {
  struct Case { int64_t serial; const char* text; };
  char out[32];
  for (const Case& c : {Case{serial_from_civil(2026, 2, 28), "2026-02-28"},
                        {1, "0001-01-01"},
                        {serial_from_civil(999, 12, 31), "0999-12-31"},
                        {serial_from_civil(10000, 1, 1), "10000-01-01"},
                        {0, ""}}) {
    EXPECT_EQ(std::string(out, render_iso_date(c.serial, out)), c.text) << c.serial;
  }
  EXPECT_LE(render_iso_date(std::numeric_limits<int64_t>::max(), out), 32u);
}

// A line buffer with guard bytes behind it, to see that nothing is written
// past the line.
struct Buffer {
  unsigned char bytes[kTraceLineSize + 8];
  // Filled with X and not blanks, so that padding seen in the line must have been written by
  // TraceLine.
  Buffer() { std::memset(bytes, 'X', sizeof bytes); }
  std::string line() const { return {reinterpret_cast<const char*>(bytes), kTraceLineSize}; }
  std::string guard() const {
    return {reinterpret_cast<const char*>(bytes) + kTraceLineSize, 8};
  }
};

TEST(TraceRender, LineIsBlankPadded) {
  Buffer buffer;
  TraceLine line(buffer.bytes);
  EXPECT_EQ(line.length(), 0u);
  EXPECT_EQ(buffer.line(), std::string(kTraceLineSize, ' '));

  // A real serial counts by its whole part: 730180.9 shows day 730180, not the next, and -0.5
  // shows nothing between the brackets.
  line.text("Cuota ").whole(-5).text(" ").real(2.5).text(" ").date(int64_t{730179})
      .text(" ").date(730180.9).text("[").date(-0.5).text("]").clipped("K001  ").text("|");
  const std::string expected = "Cuota -5 2.5 29.02.2000 01.03.2000[]K001|";
  EXPECT_EQ(line.length(), expected.size());
  EXPECT_EQ(buffer.line(), expected + std::string(kTraceLineSize - expected.size(), ' '));
  EXPECT_EQ(buffer.guard(), std::string(8, 'X'));
}

TEST(TraceRender, LineIsCutAtItsSize) {
  Buffer buffer;
  TraceLine line(buffer.bytes);
  // One byte is left, so 123 is cut to its first digit and what follows is dropped.
  line.text(std::string(kTraceLineSize - 1, 'a')).whole(123).text("zz").real(1.5);
  EXPECT_EQ(line.length(), kTraceLineSize);
  EXPECT_EQ(buffer.line(), std::string(kTraceLineSize - 1, 'a') + "1");
  EXPECT_EQ(buffer.guard(), std::string(8, 'X'));

  Buffer other;
  TraceLine(other.bytes).text(std::string(2 * kTraceLineSize, 'b'));
  EXPECT_EQ(other.line(), std::string(kTraceLineSize, 'b'));
  EXPECT_EQ(other.guard(), std::string(8, 'X'));
}

}  // namespace
}  // namespace dravo
