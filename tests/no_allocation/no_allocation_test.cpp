// A call of DRAVO allocates nothing on the heap, with tracing on or off.
//
// This test is its own small host: it exports the host interface, loads the
// built module with dlopen() and answers every host function from buffers
// prepared before the call, so that nothing but the module can allocate
// while DRAVO runs. Every heap allocation of the process is counted while a
// call is in progress on this thread:
//   - in a plain build, malloc, calloc, realloc and free are replaced
//     (forwarding to glibc's own), and so is every global operator new and
//     delete; the test first makes sure the module binds to these;
//   - in a sanitizer build, whose runtime owns the allocator, its malloc
//     hook sees every allocation, operator new included.
#include <dlfcn.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "tests/support/allocation_counter.h"

// ---------------------------------------------------------------------------
// The host: records, settings and results prepared before each call.
// ---------------------------------------------------------------------------
namespace {

struct Setting {
  const char* key;  // system variable key or concept variable name
  std::string value;
};

struct Host {
  std::array<unsigned char, DRAVO_MSP_RECORD_SIZE> msp{};
  std::array<unsigned char, DRAVO_CMP_RECORD_SIZE> cmp{};
  std::array<unsigned char, DRAVO_CPR_RECORD_SIZE> cpr{};
  std::array<unsigned char, DRAVO_TNM_RECORD_SIZE> tnm{};
  std::array<unsigned char, DRAVO_RRU_RECORD_SIZE> rru{};
  std::vector<Setting> settings;
  double balance = 0;
  char held[16] = {};                 // room for a default value handed back
  bool allocate_in_callback = false;  // the counter's own check
  int rows = 0;
  int trace_records = 0;
};

Host* g_host = nullptr;

// A setting never defined reads as `fallback` (a system variable's default).
dravo_text find_setting(const char* key, const char* fallback) {
  if (g_host->allocate_in_callback) {
    static int* volatile kept;  // so that the pair is not optimised away
    kept = new int(1);
    delete kept;
  }
  for (const Setting& s : g_host->settings) {
    if (std::strcmp(s.key, key) == 0) return {s.value.data(), s.value.size()};
  }
  // The argument lives only during the call: the answer is a copy.
  const size_t n = std::strlen(fallback) < sizeof g_host->held ? std::strlen(fallback)
                                                                 : sizeof g_host->held;
  std::memcpy(g_host->held, fallback, n);
  return {g_host->held, n};
}

unsigned char* give(unsigned char* buffer, size_t size, size_t* out) {
  *out = size;
  return buffer;
}

}  // namespace

extern "C" {
unsigned char* MSP_RECORD(size_t* size) { return give(g_host->msp.data(), g_host->msp.size(), size); }
unsigned char* CMP_RECORD(size_t* size) { return give(g_host->cmp.data(), g_host->cmp.size(), size); }
unsigned char* CPR_RECORD(size_t* size) { return give(g_host->cpr.data(), g_host->cpr.size(), size); }
unsigned char* TNM_RECORD(size_t* size) { return give(g_host->tnm.data(), g_host->tnm.size(), size); }
unsigned char* RRU_RECORD(size_t* size) { return give(g_host->rru.data(), g_host->rru.size(), size); }
dravo_text GLO_ANO(void) { return {"2021", 4}; }
dravo_text GLO_MES(void) { return {"03", 2}; }
void GLO_TAB_N_ADD(const char*, double) { ++g_host->rows; }
void RRU_ADD(void) { ++g_host->trace_records; }
dravo_text LEERVSV(const char* key, unsigned char, const char*, const char*,
                   const char* default_value) {
  return find_setting(key, default_value);
}
dravo_text VARCPTGEN(const char*, const char*, const char*, const char* name, unsigned char) {
  return find_setting(name, "");
}
double O_SLDMSP(const char*, const char*, unsigned char, unsigned char) { return g_host->balance; }
int64_t O_FCHCOMERCIAL(int64_t serial, int64_t days, const char*) { return serial + days; }
}  // extern "C"

