#include "common/stored_date.h"

#include "common/day_serial.h"

namespace dravo {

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
