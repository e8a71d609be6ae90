/*
 * Runs the built module against the reference host and hands back what one call produced. The
 * Record setters code values into plain byte vectors; call() copies those into the calling
 * thread's host buffers, tags them with a fresh call number, runs the procedure, then collects the
 * rows and trace lines filed under that number. Settings, globals, queue and trace sit in the one
 * shared host, while the records stay with each harness. A harness therefore has to be constructed
 * before settings are added, since construction resets the host.
 */
#include "tests/module_harness.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "common/record_coding.h"
#include "common/stored_date.h"
#include "common/trace_render.h"
#include "refhost/reference_host.h"

namespace dravo::testing {
namespace {

// The load is tried once per process, and its outcome is kept: after a failure each later call
// throws with the same message. The handle is never closed, so the procedure pointer stays valid
// until the process ends.
dravo_procedure load_module() {
  static std::once_flag once;
  static dravo_procedure procedure = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    void* handle = dlopen(module_path(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      failure = dlerror();
      return;
    }
    procedure = reinterpret_cast<dravo_procedure>(dlsym(handle, DRAVO_PROCEDURE_NAME));
    if (procedure == nullptr) failure = std::string(module_path()) + ": no DRAVO";
  });
  if (procedure == nullptr) throw std::runtime_error("cannot load the module: " + failure);
  return procedure;
}

// Calls of the harness are numbered apart from each other, whatever thread
// makes them, so that each gets back only its own rows and trace lines.
uint64_t next_call() {
  // Numbering starts at 1 because call() uses 0 to mark a thread with no call in progress. Relaxed
  // order is enough: the numbers must only be distinct.
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

// The buffer is zeroed first so that a short record does not leave bytes of the thread's previous
// call behind it. A record cut to 10 bytes copies 10, leaves zeros after them and reports a size
// of 10.
void copy_in(const Record& from, refhost::Record kind, refhost::ThreadBuffers& buffers) {
  std::span<unsigned char> to = buffers.buffer(kind);
  std::fill(to.begin(), to.end(), 0);
  std::copy_n(from.bytes.begin(), std::min(from.bytes.size(), to.size()), to.begin());
  buffers.set_size(kind, from.bytes.size());
}

}  // namespace

// A field's bytes coded whole, then as much of them as the record holds (a
// test may give a record shorter than its layout).
void Record::put(size_t off, const unsigned char* field, size_t size) {
  // A 4-byte field put at offset 8 of a 10-byte record stores its first 2 bytes and drops the
  // rest.
  for (size_t i = 0; i < size && off + i < bytes.size(); ++i) bytes[off + i] = field[i];
}

void Record::text(size_t off, size_t cap, std::string_view value) {
  std::vector<unsigned char> field(cap);
  encode_text(field.data(), cap, value);
  put(off, field.data(), cap);
}

void Record::real(size_t off, double value) {
  unsigned char field[kRealSize];
  encode_real(field, value);
  put(off, field, sizeof field);
}

void Record::whole(size_t off, int32_t value) {
  unsigned char field[4];
  encode_whole(field, value);
  put(off, field, sizeof field);
}

// The casts keep the low 16 bits of the year and the low 8 of month and day, with no calendar
// check.
void Record::date(size_t off, int y, int m, int d) {
  unsigned char field[kStoredDateSize];
  encode_stored_date(field, static_cast<uint16_t>(y), static_cast<uint8_t>(m),
                     static_cast<uint8_t>(d));
  put(off, field, sizeof field);
}

void Record::raw(size_t off, std::initializer_list<unsigned char> values) {
  size_t i = off;
  for (unsigned char v : values) {
    if (i < bytes.size()) bytes[i] = v;
    ++i;
  }
}

// A real that does not fit whole in the record reads as 0, unlike a whole number, which is read
// from the bytes there are.
double Record::get_real(size_t off) const {
  return off + kRealSize <= bytes.size() ? decode_real(bytes.data() + off) : 0;
}

// Bytes beyond the record count as zero: if only the two low bytes 0x2C 0x01 are left, the result
// is 300.
int32_t Record::get_whole(size_t off) const {
  unsigned char field[4] = {};
  for (size_t i = 0; i < 4 && off + i < bytes.size(); ++i) field[i] = bytes[off + i];
  return decode_whole(field);
}

std::string Record::get_date(size_t off) const {
  if (off + kStoredDateSize > bytes.size()) return "";
  char text[32];
  return std::string(text, render_iso_date(serial_from_stored(bytes.data() + off), text));
}

std::string Record::get_text(size_t off, size_t cap) const {
  if (off >= bytes.size()) return "";
  return std::string(field_text(bytes.data() + off, std::min(cap, bytes.size() - off)));
}

// Loading comes first, so a failed load throws before the shared host is touched. Copying a
// harness does not run this, so copies keep the settings already made.
ModuleHarness::ModuleHarness() {
  load_module();
  refhost::host().reset();
  refhost::host().trace().keep_in_memory();
}

void ModuleHarness::set_system(std::string key, std::string value) {
  const refhost::SettingsStore::Added added = refhost::host().settings().add_system(key, value);
  if (!added.ok) {
    throw std::invalid_argument("system variable \"" + key + "\" matches \"" +
                                std::string(added.existing) + "\" set before");
  }
}

void ModuleHarness::set_concept(std::string concept_code, std::string name, std::string value) {
  const refhost::SettingsStore::Added added =
      refhost::host().settings().add_concept(concept_code, name, value);
  if (!added.ok) {
    throw std::invalid_argument("variable \"" + name + "\" of concept \"" + concept_code +
                                "\" matches \"" + std::string(added.existing) + "\" set before");
  }
}

void ModuleHarness::set_globals(std::string ano, std::string mes) {
  refhost::host().set_globals(ano, mes);
}

CallResult ModuleHarness::call() const {
  const dravo_procedure procedure = load_module();
  refhost::ThreadBuffers& buffers = refhost::thread_buffers();
  copy_in(msp, refhost::Record::MSP, buffers);
  copy_in(cmp, refhost::Record::CMP, buffers);
  copy_in(cpr, refhost::Record::CPR, buffers);
  copy_in(tnm, refhost::Record::TNM, buffers);
  buffers.set_size(refhost::Record::RRU, rru_size);
  if (rru_missing) buffers.set_missing(refhost::Record::RRU);
  buffers.set_balance(balance);
  const uint64_t call = next_call();
  buffers.set_call(call);

  // The procedure takes no arguments: its inputs, and the call number, must be in the thread's
  // buffers by now.
  procedure();

  CallResult result;
  for (const refhost::QueuedRow& row : refhost::host().queue().take_call(call)) {
    result.rows.push_back(Row{std::string(row.cpto()), row.Valor});
  }
  for (refhost::KeptTraceLine& line : refhost::host().trace().take_call(call)) {
    result.trace.push_back(std::move(line.text));
  }
  // Only the loan record is read back, cut to the length the caller gave it, so results of equal
  // inputs can be compared byte for byte.
  const std::span<unsigned char> after = buffers.buffer(refhost::Record::MSP);
  result.msp.bytes.assign(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(msp.bytes.size(), after.size())));
  // The buffers outlive this call on the thread, so its sizes and number must not carry over.
  buffers.restore_sizes();
  buffers.set_call(0);
  return result;
}

const char* module_path() { return DRAVO_MODULE_PATH; }

}  // namespace dravo::testing
