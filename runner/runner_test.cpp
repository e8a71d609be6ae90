// dravo-run as a payroll integrator runs it: a subprocess with a run file,
// its exit status, its one message on standard error and the files it
// leaves behind.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstdio>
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

// Four loans, each with only its installment row: no check of the due date
// is asked for, and no interest or charge concept is given.
const std::string kBaseRun = R"({
  "ANO": "2026",
  "MES": "02",
  "system_variables": {"MSP:DEBUGDRAVO": "0"},
  "concept_variables": {"K001": {"Msp:DEBUG": "0", "Msp:CTTConstante": "N"}},
  "CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-02-28"},
  "TNM": {"MaxDias": 30, "Factor": 1, "Divisor": 1},
  "CMP": {"CPTO_K": "K001", "CPTO_I": "", "CPTO_A": "", "RestaSaldo": 0, "ValorMinimo": 0},
  "loans": [
    {"MSP": {"Empleado": "E0", "Prestamo": "P0", "Cuota": 100, "Per_I": 30}, "balance": 1000},
    {"MSP": {"Empleado": "E1", "Prestamo": "P1", "Cuota": 101.5}, "balance": 1001},
    {"MSP": {"Empleado": "E2", "Prestamo": "P2", "Cuota": 102, "F_Ult_Dscto": null}, "balance": 1002},
    {"MSP": {"Empleado": "E3", "Prestamo": "P3", "Cuota": 103, "F_Inicio": "2025-06-15"}, "balance": 1003}
  ]
})";

// The plain JSON run with nothing special asked for, compared whole so that key order, spacing,
// line ends and the comma between loans are all fixed. It also fixes what absent input becomes: E1
// gives no Per_I and gets 0, while E0's missing dates and E2's null F_Ult_Dscto all come out as
// empty texts.
TEST_F(Runner, WritesEachLoansRowsAndFieldsInInputOrder) {
  write_file(path("run.json"), kBaseRun);
  // A successful run puts a summary on standard error, as EmptyRunWritesNoLoans shows; with
  // --quiet the check for an empty standard error can hold.
  const Result r = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--quiet"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\n"
            "  \"loans\": [\n"
            "    { \"Empleado\": \"E0\", \"Prestamo\": \"P0\", \"rows\": [{ \"Cpto\": \"K001\", \"Valor\": 100 }], "
            "\"MSP\": { \"F_Ult_Dscto\": \"\", \"F_Ult_Int\": \"\", \"Per_I\": 30 } },\n"
            "    { \"Empleado\": \"E1\", \"Prestamo\": \"P1\", \"rows\": [{ \"Cpto\": \"K001\", \"Valor\": 101.5 }], "
            "\"MSP\": { \"F_Ult_Dscto\": \"\", \"F_Ult_Int\": \"\", \"Per_I\": 0 } },\n"
            "    { \"Empleado\": \"E2\", \"Prestamo\": \"P2\", \"rows\": [{ \"Cpto\": \"K001\", \"Valor\": 102 }], "
            "\"MSP\": { \"F_Ult_Dscto\": \"\", \"F_Ult_Int\": \"\", \"Per_I\": 0 } },\n"
            "    { \"Empleado\": \"E3\", \"Prestamo\": \"P3\", \"rows\": [{ \"Cpto\": \"K001\", \"Valor\": 103 }], "
            "\"MSP\": { \"F_Ult_Dscto\": \"\", \"F_Ult_Int\": \"\", \"Per_I\": 0 } }\n"
            "  ]\n"
            "}\n");
}

