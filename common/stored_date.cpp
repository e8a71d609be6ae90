/*
 * Splits a serial into calendar parts and hands both to stored_from_calendar_day.
 */
#include "common/stored_date.h"

#include "common/day_serial.h"

namespace dravo {

void stored_from_serial(int64_t serial, unsigned char* bytes) noexcept {
  // Writes the same zeros as stored_from_calendar_day would, without the calendar count.
  if (serial <= 0) {
    encode_stored_date(bytes, 0, 0, 0);
    return;
  }
  stored_from_calendar_day({serial, civil_from_serial(serial)}, bytes);
}

}  // namespace dravo
