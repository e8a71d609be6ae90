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
#include "common/stored_date.h"
#include "refhost/reference_host.h"

namespace dravo::testing {
namespace {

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
  static std::atomic<uint64_t> counter{1};
  return counter.fetch_add(1, std::memory_order_relaxed);
}

void copy_in(const Record& from, refhost::Record kind, refhost::ThreadBuffers& buffers) {
  std::span<unsigned char> to = buffers.buffer(kind);
  std::fill(to.begin(), to.end(), 0);
  std::copy_n(from.bytes.begin(), std::min(from.bytes.size(), to.size()), to.begin());
  buffers.set_size(kind, from.bytes.size());
}

}  // namespace

void Record::text(size_t off, size_t cap, std::string_view value) {
  for (size_t i = 0; i < cap && off + i < bytes.size(); ++i) {
    bytes[off + i] = i < value.size() ? static_cast<unsigned char>(value[i]) : 0;
  }
}

void Record::real(size_t off, double value) {
  unsigned char b[sizeof value];
  std::memcpy(b, &value, sizeof value);
  for (size_t i = 0; i < sizeof b && off + i < bytes.size(); ++i) bytes[off + i] = b[i];
}

void Record::whole(size_t off, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4 && off + i < bytes.size(); ++i) {
    bytes[off + i] = static_cast<unsigned char>(bits >> (8 * i));
  }
}

void Record::date(size_t off, int y, int m, int d) {
  raw(off, {static_cast<unsigned char>(d), static_cast<unsigned char>(m),
            static_cast<unsigned char>(y & 0xFF), static_cast<unsigned char>((y >> 8) & 0xFF)});
}

void Record::raw(size_t off, std::initializer_list<unsigned char> values) {
  size_t i = off;
  for (unsigned char v : values) {
    if (i < bytes.size()) bytes[i] = v;
    ++i;
  }
}

double Record::get_real(size_t off) const {
  double value = 0;
  if (off + sizeof value <= bytes.size()) std::memcpy(&value, bytes.data() + off, sizeof value);
  return value;
}

int32_t Record::get_whole(size_t off) const {
  uint32_t bits = 0;
  for (size_t i = 0; i < 4 && off + i < bytes.size(); ++i) {
    bits |= static_cast<uint32_t>(bytes[off + i]) << (8 * i);
  }
  return static_cast<int32_t>(bits);
}

std::string Record::get_date(size_t off) const {
  if (off + kStoredDateSize > bytes.size()) return "";
  const int64_t serial = serial_from_stored(bytes.data() + off);
  if (serial <= 0) return "";
  const CivilDate date = civil_from_serial(serial);
  char text[32];
  std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(date.year),
                date.month, date.day);
  return text;
}

std::string Record::get_text(size_t off, size_t cap) const {
  if (off >= bytes.size()) return "";
  return std::string(field_text(bytes.data() + off, std::min(cap, bytes.size() - off)));
}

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
  buffers.set_balance(balance);
  const uint64_t call = next_call();
  buffers.set_call(call);

  procedure();

  CallResult result;
  for (const refhost::QueuedRow& row : refhost::host().queue().take_call(call)) {
    result.rows.push_back(Row{std::string(row.cpto()), row.Valor});
  }
  for (refhost::TraceLine& line : refhost::host().trace().take_call(call)) {
    result.trace.push_back(std::move(line.text));
  }
  const std::span<unsigned char> after = buffers.buffer(refhost::Record::MSP);
  result.msp.bytes.assign(after.begin(), after.begin() + static_cast<std::ptrdiff_t>(
                                                            std::min(msp.bytes.size(), after.size())));
  buffers.restore_sizes();
  buffers.set_call(0);
  return result;
}

const char* module_path() { return DRAVO_MODULE_PATH; }

}  // namespace dravo::testing
