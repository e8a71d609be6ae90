/*
 * Finds the words of a loaded module that hold the addresses of the host functions, and switches
 * them between a host table and a table of recording wrappers. The Recorder's constructor scans
 * the module once; after that start(), stop() and bind() go through set_slots(), which rewrites
 * each word found. While recording, a wrapper notes the call in its thread's script, copies the
 * arguments and forwards to the bound table. The slots and g_forward are shared by the whole
 * process, whereas the current script belongs to one thread. Script::play later walks the notes
 * and repeats the calls against a given table.
 */
#include "bench/host_calls.h"

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace dravo::bench {

// The recording side of a Script, used by the wrappers below.
struct ScriptWriter {
  // The reference points into the vector, so it holds only until the next add, which may move the
  // calls.
  static HostCall& add(Script& script, HostFunction function) {
    script.calls_.push_back(HostCall{function});
    return script.calls_.back();
  }
  static const char* keep(Script& script, const char* text) { return script.keep(text); }
  // Copies DRAVO_RRU_RECORD_SIZE bytes, so the caller must have checked that the record is that
  // long. A deque does not move its elements on emplace_back, so the returned pointer stays good
  // while the script grows.
  static const unsigned char* keep_record(Script& script, const unsigned char* record) {
    auto& kept = script.records_.emplace_back();
    std::memcpy(kept.data(), record, kept.size());
    return kept.data();
  }
};

namespace {

// The script of the calling thread while it records; calls made on other
// threads, or outside start()/stop(), go to the host unrecorded.
thread_local Script* t_script = nullptr;
// The host that the wrappers forward to: the one the module is bound to.
const HostTable* g_forward = nullptr;

// Null means that this thread is not recording, and the wrapper then just forwards.
HostCall* note(HostFunction function) {
  return t_script == nullptr ? nullptr : &ScriptWriter::add(*t_script, function);
}
// Dereferences t_script unchecked: call it only after note() has returned a call on the same
// thread.
const char* keep(const char* text) { return ScriptWriter::keep(*t_script, text); }

// One wrapper for the five record functions, which share a signature: F is what gets noted, Record
// the entry of the bound table to call. The size is not recorded, since play() passes a variable
// of its own.
template <HostFunction F, unsigned char* (*HostTable::*Record)(size_t*)>
unsigned char* record_accessor(size_t* size) {
  note(F);
  return (g_forward->*Record)(size);
}

dravo_text wrap_GLO_ANO(void) {
  note(HostFunction::GLO_ANO);
  return g_forward->GLO_ANO();
}
dravo_text wrap_GLO_MES(void) {
  note(HostFunction::GLO_MES);
  return g_forward->GLO_MES();
}
void wrap_GLO_TAB_N_ADD(const char* cpto, double valor) {
  if (HostCall* c = note(HostFunction::GLO_TAB_N_ADD)) {
    c->text[0] = keep(cpto);
    c->valor = valor;
  }
  g_forward->GLO_TAB_N_ADD(cpto, valor);
}
void wrap_RRU_ADD(void) {
  if (HostCall* c = note(HostFunction::RRU_ADD)) {
    size_t size = 0;
    // Read through g_forward and not through the module's slot, so this extra call is not noted.
    // It comes before RRU_ADD is forwarded, to catch the record as the module left it. If the
    // record is null or too short, c->rru stays null and play() skips the copy.
    const unsigned char* rru = g_forward->RRU_RECORD(&size);
    if (rru != nullptr && size >= DRAVO_RRU_RECORD_SIZE) {
      c->rru = ScriptWriter::keep_record(*t_script, rru);
    }
  }
  g_forward->RRU_ADD();
}
dravo_text wrap_LEERVSV(const char* key, unsigned char flag, const char* description,
                        const char* type, const char* default_value) {
  if (HostCall* c = note(HostFunction::LEERVSV)) {
    // Positions follow the argument order with the flag left out: the key is text[0] and the
    // default value text[3]. play() and count_setting() rely on these indexes.
    c->text = {keep(key), keep(description), keep(type), keep(default_value), nullptr};
    c->flag1 = flag;
  }
  return g_forward->LEERVSV(key, flag, description, type, default_value);
}
dravo_text wrap_VARCPTGEN(const char* concept_code, const char* text1, const char* text2,
                          const char* name, unsigned char flag) {
  if (HostCall* c = note(HostFunction::VARCPTGEN)) {
    c->text = {keep(concept_code), keep(text1), keep(text2), keep(name), nullptr};
    c->flag1 = flag;
  }
  return g_forward->VARCPTGEN(concept_code, text1, text2, name, flag);
}
double wrap_O_SLDMSP(const char* loan, const char* concept_code, unsigned char flag1,
                     unsigned char flag2) {
  if (HostCall* c = note(HostFunction::O_SLDMSP)) {
    c->text = {keep(loan), keep(concept_code), nullptr, nullptr, nullptr};
    c->flag1 = flag1;
    c->flag2 = flag2;
  }
  return g_forward->O_SLDMSP(loan, concept_code, flag1, flag2);
}
int64_t wrap_O_FCHCOMERCIAL(int64_t serial, int64_t days, const char* operation) {
  if (HostCall* c = note(HostFunction::O_FCHCOMERCIAL)) {
    // The only text goes to text[0], although it is the last argument.
    c->text[0] = keep(operation);
    c->serial = serial;
    c->days = days;
  }
  return g_forward->O_FCHCOMERCIAL(serial, days, operation);
}

// Filled by position, so the order must be that of HostTable; swapping two functions of one
// signature, such as MSP_RECORD and CMP_RECORD, would still compile. The Recorder's constructor
// searches the module for exactly these addresses.
const HostTable kProcessHost = {
    MSP_RECORD,    CMP_RECORD, CPR_RECORD, TNM_RECORD, RRU_RECORD, GLO_ANO,        GLO_MES,
    GLO_TAB_N_ADD, RRU_ADD,    LEERVSV,    VARCPTGEN,  O_SLDMSP,   O_FCHCOMERCIAL,
};

const HostTable kWrappers = {
    record_accessor<HostFunction::MSP_RECORD, &HostTable::MSP_RECORD>,
    record_accessor<HostFunction::CMP_RECORD, &HostTable::CMP_RECORD>,
    record_accessor<HostFunction::CPR_RECORD, &HostTable::CPR_RECORD>,
    record_accessor<HostFunction::TNM_RECORD, &HostTable::TNM_RECORD>,
    record_accessor<HostFunction::RRU_RECORD, &HostTable::RRU_RECORD>,
    wrap_GLO_ANO,
    wrap_GLO_MES,
    wrap_GLO_TAB_N_ADD,
    wrap_RRU_ADD,
    wrap_LEERVSV,
    wrap_VARCPTGEN,
    wrap_O_SLDMSP,
    wrap_O_FCHCOMERCIAL,
};

// The entry of a table for a function, as an address.
uintptr_t entry(const HostTable& table, HostFunction function) noexcept {
  // Views the table as an array of words, so O_FCHCOMERCIAL, number 12, gives the last of the 13.
  // The assertion stops the build if a table entry is added without raising kHostFunctions.
  uintptr_t words[kHostFunctions];
  static_assert(sizeof words == sizeof(HostTable));
  std::memcpy(words, &table, sizeof words);
  return words[static_cast<size_t>(function)];
}

// The loaded object that holds an address: its writable segments, where its
// import table lies, and the part of them made read-only after loading.
struct ModuleImage {
  // The input of the search, set before dl_iterate_phdr runs; the other fields are its results.
  uintptr_t inside = 0;
  bool found = false;
  std::vector<std::pair<uintptr_t, uintptr_t>> writable;
  // Both ends stay 0 if the object has no PT_GNU_RELRO segment, and set_slots() then takes no slot
  // as read-only.
  uintptr_t relro_begin = 0;
  uintptr_t relro_end = 0;
};

// Returning 0 makes dl_iterate_phdr go on to the next object, and 1 ends the walk. The first pass
// checks that a loaded segment covers image.inside, so the second collects segments from that
// object alone.
int visit_object(dl_phdr_info* info, size_t, void* data) {
  ModuleImage& image = *static_cast<ModuleImage*>(data);
  bool holds = false;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && image.inside >= begin && image.inside < begin + ph.p_memsz) {
      holds = true;
    }
  }
  if (!holds) return 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& ph = info->dlpi_phdr[i];
    const uintptr_t begin = info->dlpi_addr + ph.p_vaddr;
    if (ph.p_type == PT_LOAD && (ph.p_flags & PF_W) != 0) {
      image.writable.emplace_back(begin, begin + ph.p_memsz);
    }
    if (ph.p_type == PT_GNU_RELRO) {
      image.relro_begin = begin;
      image.relro_end = begin + ph.p_memsz;
    }
  }
  image.found = true;
  return 1;
}

