// dravo-run on its bad days, run as a separate process the way a payroll
// integrator runs it: every failure ends with its documented exit status
// (2 bad input, 1 anything else) and one clear line on standard error, and
// the output file is written whole or not at all, even when the runner is
// killed. Big inputs run in bounded memory; many threads give the output of
// one, byte for byte.
//
// The gigabyte, million-loan and kill cases are left out of sanitizer builds,
// whose memory and speed are not the runner's own. DRAVO_STRESS_SCALE (a
// real, default 1) scales the loans of the many-threads comparison.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "tests/support/runner_process.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAVO_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define DRAVO_TEST_SANITIZED 1
#endif
#endif

namespace {

namespace fs = std::filesystem;

using Outcome = dravo::testing::ProcessResult;

std::string slurp(const fs::path& path) { return dravo::testing::read_file(path.string()); }

void spit(const fs::path& path, const std::string& bytes) {
  dravo::testing::write_file(path.string(), bytes);
}

class RunnerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dravo-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::permissions(dir / "ro", fs::perms::owner_all, ignored);
    fs::remove_all(dir, ignored);
  }

  // Starts dravo-run with `args`; its standard output and error go to files.
  std::unique_ptr<dravo::testing::Process> start(const std::vector<std::string>& args) const {
    return std::make_unique<dravo::testing::Process>(
        DRAVO_RUNNER_PATH, args,
        dravo::testing::ProcessStreams{(dir / "stdout").string(), (dir / "stderr").string()});
  }

  Outcome run(const std::vector<std::string>& args) const { return start(args)->finish(); }

  // Files in the work folder other than the runner's standard streams.
  std::vector<std::string> files_left() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      if (name != "stdout" && name != "stderr" && name != "run.json" && name != "ro") {
        names.push_back(name);
      }
    }
    return names;
  }

  fs::path dir;
};

// One line, ended by a newline, printable: no control byte and valid UTF-8.
bool is_clear_message(const std::string& err) {
  if (err.empty() || err.back() != '\n') return false;
  if (err.find('\n') != err.size() - 1) return false;
  if (err.rfind("dravo-run: ", 0) != 0) return false;
  for (char c : err.substr(0, err.size() - 1)) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return simdjson::validate_utf8(err.data(), err.size());
}

// A payroll run of `loans` loans, one per line; every `traced_every`-th loan
// (none when 0) has a concept record of its own whose installment concept
// traces.
std::string make_run(size_t loans, int traced_every = 0) {
  std::string run =
      "{\"ANO\":\"2026\",\"MES\":\"02\","
      "\"system_variables\":{\"MSP:TpCalcInt\":\"N\"},"
      "\"concept_variables\":{\"KT01\":{\"Msp:DEBUG\":\"1\"},\"IA01\":{\"MSP:TipInt\":\"A\","
      "\"MSP:NPer\":\"12\"}},"
      "\"CPR\":{\"F_Ini\":\"2026-02-01\",\"F_Fin\":\"2026-02-28\"},"
      "\"TNM\":{\"MaxDias\":30,\"Factor\":1,\"Divisor\":30},"
      "\"CMP\":{\"CPTO_K\":\"K001\",\"CPTO_I\":\"I001\",\"CPTO_A\":\"A001\"},\n\"loans\":[\n";
  char line[640];
  for (size_t i = 0; i < loans; ++i) {
    const bool traced = traced_every > 0 && i % static_cast<size_t>(traced_every) == 0;
    std::snprintf(
        line, sizeof line,
        "%s{\"MSP\":{\"Empleado\":\"E%07zu\",\"Prestamo\":\"P%07zu\",\"F_Inicio\":\"2025-%02zu-%02zu\","
        "\"ValorBase\":%zu,\"Amortizacion\":30,\"Pag_Interes\":\"%s\",\"I\":%zu.5,\"Per_I\":%d,"
        "\"F_Ult_Dscto\":\"2026-01-%02zu\",\"F_Ult_Int\":\"%s\",\"Cuota\":%zu,\"PorcCargo\":0.5,"
        "\"TpCalendario\":\"%s\"},\"balance\":%zu%s}\n",
        i == 0 ? "" : ",", i, i, 1 + i % 12, 1 + i % 28, 1000000 + i % 9000 * 100,
        i % 3 == 0 ? "V" : "A", 12 + i % 20, i % 5 == 0 ? 0 : 30, 1 + i % 31,
        i % 7 == 0 ? "" : "2026-01-31", 50000 + i % 70000, i % 2 == 0 ? "J" : "",
        400000 + i % 100000 * 7,
        traced ? ",\"CMP\":{\"CPTO_K\":\"KT01\",\"CPTO_I\":\"IA01\",\"CPTO_A\":\"A001\"}" : "");
    run += line;
  }
  run += "]}\n";
  return run;
}

