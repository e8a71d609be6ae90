// The loans of a run file read straight from the file's bytes.
//
// Every value is taken from its token in place: a field name is compared
// with the name that the record's previous object gave after the same field
// (so a run that writes its fields in one order compares one name a field),
// a text is copied from between its quotes, a number read from its digits,
// a date from its ten characters. What the reader does not take as plain
// (an escape, a number no double holds as written, a name the record does
// not have, a field given twice, any byte out of place) makes it decline,
// and the general reader reads the loans instead, with its checks and its
// messages. So the two readers agree on every run this one reads: the same
// records, to the byte.
#include "runner/run_file_direct.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/day_serial.h"
#include "common/record_coding.h"
#include "runner/record_fields.h"
#include "runner/utf8.h"
#include "runner/worker_threads.h"

namespace dravo::runner::detail {
namespace {

// A field name as it stands in the file, in its quotes and with the colon
// after it, compared 16 bytes at a time under a mask (with or without the
// colon): names of up to 13 bytes.
struct Key {
  uint64_t word[2] = {};
  uint64_t mask[2] = {};        // the name in its quotes
  uint64_t with_colon[2] = {};  // and the colon right after it
  uint32_t length = 0;          // the name in its quotes
};

constexpr size_t kMaxKeyBytes = 13;
constexpr size_t kMaxFields = 16;

bool make_key(std::string_view name, Key& key) {
  if (name.size() > kMaxKeyBytes) return false;
  unsigned char bytes[16] = {};
  unsigned char mask[16] = {};
  bytes[0] = '"';
  std::memcpy(bytes + 1, name.data(), name.size());
  bytes[name.size() + 1] = '"';
  bytes[name.size() + 2] = ':';
  std::memset(mask, 0xFF, name.size() + 2);
  std::memcpy(key.word, bytes, 16);
  std::memcpy(key.mask, mask, 16);
  mask[name.size() + 2] = 0xFF;
  std::memcpy(key.with_colon, mask, 16);
  key.length = static_cast<uint32_t>(name.size() + 2);
  return true;
}

// Whether the bytes at `p` (16 of them readable) begin with `key`, under
// `mask` (Key::mask or Key::with_colon).
inline bool key_at(const char* p, const Key& key, const uint64_t (&mask)[2]) {
  uint64_t a = 0;
  uint64_t b = 0;
  std::memcpy(&a, p, 8);
  std::memcpy(&b, p + 8, 8);
  return (((a ^ key.word[0]) & mask[0]) | ((b ^ key.word[1]) & mask[1])) == 0;
}

// The names of an object's fields as keys, in the order of the table.
struct Keys {
  Key keys[kMaxFields];
  size_t count = 0;
  bool usable = true;

  template <typename Named>
  Keys(const Named* items, size_t n) : count(n) {
    usable = n <= kMaxFields;
    for (size_t i = 0; usable && i < n; ++i) usable = make_key(items[i].name, keys[i]);
  }

  // The field whose name stands at `p`, or `count`.
  size_t find(const char* p) const {
    for (size_t i = 0; i < count; ++i) {
      if (key_at(p, keys[i], keys[i].mask)) return i;
    }
    return count;
  }
};

// The order of fields that the last object gave: after[i] is the field that
// followed field i, after[count] the first one.
struct Order {
  uint8_t after[kMaxFields + 1] = {};

