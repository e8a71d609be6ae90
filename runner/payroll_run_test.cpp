// run_payroll handing each block's rows over as soon as its calls are done:
// every loan in exactly one block, each block's rows those of its loans in
// the order appended, the same rows as without handing, with any threads.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "dravo/dravo_host.h"
#include "runner/payroll_run.h"

namespace {

// A stand-in for the module: as many rows as the loan's balance says (0 to
// 3), each with an amount that tells loan and row apart.
void three_rows_at_most() {
  const double balance = O_SLDMSP("", "", 0, 0);
  const int rows = static_cast<int>(balance) % 4;
  for (int k = 0; k < rows; ++k) GLO_TAB_N_ADD(k == 0 ? "A" : "BB", balance * 10 + k);
}

struct Handed final : dravo::runner::BlockRows {
  std::mutex mutex;
  std::vector<int> blocks_of;  // per loan: how many blocks held it
  std::vector<std::vector<double>> rows_of;
  void finished(size_t first, size_t end, std::vector<dravo::refhost::QueuedRow> rows) override {
    std::lock_guard lock(mutex);
    for (size_t i = first; i < end; ++i) ++blocks_of[i];
    for (const dravo::refhost::QueuedRow& row : rows) {
      ASSERT_GE(row.call, first);
      ASSERT_LT(row.call, end);
      rows_of[row.call].push_back(row.Valor);
    }
  }
};

TEST(PayrollRun, HandsEveryBlocksRowsOverOnceWithAnyThreads) {
  dravo::runner::Run run;
  run.ano = std::string("2026");
  run.mes = std::string("02");
  constexpr size_t kLoans = 2000;  // blocks of 256: the last one short
  for (size_t i = 0; i < kLoans; ++i) run.loans.emplace_back().balance = static_cast<double>(i);
  std::vector<dravo::refhost::QueuedRow> queued;
  std::string error;
  ASSERT_TRUE(dravo::runner::run_payroll(run, three_rows_at_most, 1, nullptr, queued, error));
  const dravo::runner::LoanRows want(std::move(queued), kLoans);
  ASSERT_EQ(want.count(3), 3u);  // the stand-in gives rows
  for (unsigned threads : {1u, 3u, 8u}) {
    Handed handed;
    handed.blocks_of.assign(kLoans, 0);
    handed.rows_of.assign(kLoans, {});
    ASSERT_TRUE(dravo::runner::run_payroll(run, three_rows_at_most, threads, nullptr, queued,
                                           error, nullptr, nullptr, &handed))
        << error;
    EXPECT_TRUE(queued.empty());
    for (size_t i = 0; i < kLoans; ++i) {
      ASSERT_EQ(handed.blocks_of[i], 1) << "loan " << i << ", " << threads << " threads";
      std::vector<double> expected;
      for (size_t k = 0; k < want.count(i); ++k) expected.push_back(want.row(i, k).Valor);
      ASSERT_EQ(handed.rows_of[i], expected) << "loan " << i << ", " << threads << " threads";
    }
  }
}

}  // namespace
