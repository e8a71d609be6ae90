// A lean payroll host: the least that a host of the module has to do, as a
// floor that the reference host's costs are measured against.
//
// Written from the host header alone, with the project's calendar for
// commercial dates: fixed tables, no allocation, no hashing. Settings are looked up in a fixed table of exact texts by their
// length and bytes (the module passes the keys exactly as they were set);
// rows go to a fixed array, each claimed with one atomic step, so that
// threads may append at once without a lock; record buffers, the balance
// and a text result are the calling thread's own.
//
// Its functions are not exported under the header's names (this process's
// exported host is the reference host): functions() hands them over as a
// table, which a Recorder points the loaded module's references at.
#ifndef DRAVO_BENCH_LEAN_HOST_H_
#define DRAVO_BENCH_LEAN_HOST_H_

#include <cstddef>
#include <cstdint>

#include "bench/host_calls.h"
#include "dravo/dravo_host.h"

namespace dravo::bench::lean {

// One setting: a system variable when `concept_code` is null, otherwise a
// variable of that concept. The texts must outlive their installation.
struct Setting {
  const char* concept_code;
  const char* name;
  const char* value;
};

// A fixed table of settings, made once (at most 64; further ones are left
// out), with the length of every text and, for each length of a name, a
// chain of the entries whose names have it: a look-up measures the asked
// name and compares only the entries of its chain.
class Settings {
 public:
  Settings() noexcept;
  Settings(const Setting* settings, size_t count) noexcept;
  size_t size() const noexcept { return count_; }

  struct Entry {
    const char* code;  // null: a system variable
    size_t code_size;
    const char* name;
    size_t name_size;
    dravo_text value;
    int next;  // the next entry of the chain, or -1
  };
  // The entry set for a system variable (code null) or a concept's
  // variable, or null.
  const Entry* find(const char* code, const char* name) const noexcept;

 private:
  static constexpr size_t kCapacity = 64;
  static constexpr size_t kChains = 32;  // by name length, modulo 32
  Entry entries_[kCapacity] = {};
  int first_[kChains];
  size_t count_ = 0;
};

// The settings that the host answers from (null: none). Not to be changed
// during calls.
void use_settings(const Settings* settings) noexcept;

void set_globals(const char* ano, const char* mes) noexcept;

// The calling thread's records, and what O_SLDMSP answers for its loan.
struct Buffers {
  unsigned char msp[DRAVO_MSP_RECORD_SIZE];
  unsigned char cmp[DRAVO_CMP_RECORD_SIZE];
  unsigned char cpr[DRAVO_CPR_RECORD_SIZE];
  unsigned char tnm[DRAVO_TNM_RECORD_SIZE];
  unsigned char rru[DRAVO_RRU_RECORD_SIZE];
  double balance;
};
Buffers& buffers() noexcept;

// The rows appended since the last clear_rows(), in the order their slots
// were claimed; rows past the capacity are counted, not kept.
struct Row {
  char cpto[DRAVO_TAB_N_Cpto_MAX + 1];
  double valor;
};
inline constexpr size_t kRowCapacity = size_t{1} << 16;
size_t row_count() noexcept;  // kept and lost
const Row* rows() noexcept;
void clear_rows() noexcept;

// Trace records appended (their bytes are not kept).
size_t trace_records() noexcept;

// The host's functions.
const HostTable& functions() noexcept;

}  // namespace dravo::bench::lean

#endif  // DRAVO_BENCH_LEAN_HOST_H_
