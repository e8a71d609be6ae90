// dravo-run when the machine fails under the run: file operations that fail
// (each one in turn), short and interrupted writes, a full disk, kills at
// random moments, allocations that fail (each one in turn) and an address
// space too small. After every failure: exit status 1, one message, and the
// output and trace files byte for byte as they were, with no temporary file
// left behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/runner_process.h"

namespace {

using dravo::testing::read_file;
using dravo::testing::write_file;

// Every file of a folder with its bytes.
using Files = std::map<std::string, std::string>;

Files files_of(const std::string& folder) {
  Files files;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") files[name] = read_file(folder + "/" + name);
    }
    closedir(d);
  }
  return files;
}

void remove_all(const std::string& folder) {
  for (const auto& [name, bytes] : files_of(folder)) std::remove((folder + "/" + name).c_str());
}

// A run of `loans` loans with every trace line switched on, so that a run
// writes both an output and a trace file.
std::string traced_run(int loans) {
  std::string text = R"({"ANO": "2026", "MES": "02",
  "system_variables": {"MSP:DEBUGDRAVO": "1"},
  "concept_variables": {"K001": {"Msp:VerificaPag": "S"}, "I001": {"MSP:Debug": "1"}},
  "CPR": {"F_Ini": "2026-02-01", "F_Fin": "2026-02-28"},
  "TNM": {"MaxDias": 30, "Factor": 3, "Divisor": 1},
  "CMP": {"CPTO_K": "K001", "CPTO_I": "I001", "CPTO_A": "A001", "ValorMinimo": 0},
  "loans": [)";
  for (int i = 0; i < loans; ++i) {
    text += i == 0 ? "\n" : ",\n";
    text += R"({"MSP": {"Empleado": "E)" + std::to_string(i) + R"(", "Prestamo": "P)" +
            std::to_string(i) + R"(", "F_Inicio": "2025-06-15", "ValorBase": 500, "Amortizacion": 30,
      "Pag_Interes": "A", "I": 60, "Per_I": 30, "F_Ult_Dscto": "2026-01-31", "F_Ult_Int": "2026-01-29",
      "Cuota": )" + std::to_string(1000 + i) + R"(, "PorcCargo": 10}, "balance": 1000000})";
  }
  return text + "\n]}\n";
}

using dravo::testing::Process;
using Result = dravo::testing::ProcessResult;

struct Limits {
  std::optional<rlim_t> file_size;      // ulimit -f, in bytes
  std::optional<rlim_t> address_space;  // ulimit -v, in bytes
};

class Faults : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = ::testing::TempDir() + "dravo_faults_XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ASSERT_EQ(mkdir(in().c_str(), 0755), 0);
    ASSERT_EQ(mkdir(out().c_str(), 0755), 0);
  }
  void TearDown() override {
    for (const std::string& folder : {in(), out(), dir_}) {
      remove_all(folder);
      rmdir(folder.c_str());
    }
  }

  std::string in() const { return dir_ + "/in"; }
  std::string out() const { return dir_ + "/out"; }
  std::string run_file() const { return in() + "/run.json"; }
  std::string output() const { return out() + "/out.json"; }
  std::string trace() const { return out() + "/trace.rru"; }

  // dravo-run RUN --output OUT --trace TRACE started, with `env` added to
  // its environment (by env(1)) and `limits` set (by prlimit(1)); its
  // finish() gives its result.
  std::unique_ptr<Process> start(const std::vector<std::string>& env, const Limits& limits = {},
                                 const std::string& folder = "", bool quiet = true,
                                 const std::vector<std::string>& extra = {}) const {
    const std::string o = folder.empty() ? output() : folder + "/out.json";
    const std::string t = folder.empty() ? trace() : folder + "/trace.rru";
    std::vector<std::string> args;
    if (limits.file_size) args.push_back("--fsize=" + std::to_string(*limits.file_size));
    if (limits.address_space) args.push_back("--as=" + std::to_string(*limits.address_space));
    if (!args.empty()) args.emplace_back("/usr/bin/env");
    args.insert(args.end(), env.begin(), env.end());
    args.insert(args.end(), {DRAVO_RUN_PATH, run_file(), "--output", o, "--trace", t, "--module",
                             DRAVO_MODULE_PATH});
    if (quiet) args.emplace_back("--quiet");
    args.insert(args.end(), extra.begin(), extra.end());
    const char* program = limits.file_size || limits.address_space ? "/usr/bin/prlimit" : "/usr/bin/env";
    return std::make_unique<Process>(
        program, args,
        dravo::testing::ProcessStreams{dir_ + "/stdout.txt", dir_ + "/stderr.txt", false});
  }

  Result run(const std::vector<std::string>& env, const Limits& limits = {},
             const std::string& folder = "", const std::vector<std::string>& extra = {}) const {
    return start(env, limits, folder, true, extra)->finish();
  }

  // The number a shim reports at exit, for a run without faults.
  long count_of(const std::string& shim, const std::string& report_var,
                std::vector<std::string> env = {},
                const std::vector<std::string>& extra = {}) const {
    const std::string report = dir_ + "/count.txt";
    env.push_back("LD_PRELOAD=" + shim);
    env.push_back(report_var + "=" + report);
    const Result r = run(env, {}, "", extra);
    EXPECT_EQ(r.status, 0) << r.err;
    const long n = std::atol(read_file(report).c_str());
    std::remove(report.c_str());
    return n;
  }

  // The earlier files of the output folder, or none.
  void set_earlier(bool earlier) const {
    remove_all(out());
    if (!earlier) return;
    write_file(output(), "the earlier output\n");
    write_file(trace(), "the earlier trace line\n");
  }

  std::string dir_;
};

