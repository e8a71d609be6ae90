// A fuzz target for the runner's reader of payroll run files. Each input is
// a run file; it must be read whole or refused with a message (dravo-run's
// exit 2), never crash, read out of bounds or hang, and every way of reading
// it must give the same run or the same error: with one thread and with
// four, with the baseline build of the value parsing and the build chosen
// for this processor, with the loans read straight from the file (cut for
// the threads at every few bytes) and by the general reader alone. The input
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
#include <utility>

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

  // The loans read straight from the file where they are plain, on one
  // thread with the chosen build of the value parsing and on four with the
  // baseline build, the array cut in parts of a few bytes; and by the general
  // reader alone, likewise.
  struct Way {
    unsigned threads;
    dravo::runner::ReadWay way;
  };
  const dravo::runner::JsonKernel chosen = dravo::runner::json_kernel();
  const dravo::runner::JsonKernel fallback = dravo::runner::JsonKernel::fallback;
  const Way ways[] = {
      {1, {chosen, true, 0}},
      {4, {fallback, true, 1}},
      {1, {chosen, false, 0}},
      {4, {fallback, false, 0}},
  };
  dravo::runner::Run first;
  dravo::runner::InputError first_error;
  bool first_ok = false;
  for (const Way& w : ways) {
    dravo::runner::Run run;
    dravo::runner::InputError error;
    const bool ok = dravo::runner::read_run(g_path, w.threads, run, error, w.way);
    if (!ok) check(!error.what.empty(), "a refusal without a message");
    if (&w == ways) {
      first = std::move(run);
      first_error = error;
      first_ok = ok;
      continue;
    }
    check(ok == first_ok, "two ways of reading disagree on whether the file is good");
    if (ok) {
      check(dravo::runner::same_records(first, run), "two ways of reading read different runs");
    } else {
      check(error.place == first_error.place && error.what == first_error.what,
            "two ways of reading report different errors");
    }
  }

  check_json_string(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
