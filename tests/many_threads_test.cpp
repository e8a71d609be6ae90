// DRAVO called from 16 threads at once through the reference host, for
// hundreds of thousands of loans, some with tracing on: every loan gets
// exactly the rows, record write-backs and trace lines it gets when called
// alone, none lost, doubled or taken from another loan, and the shared trace
// file holds every line whole.
//
// DRAVO_STRESS_SCALE (a real, default 1) scales the number of loans; the
// ThreadSanitizer build runs with a small one.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "dravo/dravo_host.h"
#include "refhost/reference_host.h"
#include "tests/module_harness.h"

namespace {

using dravo::testing::CallResult;
using dravo::testing::ModuleHarness;

constexpr int kThreads = 16;
constexpr int kLoansPerThreadAtFullScale = 20000;  // 320000 calls

int loan_count() {
  double scale = 1;
  if (const char* text = std::getenv("DRAVO_STRESS_SCALE")) scale = std::atof(text);
  const int count = static_cast<int>(kThreads * kLoansPerThreadAtFullScale * scale);
  return count < kThreads ? kThreads : count;
}

// Installment concepts: plain, with the installment-due check, traced, both.
constexpr const char* kInstallmentConcepts[] = {"K001", "KV01", "KT01", "KTV1"};
// Interest concepts: simple and effective-rate interest.
constexpr const char* kInterestConcepts[] = {"I001", "IA01"};

void set_up_host(ModuleHarness& h) {
  h.set_globals("2026", "02");
  h.set_concept("KV01", "Msp:VerificaPag", "S");
  h.set_concept("KT01", "Msp:DEBUG", "1");
  h.set_concept("KTV1", "Msp:DEBUG", "1");
  h.set_concept("KTV1", "Msp:VerificaPag", "S");
  h.set_concept("IA01", "MSP:TipInt", "A");
  h.set_concept("IA01", "MSP:NPer", "12");
}

// Loan `i`: its own codes and amounts, so that rows or lines of another
// loan never look right; one loan in eight is traced.
void fill_loan(ModuleHarness& h, int i) {
  char code[32];
  std::snprintf(code, sizeof code, "P%07d", i);
  h.msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, code);
  std::snprintf(code, sizeof code, "E%07d", i);
  h.msp.text(DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE, code);
  h.msp.date(DRAVO_MSP_F_Inicio, 2025, 1 + i % 12, 1 + i % 28);
  h.msp.real(DRAVO_MSP_ValorBase, 1000000 + 17.0 * (i % 5000));
  h.msp.whole(DRAVO_MSP_Amortizacion, i % 7 == 0 ? 15 : 30);
  h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, i % 3 == 0 ? "V" : "A");
  h.msp.real(DRAVO_MSP_I, 12 + (i % 40) * 0.5);
  h.msp.whole(DRAVO_MSP_Per_I, i % 5 == 0 ? 0 : 30);
  if (i % 11 == 0) {
    h.msp.date(DRAVO_MSP_F_Ult_Dscto, 0, 0, 0);  // written back by the call
  } else if (i % 6 == 1) {
    h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 2, 1 + i % 28);  // due only when 15 days
  } else {
    h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 1, 1 + i % 31);
  }
  if (i % 13 == 0) {
    h.msp.date(DRAVO_MSP_F_Ult_Int, 0, 0, 0);
  } else if (i % 10 == 1) {
    h.msp.date(DRAVO_MSP_F_Ult_Int, 2026, 2, 1 + i % 28);  // no interest due
  } else {
    h.msp.date(DRAVO_MSP_F_Ult_Int, 2026, 1, 1 + i % 31);
  }
  h.msp.real(DRAVO_MSP_Cuota, 50000 + i);
  h.msp.real(DRAVO_MSP_PorcCargo, i % 4 == 0 ? 0 : 1.25);
  h.msp.text(DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, i % 2 == 0 ? "J" : "");
  const int installment = i % 8 == 3 ? 2 + i / 8 % 2 : i % 2;
  h.cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, kInstallmentConcepts[installment]);
  h.cmp.text(DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, kInterestConcepts[i / 2 % 2]);
  h.cmp.text(DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, "A001");
  h.cpr.date(DRAVO_CPR_F_Ini, 2026, 2, 1);
  h.cpr.date(DRAVO_CPR_F_Fin, 2026, 2, 28);
  h.tnm.real(DRAVO_TNM_MaxDias, 30);
  h.tnm.real(DRAVO_TNM_Factor, 1);
  h.tnm.real(DRAVO_TNM_Divisor, 30);
  h.balance = 400000 + 3.0 * i;
}

