// The bytes of record fields, checked against bytes written out by hand.
#include "common/record_coding.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>

namespace dravo {
namespace {

using Bytes4 = std::array<unsigned char, 4>;

TEST(RecordCoding, WholeNumbersAreLittleEndian) {
  const struct {
    int32_t value;
    Bytes4 bytes;
  } cases[] = {
      {0, {0, 0, 0, 0}},
      {30, {0x1E, 0, 0, 0}},
      {0x12345678, {0x78, 0x56, 0x34, 0x12}},
      {-2, {0xFE, 0xFF, 0xFF, 0xFF}},
      {std::numeric_limits<int32_t>::min(), {0, 0, 0, 0x80}},
      {std::numeric_limits<int32_t>::max(), {0xFF, 0xFF, 0xFF, 0x7F}},
  };
  for (const auto& c : cases) {
    Bytes4 bytes{};
    encode_whole(bytes.data(), c.value);
    EXPECT_EQ(bytes, c.bytes) << c.value;
    EXPECT_EQ(decode_whole(c.bytes.data()), c.value);
  }
}

TEST(RecordCoding, RealsTextsAndDates) {
  // Eight bytes of the machine's double (this project builds for
  // little-endian machines): 120000 is 0x40FD4C0000000000.
  std::array<unsigned char, 9> real{};
  real[8] = 0xAA;
  encode_real(real.data(), 120000.0);
  EXPECT_EQ(real, (std::array<unsigned char, 9>{0, 0, 0, 0, 0, 0x4C, 0xFD, 0x40, 0xAA}));
  EXPECT_EQ(decode_real(real.data()), 120000.0);

  // A text fills its field, cut at the capacity, NULs after it; the byte
  // past the field is not touched.
  std::array<unsigned char, 5> text{};
  text.fill('X');
  encode_text(text.data(), 4, "ab");
  EXPECT_EQ(text, (std::array<unsigned char, 5>{'a', 'b', 0, 0, 'X'}));
  encode_text(text.data(), 4, "abcdef");
  EXPECT_EQ(text, (std::array<unsigned char, 5>{'a', 'b', 'c', 'd', 'X'}));

  Bytes4 date{};
  encode_stored_date(date.data(), 2026, 2, 28);
  EXPECT_EQ(date, (Bytes4{28, 2, 0xEA, 0x07}));
  const StoredParts parts = decode_stored_date(date.data());
  EXPECT_EQ(parts.year, 2026u);
  EXPECT_EQ(parts.month, 2u);
  EXPECT_EQ(parts.day, 28u);
}

// Usable where only constants may be.
constexpr int32_t round_trip(int32_t value) {
  unsigned char bytes[4] = {};
  encode_whole(bytes, value);
  return decode_whole(bytes);
}
static_assert(round_trip(-123456) == -123456);

}  // namespace
}  // namespace dravo
