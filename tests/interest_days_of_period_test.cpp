// The period check of the normal interest method, driven through the loaded
// module: whether interest falls due in the period (February rule), the days
// of the period capped by TNM:MaxDias, the empty interest fields filled, the
// interest days up to the capped period end, its "verificaper" trace lines,
// and the host's "MSPDEBUGINT" switch taking over when nothing is due.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// The normal method at 0 % on a balance of 100 under an installment of
// 300: when interest is due the installment is limited to 100, when it is
// not the method stops and the installment stays 300. The interest
// concept's trace is on.
class DaysOfPeriodTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_loan(h, {.ano = "2025", .mes = "03", .pag_interes = "A", .inicio = {2024, 6, 1},
                  .cuota = 300, .cpto_i = "I001", .balance = 100});
  }

  // A year 0 leaves MSP:F_Ult_Int empty.
  void loan(Day charged_up_to, int per_i, Day ini, Day fin) {
    set_interest_charged(h, charged_up_to, per_i);
    set_period(h, ini, fin);
  }

  ModuleHarness h;
};

// The first two lines, written whether or not interest is due.
std::vector<std::string> opening_lines(int per_i_before, int days, const std::string& charged,
                                       int per_i, int dias_exc, int dia_prd) {
  return {
      " --------verificaper MSP:Per_I " + std::to_string(per_i_before) + " DiaPrd# " +
          std::to_string(days) + " -----------------------------",
      "Prestamo P0001 empleado E0001 Saldo 0 MSP:F_Ult_Int " + charged + " + MSP:Per_I " +
          std::to_string(per_i) + " +  DiasExc# " + std::to_string(dias_exc) + " MSP:Per_I " +
          std::to_string(per_i) + " DiaPrd# " + std::to_string(dia_prd),
  };
}

struct DueCase {
  const char* name;
  Day charged_up_to;  // year 0: empty, taken as MSP:F_Inicio
  Day inicio;
  int per_i;
  Day ini, fin;
  // Expected, by hand.
  int days;       // period days before the cap
  int dia_prd;    // after the cap
  int per_i_after;
  int dias_exc;
  Day fch_fnl_int;
  int dia_int;    // FchFnlInt$ - MSP:F_Ult_Int
};

class DueInterestDays : public DaysOfPeriodTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DueInterestDays, CountCalendarDaysToTheCappedPeriodEnd) {
  const DueCase& c = GetParam();
  h.set_concept("I001", "MSP:Debug", "1");
  h.msp.date(DRAVO_MSP_F_Inicio, c.inicio.y, c.inicio.m, c.inicio.d);
  loan(c.charged_up_to, c.per_i, c.ini, c.fin);
  CallResult result = h.call();

  const Day charged = c.charged_up_to.y != 0 ? c.charged_up_to : c.inicio;
  std::vector<std::string> expected =
      opening_lines(c.per_i, c.days, dotted(charged), c.per_i_after, c.dias_exc, c.dia_prd);
  // DiaInt$ as the normal method preset it: MSP:Per_I before it was filled.
  expected.push_back(" DiaInt$ " + std::to_string(c.per_i) + " MSP:F_Ult_Int " + dotted(charged) +
                     " CPR:F_Ini " + dotted(c.ini) + " CPR:F_Fin " + dotted(c.fin) + " DiaPrd# " +
                     std::to_string(c.dia_prd));
  expected.push_back(" NUEVO DiaInt$ " + std::to_string(c.dia_int) + " MSP:F_Ult_Int " +
                     dotted(charged) + " FchFnlInt$ " + dotted(c.fch_fnl_int));
  // The normal method's own lines; its days are the smaller of MSP:Per_I
  // and the days counted here.
  const int days = c.per_i_after < c.dia_int ? c.per_i_after : c.dia_int;
  expected.push_back(" SALDO 100 DIAS ANO 360 MSP:I 0 DiaAno$ 360 DiaInt$ " +
                     std::to_string(days));
  expected.push_back(" SALDO 100 PrcInt$ 0 LOC:NPER 0 WINT 0 CuotaK$ 300");
  expected.push_back(" VlrInt$ 0 CuotaK$ 100 VlrInt$ 0 PrcInt$ 0");
  EXPECT_EQ(result.trace, expected);

  EXPECT_EQ(rows_of(result), (Rows{{"K001", 100}}));
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), c.per_i_after);
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Int), dashed(charged));
}

