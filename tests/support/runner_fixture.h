// A test fixture for dravo-run's tests: a temporary folder of its own for
// each test, and dravo-run (DRAVO_RUN_PATH) run in it with its standard
// streams caught, standard error in a file or on a terminal.
#ifndef DRAVO_TESTS_SUPPORT_RUNNER_FIXTURE_H_
#define DRAVO_TESTS_SUPPORT_RUNNER_FIXTURE_H_

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/runner_process.h"

namespace dravo::testing {

// `text` with the first `from` replaced by `to`; a failure of the test when
// `text` holds no `from`.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

class Runner : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dravo_run_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern + "/";
  }
  void TearDown() override {
    for (const std::string& name : files_in(dir_)) std::remove((dir_ + name).c_str());
    rmdir(dir_.c_str());
  }

  std::string path(const std::string& name) const { return dir_ + name; }

  // Runs dravo-run with `args`, standard output and error caught in files.
  ProcessResult run(const std::vector<std::string>& args) const {
    return run_process(DRAVO_RUN_PATH, args, {dir_ + "stdout.txt", dir_ + "stderr.txt", false});
  }

  // The same with standard error on a terminal, read as the terminal got it
  // (raw: no line ends translated).
  ProcessResult run_on_terminal(const std::vector<std::string>& args) const {
    return run_process(DRAVO_RUN_PATH, args, {dir_ + "stdout.txt", "", true});
  }

  std::string dir_;
};

}  // namespace dravo::testing

#endif  // DRAVO_TESTS_SUPPORT_RUNNER_FIXTURE_H_
