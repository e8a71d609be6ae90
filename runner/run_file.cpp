// Reading a run file.
//
// A run of a million loans is a file of some hundreds of megabytes. Parsing
// it as one document would need, besides the file, an index of four bytes
// for every structural character of it (about as much again as the file).
// So the file is first scanned once for its top-level members and for the
// bounds of every loan, and the loans are then parsed in chunks of a few
// thousand, each chunk on its own (by several threads at once), into
// compact loan records. Every byte of the file is checked either by the
// scan (the top level's structure) or by the JSON parser (every value).
//
// The pieces of the reader: places and messages (run_file_place), the value
// reader (run_file_values), JSON values for the table of record fields
// (run_file_records, record_fields), the scan, the one walk of the file's
// structure (run_file_scan), and the members of the run and the loans chunk
// by chunk (run_file_json), built once for each of simdjson's kernels that
// the reader chooses from. Here are the file, the choice of kernel and the
// whole run.
#include "runner/run_file.h"

#include <fcntl.h>
#ifdef DRAVO_JSON_HASWELL
#include <cpuid.h>
#endif
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "common/stored_date.h"
#include "common/trace_render.h"
#include "runner/run_file_json.h"
#include "runner/run_file_place.h"
#include "runner/run_file_scan.h"

namespace dravo::runner {

using namespace detail;

namespace {

bool read_file(const std::string& path, simdjson::padded_string& content, InputError& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = {"", std::string("cannot be read: ") + std::strerror(errno)};
    return false;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int e = errno;
    ::close(fd);
    error = {"", std::string("cannot be read: ") +
                     (S_ISDIR(st.st_mode) ? "it is a directory" : std::strerror(e))};
    return false;
  }
  content = simdjson::padded_string(static_cast<size_t>(st.st_size));
  if (content.data() == nullptr) {
    ::close(fd);
    throw std::bad_alloc();
  }
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::read(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int e = n < 0 ? errno : 0;
      ::close(fd);
      error = {"", std::string("cannot be read: ") + (e ? std::strerror(e) : "the file shrank while read")};
      return false;
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return true;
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
  if (!json_kernel_runs(kernel)) kernel = JsonKernel::fallback;
  detail::ReadMembers* read_members = detail::SIMDJSON_BUILTIN_IMPLEMENTATION::read_members;
#ifdef DRAVO_JSON_HASWELL
  if (kernel == JsonKernel::haswell) read_members = detail::haswell::read_members;
#endif
  run = Run{};
  {
    simdjson::padded_string content;
    if (!read_file(path, content, error)) return false;
    const File file{content.data(), content.size()};
    Failure failure;
    std::vector<Member> members;
    if (!Scanner(file, failure).members(members)) {
      error = failure.error;
      return false;
    }
    if (!read_members(file, members, threads, run, error)) return false;
  }
  return period_runs_forward(run, error);
}

}  // namespace dravo::runner
