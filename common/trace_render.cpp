#include "common/trace_render.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "common/code_text.h"
#include "common/day_serial.h"

namespace dravo {
namespace {

size_t write_literal(std::string_view text, char* out) noexcept {
  std::memcpy(out, text.data(), text.size());
  return text.size();
}

// `value` (0 or more) with at least `width` digits, zeros in front.
size_t write_padded(int64_t value, size_t width, char* out) noexcept {
  char digits[24];
  const auto written = std::to_chars(digits, digits + sizeof digits, value);
  const size_t count = static_cast<size_t>(written.ptr - digits);
  size_t length = 0;
  for (; length + count < width; ++length) out[length] = '0';
  std::memcpy(out + length, digits, count);
  return length + count;
}

// A month or a day: two digits.
size_t write_two(int32_t value, char* out) noexcept {
  out[0] = static_cast<char>('0' + value / 10);
  out[1] = static_cast<char>('0' + value % 10);
  return 2;
}

// A year: four digits, or all of them above 9999.
size_t write_year(int64_t year, char* out) noexcept {
  if (year < 0 || year > 9999) return write_padded(year, 4, out);
  const auto y = static_cast<int32_t>(year);
  write_two(y / 100, out);
  return 2 + write_two(y % 100, out + 2);
}

}  // namespace

size_t render_real(double value, char* out) noexcept {
  if (std::isnan(value)) return write_literal("nan", out);
  if (std::isinf(value)) return write_literal(value < 0 ? "-inf" : "inf", out);
  // Days, rounded amounts and whole bases are whole numbers: below 2^53 their
  // plain form is their digits, written as a whole number is (-0 keeps the
  // converter, for its sign).
  if (std::fabs(value) < 0x1p53 && value != 0) {
    const auto whole = static_cast<int64_t>(value);
    if (static_cast<double>(whole) == value) return render_whole(whole, out);
  }
  const auto written = std::to_chars(out, out + kRealTextMax, value, std::chars_format::fixed);
  return written.ec == std::errc() ? static_cast<size_t>(written.ptr - out) : 0;
}

size_t render_whole(int64_t value, char* out) noexcept {
  return static_cast<size_t>(std::to_chars(out, out + 20, value).ptr - out);
}

namespace {

// Year, month and day in `order` (of 'y', 'm', 'd'), `separator` between.
size_t write_date(const CivilDate& date, const char (&order)[4], char separator,
                  char* out) noexcept {
  size_t length = 0;
  for (int i = 0; i < 3; ++i) {
    if (i > 0) out[length++] = separator;
    length += order[i] == 'y'   ? write_year(date.year, out + length)
              : order[i] == 'm' ? write_two(date.month, out + length)
                                : write_two(date.day, out + length);
  }
  return length;
}

}  // namespace

size_t render_date(int64_t serial, char* out) noexcept {
  return serial <= 0 ? 0 : write_date(civil_from_serial(serial), "dmy", '.', out);
}

size_t render_iso_date(int64_t serial, char* out) noexcept {
  return serial <= 0 ? 0 : write_date(civil_from_serial(serial), "ymd", '-', out);
}

TraceLine::TraceLine(unsigned char* line) noexcept : line_(line) {
  std::memset(line_, ' ', kTraceLineSize);
}

TraceLine& TraceLine::text(std::string_view text) noexcept {
  const size_t room = kTraceLineSize - length_;
  const size_t count = text.size() < room ? text.size() : room;
  if (count > 0) std::memcpy(line_ + length_, text.data(), count);
  length_ += count;
  return *this;
}

TraceLine& TraceLine::clipped(std::string_view text) noexcept { return this->text(clip(text)); }

TraceLine& TraceLine::whole(int64_t value) noexcept {
  char rendered[20];
  return text({rendered, render_whole(value, rendered)});
}

TraceLine& TraceLine::real(double value) noexcept {
  char rendered[kRealTextMax];
  return text({rendered, render_real(value, rendered)});
}

TraceLine& TraceLine::date(int64_t serial) noexcept {
  char rendered[32];
  return text({rendered, render_date(serial, rendered)});
}

TraceLine& TraceLine::date(double serial) noexcept { return date(serial_from_real(serial)); }

}  // namespace dravo
