// A fuzz host for the loadable module. It loads the built module with
// dlopen() as every host does, answers every function of dravo_host.h from
// the fuzz input, and calls DRAVO once per input. Besides the sanitizers'
// own reports it aborts when the module breaks its side of the contract:
//
//   - a row whose amount is not a finite real above 0, whose code is not the
//     first four characters of CPTO_I, CPTO_K or CPTO_A in that order, or
//     more than three rows;
//   - a byte of a host record changed other than MSP:Per_I while it was 0
//     and MSP:F_Ult_Dscto / MSP:F_Ult_Int while empty;
//   - any row, write, trace record or setting read when a record is missing
//     or short; a trace record appended when the trace record is;
//   - an argument of a host call other than the one the contract fixes (the
//     flags, "No", "+", the record's codes), a setting key it does not list,
//     a trace record holding a NUL;
//   - a text result read past its size or after the next host call: each one
//     lives in a heap block of exactly its size, freed at the next call.
//
// Input layout (missing bytes read as zero):
//   byte 0        shape: bits 0-4 leave out MSP, CMP, CPR, TNM, RRU (or, with
//                 bit 6, make them one byte short); bit 5 answers an empty
//                 text with a NULL view of nonzero size; bit 7 gives every
//                 record 16 bytes more than its layout
//   then          the MSP, CMP, CPR and TNM records at their layout sizes
//   then          4 reals: O_SLDMSP's results, call by call (the last repeats)
//   then          2 signed 64-bit numbers: O_FCHCOMERCIAL's results, likewise
//   then          the texts, each a length byte (255: a 16-bit little-endian
//                 length follows) and its bytes, in the order of Setting
//                 below; the globals GLO:ANO and GLO:MES last.
#include <dlfcn.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dravo/dravo_host.h"

namespace {

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "module broke the host contract: %s\n", what);
  std::abort();
}

void check(bool ok, const char* what) {
  if (!ok) broken(what);
}

enum Record { kMsp, kCmp, kCpr, kTnm, kRru, kRecordCount };
constexpr size_t kLayoutSize[kRecordCount] = {DRAVO_MSP_RECORD_SIZE, DRAVO_CMP_RECORD_SIZE,
                                              DRAVO_CPR_RECORD_SIZE, DRAVO_TNM_RECORD_SIZE,
                                              DRAVO_RRU_RECORD_SIZE};
constexpr size_t kExtraBytes = 16;

enum Setting {
  kDebugDravo,       // system variable MSP:DEBUGDRAVO
  kKDebug,           // concept variables of CMP:CPTO_K
  kVerificaPag,
  kCuotasAtrasadas,
  kCttConstante,
  kTpCalcInt,        // system variable MSP:TpCalcInt
  kTipInt,           // concept variables of CMP:CPTO_I
  kNPer,
  kIDebug,
  kDebugInt,         // system variable MSPDEBUGINT
  kAno,              // globals
  kMes,
  kSettingCount
};

struct SystemKey {
  const char* key;
  const char* type;
  const char* default_value;
  Setting setting;
};
constexpr SystemKey kSystemKeys[] = {
    {"MSP:DEBUGDRAVO", "Numerica", "0", kDebugDravo},
    {"MSP:TpCalcInt", "Afanumerica", "N", kTpCalcInt},
    {"MSPDEBUGINT", "Numerica", "0", kDebugInt},
};

struct ConceptName {
  const char* name;
  size_t concept_offset;  // the CMP field whose code the variable is read for
  size_t concept_size;
  Setting setting;
};
constexpr ConceptName kConceptNames[] = {
    {"Msp:DEBUG", DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, kKDebug},
    {"Msp:VerificaPag", DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, kVerificaPag},
    {"Msp:CuotasAtrasadas", DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, kCuotasAtrasadas},
    {"Msp:CTTConstante", DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, kCttConstante},
    {"MSP:TipInt", DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, kTipInt},
    {"MSP:NPer", DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, kNPer},
    {"MSP:Debug", DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE, kIDebug},
};

constexpr int kBalanceSlots = 4;
constexpr int kCommercialSlots = 2;