// The module option is left out on purpose of the test: status 0 and real rows are possible only
// if the runner locates the module by itself. The CSV form has one header line and one line per
// row, and carries none of the MSP fields that the JSON output adds.
TEST_F(Runner, FindsTheModuleBuiltBesideIt) {
  write_file(path("run.json"), kBaseRun);
  const Result r = run({path("run.json"), "--format", "csv"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "Empleado,Prestamo,Cpto,Valor\n"
            "E0,P0,K001,100\n"
            "E1,P1,K001,101.5\n"
            "E2,P2,K001,102\n"
            "E3,P3,K001,103\n");
}

TEST_F(Runner, TextsAreAlwaysValidJsonAndAmountsExact) {
  // A concept code cut inside a character by the queue's 4 characters, a
  // tab and quotes in the employee code, an amount with no short decimal.
  std::string text = replaced(kBaseRun, R"("CPTO_K": "K001")", "\"CPTO_K\": \"KK\xE2\x82\xAC\"");
  // Inside the raw string these are JSON escapes, so the employee code the runner reads is a, a
  // tab, "b" in quotes, a comma and c: one text that needs escaping in JSON and quoting in CSV.
  text = replaced(text, R"("Empleado": "E0")", R"("Empleado": "a\t\"b\",c")");
  // This is the double nearest to 0.1 + 0.2 and needs all 17 digits. Written with fewer, as 0.3,
  // it would read back as a different double.
  text = replaced(text, R"("Cuota": 100,)", R"("Cuota": 0.30000000000000004,)");
  write_file(path("run.json"), text);

  const Result json = run({path("run.json"), "--module", DRAVO_MODULE_PATH});
  ASSERT_EQ(json.status, 0) << json.err;
  // The concept code is five bytes: K, K and the three bytes E2 82 AC. Four of them are kept,
  // which leaves E2 82 without its last byte; that broken end must come out as one replacement
  // character, EF BF BD, and not as raw bytes that would make the output invalid UTF-8.
  EXPECT_NE(json.out.find("{ \"Empleado\": \"a\\t\\\"b\\\",c\", \"Prestamo\": \"P0\", \"rows\": "
                          "[{ \"Cpto\": \"KK\xEF\xBF\xBD\", \"Valor\": 0.30000000000000004 }]"),
            std::string::npos)
      << json.out;
  // The search above looks at one loan only. A full parse by an independent reader shows that the
  // whole output is valid JSON. The parser owns the memory that doc refers to, so it has to live
  // as long as doc is used.
  simdjson::dom::parser parser;
  // simdjson reads a little past the end of its input, so the text is copied into a string with
  // the padding it needs.
  simdjson::padded_string padded(json.out);
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(padded).get(doc), simdjson::SUCCESS);
  double valor = 0;
  // A missing key or a wrong type anywhere in this chain is carried along as an error and shows up
  // in the final get, so one check covers all the steps.
  ASSERT_EQ(doc["loans"].at(0)["rows"].at(0)["Valor"].get_double().get(valor), simdjson::SUCCESS);
  // Exact comparison of doubles is meant here: the amount must survive the trip through module and
  // text with no bit changed, and a tolerance would hide a shortened number.
  EXPECT_EQ(valor, 0.1 + 0.2);

  const Result csv = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // CSV has its own rules: the field is wrapped in quotes because of its comma and quotes, each
  // inner quote is doubled and the tab stays a plain tab. The cut concept code gets the same
  // replacement character as in JSON.
  EXPECT_NE(csv.out.find("\"a\t\"\"b\"\",c\",P0,KK\xEF\xBF\xBD,0.30000000000000004\n"),
            std::string::npos)
      << csv.out;
}