  explicit Order(size_t count) {
    count = std::min(count, kMaxFields);
    for (size_t i = 0; i < count; ++i) after[i] = static_cast<uint8_t>(i + 1);
    after[count] = 0;
  }
};

struct LoanField {
  std::string_view name;
};
constexpr LoanField kLoanFields[] = {{"MSP"}, {"balance"}, {"CMP"}};
enum LoanFieldIndex : size_t { kMsp = 0, kBalance = 1, kCmp = 2 };

const Keys& msp_keys() {
  static const Keys keys(kMspFields.fields, kMspFields.count);
  return keys;
}
const Keys& cmp_keys() {
  static const Keys keys(kCmpFields.fields, kCmpFields.count);
  return keys;
}
const Keys& loan_keys() {
  static const Keys keys(kLoanFields, std::size(kLoanFields));
  return keys;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The decimal digits at `p` (one or more), past them, their value added to
// `value` (times ten for each): how many.
inline size_t read_digits(const char*& p, uint64_t& value) {
  const char* const begin = p;
  for (;;) {
    const auto digit = static_cast<uint64_t>(static_cast<unsigned char>(*p)) - '0';
    if (digit > 9) return static_cast<size_t>(p - begin);
    value = value * 10 + digit;
    ++p;
  }
}

constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Walks the loans from a position of the file, reading each into its record.
class Walker {
 public:
  Walker(const char* p, std::vector<CmpRecord>& cmps)
      : p_(p),
        cmps_(cmps),
        msp_(msp_keys()),
        cmp_(cmp_keys()),
        loan_(loan_keys()),
        msp_order_(msp_.count),
        cmp_order_(cmp_.count),
        loan_order_(loan_.count) {}

  const char* at() const { return p_; }
  void move_to(const char* p) { p_ = p; }
  // Past blanks; most values have none, and the bytes of a value are above
  // the blanks (a NUL after the bytes stops it too).
  void skip_ws() {
    while (static_cast<unsigned char>(*p_) <= ' ' &&
           (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) {
      ++p_;
    }
  }

  // After a loan: past the ',' and at the next loan (more), or past the
  // array's ']' (closed); anything else fails.
  enum class After { more, closed, failed };
  After after_loan() {
    skip_ws();
    if (*p_ == ']') {
      ++p_;
      return After::closed;
    }
    if (*p_ != ',') return After::failed;
    ++p_;
    skip_ws();
    return After::more;
  }

  // One loan, at its '{', into `loan` (cleared), its own concept record, if
  // any, appended to the walker's list.
  bool loan(Loan& loan) {
    return object(loan_, loan_order_, [&](size_t i) {
      if (i == kBalance) return real_value(loan.balance);
      if (*p_ != '{') return false;
      if (i == kMsp) return record(msp_, msp_order_, kMspFields, loan.msp.data());
      loan.cmp = static_cast<int32_t>(cmps_.size());
      return record(cmp_, cmp_order_, kCmpFields, cmps_.emplace_back().data());
    });
  }

 private:
  // An object at its '{' whose fields are `keys`: on_value(i) reads the
  // value of field i, at its first byte, unless it is null.
  template <typename OnValue>
  bool object(const Keys& keys, Order& order, OnValue on_value) {
    if (*p_ != '{') return false;
    ++p_;
    skip_ws();
    if (*p_ == '}') {
      ++p_;
      return true;
    }
    uint32_t seen = 0;
    size_t previous = keys.count;
    for (;;) {
      size_t i = 0;
      if (!field_name(keys, order, previous, seen, i)) return false;
      if (*p_ == 'n') {
        if (!null_value()) return false;  // as left out
      } else if (!on_value(i)) {
        return false;
      }
      previous = i;
      if (!next_field()) return false;
      if (*p_ == '}') {
        ++p_;
        return true;
      }
    }
  }

  // At the '"' of a field's name: the field, found where the last object
  // had it and otherwise by its name; a name given twice or unknown fails.
  // Leaves the walker at the field's value.
  bool field_name(const Keys& keys, Order& order, size_t previous, uint32_t& seen, size_t& i) {
    if (*p_ != '"') return false;
    i = order.after[previous];
    if (i < keys.count && key_at(p_, keys.keys[i], keys.keys[i].with_colon)) {
      p_ += keys.keys[i].length + 1;
    } else {
      // The name alone (blanks before its colon), or another field.
      if (i >= keys.count || !key_at(p_, keys.keys[i], keys.keys[i].mask)) {
        i = keys.find(p_);
        if (i == keys.count) return false;
        order.after[previous] = static_cast<uint8_t>(i);
      }
      p_ += keys.keys[i].length;
      skip_ws();
      if (*p_ != ':') return false;
      ++p_;
    }
    if ((seen >> i) & 1u) return false;
    seen |= 1u << i;
    skip_ws();
    return true;
  }

  // After a value: past a ',' and at the next field's name, or at '}'.
  bool next_field() {
    skip_ws();
    if (*p_ == ',') {
      ++p_;
      skip_ws();
      return *p_ == '"';
    }
    return *p_ == '}';
  }

  // A record at its '{', into its cleared bytes.
  bool record(const Keys& keys, Order& order, const RecordFields& fields, unsigned char* out) {
    return object(keys, order, [&](size_t i) {
      const RecordField& field = fields.fields[i];
      unsigned char* at = out + field.offset;
      switch (field.kind) {
        case FieldKind::text: return text_value(at, field.capacity);
        case FieldKind::real: {
          double real = 0;
          if (!real_value(real)) return false;
          encode_real(at, real);
          return true;
        }
        case FieldKind::whole: {
          int32_t whole = 0;
          if (!whole_value(whole)) return false;
          encode_whole(at, whole);
          return true;
        }
        case FieldKind::date: return date_value(at);
      }
      return false;
    });
  }

  bool null_value() {
    if (std::memcmp(p_, "null", 4) != 0) return false;
    p_ += 4;
    return true;
  }

  // A text without escapes, of valid UTF-8, that fits the field: copied
  // into the field, whose bytes after it are the cleared record's NULs.
  bool text_value(unsigned char* at, size_t capacity) {
    if (*p_ != '"') return false;
    const char* const begin = p_ + 1;
    const char* q = begin;
    bool beyond_ascii = false;
    for (;;) {
      // The first quote, backslash, control byte or byte beyond ASCII.
      q += plain_ascii(q);
      const auto c = static_cast<unsigned char>(*q);
      if (c == '"') break;
      if (c == '\\' || c < 0x20) return false;
      beyond_ascii = true;
      ++q;
    }
    const auto n = static_cast<size_t>(q - begin);
    if (n > capacity) return false;
    if (beyond_ascii && utf8_prefix(std::string_view(begin, n)) != n) return false;
    copy_short(at, begin, n);
    p_ = q + 1;
    return true;
  }

  // Copies n bytes, most often a few, without a call: two copies that may
  // overlap, of 8, 4 or 1 bytes.
  static void copy_short(unsigned char* to, const char* from, size_t n) {
    if (n >= 8) {
      if (n > 16) {
        std::memcpy(to, from, n);
        return;
      }
      std::memcpy(to, from, 8);
      std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
      std::memcpy(to, from, 4);
      std::memcpy(to + n - 4, from + n - 4, 4);
    } else if (n > 0) {
      to[0] = static_cast<unsigned char>(from[0]);
      to[n / 2] = static_cast<unsigned char>(from[n / 2]);
      to[n - 1] = static_cast<unsigned char>(from[n - 1]);
    }
  }

  // How many bytes from `q` are printable ASCII other than a quote or a
  // backslash. Reads 16 bytes at a time: the NULs after the bytes end it.
  static size_t plain_ascii(const char* q) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    for (size_t done = 0;; done += 16) {
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + done));
      // Bytes below 0x20, and from 0x80 (negative as signed bytes).
      const __m128i odd = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b, quote), _mm_cmpeq_epi8(b, backslash)),
                                       _mm_cmplt_epi8(b, space));
      const auto mask = static_cast<unsigned>(_mm_movemask_epi8(odd));
      if (mask != 0) return done + static_cast<size_t>(__builtin_ctz(mask));
    }
