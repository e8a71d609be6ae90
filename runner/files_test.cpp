// The output and trace files as the operator left them: an existing file
// keeps its mode, owner and group; a symbolic link stays a link and the
// file it points to is replaced; an output or trace naming the run file or
// each other, by any path, is bad input before any call.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/runner_fixture.h"

namespace {

using dravo::testing::files_in;
using dravo::testing::read_file;
using Result = dravo::testing::ProcessResult;
using dravo::testing::Runner;
using dravo::testing::write_file;

// One loan, traced, so that a run writes an output and a trace file.
const std::string kTracedRun = R"({"ANO": "2026", "MES": "02",
  "system_variables": {"MSP:DEBUGDRAVO": "1"},
  "CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-02-28"},
  "CMP": {"CPTO_K": "K001"},
  "loans": [{"MSP": {"Empleado": "E0", "Prestamo": "P0", "Cuota": 100}, "balance": 1000}]})";

struct stat stat_of(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST_F(Runner, AnExistingOutputOrTraceKeepsItsModeOwnerAndGroup) {
  write_file(path("run.json"), kTracedRun);
  const Result direct = run({path("run.json"), "--module", DRAVO_MODULE_PATH});
  for (const mode_t mode : {0640, 0600, 0664, 0444}) {
    for (const std::string name : {"out.json", "trace.rru"}) {
      write_file(path("out.json"), "earlier\n");
      write_file(path("trace.rru"), "earlier\n");
      ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
      // Another owner and group where this process may give them (root).
      const bool root = geteuid() == 0;
      if (root) {
        ASSERT_EQ(chown(path(name).c_str(), 1, 2), 0);
      }
      const Result r = run({path("run.json"), "--output", path("out.json"), "--trace",
                            path("trace.rru"), "--module", DRAVO_MODULE_PATH, "--quiet"});
      ASSERT_EQ(r.status, 0) << name << " " << std::oct << mode << ": " << r.err;
      const struct stat st = stat_of(path(name));
      EXPECT_EQ(st.st_mode & 07777, mode) << name;
      if (root) {
        EXPECT_EQ(st.st_uid, 1u) << name;
        EXPECT_EQ(st.st_gid, 2u) << name;
      }
      EXPECT_EQ(read_file(path("out.json")), direct.out);
      EXPECT_EQ(read_file(path("trace.rru")).rfind("earlier\n INICIA DRAVO P0", 0), 0u);
    }
  }
  EXPECT_EQ(files_in(dir_), (std::vector<std::string>{"out.json", "run.json", "trace.rru"}));
}

TEST_F(Runner, ASymbolicLinkIsKeptAndTheFileItNamesReplaced) {
  write_file(path("run.json"), kTracedRun);
  const Result direct = run({path("run.json"), "--module", DRAVO_MODULE_PATH});
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  write_file(path("real/out.json"), "earlier\n");
  write_file(path("real/trace.rru"), "earlier\n");
  // A relative link, and an absolute link to a relative one.
  ASSERT_EQ(symlink("real/out.json", path("out.json").c_str()), 0);
  ASSERT_EQ(symlink(path("real/trace.rru").c_str(), path("trace-link").c_str()), 0);
  ASSERT_EQ(symlink("trace-link", path("trace.rru").c_str()), 0);
  const Result r = run({path("run.json"), "--output", path("out.json"), "--trace",
                        path("trace.rru"), "--module", DRAVO_MODULE_PATH, "--quiet"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const std::string link : {"out.json", "trace-link", "trace.rru"}) {
    struct stat st {};
    ASSERT_EQ(lstat(path(link).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << link;
  }
  EXPECT_EQ(read_file(path("real/out.json")), direct.out);
  EXPECT_EQ(read_file(path("real/trace.rru")).rfind("earlier\n INICIA DRAVO P0", 0), 0u);
  EXPECT_EQ(files_in(path("real")), (std::vector<std::string>{"out.json", "trace.rru"}));
  for (const std::string& name : files_in(path("real"))) std::remove(path("real/" + name).c_str());
  rmdir(path("real").c_str());
}

// An output or trace that is the run file, or both one file, is bad input
// whatever path names it: nothing is called and no file changes.
TEST_F(Runner, AnOutputOrTraceNamingTheRunFileOrEachOtherIsBadInput) {
  write_file(path("run.json"), kTracedRun);
  write_file(path("kept.json"), "earlier\n");
  ASSERT_EQ(mkdir(path("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("run.json", path("run-link").c_str()), 0);
  ASSERT_EQ(link(path("run.json").c_str(), path("run-hard").c_str()), 0);
  ASSERT_EQ(symlink("kept.json", path("kept-link").c_str()), 0);
  ASSERT_EQ(link(path("kept.json").c_str(), path("kept-hard").c_str()), 0);
  ASSERT_EQ(symlink("new.json", path("new-link").c_str()), 0);
  const struct {
    std::vector<std::string> options;
    std::string message;  // part of the one line on standard error
  } cases[] = {
      {{"--output", path("run.json")}, "is the run file"},
      {{"--output", path("sub/../run.json")}, "is the run file"},
      {{"--output", path("run-link")}, "is the run file"},
      {{"--output", path("run-hard")}, "is the run file"},
      {{"--trace", path("run.json")}, "is the run file"},
      {{"--trace", path("run-link")}, "is the run file"},
      {{"--output", path("kept.json"), "--trace", path("kept.json")}, "name the same file"},
      {{"--output", path("kept.json"), "--trace", path("kept-link")}, "name the same file"},
      {{"--output", path("kept-hard"), "--trace", path("kept.json")}, "name the same file"},
      {{"--output", path("new.json"), "--trace", path("sub/../new.json")}, "name the same file"},
      {{"--output", path("new-link"), "--trace", path("new.json")}, "name the same file"},
      {{"--explain", "#1", "--output", path("run-link")}, "is the run file"},
      // Standard output, which the test sends to this file.
      {{"--trace", path("stdout.txt")}, "standard output and --trace"},
  };
  const std::vector<std::string> before = files_in(dir_);
  for (const auto& c : cases) {
    std::vector<std::string> args = {path("run.json"), "--module", DRAVO_MODULE_PATH};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Result r = run(args);
    const std::string context = c.options[0] + " " + c.options[1];
    EXPECT_EQ(r.status, 2) << context << ": " << r.err;
    EXPECT_EQ(r.err.rfind("dravo-run: ", 0), 0u) << context << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << context << ": " << r.err;
    EXPECT_EQ(r.out, "") << context;
    EXPECT_EQ(files_in(dir_), before) << context;
    EXPECT_EQ(read_file(path("run.json")), kTracedRun) << context;
    EXPECT_EQ(read_file(path("kept.json")), "earlier\n") << context;
  }
  rmdir(path("sub").c_str());
}

}  // namespace
