// The records of a run file (MSP, CMP, CPR, TNM): the fields of each, as
// the host lays them out, and the decoding of a record object and of each
// kind of field into the stored record.
#ifndef DRAVO_RUNNER_RUN_FILE_RECORDS_H_
#define DRAVO_RUNNER_RUN_FILE_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runner/run_file_values.h"

namespace dravo::runner::detail {

enum class Kind : uint8_t { text, real, whole, date };

struct FieldSpec {
  std::string_view name;
  Kind kind;
  uint16_t offset;
  uint16_t capacity;  // texts only
};

struct RecordSpec {
  std::string_view name;
  const FieldSpec* fields;
  size_t count;
};

extern const RecordSpec kMsp;
extern const RecordSpec kCmp;
extern const RecordSpec kCpr;
extern const RecordSpec kTnm;

bool read_real(ValueReader& r, od::value& v, const Place& place, double& out);
bool read_whole(ValueReader& r, od::value& v, const Place& place, int32_t& out);
bool read_text(ValueReader& r, od::value& v, const Place& place, std::string_view& out);
// "YYYY-MM-DD" of a calendar day, as a stored date; "" or null is empty.
bool read_date(ValueReader& r, od::value& v, const Place& place, unsigned char* stored);
bool read_field(ValueReader& r, od::value& v, const Place& place, const FieldSpec& spec,
                unsigned char* record);
// A record object into a zeroed record: a field left out (or null) stays as
// a freshly cleared buffer holds it.
bool read_record(ValueReader& r, od::value& v, const Place& place, const RecordSpec& spec,
                 unsigned char* record);

}  // namespace dravo::runner::detail

#endif  // DRAVO_RUNNER_RUN_FILE_RECORDS_H_