// ---------------------------------------------------------------------------
// Bad run files: exit 2, one clear line, nothing written.

struct BadRun {
  const char* name;
  std::string bytes;
  const char* message_holds;  // a piece of the message that names the fault
};

std::string one_loan_with(const std::string& empleado_json) {
  std::string text = make_run(1);
  const std::string from = "\"E0000000\"";
  text.replace(text.find(from), from.size(), empleado_json);
  return text;
}

TEST_F(RunnerTest, BadRunFilesEndWithExitTwoAndOneClearLine) {
  std::string garbage;
  for (int i = 0; i < 4096; ++i) garbage += static_cast<char>((i * 7919) % 256);
  const std::vector<BadRun> table = {
      {"empty file", "", ""},
      {"only blanks", " \n\t ", ""},
      {"NUL bytes", std::string(64, '\0'), ""},
      {"binary garbage", garbage, ""},
      {"raw control byte in a text", one_loan_with("\"E\x01" "1\""), "loans[0]"},
      {"raw line break in a text", one_loan_with("\"E\n1\""), ""},
      {"escaped NUL in a text", one_loan_with("\"E\\u00001\""), "loans[0].MSP.Empleado"},
      {"invalid UTF-8 in a text", one_loan_with("\"E\xff\xfe\""), ""},
      {"UTF-8 cut inside a character", one_loan_with("\"E\xc3\""), ""},
      {"lone surrogate escape", one_loan_with("\"E\\ud800\""), ""},
      {"control bytes in a key", "{\"AN\x01O\":\"2026\",\"loans\":[]}", ""},
      {"invalid UTF-8 in a key", "{\"\xc0\xaf\":1,\"loans\":[]}", ""},
      {"cut short", make_run(3).substr(0, 300), ""},
      {"garbage after the run", make_run(1) + "\x01garbage", ""},
  };
  const fs::path run_file = dir / "run.json";
  const fs::path output = dir / "out.json";
  for (const BadRun& bad : table) {
    spit(run_file, bad.bytes);
    const Outcome o = run({run_file.string(), "--output", output.string()});
    std::cout << "bad run file, " << bad.name << ": " << o.err;
    EXPECT_EQ(o.status, 2) << bad.name << ": " << o.err;
    EXPECT_TRUE(is_clear_message(o.err)) << bad.name << ": " << o.err;
    EXPECT_NE(o.err.find(bad.message_holds), std::string::npos) << bad.name << ": " << o.err;
    EXPECT_TRUE(o.out.empty()) << bad.name;
    EXPECT_TRUE(files_left().empty()) << bad.name << ": output written for a bad run";
  }
}

// ---------------------------------------------------------------------------
// Failures around the run: exit 1, one clear line, no output file.

