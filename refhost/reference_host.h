// The reference host: the small payroll host that the runner and the tests
// use to load and call the module. It implements every function of
// include/dravo/dravo_host.h (defined in reference_host.cpp, which is always
// linked into an executable that uses this library; such an executable also
// calls dravo_export_host_interface() so that the module binds to them).
//
// Shared by all threads: the globals GLO:ANO and GLO:MES, the settings store,
// the result queue GLO:TAB_N and the trace file RRU. Own to each thread: the
// record buffers MSP, CMP, CPR, TNM and RRU, the balance of the loan being
// processed and the number of the current call, which tags the rows and
// trace lines that the call writes.
//
// Set the shared parts up before any call of the module; during calls they
// are only read (settings, globals) or appended to under their own locks
// (queue, trace file).
#ifndef DRAVO_REFHOST_REFERENCE_HOST_H_
#define DRAVO_REFHOST_REFERENCE_HOST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "dravo/dravo_host.h"
#include "refhost/result_queue.h"
#include "refhost/settings_store.h"
#include "refhost/trace_file.h"

namespace dravo::refhost {

enum class Record { MSP, CMP, CPR, TNM, RRU };

// The layout size of a record, from the host interface.
constexpr size_t layout_size(Record record) noexcept {
  switch (record) {
    case Record::MSP: return DRAVO_MSP_RECORD_SIZE;
    case Record::CMP: return DRAVO_CMP_RECORD_SIZE;
    case Record::CPR: return DRAVO_CPR_RECORD_SIZE;
    case Record::TNM: return DRAVO_TNM_RECORD_SIZE;
    case Record::RRU: return DRAVO_RRU_RECORD_SIZE;
  }
  return 0;
}

// The calling thread's own instances.
class ThreadBuffers {
 public:
  ThreadBuffers();
  // The accessors hand out pointers into these very buffers.
  ThreadBuffers(const ThreadBuffers&) = delete;
  ThreadBuffers& operator=(const ThreadBuffers&) = delete;

  // The whole buffer of a record, of its layout size. The module sees the
  // same bytes (or fewer: see set_size).
  std::span<unsigned char> buffer(Record record) noexcept;
  // The same buffers, as the host functions read them.
  const unsigned char* msp() const noexcept { return msp_.data(); }
  const unsigned char* cmp() const noexcept { return cmp_.data(); }
  const unsigned char* rru() const noexcept { return rru_.data(); }

  // The size the record accessor reports to the module: a host that hands
  // a record shorter than its layout gets nothing from the call. Clamped to
  // the layout size; restore_sizes() gives every record its full size back.
  void set_size(Record record, size_t size) noexcept;
  size_t size(Record record) const noexcept;
  // The record accessor returns NULL until restore_sizes().
  void set_missing(Record record) noexcept;
  void restore_sizes() noexcept;

  // What O_SLDMSP returns for the loan in this thread's MSP buffer.
  void set_balance(double balance) noexcept { balance_ = balance; }
  double balance() const noexcept { return balance_; }

  // The call now running on this thread; tags its rows and trace lines.
  void set_call(uint64_t call) noexcept { call_ = call; }
  uint64_t call() const noexcept { return call_; }

  // The accessor the module calls: the buffer, or NULL when missing.
  unsigned char* record_for_module(Record record, size_t* size) noexcept {
    if (size != nullptr) *size = given_size_[index(record)];
    return given_[index(record)];
  }

  // Room for a text result that must outlive the caller's own argument
  // (LEERVSV's default): valid until this thread's next host call.
  dravo_text hold(const char* text) noexcept;

  // The trace lines this thread holds back for its host while the trace
  // file holds lines (TraceFile::hold_lines), each ended by "\n".
  std::string& held_trace_lines() noexcept { return held_trace_lines_; }

 private:
  static constexpr size_t index(Record record) noexcept { return static_cast<size_t>(record); }

  std::array<unsigned char, DRAVO_MSP_RECORD_SIZE> msp_{};
  std::array<unsigned char, DRAVO_CMP_RECORD_SIZE> cmp_{};
  std::array<unsigned char, DRAVO_CPR_RECORD_SIZE> cpr_{};
  std::array<unsigned char, DRAVO_TNM_RECORD_SIZE> tnm_{};
  std::array<unsigned char, DRAVO_RRU_RECORD_SIZE> rru_{};
  std::array<size_t, 5> sizes_{};
  // What the accessors hand the module, kept up by set_size, set_missing
  // and restore_sizes: the buffer and its size, or NULL and 0 for a record
  // the host leaves missing.
  std::array<unsigned char*, 5> given_{};
  std::array<size_t, 5> given_size_{};
  double balance_ = 0;
  uint64_t call_ = 0;
  std::string held_;
  std::string held_trace_lines_;
};

// The calling thread's buffers: those handed to it by use_thread_buffers,
// or else its own, created on the thread's first use.
ThreadBuffers& thread_buffers() noexcept;

// Hands the calling thread `buffers`, owned by the caller, who keeps them
// alive until the thread is handed others, or nullptr (back to its own
// buffers), or ends: its host calls use their records, and its held trace
// lines go to them. Returns the buffers handed before, or nullptr, for the
// caller to hand back when done.
//
// A thread handed buffers before its first host call makes no buffers of
// its own: their clean-up at the thread's end would have to be registered
// with the C library, by an allocation whose failure it cannot report (it
// aborts the process). So a host that must stop cleanly when memory runs
// out hands every thread it starts its buffers.
ThreadBuffers* use_thread_buffers(ThreadBuffers* buffers) noexcept;

// The parts shared by all threads.
class Host {
 public:
  SettingsStore& settings() noexcept { return settings_; }
  ResultQueue& queue() noexcept { return queue_; }
  TraceFile& trace() noexcept { return trace_; }

  void set_globals(std::string_view ano, std::string_view mes);
  std::string_view ano() const noexcept { return ano_; }
  std::string_view mes() const noexcept { return mes_; }

  // Back to a host with no settings, empty globals, an empty queue and no
  // trace file.
  void reset();

 private:
  SettingsStore settings_;
  ResultQueue queue_;
  TraceFile trace_;
  std::string ano_;
  std::string mes_;
};

// The process's one host, whose state the exported host functions use.
Host& host() noexcept;

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_REFERENCE_HOST_H_
