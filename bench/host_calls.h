// The host calls that the module makes, recorded and played back.
//
// A Recorder points the loaded module's references to the host functions
// (the entries of its import table, bound when it was loaded) at wrappers
// that note each call with its arguments and then call the host function as
// before. A Script is such a record for one call of DRAVO; playing it makes
// exactly the same host calls, in the same order, with the same arguments,
// on the calling thread, without the module: the floor that a call of
// DRAVO cannot go below in that host.
//
// The host need not be this process's exported one: a HostTable names a
// set of host functions, which a Recorder can point the module at (bind)
// and record through, and which a Script can play.
#ifndef DRAVO_BENCH_HOST_CALLS_H_
#define DRAVO_BENCH_HOST_CALLS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "dravo/dravo_host.h"

namespace dravo::bench {

enum class HostFunction : uint8_t {
  MSP_RECORD,
  CMP_RECORD,
  CPR_RECORD,
  TNM_RECORD,
  RRU_RECORD,
  GLO_ANO,
  GLO_MES,
  GLO_TAB_N_ADD,
  RRU_ADD,
  LEERVSV,
  VARCPTGEN,
  O_SLDMSP,
  O_FCHCOMERCIAL,
};
inline constexpr size_t kHostFunctions = 13;

const char* name_of(HostFunction function) noexcept;

// A host's functions, in the order of HostFunction.
struct HostTable {
  unsigned char* (*MSP_RECORD)(size_t*);
  unsigned char* (*CMP_RECORD)(size_t*);
  unsigned char* (*CPR_RECORD)(size_t*);
  unsigned char* (*TNM_RECORD)(size_t*);
  unsigned char* (*RRU_RECORD)(size_t*);
  dravo_text (*GLO_ANO)(void);
  dravo_text (*GLO_MES)(void);
  void (*GLO_TAB_N_ADD)(const char*, double);
  void (*RRU_ADD)(void);
  dravo_text (*LEERVSV)(const char*, unsigned char, const char*, const char*, const char*);
  dravo_text (*VARCPTGEN)(const char*, const char*, const char*, const char*, unsigned char);
  double (*O_SLDMSP)(const char*, const char*, unsigned char, unsigned char);
  int64_t (*O_FCHCOMERCIAL)(int64_t, int64_t, const char*);
};

// The host functions that this process exports (those the module bound to
// when it was loaded).
const HostTable& process_host() noexcept;

struct HostCall {
  HostFunction function;
  uint8_t flag1 = 0;
  uint8_t flag2 = 0;
  std::array<const char*, 5> text{};  // text arguments, in the order passed
  int64_t serial = 0;                 // O_FCHCOMERCIAL
  int64_t days = 0;
  double valor = 0;                   // GLO_TAB_N_ADD
  const unsigned char* rru = nullptr;  // RRU_ADD: RRU:RECORD as the module filled it
};

// The host calls of one call of DRAVO, owning the texts they pass.
class Script {
 public:
  const std::vector<HostCall>& calls() const noexcept { return calls_; }
  size_t count(HostFunction function) const noexcept;
  // Calls of LEERVSV or VARCPTGEN for this key or variable name.
  size_t count_setting(const char* name) const noexcept;

  // Makes the calls on the calling thread. Before each RRU_ADD the calling
  // thread's RRU:RECORD (as the played RRU_RECORD returned it) gets the
  // recorded record, which the module had filled. Allocates nothing.
  void play(const HostTable& host = process_host()) const noexcept;

 private:
  friend struct ScriptWriter;
  const char* keep(const char* text);
  std::vector<HostCall> calls_;
  std::deque<std::string> texts_;
  std::deque<std::array<unsigned char, DRAVO_RRU_RECORD_SIZE>> records_;
};

class Recorder {
 public:
  // `module_symbol`: any address inside the loaded module (its DRAVO).
  explicit Recorder(const void* module_symbol);
  ~Recorder();  // puts every entry back
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The calls the calling thread makes from now until stop(), into
  // `script`, answered by the host functions that the module is bound to.
  void start(Script& script) noexcept;
  void stop() noexcept;

  // Points the module at `host` (the process's own host puts it back);
  // start() and stop() keep it there.
  void bind(const HostTable& host) noexcept;

 private:
  struct Entry {
    void** slot;
    HostFunction function;
  };
  void set_slots(bool recording);
  const HostTable* bound_;
  std::vector<Entry> entries_;
  uintptr_t relro_begin_ = 0;
  uintptr_t relro_end_ = 0;
};

}  // namespace dravo::bench

#endif  // DRAVO_BENCH_HOST_CALLS_H_
