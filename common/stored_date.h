// The four-byte form in which host records hold a date: day of the month in
// byte 0, month in byte 1, year as an unsigned 16-bit little-endian number in
// bytes 2-3. Four zero bytes, and any bytes that name no calendar day (day 0,
// 30 February, month 13, year 0), are an empty date, whose serial is 0.
#ifndef DRAVO_COMMON_STORED_DATE_H_
#define DRAVO_COMMON_STORED_DATE_H_

#include <cstdint>

namespace dravo {

inline constexpr int kStoredDateSize = 4;

// The day serial of the stored date at `bytes`; 0 when it is empty.
int64_t serial_from_stored(const unsigned char* bytes) noexcept;

// Writes the stored form of `serial` to `bytes`. A serial of 0 or less, or
// one whose year does not fit 16 bits, is written as four zero bytes.
void stored_from_serial(int64_t serial, unsigned char* bytes) noexcept;

}  // namespace dravo

#endif  // DRAVO_COMMON_STORED_DATE_H_
