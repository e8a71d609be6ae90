// dravo-run's options as its --help documents them: --help itself,
// --version, the summary on standard error and --quiet, the progress line
// on a terminal, CSV as a spreadsheet reads it, and --explain. Expected
// values come from the hand-checked example runs in examples/.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <charconv>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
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

const std::string kExamples = DRAVO_SOURCE_DIR "/examples/";

// A final line break adds no empty last line: "a\nb\n" gives two lines, which the line count in
// the summary test relies on. A carriage return stays in its line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// An amount as the output writes it.
std::string amount(double value) {
  // Fixed notation without a precision gives the shortest digits that read back as the same
  // double, so 1234.50 becomes 1234.5. The smallest doubles need more than 300 decimals, which is
  // why the buffer is this long.
  char text[400];
  return std::string(text, std::to_chars(text, text + sizeof text, value,
                                          std::chars_format::fixed).ptr);
}

// valor is kept as text, so that an amount from the JSON, respelled by amount(), and a CSV field
// are compared character by character.
struct Row {
  std::string empleado, prestamo, cpto, valor;
  bool operator==(const Row&) const = default;
};

// Every row of a JSON output, loan by loan.
std::vector<Row> json_rows(const std::string& json) {
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the text is copied into a buffer with padding.
  // The strings it returns point into the parser's memory and are copied into each Row before the
  // parser goes away.
  simdjson::padded_string padded(json);
  simdjson::dom::element doc;
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function returning a
  // vector cannot do.
  EXPECT_EQ(parser.parse(padded).get(doc), simdjson::SUCCESS);
  std::vector<Row> rows;
  for (simdjson::dom::element loan : doc["loans"].get_array()) {
    for (simdjson::dom::element row : loan["rows"].get_array()) {
      rows.push_back({std::string(loan["Empleado"].get_string().value()),
                      std::string(loan["Prestamo"].get_string().value()),
                      std::string(row["Cpto"].get_string().value()),
                      amount(row["Valor"].get_double().value())});
    }
  }
  return rows;
}

// A CSV file read as RFC 4180 reads it: fields split at commas, a quoted
// field may hold commas, line breaks and doubled quotes; a record ends at a
// line break outside quotes.
std::vector<std::vector<std::string>> read_csv(const std::string& text) {
  std::vector<std::vector<std::string>> records;
  std::vector<std::string> record;
  std::string field;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes, two quotes stand for one and the second is skipped: "a""b" reads as a"b. A
      // quote not followed by another closes the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"' && field.empty()) {
      // A quote opens a quoted field only while the field is still empty; one that comes later is
      // kept as plain text.
      quoted = true;
    } else if (c == ',') {
      record.push_back(std::move(field));
      // A moved-from string has no guaranteed content, so it is emptied before the next field is
      // gathered.
      field.clear();
    } else if (c == '\n') {
      // The line break ends the last field as well as the record. A carriage return outside quotes
      // is not dropped: it would stay in the last field and make the header read "Valor\r".
      record.push_back(std::move(field));
      field.clear();
      records.push_back(std::move(record));
      record.clear();
    } else {
      field += c;
    }
  }
  EXPECT_TRUE(field.empty() && record.empty()) << "the last record has no line end";
  return records;
}

// ---- --help and --version

