// Simple interest by days, driven through the loaded module: the due test
// with the February rule, the last day capped by TNM:MaxDias, the calendar
// and 30/360 bases (the code compared as stored), the installment taken off
// the balance for interest in arrears, the empty interest fields filled in
// the loan record, and the line written when interest is not due.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// Interest by days on a balance of 100000 with an installment of 20000.
class ByDaysTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_loan(h, {.ano = "2025", .mes = "02", .pag_interes = "A", .inicio = {2024, 6, 1},
                  .cuota = 20000, .cpto_i = "I001", .balance = 100000});
    h.set_system("MSP:TpCalcInt", "D");
  }

  ModuleHarness h;
};

constexpr Day kFeb1{2025, 2, 1}, kFeb28{2025, 2, 28}, kJan31{2025, 1, 31};

// Each case changes what it is about from a loan on the commercial basis
// whose interest was charged up to 31 January every 30 days, in the period
// of February 2025 (a limit of 30 days), at 36 % paid in advance, on a
// balance of 100000.
struct ByDaysCase {
  const char* name;
  const char* calendario = "";    // MSP:TpCalendario
  Day charged_up_to = kJan31;     // MSP:F_Ult_Int
  int per_i = 30;                 // MSP:Per_I
  Day ini = kFeb1, fin = kFeb28;  // CPR
  double max_dias = 30;           // TNM:MaxDias
  double rate = 36;               // MSP:I
  const char* pag_interes = "A";  // MSP:Pag_Interes
  double balance = 100000;
  double resta_saldo = 0;         // CMP:RestaSaldo
  double interest = 0;            // worked by hand; 0: no interest row
};

class ByDays : public ByDaysTest, public ::testing::WithParamInterface<ByDaysCase> {};

// Expected amounts by hand: balance x rate / 100 / year basis x days.
TEST_P(ByDays, ChargesTheRateForTheDaysOfThePeriod) {
  const ByDaysCase& c = GetParam();
  h.msp.text(DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, c.calendario);
  set_interest_charged(h, c.charged_up_to, c.per_i);
  set_period(h, c.ini, c.fin);
  h.tnm.real(DRAVO_TNM_MaxDias, c.max_dias);
  h.msp.real(DRAVO_MSP_I, c.rate);
  h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, c.pag_interes);
  h.balance = c.balance;
  h.cmp.real(DRAVO_CMP_RestaSaldo, c.resta_saldo);
  CallResult result = h.call();

  // The method never changes the installment.
  Rows expected = {{"K001", 20000}};
  if (c.interest != 0) expected.insert(expected.begin(), {"I001", c.interest});
  EXPECT_EQ(rows_of(result), expected);
  // Fields that are set stay as they were.
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), c.per_i);
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Int), h.msp.get_date(DRAVO_MSP_F_Ult_Int));
}

INSTANTIATE_TEST_SUITE_P(
    InterestByDays, ByDays,
    ::testing::Values(
        // 31 January + 30 = 2 March = 28 February + 2: due. 30/360 from
        // 31 January to 28 February: 30 - 3 = 27 days; 36 % / 360 x 27 = 2.7 %.
        ByDaysCase{.name = "commercial_end_of_january", .interest = 2700},
        // Calendar days: 28; 36.5 % / 365 x 28 = 2.8 %.
        ByDaysCase{.name = "calendar_end_of_january", .calendario = "J", .rate = 36.5,
                   .interest = 2800},
        // "j" is not "J" here: 27 days over 360, as on the commercial basis.
        ByDaysCase{.name = "lower_case_j_is_commercial", .calendario = "j", .interest = 2700},
        ByDaysCase{.name = "calendar_code_with_trailing_blank", .calendario = "J ", .rate = 36.5,
                   .interest = 2800},
        ByDaysCase{.name = "not_due_on_27_february", .fin = {2025, 2, 27}},
        // Leap year: 31 January + 29 = 29 February, due; 29 calendar days
        // over 366: 36.6 % / 366 x 29 = 2.9 %.
        ByDaysCase{.name = "calendar_leap_year", .calendario = "J", .charged_up_to = {2024, 1, 31},
                   .per_i = 29, .ini = {2024, 2, 1}, .fin = {2024, 2, 29}, .rate = 36.6,
                   .interest = 2900},
        // 30/360 from 31 January to 29 February: 30 - 2 = 28 days.
        ByDaysCase{.name = "commercial_leap_year", .charged_up_to = {2024, 1, 31}, .per_i = 29,
                   .ini = {2024, 2, 1}, .fin = {2024, 2, 29}, .interest = 2800},
        // The year of the period's end gives the basis: 365 days in 2025,
        // 30 calendar days from 15 December 2024 to 14 January 2025.
        ByDaysCase{.name = "year_of_the_period_end", .calendario = "J",
                   .charged_up_to = {2024, 12, 15}, .ini = {2024, 12, 15}, .fin = {2025, 1, 14},
                   .max_dias = 31, .rate = 36.5, .interest = 3000},
        // A 31-day March capped at 30 days ends interest on 30 March:
        // 30 calendar days from 28 February.
        ByDaysCase{.name = "capped_at_max_dias", .calendario = "J", .charged_up_to = {2025, 2, 28},
                   .ini = {2025, 3, 1}, .fin = {2025, 3, 31}, .rate = 36.5, .interest = 3000},
        ByDaysCase{.name = "max_dias_above_the_period", .calendario = "J",
                   .charged_up_to = {2025, 2, 28}, .ini = {2025, 3, 1}, .fin = {2025, 3, 31},
                   .max_dias = 31, .rate = 36.5, .interest = 3100},
        // 15.9 truncates to 15 days: interest runs to 15 March.
        ByDaysCase{.name = "max_dias_truncated", .calendario = "J", .charged_up_to = {2025, 2, 28},
                   .per_i = 15, .ini = {2025, 3, 1}, .fin = {2025, 3, 16}, .max_dias = 15.9,
                   .rate = 36.5, .interest = 1500},
        // Capped on 30/360: 28 February to 30 March counts 30 + 2 = 32 days.
        ByDaysCase{.name = "capped_commercial", .charged_up_to = {2025, 2, 28}, .ini = {2025, 3, 1},
                   .fin = {2025, 3, 31}, .interest = 3200},
        // In arrears: 2.7 % of 100000 - 20000.
        ByDaysCase{.name = "arrears_take_the_installment_off", .pag_interes = "V",
                   .interest = 2160},
        ByDaysCase{.name = "arrears_installment_above_the_balance", .pag_interes = "V",
                   .balance = 10000},
        ByDaysCase{.name = "resta_saldo_comes_off_the_balance", .balance = 101000,
                   .resta_saldo = 1000, .interest = 2700},
        // 100000.4 - 0.9 = 99999.5 rounds to 100000. From 28 January, 30 days
        // on 30/360 at 1200 % / 360: a rate of 100 % shows the balance itself.
        ByDaysCase{.name = "balance_rounded_half_away_from_zero", .charged_up_to = {2025, 1, 28},
                   .rate = 1200, .balance = 100000.4, .resta_saldo = 0.9, .interest = 100000},
        ByDaysCase{.name = "negative_balance", .balance = -100000},
        ByDaysCase{.name = "negative_rate", .rate = -36},
        // A rate near the largest real overflows the amount: no row may hold it.
        ByDaysCase{.name = "infinite_interest", .rate = 1e308}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ByDaysTest, EmptyFieldsAreFilledBeforeTheDueTest) {
  // Interest from the loan's start, 31 January; the period's 28 days as
  // the interest period: 31 January + 28 = 28 February, due, 27 days on
  // 30/360: 2.7 %.
  h.msp.date(DRAVO_MSP_F_Inicio, 2025, 1, 31);
  h.msp.real(DRAVO_MSP_I, 36);
  set_period(h, kFeb1, kFeb28);
  CallResult result = h.call();
  EXPECT_EQ(rows_of(result), (Rows{{"I001", 2700}, {"K001", 20000}}));
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Int), "2025-01-31");
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), 28);
}

