#include "bench/lean_host.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "common/day_serial.h"
#include "common/saturating.h"

namespace dravo::bench::lean {
namespace {

const Settings* g_settings = nullptr;
dravo_text g_ano{"", 0};
dravo_text g_mes{"", 0};

Row g_rows[kRowCapacity];
std::atomic<size_t> g_row_count{0};
std::atomic<size_t> g_trace_records{0};

// Trivially constructed, so that a thread reaches its own with no guard.
thread_local Buffers t_buffers;
// LEERVSV's default, copied: the module's argument lives only for the call.
thread_local char t_held[256];

dravo_text text_of(const char* text) noexcept {
  return {text, text == nullptr ? 0 : std::strlen(text)};
}

template <typename Word>
Word load(const char* p) noexcept {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether n bytes are the same: by words of 8 bytes and a last word that
// ends with the text (overlapping the one before), or two such halves of 4
// bytes for a text of 4 to 7 bytes.
bool same_bytes(const char* a, const char* b, size_t n) noexcept {
  if (n >= 8) {
    for (size_t i = 0; i + 8 < n; i += 8) {
      if (load<uint64_t>(a + i) != load<uint64_t>(b + i)) return false;
    }
    return load<uint64_t>(a + n - 8) == load<uint64_t>(b + n - 8);
  }
  if (n >= 4) {
    return load<uint32_t>(a) == load<uint32_t>(b) &&
           load<uint32_t>(a + n - 4) == load<uint32_t>(b + n - 4);
  }
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

const Settings::Entry* find(const char* code, const char* name) noexcept {
  return g_settings == nullptr ? nullptr : g_settings->find(code, name);
}

unsigned char* lean_host_MSP_RECORD(size_t* size) {
  *size = DRAVO_MSP_RECORD_SIZE;
  return t_buffers.msp;
}
unsigned char* lean_host_CMP_RECORD(size_t* size) {
  *size = DRAVO_CMP_RECORD_SIZE;
  return t_buffers.cmp;
}
unsigned char* lean_host_CPR_RECORD(size_t* size) {
  *size = DRAVO_CPR_RECORD_SIZE;
  return t_buffers.cpr;
}
unsigned char* lean_host_TNM_RECORD(size_t* size) {
  *size = DRAVO_TNM_RECORD_SIZE;
  return t_buffers.tnm;
}
unsigned char* lean_host_RRU_RECORD(size_t* size) {
  *size = DRAVO_RRU_RECORD_SIZE;
  return t_buffers.rru;
}

dravo_text lean_host_GLO_ANO(void) { return g_ano; }
dravo_text lean_host_GLO_MES(void) { return g_mes; }

void lean_host_GLO_TAB_N_ADD(const char* cpto, double valor) {
  const size_t i = g_row_count.fetch_add(1, std::memory_order_relaxed);
  if (i >= kRowCapacity) return;
  Row& row = g_rows[i];
  size_t n = 0;
  for (; n < DRAVO_TAB_N_Cpto_MAX && cpto[n] != '\0'; ++n) row.cpto[n] = cpto[n];
  row.cpto[n] = '\0';
  row.valor = valor;
}

void lean_host_RRU_ADD(void) { g_trace_records.fetch_add(1, std::memory_order_relaxed); }

dravo_text lean_host_LEERVSV(const char* key, unsigned char, const char*, const char*,
                             const char* default_value) {
  if (const Settings::Entry* e = find(nullptr, key)) return e->value;
  size_t n = 0;
  if (default_value != nullptr) {
    for (; n + 1 < sizeof t_held && default_value[n] != '\0'; ++n) t_held[n] = default_value[n];
  }
  return {t_held, n};
}

dravo_text lean_host_VARCPTGEN(const char* concept_code, const char*, const char*, const char* name,
                               unsigned char) {
  // A concept code comes as its record field holds it; the table holds it
  // the same way, so no blanks are trimmed.
  const Settings::Entry* e = find(concept_code == nullptr ? "" : concept_code, name);
  return e != nullptr ? e->value : dravo_text{"", 0};
}

// The one loan of the calling thread is the only one asked about.
double lean_host_O_SLDMSP(const char*, const char*, unsigned char, unsigned char) {
  return t_buffers.balance;
}

// Commercial months of 30 days: a 31st counts as the 30th; a day past the
// end of a short month runs into the next one (DATE carries it).
int64_t lean_host_O_FCHCOMERCIAL(int64_t serial, int64_t days, const char*) {
  if (serial <= 0) return serial + days;
  const CivilDate d = civil_from_serial(serial);
  const int64_t t = d.year * 360 + (d.month - 1) * 30 + (d.day < 30 ? d.day : 30) - 1 + days;
  const int64_t year = floor_div(t, 360);
  const int64_t rest = t - year * 360;
  return DATE(rest / 30 + 1, rest % 30 + 1, year);
}

const HostTable kFunctions = {
    lean_host_MSP_RECORD,     lean_host_CMP_RECORD, lean_host_CPR_RECORD, lean_host_TNM_RECORD,
    lean_host_RRU_RECORD,     lean_host_GLO_ANO,    lean_host_GLO_MES,    lean_host_GLO_TAB_N_ADD,
    lean_host_RRU_ADD,        lean_host_LEERVSV,    lean_host_VARCPTGEN,  lean_host_O_SLDMSP,
    lean_host_O_FCHCOMERCIAL,
};

}  // namespace

Settings::Settings() noexcept {
  for (int& f : first_) f = -1;
}

Settings::Settings(const Setting* settings, size_t count) noexcept : Settings() {
  for (size_t i = 0; i < count && count_ < kCapacity; ++i) {
    const Setting& s = settings[i];
    const size_t name_size = std::strlen(s.name);
    int& chain = first_[name_size % kChains];
    const size_t code_size = s.concept_code == nullptr ? 0 : std::strlen(s.concept_code);
    entries_[count_] = Entry{s.concept_code, code_size, s.name, name_size, text_of(s.value), chain};
    chain = static_cast<int>(count_++);
  }
}

const Settings::Entry* Settings::find(const char* code, const char* name) const noexcept {
  if (name == nullptr) name = "";
  const size_t name_size = std::strlen(name);
  size_t code_size = SIZE_MAX;  // measured when first needed
  for (int i = first_[name_size % kChains]; i >= 0; i = entries_[i].next) {
    const Entry& e = entries_[i];
    if (e.name_size != name_size || (e.code == nullptr) != (code == nullptr)) continue;
    if (code != nullptr) {
      if (code_size == SIZE_MAX) code_size = std::strlen(code);
      if (e.code_size != code_size || !same_bytes(e.code, code, code_size)) continue;
    }
    if (same_bytes(e.name, name, name_size)) return &e;
  }
  return nullptr;
}

void use_settings(const Settings* settings) noexcept { g_settings = settings; }

void set_globals(const char* ano, const char* mes) noexcept {
  g_ano = text_of(ano);
  g_mes = text_of(mes);
}

Buffers& buffers() noexcept { return t_buffers; }

size_t row_count() noexcept { return g_row_count.load(std::memory_order_relaxed); }
const Row* rows() noexcept { return g_rows; }
void clear_rows() noexcept { g_row_count.store(0, std::memory_order_relaxed); }

size_t trace_records() noexcept { return g_trace_records.load(std::memory_order_relaxed); }

const HostTable& functions() noexcept { return kFunctions; }

}  // namespace dravo::bench::lean
