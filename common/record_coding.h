// The bytes of host record fields, written and read in one place: whole
// numbers little-endian whatever the machine, reals as the machine's
// eight-byte doubles, texts within their field's capacity and stored dates
// (day, month, year as 16 bits little-endian). Everything works on raw
// bytes, which need no alignment, and is constexpr and noexcept.
#ifndef DRAVO_COMMON_RECORD_CODING_H_
#define DRAVO_COMMON_RECORD_CODING_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravo {

constexpr void encode_fixed16(unsigned char* dst, uint16_t value) noexcept {
  dst[0] = static_cast<unsigned char>(value);
  dst[1] = static_cast<unsigned char>(value >> 8);
}

constexpr uint16_t decode_fixed16(const unsigned char* src) noexcept {
  return static_cast<uint16_t>(src[0] | (src[1] << 8));
}

constexpr void encode_fixed32(unsigned char* dst, uint32_t value) noexcept {
  dst[0] = static_cast<unsigned char>(value);
  dst[1] = static_cast<unsigned char>(value >> 8);
  dst[2] = static_cast<unsigned char>(value >> 16);
  dst[3] = static_cast<unsigned char>(value >> 24);
}

constexpr uint32_t decode_fixed32(const unsigned char* src) noexcept {
  return static_cast<uint32_t>(src[0]) | static_cast<uint32_t>(src[1]) << 8 |
         static_cast<uint32_t>(src[2]) << 16 | static_cast<uint32_t>(src[3]) << 24;
}

// A whole-number field: a signed 32-bit number, little-endian.
constexpr void encode_whole(unsigned char* dst, int32_t value) noexcept {
  encode_fixed32(dst, static_cast<uint32_t>(value));
}

constexpr int32_t decode_whole(const unsigned char* src) noexcept {
  return static_cast<int32_t>(decode_fixed32(src));
}

// A real field: the eight bytes of a double, in the machine's byte order.
inline constexpr size_t kRealSize = sizeof(double);

constexpr void encode_real(unsigned char* dst, double value) noexcept {
  const auto bytes = std::bit_cast<std::array<unsigned char, kRealSize>>(value);
  for (size_t i = 0; i < kRealSize; ++i) dst[i] = bytes[i];
}

constexpr double decode_real(const unsigned char* src) noexcept {
  std::array<unsigned char, kRealSize> bytes{};
  for (size_t i = 0; i < kRealSize; ++i) bytes[i] = src[i];
  return std::bit_cast<double>(bytes);
}

// A text field of `capacity` bytes: the text's first `capacity` bytes, and
// NULs after them to the end of the field. Reading one (up to its first NUL)
// is field_text of common/code_text.h.
constexpr void encode_text(unsigned char* dst, size_t capacity, std::string_view text) noexcept {
  const size_t n = text.size() < capacity ? text.size() : capacity;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(text[i]);
  for (size_t i = n; i < capacity; ++i) dst[i] = 0;
}

// A stored date: day of the month, month, and the year as 16 bits
// little-endian. Four zero bytes are the empty date.
inline constexpr size_t kStoredDateSize = 4;

struct StoredParts {
  uint32_t year;
  uint32_t month;
  uint32_t day;
};

constexpr void encode_stored_date(unsigned char* dst, uint16_t year, uint8_t month,
                                  uint8_t day) noexcept {
  dst[0] = day;
  dst[1] = month;
  encode_fixed16(dst + 2, year);
}

constexpr StoredParts decode_stored_date(const unsigned char* src) noexcept {
  return {decode_fixed16(src + 2), src[1], src[0]};
}

}  // namespace dravo

#endif  // DRAVO_COMMON_RECORD_CODING_H_
