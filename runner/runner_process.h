// dravo-run run as a payroll integrator runs it, for the runner's tests: a
// subprocess in a temporary folder of its own, its exit status, its standard
// output and standard error, and the files it leaves behind. Standard error
// can also be a terminal (a pseudo-terminal that the test reads).
#ifndef DRAVO_RUNNER_RUNNER_PROCESS_H_
#define DRAVO_RUNNER_RUNNER_PROCESS_H_

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace dravo::runner::testing {

struct Result {
  int status = -1;
  std::string out;
  std::string err;
};

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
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
  Result run(std::vector<std::string> args) const { return spawn(std::move(args), false); }

  // The same with standard error on a terminal, read as the terminal got it
  // (raw: no line ends translated).
  Result run_on_terminal(std::vector<std::string> args) const {
    return spawn(std::move(args), true);
  }

  std::string dir_;

 private:
  Result spawn(std::vector<std::string> args, bool terminal) const {
    args.insert(args.begin(), DRAVO_RUN_PATH);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir_ + "stdout.txt";
    const std::string err = dir_ + "stderr.txt";
    int master = -1;
    int slave = -1;
    if (terminal) {
      termios raw{};
      cfmakeraw(&raw);
      if (openpty(&master, &slave, nullptr, &raw, nullptr) != 0) return {};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (terminal) {
      posix_spawn_file_actions_adddup2(&actions, slave, 2);
      posix_spawn_file_actions_addclose(&actions, master);
    } else {
      posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                       0644);
    }
    pid_t pid = 0;
    Result r;
    const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (terminal) {
      // Read until the runner is gone and the terminal reports its end.
      ::close(slave);
      char block[4096];
      ssize_t n = 0;
      while (started && (n = ::read(master, block, sizeof block)) > 0) r.err.append(block, n);
      ::close(master);
    }
    if (started) {
      int wstatus = 0;
      waitpid(pid, &wstatus, 0);
      r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }
    r.out = read_file(out);
    if (!terminal) r.err = read_file(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return r;
  }
};

}  // namespace dravo::runner::testing

#endif  // DRAVO_RUNNER_RUNNER_PROCESS_H_