#else
    size_t n = 0;
    for (;; ++n) {
      const auto c = static_cast<unsigned char>(q[n]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return n;
    }
#endif
  }

  // "YYYY-MM-DD" naming a calendar day, or "".
  bool date_value(unsigned char* at) {
    if (*p_ != '"') return false;
    if (p_[1] == '"') {
      p_ += 2;
      return true;
    }
    const char* d = p_ + 1;
    int year = 0;
    int month = 0;
    int day = 0;
    if (!iso_date_parts(d, 10, year, month, day) || d[10] != '"' ||
        !is_calendar_day(year, month, day)) {
      return false;
    }
    encode_stored_date(at, static_cast<uint16_t>(year), static_cast<uint8_t>(month),
                       static_cast<uint8_t>(day));
    p_ += 12;
    return true;
  }

  // A JSON integer in the signed 32-bit range (not "-0").
  bool whole_value(int32_t& out) {
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    if (!is_digit(*p_)) return false;
    int64_t value = 0;
    if (*p_ == '0') {
      ++p_;
      if (negative || is_digit(*p_)) return false;
    } else {
      uint64_t digits = 0;
      if (read_digits(p_, digits) > 10) return false;
      value = static_cast<int64_t>(digits);
    }
    if (*p_ == '.' || *p_ == 'e' || *p_ == 'E') return false;
    if (negative) value = -value;
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
      return false;
    }
    out = static_cast<int32_t>(value);
    return true;
  }

  // A JSON number, as the nearest double: exactly, as one operation on
  // exact operands, where its digits and power of ten allow (a whole
  // significand up to 2^53 and a power of ten up to 22), and otherwise
  // by the standard library's correctly rounded reading. Zero with a minus
  // sign, and numbers that underflow or overflow, are declined.
  bool real_value(double& out) {
    const char* const begin = p_;
    const bool negative = *p_ == '-';
    if (negative) ++p_;
    uint64_t significand = 0;
    size_t digits = 0;
    if (*p_ == '0') {
      ++p_;
      if (is_digit(*p_)) return false;
    } else if (is_digit(*p_)) {
      digits = read_digits(p_, significand);
    } else {
      return false;
    }
    int exponent = 0;
    if (*p_ == '.') {
      ++p_;
      if (!is_digit(*p_)) return false;
      const size_t fraction = read_digits(p_, significand);
      digits += fraction;
      exponent = fraction > 1000 ? -1000 : -static_cast<int>(fraction);
    }
    if (*p_ == 'e' || *p_ == 'E') {
      ++p_;
      const bool down = *p_ == '-';
      if (*p_ == '-' || *p_ == '+') ++p_;
      if (!is_digit(*p_)) return false;
      int written = 0;
      while (is_digit(*p_)) {
        if (written < 100000) written = written * 10 + (*p_ - '0');
        ++p_;
      }
      exponent += down ? -written : written;
    }
    double value = 0;
    if (digits <= 19 && significand <= (uint64_t{1} << 53) && exponent >= -22 && exponent <= 22) {
      if (significand == 0 && negative) return false;
      value = static_cast<double>(significand);
      value = exponent < 0 ? value / kExactPowersOfTen[-exponent] : value * kExactPowersOfTen[exponent];
      out = negative ? -value : value;
      return true;
    }
    const std::from_chars_result read = std::from_chars(begin, p_, value);
    if (read.ec != std::errc() || read.ptr != p_ || !std::isnormal(value)) return false;
    out = value;
    return true;
  }

  const char* p_;
  std::vector<CmpRecord>& cmps_;
  const Keys& msp_;
  const Keys& cmp_;
  const Keys& loan_;
  Order msp_order_;
  Order cmp_order_;
  Order loan_order_;
};