// Everything one input says, and what the host saw during the call.
struct Call {
  unsigned char shape = 0;
  unsigned char* record[kRecordCount] = {};
  size_t size[kRecordCount] = {};
  std::vector<unsigned char> before[kRecordCount];
  double balance[kBalanceSlots] = {};
  int64_t commercial[kCommercialSlots] = {};
  std::string text[kSettingCount];

  int balance_calls = 0;
  int commercial_calls = 0;
  int other_calls = 0;  // host calls other than the record accessors
  int rows = 0;
  int next_row_kind = 0;  // rows come as interest, installment, charge
  int trace_records = 0;

  // The text result handed out last: valid until the next host call.
  char* live = nullptr;
  std::string live_copy;
};

Call* g_call = nullptr;
dravo_procedure g_dravo = nullptr;

bool record_complete(const Call& call, int r) {
  return call.record[r] != nullptr && call.size[r] >= kLayoutSize[r];
}

// The records a call needs; the trace record is needed only for a line.
bool records_complete(const Call& call) {
  for (int r = 0; r < kRecordCount; ++r) {
    if (r == kRru) continue;
    if (call.record[r] == nullptr || call.size[r] < kLayoutSize[r]) return false;
  }
  return true;
}

// Every host call ends the life of the previous text result.
void release_text() {
  Call& call = *g_call;
  if (call.live == nullptr) return;
  check(std::memcmp(call.live, call.live_copy.data(), call.live_copy.size()) == 0,
        "a text result changed");
  std::free(call.live);
  call.live = nullptr;
}

dravo_text hand_out(const std::string& text) {
  release_text();
  Call& call = *g_call;
  if (text.empty() && (call.shape & 0x20) != 0) return {nullptr, 7};
  // An exact-size block, never NUL-terminated: reading past it is caught.
  call.live = static_cast<char*>(std::malloc(text.size() == 0 ? 1 : text.size()));
  std::memcpy(call.live, text.data(), text.size());
  call.live_copy = text;
  return {call.live, text.size()};
}

unsigned char* record(Record which, size_t* size) {
  release_text();
  check(size != nullptr, "record accessor without a size pointer");
  *size = g_call->size[which];
  return g_call->record[which];
}

// A field's text as the module reads it: up to a NUL within its capacity.
std::string_view field(Record which, size_t offset, size_t capacity) {
  const char* bytes = reinterpret_cast<const char*>(g_call->record[which] + offset);
  return {bytes, strnlen(bytes, capacity)};
}

void check_c_string(const char* text, const char* what) {
  check(text != nullptr, what);
  (void)std::strlen(text);  // a missing NUL runs into a redzone
}

bool stored_date_empty(const unsigned char* bytes) {
  const int day = bytes[0], month = bytes[1], year = bytes[2] | bytes[3] << 8;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1 || month < 1 || month > 12 || day < 1) return true;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  return day > kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

// Bytes of MSP that may change, and the rule each follows.
struct Writable {
  size_t offset;
  bool is_date;
};
constexpr Writable kWritable[] = {
    {DRAVO_MSP_Per_I, false}, {DRAVO_MSP_F_Ult_Dscto, true}, {DRAVO_MSP_F_Ult_Int, true}};

bool in_writable(size_t byte) {
  for (const Writable& w : kWritable) {
    if (byte >= w.offset && byte < w.offset + 4) return true;
  }
  return false;
}

void check_records_after(const Call& call, bool writes_allowed) {
  for (int r = 0; r < kRecordCount; ++r) {
    if (r == kRru || call.record[r] == nullptr) continue;
    const unsigned char* now = call.record[r];
    const unsigned char* was = call.before[r].data();
    for (size_t i = 0; i < call.size[r]; ++i) {
      if (now[i] == was[i]) continue;
      check(writes_allowed && r == kMsp && i < kLayoutSize[kMsp] && in_writable(i),
            "a record byte outside the three writable fields changed");
    }
  }
  if (!writes_allowed) return;
  const unsigned char* now = call.record[kMsp];
  const unsigned char* was = call.before[kMsp].data();
  for (const Writable& w : kWritable) {
    if (std::memcmp(now + w.offset, was + w.offset, 4) == 0) continue;
    if (w.is_date) {
      check(stored_date_empty(was + w.offset), "a date field written while not empty");
      const unsigned char zero[4] = {};
      check(std::memcmp(now + w.offset, zero, 4) == 0 || !stored_date_empty(now + w.offset),
            "a date field written with bytes that name no day");
    } else {
      check(std::memcmp(was + w.offset, "\0\0\0\0", 4) == 0, "MSP:Per_I written while not 0");
    }
  }
}

