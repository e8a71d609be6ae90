// dravo-run's warnings about a run that the module would run but not as its
// operator meant, and --check and --strict, which stop such a run from
// paying.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/runner_fixture.h"

namespace {

using dravo::testing::files_in;
using dravo::testing::read_file;
using dravo::testing::replaced;
using Result = dravo::testing::ProcessResult;
using dravo::testing::Runner;
using dravo::testing::write_file;

// Three loans with interest by the normal method, an installment check and
// a charge; the third carries a concept record of its own. Every setting is
// one the module reads, where it reads it: no warning.
const std::string kCleanRun = R"({
  "ANO": "2026", "MES": "02",
  "system_variables": {"MSP:DEBUGDRAVO": "0", "MSP:TpCalcInt": "N", "MSPDEBUGINT": "0"},
  "concept_variables": {
    "K001": {"Msp:DEBUG": "0", "Msp:VerificaPag": "S", "Msp:CuotasAtrasadas": "N"},
    "I001": {"MSP:TipInt": "N", "MSP:NPer": "0", "MSP:Debug": "0"},
    "K002": {"Msp:DEBUG": "0"}
  },
  "CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-02-28"},
  "TNM": {"MaxDias": 30, "Factor": 1, "Divisor": 1},
  "CMP": {"CPTO_K": "K001", "CPTO_I": "I001", "CPTO_A": "A001", "RestaSaldo": 0, "ValorMinimo": 0},
  "loans": [
    {"MSP": {"Empleado": "E0", "Prestamo": "P0", "F_Inicio": "2025-06-15", "ValorBase": 500000,
             "Amortizacion": 30, "Pag_Interes": "A", "I": 18, "Per_I": 30,
             "F_Ult_Dscto": "2026-01-31", "F_Ult_Int": "2026-01-31", "Cuota": 1000,
             "PorcCargo": 0.5}, "balance": 100000},
    {"MSP": {"Empleado": "E1", "Prestamo": "P1", "F_Inicio": "2025-06-15", "ValorBase": 500000,
             "Amortizacion": 30, "Pag_Interes": "V", "I": 12, "Per_I": 30,
             "F_Ult_Dscto": "2026-01-31", "F_Ult_Int": "2026-01-31", "Cuota": 2000},
     "balance": 200000},
    {"MSP": {"Empleado": "E2", "Prestamo": "P2", "Cuota": 3000}, "balance": 300000,
     "CMP": {"CPTO_K": "K002", "CPTO_I": "", "CPTO_A": ""}}
  ]
})";

// One case: an edit of the clean run that should bring exactly one warning. The name becomes part
// of the test's name, so it holds letters, digits and underscores only, as GoogleTest requires.
struct Misconfigured {
  const char* name;
  // JSON text as it stands in kCleanRun, quotes and spacing included; the setting it edits need
  // not be the one the warning names.
  std::string from;  // replaced in the clean run
  std::string to;
  // Without the "dravo-run: warning: " before it and the line end after it, which the test adds.
  std::string warning;  // the one line on standard error
};

class RunnerWarns : public Runner, public ::testing::WithParamInterface<Misconfigured> {};

TEST_P(RunnerWarns, WithItsPlaceAndWhatToDo) {
  const Misconfigured& c = GetParam();
  write_file(path("run.json"), replaced(kCleanRun, c.from, c.to));
  // --check reports without writing the output, and --quiet drops the summary, so standard error
  // can hold the warning alone.
  const Result r = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--check", "--quiet"});
  EXPECT_EQ(r.status, 3);
  // The whole of standard error is compared, so a second warning caused by the same edit fails the
  // case too.
  EXPECT_EQ(r.err, "dravo-run: warning: " + c.warning + "\n");
  EXPECT_EQ(r.out, "");
}