uintptr_t page_size() { return static_cast<uintptr_t>(sysconf(_SC_PAGESIZE)); }

}  // namespace

const char* name_of(HostFunction function) noexcept {
  // Indexed by the enum's value, so the names must keep the order of HostFunction.
  static const char* const names[kHostFunctions] = {
      "MSP_RECORD", "CMP_RECORD",    "CPR_RECORD", "TNM_RECORD", "RRU_RECORD",
      "GLO_ANO",    "GLO_MES",       "GLO_TAB_N_ADD", "RRU_ADD", "LEERVSV",
      "VARCPTGEN",  "O_SLDMSP",      "O_FCHCOMERCIAL"};
  return names[static_cast<size_t>(function)];
}

const HostTable& process_host() noexcept { return kProcessHost; }

const char* Script::keep(const char* text) {
  if (text == nullptr) return nullptr;
  // The pointer stays valid as more texts are added, even for a short string whose characters lie
  // inside the string object, because the deque leaves its elements in place.
  return texts_.emplace_back(text).c_str();
}

size_t Script::count(HostFunction function) const noexcept {
  size_t n = 0;
  for (const HostCall& c : calls_) n += c.function == function ? 1 : 0;
  return n;
}

size_t Script::count_setting(const char* name) const noexcept {
  size_t n = 0;
  for (const HostCall& c : calls_) {
    // LEERVSV is matched by its first text and VARCPTGEN by its fourth. Other calls, and a null
    // key or name, give null and are not counted.
    const char* asked = c.function == HostFunction::LEERVSV     ? c.text[0]
                        : c.function == HostFunction::VARCPTGEN ? c.text[3]
                                                                : nullptr;
    if (asked != nullptr && std::strcmp(asked, name) == 0) ++n;
  }
  return n;
}

