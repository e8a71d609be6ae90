// The normal interest method, driven through the loaded module: simple
// interest over a 360-day or calendar year (the code compared as stored,
// the days never recomputed on 30/360), the periodic rate equivalent to an
// effective rate ("A": WINT to 8 decimals, LOC:NPER 2 when not positive),
// the installment limited to balance plus interest, the adjustment for
// interest in arrears ("V"), and the method's trace lines.
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// A real as the trace writes it: the shortest digits that read back, plain.
std::string plain(double value) {
  char text[400];
  auto written = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  return std::string(text, written.ptr);
}

// Interest charged up to 28 February 2025 with a 30-day period, and a March
// period capped at 30 days: interest is due and runs 30 calendar days to
// 30 March (on the 30/360 basis the same dates would count 32).
class NormalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_loan(h, {.ano = "2025", .mes = "03", .pag_interes = "A", .cuota = 20000, .cpto_i = "I001",
                  .balance = 100000});
    dates({2025, 2, 28}, 30, {2025, 3, 1}, {2025, 3, 31});
  }

  void dates(Day charged_up_to, int per_i, Day ini, Day fin) {
    set_interest_charged(h, charged_up_to, per_i);
    set_period(h, ini, fin);
  }

  ModuleHarness h;
};

struct NormalCase {
  const char* name;
  const char* calendario;
  const char* tip_int;  // nullptr: never set
  const char* nper;     // nullptr: never set
  double rate;          // MSP:I
  const char* pag_interes;
  double balance;
  double cuota;
  double interest;      // 0: no interest row
  double installment;   // 0: no installment row
};

class Normal : public NormalTest, public ::testing::WithParamInterface<NormalCase> {};

