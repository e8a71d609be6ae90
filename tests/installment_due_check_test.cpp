// The installment-due check, driven through the loaded module: the next due
// date on calendar days or commercial 30-day months, the limit date with the
// February rule, the count of days and installments elapsed, the write-back
// of an empty date of last deduction, and the check's exact trace lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// A loan whose installment concept asks for the check, with its trace on;
// no interest and no charge, so a due installment gives the row (K001, 100)
// and nothing due gives no row.
class DueCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_loan(h, {.ano = "2025", .mes = "02", .inicio = {2024, 6, 1}, .cuota = 100,
                  .balance = 5000});
    h.set_concept("K001", "Msp:VerificaPag", "S");
    h.cpr.date(DRAVO_CPR_F_Ini, 2025, 2, 1);
  }

  // The loan's dates; `traced` turns the installment concept's trace on.
  void loan(const char* calendario, Day last, int amortizacion, Day period_end,
            bool traced = true) {
    if (traced && !traced_) h.set_concept("K001", "Msp:DEBUG", "1");
    traced_ = traced_ || traced;
    h.msp.text(DRAVO_MSP_TpCalendario, DRAVO_MSP_TpCalendario_SIZE, calendario);
    h.msp.date(DRAVO_MSP_F_Ult_Dscto, last.y, last.m, last.d);
    h.msp.whole(DRAVO_MSP_Amortizacion, amortizacion);
    h.cpr.date(DRAVO_CPR_F_Fin, period_end.y, period_end.m, period_end.d);
  }

  ModuleHarness h;
  bool traced_ = false;
};

const std::string kOpening =
    " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 100 Ano 2025 Mes 02 Msp:VerificaPag S";

// Dates as the trace writes them, dd.mm.yyyy.
struct DueCase {
  const char* name;
  const char* calendario;  // MSP:TpCalendario
  Day last;                // MSP:F_Ult_Dscto
  int amortizacion = 30;   // MSP:Amortizacion
  Day period_end;          // CPR:F_Fin
  const char* fdescto;     // the traced dates, worked by hand
  const char* flimite;
  int dias_exc;
  const char* dias_p;  // nullptr: not due
};

std::vector<std::string> expected_trace(const DueCase& c) {
  const std::string last = dotted(c.last);
  const std::string amort = std::to_string(c.amortizacion);
  std::vector<std::string> lines = {
      kOpening,
      " Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto " + last +
          " MSP:F_Inicio 01.06.2024 MSP:Amortizacion " + amort,
      std::string(" Flimite$ ") + c.flimite + " Fdescto$ " + c.fdescto + " PAGAR# 0",
  };
  if (c.dias_p != nullptr) {
    lines.push_back("Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto " + last +
                    " MSP:Amortizacion " + amort + " Flimite$ " + c.flimite + " DiasP$ " +
                    c.dias_p + " Nrocuotas$ 0 loc:nrocuotas 0 MSP:CuotasAtrasadas");
    lines.push_back(" PAGAR# 1");
  } else {
    lines.push_back("Veri_pag Prestamo P0001 empleado E0001 Cuota No Generada  MSP:F_Ult_Dscto " +
                    last + " + MSP:Amortizacion " + amort + " Fdescto$ " + c.fdescto +
                    " Mayor que CPR:F_Fin " + dotted(c.period_end) + " +  DiasExc# " +
                    std::to_string(c.dias_exc) + " Flimite$ " + c.flimite +
                    " PAGAR# 0 Msp:VerificaPag S");
    lines.push_back(" PAGAR# 0");
  }
  return lines;
}

class DueDates : public DueCheckTest, public ::testing::WithParamInterface<DueCase> {};

TEST_P(DueDates, DueWhenTheNextInstallmentIsNotPastTheLimit) {
  const DueCase& c = GetParam();
  loan(c.calendario, c.last, c.amortizacion, c.period_end);
  CallResult result = h.call();
  EXPECT_EQ(result.trace, expected_trace(c));
  EXPECT_EQ(rows_of(result), (c.dias_p != nullptr ? Rows{{"K001", 100}} : Rows{}));
  // A date of last deduction that is set is never moved.
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Dscto), dashed(c.last));
}

