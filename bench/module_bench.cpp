// Benchmarks of DRAVO as a payroll host runs it: the built module loaded with
// dlopen() and called through its one export, against the reference host in
// this process.
//
//   calls/trace_off, calls/trace_on
//       DRAVO per call over the loan mix (bench/loan_mix.h), and in the same
//       benchmark, pass for pass, the floor: the host calls that those calls
//       made (recorded from them, bench/host_calls.h), made again without the
//       module. Counters: dravo_ns and floor_ns per call, their ratio, and
//       heap allocations per call of DRAVO. Trace on writes to a file.
//       Also pass for pass: the same calls with the host's bookkeeping of
//       the settings asked for on (per-thread marks, as dravo-run keeps
//       them): marked_ns, and marks_cost, marked_ns / dravo_ns - 1; the
//       heap allocations per call count these calls too.
//   calls/lean_off
//       the same, trace off, with the module bound to the lean host
//       (bench/lean_host.h) instead of the reference host.
//   threads/mix/N
//       the mix from N threads at once (trace off); calls per second.
//   threads/run/N
//       the loans of a generated payroll run (--run FILE) from N threads:
//       the calls that dravo-run makes for that run.
//   helpers/...
//       the shared helpers alone (bench/helpers_bench.cpp).
//
// After the benchmarks a summary gives each ratio against its target, from
// the medians of the repetitions; --summary FILE also writes it as
// key=value lines for scripts/bench.sh.
//
// Options of its own, before Google Benchmark's: --run=FILE (the generated
// run), --summary=FILE, --trace-file=FILE (where trace_on writes; default
// dravo-bench-trace.rru in the current folder), --threads=LIST (the thread
// counts, default 1,2,4,8 and the number of cores), --instructions=PASSES
// (no benchmark: see count_instructions).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <valgrind/callgrind.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/allocation_counter.h"
#include "bench/host_calls.h"
#include "bench/lean_host.h"
#include "bench/loan_mix.h"
#include "bench/worker_pool.h"
#include "refhost/reference_host.h"
#include "runner/run_file.h"