INSTANTIATE_TEST_SUITE_P(
    InterestDaysOfPeriod, DueInterestDays,
    ::testing::Values(
        // 31 January + 30 = 2 March = 28 February + 2.
        DueCase{"due_on_the_stretched_28_february", {2025, 1, 31}, {2024, 6, 1}, 30, {2025, 2, 1},
                {2025, 2, 28}, 28, 28, 30, 2, {2025, 2, 28}, 28},
        // 1 March 2024 = 29 February + 1.
        DueCase{"leap_year_29_february", {2024, 1, 31}, {2024, 6, 1}, 30, {2024, 2, 1},
                {2024, 2, 29}, 29, 29, 30, 1, {2024, 2, 29}, 29},
        // 28 February 2024 + 2 = 1 March: 30 January + 30 = 29 February is due.
        DueCase{"leap_year_28_february", {2024, 1, 30}, {2024, 6, 1}, 30, {2024, 2, 1},
                {2024, 2, 28}, 28, 28, 30, 2, {2024, 2, 28}, 29},
        // 31 days capped at 30: interest runs to 30 March.
        DueCase{"march_capped_at_30_days", {2025, 2, 28}, {2024, 6, 1}, 30, {2025, 3, 1},
                {2025, 3, 31}, 31, 30, 30, 0, {2025, 3, 30}, 30},
        // An interest period of 0 takes the capped 30 days: 1 March + 30 =
        // 31 March, due; 29 days to 30 March.
        DueCase{"empty_interest_period", {2025, 3, 1}, {2024, 6, 1}, 0, {2025, 3, 1},
                {2025, 3, 31}, 31, 30, 30, 0, {2025, 3, 30}, 29},
        DueCase{"empty_date_taken_as_the_loan_start", {0, 0, 0}, {2025, 1, 31}, 30, {2025, 2, 1},
                {2025, 2, 28}, 28, 28, 30, 2, {2025, 2, 28}, 28},
        // Interest charged up to long before: MSP:Per_I 10 limits the 43 days.
        DueCase{"interest_period_below_the_days", {2025, 2, 15}, {2024, 6, 1}, 10, {2025, 3, 1},
                {2025, 3, 31}, 31, 30, 10, 0, {2025, 3, 30}, 43}),
    [](const auto& p) { return std::string(p.param.name); });

struct NotDueCase {
  const char* name;
  const char* interest_debug;  // the interest concept's "MSP:Debug"; nullptr: never set
  const char* debug_int;       // the host's "MSPDEBUGINT"; nullptr: never set
  bool opening_lines;
  bool not_due_line;
};

class NotDue : public DaysOfPeriodTest, public ::testing::WithParamInterface<NotDueCase> {};

// 31 January + 30 = 2 March, past 27 February, which is not stretched.
TEST_P(NotDue, StopsTheMethodAndLetsMspDebugIntDecideTheLastLine) {
  const NotDueCase& c = GetParam();
  if (c.interest_debug != nullptr) h.set_concept("I001", "MSP:Debug", c.interest_debug);
  if (c.debug_int != nullptr) h.set_system("MSPDEBUGINT", c.debug_int);
  loan({2025, 1, 31}, 30, {2025, 2, 1}, {2025, 2, 27});
  CallResult result = h.call();

  std::vector<std::string> expected;
  if (c.opening_lines) expected = opening_lines(30, 27, "31.01.2025", 30, 0, 27);
  if (c.not_due_line) {
    expected.push_back(
        "Prestamo P0001 empleado E0001 Intereses No Generados  MSP:F_Ult_Int 31.01.2025"
        " + MSP:Per_I 30 Mayor que CPR:F_Fin 27.02.2025 +  DiasExc# 0");
  }
  EXPECT_EQ(result.trace, expected);
  // The method stopped before it could limit the installment.
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 300}}));
}

INSTANTIATE_TEST_SUITE_P(
    InterestDaysOfPeriod, NotDue,
    ::testing::Values(NotDueCase{"concept_on_host_unset", "1", nullptr, true, false},
                      NotDueCase{"concept_on_host_off", "1", "0", true, false},
                      NotDueCase{"concept_on_host_on", "1", "1", true, true},
                      NotDueCase{"concept_off_host_on", "0", "1", false, true},
                      NotDueCase{"concept_unset_host_257", nullptr, "257", false, true},
                      NotDueCase{"concept_unset_host_256", nullptr, "256", false, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DaysOfPeriodTest, NotDueInLeapFebruaryOneDayPastTheLimit) {
  h.set_system("MSPDEBUGINT", "1");
  loan({2024, 2, 1}, 30, {2024, 2, 1}, {2024, 2, 28});  // 2 March 2024 > 1 March
  CallResult result = h.call();
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                "Prestamo P0001 empleado E0001 Intereses No Generados  MSP:F_Ult_Int 01.02.2024"
                " + MSP:Per_I 30 Mayor que CPR:F_Fin 28.02.2024 +  DiasExc# 2",
            }));
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 300}}));
}

TEST_F(DaysOfPeriodTest, EmptyFieldsAreFilledEvenWhenNotDue) {
  h.msp.date(DRAVO_MSP_F_Inicio, 2025, 2, 10);
  loan({0, 0, 0}, 0, {2025, 2, 1}, {2025, 2, 27});  // 10 February + 27 = 9 March
  CallResult result = h.call();
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Int), "2025-02-10");
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), 27);
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 300}}));
}

// With the module's switch on, the replaced switch silences nothing that
// follows the module's own switch: the method stops before its line.
TEST_F(DaysOfPeriodTest, NotDueWithTheModuleSwitchOn) {
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.set_concept("I001", "MSP:Debug", "1");
  loan({2025, 1, 31}, 30, {2025, 2, 1}, {2025, 2, 27});
  std::vector<std::string> expected = {
      " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 300 Ano 2025 Mes 03 Msp:VerificaPag",
      " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N LOC:TIPINT   LOC:NPER 0",
  };
  for (const std::string& line : opening_lines(30, 27, "31.01.2025", 30, 0, 27)) {
    expected.push_back(line);
  }
  EXPECT_EQ(h.call().trace, expected);
}

}  // namespace
}  // namespace dravo::testing
