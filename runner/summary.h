// What dravo-run tells on standard error about a run, never on standard
// output, which holds the output alone:
//
// - the summary at the end of a run that is done: the loans, the rows, the
//   threads and the time taken, then one line per concept with its rows and
//   their total;
// - on a terminal, a progress line while a run takes more than a second:
//   the phase (reading the run file, calling DRAVO with the loans called so
//   far, writing the output), redrawn a few times a second on one line and
//   erased before anything else is written to standard error.
#ifndef DRAVO_RUNNER_SUMMARY_H_
#define DRAVO_RUNNER_SUMMARY_H_

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>

#include "runner/payroll_run.h"

namespace dravo::runner {

// For example:
//
//   dravo-run: 12 loans, 24 rows, 1 thread, 0.004 s
//     Cpto  rows      total
//     7010     8    1715000
//     7011     8     672276
//
// Concepts in the byte order of their codes; a total is the sum of the
// concept's amounts in the order of the loans, written as the output writes
// an amount, so it is the same whatever the number of threads.
std::string run_summary(const LoanRows& rows, size_t loans, unsigned threads, double seconds);

class ProgressLine {
 public:
  // Draws nothing unless `shown` (standard error is a terminal, and the
  // summary is wanted). The second begins now.
  explicit ProgressLine(bool shown);
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // The phase now under way: "reading run.json". With a `total`, the line
  // also shows count() of total loans.
  void phase(std::string what, size_t total = 0);
  // The loans done so far in the phase; any thread may add to it.
  std::atomic<size_t>& count() noexcept { return count_; }

  // Erases the line, if drawn, and draws no more.
  void stop();

 private:
  void draw_loop();

  const bool shown_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<size_t> count_{0};
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  std::string what_;
  size_t total_ = 0;
  std::string last_;  // the line drawn last
  size_t drawn_ = 0;  // its columns on the terminal
  std::thread drawer_;
};

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_SUMMARY_H_
