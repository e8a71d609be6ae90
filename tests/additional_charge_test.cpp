// The additional charge, driven through the loaded module: a share of the
// loan's base amount for the days of the period capped by TNM:MaxDias,
// scaled by the payroll type's factor and divisor, only above the concept's
// minimum and while the balance is positive; never an infinite amount and
// no charge at all with a zero divisor.
#include <limits>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

constexpr Day kMar1{2025, 3, 1}, kMar20{2025, 3, 20};
constexpr double kInf = std::numeric_limits<double>::infinity();

// Each case changes what it is about from 10 % of a base of 500 for the 20
// days of 1 to 20 March (a limit of 30 days), a factor of 3, a divisor of 1
// and a balance of 1000. The amounts are worked by hand.
struct ChargeCase {
  const char* name;
  double porc_cargo = 10;
  double valor_base = 500;
  double valor_minimo = 0;
  Day ini = kMar1;
  Day fin = kMar20;
  double max_dias = 30;
  double factor = 3;
  double divisor = 1;
  double balance = 1000;
  std::optional<double> amount = {};  // the charge row's amount; none: no charge row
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

  const Rows expected = c.amount ? Rows{{"A001", *c.amount}} : Rows{};
  EXPECT_EQ(rows_of(h.call()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    AdditionalCharge, AdditionalCharge,
    ::testing::Values(
        // 0.1 x 500 = 50 a day, x 20 days = 1000, x 3 = 3000, / 1000 = 3.
        ChargeCase{.name = "twenty_days", .amount = 3},
        ChargeCase{.name = "base_equal_to_the_minimum", .valor_minimo = 500},
        ChargeCase{.name = "base_below_the_minimum", .valor_minimo = 600},
        ChargeCase{.name = "base_just_above_the_minimum", .valor_minimo = 499.99, .amount = 3},
        ChargeCase{.name = "negative_minimum", .valor_minimo = -1, .amount = 3},
        // Days of the period: 31 capped at 30 (50 x 30 x 3 / 1000 = 4.5); 16
        // capped at 15.9, truncated to 15 (2.25); 30 under a limit of 31.
        ChargeCase{.name = "capped_at_max_dias", .fin = {2025, 3, 31}, .amount = 4.5},
        ChargeCase{.name = "max_dias_truncated", .fin = {2025, 3, 16}, .max_dias = 15.9,
                   .amount = 2.25},
        ChargeCase{.name = "max_dias_above_the_period", .fin = {2025, 3, 30}, .max_dias = 31,
                   .amount = 4.5},
        // February counts its own days, 28 (4.2) or 29 (4.35): the February
        // rule plays no part.
        ChargeCase{.name = "february", .ini = {2026, 2, 1}, .fin = {2026, 2, 28}, .amount = 4.2},
        ChargeCase{.name = "leap_february", .ini = {2024, 2, 1}, .fin = {2024, 2, 29},
                   .amount = 4.35},
        ChargeCase{.name = "max_dias_zero", .max_dias = 0},
        ChargeCase{.name = "factor_zero", .factor = 0},
        // The balance decides only whether: unrounded, 0.3 is positive.
        ChargeCase{.name = "balance_below_one_unit", .balance = 0.3, .amount = 3},
        ChargeCase{.name = "zero_balance", .balance = 0},
        ChargeCase{.name = "negative_balance", .balance = -1000},
        ChargeCase{.name = "negative_factor", .factor = -3},
        ChargeCase{.name = "negative_divisor", .divisor = -1},
        ChargeCase{.name = "zero_divisor", .divisor = 0},
        // 1 % of 333 for 7 days over 3000 is 0.00777, kept unrounded. In
        // reals 0.01 is a little above a hundredth, and the product lands on
        // the real just above the one nearest 0.00777.
        ChargeCase{.name = "fraction_kept_whole", .porc_cargo = 1, .valor_base = 333,
                   .fin = {2025, 3, 7}, .factor = 1, .divisor = 3,
                   .amount = 0.007770000000000001},
        // 0.5 % of 1500000 is 7500 a day, x 28 days = 210000, / 1000 = 210.
        ChargeCase{.name = "half_percent", .porc_cargo = 0.5, .valor_base = 1500000,
                   .ini = {2026, 2, 1}, .fin = {2026, 2, 28}, .factor = 1, .amount = 210},
        ChargeCase{.name = "percentage_zero", .porc_cargo = 0},
        ChargeCase{.name = "percentage_negative", .porc_cargo = -10},
        // An amount beyond the largest real is no row.
        ChargeCase{.name = "infinite_charge", .porc_cargo = 1e300, .valor_base = 1e300},
        ChargeCase{.name = "infinite_factor", .factor = kInf}),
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
