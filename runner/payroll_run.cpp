#include "runner/payroll_run.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "refhost/reference_host.h"
#include "runner/worker_threads.h"

namespace dravo::runner {
namespace {

// Loans taken by a thread at a time: enough that threads rarely meet at
// the counter, few enough that the work spreads evenly.
constexpr size_t kBlockLoans = 256;

// Writes the trace lines of blocks of loans in the order of the blocks,
// whichever thread finished which block first. After a failed write the
// lines are dropped: the run fails, and the trace file stays as it was.
class TraceSequencer {
 public:
  TraceSequencer(FileReplacement* trace, size_t blocks)
      : trace_(trace), pending_(blocks), done_(blocks, false) {}

  void finished(size_t block, std::string lines) {
    std::lock_guard lock(mutex_);
    pending_[block] = std::move(lines);
    done_[block] = true;
    while (next_ < done_.size() && done_[next_]) {
      if (error_.empty()) trace_->write(pending_[next_].data(), pending_[next_].size(), error_);
      std::string().swap(pending_[next_]);
      ++next_;
    }
  }

  // Why a write failed, or empty.
  const std::string& error() const { return error_; }

 private:
  FileReplacement* trace_;
  std::string error_;
  std::mutex mutex_;
  std::vector<std::string> pending_;
  std::vector<bool> done_;
  size_t next_ = 0;
};

void copy_record(std::span<unsigned char> to, const unsigned char* from, size_t size) {
  std::memcpy(to.data(), from, std::min(size, to.size()));
}

// Buffers of the runner's own, handed to the calling thread for as long as
// it does the run's work, and the thread's earlier ones handed back after.
// A worker thread so makes no thread-local state whose clean-up the C
// library must register: an allocation there that fails aborts the process
// instead of the runner's clean exit for out of memory.
class WorkerBuffers {
 public:
  WorkerBuffers() : before_(refhost::use_thread_buffers(&buffers_)) {}
  ~WorkerBuffers() { refhost::use_thread_buffers(before_); }
  WorkerBuffers(const WorkerBuffers&) = delete;
  WorkerBuffers& operator=(const WorkerBuffers&) = delete;

 private:
  refhost::ThreadBuffers buffers_;
  refhost::ThreadBuffers* before_;
};

}  // namespace

void fill_call_buffers(const Run& run, const MspRecord& msp, const CmpRecord& cmp, double balance,
                       uint64_t call) noexcept {
  refhost::ThreadBuffers& buffers = refhost::thread_buffers();
  buffers.restore_sizes();
  copy_record(buffers.buffer(refhost::Record::MSP), msp.data(), msp.size());
  copy_record(buffers.buffer(refhost::Record::CMP), cmp.data(), cmp.size());
  copy_record(buffers.buffer(refhost::Record::CPR), run.cpr.data(), run.cpr.size());
  copy_record(buffers.buffer(refhost::Record::TNM), run.tnm.data(), run.tnm.size());
  buffers.set_balance(balance);
  buffers.set_call(call);
}

void store_msp(MspRecord& msp) noexcept {
  std::memcpy(msp.data(), refhost::thread_buffers().buffer(refhost::Record::MSP).data(), msp.size());
}

bool load_module(const std::string& path, dravo_procedure& procedure, std::string& error) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    error = why != nullptr ? why : "cannot be loaded";
    // The loader reports a copy of the name it had no memory for as a file
    // it cannot open: a module this process can read is then tried once
    // more, and failing so again, it is out of memory.
    if (error.find("cannot open shared object file") != std::string::npos &&
        ::access(path.c_str(), R_OK) == 0) {
      handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        why = dlerror();
        error = why != nullptr ? why : "cannot be loaded";
        if (error.find("cannot open shared object file") != std::string::npos) {
          throw std::bad_alloc();
        }
        return false;
      }
    } else {
      return false;
    }
  }
  procedure = reinterpret_cast<dravo_procedure>(dlsym(handle, DRAVO_PROCEDURE_NAME));
  if (procedure == nullptr) {
    error = path + ": the module exports no " DRAVO_PROCEDURE_NAME;
    return false;
  }
  return true;
}