TEST_F(Runner, HelpShowsEveryOptionWithAnExampleAndTheExitStatuses) {
  const Result r = run({"--help"});
  ASSERT_EQ(r.status, 0) << r.err;
  const size_t options = r.out.find("\nOptions:\n");
  const size_t examples = r.out.find("\nExamples:\n");
  const size_t statuses = r.out.find("\nExit status:\n");
  // A missing "Options" or "Examples" heading is npos, the largest size_t, and fails one of these
  // two checks before its position is used to cut the text.
  ASSERT_LT(options, examples);
  ASSERT_LT(examples, statuses);

  // The options as the parser lists them: the names that open a line.
  std::set<std::string> listed;
  for (const std::string& line : lines_of(r.out.substr(options, examples - options))) {
    // rfind with position 0 looks at the start of the line alone, so this is a prefix test.
    // Description lines that are indented further are passed over.
    if (line.rfind("  -", 0) != 0) continue;
    // The names run from column 2 to the next blank: "  -h,--help   Print" gives "-h,--help", and
    // cutting at the first "--" leaves "--help".
    const std::string names = line.substr(2, line.find(' ', 2) - 2);
    const size_t long_name = names.find("--");
    if (long_name != std::string::npos) listed.insert(names.substr(long_name));
  }
  // Without this, help text in a layout the loop above does not recognise would leave the set
  // empty, and the check of the examples would pass having looked at nothing.
  EXPECT_TRUE(listed.count("--explain")) << r.out;
  std::string example_lines;
  // The blank put after each command lets an option that ends it match the search for " --option "
  // below: "  dravo-run run.json --quiet      no summary" is kept as "  dravo-run run.json --quiet
  // ". An example whose description starts on the next line is kept whole.
  for (const std::string& line : lines_of(r.out.substr(examples, statuses - examples))) {
    // The command: up to the blanks before its description.
    if (line.rfind("  dravo-run ", 0) == 0) example_lines += line.substr(0, line.find("  ", 2)) + " \n";
  }
  for (const std::string& option : listed) {
    // The examples show no call of --help, so it is exempt; a newly added option fails here until
    // the footer has an example of it.
    if (option == "--help") continue;
    EXPECT_NE(example_lines.find(" " + option + " "), std::string::npos) << option << " has no example";
  }

  const std::string exit_statuses = r.out.substr(statuses);
  EXPECT_NE(exit_statuses.find("\n  0  done\n"), std::string::npos) << exit_statuses;
  EXPECT_NE(exit_statuses.find("\n  2  bad input or bad options"), std::string::npos);
  EXPECT_NE(exit_statuses.find("\n  1  anything else"), std::string::npos);
}