void Script::play(const HostTable& host) const noexcept {
  // Null until the script plays an RRU_RECORD; an RRU_ADD before that is made without copying a
  // record. Fetching it anew in each play gives the buffer of the thread that plays, not of the
  // one that recorded.
  unsigned char* rru = nullptr;
  size_t size = 0;
  for (const HostCall& c : calls_) {
    switch (c.function) {
      case HostFunction::MSP_RECORD: benchmark::DoNotOptimize(host.MSP_RECORD(&size)); break;
      case HostFunction::CMP_RECORD: benchmark::DoNotOptimize(host.CMP_RECORD(&size)); break;
      case HostFunction::CPR_RECORD: benchmark::DoNotOptimize(host.CPR_RECORD(&size)); break;
      case HostFunction::TNM_RECORD: benchmark::DoNotOptimize(host.TNM_RECORD(&size)); break;
      case HostFunction::RRU_RECORD:
        rru = host.RRU_RECORD(&size);
        benchmark::DoNotOptimize(rru);
        break;
      case HostFunction::GLO_ANO: benchmark::DoNotOptimize(host.GLO_ANO()); break;
      case HostFunction::GLO_MES: benchmark::DoNotOptimize(host.GLO_MES()); break;
      case HostFunction::GLO_TAB_N_ADD: host.GLO_TAB_N_ADD(c.text[0], c.valor); break;
      case HostFunction::RRU_ADD:
        if (rru != nullptr && c.rru != nullptr) std::memcpy(rru, c.rru, DRAVO_RRU_RECORD_SIZE);
        host.RRU_ADD();
        break;
      case HostFunction::LEERVSV:
        benchmark::DoNotOptimize(host.LEERVSV(c.text[0], c.flag1, c.text[1], c.text[2], c.text[3]));
        break;
      case HostFunction::VARCPTGEN:
        benchmark::DoNotOptimize(
            host.VARCPTGEN(c.text[0], c.text[1], c.text[2], c.text[3], c.flag1));
        break;
      case HostFunction::O_SLDMSP:
        benchmark::DoNotOptimize(host.O_SLDMSP(c.text[0], c.text[1], c.flag1, c.flag2));
        break;
      case HostFunction::O_FCHCOMERCIAL:
        benchmark::DoNotOptimize(host.O_FCHCOMERCIAL(c.serial, c.days, c.text[0]));
        break;
    }
  }
}

