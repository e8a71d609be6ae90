// Reading a run file.
//
// A run of a million loans is a file of some hundreds of megabytes. It is
// read in one of two ways, which read every file alike:
//
// - The loans straight from the file's bytes (run_file_direct), where they
//   are plain, as a run of a million loans is: the top level up to the
//   loans array is read and scanned, each thread reads its part of the
//   array through a buffer of its own into the loan records, and the rest
//   of the top level is read and scanned after it; the loans' bytes are
//   never held whole.
// - The general way, for every other file, bad input included, which words
//   every message: the whole file is read, scanned once for its top-level
//   members and for the bounds of every loan, and the loans are parsed in
//   chunks of a few thousand with simdjson, each chunk on its own (by
//   several threads at once). Parsing the file as one document would need,
//   besides the file, an index of four bytes for every structural character
//   of it (about as much again as the file).
//
// Every byte of the file is checked either by the scan (the top level's
// structure), by the direct reading or by the JSON parser (every value).
//
// The pieces of the reader: places and messages (run_file_place), the value
// reader (run_file_values), JSON values for the table of record fields
// (run_file_records, record_fields), the scan, the one walk of the file's
// top level (run_file_scan), the members of the run and the loans chunk by
// chunk (run_file_json), built once for each of simdjson's kernels that the
// reader chooses from, and the direct reading of the loans
// (run_file_direct). Here are the file, the choice of kernel and the whole
// run.
#include "runner/run_file.h"

#include <fcntl.h>
#ifdef DRAVO_JSON_HASWELL
#include <cpuid.h>
#endif
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "common/stored_date.h"
#include "common/trace_render.h"
#include "runner/run_file_direct.h"
#include "runner/run_file_json.h"
#include "runner/run_file_place.h"
#include "runner/run_file_scan.h"
#include "runner/worker_threads.h"

namespace dravo::runner {

using namespace detail;

namespace {

ReadMembers* read_members(JsonKernel kernel) {
#ifdef DRAVO_JSON_HASWELL
  if (kernel == JsonKernel::haswell) return detail::haswell::read_members;
#endif
  (void)kernel;
  return detail::SIMDJSON_BUILTIN_IMPLEMENTATION::read_members;
}

// The run file, open, with room for its bytes and zero bytes after them
// for the readers that look up to 64 bytes ahead. The room is mapped
// anonymously rather than allocated: the pages of bytes that are never read
// (the loans read directly) are never given memory, and all are given back
// whole when it is released.
class RunFile {
 public:
  RunFile() = default;
  RunFile(const RunFile&) = delete;
  RunFile& operator=(const RunFile&) = delete;
  ~RunFile() {
    if (fd_ >= 0) ::close(fd_);
    if (data_ != nullptr) munmap(data_, mapped_);
  }

  // Throws std::bad_alloc when there is no room for the bytes.
  bool open(const std::string& path, InputError& error) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = {"", std::string("cannot be read: ") + std::strerror(errno)};
      return false;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      const int e = errno;
      error = {"", std::string("cannot be read: ") +
                       (S_ISDIR(st.st_mode) ? "it is a directory" : std::strerror(e))};
      return false;
    }
    size_ = static_cast<size_t>(st.st_size);
    mapped_ = size_ + kPadding;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    data_ = static_cast<char*>(p);
    return true;
  }

  // Reads the bytes from `begin` to `end` into place, parts of them on up
  // to `threads` threads at once when there are many.
  bool read(size_t begin, size_t end, unsigned threads, InputError& error) {
    constexpr size_t kPartBytes = size_t{16} << 20;
    const size_t parts = std::clamp<size_t>((end - begin) / kPartBytes, 1, std::max(1u, threads));
    std::vector<int> failures(parts, -1);  // errno, 0 when the file shrank, -1 when read
    const auto read_part = [&](size_t k) {
      size_t done = begin + (end - begin) * k / parts;
      const size_t to = begin + (end - begin) * (k + 1) / parts;
      while (done < to) {
        const ssize_t n = ::pread(fd_, data_ + done, to - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          failures[k] = n < 0 ? errno : 0;
          return;
        }
        done += static_cast<size_t>(n);
      }
    };
    if (parts == 1) {
      read_part(0);
    } else {
      run_on_threads(parts, read_part);
    }
    for (const int e : failures) {
      if (e < 0) continue;
      error = {"", std::string("cannot be read: ") +
                       (e ? std::strerror(e) : "the file shrank while read")};
      return false;
    }
    return true;
  }

  int fd() const { return fd_; }
  size_t size() const { return size_; }
  File file() const { return File{data_, size_}; }

 private:
  static constexpr size_t kPadding = 64;
  int fd_ = -1;
  char* data_ = nullptr;
  size_t size_ = 0;
  size_t mapped_ = 0;
};