// The suggestions agree with the limits of closest(): "MSP:TpCalInt" has 12 characters and is one
// edit from "MSP:TpCalcInt", within the limit of 2; "K0O2" has 4, so one edit is allowed, which
// reaches "K002"; "Tasa" may also differ by one and finds nothing. The counts follow from the
// loans: the first two use K001, I001 and A001, and the third has K002 with no interest concept.
// So a setting of K001 or I001 counts 2 loans, one of K002 counts 1, and MSP:DEBUGDRAVO, which
// applies to all three, counts 3.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RunnerWarns,
    ::testing::Values(
        Misconfigured{"system_key_misspelt", R"("MSP:TpCalcInt": "N")", R"("MSP:TpCalInt": "N")",
                      "system_variables.\"MSP:TpCalInt\": no call of the run asked for this "
                      "setting; the module reads no system variable of that name; did you mean "
                      "\"MSP:TpCalcInt\"?"},
        Misconfigured{"concept_code_misspelt", R"("K002": {)", R"("K0O2": {)",
                      "concept_variables.\"K0O2\": no loan's concept codes (CMP.CPTO_K, "
                      "CMP.CPTO_I, CMP.CPTO_A) name this concept, so no call asked for its "
                      "variables; did you mean \"K002\"?"},
        Misconfigured{"concept_variable_misspelt", R"("Msp:VerificaPag": "S")",
                      R"("Msp:VerificaPago": "S")",
                      "concept_variables.\"K001\".\"Msp:VerificaPago\": no call of the run "
                      "asked for this setting; the module reads no concept variable of that "
                      "name; did you mean \"Msp:VerificaPag\"?"},
        Misconfigured{"unknown_key_far_from_any", R"("MSPDEBUGINT": "0")",
                      R"("MSPDEBUGINT": "0", "Tasa": "1")",
                      "system_variables.\"Tasa\": no call of the run asked for this setting; the "
                      "module reads no system variable of that name"},
        Misconfigured{"concept_variable_given_as_system", R"("MSPDEBUGINT": "0")",
                      R"("MSPDEBUGINT": "0", "msp:nper": "12")",
                      "system_variables.\"msp:nper\": no call of the run asked for this setting; "
                      "the module reads MSP:NPer as a variable of a loan's interest concept "
                      "(CMP.CPTO_I): give it under concept_variables"},
        Misconfigured{"installment_variable_of_the_interest_concept", R"("MSP:Debug": "0")",
                      R"("MSP:Debug": "0", "Msp:VerificaPag": "S")",
                      "concept_variables.\"I001\".\"Msp:VerificaPag\": no call of the run asked "
                      "for this setting; the module reads Msp:VerificaPag of a loan's "
                      "installment concept (CMP.CPTO_K), and no loan's is \"I001\""},
        Misconfigured{"method_read_by_its_first_four_characters", R"("MSP:TpCalcInt": "N")",
                      R"("MSP:TpCalcInt": "Normal")",
                      "system_variables.\"MSP:TpCalcInt\": \"Normal\" is read as \"NORM\", "
                      "interest by days: the module tells apart \"N\" (the normal interest "
                      "method) and \"D\" (interest by days) (2 loans)"},
        Misconfigured{"check_answered_si", R"("Msp:VerificaPag": "S")",
                      R"("Msp:VerificaPag": "Si")",
                      "concept_variables.\"K001\".\"Msp:VerificaPag\": \"Si\" is read as \"SI\", "
                      "no check: the module tells apart \"S\" (check that an installment falls "
                      "due in the period) and \"N\" (no check) (2 loans)"},
        Misconfigured{"switch_not_a_number", R"("MSP:DEBUGDRAVO": "0")",
                      R"("MSP:DEBUGDRAVO": "yes")",
                      "system_variables.\"MSP:DEBUGDRAVO\": \"yes\" is read as 0, off: a switch is "
                      "the whole number its text begins with (3 loans)"},
        Misconfigured{"switch_low_byte_zero", R"("K002": {"Msp:DEBUG": "0"})",
                      R"("K002": {"Msp:DEBUG": "256"})",
                      "concept_variables.\"K002\".\"Msp:DEBUG\": \"256\" is read as 256, off: a "
                      "switch keeps only the low byte of its number (1 loan)"},
        Misconfigured{"rate_type_by_its_first_character", R"("MSP:TipInt": "N")",
                      R"("MSP:TipInt": "Nominal")",
                      "concept_variables.\"I001\".\"MSP:TipInt\": \"Nominal\" is read as \"N\", "
                      "the simple rate: the module keeps only its first character (2 loans)"},
        Misconfigured{"periods_with_words", R"("MSP:NPer": "0")", R"("MSP:NPer": "12 meses")",
                      "concept_variables.\"I001\".\"MSP:NPer\": \"12 meses\" is read as 12: the "
                      "periods are the number the text begins with (2 loans)"},
        Misconfigured{"periods_not_above_zero_with_the_effective_rate",
                      R"("MSP:TipInt": "N")", R"("MSP:TipInt": "A")",
                      "concept_variables.\"I001\".\"MSP:NPer\": \"0\" is read as 2 periods: with "
                      "MSP:TipInt \"A\" the module takes 2 for periods not above 0 (\"0\" reads "
                      "as 0) (2 loans)"},
        Misconfigured{"colliding_codes_of_the_run", R"("CPTO_A": "A001")",
                      R"("CPTO_A": "K0011")",
                      "CMP: CPTO_K \"K001\" and CPTO_A \"K0011\" both give rows the code \"K001\" "
                      "(a row's code keeps 4 characters), so their rows cannot be told apart; "
                      "give them codes that differ in their first 4 characters (2 loans)"},
        Misconfigured{"colliding_codes_of_a_loan", R"("CPTO_I": "", "CPTO_A": "")",
                      R"("CPTO_I": "", "CPTO_A": "K0021")",
                      "loans[2].CMP: CPTO_K \"K002\" and CPTO_A \"K0021\" both give rows the code "
                      "\"K002\" (a row's code keeps 4 characters), so their rows cannot be told "
                      "apart; give them codes that differ in their first 4 characters (1 loan)"}),
    [](const ::testing::TestParamInfo<Misconfigured>& param) {
      // Names the instance after its case, such as
      // Kinds/RunnerWarns.WithItsPlaceAndWhatToDo/check_answered_si, in place of a number.
      return std::string(param.param.name);
    });