struct Reader {
  const uint8_t* data;
  size_t size;
  void take(void* out, size_t n) {
    const size_t have = n < size ? n : size;
    std::memcpy(out, data, have);
    std::memset(static_cast<unsigned char*>(out) + have, 0, n - have);
    data += have;
    size -= have;
  }
  uint8_t byte() {
    uint8_t b = 0;
    take(&b, 1);
    return b;
  }
  std::string text() {
    size_t length = byte();
    if (length == 255) length = byte() | static_cast<size_t>(byte()) << 8;
    if (length > size) length = size;
    std::string out(reinterpret_cast<const char*>(data), length);
    data += length;
    size -= length;
    return out;
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// The host interface, answered from the current input.
// ---------------------------------------------------------------------------
extern "C" {

unsigned char* MSP_RECORD(size_t* size) { return record(kMsp, size); }
unsigned char* CMP_RECORD(size_t* size) { return record(kCmp, size); }
unsigned char* CPR_RECORD(size_t* size) { return record(kCpr, size); }
unsigned char* TNM_RECORD(size_t* size) { return record(kTnm, size); }
unsigned char* RRU_RECORD(size_t* size) { return record(kRru, size); }

dravo_text GLO_ANO(void) {
  ++g_call->other_calls;
  return hand_out(g_call->text[kAno]);
}

dravo_text GLO_MES(void) {
  ++g_call->other_calls;
  return hand_out(g_call->text[kMes]);
}

void GLO_TAB_N_ADD(const char* cpto, double valor) {
  release_text();
  Call& call = *g_call;
  ++call.other_calls;
  check_c_string(cpto, "row code");
  check(std::strlen(cpto) <= DRAVO_TAB_N_Cpto_MAX, "row code longer than four characters");
  check(std::isfinite(valor) && valor > 0, "row amount not a finite real above 0");
  check(++call.rows <= 3, "more than three rows");
  static constexpr size_t kCode[3][2] = {{DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE},
                                         {DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE},
                                         {DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE}};
  for (int kind = call.next_row_kind; kind < 3; ++kind) {
    std::string_view code = field(kCmp, kCode[kind][0], kCode[kind][1]);
    if (code.size() > DRAVO_TAB_N_Cpto_MAX) code = code.substr(0, DRAVO_TAB_N_Cpto_MAX);
    if (code == cpto) {
      call.next_row_kind = kind + 1;
      return;
    }
  }
  broken("row code is not the next concept's code");
}

void RRU_ADD(void) {
  release_text();
  Call& call = *g_call;
  ++call.other_calls;
  ++call.trace_records;
  check(record_complete(call, kRru), "a trace record appended when the host has none");
  check(std::memchr(call.record[kRru] + DRAVO_RRU_Linea, 0, DRAVO_RRU_Linea_SIZE) == nullptr,
        "a trace line holds a NUL");
}

dravo_text LEERVSV(const char* key, unsigned char flag, const char* description,
                   const char* type, const char* default_value) {
  release_text();
  ++g_call->other_calls;
  check_c_string(key, "LEERVSV key");
  check_c_string(description, "LEERVSV description");
  check_c_string(type, "LEERVSV type");
  check_c_string(default_value, "LEERVSV default");
  check(flag == 0, "LEERVSV flag not 0");
  for (const SystemKey& k : kSystemKeys) {
    if (std::strcmp(key, k.key) != 0) continue;
    check(std::strcmp(type, k.type) == 0, "LEERVSV type text");
    check(std::strcmp(default_value, k.default_value) == 0, "LEERVSV default value");
    return hand_out(g_call->text[k.setting]);
  }
  broken("LEERVSV of a key the module does not read");
}

dravo_text VARCPTGEN(const char* concept_code, const char* text1, const char* text2,
                     const char* name, unsigned char flag) {
  release_text();
  ++g_call->other_calls;
  check_c_string(concept_code, "VARCPTGEN concept code");
  check_c_string(text1, "VARCPTGEN text1");
  check_c_string(text2, "VARCPTGEN text2");
  check_c_string(name, "VARCPTGEN name");
  check(std::strcmp(text1, "No") == 0 && std::strcmp(text2, "No") == 0, "VARCPTGEN texts not No");
  check(flag == 0, "VARCPTGEN flag not 0");
  for (const ConceptName& n : kConceptNames) {
    if (std::strcmp(name, n.name) != 0) continue;
    check(field(kCmp, n.concept_offset, n.concept_size) == concept_code,
          "VARCPTGEN for another concept than the record's");
    return hand_out(g_call->text[n.setting]);
  }
  broken("VARCPTGEN of a variable the module does not read");
}

double O_SLDMSP(const char* loan, const char* concept_code, unsigned char flag1,
                unsigned char flag2) {
  release_text();
  Call& call = *g_call;
  ++call.other_calls;
  check_c_string(loan, "O_SLDMSP loan");
  check_c_string(concept_code, "O_SLDMSP concept");
  check(flag1 == 0 && flag2 == 0, "O_SLDMSP flags not 0");
  check(field(kMsp, DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE) == loan, "O_SLDMSP loan code");
  check(field(kCmp, DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE) == concept_code,
        "O_SLDMSP concept code");
  const int slot = call.balance_calls < kBalanceSlots ? call.balance_calls : kBalanceSlots - 1;
  ++call.balance_calls;
  return call.balance[slot];
}

int64_t O_FCHCOMERCIAL(int64_t serial, int64_t days, const char* operation) {
  release_text();
  Call& call = *g_call;
  ++call.other_calls;
  (void)serial;
  (void)days;
  check_c_string(operation, "O_FCHCOMERCIAL operation");
  check(std::strcmp(operation, "+") == 0, "O_FCHCOMERCIAL operation not +");
  const int slot =
      call.commercial_calls < kCommercialSlots ? call.commercial_calls : kCommercialSlots - 1;
  ++call.commercial_calls;
  return call.commercial[slot];
}

}  // extern "C"

// ---------------------------------------------------------------------------

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* path = std::getenv("DRAVO_MODULE");
  if (path == nullptr) path = DRAVO_MODULE_PATH;
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    std::fprintf(stderr, "cannot load the module: %s\n", dlerror());
    std::exit(1);
  }
  g_dravo = reinterpret_cast<dravo_procedure>(dlsym(module, DRAVO_PROCEDURE_NAME));
  if (g_dravo == nullptr) {
    std::fprintf(stderr, "the module has no DRAVO: %s\n", dlerror());
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Call call;
  Reader in{data, size};
  call.shape = in.byte();
  // Each record in a heap block of exactly its size, so that any access past
  // it is caught; a left-out record is NULL.
  std::vector<unsigned char> storage[kRecordCount];
  for (int r = 0; r < kRecordCount; ++r) {
    size_t n = kLayoutSize[r] + ((call.shape & 0x80) != 0 ? kExtraBytes : 0);
    if ((call.shape >> r & 1) != 0) n = (call.shape & 0x40) != 0 ? kLayoutSize[r] - 1 : 0;
    std::vector<unsigned char> bytes(kLayoutSize[r] + kExtraBytes, 0);
    if (r != kRru) in.take(bytes.data(), kLayoutSize[r]);
    storage[r].assign(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    call.record[r] = n > 0 ? storage[r].data() : nullptr;
    call.size[r] = n;
    call.before[r] = storage[r];
  }
  for (double& b : call.balance) in.take(&b, sizeof b);
  for (int64_t& c : call.commercial) in.take(&c, sizeof c);
  for (std::string& t : call.text) t = in.text();

  g_call = &call;
  g_dravo();
  release_text();
  g_call = nullptr;

  if (!records_complete(call)) {
    check(call.other_calls == 0, "host called beyond the records when one is missing or short");
  }
  check_records_after(call, records_complete(call));
  return 0;
}
