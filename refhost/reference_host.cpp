// The reference host's state and the host functions that the module binds to
// when it is loaded. Every function of include/dravo/dravo_host.h is defined
// here, in one translation unit, so that linking any of them links all.
#include "refhost/reference_host.h"

#include <cstring>
#include <limits>

#include "common/code_text.h"
#include "refhost/commercial_date.h"
#include "refhost/settings_lookup.h"

namespace dravo::refhost {
namespace {

// Long enough for any default a payroll module passes, so that a look-up
// that falls back to its default copies it without allocating.
constexpr size_t kHeldTextRoom = 256;

std::string_view text_arg(const char* text) noexcept {
  return text == nullptr ? std::string_view() : std::string_view(text);
}

// A text argument equal to the code in a record field of `capacity` bytes
// (up to its NUL, or the whole field), as code texts are: trailing blanks
// ignored on both sides. The argument is measured once (its bytes may be
// read only up to its NUL), then compared with the field by the words that
// the settings look-ups compare.
[[gnu::always_inline]] inline bool argument_equals_field(const char* text,
                                                         const unsigned char* field,
                                                         size_t capacity) noexcept {
  const lookup::Text t = lookup::clipped(text);
  if (t.n > capacity) return false;
  const char* f = reinterpret_cast<const char*>(field);
  if (!lookup::same(lookup::words_of(t), lookup::words_of({f, t.n}))) return false;
  if (t.n > 16 && std::memcmp(t.p + 8, f + 8, t.n - 16) != 0) return false;
  // The field holds no more than blanks after the text.
  for (size_t i = t.n; i < capacity && field[i] != 0; ++i) {
    if (field[i] != ' ') return false;
  }
  return true;
}

dravo_text view_of(std::string_view text) noexcept { return {text.data(), text.size()}; }

}  // namespace

ThreadBuffers::ThreadBuffers() {
  restore_sizes();
  held_.reserve(kHeldTextRoom);
}

std::span<unsigned char> ThreadBuffers::buffer(Record record) noexcept {
  switch (record) {
    case Record::MSP: return msp_;
    case Record::CMP: return cmp_;
    case Record::CPR: return cpr_;
    case Record::TNM: return tnm_;
    case Record::RRU: return rru_;
  }
  return {};
}

void ThreadBuffers::set_size(Record record, size_t size) noexcept {
  sizes_[index(record)] = size < layout_size(record) ? size : layout_size(record);
  if (given_[index(record)] != nullptr) given_size_[index(record)] = sizes_[index(record)];
}

size_t ThreadBuffers::size(Record record) const noexcept { return sizes_[index(record)]; }

void ThreadBuffers::set_missing(Record record) noexcept {
  given_[index(record)] = nullptr;
  given_size_[index(record)] = 0;
}

void ThreadBuffers::restore_sizes() noexcept {
  for (Record r : {Record::MSP, Record::CMP, Record::CPR, Record::TNM, Record::RRU}) {
    sizes_[index(r)] = layout_size(r);
    given_[index(r)] = buffer(r).data();
    given_size_[index(r)] = sizes_[index(r)];
  }
}

dravo_text ThreadBuffers::hold(const char* text) noexcept {
  const std::string_view t = text_arg(text);
  try {
    held_.assign(t);
  } catch (...) {
    // Out of memory for an absurdly long default: the module reads it as
    // empty rather than the host failing the whole call.
    held_.clear();
  }
  return view_of(held_);
}

namespace {

// The buffers the calling thread's host calls use. A plain pointer, which
// needs no clean-up at the thread's end: only a thread that was handed no
// buffers makes its own, whose clean-up the C library registers.
thread_local ThreadBuffers* t_buffers = nullptr;

[[gnu::noinline]] ThreadBuffers& make_own_buffers() noexcept {
  thread_local ThreadBuffers buffers;
  use_thread_buffers(&buffers);
  return buffers;
}

// The host functions below reach the calling thread's buffers and the host
// on every call: inlined here, each is one check of the thread's pointer.
[[gnu::always_inline]] inline ThreadBuffers& own_buffers() noexcept {
  ThreadBuffers* buffers = t_buffers;
  if (buffers == nullptr) [[unlikely]] return make_own_buffers();
  return *buffers;
}

[[gnu::always_inline]] inline Host& the_host() noexcept {
  static Host the_host;
  return the_host;
}

}  // namespace

ThreadBuffers& thread_buffers() noexcept { return own_buffers(); }

ThreadBuffers* use_thread_buffers(ThreadBuffers* buffers) noexcept {
  ThreadBuffers* const before = t_buffers;
  t_buffers = buffers;
  TraceFile::hold_lines_in(buffers == nullptr ? nullptr : &buffers->held_trace_lines());
  return before;
}

void Host::set_globals(std::string_view ano, std::string_view mes) {
  ano_.assign(ano);
  mes_.assign(mes);
}

void Host::reset() {
  settings_.clear();
  queue_.clear();
  trace_.discard();
  ano_.clear();
  mes_.clear();
}

Host& host() noexcept { return the_host(); }

}  // namespace dravo::refhost

