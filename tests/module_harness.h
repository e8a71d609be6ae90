// A harness for testing the module as a payroll host runs it: the built
// module loaded with dlopen(), called through its one export, against the
// reference host.
//
//   dravo::testing::ModuleHarness h;          // loads the module, clears the host
//   h.set_system("MSP:DEBUGDRAVO", "1");
//   h.cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, "K001");
//   h.msp.real(DRAVO_MSP_Cuota, 120000);
//   dravo::testing::CallResult r = h.call();  // one call of DRAVO
//   // r.rows, r.trace, r.msp.get_date(DRAVO_MSP_F_Ult_Dscto)
//
// Settings and globals belong to the host, shared by every thread and every
// copy of the harness; the records and the balance belong to the harness.
// Copies of one harness may call from several threads at once: each call
// runs on the calling thread's own record buffers and gets back exactly the
// rows and trace lines it wrote.
#ifndef DRAVO_TESTS_MODULE_HARNESS_H_
#define DRAVO_TESTS_MODULE_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "dravo/dravo_host.h"

namespace dravo::testing {

// A record buffer as the host hands it to the module: `bytes` is the whole
// buffer and its size the size reported to the module, so a record shorter
// than its layout is made by resizing `bytes`. Writes past the end of the
// buffer are dropped.
struct Record {
  std::vector<unsigned char> bytes;

  explicit Record(size_t size = 0) : bytes(size, 0) {}

  // A text field of `cap` bytes: the text's bytes (at most `cap`), then NULs
  // to the field's end. A text of exactly `cap` bytes leaves no NUL.
  void text(size_t off, size_t cap, std::string_view value);
  void real(size_t off, double value);
  void whole(size_t off, int32_t value);            // little-endian
  // A stored date, byte for byte: (0, 0, 0) is the empty date, and dates
  // that name no calendar day (2026, 2, 30) can be stored too.
  void date(size_t off, int y, int m, int d);
  void raw(size_t off, std::initializer_list<unsigned char> values);
  void put(size_t off, const unsigned char* field, size_t size);

  double get_real(size_t off) const;
  int32_t get_whole(size_t off) const;
  // "YYYY-MM-DD", or "" for an empty date.
  std::string get_date(size_t off) const;
  // The text up to its NUL, or the whole field when it holds none.
  std::string get_text(size_t off, size_t cap) const;
};

struct Row {
  std::string Cpto;
  double Valor;
  bool operator==(const Row&) const = default;
};

struct CallResult {
  std::vector<Row> rows;           // appended to GLO:TAB_N, in order
  std::vector<std::string> trace;  // lines as written to the trace file RRU
  Record msp;                      // the loan record after the call
};

class ModuleHarness {
 public:
  // Loads the module (once per process, with RTLD_NOW, so a missing host
  // function fails here) and clears the host's settings, globals, queue and
  // trace. Records start zeroed at their layout sizes; the balance at 0.
  // Throws std::runtime_error when the module cannot be loaded.
  ModuleHarness();

  // Add a setting. Throws std::invalid_argument when the key matches one
  // set before (the host refuses two keys that answer the same look-up).
  void set_system(std::string key, std::string value);
  void set_concept(std::string concept_code, std::string name, std::string value);
  void set_globals(std::string ano, std::string mes);

  Record msp{DRAVO_MSP_RECORD_SIZE};
  Record cmp{DRAVO_CMP_RECORD_SIZE};
  Record cpr{DRAVO_CPR_RECORD_SIZE};
  Record tnm{DRAVO_TNM_RECORD_SIZE};
  double balance = 0;  // what O_SLDMSP answers for this loan
  // The trace record's size as handed to the module; missing: RRU_RECORD
  // returns NULL.
  size_t rru_size = DRAVO_RRU_RECORD_SIZE;
  bool rru_missing = false;

  // One call of DRAVO with these inputs, on the calling thread.
  CallResult call() const;
};

// The path of the built module.
const char* module_path();

}  // namespace dravo::testing

#endif  // DRAVO_TESTS_MODULE_HARNESS_H_
