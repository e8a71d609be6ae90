// The runner's phases on a payroll run, timed one by one in the way dravo-run
// goes through them: reading and checking the run file, the calls of DRAVO
// (with the records filled and stored back), grouping the rows by loan, and
// writing the output file.
//
//   dravo_bench_runner RUN.json OUTPUT THREADS
//
// Prints key=value lines: read_s, calls_s, group_s, write_s, total_s, loans,
// and read_general_s: reading the same file with the general reader alone
// (every value parsed by simdjson, no loan read straight from the file's
// bytes), timed before the run, for comparison.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/output.h"
#include "runner/payroll_run.h"
#include "runner/report.h"
#include "runner/run_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int fail(const std::string& message) {
  std::fprintf(stderr, "dravo_bench_runner: %s\n", message.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s RUN.json OUTPUT THREADS\n", argv[0]);
    return 2;
  }
  const std::string run_path = argv[1];
  const std::string output_path = argv[2];
  const unsigned threads = static_cast<unsigned>(std::stoul(argv[3]));
  using namespace dravo::runner;

  dravo_procedure procedure = nullptr;
  std::string error;
  if (!load_module(DRAVO_MODULE_PATH, procedure, error)) return fail(error);

  InputError bad;
  double read_general_s = 0;
  {
    ReadWay general;
    general.kernel = json_kernel();
    general.loans_directly = false;
    Run run;
    const Clock::time_point t = Clock::now();
    if (!read_run(run_path, threads, run, bad, general)) return fail(run_path + ": " + bad.place + " " + bad.what);
    read_general_s = since(t);
  }

  const Clock::time_point start = Clock::now();
  Run run;
  if (!read_run(run_path, threads, run, bad)) return fail(run_path + ": " + bad.place + " " + bad.what);
  const double read_s = since(start);

  Clock::time_point t = Clock::now();
  std::vector<dravo::refhost::QueuedRow> queued;
  if (!run_payroll(run, procedure, threads, nullptr, queued, error)) return fail(error);
  const double calls_s = since(t);

  t = Clock::now();
  const LoanRows rows(std::move(queued), run.loans.size());
  const double group_s = since(t);

  t = Clock::now();
  Output out;
  if (!out.to_file(output_path, error)) return fail(output_path + ": " + error);
  if (!write_report(run, rows, Format::json, threads, out, error) || !out.commit(error)) {
    return fail(output_path + ": " + error);
  }
  const double write_s = since(t);

  std::printf("loans=%zu\nread_s=%.4f\ncalls_s=%.4f\ngroup_s=%.4f\nwrite_s=%.4f\ntotal_s=%.4f\n"
              "read_general_s=%.4f\n",
              run.loans.size(), read_s, calls_s, group_s, write_s, since(start), read_general_s);
  return 0;
}