TEST_F(RunnerTest, UnwritablePlacesAndUnloadableModulesEndWithExitOne) {
  const fs::path run_file = dir / "run.json";
  spit(run_file, make_run(20, 4));
  fs::create_directory(dir / "ro");
  fs::permissions(dir / "ro", fs::perms::owner_read | fs::perms::owner_exec);
  const bool root_ignores_modes = geteuid() == 0;
  const fs::path not_a_module = dir / "not-a-module.so";
  spit(not_a_module, "this is not a shared library\n");

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message_holds;
  };
  std::vector<Case> table = {
      {"output in a missing folder", {"--output", (dir / "missing" / "out.json").string()},
       "out.json"},
      {"trace in a missing folder", {"--output", (dir / "out.json").string(), "--trace",
                                     (dir / "missing" / "trace.txt").string()}, "trace.txt"},
      {"trace is a folder", {"--output", (dir / "out.json").string(), "--trace", dir.string()},
       ""},
      {"module missing", {"--module", (dir / "nothing.so").string()}, "nothing.so"},
      {"module not a shared library", {"--module", not_a_module.string()}, "not-a-module.so"},
      {"module without DRAVO", {"--module", DRAVO_NO_DRAVO_MODULE_PATH}, "DRAVO"},
  };
  if (!root_ignores_modes) {
    table.push_back({"output in a read-only folder", {"--output", (dir / "ro" / "out.json").string()},
                     "out.json"});
  }
  for (Case& c : table) {
    std::vector<std::string> args = {run_file.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    if (std::string(c.name).rfind("module", 0) == 0) {
      args.push_back("--output");
      args.push_back((dir / "out.json").string());
    }
    const Outcome o = run(args);
    std::cout << c.name << ": " << o.err;
    EXPECT_EQ(o.status, 1) << c.name << ": " << o.err;
    EXPECT_TRUE(is_clear_message(o.err)) << c.name << ": " << o.err;
    EXPECT_NE(o.err.find(c.message_holds), std::string::npos) << c.name << ": " << o.err;
    EXPECT_TRUE(files_left().size() == 1 && files_left()[0] == "not-a-module.so")
        << c.name << ": a file was left behind";
  }
}

// Texts of every kind of byte the run file can carry come out as valid
// JSON, codes cut inside a character included.
TEST_F(RunnerTest, JsonOutputIsValidWhateverBytesTheTextsHold) {
  std::string text = make_run(2);
  const std::string from = "\"E0000000\"";
  text.replace(text.find(from), from.size(), "\"\\u0001\\u001f\\\"\\\\\\/\\t\\u007f\xc3\xa9\xf0\x9f\x98\x80\"");
  const std::string code = "\"CPTO_K\":\"K001\"";
  text.replace(text.find(code), code.size(), "\"CPTO_K\":\"\xc3\xa9\xc3\xa9\xc3\xa9\"");
  spit(dir / "run.json", text);
  const Outcome o = run({(dir / "run.json").string()});
  ASSERT_EQ(o.status, 0) << o.err;
  simdjson::dom::parser parser;
  simdjson::dom::element doc;
  ASSERT_EQ(parser.parse(o.out).get(doc), simdjson::SUCCESS) << o.out;
  std::string_view empleado;
  ASSERT_EQ(doc["loans"].at(0)["Empleado"].get_string().get(empleado), simdjson::SUCCESS);
  EXPECT_EQ(empleado, "\x01\x1f\"\\/\t\x7f\xc3\xa9\xf0\x9f\x98\x80");
  std::string_view cpto;
  ASSERT_EQ(doc["loans"].at(0)["rows"].at(0)["Cpto"].get_string().get(cpto), simdjson::SUCCESS);
  EXPECT_TRUE(simdjson::validate_utf8(cpto.data(), cpto.size()));
}

// ---------------------------------------------------------------------------
// Big inputs, threads and a kill in the middle.