TEST_F(ByDaysTest, EmptyInterestPeriodTakesTheCappedDays) {
  h.msp.date(DRAVO_MSP_F_Ult_Int, 2025, 2, 28);
  set_period(h, {2025, 3, 1}, {2025, 3, 31});
  EXPECT_EQ(h.call().msp.get_whole(DRAVO_MSP_Per_I), 30);
}

// A day limit below the smallest whole number saturates there.
TEST_F(ByDaysTest, HugeNegativeDayLimitSaturates) {
  h.msp.date(DRAVO_MSP_F_Ult_Int, 2025, 1, 31);
  h.msp.real(DRAVO_MSP_I, 36);
  h.tnm.real(DRAVO_TNM_MaxDias, -1e300);
  set_period(h, kFeb1, kFeb28);
  CallResult result = h.call();
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 20000}}));
}

TEST_F(ByDaysTest, NotDueWritesOneLineWithTheFilledFields) {
  h.set_concept("I001", "MSP:Debug", "1");
  h.msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, "P0001  ");
  h.msp.date(DRAVO_MSP_F_Inicio, 2025, 2, 10);
  h.msp.real(DRAVO_MSP_I, 36);
  set_period(h, kFeb1, {2025, 2, 27});  // 27 days: 10 February + 27 = 9 March
  CallResult result = h.call();
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                "Prestamo P0001 empleado E0001 Intereses No Generados  MSP:F_Ult_Int 10.02.2025"
                " + MSP:Per_I 27 Mayor que CPR:F_Fin 27.02.2025 +  DiasExc# 0",
            }));
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 20000}}));
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Int), "2025-02-10");
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), 27);
}

TEST_F(ByDaysTest, NotDueLineShowsTheFebruaryDays) {
  h.set_concept("I001", "MSP:Debug", "1");
  h.msp.date(DRAVO_MSP_F_Ult_Int, 2024, 2, 1);
  h.msp.whole(DRAVO_MSP_Per_I, 30);  // 2 March 2024, one day past 29 February + 1
  set_period(h, {2024, 2, 1}, {2024, 2, 29});
  EXPECT_EQ(h.call().trace,
            (std::vector<std::string>{
                "Prestamo P0001 empleado E0001 Intereses No Generados  MSP:F_Ult_Int 01.02.2024"
                " + MSP:Per_I 30 Mayor que CPR:F_Fin 29.02.2024 +  DiasExc# 1",
            }));
}

TEST_F(ByDaysTest, DueWritesNoLine) {
  h.set_concept("I001", "MSP:Debug", "1");
  h.msp.date(DRAVO_MSP_F_Ult_Int, 2025, 1, 31);
  h.msp.whole(DRAVO_MSP_Per_I, 30);
  h.msp.real(DRAVO_MSP_I, 36);
  set_period(h, kFeb1, kFeb28);
  CallResult result = h.call();
  EXPECT_TRUE(result.trace.empty());
  EXPECT_EQ(rows_of(result), (Rows{{"I001", 2700}, {"K001", 20000}}));
}

}  // namespace
}  // namespace dravo::testing
