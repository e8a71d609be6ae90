// The host's data module as the module sees it: the calling thread's record
// buffers, reached once per call and checked against the layouts of
// dravo_host.h, and typed access to their fields by byte copies (a host
// buffer needs no alignment).
#ifndef DRAVO_HOST_DATA_MODULE_H_
#define DRAVO_HOST_DATA_MODULE_H_

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/code_text.h"
#include "common/record_coding.h"
#include "common/stored_date.h"
#include "dravo/dravo_host.h"

namespace dravo::host {

// The calling thread's buffers for one call of the procedure.
struct Records {
  unsigned char* msp = nullptr;
  unsigned char* cmp = nullptr;
  unsigned char* cpr = nullptr;
  unsigned char* tnm = nullptr;
  unsigned char* rru = nullptr;  // null: the host has no trace record
};

// One buffer of the calling thread, checked against its layout's size; null
// when it is missing or short.
inline unsigned char* checked_record(unsigned char* (*accessor)(size_t*), size_t needed) noexcept {
  size_t size = 0;
  unsigned char* buffer = accessor(&size);
  return (buffer != nullptr && size >= needed) ? buffer : nullptr;
}

// Asks the host for every buffer the call needs. False when one is missing
// or smaller than its layout: the call must then append and write nothing.
// The trace record is needed only for a trace line: when it is missing or
// short, `rru` is null and the call goes on without trace lines. Inline, as
// the start of every call.
inline bool fetch_records(Records& records) noexcept {
  records.msp = checked_record(MSP_RECORD, DRAVO_MSP_RECORD_SIZE);
  records.cmp = checked_record(CMP_RECORD, DRAVO_CMP_RECORD_SIZE);
  records.cpr = checked_record(CPR_RECORD, DRAVO_CPR_RECORD_SIZE);
  records.tnm = checked_record(TNM_RECORD, DRAVO_TNM_RECORD_SIZE);
  records.rru = checked_record(RRU_RECORD, DRAVO_RRU_RECORD_SIZE);
  return records.msp && records.cmp && records.cpr && records.tnm;
}

inline double read_real(const unsigned char* record, size_t offset) noexcept {
  return decode_real(record + offset);
}

inline int32_t read_whole(const unsigned char* record, size_t offset) noexcept {
  return decode_whole(record + offset);
}

inline void write_whole(unsigned char* record, size_t offset, int32_t value) noexcept {
  encode_whole(record + offset, value);
}

inline std::string_view read_text(const unsigned char* record, size_t offset,
                                  size_t capacity) noexcept {
  return field_text(record + offset, capacity);
}

// The bytes of a text field, all `capacity` of them, for a reader that
// stops at the field's NUL itself.
inline std::string_view field_bytes(const unsigned char* record, size_t offset,
                                    size_t capacity) noexcept {
  return {reinterpret_cast<const char*>(record + offset), capacity};
}

// The day serial of a stored date field; 0 when empty.
inline int64_t read_date(const unsigned char* record, size_t offset) noexcept {
  return serial_from_stored(record + offset);
}

// Writes a date whose parts are at hand (four zero bytes for no date).
inline void write_date(unsigned char* record, size_t offset, const CalendarDay& day) noexcept {
  stored_from_calendar_day(day, record + offset);
}

// A text of at most `Capacity` bytes passed to a host function that takes a
// C string, ended by a NUL.
template <size_t Capacity>
class CStringArgument {
 public:
  // A text field of `Capacity` bytes: the field itself when it holds its
  // NUL, which is the rule, or else its bytes copied and ended by a NUL.
  // Either way the host gets the text up to the field's NUL or end. A field
  // whose last byte is NUL holds one, and needs no search.
  explicit CStringArgument(const unsigned char* field) noexcept {
    if (field[Capacity - 1] == 0 || field_text(field, Capacity).size() < Capacity) {
      c_str_ = reinterpret_cast<const char*>(field);
      return;
    }
    copy(reinterpret_cast<const char*>(field), Capacity);
  }
  // The text of a field of `field_capacity` bytes cut to its first
  // `Capacity` bytes: the field itself when its NUL comes within the first
  // `Capacity` + 1 bytes, else the text's bytes copied and ended by a NUL.
  CStringArgument(const unsigned char* field, size_t field_capacity) noexcept {
    // A NUL just after the first `Capacity` bytes ends the text within them,
    // with no search.
    if (field_capacity > Capacity && field[Capacity] == 0) {
      c_str_ = reinterpret_cast<const char*>(field);
      return;
    }
    const size_t limit = field_capacity < Capacity ? field_capacity : Capacity;
    size_t n = 0;
    while (n < limit && field[n] != 0) ++n;
    if (n < field_capacity && field[n] == 0) {
      c_str_ = reinterpret_cast<const char*>(field);
      return;
    }
    copy(reinterpret_cast<const char*>(field), n);
  }
  CStringArgument(const CStringArgument&) = delete;
  CStringArgument& operator=(const CStringArgument&) = delete;
  const char* c_str() const noexcept { return c_str_; }

 private:
  // Byte by byte: the texts are a few bytes, for which a call of memcpy
  // costs more.
  void copy(const char* bytes, size_t n) noexcept {
    for (size_t i = 0; i < n; ++i) copy_[i] = bytes[i];
    copy_[n] = '\0';
    c_str_ = copy_;
  }

  char copy_[Capacity + 1];
  const char* c_str_;
};

// A text result of the host, all its `size` bytes; NULL data is empty.
inline std::string_view whole_text_of(dravo_text text) noexcept {
  if (text.data == nullptr) return {};
  return {text.data, text.size};
}

// A text result of the host, read up to any NUL; NULL data is empty.
inline std::string_view text_of(dravo_text text) noexcept {
  return up_to_nul(whole_text_of(text));
}

// Appends the row (code, amount) to the result queue GLO:TAB_N, the code
// being the text of the field of `capacity` bytes at `code_field` cut to its
// first four characters. An amount that is not a finite real never becomes a
// row; no payroll row may hold one.
inline void append_row(const unsigned char* code_field, size_t capacity, double amount) noexcept {
  if (!std::isfinite(amount)) return;
  const CStringArgument<DRAVO_TAB_N_Cpto_MAX> cpto(code_field, capacity);
  GLO_TAB_N_ADD(cpto.c_str(), amount);
}

// Appends the calling thread's trace record, whose RRU:Linea has been
// filled, to the trace file RRU.
void append_trace_record() noexcept;

// The globals GLO:ANO and GLO:MES, read up to any NUL.
std::string_view payroll_year() noexcept;
std::string_view payroll_month() noexcept;

}  // namespace dravo::host

#endif  // DRAVO_HOST_DATA_MODULE_H_
