// Running a payroll run: the module loaded from its file, the reference host
// set up with the run's globals and settings, and DRAVO called once per loan
// from one or more threads, each thread filling its own record buffers.
#ifndef DRAVO_RUNNER_PAYROLL_RUN_H_
#define DRAVO_RUNNER_PAYROLL_RUN_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "dravo/dravo_host.h"
#include "refhost/result_queue.h"
#include "runner/file_replacement.h"
#include "runner/run_file.h"

namespace dravo::runner {

// The module, loaded with RTLD_NOW so that a host function it lacks fails
// the loading, not a call. It stays loaded for the life of the process.
// Throws std::bad_alloc when the loader ran out of memory.
bool load_module(const std::string& path, dravo_procedure& procedure, std::string& error);

// The rows of every loan, in the order each call appended them.
class LoanRows {
 public:
  // Groups the queue's rows by the call (the loan's index) that appended
  // them, keeping their order.
  LoanRows(std::vector<refhost::QueuedRow> rows, size_t loans);

  size_t count(size_t loan) const { return first_[loan + 1] - first_[loan]; }
  const refhost::QueuedRow& row(size_t loan, size_t k) const { return rows_[order_[first_[loan] + k]]; }

 private:
  std::vector<refhost::QueuedRow> rows_;
  std::vector<uint32_t> order_;
  std::vector<size_t> first_;
};

// Takes the rows of blocks of loans as soon as their calls are done, for a
// host that uses them while later blocks are still being called. The
// loans [first, end) of a block are called on one thread; `rows` are that
// block's rows, each loan's in the order appended and the loans in input
// order. Called from the calling threads, several at once.
class BlockRows {
 public:
  virtual ~BlockRows() = default;
  virtual void finished(size_t first, size_t end, std::vector<refhost::QueuedRow> rows) = 0;
};

// The concept record of a loan: its own, or the run's.
inline const CmpRecord& cmp_of(const Run& run, const Loan& loan) {
  return loan.cmp >= 0 ? run.loan_cmps[static_cast<size_t>(loan.cmp)] : run.cmp;
}

// The calling thread's record buffers filled afresh for one call, as every
// call is given them (at their full sizes): `msp`, `cmp` and the run's CPR
// and TNM, O_SLDMSP answering `balance`, the rows and trace lines the call
// writes tagged with `call`. What one call left in a buffer never reaches
// the next.
void fill_call_buffers(const Run& run, const MspRecord& msp, const CmpRecord& cmp, double balance,
                       uint64_t call) noexcept;
// The loan record as the call left it in the calling thread's buffer.
void store_msp(MspRecord& msp) noexcept;

// Calls DRAVO for every loan of `run` in input order of the loans' indices,
// from `threads` threads; each loan's record is stored back as the call
// left it. The host's settings are a copy of `run`'s. When `trace` is given,
// the trace file's lines are written to its new version, those of each call
// together and in the order of the loans, whatever the number of threads.
// When `called` is given, the loans called are added to it as blocks of
// them are done, for a progress line. False, with a message, when the trace
// file or the rows cannot be kept.
//
// When `asked` is given, it gets which settings of the store the calls asked
// for and how many calls asked for each (prepared here, marked by each
// thread on its own, added up when the calls are done).
//
// When `handed` is given, the rows of each block go to it, with the loans'
// records as the calls left them, as soon as the block's calls are done;
// `rows` then holds none.
bool run_payroll(Run& run, dravo_procedure procedure, unsigned threads,
                 FileReplacement* trace, std::vector<refhost::QueuedRow>& rows,
                 std::string& error, std::atomic<size_t>* called = nullptr,
                 refhost::SettingsMarks* asked = nullptr, BlockRows* handed = nullptr);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_PAYROLL_RUN_H_