namespace dravo::bench {
namespace {

using Clock = std::chrono::steady_clock;
using testing::allocations_counted;
using testing::thread_allocations;

// Passes over the mix per iteration of calls/*, alternately DRAVO and floor:
// long enough that reading the clock costs nothing, short enough that both
// see the same machine.
constexpr size_t kPasses = 64;
// Calls per worker per batch in threads/*: a few milliseconds, so that
// starting and joining a batch is a small part of it.
constexpr size_t kBatchCalls = 8192;
// The trace file is emptied every this many iterations of calls/trace_on.
constexpr int64_t kTraceTruncateEvery = 16;

struct Globals {
  dravo_procedure procedure = nullptr;
  Mix mix_off;
  Mix mix_on;
  std::vector<Script> floor_off;
  std::vector<Script> floor_on;
  std::vector<Script> floor_lean;
  std::unique_ptr<Recorder> recorder;
  std::string trace_path = "dravo-bench-trace.rru";
  std::unique_ptr<runner::Run> run;
  std::unique_ptr<WorkerPool> pool;
};
Globals g;

dravo_procedure load_module(const char* path) {
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) throw std::runtime_error(std::string("cannot load the module: ") + dlerror());
  auto procedure = reinterpret_cast<dravo_procedure>(dlsym(handle, DRAVO_PROCEDURE_NAME));
  if (procedure == nullptr) throw std::runtime_error("the module exports no DRAVO");
  return procedure;
}

// The calling thread's record buffers, found once.
struct ThreadRecords {
  refhost::ThreadBuffers* buffers;
  unsigned char* msp;
  unsigned char* cmp;
  unsigned char* cpr;
  unsigned char* tnm;
};

ThreadRecords thread_records() {
  refhost::ThreadBuffers& b = refhost::thread_buffers();
  b.restore_sizes();
  return {&b, b.buffer(refhost::Record::MSP).data(), b.buffer(refhost::Record::CMP).data(),
          b.buffer(refhost::Record::CPR).data(), b.buffer(refhost::Record::TNM).data()};
}

// What the host does before each call: every record filled afresh (the
// module writes back into the loan record), the loan's balance, the call.
inline void fill(const ThreadRecords& t, const MixLoan& loan, uint64_t call) noexcept {
  std::memcpy(t.msp, loan.msp.data(), loan.msp.size());
  std::memcpy(t.cmp, loan.cmp.data(), loan.cmp.size());
  std::memcpy(t.cpr, loan.cpr.data(), loan.cpr.size());
  std::memcpy(t.tnm, loan.tnm.data(), loan.tnm.size());
  t.buffers->set_balance(loan.balance);
  t.buffers->set_call(call);
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void reopen_trace() {
  std::string error;
  refhost::host().trace().discard();
  if (::truncate(g.trace_path.c_str(), 0) != 0 && errno != ENOENT) {
    throw std::runtime_error(g.trace_path + ": cannot be emptied");
  }
  if (!refhost::host().trace().open(g.trace_path, error)) {
    throw std::runtime_error(g.trace_path + ": " + error);
  }
}

// ---------------------------------------------------------------------------
// The floor: each loan's host calls, recorded from a call of DRAVO.
// ---------------------------------------------------------------------------

std::vector<Script> record_host_calls(const Mix& mix) {
  std::vector<Script> scripts(mix.loans.size());
  SettingsSwitch settings(mix);
  const ThreadRecords t = thread_records();
  for (size_t i = 0; i < mix.loans.size(); ++i) {
    settings.install(mix.loans[i].group);
    fill(t, mix.loans[i], i);
    g.recorder->start(scripts[i]);
    g.procedure();
    g.recorder->stop();
  }
  refhost::host().queue().clear();
  return scripts;
}

// The lean host's side of the same: its settings and records.
inline void lean_install(const Mix& mix, int group) noexcept {
  lean::use_settings(&mix.lean_settings[static_cast<size_t>(group)]);
}

inline void lean_fill(lean::Buffers& b, const MixLoan& loan) noexcept {
  std::memcpy(b.msp, loan.msp.data(), loan.msp.size());
  std::memcpy(b.cmp, loan.cmp.data(), loan.cmp.size());
  std::memcpy(b.cpr, loan.cpr.data(), loan.cpr.size());
  std::memcpy(b.tnm, loan.tnm.data(), loan.tnm.size());
  b.balance = loan.balance;
}

// The host calls of the mix with the module bound to the lean host. They
// must be those made with the reference host, call for call and argument
// for argument: both hosts answer alike, or the lean floor would be the
// floor of other calls.
std::vector<Script> record_lean_host_calls(const Mix& mix, const std::vector<Script>& expected) {
  std::vector<Script> scripts(mix.loans.size());
  lean::Buffers& b = lean::buffers();
  lean::set_globals("2026", "02");
  g.recorder->bind(lean::functions());
  for (size_t i = 0; i < mix.loans.size(); ++i) {
    lean_install(mix, mix.loans[i].group);
    lean_fill(b, mix.loans[i]);
    g.recorder->start(scripts[i]);
    g.procedure();
    g.recorder->stop();
  }
  g.recorder->bind(process_host());
  lean::clear_rows();
  for (size_t i = 0; i < scripts.size(); ++i) {
    const std::vector<HostCall>& got = scripts[i].calls();
    const std::vector<HostCall>& want = expected[i].calls();
    bool same = got.size() == want.size();
    for (size_t k = 0; same && k < got.size(); ++k) {
      const HostCall& x = got[k];
      const HostCall& y = want[k];
      same = x.function == y.function && x.flag1 == y.flag1 && x.flag2 == y.flag2 &&
             x.serial == y.serial && x.days == y.days && x.valor == y.valor;
      for (size_t j = 0; same && j < x.text.size(); ++j) {
        same = (x.text[j] == nullptr) == (y.text[j] == nullptr) &&
               (x.text[j] == nullptr || std::strcmp(x.text[j], y.text[j]) == 0);
      }
    }
    if (!same) {
      throw std::runtime_error(std::string("the lean host leads the module to other host calls "
                                           "than the reference host for the loan mix's \"") +
                               mix.loans[i].path + "\"");
    }
  }
  return scripts;
}

bool any_line(const Script& s, const char* piece) {
  for (const HostCall& c : s.calls()) {
    if (c.function == HostFunction::RRU_ADD && c.rru != nullptr &&
        std::string_view(reinterpret_cast<const char*>(c.rru), DRAVO_RRU_RECORD_SIZE).find(piece) !=
            std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool any_row(const Script& s, const char* code) {
  for (const HostCall& c : s.calls()) {
    if (c.function == HostFunction::GLO_TAB_N_ADD && std::strcmp(c.text[0], code) == 0) return true;
  }
  return false;
}

// The mix must take every path: shown by the host calls and trace lines of
// its traced calls.
void check_paths(const Mix& mix, const std::vector<Script>& traced) {
  struct Path {
    const char* what;
    bool (*taken)(const MixLoan&, const Script&);
  };
  static const Path paths[] = {
      {"installment due", [](const MixLoan&, const Script& s) { return any_line(s, " DiasP$ "); }},
      {"installment not due",
       [](const MixLoan&, const Script& s) { return any_line(s, "Cuota No Generada"); }},
      {"due date on commercial days",
       [](const MixLoan&, const Script& s) { return s.count(HostFunction::O_FCHCOMERCIAL) > 0; }},
      {"normal method, interest due",
       [](const MixLoan& l, const Script& s) { return l.group == 0 && any_line(s, " NUEVO DiaInt$ "); }},
      {"normal method, interest not due",
       [](const MixLoan&, const Script& s) { return s.count_setting("MSPDEBUGINT") > 0; }},
      {"effective rate", [](const MixLoan&, const Script& s) { return any_line(s, " WINT 0."); }},
      {"normal method, in arrears",
       [](const MixLoan&, const Script& s) { return any_line(s, " MSP:Pag_Interes V"); }},
      {"interest by days, due",
       [](const MixLoan& l, const Script& s) {
         return l.group == 1 && (any_row(s, "I001") || any_row(s, "I002"));
       }},
      {"interest by days, not due",
       [](const MixLoan& l, const Script& s) {
         return l.group == 1 && any_line(s, "Intereses No Generados");
       }},
      {"installment row",
       [](const MixLoan&, const Script& s) { return any_row(s, "K001") || any_row(s, "K002"); }},
      {"additional charge", [](const MixLoan&, const Script& s) { return any_row(s, "A001"); }},
  };
  std::string missing;
  for (const Path& p : paths) {
    bool taken = false;
    for (size_t i = 0; i < mix.loans.size() && !taken; ++i) taken = p.taken(mix.loans[i], traced[i]);
    if (!taken) missing += std::string(missing.empty() ? "" : ", ") + p.what;
  }
  if (!missing.empty()) throw std::runtime_error("the loan mix misses: " + missing);
}

// ---------------------------------------------------------------------------
// calls/*: DRAVO and its floor, pass for pass.
// ---------------------------------------------------------------------------

void bm_calls(benchmark::State& state, bool trace) {
  const Mix& mix = trace ? g.mix_on : g.mix_off;
  const std::vector<Script>& floor = trace ? g.floor_on : g.floor_off;
  refhost::Host& host = refhost::host();
  SettingsSwitch settings(mix);
  if (trace) {
    reopen_trace();
  } else {
    host.trace().discard();
  }
  host.queue().clear();
  host.queue().reserve(kPasses * mix.loans.size() * 3 + 16, 1);
  const ThreadRecords t = thread_records();
  const size_t n = mix.loans.size();

  // The marks of each group's settings, prepared before the calls as the
  // runner prepares them before its calls.
  std::array<refhost::SettingsMarks, kGroups> marks;
  for (int group = 0; group < kGroups; ++group) marks[group].prepare(mix.settings[group]);
  auto dravo_passes = [&] {
    for (size_t p = 0; p < kPasses; ++p) {
      for (size_t i = 0; i < n; ++i) {
        settings.install(mix.loans[i].group);
        fill(t, mix.loans[i], i);
        g.procedure();
      }
    }
  };
  auto marked_passes = [&] {
    for (size_t p = 0; p < kPasses; ++p) {
      int bound = -1;
      for (size_t i = 0; i < n; ++i) {
        const int group = mix.loans[i].group;
        settings.install(group);
        if (group != bound) {
          refhost::mark_settings_into(&marks[group]);
          bound = group;
        }
        marks[group].next_call();
        fill(t, mix.loans[i], i);
        g.procedure();
      }
    }
    refhost::mark_settings_into(nullptr);
  };
  auto floor_passes = [&] {
    for (size_t p = 0; p < kPasses; ++p) {
      for (size_t i = 0; i < n; ++i) {
        settings.install(mix.loans[i].group);
        fill(t, mix.loans[i], i);
        floor[i].play();
      }
    }
  };
  auto timed = [&](auto passes, double& total, uint64_t& allocated) {
    const uint64_t a0 = thread_allocations();
    const Clock::time_point t0 = Clock::now();
    passes();
    const double taken = seconds(Clock::now() - t0);
    allocated += thread_allocations() - a0;
    total += taken;
    host.queue().clear();  // each set of passes appends to an empty queue
    return taken;
  };

  double dravo_s = 0;
  double floor_s = 0;
  double marked_s = 0;
  uint64_t allocations = 0;
  uint64_t floor_allocations = 0;
  int64_t iterations = 0;
  for (auto _ : state) {
    // The passes with the marks and without take turns at coming first, so
    // that neither gains from its place; the floor's come after both.
    double taken = 0;
    if (iterations % 2 == 0) {
      taken = timed(dravo_passes, dravo_s, allocations);
      timed(marked_passes, marked_s, allocations);
    } else {
      timed(marked_passes, marked_s, allocations);
      taken = timed(dravo_passes, dravo_s, allocations);
    }
    timed(floor_passes, floor_s, floor_allocations);
    state.SetIterationTime(taken);
    ++iterations;
    if (trace && iterations % kTraceTruncateEvery == 0) reopen_trace();
  }
  const double calls = static_cast<double>(state.iterations()) * kPasses * static_cast<double>(n);
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["dravo_ns"] = dravo_s * 1e9 / calls;
  state.counters["floor_ns"] = floor_s * 1e9 / calls;
  state.counters["ratio"] = dravo_s / floor_s;
  state.counters["marked_ns"] = marked_s * 1e9 / calls;
  state.counters["marks_cost"] = marked_s / dravo_s - 1;
  state.counters["allocs_per_call"] =
      allocations_counted() ? static_cast<double>(allocations) / (2 * calls) : -1;
  host.trace().discard();
  host.queue().clear();
}

// The same against the lean host, trace off.
void bm_calls_lean(benchmark::State& state) {
  const Mix& mix = g.mix_off;
  lean::Buffers& b = lean::buffers();
  const size_t n = mix.loans.size();
  g.recorder->bind(lean::functions());
  lean::clear_rows();
  double dravo_s = 0;
  double floor_s = 0;
  for (auto _ : state) {
    const Clock::time_point t0 = Clock::now();
    for (size_t p = 0; p < kPasses; ++p) {
      for (size_t i = 0; i < n; ++i) {
        lean_install(mix, mix.loans[i].group);
        lean_fill(b, mix.loans[i]);
        g.procedure();
      }
    }
    const Clock::time_point t1 = Clock::now();
    for (size_t p = 0; p < kPasses; ++p) {
      for (size_t i = 0; i < n; ++i) {
        lean_install(mix, mix.loans[i].group);
        lean_fill(b, mix.loans[i]);
        g.floor_lean[i].play(lean::functions());
      }
    }
    const Clock::time_point t2 = Clock::now();
    dravo_s += seconds(t1 - t0);
    floor_s += seconds(t2 - t1);
    state.SetIterationTime(seconds(t1 - t0));
    lean::clear_rows();
  }
  g.recorder->bind(process_host());
  const double calls = static_cast<double>(state.iterations()) * kPasses * static_cast<double>(n);
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["dravo_ns"] = dravo_s * 1e9 / calls;
  state.counters["floor_ns"] = floor_s * 1e9 / calls;
  state.counters["ratio"] = dravo_s / floor_s;
}

// ---------------------------------------------------------------------------
// Instructions per call, for callgrind.
// ---------------------------------------------------------------------------

// Four phases of `passes` passes over the mix, trace off: DRAVO against the
// reference host, that host's floor, DRAVO against the lean host, the lean
// floor. After each, callgrind is told to write its counts (dumps named
// after the phases; outside callgrind this does nothing). Callgrind is to
// count only within DRAVO and Script::play (scripts/bench.sh gives it
// --collect-atstart=no and --toggle-collect for both), so that filling the
// records between calls is left out.
void count_instructions(size_t passes) {
  const Mix& mix = g.mix_off;
  refhost::Host& host = refhost::host();
  SettingsSwitch settings(mix);
  host.trace().discard();
  const size_t n = mix.loans.size();
  host.queue().clear();
  host.queue().reserve(passes * n * 3 + 16, 1);
  const ThreadRecords t = thread_records();
  lean::Buffers& b = lean::buffers();

  auto refhost_pass = [&](bool module) {
    for (size_t i = 0; i < n; ++i) {
      settings.install(mix.loans[i].group);
      fill(t, mix.loans[i], i);
      if (module) {
        g.procedure();
      } else {
        g.floor_off[i].play();
      }
    }
  };
  auto lean_pass = [&](bool module) {
    for (size_t i = 0; i < n; ++i) {
      lean_install(mix, mix.loans[i].group);
      lean_fill(b, mix.loans[i]);
      if (module) {
        g.procedure();
      } else {
        g.floor_lean[i].play(lean::functions());
      }
    }
  };
  // One pass of each beforehand, so that no first-time cost is counted.
  refhost_pass(true);
  refhost_pass(false);
  g.recorder->bind(lean::functions());
  lean_pass(true);
  lean_pass(false);
  g.recorder->bind(process_host());
  host.queue().clear();
  lean::clear_rows();
  CALLGRIND_DUMP_STATS_AT("setup");

  for (size_t p = 0; p < passes; ++p) refhost_pass(true);
  CALLGRIND_DUMP_STATS_AT("module_refhost");
  for (size_t p = 0; p < passes; ++p) refhost_pass(false);
  CALLGRIND_DUMP_STATS_AT("floor_refhost");
  g.recorder->bind(lean::functions());
  for (size_t p = 0; p < passes; ++p) {
    lean_pass(true);
    lean::clear_rows();
  }
  CALLGRIND_DUMP_STATS_AT("module_lean");
  for (size_t p = 0; p < passes; ++p) {
    lean_pass(false);
    lean::clear_rows();
  }
  CALLGRIND_DUMP_STATS_AT("floor_lean");
  g.recorder->bind(process_host());
  host.queue().clear();
  std::printf("calls per phase: %zu\n", passes * n);
}

// ---------------------------------------------------------------------------
// threads/*: calls from N threads at once.
// ---------------------------------------------------------------------------

// One batch: worker w makes kBatchCalls calls over its share of the loans.
struct Batch {
  // The loans, as the host fills the records from them.
  const MixLoan* mix = nullptr;
  const runner::Run* run = nullptr;
  size_t begin = 0;  // the loans this batch takes, shared out among workers
  size_t end = 0;
  unsigned workers = 1;
  std::vector<size_t> cursor;  // each worker's next loan, kept between batches
  std::vector<uint64_t> allocations;
  std::vector<double> cpu_seconds;  // each worker's processor time in its batches

  void start(unsigned n, size_t first, size_t last) {
    workers = n;
    begin = first;
    end = last;
    cursor.assign(n, 0);
    allocations.assign(n, 0);
    cpu_seconds.assign(n, 0);
  }
};

// The calling thread's processor time: a worker that waits for a lock or a
// cache line spends it, one that another process holds off does not.
double thread_cpu_seconds() noexcept {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void mix_batch(void* context, unsigned w) {
  Batch& b = *static_cast<Batch*>(context);
  const ThreadRecords t = thread_records();
  const uint64_t a0 = thread_allocations();
  const double cpu0 = thread_cpu_seconds();
  const size_t count = b.end - b.begin;
  size_t k = b.cursor[w];
  for (size_t c = 0; c < kBatchCalls; ++c) {
    // Workers start at different loans, so that they do not call in step.
    const size_t i = b.begin + (k + w) % count;
    fill(t, b.mix[i], i);
    g.procedure();
    ++k;
  }
  b.cursor[w] = k;
  b.allocations[w] += thread_allocations() - a0;
  b.cpu_seconds[w] += thread_cpu_seconds() - cpu0;
}

void run_batch(void* context, unsigned w) {
  Batch& b = *static_cast<Batch*>(context);
  const runner::Run& run = *b.run;
  const ThreadRecords t = thread_records();
  const uint64_t a0 = thread_allocations();
  const double cpu0 = thread_cpu_seconds();
  // Worker w takes the w-th share of the run's loans, round and round.
  const size_t first = b.begin + (b.end - b.begin) * w / b.workers;
  const size_t last = b.begin + (b.end - b.begin) * (w + 1) / b.workers;
  size_t i = first + b.cursor[w];
  for (size_t c = 0; c < kBatchCalls; ++c) {
    const runner::Loan& loan = run.loans[i];
    std::memcpy(t.msp, loan.msp.data(), loan.msp.size());
    const runner::CmpRecord& cmp =
        loan.cmp >= 0 ? run.loan_cmps[static_cast<size_t>(loan.cmp)] : run.cmp;
    std::memcpy(t.cmp, cmp.data(), cmp.size());
    std::memcpy(t.cpr, run.cpr.data(), run.cpr.size());
    std::memcpy(t.tnm, run.tnm.data(), run.tnm.size());
    t.buffers->set_balance(loan.balance);
    t.buffers->set_call(i);
    g.procedure();
    if (++i == last) i = first;
  }
  b.cursor[w] = i - first;
  b.allocations[w] += thread_allocations() - a0;
  b.cpu_seconds[w] += thread_cpu_seconds() - cpu0;
}

void finish_threads(benchmark::State& state, const Batch& b, int64_t batches_per_iteration) {
  const double calls = static_cast<double>(state.iterations()) *
                       static_cast<double>(batches_per_iteration) * b.workers * kBatchCalls;
  uint64_t allocations = 0;
  for (uint64_t a : b.allocations) allocations += a;
  double cpu = 0;
  for (double c : b.cpu_seconds) cpu += c;
  state.SetItemsProcessed(static_cast<int64_t>(calls));
  state.counters["threads"] = b.workers;
  state.counters["cpu_ns_per_call"] = cpu * 1e9 / calls;
  state.counters["allocs_per_call"] =
      allocations_counted() ? static_cast<double>(allocations) / calls : -1;
  refhost::host().queue().clear();
}

void bm_threads_mix(benchmark::State& state, unsigned workers) {
  const Mix& mix = g.mix_off;
  refhost::Host& host = refhost::host();
  SettingsSwitch settings(mix);
  host.trace().discard();
  host.queue().clear();
  host.queue().reserve(size_t{kBatchCalls} * 3 * workers + 64, workers);
  Batch b;
  b.mix = mix.loans.data();
  // The interest method is shared by every thread: all workers call one
  // group's loans, then the other's.
  auto both_groups = [&] {
    for (int group = 0; group < kGroups; ++group) {
      settings.install(group);
      b.begin = mix.group_begin(group);
      b.end = mix.group_end(group);
      g.pool->run(workers, mix_batch, &b);
      host.queue().clear();
    }
  };
  b.start(workers, 0, 0);
  both_groups();  // every worker's buffers and part of the queue in place
  b.start(workers, 0, 0);
  for (auto _ : state) both_groups();
  finish_threads(state, b, kGroups);
}

void bm_threads_run(benchmark::State& state, unsigned workers) {
  const runner::Run& run = *g.run;
  refhost::Host& host = refhost::host();
  host.settings() = run.settings;
  host.set_globals(run.ano, run.mes);
  host.trace().discard();
  host.queue().clear();
  host.queue().reserve(size_t{kBatchCalls} * 3 * workers + 64, workers);
  Batch b;
  b.run = &run;
  b.start(workers, 0, run.loans.size());
  g.pool->run(workers, run_batch, &b);
  host.queue().clear();
  b.start(workers, 0, run.loans.size());
  for (auto _ : state) {
    g.pool->run(workers, run_batch, &b);
    host.queue().clear();
  }
  finish_threads(state, b, 1);
  host.set_globals("2026", "02");
}

// ---------------------------------------------------------------------------
// The summary: medians of the repetitions, ratios against their targets.
// ---------------------------------------------------------------------------

struct Figures {
  double real_ns = 0;         // real time per iteration
  double items_per_second = 0;
  std::map<std::string, double> counters;
};

// Shows and keeps, of each benchmark, its median over the repetitions (or its
// one run).
class CollectingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& r : runs) {
      if (r.error_occurred) {
        shown.push_back(r);
        continue;
      }
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!median && !single) continue;
      shown.push_back(r);
      Figures f;
      f.real_ns = r.GetAdjustedRealTime();
      for (const auto& [name, counter] : r.counters) {
        if (name == "items_per_second") {
          f.items_per_second = counter.value;
        } else {
          f.counters[name] = counter.value;
        }
      }
      figures_[r.run_name.function_name] = f;
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }
  const Figures* find(const std::string& name) const {
    auto it = figures_.find(name);
    return it == figures_.end() ? nullptr : &it->second;
  }

 private:
  std::map<std::string, Figures> figures_;
};

struct Summary {
  std::vector<std::pair<std::string, double>> values;
  std::string text;

  void value(const std::string& key, double v) { values.emplace_back(key, v); }
  void line(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    text += buffer;
    text += '\n';
  }
};

const char* verdict(bool met) { return met ? "met" : "NOT MET"; }

void summarize(const CollectingReporter& r, const std::vector<unsigned>& thread_counts,
               const std::string& summary_path) {
  Summary s;
  s.line("\nSummary (medians of the repetitions)");
  for (const char* name : {"calls/trace_off", "calls/trace_on"}) {
    const Figures* f = r.find(name);
    if (f == nullptr) continue;
    const bool off = std::strcmp(name, "calls/trace_off") == 0;
    const double ratio = f->counters.at("ratio");
    const double allocs = f->counters.at("allocs_per_call");
    if (off) {
      s.line("  DRAVO per call, trace off: %.1f ns; floor %.1f ns; ratio %.2f (target <= 1.5: %s)",
             f->counters.at("dravo_ns"), f->counters.at("floor_ns"), ratio, verdict(ratio <= 1.5));
    } else {
      s.line("  DRAVO per call, trace on (to a file): %.1f ns; floor %.1f ns; ratio %.2f",
             f->counters.at("dravo_ns"), f->counters.at("floor_ns"), ratio);
    }
    const double marks_cost = f->counters.at("marks_cost");
    s.line("  the same calls with the settings marks: %.1f ns; cost %+.1f%% (target <= 3%%: %s)",
           f->counters.at("marked_ns"), 100 * marks_cost, verdict(marks_cost <= 0.03));
    s.line("  heap allocations per call, trace %s: %g (target 0: %s)", off ? "off" : "on", allocs,
           verdict(allocs == 0));
    const std::string key = off ? "trace_off" : "trace_on";
    s.value("dravo_ns_" + key, f->counters.at("dravo_ns"));
    s.value("floor_ns_" + key, f->counters.at("floor_ns"));
    s.value("ratio_" + key, ratio);
    s.value("marked_ns_" + key, f->counters.at("marked_ns"));
    s.value("marks_cost_" + key, marks_cost);
    s.value("allocs_per_call_" + key, allocs);
  }
  if (const Figures* f = r.find("calls/lean_off")) {
    s.line("  DRAVO per call against the lean host, trace off: %.1f ns; lean floor %.1f ns; "
           "ratio %.2f",
           f->counters.at("dravo_ns"), f->counters.at("floor_ns"), f->counters.at("ratio"));
    s.value("dravo_ns_lean_off", f->counters.at("dravo_ns"));
    s.value("floor_ns_lean_off", f->counters.at("floor_ns"));
    s.value("ratio_lean_off", f->counters.at("ratio"));
  }
  for (const auto& [family, short_name] : {std::pair{"threads/mix/", "mix"}, {"threads/run/", "run"}}) {
    const Figures* one = r.find(std::string(family) + "1");
    if (one == nullptr) continue;
    s.line("  %s: one thread %.0f calls/s (%.1f ns per call)", family, one->items_per_second,
           1e9 / one->items_per_second);
    for (unsigned n : thread_counts) {
      const Figures* f = r.find(std::string(family) + std::to_string(n));
      if (f == nullptr) continue;
      const double scaling = f->items_per_second / (n * one->items_per_second);
      s.line("    %2u threads: %.0f calls/s, %.2f x N times one thread's (target >= 0.8: %s); "
             "processor time per call %.0f ns",
             n, f->items_per_second, scaling, verdict(scaling >= 0.8),
             f->counters.at("cpu_ns_per_call"));
      const std::string key = std::string(short_name) + "_" + std::to_string(n);
      s.value("calls_per_s_" + key, f->items_per_second);
      s.value("scaling_" + key, scaling);
      s.value("allocs_per_call_" + key, f->counters.at("allocs_per_call"));
      s.value("cpu_ns_per_call_" + key, f->counters.at("cpu_ns_per_call"));
    }
  }
  std::fputs(s.text.c_str(), stdout);
  if (!summary_path.empty()) {
    std::ofstream out(summary_path);
    for (const auto& [key, v] : s.values) out << key << '=' << v << '\n';
    if (g.run) out << "run_loans=" << g.run->loans.size() << '\n';
    if (!out) std::fprintf(stderr, "%s: cannot be written\n", summary_path.c_str());
  }
}

std::vector<unsigned> parse_thread_counts(const std::string& list) {
  std::vector<unsigned> counts;
  size_t at = 0;
  while (at < list.size()) {
    const size_t comma = std::min(list.find(',', at), list.size());
    counts.push_back(static_cast<unsigned>(std::stoul(list.substr(at, comma - at))));
    at = comma + 1;
  }
  return counts;
}

int run_main(int argc, char** argv) {
  std::string run_path;
  std::string summary_path;
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<unsigned> thread_counts = {1, 2, 4, 8, cores};
  size_t instruction_passes = 0;
  // Our own options come out of argv; the rest is Google Benchmark's.
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](const char* flag) -> const char* {
      const size_t n = std::strlen(flag);
      return arg.compare(0, n, flag) == 0 ? argv[i] + n : nullptr;
    };
    if (const char* v = value("--run=")) {
      run_path = v;
    } else if (const char* v2 = value("--summary=")) {
      summary_path = v2;
    } else if (const char* v3 = value("--trace-file=")) {
      g.trace_path = v3;
    } else if (const char* v4 = value("--threads=")) {
      thread_counts = parse_thread_counts(v4);
    } else if (const char* v5 = value("--instructions=")) {
      instruction_passes = std::stoul(v5);
    } else {
      rest.push_back(argv[i]);
    }
  }
  std::sort(thread_counts.begin(), thread_counts.end());
  thread_counts.erase(std::unique(thread_counts.begin(), thread_counts.end()), thread_counts.end());
  thread_counts.erase(std::remove(thread_counts.begin(), thread_counts.end(), 0u), thread_counts.end());
  if (thread_counts.empty() || thread_counts.front() != 1) thread_counts.insert(thread_counts.begin(), 1);

  g.procedure = load_module(DRAVO_MODULE_PATH);
  refhost::host().reset();
  refhost::host().set_globals("2026", "02");
  g.mix_off = make_mix(false);
  g.mix_on = make_mix(true);
  g.recorder = std::make_unique<Recorder>(
      reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(g.procedure)));
  g.floor_off = record_host_calls(g.mix_off);
  g.floor_on = record_host_calls(g.mix_on);
  check_paths(g.mix_on, g.floor_on);
  g.floor_lean = record_lean_host_calls(g.mix_off, g.floor_off);
  size_t host_calls = 0;
  for (const Script& s : g.floor_off) host_calls += s.calls().size();
  std::printf("loan mix: %zu loans, %.1f host calls per call of DRAVO with the trace off\n",
              g.mix_off.loans.size(),
              static_cast<double>(host_calls) / static_cast<double>(g.mix_off.loans.size()));

