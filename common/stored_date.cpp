#include "common/stored_date.h"

#include "common/day_serial.h"

namespace dravo {

void stored_from_serial(int64_t serial, unsigned char* bytes) noexcept {
  encode_stored_date(bytes, 0, 0, 0);
  if (serial <= 0) return;
  const CivilDate date = civil_from_serial(serial);
  if (date.year > 0xFFFF) return;
  encode_stored_date(bytes, static_cast<uint16_t>(date.year), static_cast<uint8_t>(date.month),
                     static_cast<uint8_t>(date.day));
}

}  // namespace dravo