INSTANTIATE_TEST_SUITE_P(
    DueCheck, DueDates,
    ::testing::Values(
        // 31 January + 30 calendar days = 2 March = 28 February + 2.
        DueCase{.name = "calendar_due_on_the_stretched_28_february", .calendario = "J",
                .last = {2025, 1, 31}, .period_end = {2025, 2, 28}, .fdescto = "02.03.2025",
                .flimite = "02.03.2025", .dias_exc = 2, .dias_p = "31"},
        DueCase{.name = "calendar_27_february_is_not_stretched", .calendario = "J",
                .last = {2025, 1, 31}, .period_end = {2025, 2, 27}, .fdescto = "02.03.2025",
                .flimite = "27.02.2025", .dias_exc = 0, .dias_p = nullptr},
        DueCase{.name = "calendar_one_day_past_the_limit", .calendario = "J", .last = {2025, 2, 1},
                .period_end = {2025, 2, 28}, .fdescto = "03.03.2025", .flimite = "02.03.2025",
                .dias_exc = 2, .dias_p = nullptr},
        // Leap year: 28 February + 2 = 1 March, 29 February + 1 = 1 March.
        DueCase{.name = "leap_year_28_february_adds_two", .calendario = "J", .last = {2024, 1, 31},
                .period_end = {2024, 2, 28}, .fdescto = "01.03.2024", .flimite = "01.03.2024",
                .dias_exc = 2, .dias_p = "31"},
        DueCase{.name = "leap_year_29_february_adds_one", .calendario = "J", .last = {2024, 1, 31},
                .period_end = {2024, 2, 29}, .fdescto = "01.03.2024", .flimite = "01.03.2024",
                .dias_exc = 1, .dias_p = "31"},
        DueCase{.name = "leap_year_one_day_past_the_limit", .calendario = "J", .last = {2024, 2, 1},
                .period_end = {2024, 2, 28}, .fdescto = "02.03.2024", .flimite = "01.03.2024",
                .dias_exc = 2, .dias_p = nullptr},
        // A 28th outside February is not stretched.
        DueCase{.name = "28_march_is_not_stretched", .calendario = "J", .last = {2025, 2, 28},
                .period_end = {2025, 3, 28}, .fdescto = "30.03.2025", .flimite = "28.03.2025",
                .dias_exc = 0, .dias_p = nullptr},
        // Commercial months: 31 January + 30 is 30 February, that is 2 March;
        // 30/360 from 31 January to 2 March counts 60 - 29 + 1 = 32.
        DueCase{.name = "commercial_end_of_january", .calendario = "", .last = {2025, 1, 31},
                .period_end = {2025, 2, 28}, .fdescto = "02.03.2025", .flimite = "02.03.2025",
                .dias_exc = 2, .dias_p = "32"},
        // In a leap year 30 February is 1 March: 60 - 30 + 1 = 31.
        DueCase{.name = "commercial_leap_year", .calendario = "", .last = {2024, 1, 31},
                .period_end = {2024, 2, 29}, .fdescto = "01.03.2024", .flimite = "01.03.2024",
                .dias_exc = 1, .dias_p = "31"},
        // 15 January + 30: 15 February commercially, 14 February in calendar days.
        DueCase{.name = "commercial_mid_month_not_due", .calendario = "", .last = {2025, 1, 15},
                .period_end = {2025, 2, 14}, .fdescto = "15.02.2025", .flimite = "14.02.2025",
                .dias_exc = 0, .dias_p = nullptr},
        DueCase{.name = "calendar_mid_month_due", .calendario = "J", .last = {2025, 1, 15},
                .period_end = {2025, 2, 14}, .fdescto = "14.02.2025", .flimite = "14.02.2025",
                .dias_exc = 0, .dias_p = "31"},
        DueCase{.name = "lower_case_j_is_calendar", .calendario = "j", .last = {2025, 1, 15},
                .period_end = {2025, 2, 14}, .fdescto = "14.02.2025", .flimite = "14.02.2025",
                .dias_exc = 0, .dias_p = "31"},
        DueCase{.name = "other_code_is_commercial", .calendario = "X", .last = {2025, 1, 15},
                .period_end = {2025, 2, 14}, .fdescto = "15.02.2025", .flimite = "14.02.2025",
                .dias_exc = 0, .dias_p = nullptr},
        // 31 March to 30 April: 30 - 31 + 30 + 1 = 30 on 30/360, 31 in calendar days.
        DueCase{.name = "commercial_31_march_counts_as_31", .calendario = "", .last = {2025, 3, 31},
                .period_end = {2025, 4, 30}, .fdescto = "30.04.2025", .flimite = "30.04.2025",
                .dias_exc = 0, .dias_p = "30"},
        DueCase{.name = "calendar_31_march_to_30_april", .calendario = "J", .last = {2025, 3, 31},
                .period_end = {2025, 4, 30}, .fdescto = "30.04.2025", .flimite = "30.04.2025",
                .dias_exc = 0, .dias_p = "31"}),
    [](const auto& p) { return std::string(p.param.name); });

