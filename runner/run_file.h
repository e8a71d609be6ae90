// The payroll run file: one JSON document holding the globals, the settings,
// the run's CPR, TNM and CMP records and one entry per loan, read and checked
// whole before the module is called at all.
//
// Bad input of every kind (a file that cannot be read, malformed JSON, an
// unknown or repeated field, a wrong type, a date that is no calendar day, a
// text too long for its field or holding a NUL, a whole number out of the
// signed 32-bit range, a number beyond the range of a real, two settings keys
// that answer the same look-up) stops the reading with the first error in
// the file's order, naming its place, such as loans[3].MSP.F_Inicio.
#ifndef DRAVO_RUNNER_RUN_FILE_H_
#define DRAVO_RUNNER_RUN_FILE_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dravo/dravo_host.h"
#include "refhost/settings_store.h"

namespace dravo::runner {

using MspRecord = std::array<unsigned char, DRAVO_MSP_RECORD_SIZE>;
using CmpRecord = std::array<unsigned char, DRAVO_CMP_RECORD_SIZE>;
using CprRecord = std::array<unsigned char, DRAVO_CPR_RECORD_SIZE>;
using TnmRecord = std::array<unsigned char, DRAVO_TNM_RECORD_SIZE>;

// One loan: its record as the host stores it (after the call, with the
// fields the module wrote), the balance O_SLDMSP answers for it and, when it
// carries a concept record of its own, that record's index in Run::loan_cmps.
struct Loan {
  MspRecord msp{};
  int32_t cmp = -1;
  double balance = 0;
};

struct Run {
  std::string ano;
  std::string mes;
  refhost::SettingsStore settings;
  CmpRecord cmp{};
  CprRecord cpr{};
  TnmRecord tnm{};
  std::vector<Loan> loans;
  std::vector<CmpRecord> loan_cmps;
};

// Whether two runs hold the same globals, records and loans, to the byte
// (the settings are not compared).
bool same_records(const Run& a, const Run& b);

struct InputError {
  std::string place;  // where in the file: "loans[3].MSP.F_Inicio"; empty for the file itself
  std::string what;   // what is wrong there
};

// A payroll period ends on or after its first day: false, with the error at
// CPR.F_Ini, when `run`'s CPR runs backwards (either date empty is left to
// the module). read_run checks it; a host that fills a Run otherwise calls it.
bool period_runs_forward(const Run& run, InputError& error);

// Reads and checks the run file at `path`, parsing the loans with up to
// `threads` threads. False on bad input, with the first error in the file.
bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error);

// The builds of the reader's value parsing: for the processors that the
// build targets (simdjson's portable "fallback" kernel on x86-64), and on
// x86-64 also one for processors with AVX2, BMI1/2, PCLMUL and LZCNT. Both
// read every file alike, to the byte and to the message.
enum class JsonKernel { fallback, haswell };

// Whether this build has `kernel` and this processor runs it.
bool json_kernel_runs(JsonKernel kernel);

// The build that read_run uses, chosen once: haswell where it runs, unless
// the environment variable DRAVO_JSON_KERNEL is "fallback".
JsonKernel json_kernel();

// read_run with the given build, or with fallback where that one does not
// run.
bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error,
              JsonKernel kernel);

// How read_run reads a file, for the tests that compare its ways: every way
// reads every file alike, to the byte and to the message.
struct ReadWay {
  JsonKernel kernel = JsonKernel::fallback;
  // The loans read straight from the file's bytes where they are plain (the
  // general reader reads them otherwise); false: always the general reader.
  bool loans_directly = true;
  // The least bytes of the loans array that the direct reading gives each
  // thread; 0 for its own measure (a few megabytes).
  size_t part_bytes = 0;
};

bool read_run(const std::string& path, unsigned threads, Run& run, InputError& error,
              const ReadWay& way);

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_RUN_FILE_H_