// One message, on one line, naming the file and saying why.
void expect_one_message(const Result& r, const std::vector<std::string>& names,
                        const std::string& why, const std::string& context) {
  EXPECT_EQ(r.err.rfind("dravo-run: ", 0), 0u) << context << ": " << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << context << ": " << r.err;
  bool named = false;
  for (const std::string& name : names) named = named || r.err.find(name) != std::string::npos;
  EXPECT_TRUE(named) << context << ": " << r.err;
  EXPECT_NE(r.err.find(why), std::string::npos) << context << ": " << r.err;
}

TEST_F(Faults, EachFileOperationThatFailsLeavesEveryFileAsItWas) {
  write_file(run_file(), traced_run(3));
  for (const bool earlier : {false, true}) {
    set_earlier(earlier);
    const long operations = count_of(DRAVO_IO_FAULTS_PATH, "DRAVO_FAULT_REPORT",
                                     {"DRAVO_FAULT_DIR=" + out()});
    // open, write, sync, link, close and put in place, for two files, and
    // the folder synced: the loop must see every kind of them.
    ASSERT_GE(operations, 10);
    for (const int error : {EIO, ENOSPC, EFBIG}) {
      for (long n = 1; n <= operations; ++n) {
        set_earlier(earlier);
        const Files before = files_of(out());
        const Result r = run({"LD_PRELOAD=" DRAVO_IO_FAULTS_PATH, "DRAVO_FAULT_DIR=" + out(),
                              "DRAVO_FAULT_AT=" + std::to_string(n),
                              "DRAVO_FAULT_ERRNO=" + std::to_string(error)});
        const std::string context = std::string(earlier ? "with" : "without") +
                                    " earlier files, operation " + std::to_string(n) + " failing with " +
                                    std::strerror(error);
        EXPECT_EQ(r.status, 1) << context << ": " << r.err;
        expect_one_message(r, {output(), trace()}, std::strerror(error), context);
        EXPECT_EQ(files_of(out()), before) << context;
      }
    }
  }
}

TEST_F(Faults, ShortAndInterruptedWritesAreRetried) {
  write_file(run_file(), traced_run(40));
  set_earlier(false);
  ASSERT_EQ(run({}).status, 0);
  const std::string lines = read_file(trace());
  const Files clean = {{"out.json", read_file(output())},
                       {"trace.rru", "the earlier trace line\n" + lines}};
  for (const char* writes : {"short", "eintr"}) {
    set_earlier(true);
    const Result r = run({"LD_PRELOAD=" DRAVO_IO_FAULTS_PATH, "DRAVO_FAULT_DIR=" + out(),
                          std::string("DRAVO_FAULT_WRITES=") + writes});
    EXPECT_EQ(r.status, 0) << writes << ": " << r.err;
    EXPECT_EQ(files_of(out()), clean) << writes;
  }
}