// A file with nothing but an empty loans array is a valid run, so the other run fields may be
// absent here. The output keeps its frame, with the brackets on separate lines and nothing between
// them.
TEST_F(Runner, EmptyRunWritesNoLoans) {
  write_file(path("run.json"), R"({"loans": []})");
  const Result r = run({path("run.json"), "--module", DRAVO_MODULE_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"loans\": [\n  ]\n}\n");
  // The summary has no concepts to list.
  EXPECT_EQ(r.err.rfind("dravo-run: 0 loans, 0 rows, 1 thread, ", 0), 0u) << r.err;
  // The check before this one fixes only how the summary starts, as its end is not compared;
  // counting line ends makes sure that nothing follows it on a second line.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

// ---- Bad input: exit 2, one message naming the file, the place and the
// fault, and nothing written (no output, no trace, no temporary file).

struct BadInput {
  // Also the last part of the test's name, so it must be unique in the list and hold only letters,
  // digits and underscores, which is what GoogleTest accepts.
  const char* name;
  std::string from;  // replaced in the base run ("" for the whole file)
  std::string to;
  // Empty when the fault belongs to the file as a whole; the check then goes no further than the
  // file's name and the colon.
  std::string place;  // expected right after "<file>: "
  std::string what;   // expected in the message
};

// The temporary folder and run() come from Runner, the case from the parameter. It is a class of
// its own because the tests using Runner directly take no parameter.
class RunnerBadInput : public Runner, public ::testing::WithParamInterface<BadInput> {};

// Output and trace are both asked for, so that a runner which opened either file before it had
// checked the input would leave it behind and fail the last check.
TEST_P(RunnerBadInput, StopsBeforeAnyCallAndWritesNothing) {
  const BadInput& c = GetParam();
  // With an empty `from` the case supplies the complete file in `to`; otherwise one piece of the
  // base run is swapped and the rest stays valid, so the message can only be about that piece.
  write_file(path("run.json"), c.from.empty() ? c.to : replaced(kBaseRun, c.from, c.to));
  const Result r = run({path("run.json"), "--output", path("out.json"), "--trace",
                        path("trace.rru"), "--module", DRAVO_MODULE_PATH});
  EXPECT_EQ(r.status, 2);
  // The place is compared as part of the start of the message, not searched for, so a right fault
  // reported at a wrong loan or field fails.
  const std::string prefix = "dravo-run: " + path("run.json") + ": " + c.place;
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_NE(r.err.find(c.what), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out, "");
  // The folder's whole list is compared, so a leftover under any name is caught, not just out.json
  // or trace.rru.
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"run.json"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RunnerBadInput,
    ::testing::Values(
        BadInput{"malformed", R"("MES": "02",)", R"("MES": "02",,)", "", "malformed JSON at line 3"},
        BadInput{"truncated", "", kBaseRun.substr(0, kBaseRun.size() - 10), "",
                 "malformed JSON"},
        BadInput{"not_an_object", "", "[1]", "", "one JSON object"},
        BadInput{"nan", R"("balance": 1001})", R"("balance": NaN})", "loans[1].balance: ",
                 "NaN"},
        BadInput{"infinity", R"("RestaSaldo": 0)", R"("RestaSaldo": Infinity)",
                 "CMP.RestaSaldo: ", "Infinity"},
        BadInput{"misspelt_null", R"("balance": 1001})", R"("balance": nul})",
                 "loans[1].balance: ", "\"nul\" is not a JSON value"},
        BadInput{"misspelt_null_in_record", R"("Cuota": 102,)", R"("Cuota": nulls,)",
                 "loans[2].MSP.Cuota: ", "is not a JSON value"},
        BadInput{"misspelt_true", R"("balance": 1001})", R"("balance": tru})",
                 "loans[1].balance: ", "\"tru\" is not a JSON value"},
        BadInput{"misspelt_false_in_record", R"("Cuota": 102,)", R"("Cuota": falsey,)",
                 "loans[2].MSP.Cuota: ", "\"falsey\" is not a JSON value"},
        BadInput{"malformed_in_loan", R"("Cuota": 102,)", R"("Cuota": 102,,)", "loans[2].MSP: ",
                 "malformed JSON"},
        BadInput{"invalid_utf8", R"("Empleado": "E2")", "\"Empleado\": \"E\xFF\"", "loans[2]: ",
                 "UTF-8"},
        BadInput{"unknown_field", R"("Cuota": 102,)", R"("Cuota": 102, "Cuotas": 1,)",
                 "loans[2].MSP.Cuotas: ",
                 "unknown field of the MSP record (its fields: Empleado, Prestamo, F_Inicio, "
                 "ValorBase, Amortizacion, Pag_Interes, I, Per_I, F_Ult_Dscto, F_Ult_Int, Cuota, "
                 "PorcCargo, TpCalendario)\n"},
        BadInput{"unknown_run_field", R"("MES": "02",)", R"("MES": "02", "Mes": "03",)", "Mes: ",
                 "unknown field of the run (its fields: ANO, MES, system_variables, "
                 "concept_variables, CPR, TNM, CMP, loans)\n"},
        BadInput{"unknown_loan_field", R"("balance": 1001})", R"("balance": 1001, "Balance": 1})",
                 "loans[1].Balance: ",
                 "unknown field of a loan (its fields: MSP, balance, CMP)\n"},
        BadInput{"repeated_field", R"("Cuota": 101.5})", R"("Cuota": 101.5, "Cuota": 5})",
                 "loans[1].MSP.Cuota: ", "given twice; keep one of them"},
        BadInput{"text_for_whole", R"("Per_I": 30)", R"("Per_I": "30")", "loans[0].MSP.Per_I: ",
                 "expected a whole number, found a text"},
        BadInput{"real_for_whole", R"("Per_I": 30)", R"("Per_I": 30.5)", "loans[0].MSP.Per_I: ",
                 "JSON integer"},
        BadInput{"number_for_text", R"("Empleado": "E1")", R"("Empleado": 1)",
                 "loans[1].MSP.Empleado: ", "expected a text, found a number"},
        BadInput{"array_for_record", R"("TNM": {"MaxDias": 30, "Factor": 1, "Divisor": 1})",
                 R"("TNM": [30, 1, 1])", "TNM: ", "expected an object, found an array"},
        BadInput{"no_calendar_day", R"("F_Inicio": "2025-06-15")", R"("F_Inicio": "2026-02-30")",
                 "loans[3].MSP.F_Inicio: ", "no calendar day: February 2026 has 28 days"},
        BadInput{"year_zero", R"("F_Fin": "2026-02-28")", R"("F_Fin": "0000-02-28")",
                 "CPR.F_Fin: ", "no calendar day: years run from 0001 to 9999"},
        BadInput{"month_thirteen", R"("F_Fin": "2026-02-28")", R"("F_Fin": "2026-13-28")",
                 "CPR.F_Fin: ", "no calendar day: months run from 01 to 12"},
        BadInput{"date_form", R"("F_Ini": "2026-02-01")", R"("F_Ini": "01.02.2026")",
                 "CPR.F_Ini: ", "YYYY-MM-DD"},
        BadInput{"text_too_long", R"("CPTO_K": "K001")", R"("CPTO_K": "K0000000001")",
                 "CMP.CPTO_K: ", "too long"},
        BadInput{"text_with_nul", R"("Prestamo": "P2")", R"("Prestamo": "P\u00002")",
                 "loans[2].MSP.Prestamo: ", "NUL"},
        BadInput{"whole_above_range", R"("Per_I": 30)", R"("Per_I": 2147483648)",
                 "loans[0].MSP.Per_I: ", "out of range"},
        BadInput{"whole_below_range", R"("Per_I": 30)", R"("Per_I": -2147483649)",
                 "loans[0].MSP.Per_I: ", "out of range"},
        BadInput{"real_beyond_range", R"("balance": 1002})", R"("balance": 1e400})",
                 "loans[2].balance: ", "beyond the range of a real"},
        BadInput{"concept_keys_same_lookup", R"("Msp:CTTConstante": "N")",
                 R"("Msp:CTTConstante": "N", "msp:debug ": "1")",
                 "concept_variables.K001[\"msp:debug \"]: ", "; keep one of them"},
        BadInput{"system_keys_same_lookup", R"({"MSP:DEBUGDRAVO": "0"})",
                 R"({"MSP:DEBUGDRAVO": "0", "msp:DebugDravo": "1"})",
                 "system_variables.msp:DebugDravo: ", "same look-up"},
        BadInput{"period_runs_backwards", R"("F_Ini": "2026-02-01")", R"("F_Ini": "2026-03-01")",
                 "CPR.F_Ini: ",
                 "\"2026-03-01\" is after CPR.F_Fin \"2026-02-28\": the period would run "
                 "backwards; give its first day in F_Ini and its last in F_Fin\n"},
        BadInput{"concept_codes_same_lookup", R"({"K001": {)", R"({"K001": {}, "K001 ": {)",
                 "concept_variables[\"K001 \"]: ", "matches \"K001\""}),
    [](const ::testing::TestParamInfo<BadInput>& param) { return std::string(param.param.name); });

// No run file is written first, so the folder starts out empty and must still be empty afterwards,
// although an output file was asked for. The end of the message is the system's own text for a
// missing file.
TEST_F(Runner, UnreadableRunFileIsBadInput) {
  const Result r = run({path("missing.json"), "--output", path("out.json")});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "dravo-run: " + path("missing.json") + ": cannot be read: No such file or directory\n");
  EXPECT_TRUE(files_in(dir_).empty());
}

TEST_F(Runner, BadOptionsAreBadInput) {
  write_file(path("run.json"), kBaseRun);
  // The first entry spells out its type because the bare braces after it cannot tell the compiler
  // what the list holds. It stands for a call with no arguments at all; the others each join the
  // valid run file to a wrong value, an unknown option or two options that exclude each other.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {path("run.json"), "--threads", "0"},
        {path("run.json"), "--format", "xml"}, {path("run.json"), "--no-such-option"},
        {path("run.json"), "--check", "--explain", "#1"},
        {path("run.json"), "--strict", "--explain", "#1"}}) {
    const Result r = run(args);
    // back() on an empty vector is undefined, so the case without arguments is labelled with an
    // empty text.
    EXPECT_EQ(r.status, 2) << (args.empty() ? "" : args.back());
    // Only the program's name is required at the start, as these faults lie in the command line
    // and not at a place in the run file.
    EXPECT_EQ(r.err.rfind("dravo-run: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// ---- The output file: written whole or not at all.

TEST_F(Runner, OutputFileIsReplacedOnlyByACompleteOutput) {
  write_file(path("run.json"), kBaseRun);
  // A known earlier content, so that each failing run below can be shown to have left the file
  // untouched, neither emptied nor half written.
  write_file(path("out.json"), "earlier");

  // The input is good and the module is what fails, so the status is 1, where bad input gives 2.
  Result r = run({path("run.json"), "--output", path("out.json"), "--module", path("no-module.so")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot load the module"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(path("out.json")), "earlier");

  // 3e1 equals 30 but is not written as a JSON integer, so a whole-number field refuses it. This
  // is the second way to fail: the module could load, but the run file stops the run.
  write_file(path("bad.json"), replaced(kBaseRun, R"("Per_I": 30)", R"("Per_I": 3e1)"));
  r = run({path("bad.json"), "--output", path("out.json"), "--module", DRAVO_MODULE_PATH});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(read_file(path("out.json")), "earlier");

  r = run({path("run.json"), "--output", path("out.json"), "--module", DRAVO_MODULE_PATH});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The same run without --output gives the text to compare with: the file must hold byte for byte
  // what standard output would have got, and standard output must stay empty when a file is named.
  const Result direct = run({path("run.json"), "--module", DRAVO_MODULE_PATH});
  EXPECT_EQ(read_file(path("out.json")), direct.out);
  // No temporary file may remain next to the output, neither from the two failed runs nor from the
  // one that replaced the file.
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"bad.json", "out.json", "run.json"}));
}

TEST_F(Runner, OutputThatCannotBeWrittenFailsWithStatusOne) {
  write_file(path("run.json"), kBaseRun);
  // The folder no-folder does not exist, so the output cannot be created there. The run file is
  // good, which makes this status 1, and the message has to name the path that failed.
  const Result r = run({path("run.json"), "--output", path("no-folder/out.json"), "--module",
                        DRAVO_MODULE_PATH});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(path("no-folder/out.json")), std::string::npos) << r.err;
}

// ---- Threads: the same output, trace file and errors whatever their number.

// A run of many loans, spread over several chunks and blocks of the runner:
// interest in advance and in arrears, due checks, charges, empty dates the
// module fills, loans with their own concept record, and tracing switched on
// for the loans of one concept.
std::string many_loans(int count, int bad_at = -1) {
  std::string text = R"({"ANO": "2026", "MES": "02",
"system_variables": {"MSP:TpCalcInt": "N"},
"concept_variables": {
  "K001": {"Msp:VerificaPag": "S", "Msp:CuotasAtrasadas": "S"},
  "K002": {"Msp:DEBUG": "1"},
  "I001": {"MSP:TipInt": "A", "MSP:NPer": "12"}},
"CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-02-28"},
"TNM": {"MaxDias": 30, "Factor": 1, "Divisor": 1},
"CMP": {"CPTO_K": "K001", "CPTO_I": "I001", "CPTO_A": "A001", "RestaSaldo": 0, "ValorMinimo": 0},
"loans": [
)";
  // The two lists have three and four entries, and the other fields below repeat with periods such
  // as 5 and 7, so neighbouring loans differ and many combinations of settings occur in a long
  // run.
  const char* pago[] = {"A", "V", ""};
  const char* last[] = {"2026-01-31", "", "2026-02-13", "2025-12-15"};
  for (int i = 0; i < count; ++i) {
    // snprintf cuts what does not fit, which would leave broken JSON without any error here.
    // Longer field texts need a larger buffer.
    char loan[600];
    // Days run from 1 to 28 and so exist in every month. Loan bad_at gets day 31 instead, which is
    // a fault only if its month is shorter: 9001 % 12 is 1, so loan 9001 falls in month 2 and gets
    // 2025-02-31, while loan 9000 would get the valid 2025-01-31. The default -1 matches no loan.
    // F_Ult_Dscto follows i % 4 and F_Ult_Int follows i / 4, so 16 loans in a row cover every pair
    // of the four dates. Every seventh loan brings its own record with K002, the concept that has
    // Msp:DEBUG on.
    std::snprintf(loan, sizeof loan,
                  R"({"MSP": {"Empleado": "E%d", "Prestamo": "P%d", "F_Inicio": "2025-%02d-%02d", )"
                  R"("ValorBase": %d, "Amortizacion": %d, "Pag_Interes": "%s", "I": %d.%d, )"
                  R"("Per_I": %d, "F_Ult_Dscto": "%s", "F_Ult_Int": "%s", "Cuota": %d, )"
                  R"("PorcCargo": %s, "TpCalendario": "%s"}, "balance": %d%s})",
                  i, i, 1 + i % 12, i == bad_at ? 31 : 1 + i % 28, 500000 + 1000 * (i % 900),
                  i % 5 == 0 ? 15 : 30, pago[i % 3], 10 + i % 20, i % 10, i % 4 == 0 ? 0 : 30,
                  last[i % 4], last[(i / 4) % 4], 20000 + 10 * (i % 1000),
                  i % 3 == 0 ? "0" : "0.5", i % 2 ? "J" : "C", 300000 + 100 * (i % 2000),
                  i % 7 == 0 ? R"(, "CMP": {"CPTO_K": "K002", "CPTO_I": "I001", "CPTO_A": ""})" : "");
    text += loan;
    // JSON allows no comma after the last element, so the last loan gets a line end alone.
    text += i + 1 < count ? ",\n" : "\n";
  }
  text += "]}\n";
  return text;
}

