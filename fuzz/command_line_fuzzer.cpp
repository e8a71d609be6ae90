// A fuzz target for dravo-run's command line: options and their
// combinations, on small fixed run files. Each input is a command line, one
// argument per line (or per NUL byte); dravo-run's own main runs it in a
// folder of its own, with the module built beside it. Besides the
// sanitizers' reports it aborts when a run writes outside its output: any
// file of the folder other than the ones named by --output and --trace
// changed, made or removed (a temporary file left behind among them).
//
// Arguments holding a '/' are left out, so that every file named lies in
// the folder; so is --module, which would load any library of the system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

int dravo_run_main(int argc, char** argv);

namespace {

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "dravo-run command line: %s\n", what.c_str());
  std::abort();
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

using Files = std::map<std::string, std::string>;

// Every entry of the working folder with its bytes.
Files files_here() {
  Files files;
  if (DIR* d = opendir(".")) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") files[name] = read_file(name);
    }
    closedir(d);
  }
  return files;
}

// The fixed files of the folder: the example runs and one that is not JSON.
Files g_fixtures;
std::string g_folder;

// The run's own folder as the working folder while an input runs; the
// fuzzer's (where its corpus and inputs are named from) after.
class InFolder {
 public:
  InFolder() : back_(open(".", O_RDONLY | O_DIRECTORY)) {
    if (back_ < 0 || chdir(g_folder.c_str()) != 0) broken("cannot enter the run's folder");
  }
  ~InFolder() {
    if (fchdir(back_) != 0) broken("cannot leave the run's folder");
    close(back_);
  }

 private:
  int back_;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_folder = "/tmp/dravo_command_line_fuzz_XXXXXX";
  if (mkdtemp(g_folder.data()) == nullptr) broken("no folder");
  const InFolder in;
  for (const char* name : {"payroll-2026-02.json", "payroll-2026-02-traced.json",
                           "payroll-2026-02-by-days.json"}) {
    g_fixtures[name] = read_file(std::string(DRAVO_SOURCE_DIR "/examples/") + name);
    if (g_fixtures[name].empty()) broken(std::string("no example ") + name);
  }
  g_fixtures["bad.json"] = "{\"loans\": [1, 2}";
  for (const auto& [name, bytes] : g_fixtures) write_file(name, bytes);
  std::atexit([] {
    for (const auto& [name, bytes] : g_fixtures) unlink((g_folder + "/" + name).c_str());
    rmdir(g_folder.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  std::vector<std::string> args = {"dravo-run"};
  std::string arg;
  for (size_t i = 0; i <= size; ++i) {
    if (i == size || data[i] == '\n' || data[i] == '\0') {
      if (arg.find('/') != std::string::npos || arg.find("module") != std::string::npos) return 0;
      args.push_back(arg);
      arg.clear();
    } else {
      arg += static_cast<char>(data[i]);
    }
  }
  if (args.size() > 32) return 0;

  // What the run may write: the values of --output and --trace, in either
  // form (an empty "--output=" takes the next argument as its value).
  std::vector<std::string> allowed;
  for (size_t i = 1; i < args.size(); ++i) {
    for (const std::string_view option : {"--output", "--trace"}) {
      const std::string_view a = args[i];
      if (a.substr(0, option.size()) != option) continue;
      if (a.size() > option.size() && a[option.size()] == '=') {
        allowed.emplace_back(a.substr(option.size() + 1));
      }
      if (i + 1 < args.size()) allowed.push_back(args[i + 1]);
    }
  }
  auto is_allowed = [&](const std::string& name) {
    for (const std::string& a : allowed) {
      if (a == name) return true;
    }
    return false;
  };

  const InFolder in;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  dravo_run_main(static_cast<int>(args.size()), argv.data());

  const Files after = files_here();
  for (const auto& [name, bytes] : after) {
    const auto fixture = g_fixtures.find(name);
    if (is_allowed(name)) continue;
    if (fixture == g_fixtures.end()) broken("a file not named as output or trace was made: " + name);
    if (fixture->second != bytes) broken("a file not named as output or trace changed: " + name);
  }
  for (const auto& [name, bytes] : g_fixtures) {
    if (after.count(name) == 0) broken("a file was removed: " + name);
  }
  // The folder as it was, for the next input.
  for (const auto& [name, bytes] : after) {
    const auto fixture = g_fixtures.find(name);
    if (fixture == g_fixtures.end()) {
      struct stat st {};
      if (lstat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        rmdir(name.c_str());
      } else {
        unlink(name.c_str());
      }
    } else if (fixture->second != bytes) {
      write_file(name, fixture->second);
    }
  }
  return 0;
}
