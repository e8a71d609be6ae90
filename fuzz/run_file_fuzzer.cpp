// A fuzz target for the runner's reader of payroll run files. Each input is
// a run file; it must be read whole or refused with a message (dravo-run's
// exit 2), never crash, read out of bounds or hang, and reading it with one
// thread and with four must give the same run or the same error; the four
// threads read with the baseline build of the value parsing, the one thread
// with the build chosen for this processor, so that the two builds are
// compared too. The input
// is also written as a JSON string the way the runner writes texts, which
// must parse back as valid JSON to the same (UTF-8-mended) text whatever
// bytes it holds.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <simdjson.h>

#include "runner/output.h"
#include "runner/run_file.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "run file reader: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

int g_fd = -1;
std::string g_path;

bool same_loans(const dravo::runner::Run& a, const dravo::runner::Run& b) {
  if (a.loans.size() != b.loans.size() || a.loan_cmps != b.loan_cmps) return false;
  for (size_t i = 0; i < a.loans.size(); ++i) {
    const dravo::runner::Loan& x = a.loans[i];
    const dravo::runner::Loan& y = b.loans[i];
    if (x.msp != y.msp || x.cmp != y.cmp ||
        std::memcmp(&x.balance, &y.balance, sizeof x.balance) != 0) {
      return false;
    }
  }
  return true;
}

bool same_run(const dravo::runner::Run& a, const dravo::runner::Run& b) {
  return a.ano == b.ano && a.mes == b.mes && a.cmp == b.cmp && a.cpr == b.cpr &&
         a.tnm == b.tnm && same_loans(a, b);
}

void check_json_string(std::string_view bytes) {
  std::string json = "{\"t\":";
  dravo::runner::append_json_string(json, bytes);
  json += "}";
  std::string mended;
  dravo::runner::append_utf8(mended, bytes);

  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  check(parser.parse(json).get(doc) == simdjson::SUCCESS, "a JSON string that is not valid JSON");
  std::string_view back;
  check(doc["t"].get_string().get(back) == simdjson::SUCCESS, "a JSON string that reads back as no string");
  check(back == mended, "a JSON string that reads back to another text");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_fd = memfd_create("dravo-run-file", MFD_CLOEXEC);
  if (g_fd < 0) {
    std::perror("memfd_create");
    std::exit(1);
  }
  g_path = "/proc/self/fd/" + std::to_string(g_fd);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  check(ftruncate(g_fd, 0) == 0, "ftruncate");
  size_t done = 0;
  while (done < size) {
    const ssize_t n = pwrite(g_fd, data + done, size - done, static_cast<off_t>(done));
    check(n > 0, "pwrite");
    done += static_cast<size_t>(n);
  }

  dravo::runner::Run one;
  dravo::runner::InputError one_error;
  const bool one_ok = dravo::runner::read_run(g_path, 1, one, one_error);
  if (!one_ok) check(!one_error.what.empty(), "a refusal without a message");

  dravo::runner::Run four;
  dravo::runner::InputError four_error;
  const bool four_ok =
      dravo::runner::read_run(g_path, 4, four, four_error, dravo::runner::JsonKernel::fallback);
  check(one_ok == four_ok, "one thread and four disagree on whether the file is good");
  if (one_ok) {
    check(same_run(one, four), "one thread and four read different runs");
  } else {
    check(one_error.place == four_error.place && one_error.what == four_error.what,
          "one thread and four report different errors");
  }

  check_json_string(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