// Only reads the module, so when it throws there is no slot to put back.
Recorder::Recorder(const void* module_symbol) : bound_(&kProcessHost) {
  ModuleImage image;
  image.inside = reinterpret_cast<uintptr_t>(module_symbol);
  dl_iterate_phdr(visit_object, &image);
  if (!image.found) throw std::runtime_error("no loaded object holds the module's symbol");
  relro_begin_ = image.relro_begin;
  relro_end_ = image.relro_end;
  // Every word of the writable segments that holds the address of a host
  // function is an entry of the import table, bound when the module was
  // loaded (the module is linked to bind every reference at load time).
  bool seen[kHostFunctions] = {};
  for (const auto& [begin, end] : image.writable) {
    // Starts at the next multiple of 8 and steps by whole words: a segment that begins at 0x1003
    // is read from 0x1008. The end test keeps the last read inside the segment.
    for (uintptr_t p = (begin + 7) & ~uintptr_t{7}; p + sizeof(uintptr_t) <= end;
         p += sizeof(uintptr_t)) {
      uintptr_t word;
      std::memcpy(&word, reinterpret_cast<const void*>(p), sizeof word);
      for (size_t f = 0; f < kHostFunctions; ++f) {
        if (word == entry(kProcessHost, static_cast<HostFunction>(f))) {
          // A function may have several slots; each one is kept and later rewritten.
          entries_.push_back(Entry{reinterpret_cast<void**>(p), static_cast<HostFunction>(f)});
          seen[f] = true;
        }
      }
    }
  }
  for (size_t f = 0; f < kHostFunctions; ++f) {
    if (!seen[f]) {
      throw std::runtime_error(std::string("the module's reference to ") +
                               name_of(static_cast<HostFunction>(f)) + " was not found");
    }
  }
}

// stop() ends any recording on this thread, then bind() undoes a change of host.
Recorder::~Recorder() {
  stop();
  bind(kProcessHost);
}

// The script is set before the slots, so that the first call through a wrapper finds it. New calls
// are appended to what the script already holds, and it must live until stop().
void Recorder::start(Script& script) noexcept {
  t_script = &script;
  set_slots(true);
}

// The slots lead straight to the host, without wrappers, so a recording under way notes nothing
// more until start() is called again.
void Recorder::bind(const HostTable& host) noexcept {
  bound_ = &host;
  set_slots(false);
}

// Call it on the thread that called start(), since t_script is per thread.
void Recorder::stop() noexcept {
  set_slots(false);
  t_script = nullptr;
}

void Recorder::set_slots(bool recording) {
  const uintptr_t page = page_size();
  // The loader protects the read-only part page by page, rounding its end
  // down; pages past that stay writable.
  const uintptr_t protected_begin = relro_begin_ & ~(page - 1);
  // With pages of 4096 bytes, a part from 0x3d90 to 0x5f80 becomes 0x3000 to 0x5000, so a slot at
  // 0x5010 is written without mprotect.
  const uintptr_t protected_end = relro_end_ & ~(page - 1);
  // Set before any slot changes, because a wrapper calls through it as soon as a slot leads there.
  g_forward = bound_;
  for (const Entry& e : entries_) {
    const uintptr_t target = entry(recording ? kWrappers : *bound_, e.function);
    const auto at = reinterpret_cast<uintptr_t>(e.slot);
    const bool read_only = at >= protected_begin && at < protected_end;
    // mprotect needs a page-aligned address. One page is enough, as an aligned 8-byte slot cannot
    // straddle two.
    void* page_start = reinterpret_cast<void*>(at & ~(page - 1));
    if (read_only) mprotect(page_start, page, PROT_READ | PROT_WRITE);
    std::memcpy(e.slot, &target, sizeof target);
    if (read_only) mprotect(page_start, page, PROT_READ);
  }
}

}  // namespace dravo::bench
