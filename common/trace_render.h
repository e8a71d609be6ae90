// Trace lines: literal pieces and rendered values concatenated into a fixed
// line of kTraceLineSize bytes, blank-padded, cut when longer.
#ifndef DRAVO_COMMON_TRACE_RENDER_H_
#define DRAVO_COMMON_TRACE_RENDER_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravo {

inline constexpr size_t kTraceLineSize = 1500;

// Longest rendering of a real: the shortest round-trip digits of the smallest
// subnormal in plain notation ("0." and 323 zeros before "5") or of the
// largest real (309 digits), with a sign.
inline constexpr size_t kRealTextMax = 340;

// A real as the shortest decimal that reads back to it, in plain notation
// (std::to_chars fixed): 30 -> "30", 1e-05 -> "0.00001". Every NaN is "nan",
// infinities "inf" and "-inf". Writes at most kRealTextMax bytes; returns the
// length.
size_t render_real(double value, char* out) noexcept;

// Plain decimal digits with a leading "-" when negative. At most 20 bytes.
size_t render_whole(int64_t value, char* out) noexcept;

// "dd.mm.yyyy" (05.03.2021), the year with all its digits when above 9999; a
// serial of 0 or less renders empty. At most 32 bytes.
size_t render_date(int64_t serial, char* out) noexcept;

// "yyyy-mm-dd" (2021-03-05), as run files and outputs write dates, the year
// as above; a serial of 0 or less renders empty. At most 32 bytes.
size_t render_iso_date(int64_t serial, char* out) noexcept;

// Builds one trace line in place over a buffer of kTraceLineSize bytes (the
// host's RRU:Linea): the constructor blanks it, each piece is appended, and
// whatever would pass the end is cut.
class TraceLine {
 public:
  explicit TraceLine(unsigned char* line) noexcept;

  TraceLine& text(std::string_view text) noexcept;     // bytes as they stand
  TraceLine& clipped(std::string_view text) noexcept;  // trailing blanks removed
  TraceLine& whole(int64_t value) noexcept;
  TraceLine& real(double value) noexcept;
  TraceLine& date(int64_t serial) noexcept;
  TraceLine& date(double serial) noexcept;  // truncated toward zero first

  size_t length() const noexcept { return length_; }

 private:
  unsigned char* line_;
  size_t length_ = 0;
};

}  // namespace dravo

#endif  // DRAVO_COMMON_TRACE_RENDER_H_
