// dravo-run (or any program) run by a test as a payroll integrator runs
// it: a process of its own, standard output caught in a file, standard
// error in a file or on a pseudo-terminal that the test reads, and then its
// exit status, both streams and its peak memory.
#ifndef DRAVO_TESTS_SUPPORT_RUNNER_PROCESS_H_
#define DRAVO_TESTS_SUPPORT_RUNNER_PROCESS_H_

#include <sys/types.h>

#include <string>
#include <vector>

namespace dravo::testing {

struct ProcessResult {
  int status = -1;      // exit status; 128 + the signal when one ended it
  std::string out;      // standard output
  std::string err;      // standard error, as a terminal got it when on one
  long max_rss_kb = 0;  // peak resident memory
};

// Where a process's standard streams go: files (removed once read), and
// standard error on a pseudo-terminal in raw mode (no line ends
// translated) instead when `err_on_terminal`.
struct ProcessStreams {
  std::string out_path;
  std::string err_path;
  bool err_on_terminal = false;
};

class Process {
 public:
  // Starts `program` with `args` (not counting the program itself).
  Process(const std::string& program, const std::vector<std::string>& args,
          ProcessStreams streams);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // waits for a process still running

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Waits for the end of the process; status -1 when it never started.
  ProcessResult finish();

 private:
  ProcessStreams streams_;
  pid_t pid_ = -1;
  int terminal_ = -1;  // the test's side of the pseudo-terminal
  bool finished_ = false;
};

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          ProcessStreams streams);

std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);
// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> files_in(const std::string& folder);

}  // namespace dravo::testing

#endif  // DRAVO_TESTS_SUPPORT_RUNNER_PROCESS_H_