// The run read with its loans straight from the file (run_file_direct): the
// top level's bytes before the loans read first, the loans by each thread
// into a buffer of its own, then the bytes after them, and the rest as in
// read_whole. False when the file holds anything else than a run that this
// reads (bad input too): it is then read whole, which words every message.
bool read_loans_first(const std::string& path, unsigned threads, Run& run, const ReadWay& way) {
  InputError unused;
  RunFile file;
  if (!file.open(path, unused)) return false;
  // The members before the loans, as a run file gives them, are short.
  constexpr size_t kHeadBytes = size_t{1} << 20;
  const size_t head = std::min(file.size(), kHeadBytes);
  if (!file.read(0, head, 1, unused)) return false;
  Failure failure;
  const File head_bytes{file.file().data, head};
  ReadLoans loans;
  if (!Scanner(head_bytes, failure).loans_begin(loans.begin) ||
      !read_loans_directly(file.fd(), file.size(), loans.begin, threads, way.part_bytes, run,
                           loans.end)) {
    return false;
  }
  const size_t rest = std::max(head, loans.end);
  if (rest < file.size() && !file.read(rest, file.size(), threads, unused)) return false;
  std::vector<Member> members;
  if (!Scanner(file.file(), failure, &loans).members(members)) return false;
  return read_members(way.kernel)(file.file(), members, threads, run, unused);
}

}  // namespace

// A payroll period ends on or after its first day: a period that runs
// backwards would give the module a negative number of days, which it
// writes back into loans (MSP.Per_I). Either date empty is left to the
// module, which replaces missing dates.
bool period_runs_forward(const Run& run, InputError& error) {
  const int64_t first = serial_from_stored(run.cpr.data() + DRAVO_CPR_F_Ini);
  const int64_t last = serial_from_stored(run.cpr.data() + DRAVO_CPR_F_Fin);
  if (first <= 0 || last <= 0 || first <= last) return true;
  char first_text[32];
  char last_text[32];
  const std::string_view first_date(first_text, render_iso_date(first, first_text));
  const std::string_view last_date(last_text, render_iso_date(last, last_text));
  std::string what = "\"";
  what += first_date;
  what += "\" is after CPR.F_Fin \"";
  what += last_date;
  what += "\": the period would run backwards; give its first day in F_Ini and its last in F_Fin";
  error = {"CPR.F_Ini", what};
  return false;
}

namespace {

// The whole file read first, then scanned for its members and the bounds of
// every loan, and every value parsed with simdjson, the loans in chunks.
bool read_whole(const std::string& path, unsigned threads, Run& run, InputError& error,
                JsonKernel kernel) {
  RunFile file;
  if (!file.open(path, error) || !file.read(0, file.size(), threads, error)) return false;
  Failure failure;
  std::vector<Member> members;
  if (!Scanner(file.file(), failure).members(members)) {
    error = failure.error;
    return false;
  }
  return read_members(kernel)(file.file(), members, threads, run, error);
}

}  // namespace

bool same_records(const Run& a, const Run& b) {
  if (a.ano != b.ano || a.mes != b.mes || a.cmp != b.cmp || a.cpr != b.cpr || a.tnm != b.tnm ||
      a.loans.size() != b.loans.size() || a.loan_cmps != b.loan_cmps) {
    return false;
  }
  for (size_t i = 0; i < a.loans.size(); ++i) {
    const Loan& x = a.loans[i];
    const Loan& y = b.loans[i];
    if (x.msp != y.msp || x.cmp != y.cmp ||
        std::memcmp(&x.balance, &y.balance, sizeof x.balance) != 0) {
      return false;
    }
  }
  return true;
}

bool json_kernel_runs(JsonKernel kernel) {
  switch (kernel) {
    case JsonKernel::fallback: return true;
    case JsonKernel::haswell:
#ifdef DRAVO_JSON_HASWELL
    {
      // LZCNT has no name that both g++ and clang know: its CPUID bit.
      unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
      const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) && (ecx & bit_LZCNT) != 0;
      __builtin_cpu_init();
      return lzcnt && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
             __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("pclmul");
    }
#else
      return false;
#endif
  }
  return false;
}

JsonKernel json_kernel() {
  static const JsonKernel chosen = [] {
    const char* asked = std::getenv("DRAVO_JSON_KERNEL");
    if (asked != nullptr && std::string_view(asked) == "fallback") return JsonKernel::fallback;
    return json_kernel_runs(JsonKernel::haswell) ? JsonKernel::haswell : JsonKernel::fallback;
  }();
  return chosen;
}

bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error) {
  return read_run(path, threads, run, error, json_kernel());
}

bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error,
              JsonKernel kernel) {
  ReadWay way;
  way.kernel = kernel;
  return read_run(path, threads, run, error, way);
}

bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error,
              const ReadWay& asked) {
  ReadWay way = asked;
  if (!json_kernel_runs(way.kernel)) way.kernel = JsonKernel::fallback;
  run = Run{};
  if (!way.loans_directly || !read_loans_first(path, threads, run, way)) {
    run = Run{};
    if (!read_whole(path, threads, run, error, way.kernel)) return false;
  }
  return period_runs_forward(run, error);
}

}  // namespace dravo::runner