struct EmptyLastCase {
  const char* name;
  std::vector<unsigned char> stored;  // MSP:F_Ult_Dscto as the host leaves it
};

class EmptyLastDeduction : public DueCheckTest,
                           public ::testing::WithParamInterface<EmptyLastCase> {};

// An empty date of last deduction is taken as the loan's start, 31 January:
// the first line shows it empty, the later lines and the record the start.
TEST_P(EmptyLastDeduction, IsFilledWithTheLoanStart) {
  loan("J", {2025, 1, 31}, 30, {2025, 2, 28});
  h.msp.date(DRAVO_MSP_F_Inicio, 2025, 1, 31);
  const auto& b = GetParam().stored;
  h.msp.raw(DRAVO_MSP_F_Ult_Dscto, {b[0], b[1], b[2], b[3]});
  CallResult result = h.call();
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                kOpening,
                " Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto  MSP:F_Inicio"
                " 31.01.2025 MSP:Amortizacion 30",
                " Flimite$ 02.03.2025 Fdescto$ 02.03.2025 PAGAR# 0",
                "Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto 31.01.2025"
                " MSP:Amortizacion 30 Flimite$ 02.03.2025 DiasP$ 31 Nrocuotas$ 0"
                " loc:nrocuotas 0 MSP:CuotasAtrasadas",
                " PAGAR# 1",
            }));
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Dscto), "2025-01-31");
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 100}}));
}

INSTANTIATE_TEST_SUITE_P(
    DueCheck, EmptyLastDeduction,
    ::testing::Values(EmptyLastCase{"zero_bytes", {0, 0, 0, 0}},
                      // 30 February 2025 names no calendar day.
                      EmptyLastCase{"no_calendar_day", {30, 2, 0xE9, 0x07}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DueCheckTest, EmptyLastDeductionIsFilledEvenWhenNothingIsDue) {
  loan("J", {2025, 1, 1}, 30, {2025, 2, 28});
  h.msp.raw(DRAVO_MSP_F_Ult_Dscto, {0, 0, 0, 0});
  h.msp.date(DRAVO_MSP_F_Inicio, 2025, 2, 10);  // + 30 = 12 March
  CallResult result = h.call();
  EXPECT_TRUE(result.rows.empty());
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Dscto), "2025-02-10");
  ASSERT_EQ(result.trace.size(), 5u);
  EXPECT_EQ(result.trace[3],
            "Veri_pag Prestamo P0001 empleado E0001 Cuota No Generada  MSP:F_Ult_Dscto"
            " 10.02.2025 + MSP:Amortizacion 30 Fdescto$ 12.03.2025 Mayor que CPR:F_Fin"
            " 28.02.2025 +  DiasExc# 2 Flimite$ 02.03.2025 PAGAR# 0 Msp:VerificaPag S");
}

struct OverdueCase {
  const char* name;
  const char* cuotas_atrasadas;  // nullptr: never set
  int amortizacion;
  Day period_end;
  const char* dias_p;
  const char* nrocuotas;
  const char* loc_nrocuotas;
  const char* shown;  // the setting at the end of the line
};

class OverdueInstallments : public DueCheckTest,
                            public ::testing::WithParamInterface<OverdueCase> {};

