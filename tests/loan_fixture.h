// Small helpers the module's behaviour tests share: a day, the two ways the
// tests write one, the rows of a call as (code, value) pairs, and one call
// that fills the fields of a typical loan.
//
//   dravo::testing::ModuleHarness h;
//   dravo::testing::fill_loan(h, {.ano = "2025", .mes = "03", .cuota = 300});
//   dravo::testing::set_period(h, {2025, 3, 1}, {2025, 3, 31});
//   EXPECT_EQ(dravo::testing::rows_of(h.call()), (Rows{{"K001", 300}}));
#ifndef DRAVO_TESTS_LOAN_FIXTURE_H_
#define DRAVO_TESTS_LOAN_FIXTURE_H_

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dravo/dravo_host.h"
#include "tests/module_harness.h"

namespace dravo::testing {

struct Day {
  int y, m, d;
};

// As the trace writes a date: dd.mm.yyyy.
inline std::string dotted(Day day) {
  char text[48];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", day.d, day.m, day.y);
  return text;
}

// As Record::get_date() answers: yyyy-mm-dd.
inline std::string dashed(Day day) {
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", day.y, day.m, day.d);
  return text;
}

using Rows = std::vector<std::pair<std::string, double>>;

inline Rows rows_of(const CallResult& result) {
  Rows rows;
  for (const auto& row : result.rows) rows.emplace_back(row.Cpto, row.Valor);
  return rows;
}

// CPR:F_Ini and CPR:F_Fin.
inline void set_period(ModuleHarness& h, Day ini, Day fin) {
  h.cpr.date(DRAVO_CPR_F_Ini, ini.y, ini.m, ini.d);
  h.cpr.date(DRAVO_CPR_F_Fin, fin.y, fin.m, fin.d);
}

// MSP:F_Ult_Int, left as it is when the year is 0, and MSP:Per_I.
inline void set_interest_charged(ModuleHarness& h, Day charged_up_to, int per_i) {
  if (charged_up_to.y != 0) {
    h.msp.date(DRAVO_MSP_F_Ult_Int, charged_up_to.y, charged_up_to.m, charged_up_to.d);
  }
  h.msp.whole(DRAVO_MSP_Per_I, per_i);
}

// The fields that set up a typical loan. An empty text, a zero and the day
// {0, 0, 0} store the same bytes as a field never written.
struct LoanBasics {
  const char* ano = "2025";  // the payroll's year and month; nullptr: never set
  const char* mes = "02";
  const char* empleado = "E0001";
  const char* prestamo = "P0001";
  const char* pag_interes = "";
  Day inicio{0, 0, 0};  // MSP:F_Inicio
  double cuota = 0;
  const char* cpto_k = "K001";
  const char* cpto_i = "";
  const char* cpto_a = "";
  double max_dias = 30;
  double factor = 0;  // TNM:Factor
  double divisor = 0;  // TNM:Divisor
  double balance = 0;
};

inline void fill_loan(ModuleHarness& h, const LoanBasics& loan) {
  if (loan.ano != nullptr) h.set_globals(loan.ano, loan.mes);
  h.msp.text(DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE, loan.empleado);
  h.msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, loan.prestamo);
  h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, loan.pag_interes);
  h.msp.date(DRAVO_MSP_F_Inicio, loan.inicio.y, loan.inicio.m, loan.inicio.d);
  h.msp.real(DRAVO_MSP_Cuota, loan.cuota);
  h.cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, loan.cpto_k);
  h.cmp.text(DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, loan.cpto_i);
  h.cmp.text(DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, loan.cpto_a);
  h.tnm.real(DRAVO_TNM_MaxDias, loan.max_dias);
  h.tnm.real(DRAVO_TNM_Factor, loan.factor);
  h.tnm.real(DRAVO_TNM_Divisor, loan.divisor);
  h.balance = loan.balance;
}

// Interest at 0 % on a balance of 100 under an installment of 300, due by
// 28 February 2025 for both methods. The normal method limits the
// installment to the balance plus interest, 100; interest by days leaves
// it at 300. Neither makes an interest row.
inline void fill_method_choice_loan(ModuleHarness& h) {
  fill_loan(h, {.ano = "2025", .mes = "02", .pag_interes = "A", .cuota = 300, .cpto_i = "I001",
                .balance = 100});
  set_interest_charged(h, {2025, 1, 31}, 30);
  set_period(h, {2025, 2, 1}, {2025, 2, 28});
}

}  // namespace dravo::testing

#endif  // DRAVO_TESTS_LOAN_FIXTURE_H_