// A file system that fills up under the run: a small tmpfs where this
// process may mount one, and a file size limit (ulimit -f), which any
// process may set.
TEST_F(Faults, AFullDiskLeavesEveryFileAsItWas) {
  write_file(run_file(), traced_run(400));
  const std::string disk = dir_ + "/disk";
  ASSERT_EQ(mkdir(disk.c_str(), 0755), 0);
  std::vector<std::string> skipped;
  for (const bool tmpfs : {true, false}) {
    Limits limits;
    std::string why;
    if (tmpfs) {
      if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        skipped.push_back(std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno));
        continue;
      }
      why = std::strerror(ENOSPC);
    } else {
      limits.file_size = 48 * 1024;
      why = std::strerror(EFBIG);
    }
    write_file(disk + "/out.json", "the earlier output\n");
    write_file(disk + "/trace.rru", "the earlier trace line\n");
    const Files before = files_of(disk);
    const Result r = run({}, limits, disk);
    const std::string context = tmpfs ? "tmpfs" : "ulimit -f";
    EXPECT_EQ(r.status, 1) << context << ": " << r.err;
    expect_one_message(r, {disk + "/out.json", disk + "/trace.rru"}, why, context);
    EXPECT_EQ(files_of(disk), before) << context;
    if (tmpfs) {
      EXPECT_EQ(umount2(disk.c_str(), MNT_DETACH), 0) << std::strerror(errno);
    } else {
      remove_all(disk);
    }
  }
  rmdir(disk.c_str());
  // The file size limit always runs; a tmpfs only where it can be mounted.
  for (const std::string& s : skipped) std::printf("full disk on tmpfs not run: %s\n", s.c_str());
}

// SIGKILL at random moments of a run: the output is the earlier one or the
// whole new one; the trace holds its earlier lines and then the lines of
// each run that finished, whole; a temporary file that a kill leaves (only
// between linking the new version in and putting it in place) is removed
// by the next run, which names it.
TEST_F(Faults, AKilledRunLeavesTheEarlierFilesOrTheWholeNewOnes) {
  write_file(run_file(), traced_run(3000));
  set_earlier(false);
  const auto begun = std::chrono::steady_clock::now();
  ASSERT_EQ(run({}).status, 0);
  const auto took = std::chrono::steady_clock::now() - begun;
  const std::string whole = read_file(output());
  const std::string lines = read_file(trace());
  ASSERT_FALSE(lines.empty());

  set_earlier(true);
  const std::string earlier_trace = read_file(trace());
  std::mt19937 rng(11);
  std::uniform_int_distribution<long> moment(
      0, std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 6 / 5);
  size_t runs_seen = 0;
  for (int i = 0; i < 16; ++i) {
    const std::unique_ptr<Process> p = start({});
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    kill(p->pid(), SIGKILL);
    const Result r = p->finish();
    const std::string context = "kill " + std::to_string(i);
    EXPECT_TRUE(r.status == 0 || r.status == 128 + SIGKILL) << context << ": " << r.err;
    const std::string now = read_file(output());
    EXPECT_TRUE(now == whole || now == "the earlier output\n") << context;
    // The earlier trace, then the lines of each finished run, never fewer.
    const std::string t = read_file(trace());
    ASSERT_EQ(t.compare(0, earlier_trace.size(), earlier_trace), 0) << context;
    const size_t added = t.size() - earlier_trace.size();
    ASSERT_EQ(added % lines.size(), 0u) << context;
    for (size_t at = earlier_trace.size(); at < t.size(); at += lines.size()) {
      ASSERT_EQ(t.compare(at, lines.size(), lines), 0) << context;
    }
    EXPECT_GE(added / lines.size(), runs_seen) << context;
    runs_seen = added / lines.size();
    for (const auto& [name, bytes] : files_of(out())) {
      EXPECT_TRUE(name == "out.json" || name == "trace.rru" ||
                  name.rfind(".out.json.dravo-run-", 0) == 0 ||
                  name.rfind(".trace.rru.dravo-run-", 0) == 0)
          << context << ": " << name;
    }
  }
  Files left = files_of(out());
  left.erase("out.json");
  left.erase("trace.rru");
  const Result r = start({}, {}, "", false)->finish();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(files_of(out()).size(), 2u);
  for (const auto& [name, bytes] : left) EXPECT_NE(r.err.find(name), std::string::npos) << r.err;
}

