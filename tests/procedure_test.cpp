// The spine of DRAVO, driven through the loaded module and the reference
// host: the settings it reads, how its two trace switches combine, the
// opening trace line, the order of the rows, blank concept codes, codes cut
// to four characters, when the installment-due check runs, and a host that
// hands a record too short for its layout.
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

// A loan whose installment falls due in February 2026, with no interest
// and no charge unless a test adds them. Every call appends the installment
// row (K001, 120000) unless the test changes something.
class ProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fill_loan(h, {.ano = "2026", .mes = "02", .inicio = {2025, 6, 15}, .cuota = 120000, .factor = 3,
                  .divisor = 1, .balance = 1000000});
    h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 1, 31);
    h.msp.whole(DRAVO_MSP_Amortizacion, 30);
    set_period(h, {2026, 2, 1}, {2026, 2, 28});
  }

  // Normal-method interest at 60 % a year on the 30/360 basis, charged up
  // to 29 January with a 30-day period: due by 28 February, 30 days, a rate
  // of 60 / 100 / 360 * 30 = 5 %, so 50000 on the balance of 1000000.
  void with_interest() {
    h.cmp.text(DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, "I001");
    h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, "A");
    h.msp.real(DRAVO_MSP_I, 60);
    set_interest_charged(h, {2026, 1, 29}, 30);
  }

  // 10 % of 500 for the 28 days of February, times 3, over 1 * 1000.
  void with_charge() {
    h.cmp.text(DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, "A001");
    h.msp.real(DRAVO_MSP_PorcCargo, 10);
    h.msp.real(DRAVO_MSP_ValorBase, 500);
  }
  static double expected_charge() { return 10.0 / 100 * 500 * 28 * 3 / (1.0 * 1000); }  // 4.2

  ModuleHarness h;
};

TEST_F(ProcedureTest, WithNoSettingsAppendsTheInstallmentAloneAndWritesNoTrace) {
  CallResult result = h.call();
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 120000}}));
  EXPECT_TRUE(result.trace.empty());
}

TEST_F(ProcedureTest, RowsComeInterestFirstThenInstallmentThenCharge) {
  with_interest();
  with_charge();
  CallResult result = h.call();
  EXPECT_EQ(rows_of(result),
            (Rows{{"I001", 50000}, {"K001", 120000}, {"A001", expected_charge()}}));
}

struct ConceptCase {
  const char* name;
  const char* cpto_k;
  const char* cpto_i;
  const char* cpto_a;
  std::vector<std::string> codes;
};

class BlankConcepts : public ProcedureTest, public ::testing::WithParamInterface<ConceptCase> {};

TEST_P(BlankConcepts, SuppressOnlyTheirOwnRow) {
  const ConceptCase& c = GetParam();
  with_interest();
  with_charge();
  h.cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, c.cpto_k);
  h.cmp.text(DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, c.cpto_i);
  h.cmp.text(DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, c.cpto_a);
  std::vector<std::string> codes;
  for (const auto& row : h.call().rows) codes.push_back(row.Cpto);
  EXPECT_EQ(codes, c.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, BlankConcepts,
    ::testing::Values(
        ConceptCase{"all_set", "K001", "I001", "A001", {"I001", "K001", "A001"}},
        ConceptCase{"installment_empty", "", "I001", "A001", {"I001", "A001"}},
        ConceptCase{"installment_blanks", "   ", "I001", "A001", {"I001", "A001"}},
        ConceptCase{"interest_empty", "K001", "", "A001", {"K001", "A001"}},
        ConceptCase{"interest_blanks", "K001", "  ", "A001", {"K001", "A001"}},
        ConceptCase{"charge_empty", "K001", "I001", "", {"I001", "K001"}},
        ConceptCase{"charge_blanks", "K001", "I001", " ", {"I001", "K001"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProcedureTest, CodesLongerThanFourCharactersAreCutInTheRows) {
  with_interest();
  with_charge();
  h.cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, "K00123");
  h.cmp.text(DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, "I0012");  // fills its field
  h.cmp.text(DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE, "A001234");
  // The settings are still read for the whole code.
  h.set_concept("K00123", "Msp:VerificaPag", "S");
  h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 2, 3);  // next installment 3 March: not due
  EXPECT_TRUE(h.call().rows.empty());

  h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 1, 31);
  EXPECT_EQ(rows_of(h.call()),
            (Rows{{"I001", 50000}, {"K001", 120000}, {"A001", expected_charge()}}));
}

struct PagInteresCase {
  const char* pag_interes;
  Rows rows;
};

class PagInteres : public ProcedureTest, public ::testing::WithParamInterface<PagInteresCase> {};

