// dravo-run: plays the payroll host for one payroll run. Reads the run from
// a JSON file, loads the module, calls DRAVO once per loan and writes the
// rows of every loan.
//
// Exit status: 0 done; 2 bad input or bad options (nothing is called and
// nothing written); 1 anything else (the module cannot be loaded, the output
// or the trace cannot be written).
#include <CLI/CLI.hpp>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "runner/module_location.h"
#include "runner/output.h"
#include "runner/payroll_run.h"
#include "runner/report.h"
#include "runner/run_file.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;

int fail(int status, const std::string& message) {
  std::fprintf(stderr, "dravo-run: %s\n", message.c_str());
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, reported as such.
  std::signal(SIGPIPE, SIG_IGN);

  CLI::App app{"Runs a payroll run through the dravo module: reads RUN.json, calls DRAVO once "
               "per loan and writes the rows of every loan.",
               "dravo-run"};
  std::string run_path;
  std::string output_path;
  std::string trace_path;
  std::string module_path;
  std::string format = "json";
  unsigned threads = 1;
  app.add_option("RUN.json", run_path, "The payroll run file")->required()->type_name("FILE");
  app.add_option("--output", output_path,
                 "Write the output to FILE, whole or not at all (default: standard output)")
      ->type_name("FILE");
  app.add_option("--trace", trace_path,
                 "Append the trace file RRU to FILE: one line per trace record, the lines of "
                 "each loan together, loans in input order")
      ->type_name("FILE");
  app.add_option("--threads", threads,
                 "Call DRAVO from N threads, each with its own record buffers; the output is "
                 "the same as with one")
      ->type_name("N")
      ->check(CLI::Range(1u, 1024u));
  app.add_option("--module", module_path,
                 "The module to load (default: the one built or installed beside dravo-run)")
      ->type_name("PATH");
  app.add_option("--format", format, "json or csv (header Empleado,Prestamo,Cpto,Valor)")
      ->type_name("FORMAT")
      ->check(CLI::IsMember({"json", "csv"}));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help
    return fail(kBadInput, e.what());
  }

  dravo::runner::Run run;
  dravo::runner::InputError bad;
  if (!dravo::runner::read_run(run_path, threads, run, bad)) {
    return fail(kBadInput, run_path + ": " + (bad.place.empty() ? "" : bad.place + ": ") + bad.what);
  }

  if (module_path.empty()) {
    std::vector<std::string> looked_in;
    module_path = dravo::runner::default_module_path(looked_in);
    if (module_path.empty()) {
      std::string places;
      for (const std::string& p : looked_in) places += (places.empty() ? "" : ", ") + p;
      return fail(kFailed, "no module beside dravo-run (looked for " + places +
                               "); name one with --module PATH");
    }
  }
  dravo_procedure procedure = nullptr;
  std::string error;
  if (!dravo::runner::load_module(module_path, procedure, error)) {
    return fail(kFailed, "cannot load the module " + module_path + ": " + error);
  }

  dravo::runner::Output out;
  if (output_path.empty()) {
    out.to_stdout();
  } else if (!out.to_file(output_path, error)) {
    return fail(kFailed, output_path + ": cannot be written: " + error);
  }

  std::vector<dravo::refhost::QueuedRow> queued;
  if (!dravo::runner::run_payroll(run, procedure, threads, trace_path, queued, error)) {
    return fail(kFailed, error);
  }
  const dravo::runner::LoanRows rows(std::move(queued), run.loans.size());
  const auto kind = format == "csv" ? dravo::runner::Format::csv : dravo::runner::Format::json;
  if (!dravo::runner::write_report(run, rows, kind, threads, out, error) || !out.commit(error)) {
    out.abandon();
    return fail(kFailed, (output_path.empty() ? std::string("standard output") : output_path) +
                             ": cannot be written: " + error);
  }
  return kDone;
}