// An allocation that a library makes and can do without (the C library's
// buffers, say) may fail with the run still done: then with the whole new
// files. On one thread, and on four, each with loans to call (a thread
// takes a few hundred at a time): there the allocations also include the
// threads' start and whatever each thread sets up for its calls.
TEST_F(Faults, EachAllocationThatFailsIsOutOfMemoryWithNothingWritten) {
  struct Case {
    int loans;
    const char* threads;
  };
  for (const Case& c : {Case{2, "1"}, Case{1100, "4"}}) {
    write_file(run_file(), traced_run(c.loans));
    const std::vector<std::string> threads = {"--threads", c.threads};
    set_earlier(true);
    const long allocations = count_of(DRAVO_ALLOCATION_FAULTS_PATH, "DRAVO_ALLOC_REPORT", {},
                                      threads);
    const Files done = files_of(out());
    ASSERT_GE(allocations, 10);
    for (long n = 1; n <= allocations; ++n) {
      set_earlier(true);
      const Files before = files_of(out());
      const Result r = run({"LD_PRELOAD=" DRAVO_ALLOCATION_FAULTS_PATH,
                            "DRAVO_ALLOC_FAIL_AT=" + std::to_string(n)},
                           {}, "", threads);
      const std::string context =
          std::string(c.threads) + " threads, allocation " + std::to_string(n);
      if (r.status == 0) {
        EXPECT_EQ(files_of(out()), done) << context;
        continue;
      }
      EXPECT_EQ(r.status, 1) << context << ": " << r.err;
      EXPECT_EQ(r.err.rfind("dravo-run: ", 0), 0u) << context << ": " << r.err;
      EXPECT_NE(r.err.find("out of memory"), std::string::npos) << context << ": " << r.err;
      EXPECT_EQ(files_of(out()), before) << context;
    }
  }
}

// An address space (ulimit -v) that holds the runner but not the run file:
// out of memory, nothing written. One that holds a run on one thread but
// not the stacks of the threads asked for: the tasks of a thread that
// cannot start run on the calling thread; the run is done, or out of
// memory, never a crash.
TEST_F(Faults, AnAddressSpaceTooSmallForTheRunIsOutOfMemory) {
  // The smallest limit under which the run is done with one thread, to
  // within a MiB.
  auto smallest = [&] {
    rlim_t low = 1 << 20;
    rlim_t high = rlim_t{4} << 30;
    EXPECT_EQ(run({}, {.file_size = {}, .address_space = high}).status, 0);
    while (high - low > (1 << 20)) {
      const rlim_t mid = low + (high - low) / 2;
      set_earlier(true);
      (run({}, {.file_size = {}, .address_space = mid}).status == 0 ? high : low) = mid;
    }
    return high;
  };
  write_file(run_file(), traced_run(20000));
  set_earlier(true);
  const rlim_t for_one_thread = smallest();
  const Files done = files_of(out());
  for (const rlim_t more : {rlim_t{0}, rlim_t{8} << 20, rlim_t{64} << 20}) {
    set_earlier(true);
    const Result r = run({}, {.file_size = {}, .address_space = for_one_thread + more}, "",
                         {"--threads", "64"});
    if (r.status == 0) {
      EXPECT_EQ(files_of(out()), done) << more;
    } else {
      EXPECT_EQ(r.status, 1) << more << ": " << r.err;
      EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
      EXPECT_EQ(files_of(out()), (Files{{"out.json", "the earlier output\n"},
                                        {"trace.rru", "the earlier trace line\n"}}));
    }
  }

  write_file(run_file(), traced_run(1));
  set_earlier(true);
  const rlim_t for_one_loan = smallest();
  // A run file four times larger than what is left above it.
  write_file(run_file(), traced_run(40000));
  ASSERT_GT(read_file(run_file()).size(), 4u << 20);
  set_earlier(true);
  const Files before = files_of(out());
  const Result r = run({}, {.file_size = {}, .address_space = for_one_loan + (1 << 20)});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
  EXPECT_EQ(files_of(out()), before);
}

}  // namespace
