// dravo-run: plays the payroll host for one payroll run. Reads the run from
// a JSON file, loads the module, calls DRAVO once per loan and writes the
// rows of every loan; or, with --explain, calls it for one loan with every
// trace switch answered as on and shows that call's trace lines and rows.
//
// Standard output holds the output alone; a summary of the run (and, on a
// terminal, a progress line) goes to standard error unless --quiet, and
// after it the warnings about settings the calls did not ask for, values
// read as something else and colliding concept codes, even with --quiet.
// --check makes the calls and writes nothing; --strict writes nothing when
// there is any warning.
//
// Exit status: 0 done; 2 bad input or bad options (nothing is called and
// nothing written); 3 warnings under --check or --strict (nothing written);
// 1 anything else (the module cannot be loaded, the output or the trace
// cannot be written, out of memory), the output and trace files left as they
// were.
#include <CLI/CLI.hpp>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "refhost/reference_host.h"
#include "runner/explain.h"
#include "runner/file_replacement.h"
#include "runner/module_location.h"
#include "runner/output.h"
#include "runner/payroll_run.h"
#include "runner/report.h"
#include "runner/run_file.h"
#include "runner/settings_warnings.h"
#include "runner/summary.h"

namespace {

constexpr int kDone = 0;
constexpr int kFailed = 1;
constexpr int kBadInput = 2;
constexpr int kWarnings = 3;

constexpr const char* kFooter = R"(Examples:
  dravo-run run.json                      the rows of every loan, as JSON, on standard output
  dravo-run run.json --output rows.json   the same in rows.json, replaced only by a whole output
  dravo-run run.json --format csv         the rows as CSV: Empleado,Prestamo,Cpto,Valor
  dravo-run run.json --trace run.rru      also append every call's trace lines to run.rru
  dravo-run run.json --threads 8          call DRAVO from 8 threads: the same output
  dravo-run run.json --module /opt/dravo/libdravo.so
                                          load that module instead of the one beside dravo-run
  dravo-run run.json --explain PRE-2025-0412
                                          how the amounts of the loan PRE-2025-0412 were reached
  dravo-run run.json --explain '#3'       the same for the third loan of the file
  dravo-run run.json --quiet              no summary on standard error (warnings still)
  dravo-run run.json --check              make every call, write nothing; exit 3 on a warning
  dravo-run run.json --strict --output rows.json
                                          write rows.json only when the run has no warning
  dravo-run --version                     the version of dravo-run

Standard output holds the output alone. At the end of a run, standard error
gets a summary: loans, rows, threads, time taken, and the rows and total of
each concept; on a terminal, a progress line shows while a run takes more
than a second. After the summary come the warnings, one a line, each naming
its place in the run file: settings no call asked for, values the module
reads as something else, concept codes whose rows cannot be told apart.

Exit status:
  0  done
  2  bad input or bad options: nothing is called and nothing is written
  3  warnings under --check or --strict: nothing is written
  1  anything else: the module cannot be loaded, the output or the trace
     cannot be written, out of memory; the output and trace files are
     left as they were)";

// The last lines of --help: where the documentation is.
constexpr const char* kDocumentation = R"(

Documentation: the manual page dravo-run(1) (man dravo-run), and in
)" DRAVO_DOC_DIR R"(/ of the installation (/usr/)" DRAVO_DOC_DIR R"(/ from the
Debian package) README.md, on the module, its host interface and the run file;
dravo-run.md, on this runner; and examples/c-host/, the host guide, with a
complete host in C.)";

constexpr const char* kOutOfMemory =
    "dravo-run: out of memory: the run needs more memory than the process may have (see "
    "ulimit -v); nothing was written\n";

// An allocation that fails anywhere ends the run at once: the new versions
// of the files have no name until they are put in place, which allocates
// nothing, so they vanish with the process and nothing was written. (Where
// the file system has no unnamed files, a named one stays behind, for the
// next run to remove.)
void out_of_memory_exit() {
  (void)!::write(STDERR_FILENO, kOutOfMemory, std::strlen(kOutOfMemory));
  _exit(kFailed);
}

// std::bad_alloc thrown where it cannot be caught (on a thread of the run)
// is the same; anything else is a fault of the program, and aborts.
[[noreturn]] void on_terminate() {
  if (const std::exception_ptr e = std::current_exception()) {
    try {
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      out_of_memory_exit();
    } catch (...) {
    }
  }
  std::abort();
}