// With two threads the output is rendered in two rounds, the second while
// the first is written, the last round short of a block; with four in one.
TEST_F(Runner, ManyThreadsWriteWhatOneThreadWrites) {
  write_file(path("run.json"), many_loans(10000));
  for (const char* format : {"json", "csv"}) {
    // The run without --threads is the reference for this format; the runs with 2 and 4 threads
    // are compared with its output and its trace.
    const Result one = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--format", format,
                            "--trace", path("one.rru")});
    ASSERT_EQ(one.status, 0) << one.err;
    const std::string trace = read_file(path("one.rru"));
    // Two empty traces would be equal too, so the comparison below says something only if this one
    // has content.
    EXPECT_FALSE(trace.empty());
    for (const char* threads : {"2", "4"}) {
      const Result many = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--format",
                               format, "--threads", threads, "--trace", path("many.rru")});
      ASSERT_EQ(many.status, 0) << many.err;
      // Compared inside EXPECT_TRUE, so that a difference reports the format and thread count and
      // does not print two outputs of 10000 loans.
      EXPECT_TRUE(one.out == many.out) << format << " " << threads;
      EXPECT_TRUE(trace == read_file(path("many.rru"))) << format << " " << threads;
      // Removed before the next round, so a run that wrote no trace cannot pass by being compared
      // with the file of the run before.
      std::remove(path("many.rru").c_str());
    }
    std::remove(path("one.rru").c_str());
  }
}

TEST_F(Runner, ErrorDeepInALongRunNamesItsLoanWithAnyThreads) {
  // 2025-02-31 for loan 9001: past the runner's first chunks.
  write_file(path("run.json"), many_loans(10000, 9001));
  // One expected text serves both thread counts: spreading the loans over threads must change
  // neither the loan's number in the message nor the status.
  for (const char* threads : {"1", "4"}) {
    const Result r = run({path("run.json"), "--module", DRAVO_MODULE_PATH, "--threads", threads});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "dravo-run: " + path("run.json") +
                         ": loans[9001].MSP.F_Inicio: \"2025-02-31\" is no calendar day: "
                         "February 2025 has 28 days\n");
  }
}

}  // namespace
