// The four-byte form in which host records hold a date: day of the month in
// byte 0, month in byte 1, year as an unsigned 16-bit little-endian number in
// bytes 2-3. Four zero bytes, and any bytes that name no calendar day (day 0,
// 30 February, month 13, year 0), are an empty date, whose serial is 0.
#ifndef DRAVO_COMMON_STORED_DATE_H_
#define DRAVO_COMMON_STORED_DATE_H_

#include <cstdint>

#include "common/day_serial.h"
#include "common/record_coding.h"

namespace dravo {

// The stored date at `bytes` as a day serial with its parts, which the
// bytes hold; an empty date is kNoCalendarDay. Read for the dates of every
// call of the module: defined here, to be inlined.
inline CalendarDay calendar_day_from_stored(const unsigned char* bytes) noexcept {
  const auto [year, month, day] = decode_stored_date(bytes);
  if (year == 0 || month - 1 > 11 || day == 0) return kNoCalendarDay;
  // Every month has its first 28 days.
  if (day > 28 && day > static_cast<uint32_t>(days_in_month(year, static_cast<int32_t>(month)))) {
    return kNoCalendarDay;
  }
  // The same count as serial_from_civil, in years that start on 1 March so
  // that the leap day ends the year; from year 1 on it needs no eras.
  const uint32_t y = year - (month <= 2 ? 1 : 0);
  const uint32_t shifted_month = month > 2 ? month - 3 : month + 9;  // March is 0
  // 365 days a year and a leap day every fourth year, 1461 days in four
  // (one product), less the century years that are not a fourth century.
  const uint32_t centuries = y / 100;
  const int64_t days_before_year = int64_t{1461} * y / 4 - centuries + centuries / 4;
  // The days before the month, (153 * shifted_month + 2) / 5, as a product
  // and a shift that give the same for every month 0 to 11.
  const uint32_t days_before_month = (979 * shifted_month + 15) >> 5;
  return {days_before_year + days_before_month + day - 1 + kSerialOfMarchOfYearZero,
          {year, static_cast<int32_t>(month), static_cast<int32_t>(day)}};
}

// The same, for a date that mostly lies in the month of a date at hand (the
// first day of a period beside its last): the days of one month are
// consecutive, so that the serial of a day among its first 28 is the known
// day's moved by the difference of their days, with no count of years.
inline CalendarDay calendar_day_from_stored(const unsigned char* bytes,
                                            const CalendarDay& known) noexcept {
  const auto [year, month, day] = decode_stored_date(bytes);
  const bool same_month =
      year == known.date.year && static_cast<int32_t>(month) == known.date.month;
  if (known.serial > 0 && same_month && day - 1 < 28) {
    return {known.serial + (static_cast<int32_t>(day) - known.date.day),
            {year, static_cast<int32_t>(month), static_cast<int32_t>(day)}};
  }
  return calendar_day_from_stored(bytes);
}

// The day serial of the stored date at `bytes`; 0 when it is empty.
inline int64_t serial_from_stored(const unsigned char* bytes) noexcept {
  return calendar_day_from_stored(bytes).serial;
}

// Writes the stored form of `serial` to `bytes`. A serial of 0 or less, or
// one whose year does not fit 16 bits, is written as four zero bytes.
void stored_from_serial(int64_t serial, unsigned char* bytes) noexcept;

// The same for a day whose parts are at hand (those of its serial), as a
// date read from a record has them: written from the parts, with no count.
inline void stored_from_calendar_day(const CalendarDay& day, unsigned char* bytes) noexcept {
  if (day.serial <= 0 || day.date.year > 0xFFFF) {
    encode_stored_date(bytes, 0, 0, 0);
    return;
  }
  encode_stored_date(bytes, static_cast<uint16_t>(day.date.year),
                     static_cast<uint8_t>(day.date.month), static_cast<uint8_t>(day.date.day));
}

}  // namespace dravo

#endif  // DRAVO_COMMON_STORED_DATE_H_
