#include "common/stored_date.h"

#include "common/day_serial.h"

namespace dravo {
namespace {

constexpr int64_t kMarchOfYearZero = -305;  // day serial of 1 March of year 0

}  // namespace

int64_t serial_from_stored(const unsigned char* bytes) noexcept {
  const uint32_t day = bytes[0];
  const uint32_t month = bytes[1];
  const uint32_t year = bytes[2] | (uint32_t{bytes[3]} << 8);
  // Days of each month in a common year, February taking its leap day below.
  static constexpr uint8_t kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year == 0 || month - 1 > 11 || day == 0) return 0;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  if (day > kMonthDays[month - 1] + uint32_t{month == 2 && leap}) return 0;
  // The same count as serial_from_civil, in years that start on 1 March so
  // that the leap day ends the year; from year 1 on it needs no eras.
  const uint32_t y = year - (month <= 2 ? 1 : 0);
  const uint32_t shifted_month = month > 2 ? month - 3 : month + 9;  // March is 0
  const int64_t days_before_year = int64_t{365} * y + y / 4 - y / 100 + y / 400;
  return days_before_year + (153 * shifted_month + 2) / 5 + day - 1 + kMarchOfYearZero;
}

void stored_from_serial(int64_t serial, unsigned char* bytes) noexcept {
  bytes[0] = bytes[1] = bytes[2] = bytes[3] = 0;
  if (serial <= 0) return;
  const CivilDate date = civil_from_serial(serial);
  if (date.year > 0xFFFF) return;
  bytes[0] = static_cast<unsigned char>(date.day);
  bytes[1] = static_cast<unsigned char>(date.month);
  bytes[2] = static_cast<unsigned char>(date.year & 0xFF);
  bytes[3] = static_cast<unsigned char>(date.year >> 8);
}

}  // namespace dravo