  if (instruction_passes > 0) {
    count_instructions(instruction_passes);
    return 0;
  }

  if (!run_path.empty()) {
    g.run = std::make_unique<runner::Run>();
    runner::InputError bad;
    if (!runner::read_run(run_path, cores, *g.run, bad)) {
      std::fprintf(stderr, "%s: %s%s%s\n", run_path.c_str(), bad.place.c_str(),
                   bad.place.empty() ? "" : ": ", bad.what.c_str());
      return 2;
    }
    std::printf("run: %s, %zu loans\n", run_path.c_str(), g.run->loans.size());
  }
  g.pool = std::make_unique<WorkerPool>(thread_counts.back());

  benchmark::RegisterBenchmark("calls/trace_off", bm_calls, false)->UseManualTime();
  benchmark::RegisterBenchmark("calls/trace_on", bm_calls, true)->UseManualTime();
  benchmark::RegisterBenchmark("calls/lean_off", bm_calls_lean)->UseManualTime();
  for (unsigned n : thread_counts) {
    benchmark::RegisterBenchmark(("threads/mix/" + std::to_string(n)).c_str(), bm_threads_mix, n)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
  if (g.run) {
    for (unsigned n : thread_counts) {
      benchmark::RegisterBenchmark(("threads/run/" + std::to_string(n)).c_str(), bm_threads_run, n)
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }

  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 2;
  CollectingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  summarize(reporter, thread_counts, summary_path);
  benchmark::Shutdown();
  g.pool.reset();
  return 0;
}

}  // namespace
}  // namespace dravo::bench

int main(int argc, char** argv) {
  try {
    return dravo::bench::run_main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "dravo_bench: %s\n", e.what());
    return 1;
  }
}