TEST_F(Runner, VersionIsThePackageVersion) {
  const Result r = run({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "dravo-run " DRAVO_VERSION "\n");
}

// ---- The summary on standard error

TEST_F(Runner, SummaryCountsTheLoansAndTotalsTheRowsOfEachConceptLeavingTheOutputAlone) {
  const std::string run_file = kExamples + "payroll-2026-02.json";
  const std::string expected = read_file(kExamples + "payroll-2026-02.expected.json");
  const Result quiet = run({run_file, "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  // Warnings are written even with --quiet, so an empty standard error also shows that this
  // example has none. The exact line count below depends on that.
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(quiet.out == expected);

  const Result r = run({run_file, "--threads", "4"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out == expected);
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << "no progress line off a terminal";

  // What the summary must say, from the hand-checked output.
  std::map<std::string, std::pair<size_t, double>> concepts;
  size_t rows = 0;
  for (const Row& row : json_rows(expected)) {
    auto& [count, total] = concepts[row.cpto];
    ++count;
    // Added in output order. The total is compared as exact text further down, where a different
    // order of floating-point additions could show in the last digits.
    total += std::strtod(row.valor.c_str(), nullptr);
    ++rows;
  }
  const std::vector<std::string> lines = lines_of(r.err);
  // The two extra lines are the counts and the column heads; one more line, such as a warning,
  // fails here before the lines are indexed.
  ASSERT_EQ(lines.size(), concepts.size() + 2) << r.err;
  const std::string head = "dravo-run: 12 loans, " + std::to_string(rows) + " rows, 4 threads, ";
  EXPECT_EQ(lines[0].substr(0, head.size()), head) << r.err;
  // The time taken differs from run to run, so just its unit at the end of the line is checked.
  EXPECT_EQ(lines[0].substr(lines[0].size() - 2), " s") << r.err;
  EXPECT_EQ(lines_of(r.err)[1].find("Cpto"), 2u) << r.err;
  size_t k = 2;
  // The map iterates in ascending order of code, so the summary has to list its concepts in that
  // order too.
  for (const auto& [code, count_total] : concepts) {
    // Reading by words ignores the padding between columns; a code containing a blank would be
    // split and fail the comparison.
    std::istringstream line(lines[k++]);
    std::string shown_code, shown_count, shown_total;
    line >> shown_code >> shown_count >> shown_total;
    EXPECT_EQ(shown_code, code);
    EXPECT_EQ(shown_count, std::to_string(count_total.first)) << code;
    EXPECT_EQ(shown_total, amount(count_total.second)) << code;
  }
}

// ---- The progress line: a module whose calls take 5 ms each, so that a
// run of 400 loans lasts two seconds at least.

std::string slow_run() {
  // The length of the run holds for the default single thread: 400 calls of 5 ms take 2 s, but 4
  // threads would finish in about 0.5 s, below the second after which the progress line shows.
  std::string text = R"({"loans": [)";
  for (int i = 0; i < 400; ++i) text += std::string(i ? "," : "") + R"({"MSP": {}})";
  return text + "]}";
}

TEST_F(Runner, ProgressLineOnATerminalWhileARunTakesMoreThanASecondThenTheSummary) {
  write_file(path("run.json"), slow_run());
  // The progress line depends on standard error being a terminal, which an ordinary run() does not
  // give it.
  const Result r = run_on_terminal({path("run.json"), "--module", DRAVO_SLOW_MODULE_PATH});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("\rdravo-run: calling DRAVO: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(" of 400 loans ("), std::string::npos) << r.err;
  // The line is blanked out, and the summary starts where it began.
  const size_t last = r.err.rfind('\r');
  ASSERT_NE(last, std::string::npos);
  const size_t blanked = r.err.rfind('\r', last - 1);
  ASSERT_NE(blanked, std::string::npos);
  // The text should end as carriage return, blanks, carriage return, summary. From just after the
  // first of those two, the first character that is not a blank must therefore be the second; a
  // leftover letter of the progress line would be found earlier.
  EXPECT_EQ(r.err.find_first_not_of(' ', blanked + 1), last);
  EXPECT_EQ(r.err.substr(last + 1).rfind("dravo-run: 400 loans, 400 rows, 1 thread, ", 0), 0u)
      << r.err;
}

TEST_F(Runner, NoProgressLineOffATerminalAndNothingOnStandardErrorWhenQuiet) {
  write_file(path("run.json"), slow_run());
  const Result r = run({path("run.json"), "--module", DRAVO_SLOW_MODULE_PATH});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
  // The summary must start at the very first character, so nothing at all was written before it.
  EXPECT_EQ(r.err.rfind("dravo-run: 400 loans, 400 rows, 1 thread, ", 0), 0u) << r.err;
  // Run on a terminal, where the progress line would otherwise show, so that its absence is due to
  // --quiet.
  const Result quiet = run_on_terminal({path("run.json"), "--module", DRAVO_SLOW_MODULE_PATH,
                                        "--quiet"});
  ASSERT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  EXPECT_TRUE(quiet.out == r.out);
}

// ---- CSV

TEST_F(Runner, CsvReadsBackAsTheTextsAndAmountsOfTheJsonOutput) {
  // Texts with commas, quotes, a line break, a leading "=" or "@" (written
  // as they are: no text is changed) and a character beyond ASCII.
  std::string text = read_file(kExamples + "payroll-2026-02.json");
  // The raw string puts JSON escapes into the run file, not the characters themselves; the runner
  // decodes them, and the value holds a real quote, carriage return and line feed.
  text = replaced(text, R"("JPEREZ01")", R"("A,\"B\"\r\nC")");
  text = replaced(text, R"("PRE-2025-0412")", R"("=1+2")");
  // The literal is split because a hex escape takes in as many hex digits as follow: written
  // together, the "a" would become part of \xB1.
  text = replaced(text, R"("ARODRIGUEZ03")", "\"Pe\xC3\xB1" "a\"");
  // The text itself contains a parenthesis followed by a quote, which would end a plain raw
  // string, hence the x delimiter.
  text = replaced(text, R"("PRE-2024-1107")", R"x("@SUM(1)")x");
  write_file(path("run.json"), text);
  const Result json = run({path("run.json"), "--quiet"});
  const Result csv = run({path("run.json"), "--quiet", "--format", "csv"});
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_EQ(csv.status, 0) << csv.err;

  const std::vector<std::vector<std::string>> records = read_csv(csv.out);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0], (std::vector<std::string>{"Empleado", "Prestamo", "Cpto", "Valor"}));
  std::vector<Row> read_back;
  // Starts at 1 to pass over the header. The width is asserted first, since a field split at an
  // unquoted comma would shift the columns.
  for (size_t i = 1; i < records.size(); ++i) {
    ASSERT_EQ(records[i].size(), 4u) << i;
    read_back.push_back({records[i][0], records[i][1], records[i][2], records[i][3]});
  }
  const std::vector<Row> rows = json_rows(json.out);
  EXPECT_TRUE(read_back == rows);
  // Two empty lists would have compared equal above, and rows[0] needs a row to exist.
  ASSERT_FALSE(rows.empty());
  // Compared with a literal, so that a text damaged in the same way in both formats does not pass.
  EXPECT_EQ(rows[0].empleado, "A,\"B\"\r\nC");
}

// ---- --explain

// The traced example with every trace switch set off in the file: --explain
// must show what the hand-checked trace shows with them on.
std::string switches_off() {
  // All three switches have to be turned off: one left on could put lines in the trace of the
  // plain run and hide whether --explain does the switching.
  std::string text = read_file(kExamples + "payroll-2026-02-traced.json");
  text = replaced(text, R"("MSP:DEBUGDRAVO": "1")", R"("MSP:DEBUGDRAVO": "0")");
  text = replaced(text, R"("MSPDEBUGINT": "1")", R"("MSPDEBUGINT": "0")");
  return replaced(text, R"("MSP:Debug": "1")", R"("MSP:Debug": "0")");
}

TEST_F(Runner, ExplainShowsOneCallsTraceWithEverySwitchOnAndItsRows) {
  write_file(path("run.json"), switches_off());
  const Result plain = run({path("run.json"), "--trace", path("run.rru"), "--quiet"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(read_file(path("run.rru")), "") << "the file itself traces nothing";

  const Result r = run({path("run.json"), "--explain", "#1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");

  // The first call's lines of the hand-checked trace: up to the next call's
  // opening line.
  const std::string all = read_file(kExamples + "payroll-2026-02-traced.expected.rru");
  // This is the line break that ends the first call's last line, not the start of the next call's
  // text.
  const size_t next_call = all.find("\n INICIA DRAVO", 1);
  ASSERT_NE(next_call, std::string::npos);
  const std::string trace_head = "as a trace file holds them):\n";
  const size_t trace = r.out.find(trace_head);
  ASSERT_NE(trace, std::string::npos) << r.out;
  // The +1 takes in that last line break: with next_call at 900, the 901 characters at 0 to 900
  // are compared. What follows the trace in the output is left to the search for the rows below.
  EXPECT_EQ(r.out.substr(trace + trace_head.size(), next_call + 1), all.substr(0, next_call + 1));

  std::string rows = "  Cpto  Valor\n";
  for (const Row& row : json_rows(read_file(kExamples + "payroll-2026-02-traced.expected.json"))) {
    // Loan #1 of the file; its rows are taken from the hand-checked output in the order they stand
    // there.
    if (row.prestamo == "PRE-2025-0611") rows += "  " + row.cpto + "  " + row.valor + "\n";
  }
  // The blank lines on both sides are part of the match, so an extra row after the third, or one
  // out of order, fails.
  EXPECT_NE(r.out.find("\n\nRows (3 rows, in the order appended):\n" + rows + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
            "Loan #1 of 5: Empleado \"WMENDOZA01\", Prestamo \"PRE-2025-0611\"");

  // The same loan named by its code, and written to a file.
  EXPECT_TRUE(run({path("run.json"), "--explain", "PRE-2025-0611 "}).out == r.out);
  // With --output the explanation goes to the file alone, and has to be the same text that
  // standard output received.
  const Result to_file = run({path("run.json"), "--explain", "PRE-2025-0611", "--output",
                              path("explained.txt")});
  ASSERT_EQ(to_file.status, 0) << to_file.err;
  EXPECT_EQ(to_file.out, "");
  EXPECT_TRUE(read_file(path("explained.txt")) == r.out);
}

struct BadExplain {
  // Becomes part of the test's name, where googletest accepts letters, digits and underscores, and
  // must differ from case to case.
  const char* name;
  // The word TRACE stands for a file in the test's own folder, whose path is not available when
  // these values are built.
  std::vector<std::string> args;  // after the run file
  // A leading "RUN: " stands for the path of the run file. Messages without it come from parsing
  // the options, which fails before the run file is read.
  std::string message;            // after "dravo-run: "
};

class RunnerBadExplain : public Runner, public ::testing::WithParamInterface<BadExplain> {};

TEST_P(RunnerBadExplain, IsBadInputThatSaysWhatToDo) {
  // Loans #3 and #4 share a code.
  std::string text = read_file(kExamples + "payroll-2026-02-traced.json");
  // Gives two loans the code LIB-2024-0502, which makes that code ambiguous; the other cases do
  // not depend on it.
  text = replaced(text, R"("Prestamo": "PRE-2026-0015")", R"("Prestamo": "LIB-2024-0502")");
  write_file(path("run.json"), text);
  std::vector<std::string> args = {path("run.json")};
  for (const std::string& a : GetParam().args) args.push_back(a == "TRACE" ? path("t.rru") : a);
  const Result r = run(args);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  std::string message = GetParam().message;
  // substr(3) drops the letters RUN and keeps the colon: "RUN: --explain #0" becomes the path
  // followed by ": --explain #0".
  if (message.rfind("RUN: ", 0) == 0) message = path("run.json") + message.substr(3);
  // The whole of standard error is compared, so a summary or a second message beside the expected
  // line fails.
  EXPECT_EQ(r.err, "dravo-run: " + message + "\n");
  // The folder still holds just the run file: with_trace in particular must not leave t.rru
  // behind, not even empty.
  EXPECT_EQ(files_in(dir_), std::vector<std::string>{"run.json"});
}

// The file has five loans, so #0 and #6 are the nearest numbers outside the range on either side.
// The last two cases cover options that the parser refuses to take together.
INSTANTIATE_TEST_SUITE_P(
    Loans, RunnerBadExplain,
    ::testing::Values(
        BadExplain{"number_zero", {"--explain", "#0"},
                   "RUN: --explain #0: no such loan; name one of #1 to #5"},
        BadExplain{"number_past_the_last", {"--explain", "#6"},
                   "RUN: --explain #6: no such loan; name one of #1 to #5"},
        BadExplain{"unknown_code", {"--explain", "PRE-2025-0612"},
                   "RUN: --explain \"PRE-2025-0612\": no loan has that code (MSP.Prestamo); "
                   "name one by its code or by its number, #1 to #5"},
        BadExplain{"code_of_two_loans", {"--explain", "LIB-2024-0502"},
                   "RUN: --explain \"LIB-2024-0502\": loans #3 and #4 have that code; name one "
                   "of them by its number, as --explain '#3'"},
        BadExplain{"with_format", {"--explain", "#1", "--format", "csv"},
                   "--format excludes --explain (dravo-run --help lists the options)"},
        BadExplain{"with_trace", {"--explain", "#1", "--trace", "TRACE"},
                   "--trace excludes --explain (dravo-run --help lists the options)"}),
    [](const ::testing::TestParamInfo<BadExplain>& param) { return std::string(param.param.name); });

}  // namespace