TEST_P(Normal, ChargesInterestAndLimitsTheInstallment) {
  const NormalCase& c = GetParam();
  h.msp.text(DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, c.calendario);
  if (c.tip_int != nullptr) h.set_concept("I001", "MSP:TipInt", c.tip_int);
  if (c.nper != nullptr) h.set_concept("I001", "MSP:NPer", c.nper);
  h.msp.real(DRAVO_MSP_I, c.rate);
  h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, c.pag_interes);
  h.balance = c.balance;
  h.msp.real(DRAVO_MSP_Cuota, c.cuota);
  Rows expected;
  if (c.interest != 0) expected.push_back({"I001", c.interest});
  if (c.installment != 0) expected.push_back({"K001", c.installment});
  EXPECT_EQ(rows_of(h.call()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    InterestNormal, Normal,
    ::testing::Values(
        // 36 % / 360 x 30 = 3 % of 100000. Recounting the days on 30/360
        // (32) would give 3200.
        NormalCase{"commercial_year_calendar_days", "", nullptr, nullptr, 36, "A", 100000, 20000,
                   3000, 20000},
        // 36.5 % / 365 x 30 = 3 %.
        NormalCase{"calendar_year", "J", nullptr, nullptr, 36.5, "A", 100000, 20000, 3000,
                   20000},
        // "j" is not "J" here: 36.5 % / 360 x 30 = 3.0417 %, 3041.67.
        NormalCase{"lower_case_j_is_a_360_day_year", "j", nullptr, nullptr, 36.5, "A", 100000,
                   20000, 3042, 20000},
        NormalCase{"simple_rate_type_n", "", "N", "12", 36, "A", 100000, 20000, 3000, 20000},
        // Effective 12 % over 12 periods: 1.12 ^ (1/12) - 1 = 0.0094888 of
        // 100000 is 948.88; the days do not enter.
        NormalCase{"effective_rate", "", "A", "12", 12, "A", 100000, 20000, 949, 20000},
        NormalCase{"effective_rate_lower_case", "", "a", "12", 12, "A", 100000, 20000, 949,
                   20000},
        NormalCase{"effective_rate_type_cut_to_one_character", "", "Anual", "12", 12, "A", 100000,
                   20000, 949, 20000},
        // LOC:NPER not positive becomes 2: 1.12 ^ (1/2) - 1 = 0.0583005.
        NormalCase{"periods_zero", "", "A", "0", 12, "A", 100000, 20000, 5830, 20000},
        NormalCase{"periods_negative", "", "A", "-4", 12, "A", 100000, 20000, 5830, 20000},
        NormalCase{"periods_never_set", "", "A", nullptr, 12, "A", 100000, 20000, 5830, 20000},
        // WINT keeps 8 decimals: 12.0000004 % is 0.12, so 12 % of 10^9, not
        // 120000004.
        NormalCase{"effective_rate_to_8_decimals", "", "A", "1", 12.0000004, "A", 1e9, 20000,
                   120000000, 20000},
        // 60 % / 360 x 30 = 5 % of 100 is 5: the installment of 300 is
        // limited to 105.
        NormalCase{"installment_limited", "", nullptr, nullptr, 60, "A", 100, 300, 5, 105},
        // 12 % / 360 x 30 = 1 % of 1000 is 10; in arrears the capital part
        // 110 - 10 = 100 carries 1: 10 - 1 = 9.
        NormalCase{"arrears", "", nullptr, nullptr, 12, "V", 1000, 110, 9, 110},
        // Capital part 150 at 1 % is 1.5, rounded half away from zero: 8.
        NormalCase{"arrears_half_rounds_up", "", nullptr, nullptr, 12, "V", 1000, 160, 8, 160},
        // Limited to 105, the capital part 100 carries the whole 5.
        NormalCase{"arrears_after_the_limit", "", nullptr, nullptr, 60, "V", 100, 300, 0, 105},
        // Effective rate in arrears: 949 on 100000, installment limited to
        // 100949, whose capital part 100000 carries the same 949.
        NormalCase{"arrears_effective_rate", "", "A", "12", 12, "V", 100000, 120000, 0, 100949},
        // No installment to share the interest with: nothing to adjust.
        NormalCase{"arrears_without_installment", "", nullptr, nullptr, 36, "V", 100000, 0, 3000,
                   0},
        // Nothing owed: no interest, the installment limited to 0.
        NormalCase{"zero_balance", "", nullptr, nullptr, 36, "A", 0, 300, 0, 0},
        NormalCase{"negative_balance", "", nullptr, nullptr, 36, "A", -500, 300, 0, 0},
        // A rate near the largest real overflows: no infinite row.
        NormalCase{"infinite_interest", "", nullptr, nullptr, 1e308, "A", 100000, 20000, 0,
                   20000}),
    [](const auto& p) { return std::string(p.param.name); });

struct SaldoCase {
  const char* name;
  double balance;
  double resta_saldo;
  double installment;  // 0: no row
};

class RoundedBalance : public NormalTest, public ::testing::WithParamInterface<SaldoCase> {};

// At 0 % an installment of 10^9 is limited to the rounded balance itself.
TEST_P(RoundedBalance, LimitsTheInstallment) {
  h.msp.real(DRAVO_MSP_Cuota, 1e9);
  h.balance = GetParam().balance;
  h.cmp.real(DRAVO_CMP_RestaSaldo, GetParam().resta_saldo);
  Rows expected;
  if (GetParam().installment != 0) expected.push_back({"K001", GetParam().installment});
  EXPECT_EQ(rows_of(h.call()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    InterestNormal, RoundedBalance,
    ::testing::Values(SaldoCase{"half_rounds_up", 2.5, 0, 3},
                      SaldoCase{"below_half_rounds_down", 2.4, 0, 2},
                      SaldoCase{"larger_half", 1234.5, 0, 1235},
                      // Just below 4.5, but 4.5 in 15 significant digits.
                      SaldoCase{"half_in_fifteen_digits", 4.499999999999999, 0, 5},
                      SaldoCase{"under_half_a_unit", 0.4999, 0, 0},
                      // 100000.4 - 0.9 = 99999.5.
                      SaldoCase{"resta_saldo_then_rounded", 100000.4, 0.9, 100000},
                      SaldoCase{"resta_saldo_above_the_balance", 100, 200, 0}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(NormalTest, LeapYearCalendarBasisHas366Days) {
  // 29 February 2024 + 30 = 30 March; 30 days at 36.6 % / 366 = 3 %.
  dates({2024, 2, 29}, 30, {2024, 3, 1}, {2024, 3, 31});
  h.msp.text(DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, "J");
  h.msp.real(DRAVO_MSP_I, 36.6);
  EXPECT_EQ(rows_of(h.call()), (Rows{{"I001", 3000}, {"K001", 20000}}));
}

TEST_F(NormalTest, InterestPeriodLimitsTheDays) {
  // Charged up to 15 February: 43 days to 30 March, but MSP:Per_I 10 is
  // fewer: 36 % / 360 x 10 = 1 %.
  dates({2025, 2, 15}, 10, {2025, 3, 1}, {2025, 3, 31});
  h.msp.real(DRAVO_MSP_I, 36);
  EXPECT_EQ(rows_of(h.call()), (Rows{{"I001", 1000}, {"K001", 20000}}));
}

// The method's lines with the interest concept's trace on and the module's
// off: the days of the period first, then the method's three lines.
TEST_F(NormalTest, TraceLinesOfTheSimpleRate) {
  h.set_concept("I001", "MSP:Debug", "1");
  h.msp.real(DRAVO_MSP_I, 36);
  CallResult result = h.call();
  const std::string rate = plain(36.0 / 100 / 360 * 30);  // "0.03"
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                " --------verificaper MSP:Per_I 30 DiaPrd# 31 -----------------------------",
                "Prestamo P0001 empleado E0001 Saldo 0 MSP:F_Ult_Int 28.02.2025 + MSP:Per_I 30"
                " +  DiasExc# 0 MSP:Per_I 30 DiaPrd# 30",
                " DiaInt$ 30 MSP:F_Ult_Int 28.02.2025 CPR:F_Ini 01.03.2025 CPR:F_Fin 31.03.2025"
                " DiaPrd# 30",
                " NUEVO DiaInt$ 30 MSP:F_Ult_Int 28.02.2025 FchFnlInt$ 30.03.2025",
                " SALDO 100000 DIAS ANO 360 MSP:I 36 DiaAno$ 360 DiaInt$ 30",
                " SALDO 100000 PrcInt$ " + rate + " LOC:NPER 0 WINT 0 CuotaK$ 20000",
                " VlrInt$ 3000 CuotaK$ 20000 VlrInt$ 3000 PrcInt$ " + rate,
            }));
  EXPECT_EQ(rate, "0.03");
}

// Both switches on, effective rate, in arrears: the line that follows the
// module's switch shows the limited installment before the adjustment, the
// last line the adjusted interest.
TEST_F(NormalTest, TraceLinesOfTheEffectiveRateInArrears) {
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.set_concept("I001", "MSP:Debug", "1");
  h.set_concept("I001", "MSP:TipInt", "A");
  h.set_concept("I001", "MSP:NPer", "12");
  h.msp.real(DRAVO_MSP_I, 12);
  h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, "V");
  h.msp.text(DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, "J");
  h.msp.real(DRAVO_MSP_Cuota, 120000);
  CallResult result = h.call();
  const std::string rate = plain(std::pow(1 + 0.12, 1 / 12.0) - 1);
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 120000 Ano 2025 Mes 03"
                " Msp:VerificaPag",
                " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N LOC:TIPINT A"
                " LOC:NPER 12",
                " --------verificaper MSP:Per_I 30 DiaPrd# 31 -----------------------------",
                "Prestamo P0001 empleado E0001 Saldo 0 MSP:F_Ult_Int 28.02.2025 + MSP:Per_I 30"
                " +  DiasExc# 0 MSP:Per_I 30 DiaPrd# 30",
                " DiaInt$ 30 MSP:F_Ult_Int 28.02.2025 CPR:F_Ini 01.03.2025 CPR:F_Fin 31.03.2025"
                " DiaPrd# 30",
                " NUEVO DiaInt$ 30 MSP:F_Ult_Int 28.02.2025 FchFnlInt$ 30.03.2025",
                " SALDO 100000 DIAS ANO 365 MSP:I 12 DiaAno$ 365 DiaInt$ 30",
                " SALDO 100000 PrcInt$ " + rate + " LOC:NPER 12 WINT 0.12 CuotaK$ 120000",
                " CuotaK$ 100949 VlrInt$ 949 PrcInt$ " + rate + " MSP:Pag_Interes V",
                " VlrInt$ 0 CuotaK$ 100949 VlrInt$ 0 PrcInt$ " + rate,
            }));
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 100949}}));
}

TEST_F(NormalTest, TraceShowsWintToEightDecimalsAndPeriodsReplaced) {
  h.set_concept("I001", "MSP:Debug", "1");
  h.set_concept("I001", "MSP:TipInt", "A");
  h.set_concept("I001", "MSP:NPer", "0");
  h.msp.real(DRAVO_MSP_I, 12.345678915);  // / 100 = 0.12345678915 -> 0.12345679
  CallResult result = h.call();
  const double rate = std::pow(1 + 0.12345679, 1 / 2.0) - 1;
  ASSERT_EQ(result.trace.size(), 7u);
  EXPECT_EQ(result.trace[5],
            " SALDO 100000 PrcInt$ " + plain(rate) + " LOC:NPER 2 WINT 0.12345679 CuotaK$ 20000");
  // 1.12345679 ^ (1/2) - 1 = 0.0599324 of 100000 is 5993.24.
  EXPECT_EQ(rows_of(result), (Rows{{"I001", 5993}, {"K001", 20000}}));
}

}  // namespace
}  // namespace dravo::testing