LoanRows::LoanRows(std::vector<refhost::QueuedRow> rows, size_t loans)
    : rows_(std::move(rows)), order_(rows_.size()), first_(loans + 2, 0) {
  // A counting sort by loan: stable, so each loan keeps its rows' order.
  for (const refhost::QueuedRow& r : rows_) {
    if (r.call < loans) ++first_[r.call + 2];
  }
  for (size_t i = 2; i < first_.size(); ++i) first_[i] += first_[i - 1];
  for (size_t k = 0; k < rows_.size(); ++k) {
    const uint64_t call = rows_[k].call;
    if (call < loans) order_[first_[call + 1]++] = static_cast<uint32_t>(k);
  }
  first_.pop_back();
}

bool run_payroll(Run& run, dravo_procedure procedure, unsigned threads,
                 FileReplacement* trace, std::vector<refhost::QueuedRow>& rows,
                 std::string& error, std::atomic<size_t>* called,
                 refhost::SettingsMarks* asked, BlockRows* handed) {
  refhost::Host& host = refhost::host();
  host.reset();
  host.set_globals(run.ano, run.mes);
  host.settings() = run.settings;
  if (asked != nullptr) asked->prepare(host.settings());
  std::mutex asked_mutex;
  // At most three rows per call: the queue never grows under its lock.
  host.queue().reserve(run.loans.size() * 3, threads);
  // The trace lines are held by each thread and handed to the sequencer;
  // the host's trace file itself stays closed.
  const bool tracing = trace != nullptr;
  host.trace().hold_lines(tracing);

  const size_t blocks = (run.loans.size() + kBlockLoans - 1) / kBlockLoans;
  TraceSequencer sequencer(trace, tracing ? blocks : 0);
  std::atomic<size_t> next{0};
  std::atomic<bool> handing_failed{false};
  auto work = [&] {
    // Buffers of the runner's own for this thread's calls (and the lines
    // it holds), so that the thread makes none that the C library would
    // have to register the clean-up of.
    WorkerBuffers own;
    // This thread's marks of the settings its calls ask for, added to the
    // run's once its calls are done.
    refhost::SettingsMarks marks;
    if (asked != nullptr) {
      marks.prepare(host.settings());
      refhost::mark_settings_into(&marks);
    }
    for (;;) {
      const size_t block = next.fetch_add(1, std::memory_order_relaxed);
      if (block >= blocks) break;
      const size_t end = std::min(run.loans.size(), (block + 1) * kBlockLoans);
      for (size_t i = block * kBlockLoans; i < end; ++i) {
        Loan& loan = run.loans[i];
        fill_call_buffers(run, loan.msp, cmp_of(run, loan), loan.balance, i);
        marks.next_call();
        procedure();
        store_msp(loan.msp);
      }
      if (tracing) sequencer.finished(block, host.trace().take_held());
      if (handed != nullptr) {
        try {
          std::vector<refhost::QueuedRow> block_rows;
          block_rows.reserve((end - block * kBlockLoans) * 3);
          host.queue().take_this_threads(block_rows);
          handed->finished(block * kBlockLoans, end, std::move(block_rows));
        } catch (const std::bad_alloc&) {
          handing_failed.store(true);
        }
      }
      if (called != nullptr) called->fetch_add(end - block * kBlockLoans, std::memory_order_relaxed);
    }
    if (asked != nullptr) {
      refhost::mark_settings_into(nullptr);
      std::lock_guard lock(asked_mutex);
      asked->add(marks);
    }
  };
  const size_t workers = std::max<size_t>(1, std::min<size_t>(threads, blocks));
  if (workers == 1) {
    work();
  } else {
    run_on_threads(workers, [&](size_t) { work(); });
  }

  bool ok = true;
  if (tracing) {
    host.trace().hold_lines(false);
    // A line that could not be held (no memory for it) is reported here.
    std::string why;
    if (!host.trace().close(why) || !sequencer.error().empty()) {
      if (why == std::strerror(ENOMEM)) why = "out of memory";
      error = trace->name() + ": cannot be written: " + (why.empty() ? sequencer.error() : why);
      ok = false;
    }
  }
  if (host.queue().failed() || handing_failed.load()) {
    error = "out of memory for the rows of the result queue";
    ok = false;
  }
  rows = host.queue().drain();
  return ok;
}

}  // namespace dravo::runner