// The dynamic loader's reason when it ran out of memory: it says so, or
// leaves ENOMEM behind.
bool out_of_memory(const std::string& why, int loader_errno) {
  return loader_errno == ENOMEM || why.find(std::strerror(ENOMEM)) != std::string::npos;
}

// The main thread's own host state (its buffers, which hold its trace
// lines too), made before main: the C library registers its clean-up with
// an allocation whose failure it cannot report. The run's worker threads
// are handed buffers of the runner's own instead.
[[maybe_unused]] const bool g_thread_state_made = [] {
  dravo::refhost::thread_buffers();
  return true;
}();

int run_command(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  // A closed pipe on standard output is a failed write, reported as such.
  std::signal(SIGPIPE, SIG_IGN);
  // So is a file grown past the size limit (ulimit -f), which would
  // otherwise end the process without a word.
  std::signal(SIGXFSZ, SIG_IGN);

  CLI::App app{"Runs a payroll run through the dravo module: reads RUN.json, calls DRAVO once "
               "per loan and writes the rows of every loan.",
               "dravo-run"};
  app.footer(std::string(kFooter) + kDocumentation);
  app.set_version_flag("--version", "dravo-run " DRAVO_VERSION, "Print the version and exit");
  std::string run_path;
  std::string output_path;
  std::string trace_path;
  std::string module_path;
  std::string format = "json";
  std::string explain;
  unsigned threads = 1;
  bool quiet = false;
  bool check = false;
  bool strict = false;
  app.add_option("RUN.json", run_path, "The payroll run file")->required()->type_name("FILE");
  app.add_option("--output", output_path,
                 "Write the output to FILE, whole or not at all (default: standard output)")
      ->type_name("FILE");
  CLI::Option* trace_option =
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
  CLI::Option* format_option =
      app.add_option("--format", format, "json or csv (header Empleado,Prestamo,Cpto,Valor)")
          ->type_name("FORMAT")
          ->check(CLI::IsMember({"json", "csv"}));
  CLI::Option* explain_option = app.add_option("--explain", explain,
                 "Call DRAVO for this loan alone (a loan code, MSP.Prestamo, or #N for the N-th "
                 "loan of the file) with every trace switch answered as on, and print its trace "
                 "lines, its rows and the warnings about its settings")
      ->type_name("LOAN")
      ->excludes(format_option)
      ->excludes(trace_option);
  app.add_flag("--quiet", quiet,
               "No summary and no progress line on standard error; warnings are still written");
  app.add_flag("--check", check,
               "Read and check the run file and make every call, but write no output and no "
               "trace; print the warnings and the summary; exit 3 when there is a warning")
      ->excludes(explain_option);
  app.add_flag("--strict", strict,
               "Stop on any warning: exit 3, no output and no trace written, the warnings printed")
      ->excludes(explain_option);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (e.get_exit_code() == 0) return app.exit(e);  // --help, --version
    std::fprintf(stderr, "dravo-run: %s (dravo-run --help lists the options)\n", e.what());
    return kBadInput;
  }

  dravo::runner::ProgressLine progress(!quiet && explain.empty() && isatty(STDERR_FILENO) == 1);
  auto fail = [&](int status, const std::string& message) {
    progress.stop();
    std::fprintf(stderr, "dravo-run: %s\n", message.c_str());
    return status;
  };

  progress.phase("reading the run file");
  dravo::runner::Run run;
  dravo::runner::InputError bad;
  if (!dravo::runner::read_run(run_path, threads, run, bad)) {
    return fail(kBadInput, run_path + ": " + (bad.place.empty() ? "" : bad.place + ": ") + bad.what);
  }
  size_t explained = 0;
  std::string error;
  if (!explain.empty() && !dravo::runner::find_loan(run, explain, explained, error)) {
    return fail(kBadInput, run_path + ": " + error);
  }
  if (!dravo::runner::check_separate_files(run_path, output_path, trace_path, error)) {
    return fail(kBadInput, error);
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
  errno = 0;
  if (!dravo::runner::load_module(module_path, procedure, error)) {
    if (out_of_memory(error, errno)) throw std::bad_alloc();
    return fail(kFailed, "cannot load the module " + module_path + ": " + error);
  }

  // The output and the trace file are replaced together at the end, whole,
  // or left as they were.
  auto say_removed = [&](const dravo::runner::FileReplacement& file) {
    for (const std::string& stale : file.removed()) {
      if (!quiet) {
        std::fprintf(stderr, "dravo-run: removed %s, left by a run that was stopped\n",
                     stale.c_str());
      }
    }
  };
  dravo::runner::Output out;
  if (output_path.empty() || check) {
    out.to_stdout();
  } else if (!out.to_file(output_path, error)) {
    return fail(kFailed, output_path + ": cannot be written: " + error);
  }
  if (out.file() != nullptr) say_removed(*out.file());
  dravo::runner::FileReplacement trace;
  if (!trace_path.empty() && !check) {
    if (!trace.open(trace_path, true, error)) {
      return fail(kFailed, trace_path + ": cannot be written: " + error);
    }
    say_removed(trace);
  }
  const std::string output_name = output_path.empty() ? "standard output" : output_path;

  if (!explain.empty()) {
    dravo::runner::Explanation explanation;
    if (!dravo::runner::explain_loan(run, explained, procedure, explanation, error)) {
      return fail(kFailed, error);
    }
    dravo::runner::render_explanation(run, explained, explanation, out.buffer());
    if (!out.finish_writing(error)) {
      return fail(kFailed, output_name + ": cannot be written: " + error);
    }
    if (!dravo::runner::replace_together({out.file()}, error)) return fail(kFailed, error);
    return kDone;
  }

  auto print_warnings = [&](const std::vector<std::string>& warnings) {
    for (const std::string& w : warnings) std::fprintf(stderr, "dravo-run: warning: %s\n", w.c_str());
  };
  auto stop_strict = [&](const std::vector<std::string>& warnings) {
    out.abandon();
    trace.abandon();
    progress.stop();
    print_warnings(warnings);
    std::fprintf(stderr, "dravo-run: --strict: %zu %s; nothing written (no output, no trace)\n",
                 warnings.size(), warnings.size() == 1 ? "warning" : "warnings");
    return kWarnings;
  };

  dravo::refhost::SettingsMarks asked;
  std::vector<dravo::refhost::QueuedRow> queued;
  progress.phase("calling DRAVO", run.loans.size());
  // Under --check no trace is kept; under --strict the trace's new version
  // is put in place only with the output, after the warnings are known.
  if (!dravo::runner::run_payroll(run, procedure, threads,
                                  check || trace_path.empty() ? nullptr : &trace, queued, error,
                                  &progress.count(), &asked)) {
    return fail(kFailed, error);
  }
  const std::vector<std::string> warnings =
      dravo::runner::run_warnings(run, dravo::refhost::host().settings(), asked);
  if (check) {
    progress.stop();
    if (!quiet) {
      const dravo::runner::LoanRows rows(std::move(queued), run.loans.size());
      const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
      std::fputs(dravo::runner::run_summary(rows, run.loans.size(), threads, taken.count()).c_str(),
                 stderr);
    }
    print_warnings(warnings);
    return warnings.empty() ? kDone : kWarnings;
  }
  if (strict && !warnings.empty()) return stop_strict(warnings);
  // Output on the same terminal as the progress line: the line goes first.
  if (output_path.empty() && isatty(STDOUT_FILENO) == 1) progress.stop();
  progress.phase("writing the output");
  const dravo::runner::LoanRows rows(std::move(queued), run.loans.size());
  const auto kind = format == "csv" ? dravo::runner::Format::csv : dravo::runner::Format::json;
  if (!dravo::runner::write_report(run, rows, kind, threads, out, error) ||
      !out.finish_writing(error)) {
    return fail(kFailed, output_name + ": cannot be written: " + error);
  }
  if (!dravo::runner::replace_together({out.file(), trace_path.empty() ? nullptr : &trace},
                                       error)) {
    return fail(kFailed, error);
  }
  progress.stop();
  if (!quiet) {
    const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - start;
    const std::string summary =
        dravo::runner::run_summary(rows, run.loans.size(), threads, taken.count());
    std::fputs(summary.c_str(), stderr);
  }
  print_warnings(warnings);
  return kDone;
}

}  // namespace

int dravo_run_main(int argc, char** argv);

// Running out of memory anywhere stops the run with one message; what was
// started is removed on the way out, so nothing is written.
int dravo_run_main(int argc, char** argv) {
  std::set_new_handler(out_of_memory_exit);
  std::set_terminate(on_terminate);
  try {
    return run_command(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs(kOutOfMemory, stderr);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dravo-run: %s\n", e.what());
  }
  return kFailed;
}

#ifndef DRAVO_RUN_NO_MAIN
int main(int argc, char** argv) { return dravo_run_main(argc, argv); }
#endif