namespace {

void put_date(unsigned char* record, size_t offset, int day, int month, int year) {
  record[offset] = static_cast<unsigned char>(day);
  record[offset + 1] = static_cast<unsigned char>(month);
  record[offset + 2] = static_cast<unsigned char>(year & 0xFF);
  record[offset + 3] = static_cast<unsigned char>(year >> 8);
}

template <typename T>
void put(unsigned char* record, size_t offset, T value) {
  std::memcpy(record + offset, &value, sizeof value);
}

void put_text(unsigned char* record, size_t offset, const char* text) {
  std::memcpy(record + offset, text, std::strlen(text));
}

// A loan that produces interest, installment and charge rows.
void fill_loan(Host& host) {
  unsigned char* msp = host.msp.data();
  put_text(msp, DRAVO_MSP_Empleado, "E0001");
  put_text(msp, DRAVO_MSP_Prestamo, "P-0001");
  put_date(msp, DRAVO_MSP_F_Inicio, 1, 1, 2021);
  put(msp, DRAVO_MSP_ValorBase, 1200000.0);
  put<int32_t>(msp, DRAVO_MSP_Amortizacion, 30);
  put_text(msp, DRAVO_MSP_Pag_Interes, "A");
  put(msp, DRAVO_MSP_I, 24.0);
  put<int32_t>(msp, DRAVO_MSP_Per_I, 0);  // filled in by the module
  put_date(msp, DRAVO_MSP_F_Ult_Dscto, 28, 2, 2021);
  put(msp, DRAVO_MSP_Cuota, 100000.0);
  put(msp, DRAVO_MSP_PorcCargo, 1.5);
  unsigned char* cmp = host.cmp.data();
  put_text(cmp, DRAVO_CMP_CPTO_K, "K001");
  put_text(cmp, DRAVO_CMP_CPTO_I, "I001");
  put_text(cmp, DRAVO_CMP_CPTO_A, "A001");
  put_date(host.cpr.data(), DRAVO_CPR_F_Ini, 1, 3, 2021);
  put_date(host.cpr.data(), DRAVO_CPR_F_Fin, 31, 3, 2021);
  put(host.tnm.data(), DRAVO_TNM_Divisor, 30.0);
  put(host.tnm.data(), DRAVO_TNM_Factor, 1.0);
  put(host.tnm.data(), DRAVO_TNM_MaxDias, 30.0);
  host.balance = 800000.0;
}

class Module {
 public:
  Module() {
    handle_ = dlopen(DRAVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ != nullptr) dravo_ = reinterpret_cast<dravo_procedure>(dlsym(handle_, "DRAVO"));
  }
  ~Module() {
    if (handle_ != nullptr) dlclose(handle_);
  }
  bool loaded() const { return dravo_ != nullptr; }

  // Allocations made on this thread during one call of DRAVO.
  long allocations_of_call(Host& host) {
    g_host = &host;
    const uint64_t before = dravo::testing::thread_allocations();
    dravo_();
    const uint64_t after = dravo::testing::thread_allocations();
    g_host = nullptr;
    return static_cast<long>(after - before);
  }

 private:
  void* handle_ = nullptr;
  dravo_procedure dravo_ = nullptr;
};

struct Case {
  const char* name;
  std::vector<Setting> settings;
  bool fresh_interest_fields;  // F_Ult_Int empty: the module writes it back
  bool traced;
};

const std::vector<Case>& cases() {
  static const std::vector<Case> table = {
      {"normal method", {}, false, false},
      {"normal method traced", {{"MSP:DEBUGDRAVO", "1"}}, false, true},
      {"effective rate traced",
       {{"MSP:DEBUGDRAVO", "1"}, {"MSP:TipInt", "A"}, {"MSP:NPer", "12"}}, false, true},
      {"arrears, fields written back, traced by the interest concept",
       {{"MSP:Debug", "1"}}, true, true},
      {"interest by days", {{"MSP:TpCalcInt", "D"}}, true, false},
      {"interest by days traced", {{"MSP:TpCalcInt", "D"}, {"Msp:DEBUG", "1"}}, true, true},
      {"installment-due check traced",
       {{"Msp:VerificaPag", "S"}, {"Msp:CuotasAtrasadas", "S"}, {"MSP:DEBUGDRAVO", "1"}}, false,
       true},
  };
  return table;
}

TEST(NoAllocation, ModuleBindsToTheCountingAllocator) {
  ASSERT_TRUE(dravo::testing::allocations_counted());
  if (dravo::testing::replaces_allocator()) {
    // The module's references resolve in the global scope, as dlsym's do.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "malloc"), reinterpret_cast<void*>(&malloc));
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "_Znwm"),
              reinterpret_cast<void*>(static_cast<void* (*)(size_t)>(&operator new)));
  }
  Module module;
  ASSERT_TRUE(module.loaded()) << dlerror();
  Host host;
  fill_loan(host);
  host.allocate_in_callback = true;
  EXPECT_GT(module.allocations_of_call(host), 0) << "the counter sees nothing";
}

TEST(NoAllocation, CallOfDravoAllocatesNothing) {
  Module module;
  ASSERT_TRUE(module.loaded()) << dlerror();
  for (const Case& c : cases()) {
    Host host;
    fill_loan(host);
    if (!c.fresh_interest_fields) put_date(host.msp.data(), DRAVO_MSP_F_Ult_Int, 28, 2, 2021);
    if (c.fresh_interest_fields) put_text(host.msp.data(), DRAVO_MSP_Pag_Interes, "V");
    host.settings = c.settings;
    EXPECT_EQ(module.allocations_of_call(host), 0) << c.name;
    // The call did its work: it is not an early return that proves nothing.
    EXPECT_GE(host.rows, 2) << c.name;
    EXPECT_EQ(host.trace_records > 0, c.traced) << c.name;
  }
}

}  // namespace
