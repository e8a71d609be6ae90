// The additional charge, driven through the loaded module: a share of the
// loan's base amount for the days of the period capped by TNM:MaxDias,
// scaled by the payroll type's factor and divisor, only above the concept's
// minimum and while the balance is positive; never an infinite amount and
// no charge at all with a zero divisor.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// The charge as documented, in eight-byte reals in exactly this order.
double charge(double porc, double base, int days, double factor, double divisor) {
  double amount = porc / 100;
  amount = amount * base;
  amount = amount * days;
  amount = amount * factor;
  return amount / (divisor * 1000);
}

struct ChargeCase {
  const char* name;
  double porc_cargo;
  double valor_base;
  double valor_minimo;
  Day ini, fin;
  double max_dias;
  double factor;
  double divisor;
  double balance;
  int days;  // the days the charge counts, by hand; -1: no charge row
};

class AdditionalCharge : public ::testing::TestWithParam<ChargeCase> {};

TEST_P(AdditionalCharge, IsAShareOfTheBaseAmountForTheDays) {
  const ChargeCase& c = GetParam();
  ModuleHarness h;
  // No globals, no employee; no installment: Cuota 0.
  fill_loan(h, {.ano = nullptr, .empleado = "", .cpto_a = "A001", .max_dias = c.max_dias,
                .factor = c.factor, .divisor = c.divisor, .balance = c.balance});
  h.msp.real(DRAVO_MSP_PorcCargo, c.porc_cargo);
  h.msp.real(DRAVO_MSP_ValorBase, c.valor_base);
  h.cmp.real(DRAVO_CMP_ValorMinimo, c.valor_minimo);
  set_period(h, c.ini, c.fin);

  Rows expected;
  if (c.days >= 0) {
    expected.push_back(
        {"A001", charge(c.porc_cargo, c.valor_base, c.days, c.factor, c.divisor)});
  }
  EXPECT_EQ(rows_of(h.call()), expected);
}

constexpr Day kMar1{2025, 3, 1}, kMar20{2025, 3, 20};
constexpr double kInf = std::numeric_limits<double>::infinity();

INSTANTIATE_TEST_SUITE_P(
    AdditionalCharge, AdditionalCharge,
    ::testing::Values(
        // 10 % of 500 for 20 days, times 3, over 1000: 3.
        ChargeCase{"twenty_days", 10, 500, 0, kMar1, kMar20, 30, 3, 1, 1000, 20},
        ChargeCase{"base_equal_to_the_minimum", 10, 500, 500, kMar1, kMar20, 30, 3, 1, 1000, -1},
        ChargeCase{"base_below_the_minimum", 10, 500, 600, kMar1, kMar20, 30, 3, 1, 1000, -1},
        ChargeCase{"base_just_above_the_minimum", 10, 500, 499.99, kMar1, kMar20, 30, 3, 1, 1000,
                   20},
        ChargeCase{"negative_minimum", 10, 500, -1, kMar1, kMar20, 30, 3, 1, 1000, 20},
        // Days of the period: 31 capped at 30; 16 capped at 15.9, truncated
        // to 15; 30 under a limit of 31.
        ChargeCase{"capped_at_max_dias", 10, 500, 0, kMar1, {2025, 3, 31}, 30, 3, 1, 1000, 30},
        ChargeCase{"max_dias_truncated", 10, 500, 0, kMar1, {2025, 3, 16}, 15.9, 3, 1, 1000, 15},
        ChargeCase{"max_dias_above_the_period", 10, 500, 0, kMar1, {2025, 3, 30}, 31, 3, 1, 1000,
                   30},
        // February counts its own days: the February rule plays no part.
        ChargeCase{"february", 10, 500, 0, {2026, 2, 1}, {2026, 2, 28}, 30, 3, 1, 1000, 28},
        ChargeCase{"leap_february", 10, 500, 0, {2024, 2, 1}, {2024, 2, 29}, 30, 3, 1, 1000, 29},
        ChargeCase{"max_dias_zero", 10, 500, 0, kMar1, kMar20, 0, 3, 1, 1000, -1},
        ChargeCase{"factor_zero", 10, 500, 0, kMar1, kMar20, 30, 0, 1, 1000, -1},
        // The balance decides only whether: unrounded, 0.3 is positive.
        ChargeCase{"balance_below_one_unit", 10, 500, 0, kMar1, kMar20, 30, 3, 1, 0.3, 20},
        ChargeCase{"zero_balance", 10, 500, 0, kMar1, kMar20, 30, 3, 1, 0, -1},
        ChargeCase{"negative_balance", 10, 500, 0, kMar1, kMar20, 30, 3, 1, -1000, -1},
        ChargeCase{"negative_factor", 10, 500, 0, kMar1, kMar20, 30, -3, 1, 1000, -1},
        ChargeCase{"negative_divisor", 10, 500, 0, kMar1, kMar20, 30, 3, -1, 1000, -1},
        ChargeCase{"zero_divisor", 10, 500, 0, kMar1, kMar20, 30, 3, 0, 1000, -1},
        // 1 % of 333 for 7 days over 3000: 0.00777, kept unrounded.
        ChargeCase{"fraction_kept_whole", 1, 333, 0, kMar1, {2025, 3, 7}, 30, 1, 3, 1000, 7},
        // 0.5 % of 1500000 for 28 days: 210.
        ChargeCase{"half_percent", 0.5, 1500000, 0, {2026, 2, 1}, {2026, 2, 28}, 30, 1, 1, 1000,
                   28},
        ChargeCase{"percentage_zero", 0, 500, 0, kMar1, kMar20, 30, 3, 1, 1000, -1},
        ChargeCase{"percentage_negative", -10, 500, 0, kMar1, kMar20, 30, 3, 1, 1000, -1},
        // An amount beyond the largest real is no row.
        ChargeCase{"infinite_charge", 1e300, 1e300, 0, kMar1, kMar20, 30, 3, 1, 1000, -1},
        ChargeCase{"infinite_factor", 10, 500, 0, kMar1, kMar20, 30, kInf, 1, 1000, -1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(AdditionalChargeRow, ComesAfterTheInstallmentUnderItsCutCode) {
  ModuleHarness h;
  fill_loan(h, {.ano = nullptr, .empleado = "", .cuota = 700, .cpto_a = "CARGO", .factor = 3,
                .divisor = 1, .balance = 1000});
  h.msp.real(DRAVO_MSP_PorcCargo, 10);
  h.msp.real(DRAVO_MSP_ValorBase, 500);
  set_period(h, {2025, 3, 1}, {2025, 3, 20});
  EXPECT_EQ(rows_of(h.call()), (Rows{{"K001", 700}, {"CARG", 3}}));
}

}  // namespace
}  // namespace dravo::testing