// A balance of 100 under an installment of 300: the normal method, when it
// runs, charges 5 and limits the installment to 105.
TEST_P(PagInteres, OnlyExactlyAOrVRunsTheInterest) {
  with_interest();
  h.msp.text(DRAVO_MSP_Pag_Interes, DRAVO_MSP_Pag_Interes_SIZE, GetParam().pag_interes);
  h.msp.real(DRAVO_MSP_Cuota, 300);
  h.balance = 100;
  CallResult result = h.call();
  EXPECT_EQ(rows_of(result), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, PagInteres,
    ::testing::Values(
        PagInteresCase{"A", {{"I001", 5}, {"K001", 105}}},
        // In arrears: 5 less the interest on the capital part 100, ROUND(5).
        PagInteresCase{"V", {{"K001", 105}}},
        PagInteresCase{"a", {{"K001", 300}}},
        PagInteresCase{"v", {{"K001", 300}}},
        PagInteresCase{"X", {{"K001", 300}}},
        PagInteresCase{"", {{"K001", 300}}}));

struct CuotaCase {
  const char* name;
  double cuota;
  Rows rows;
};

class Cuota : public ProcedureTest, public ::testing::WithParamInterface<CuotaCase> {};

TEST_P(Cuota, MakesARowOnlyWhenPositiveAndFinite) {
  h.msp.real(DRAVO_MSP_Cuota, GetParam().cuota);
  EXPECT_EQ(rows_of(h.call()), GetParam().rows);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, Cuota,
    ::testing::Values(CuotaCase{"zero", 0, {}}, CuotaCase{"negative", -5, {}},
                      CuotaCase{"one_cent", 0.01, {{"K001", 0.01}}},
                      CuotaCase{"nan", std::numeric_limits<double>::quiet_NaN(), {}},
                      CuotaCase{"infinite", std::numeric_limits<double>::infinity(), {}}),
    [](const auto& p) { return std::string(p.param.name); });

// The lines of a call with the trace on, the check run and the installment
// due: 31 January + 30 days on the 30/360 basis is 2 March, and so is the
// period end 28 February stretched by 2 days; 30/360 from 31 January to
// 2 March counts 60 - 29 + 1 = 32 days.
std::vector<std::string> traced_due_call(const std::string& verifica_pag) {
  return {
      " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 120000 Ano 2026 Mes 02 Msp:VerificaPag " +
          verifica_pag,
      " Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto 31.01.2026"
      " MSP:F_Inicio 15.06.2025 MSP:Amortizacion 30",
      " Flimite$ 02.03.2026 Fdescto$ 02.03.2026 PAGAR# 0",
      "Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto 31.01.2026 MSP:Amortizacion 30"
      " Flimite$ 02.03.2026 DiasP$ 32 Nrocuotas$ 0 loc:nrocuotas 0 MSP:CuotasAtrasadas",
      " PAGAR# 1",
  };
}

struct SwitchCase {
  const char* name;
  const char* debug_dravo;    // "MSP:DEBUGDRAVO"; nullptr: never set
  const char* debug_concept;  // concept whose "Msp:DEBUG" is set
  const char* debug;          // its value; nullptr: never set
  bool traced;
};

class Switches : public ProcedureTest, public ::testing::WithParamInterface<SwitchCase> {};

// Either switch on turns both on: the opening line follows the module's
// switch, the check's lines and the PAGAR# line the concept's.
TEST_P(Switches, EitherOnTurnsEveryLineOn) {
  const SwitchCase& c = GetParam();
  h.set_concept("K001", "Msp:VerificaPag", "S");
  if (c.debug_dravo != nullptr) h.set_system("MSP:DEBUGDRAVO", c.debug_dravo);
  if (c.debug != nullptr) h.set_concept(c.debug_concept, "Msp:DEBUG", c.debug);
  CallResult result = h.call();
  EXPECT_EQ(result.trace,
            c.traced ? traced_due_call("S") : std::vector<std::string>{});
  EXPECT_EQ(rows_of(result), (Rows{{"K001", 120000}}));
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, Switches,
    ::testing::Values(SwitchCase{"both_unset", nullptr, "K001", nullptr, false},
                      SwitchCase{"both_off", "0", "K001", "0", false},
                      SwitchCase{"module_on", "1", "K001", "0", true},
                      SwitchCase{"concept_on", "0", "K001", "1", true},
                      SwitchCase{"both_on", "1", "K001", "1", true},
                      SwitchCase{"module_256_is_off", "256", "K001", nullptr, false},
                      SwitchCase{"module_257_is_on", "257", "K001", nullptr, true},
                      SwitchCase{"concept_minus_one_is_on", nullptr, "K001", "-1", true},
                      SwitchCase{"concept_512_is_off", nullptr, "K001", "512", false},
                      SwitchCase{"leading_blank_then_digit", " 1", "K001", nullptr, true},
                      SwitchCase{"digit_then_text", "1x", "K001", nullptr, true},
                      SwitchCase{"text_then_digit", "x1", "K001", nullptr, false},
                      SwitchCase{"other_concept_not_read", nullptr, "K002", "1", false}),
    [](const auto& p) { return std::string(p.param.name); });

struct OpeningCase {
  const char* name;
  const char* prestamo;
  double cuota;
  const char* verifica_pag;  // nullptr: never set
  std::string line;
};

class OpeningLine : public ProcedureTest, public ::testing::WithParamInterface<OpeningCase> {};

// The opening line shows the loan code unclipped and the setting as read,
// cut to four characters; the host removes the line's trailing blanks.
TEST_P(OpeningLine, ShowsLoanInstallmentPeriodAndSetting) {
  const OpeningCase& c = GetParam();
  h.set_system("MSP:DEBUGDRAVO", "1");
  h.msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, c.prestamo);
  h.msp.real(DRAVO_MSP_Cuota, c.cuota);
  if (c.verifica_pag != nullptr) h.set_concept("K001", "Msp:VerificaPag", c.verifica_pag);
  CallResult result = h.call();
  ASSERT_FALSE(result.trace.empty());
  EXPECT_EQ(result.trace.front(), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, OpeningLine,
    ::testing::Values(
        OpeningCase{"unset_setting", "P0001", 120000, nullptr,
                    " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 120000 Ano 2026 Mes 02"
                    " Msp:VerificaPag"},
        OpeningCase{"loan_code_with_trailing_blanks", "P0001  ", 1234.5, "No",
                    " INICIA DRAVO P0001   EMPLEADO E0001 MSP:Cuota 1234.5 Ano 2026 Mes 02"
                    " Msp:VerificaPag No"},
        OpeningCase{"setting_cut_to_four_characters", "P0001", 0.1, "Nunca",
                    " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 0.1 Ano 2026 Mes 02"
                    " Msp:VerificaPag Nunc"},
        OpeningCase{"tiny_installment_in_plain_digits", "P0001", 1e-05, "N",
                    " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 0.00001 Ano 2026 Mes 02"
                    " Msp:VerificaPag N"},
        OpeningCase{"infinite_installment", "P0001", std::numeric_limits<double>::infinity(),
                    "N",
                    " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota inf Ano 2026 Mes 02"
                    " Msp:VerificaPag N"}),
    [](const auto& p) { return std::string(p.param.name); });

struct VerificaCase {
  const char* name;
  const char* value;
  bool checked;
};

class VerificaPag : public ProcedureTest, public ::testing::WithParamInterface<VerificaCase> {};

// The last deduction on 3 February puts the next installment, 30 days on in
// commercial months, on 3 March, past the stretched period end of 2 March:
// when the check runs, nothing is appended; when it does not, the
// installment row is.
TEST_P(VerificaPag, OnlySClippedAndUpperCasedRunsTheCheck) {
  h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 2, 3);
  h.set_concept("K001", "Msp:VerificaPag", GetParam().value);
  EXPECT_EQ(rows_of(h.call()), (GetParam().checked ? Rows{} : Rows{{"K001", 120000}}));
}