// Last deduction 1 January, calendar days: DiasP$ is the period end minus
// 1 January plus 1.
TEST_P(OverdueInstallments, AreCountedOnlyWhenAskedAndAboveOne) {
  const OverdueCase& c = GetParam();
  loan("J", {2025, 1, 1}, c.amortizacion, c.period_end);
  if (c.cuotas_atrasadas != nullptr) {
    h.set_concept("K001", "Msp:CuotasAtrasadas", c.cuotas_atrasadas);
  }
  CallResult result = h.call();
  ASSERT_EQ(result.trace.size(), 5u);
  EXPECT_EQ(result.trace[3], "Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto 01.01.2025"
                             " MSP:Amortizacion " + std::to_string(c.amortizacion) +
                                 " Flimite$ " + dotted(c.period_end) + " DiasP$ " + c.dias_p +
                                 " Nrocuotas$ " + c.nrocuotas + " loc:nrocuotas " +
                                 c.loc_nrocuotas + " MSP:CuotasAtrasadas" + c.shown);
  // The counts reach only the trace: the installment row is the same.
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 100}}));
}

INSTANTIATE_TEST_SUITE_P(
    DueCheck, OverdueInstallments,
    ::testing::Values(
        // 5 April: 95 days, 95 / 30 = 3.
        OverdueCase{"three_due", "S", 30, {2025, 4, 5}, "95", "3", "3", " S"},
        OverdueCase{"lower_case_s", "s", 30, {2025, 4, 5}, "95", "3", "3", " s"},
        // The line's trailing blanks are removed by the host.
        OverdueCase{"trailing_blanks", "S  ", 30, {2025, 4, 5}, "95", "3", "3", " S"},
        // 1 March: 60 days, exactly 2.
        OverdueCase{"two_due", "S", 30, {2025, 3, 1}, "60", "2", "2", " S"},
        // 14 February: 45 days, 1: the count stays 0.
        OverdueCase{"one_is_not_counted", "S", 30, {2025, 2, 14}, "45", "1", "0", " S"},
        OverdueCase{"not_asked", "N", 30, {2025, 4, 5}, "95", "0", "0", " N"},
        OverdueCase{"never_set", nullptr, 30, {2025, 4, 5}, "95", "0", "0", ""},
        // No days between installments: due at once, nothing counted.
        OverdueCase{"no_days_between_installments", "S", 0, {2025, 4, 5}, "95", "0", "0",
                    " S"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(DueCheckTest, WithTheTraceOffTheCheckStillDecides) {
  loan("J", {2025, 2, 1}, 30, {2025, 2, 28}, false);
  CallResult result = h.call();
  EXPECT_TRUE(result.trace.empty());
  EXPECT_TRUE(result.rows.empty());

  loan("J", {2025, 1, 31}, 30, {2025, 2, 28}, false);
  result = h.call();
  EXPECT_TRUE(result.trace.empty());
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 100}}));
}

TEST_F(DueCheckTest, CodesAreClippedInTheCheckLines) {
  h.msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, "P0001   ");
  h.msp.text(DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE, "E0001 ");
  loan("J", {2025, 2, 1}, 30, {2025, 2, 28});
  CallResult result = h.call();
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                " INICIA DRAVO P0001    EMPLEADO E0001  MSP:Cuota 100 Ano 2025 Mes 02"
                " Msp:VerificaPag S",
                " Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto 01.02.2025"
                " MSP:F_Inicio 01.06.2024 MSP:Amortizacion 30",
                " Flimite$ 02.03.2025 Fdescto$ 03.03.2025 PAGAR# 0",
                "Veri_pag Prestamo P0001 empleado E0001 Cuota No Generada  MSP:F_Ult_Dscto"
                " 01.02.2025 + MSP:Amortizacion 30 Fdescto$ 03.03.2025 Mayor que CPR:F_Fin"
                " 28.02.2025 +  DiasExc# 2 Flimite$ 02.03.2025 PAGAR# 0 Msp:VerificaPag S",
                " PAGAR# 0",
            }));
}

}  // namespace
}  // namespace dravo::testing