// Guards against false alarms: kCleanRun is the base of the other tests, so a warning of its own
// would show up in their results.
TEST_F(Runner, CleanRunAndTheExamplesHaveNoWarning) {
  write_file(path("run.json"), kCleanRun);
  std::vector<std::string> runs = {path("run.json")};
  for (const char* example : {"payroll-2026-02", "payroll-2026-02-by-days",
                              "payroll-2026-02-traced"}) {
    runs.push_back(std::string(DRAVO_SOURCE_DIR) + "/examples/" + example + ".json");
  }
  for (const std::string& run_file : runs) {
    const Result r = run({run_file, "--module", DRAVO_MODULE_PATH, "--check", "--quiet"});
    // Status 0 from --check means no warning; the file name in the message tells which run of the
    // list failed.
    EXPECT_EQ(r.status, 0) << run_file << "\n" << r.err;
    EXPECT_EQ(r.err, "") << run_file;
  }
}

// --check and --strict, with a misconfigured run and a clean one: what they
// exit with and what they leave behind.
TEST_F(Runner, CheckAndStrictWriteNothingOnAWarning) {
  write_file(path("bad.json"), replaced(kCleanRun, R"("MSP:TpCalcInt": "N")",
                                        R"("MSP:TpCalcInt": "Normal")"));
  write_file(path("clean.json"), kCleanRun);
  // Text that no run would write, so that a write to the output file shows.
  write_file(path("out.json"), "earlier");
  // What the directory holds before the runs. trace.rru is not among them, since no case below may
  // leave it behind.
  const std::vector<std::string> files = {"bad.json", "clean.json", "out.json"};
  struct Case {
    const char* run_file;
    const char* option;
    const char* threads;
    int status;
  };
  // The clean run is paired with --check alone, which writes nothing even when there is nothing to
  // warn about; --strict does write then, as shown further down.
  for (const Case& c : {Case{"bad.json", "--check", "1", 3}, Case{"bad.json", "--strict", "1", 3},
                        Case{"bad.json", "--strict", "4", 3},
                        Case{"clean.json", "--check", "1", 0}}) {
    const Result r = run({path(c.run_file), "--module", DRAVO_MODULE_PATH, c.option, "--output",
                          path("out.json"), "--trace", path("trace.rru"), "--threads", c.threads});
    EXPECT_EQ(r.status, c.status) << c.run_file << " " << c.option << "\n" << r.err;
    EXPECT_EQ(r.out, "");
    // Truncating the file and then stopping would fail here, as well as writing it in full.
    EXPECT_EQ(read_file(path("out.json")), "earlier") << c.run_file << " " << c.option;
    // Also catches a temporary file left behind.
    EXPECT_EQ(files_in(dir_), files) << c.run_file << " " << c.option;
  }
  // --check prints the summary before the warnings.
  const Result checked = run({path("bad.json"), "--module", DRAVO_MODULE_PATH, "--check"});
  // rfind(text, 0) looks at position 0 alone, so this tests that the summary comes first.
  EXPECT_EQ(checked.err.rfind("dravo-run: 3 loans, ", 0), 0u) << checked.err;
  EXPECT_NE(checked.err.find("\ndravo-run: warning: system_variables.\"MSP:TpCalcInt\""),
            std::string::npos)
      << checked.err;

  // --strict writes the same as a plain run when there is no warning.
  Result strict = run({path("clean.json"), "--module", DRAVO_MODULE_PATH, "--strict", "--output",
                       path("out.json"), "--trace", path("strict.rru")});
  EXPECT_EQ(strict.status, 0) << strict.err;
  // Run without --output, so its rows come on standard output, to be compared with the file of the
  // strict run.
  const Result plain = run({path("clean.json"), "--module", DRAVO_MODULE_PATH, "--quiet",
                            "--trace", path("plain.rru")});
  EXPECT_EQ(read_file(path("out.json")), plain.out);
  // The traces must be equal too, so a trace may not depend on the option or on where the output
  // goes.
  EXPECT_EQ(read_file(path("strict.rru")), read_file(path("plain.rru")));
  std::remove(path("strict.rru").c_str());
  std::remove(path("plain.rru").c_str());

  // Without either option the run writes its output as always, and the
  // warnings still come with --quiet.
  const Result warned = run({path("bad.json"), "--module", DRAVO_MODULE_PATH, "--quiet",
                             "--output", path("out.json")});
  // The same warning as above, but without --check or --strict it does not change the exit status.
  EXPECT_EQ(warned.status, 0);
  EXPECT_EQ(warned.err.rfind("dravo-run: warning: system_variables.\"MSP:TpCalcInt\"", 0), 0u)
      << warned.err;
  EXPECT_NE(read_file(path("out.json")), "earlier");
}