bool keys_usable() {
  return msp_keys().usable && cmp_keys().usable && loan_keys().usable;
}

bool is_ws(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

constexpr size_t kNone = std::numeric_limits<size_t>::max();

// A thread's window on the file: some of its bytes, read with pread into a
// buffer of the thread's own (kept in the processor's cache as the loans
// are read from it), with NULs after them, which no JSON value holds, so
// that a walk that reaches them stops there.
class Window {
 public:
  static constexpr size_t kBytes = size_t{512} << 10;
  static constexpr size_t kPadding = 64;

  Window(int fd, size_t file_size) : fd_(fd), size_(file_size), buffer_(kBytes + kPadding) {}

  // Whether the bytes from `offset` are here, `ahead` of them or all that
  // the file has.
  bool holds(size_t offset, size_t ahead) const {
    return offset >= begin_ && offset <= end_ && (end_ - offset >= ahead || end_ == size_);
  }

  // Reads the bytes from `offset - behind` on (at most `behind` before
  // `offset`, none before `floor`). False when the file cannot be read.
  bool load(size_t offset, size_t behind, size_t floor) {
    begin_ = std::max(floor, offset >= behind ? offset - behind : 0);
    const size_t want = std::min(kBytes, size_ - begin_);
    size_t done = 0;
    while (done < want) {
      const ssize_t n = ::pread(fd_, buffer_.data() + done, want - done, static_cast<off_t>(begin_ + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    end_ = begin_ + want;
    std::memset(buffer_.data() + want, 0, kPadding);
    return true;
  }

  const char* at(size_t offset) const { return buffer_.data() + (offset - begin_); }
  size_t offset(const char* p) const { return begin_ + static_cast<size_t>(p - buffer_.data()); }
  size_t begin() const { return begin_; }
  size_t end() const { return end_; }

 private:
  int fd_;
  size_t size_;
  std::vector<char> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

// Reading a loan starts with the window holding this much of it, or the
// rest of the file: a loan longer than the window is left to the general
// reader.
constexpr size_t kLoanAhead = size_t{32} << 10;

// Whether the '{' at `at` may begin a loan after another: "}" and "," before
// it, with blanks between, none of them before `floor`.
bool may_begin_loan(const char* at, const char* floor) {
  const char* j = at;
  while (j > floor && is_ws(j[-1])) --j;
  if (j <= floor || j[-1] != ',') return false;
  --j;
  while (j > floor && is_ws(j[-1])) --j;
  return j > floor && j[-1] == '}';
}

// A thread's part of the array: the loans that may begin in the file's
// bytes from `from` to `to` (counted before any is read), and what reading
// them found.
struct Part {
  size_t from = 0;
  size_t to = 0;
  size_t start = kNone;   // where its first loan begins
  size_t count = 0;       // loans that may begin in [from, to)
  size_t first_loan = 0;  // the index of its first loan
  size_t stop = kNone;    // where the loan after its last begins, or past ']'
  bool closed = false;    // its last loan was the array's last
  bool read = false;
  std::vector<CmpRecord> cmps;
  size_t first_cmp = 0;
};

// The places of a part that may begin a loan: how many, and the first.
// Blanks of more than a window's margin before a '{' hide it: the count is
// then short, and the reading declines.
bool count_loan_starts(Window& window, size_t floor, Part& part) {
  constexpr size_t kBehind = 64;
  size_t at = part.from;
  while (at < part.to) {
    if (!window.load(at, kBehind, floor)) return false;
    const size_t to = std::min(part.to, window.end());
    const char* const base = window.at(window.begin());
    const char* p = window.at(at);
    const char* const end = window.at(to);
    while (p < end) {
      const void* found = std::memchr(p, '{', static_cast<size_t>(end - p));
      if (found == nullptr) break;
      p = static_cast<const char*>(found);
      if (may_begin_loan(p, base) && part.count++ == 0) part.start = window.offset(p);
      ++p;
    }
    at = to;
  }
  return true;
}

// Reads the loans of the array from `offset`, each into the record that
// `next_loan(offset)` gives for the loan at `offset` (nullptr when there are
// no more to read), until
// `next_loan` has none or the array ends. `stop` is where reading stopped:
// the loan after the last one read, or past the ']'.
template <typename NextLoan>
bool read_loans(Window& window, size_t offset, std::vector<CmpRecord>& cmps, NextLoan next_loan,
                size_t& stop, bool& closed) {
  Walker walker(nullptr, cmps);
  closed = false;
  while (Loan* loan = next_loan(offset)) {
    if (!window.holds(offset, kLoanAhead) && !window.load(offset, 0, 0)) return false;
    walker.move_to(window.at(offset));
    if (!walker.loan(*loan)) return false;
    const Walker::After after = walker.after_loan();
    if (after == Walker::After::failed) return false;
    offset = window.offset(walker.at());
    if (after == Walker::After::closed) {
      closed = true;
      break;
    }
  }
  stop = offset;
  return true;
}

// Writable pages for the records before they are written: faulted in by
// the kernel a stretch at a time (or, for the parts, by a few threads)
// rather than one page at a time as the records are first written. (More
// threads only wait for one another in the kernel.)
constexpr size_t kPageThreads = 2;

void prepare_pages(const void* begin, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const auto b = reinterpret_cast<uintptr_t>(begin);
  const uintptr_t lo = (b + page - 1) / page * page;
  const uintptr_t hi = (b + bytes) / page * page;
  // Only a hint: without it (an older kernel) the writing faults them in.
  if (hi > lo) (void)madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_POPULATE_WRITE);
#else
  (void)begin, (void)bytes;
#endif
}

// The whole array on the calling thread, the loans appended as they are read.
bool read_serially(int fd, size_t file_size, size_t first, Run& run, size_t& end) {
  constexpr size_t kStretch = size_t{4} << 20;
  Window window(fd, file_size);
  bool closed = false;
  const Loan* stored = nullptr;  // where the records are, their pages writable
  size_t prepared = 0;           // for this many bytes
  const auto next_loan = [&](size_t offset) -> Loan* {
    if (run.loans.size() == 1) {
      // Room for as many loans as the file holds if they are as long as the
      // first, or a little shorter (memory that is reserved but not written
      // costs nothing).
      run.loans.reserve((file_size - first) / (offset - first) * 5 / 4 + 16);
    }
    if (run.loans.data() != stored) {  // moved as the vector grew
      stored = run.loans.data();
      prepared = run.loans.size() * sizeof(Loan);
    }
    const size_t used = (run.loans.size() + 1) * sizeof(Loan);
    const size_t room = run.loans.capacity() * sizeof(Loan);
    if (stored != nullptr && used > prepared && prepared < room) {
      const size_t bytes = std::min(kStretch, room - prepared);
      prepare_pages(reinterpret_cast<const char*>(stored) + prepared, bytes);
      prepared += bytes;
    }
    return &run.loans.emplace_back();
  };
  return read_loans(window, first, run.loan_cmps, next_loan, end, closed) && closed;
}

bool read_in_parts(int fd, size_t file_size, size_t first, size_t threads, Run& run, size_t& end) {
  const size_t span = file_size - first;
  std::vector<Part> parts(threads);
  for (size_t k = 0; k < threads; ++k) {
    parts[k].from = first + span * k / threads;
    parts[k].to = first + span * (k + 1) / threads;
  }
  // Where loans may begin, in each part: each thread counts its own.
  std::atomic<bool> failed{false};
  run_on_threads(threads, [&](size_t k) {
    Part& part = parts[k];
    Window window(fd, file_size);
    if (!count_loan_starts(window, first, part)) failed = true;
    if (k == 0) {
      part.start = first;  // the first loan follows the '['
      ++part.count;
    }
  });
  if (failed) return false;
  size_t loans = 0;
  for (Part& part : parts) {
    part.first_loan = loans;
    loans += part.count;
  }
  run.loans.reserve(loans);
  const size_t page_threads = std::min(kPageThreads, threads);
  run_on_threads(page_threads, [&](size_t k) {
    const size_t bytes = loans * sizeof(Loan);
    prepare_pages(reinterpret_cast<const char*>(run.loans.data()) + bytes * k / page_threads,
                  bytes / page_threads + 1);
  });
  run.loans.resize(loans);

  run_on_threads(threads, [&](size_t k) {
    Part& part = parts[k];
    if (part.count == 0) return;
    Window window(fd, file_size);
    Loan* const loans_of_part = run.loans.data() + part.first_loan;
    size_t i = 0;
    const auto next_loan = [&](size_t) -> Loan* {
      return i < part.count && !failed.load(std::memory_order_relaxed) ? &loans_of_part[i++]
                                                                       : nullptr;
    };
    if (!read_loans(window, part.start, part.cmps, next_loan, part.stop, part.closed) ||
        i != part.count || (part.closed && part.stop > file_size)) {
      failed = true;
      return;
    }
    part.read = true;
  });
  if (failed) return false;

  // Each part began where the one before it stopped, and the last stopped
  // past the array's ']': then every cut was a true boundary between loans.
  const Part* before = nullptr;
  size_t cmps = 0;
  for (Part& part : parts) {
    if (part.count == 0) continue;
    if (!part.read || (before != nullptr && (before->closed || before->stop != part.start))) {
      return false;
    }
    part.first_cmp = cmps;
    cmps += part.cmps.size();
    before = &part;
  }
  if (before == nullptr || !before->closed) return false;
  end = before->stop;

  // The parts' own concept records, one list for the run.
  run.loan_cmps.resize(cmps);
  run_on_threads(threads, [&](size_t k) {
    const Part& part = parts[k];
    if (part.count == 0) return;
    std::copy(part.cmps.begin(), part.cmps.end(),
              run.loan_cmps.begin() + static_cast<ptrdiff_t>(part.first_cmp));
    if (part.first_cmp == 0) return;
    Loan* loan = run.loans.data() + part.first_loan;
    for (size_t i = 0; i < part.count; ++i) {
      if (loan[i].cmp >= 0) loan[i].cmp += static_cast<int32_t>(part.first_cmp);
    }
  });
  return true;
}

// Some megabytes a thread at least, so that a small run is not spread over
// threads that would each start for a few loans.
constexpr size_t kPartBytes = size_t{4} << 20;

}  // namespace

bool read_loans_directly(int fd, size_t file_size, size_t begin, unsigned threads,
                         size_t part_bytes, Run& run, size_t& end) {
  if (!keys_usable()) return false;
  // The first loan, past the '[' and blanks.
  Window window(fd, file_size);
  if (!window.load(begin, 0, 0)) return false;
  const char* p = window.at(begin) + 1;
  while (is_ws(*p)) ++p;
  if (*p != '{') return false;
  const size_t first = window.offset(p);
  if (part_bytes == 0) part_bytes = kPartBytes;
  const size_t parts = std::min<size_t>(std::max(1u, threads), (file_size - first) / part_bytes);
  const bool read = parts <= 1 ? read_serially(fd, file_size, first, run, end)
                               : read_in_parts(fd, file_size, first, parts, run, end);
  if (read) return true;
  run.loans = {};
  run.loan_cmps = {};
  return false;
}

}  // namespace dravo::runner::detail