// Runs `work(harness, first, step)` on kThreads threads, each with its own
// copy of the harness, thread t taking loans t, t + kThreads, ...
void on_threads(const ModuleHarness& base,
                const std::function<void(ModuleHarness&, int, int)>& work) {
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&base, &work, t] {
      ModuleHarness h = base;
      work(h, t, kThreads);
    });
  }
  for (std::thread& thread : threads) thread.join();
}

size_t hash_of(std::string_view line) { return std::hash<std::string_view>()(line); }

TEST(ManyThreads, EveryLoanGetsExactlyItsOwnRowsAndTraceLines) {
  const int loans = loan_count();
  ModuleHarness base;
  set_up_host(base);

  // Each loan called alone, one after the other: what it must get.
  std::vector<CallResult> expected(static_cast<size_t>(loans));
  std::unordered_map<size_t, long> expected_lines;  // hash of a line: its count
  long traced_loans = 0;
  {
    ModuleHarness h = base;
    for (int i = 0; i < loans; ++i) {
      fill_loan(h, i);
      CallResult& e = expected[static_cast<size_t>(i)];
      e = h.call();
      for (const std::string& line : e.trace) ++expected_lines[hash_of(line)];
      traced_loans += e.trace.empty() ? 0 : 1;
      e.trace.clear();  // lines are checked in the file below
    }
  }
  ASSERT_GT(traced_loans, loans / 16);

  // All loans again from kThreads threads at once, tracing to one file.
  // A name of this process's own: test runs of other builds may share the
  // temporary folder.
  const std::string trace_path =
      ::testing::TempDir() + "dravo_many_threads_trace." + std::to_string(getpid()) + ".txt";
  std::remove(trace_path.c_str());
  std::string error;
  ASSERT_TRUE(dravo::refhost::host().trace().open(trace_path, error)) << error;

  std::atomic<long> mismatches{0};
  std::atomic<long> first_mismatch{-1};
  on_threads(base, [&](ModuleHarness& h, int first, int step) {
    for (int i = first; i < loans; i += step) {
      fill_loan(h, i);
      const CallResult got = h.call();
      const CallResult& want = expected[static_cast<size_t>(i)];
      if (got.rows != want.rows || got.msp.bytes != want.msp.bytes) {
        ++mismatches;
        long none = -1;
        first_mismatch.compare_exchange_strong(none, i);
      }
    }
  });
  ASSERT_TRUE(dravo::refhost::host().trace().close(error)) << error;
  EXPECT_EQ(mismatches.load(), 0) << "first loan with other rows or writes: "
                                  << first_mismatch.load();
  EXPECT_TRUE(dravo::refhost::host().queue().drain().empty()) << "rows of no call";

  // Every line of the file is one the loans wrote alone, each as often.
  std::ifstream file(trace_path, std::ios::binary);
  ASSERT_TRUE(file.is_open());
  std::string line;
  long unexpected = 0;
  std::string first_unexpected;
  while (std::getline(file, line)) {
    auto it = expected_lines.find(hash_of(line));
    if (it == expected_lines.end() || it->second == 0) {
      if (unexpected++ == 0) first_unexpected = line;
      continue;
    }
    --it->second;
  }
  EXPECT_EQ(unexpected, 0) << "a line no loan wrote alone: " << first_unexpected;
  long missing = 0;
  for (const auto& [hash, count] : expected_lines) missing += count;
  EXPECT_EQ(missing, 0) << "lines lost";
  std::remove(trace_path.c_str());
}

}  // namespace