// The warnings of a long run, whose loans are called from many threads,
// are those of one thread, counts of loans included.
TEST_F(Runner, SameWarningsWithOneThreadAndSixteen) {
  // One warning that counts loans and one that does not, so both kinds are compared across
  // threads.
  std::string text = replaced(kCleanRun, R"("MSP:NPer": "0")", R"("MSP:NPer": "12 meses")");
  text = replaced(text, R"("MSP:TpCalcInt": "N")", R"("MSP:TpCalInt": "N")");
  // The 10 characters searched for end with the opening bracket, so this is the first position
  // inside the list.
  const size_t loans_at = text.find("\"loans\": [") + 10;
  // The last ] of the text closes the list of loans, as only the closing brace follows it.
  const size_t loans_end = text.rfind(']');
  const std::string three = text.substr(loans_at, loans_end - loans_at);
  std::string many;
  // 3000 copies of three loans make 9000. Two of each three have I001 as their interest concept,
  // the one that carries MSP:NPer, hence the 6000 loans expected below. The comma goes before each
  // copy but the first, to keep the JSON valid.
  for (int i = 0; i < 3000; ++i) many += (i == 0 ? "" : ",") + three;
  text.replace(loans_at, loans_end - loans_at, many);
  write_file(path("run.json"), text);
  // In the order of the run file, where system_variables stands before concept_variables.
  const std::string expected =
      "dravo-run: warning: system_variables.\"MSP:TpCalInt\": no call of the run asked for this "
      "setting; the module reads no system variable of that name; did you mean "
      "\"MSP:TpCalcInt\"?\n"
      "dravo-run: warning: concept_variables.\"I001\".\"MSP:NPer\": \"12 meses\" is read as 12: "
      "the periods are the number the text begins with (6000 loans)\n";
  for (const char* threads : {"1", "16"}) {
    const Result r = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--check", "--quiet",
                          "--threads", threads});
    EXPECT_EQ(r.status, 3) << threads;
    // The same text for both, so neither the order nor the count may depend on how loans are
    // shared out.
    EXPECT_EQ(r.err, expected) << threads;
  }
}

// Two settings are misread, one of an interest concept that P0 uses and one of a concept it does
// not, so showing every warning of the run would fail.
TEST_F(Runner, ExplainShowsTheWarningsAboutTheLoansSettings) {
  std::string text = replaced(kCleanRun, R"("MSP:TipInt": "N")", R"("MSP:TipInt": "Nominal")");
  // A warning in a run of all loans: "no" does not begin with a number, so the switch reads as 0.
  text = replaced(text, R"("K002": {"Msp:DEBUG": "0"})", R"("K002": {"Msp:DEBUG": "no"})");
  write_file(path("run.json"), text);
  // Loan P0's concepts are K001, I001 and A001: K002's switch is not its.
  const Result r = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--explain", "P0"});
  // --explain gives the warnings as part of its text and still exits with 0, unlike --check.
  EXPECT_EQ(r.status, 0) << r.err;
  // No count of loans ends the warning, since only P0 is explained; the count in the heading is of
  // warnings.
  const std::string tail =
      "\nWarnings about the loan's settings (1 warning):\n"
      "  concept_variables.\"I001\".\"MSP:TipInt\": \"Nominal\" is read as \"N\", the simple "
      "rate: the module keeps only its first character\n";
  // ASSERT, not EXPECT: with a shorter text the subtraction below would wrap round and substr
  // would throw.
  ASSERT_GE(r.out.size(), tail.size());
  // Only the end is compared, so the warnings must be the last thing written.
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << r.out;
}

}  // namespace
