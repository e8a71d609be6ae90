// The interest settings and the choice of method, driven through the loaded
// module: "MSP:TpCalcInt" picks the normal method or interest by days, the
// interest concept's settings are read and shown in one trace line, and its
// "MSP:Debug" takes over the trace switch for the interest lines.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// The loan of fill_method_choice_loan: 100 under the normal method, 300 by
// days, no interest row.
class InterestSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { fill_method_choice_loan(h); }

  ModuleHarness h;
};

const Rows kNormal = {{"K001", 100}};
const Rows kByDays = {{"K001", 300}};

struct MethodCase {
  const char* name;
  const char* tp_calc_int;  // nullptr: never set, the default "N"
  bool normal;
};

class MethodChoice : public InterestSettingsTest,
                     public ::testing::WithParamInterface<MethodCase> {};

TEST_P(MethodChoice, NClippedAndUpperCasedRunsTheNormalMethod) {
  if (GetParam().tp_calc_int != nullptr) h.set_system("MSP:TpCalcInt", GetParam().tp_calc_int);
  EXPECT_EQ(rows_of(h.call()), GetParam().normal ? kNormal : kByDays);
}

INSTANTIATE_TEST_SUITE_P(
    InterestSettings, MethodChoice,
    ::testing::Values(MethodCase{"default", nullptr, true}, MethodCase{"upper", "N", true},
                      MethodCase{"lower", "n", true},
                      MethodCase{"trailing_blanks", "N   ", true},
                      // Cut to its first four characters, "N   ", first.
                      MethodCase{"blanks_beyond_four_characters", "N    D", true},
                      MethodCase{"days", "D", false}, MethodCase{"empty", "", false},
                      MethodCase{"leading_blank", " N", false},
                      MethodCase{"longer_code", "NO", false},
                      MethodCase{"other", "X", false}),
    [](const auto& p) { return std::string(p.param.name); });

struct SettingsLineCase {
  const char* name;
  const char* tp_calc_int;  // nullptr: never set
  const char* tip_int;      // nullptr: never set
  const char* nper;         // nullptr: never set
  std::string line;
};

class SettingsLine : public InterestSettingsTest,
                     public ::testing::WithParamInterface<SettingsLineCase> {};

// With the module's switch on and the interest concept's off, the opening
// line, this line and, for the normal method, its one line that follows
// the module's switch are written; interest by days writes none.
TEST_P(SettingsLine, ShowsTheSettingsAsRead) {
  const SettingsLineCase& c = GetParam();
  h.set_system("MSP:DEBUGDRAVO", "1");
  if (c.tp_calc_int != nullptr) h.set_system("MSP:TpCalcInt", c.tp_calc_int);
  if (c.tip_int != nullptr) h.set_concept("I001", "MSP:TipInt", c.tip_int);
  if (c.nper != nullptr) h.set_concept("I001", "MSP:NPer", c.nper);
  CallResult result = h.call();
  ASSERT_GE(result.trace.size(), 2u);
  EXPECT_EQ(result.trace[0],
            " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 300 Ano 2025 Mes 02 Msp:VerificaPag");
  EXPECT_EQ(result.trace[1], c.line);
}