INSTANTIATE_TEST_SUITE_P(
    Procedure, VerificaPag,
    ::testing::Values(VerificaCase{"upper", "S", true}, VerificaCase{"lower", "s", true},
                      VerificaCase{"trailing_blanks", "S   ", true},
                      // Cut to "S   " before it is compared.
                      VerificaCase{"blanks_beyond_four_characters", "S    X", true},
                      VerificaCase{"empty", "", false}, VerificaCase{"leading_blank", " S", false},
                      VerificaCase{"si", "SI", false}, VerificaCase{"no", "No", false},
                      VerificaCase{"n", "N", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ProcedureTest, NothingDueAppendsNoRowAtAllAndRunsNoLaterStep) {
  with_interest();
  with_charge();
  h.msp.whole(DRAVO_MSP_Per_I, 0);
  h.msp.raw(DRAVO_MSP_F_Ult_Int, {0, 0, 0, 0});
  h.msp.date(DRAVO_MSP_F_Ult_Dscto, 2026, 2, 3);
  h.set_concept("K001", "Msp:VerificaPag", "S");
  h.set_system("MSP:DEBUGDRAVO", "1");
  CallResult result = h.call();

  EXPECT_TRUE(result.rows.empty());
  // 3 February + 30 days on the 30/360 basis is 3 March.
  EXPECT_EQ(result.trace,
            (std::vector<std::string>{
                " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 120000 Ano 2026 Mes 02"
                " Msp:VerificaPag S",
                " Veri_pag Prestamo P0001 empleado E0001 MSP:F_Ult_Dscto 03.02.2026"
                " MSP:F_Inicio 15.06.2025 MSP:Amortizacion 30",
                " Flimite$ 02.03.2026 Fdescto$ 03.03.2026 PAGAR# 0",
                "Veri_pag Prestamo P0001 empleado E0001 Cuota No Generada  MSP:F_Ult_Dscto"
                " 03.02.2026 + MSP:Amortizacion 30 Fdescto$ 03.03.2026 Mayor que CPR:F_Fin"
                " 28.02.2026 +  DiasExc# 2 Flimite$ 02.03.2026 PAGAR# 0 Msp:VerificaPag S",
                " PAGAR# 0",
            }));
  // The interest never ran, so its empty fields were not filled.
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Int), "");
  EXPECT_EQ(result.msp.get_whole(DRAVO_MSP_Per_I), 0);
  EXPECT_EQ(result.msp.get_date(DRAVO_MSP_F_Ult_Dscto), "2026-02-03");
}

