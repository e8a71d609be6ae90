// A program run by a test in a process of its own.
#include "tests/support/runner_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <pty.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <utility>

// Spawns a program with its output redirected, then collects what it wrote, how it ended and its
// peak memory. The constructor launches the child and returns at once; finish() drains the
// terminal if there is one, reaps the child, then reads and deletes the output files. The
// destructor calls finish() when nobody has, so the child is still reaped and its files removed.
extern char** environ;

namespace dravo::testing {

Process::Process(const std::string& program, const std::vector<std::string>& args,
                 ProcessStreams streams)
    : streams_(std::move(streams)) {
  std::vector<std::string> words = args;
  words.insert(words.begin(), program);
  std::vector<char*> argv;
  // These pointers refer to the strings in `words`, which must stay unchanged until the spawn
  // below.
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int other_side = -1;
  if (streams_.err_on_terminal) {
    termios raw{};
    cfmakeraw(&raw);
    // On failure pid_ stays -1, so started() is false and finish() reports status -1.
    if (openpty(&terminal_, &other_side, nullptr, &raw, nullptr) != 0) return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, streams_.out_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (streams_.err_on_terminal) {
    posix_spawn_file_actions_adddup2(&actions, other_side, 2);
    posix_spawn_file_actions_addclose(&actions, terminal_);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, streams_.err_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
  // The test must drop its copy of the child's side, or the read in finish() would never see the
  // terminal end.
  if (other_side >= 0) ::close(other_side);
}

Process::~Process() {
  if (!finished_) finish();
}

ProcessResult Process::finish() {
  finished_ = true;
  ProcessResult r;
  if (terminal_ >= 0) {
    // Read until the process is gone and the terminal reports its end.
    char block[4096];
    ssize_t n = 0;
    // Drained before the wait: a child blocked on a full terminal could never exit. Once the
    // child's side is closed, read returns 0 or an error, and either ends the loop.
    while (started() && (n = ::read(terminal_, block, sizeof block)) > 0) {
      r.err.append(block, static_cast<size_t>(n));
    }
    ::close(terminal_);
    terminal_ = -1;
  }
  if (started()) {
    int wstatus = 0;
    rusage usage{};
    wait4(pid_, &wstatus, 0, &usage);
    // Exit code 3 gives 3; death by signal 9 gives 128 + 9 = 137.
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.max_rss_kb = usage.ru_maxrss;
  }
  r.out = read_file(streams_.out_path);
  std::remove(streams_.out_path.c_str());
  if (!streams_.err_on_terminal) {
    r.err = read_file(streams_.err_path);
    std::remove(streams_.err_path.c_str());
  }
  return r;
}

ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                          ProcessStreams streams) {
  return Process(program, args, std::move(streams)).finish();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened yields an empty string.
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::vector<std::string> files_in(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace dravo::testing