using dravo::refhost::own_buffers;
using dravo::refhost::Record;
using dravo::refhost::the_host;

// The module binds to these by name from the executable's dynamic symbol
// table; they must stay visible whatever the build's default visibility.
#define DRAVO_HOST_EXPORT extern "C" __attribute__((visibility("default")))

DRAVO_HOST_EXPORT unsigned char* MSP_RECORD(size_t* size) {
  return own_buffers().record_for_module(Record::MSP, size);
}

DRAVO_HOST_EXPORT unsigned char* CMP_RECORD(size_t* size) {
  return own_buffers().record_for_module(Record::CMP, size);
}

DRAVO_HOST_EXPORT unsigned char* CPR_RECORD(size_t* size) {
  return own_buffers().record_for_module(Record::CPR, size);
}

DRAVO_HOST_EXPORT unsigned char* TNM_RECORD(size_t* size) {
  return own_buffers().record_for_module(Record::TNM, size);
}

DRAVO_HOST_EXPORT unsigned char* RRU_RECORD(size_t* size) {
  return own_buffers().record_for_module(Record::RRU, size);
}

DRAVO_HOST_EXPORT dravo_text GLO_ANO(void) {
  const std::string_view ano = the_host().ano();
  return {ano.data(), ano.size()};
}

DRAVO_HOST_EXPORT dravo_text GLO_MES(void) {
  const std::string_view mes = the_host().mes();
  return {mes.data(), mes.size()};
}

DRAVO_HOST_EXPORT void GLO_TAB_N_ADD(const char* cpto, double valor) {
  the_host().queue().append(own_buffers().call(), cpto, valor);
}

DRAVO_HOST_EXPORT void RRU_ADD(void) {
  dravo::refhost::ThreadBuffers& buffers = own_buffers();
  the_host().trace().append(buffers.call(), buffers.rru(), buffers.size(Record::RRU));
}

// A key never set answers the caller's default, copied: the caller's text
// lives only for the call.
DRAVO_HOST_EXPORT dravo_text LEERVSV(const char* key, unsigned char /*flag*/,
                                     const char* /*description*/, const char* /*type*/,
                                     const char* default_value) {
  const std::string_view value = the_host().settings().answer_system(key);
  if (value.data() != nullptr) return {value.data(), value.size()};
  return own_buffers().hold(default_value);
}

// A variable never set answers the empty text.
DRAVO_HOST_EXPORT dravo_text VARCPTGEN(const char* concept_code, const char* /*text1*/,
                                       const char* /*text2*/, const char* name,
                                       unsigned char /*flag*/) {
  const std::string_view value = the_host().settings().answer_concept(concept_code, name);
  if (value.data() != nullptr) return {value.data(), value.size()};
  return {"", 0};
}

// The balance belongs to the loan being processed on this thread: it is
// answered only for that loan's code under its installment concept.
DRAVO_HOST_EXPORT double O_SLDMSP(const char* loan, const char* concept_code,
                                  unsigned char /*flag1*/, unsigned char /*flag2*/) {
  dravo::refhost::ThreadBuffers& buffers = own_buffers();
  if (dravo::refhost::argument_equals_field(loan, buffers.msp() + DRAVO_MSP_Prestamo,
                                            DRAVO_MSP_Prestamo_SIZE) &&
      dravo::refhost::argument_equals_field(concept_code, buffers.cmp() + DRAVO_CMP_CPTO_K,
                                            DRAVO_CMP_CPTO_K_SIZE)) {
    return buffers.balance();
  }
  return 0;
}

// "+" counts forward and "-" backward; any other operation leaves the serial
// as it is, since there is nothing to count.
DRAVO_HOST_EXPORT int64_t O_FCHCOMERCIAL(int64_t serial, int64_t days, const char* operation) {
  const std::string_view op = dravo::clip(dravo::refhost::text_arg(operation));
  if (op == "+") return dravo::refhost::commercial_add(serial, days);
  if (op == "-") {
    const int64_t back =
        days == std::numeric_limits<int64_t>::min() ? std::numeric_limits<int64_t>::max() : -days;
    return dravo::refhost::commercial_add(serial, back);
  }
  return serial;
}