// With ThreadSanitizer too, on fewer loans (DRAVO_STRESS_SCALE).
TEST_F(RunnerTest, SixteenThreadsWriteWhatOneThreadWrites) {
  double scale = 1;
  if (const char* text = std::getenv("DRAVO_STRESS_SCALE")) scale = std::atof(text);
  spit(dir / "run.json", make_run(static_cast<size_t>(100000 * scale) + 1000, 16));
  std::string output[2];
  std::string trace[2];
  const char* threads[2] = {"1", "16"};
  for (int k = 0; k < 2; ++k) {
    const fs::path out = dir / ("out-" + std::string(threads[k]) + ".json");
    const fs::path rru = dir / ("trace-" + std::string(threads[k]) + ".txt");
    const Outcome o = run({(dir / "run.json").string(), "--threads", threads[k], "--output",
                           out.string(), "--trace", rru.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    output[k] = slurp(out);
    trace[k] = slurp(rru);
  }
  EXPECT_FALSE(trace[0].empty());
  EXPECT_TRUE(output[0] == output[1]) << "the output differs with 16 threads";
  EXPECT_TRUE(trace[0] == trace[1]) << "the trace differs with 16 threads";
}

#ifndef DRAVO_TEST_SANITIZED

TEST_F(RunnerTest, GigabyteOfGarbageIsRefusedInBoundedMemory) {
  const fs::path run_file = dir / "run.json";
  {
    // A gigabyte of NUL bytes, as a sparse file: no disk is used.
    const int fd = ::open(run_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, off_t{1} << 30), 0);
    ::close(fd);
  }
  const Outcome o = run({run_file.string(), "--output", (dir / "out.json").string()});
  std::cout << "a gigabyte of garbage: " << o.err << "  peak memory " << o.max_rss_kb / 1024
            << " MiB\n";
  EXPECT_EQ(o.status, 2) << o.err;
  EXPECT_TRUE(is_clear_message(o.err)) << o.err;
  // The file is read whole before it is parsed: its size, plus a little.
  EXPECT_LT(o.max_rss_kb, (1024 + 64) * 1024L);
  EXPECT_TRUE(files_left().empty());
}

TEST_F(RunnerTest, MillionLoansRunInBoundedMemory) {
  const fs::path run_file = dir / "run.json";
  const std::string text = make_run(1000000);
  spit(run_file, text);
  const Outcome o = run({run_file.string(), "--output", (dir / "out.json").string(),
                         "--threads", "2", "--quiet"});
  std::cout << "a million loans, " << text.size() / (1 << 20) << " MiB of run file: exit "
            << o.status << ", peak memory " << o.max_rss_kb / 1024 << " MiB\n";
  EXPECT_EQ(o.status, 0) << o.err;
  // The file, the loans' records, their rows and the output held at once.
  EXPECT_LT(o.max_rss_kb, 4L * static_cast<long>(text.size()) / 1024);
  EXPECT_GT(fs::file_size(dir / "out.json"), text.size() / 4);
}

TEST_F(RunnerTest, KilledMidRunLeavesNoPartialOutputAndARerunGivesTheSameResult) {
  const fs::path run_file = dir / "run.json";
  spit(run_file, make_run(200000, 8));
  const fs::path output = dir / "out.json";
  const std::vector<std::string> args = {run_file.string(), "--output", output.string()};

  // A whole run first, to know the result.
  ASSERT_EQ(run(args).status, 0);
  const std::string whole = slurp(output);
  fs::remove(output);

  // Killed at several moments: before, during and after writing.
  for (int delay_ms : {5, 60, 300}) {
    spit(output, "the output of an earlier run\n");
    const auto runner = start(args);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
    kill(runner->pid(), SIGKILL);
    const Outcome o = runner->finish();
    const std::string left = slurp(output);
    EXPECT_TRUE(left == whole || left == "the output of an earlier run\n")
        << "killed after " << delay_ms << " ms (" << o.status << "): a partial output of "
        << left.size() << " bytes";
    for (const std::string& name : files_left()) {
      if (name != "out.json") {
        std::cout << "killed after " << delay_ms << " ms: left behind " << name << "\n";
        fs::remove(dir / name);  // a hidden temporary file; the output itself is whole
      }
    }
    ASSERT_EQ(run(args).status, 0);
    EXPECT_TRUE(slurp(output) == whole) << "the rerun differs after a kill at " << delay_ms;
  }
}

#endif  // DRAVO_TEST_SANITIZED

}  // namespace