// A loan that, with full records, appends three rows, writes trace lines
// and fills its three empty fields; one record one byte short of its layout
// stops all of that.
TEST_F(ProcedureTest, ARecordShorterThanItsLayoutGivesNoRowNoTraceAndNoWrite) {
  with_interest();
  with_charge();
  h.msp.raw(DRAVO_MSP_F_Ult_Dscto, {0, 0, 0, 0});
  h.msp.raw(DRAVO_MSP_F_Ult_Int, {0, 0, 0, 0});
  h.msp.whole(DRAVO_MSP_Per_I, 0);
  h.set_concept("K001", "Msp:VerificaPag", "S");
  h.set_system("MSP:DEBUGDRAVO", "1");
  {
    CallResult full = h.call();
    EXPECT_EQ(full.rows.size(), 3u);
    EXPECT_FALSE(full.trace.empty());
    EXPECT_EQ(full.msp.get_date(DRAVO_MSP_F_Ult_Dscto), "2025-06-15");
  }
  for (Record ModuleHarness::*record :
       {&ModuleHarness::msp, &ModuleHarness::cmp, &ModuleHarness::cpr, &ModuleHarness::tnm}) {
    ModuleHarness shortened = h;
    (shortened.*record).bytes.pop_back();
    CallResult result = shortened.call();
    EXPECT_TRUE(result.rows.empty());
    EXPECT_TRUE(result.trace.empty());
    std::vector<unsigned char> before = shortened.msp.bytes;
    EXPECT_EQ(result.msp.bytes, before);
  }
}

// The trace record is needed only for a line: a host without one (NULL or
// short) gets the rows and written fields of a host with one, with every
// trace switch off and with each on, and no trace line.
TEST_F(ProcedureTest, AHostWithoutATraceRecordGetsEveryRow) {
  with_interest();
  with_charge();
  h.msp.raw(DRAVO_MSP_F_Ult_Dscto, {0, 0, 0, 0});
  h.msp.whole(DRAVO_MSP_Per_I, 0);
  const struct {
    const char* concept_code;  // empty: a system variable
    const char* name;
  } switches[] = {{"", ""}, {"", "MSP:DEBUGDRAVO"},
                  {"K001", "Msp:DEBUG"}, {"I001", "MSP:Debug"}};
  for (const auto& on : switches) {
    // A host of its own settings: the loan's records, one switch on.
    ModuleHarness with;
    with.msp = h.msp;
    with.cmp = h.cmp;
    with.cpr = h.cpr;
    with.tnm = h.tnm;
    with.balance = h.balance;
    with.set_globals("2026", "02");
    with.set_concept("K001", "Msp:VerificaPag", "S");
    if (*on.name != 0 && *on.concept_code == 0) with.set_system(on.name, "1");
    if (*on.concept_code != 0) with.set_concept(on.concept_code, on.name, "1");
    const CallResult full = with.call();
    EXPECT_EQ(full.rows.size(), 3u) << on.name;
    EXPECT_EQ(full.trace.empty(), *on.name == 0) << on.name;
    for (const bool missing : {true, false}) {
      ModuleHarness without = with;
      without.rru_missing = missing;
      without.rru_size = DRAVO_RRU_RECORD_SIZE - 1;
      const CallResult result = without.call();
      EXPECT_EQ(result.rows, full.rows) << on.name << (missing ? " NULL" : " short");
      EXPECT_EQ(result.msp.bytes, full.msp.bytes) << on.name;
      EXPECT_TRUE(result.trace.empty()) << on.name;
    }
  }
}

TEST_F(ProcedureTest, EachCallStartsFromAFreshWorkingState) {
  with_interest();
  EXPECT_EQ(rows_of(h.call()), (Rows{{"I001", 50000}, {"K001", 120000}}));
  // Interest no longer due: nothing of the first call's interest remains.
  h.msp.date(DRAVO_MSP_F_Ult_Int, 2026, 2, 28);
  EXPECT_EQ(rows_of(h.call()), (Rows{{"K001", 120000}}));
}

}  // namespace
}  // namespace dravo::testing