INSTANTIATE_TEST_SUITE_P(
    InterestSettings, SettingsLine,
    ::testing::Values(
        // An empty rate type is one blank.
        SettingsLineCase{"nothing_set", nullptr, nullptr, nullptr,
                         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N"
                         " LOC:TIPINT   LOC:NPER 0"},
        SettingsLineCase{"all_set", "D", "A", "12",
                         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt D"
                         " LOC:TIPINT A LOC:NPER 12"},
        SettingsLineCase{"first_character_and_four_characters_kept", "Dias largo", "Anual",
                         "12.5",
                         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt Dias"
                         " LOC:TIPINT A LOC:NPER 12.5"},
        SettingsLineCase{"number_with_exponent", "N", "a", "1e1",
                         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N"
                         " LOC:TIPINT a LOC:NPER 10"},
        SettingsLineCase{"number_then_text", "N", "N", " 2x",
                         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N"
                         " LOC:TIPINT N LOC:NPER 2"},
        SettingsLineCase{"no_number", "N", "", "doce",
                         " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N"
                         " LOC:TIPINT   LOC:NPER 0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(InterestSettingsTest, SettingsLineShowsAConceptCodeThatFillsItsField) {
  h.cmp.text(DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, "I0012");
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.set_system("MSP:TpCalcInt", "D");
  h.set_concept("I0012", "MSP:TipInt", "A");
  CallResult result = h.call();
  ASSERT_EQ(result.trace.size(), 2u);
  EXPECT_EQ(result.trace[1],
            " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I0012 LOC:TpCalcInt D LOC:TIPINT A"
            " LOC:NPER 0");
}

// The normal method's lines for this loan: 28 days in February, interest
// charged up to 31 January, so 28 calendar days of interest.
const std::vector<std::string> kNormalMethodLines = {
    " --------verificaper MSP:Per_I 30 DiaPrd# 28 -----------------------------",
    "Prestamo P0001 empleado E0001 Saldo 0 MSP:F_Ult_Int 31.01.2025 + MSP:Per_I 30"
    " +  DiasExc# 2 MSP:Per_I 30 DiaPrd# 28",
    " DiaInt$ 30 MSP:F_Ult_Int 31.01.2025 CPR:F_Ini 01.02.2025 CPR:F_Fin 28.02.2025 DiaPrd# 28",
    " NUEVO DiaInt$ 28 MSP:F_Ult_Int 31.01.2025 FchFnlInt$ 28.02.2025",
    " SALDO 100 DIAS ANO 360 MSP:I 0 DiaAno$ 360 DiaInt$ 28",
    " SALDO 100 PrcInt$ 0 LOC:NPER 0 WINT 0 CuotaK$ 300",
};
const std::string kModuleSwitchLine = " CuotaK$ 100 VlrInt$ 0 PrcInt$ 0 MSP:Pag_Interes A";
const std::string kLastNormalLine = " VlrInt$ 0 CuotaK$ 100 VlrInt$ 0 PrcInt$ 0";
const std::string kOpening =
    " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 300 Ano 2025 Mes 02 Msp:VerificaPag";
const std::string kSettingsLine =
    " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt N LOC:TIPINT   LOC:NPER 0";

TEST_F(InterestSettingsTest, InterestConceptSwitchAloneTurnsOnOnlyTheInterestLines) {
  h.set_concept("I001", "MSP:Debug", "1");
  std::vector<std::string> expected = kNormalMethodLines;
  expected.push_back(kLastNormalLine);
  EXPECT_EQ(h.call().trace, expected);
}

TEST_F(InterestSettingsTest, InterestConceptSwitchOffSilencesTheInterestLines) {
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.set_concept("I001", "MSP:Debug", "0");
  EXPECT_EQ(h.call().trace,
            (std::vector<std::string>{kOpening, kSettingsLine, kModuleSwitchLine}));
}

// The installment concept's switch turns the module's on, but the interest
// concept's replaces it for the interest lines.
TEST_F(InterestSettingsTest, InstallmentConceptSwitchDoesNotReachTheInterestLines) {
  h.set_concept("K001", "Msp:DEBUG", "1");
  EXPECT_EQ(h.call().trace,
            (std::vector<std::string>{kOpening, kSettingsLine, kModuleSwitchLine}));
}

TEST_F(InterestSettingsTest, BothSwitchesOnWriteEveryLineInOrder) {
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.set_concept("I001", "MSP:Debug", "257");
  std::vector<std::string> expected = {kOpening, kSettingsLine};
  expected.insert(expected.end(), kNormalMethodLines.begin(), kNormalMethodLines.end());
  expected.push_back(kModuleSwitchLine);
  expected.push_back(kLastNormalLine);
  EXPECT_EQ(h.call().trace, expected);
}

TEST_F(InterestSettingsTest, InterestConceptSwitchGovernsTheByDaysLine) {
  h.set_system("MSP:TpCalcInt", "D");
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.cpr.date(DRAVO_CPR_F_Fin, 2025, 2, 27);  // 31 January + 30 is past 27 February
  EXPECT_EQ(h.call().trace,
            (std::vector<std::string>{
                kOpening,
                " PARA EL CONCEPTO DE iNTERES  CMP:CPTO_I I001 LOC:TpCalcInt D LOC:TIPINT  "
                " LOC:NPER 0",
            }));
}

}  // namespace
}  // namespace dravo::testing
