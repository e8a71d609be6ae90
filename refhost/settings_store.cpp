#include "refhost/settings_store.h"

#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "common/code_text.h"

namespace dravo::refhost {

using Words = SettingsStore::Words;
using FoldedWords = SettingsStore::FoldedWords;

namespace {

// Keys, names and codes are read a word of 8 bytes at a time, without their
// trailing blanks. A text of 8 bytes or more is held by its first word and a
// last word that ends with it (overlapping the one before), one of more than
// 16 bytes also by the words between; a shorter one by one word filled with
// zeros. Codes are compared as they are. Keys and names match ignoring ASCII
// case: a stored one keeps its words with every letter in lower case and the
// case bit (0x20) of each letter, so that an asked word w matches when
// (w | letters) is the stored word, one OR and one comparison, and the
// tables are placed by the words with the case bit of every byte set, which
// a key gives alike in any case.
uint64_t load_word(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The n bytes at p in a word filled with zeros, read with loads that stay
// within them: two halves of 4 bytes that overlap, or the first, middle and
// last bytes.
uint64_t load_short(const char* p, size_t n) noexcept {  // n < 8
  if (n >= 4) {
    uint32_t low, high;
    std::memcpy(&low, p, sizeof low);
    std::memcpy(&high, p + n - 4, sizeof high);
    return low | (uint64_t{high} << (8 * (n - 4)));
  }
  if (n == 0) return 0;
  const auto byte = [p](size_t i) { return uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
  return byte(0) | byte(n / 2) | byte(n - 1);
}

constexpr uint64_t kEachByte = 0x0101010101010101ull;
constexpr uint64_t kCaseBits = 0x20 * kEachByte;

// Each byte 'a' to 'z' of the word made 'A' to 'Z'; every other byte kept.
constexpr uint64_t upper_word(uint64_t w) noexcept {
  const uint64_t low7 = w & (0x7F * kEachByte);
  const uint64_t from_a = low7 + (0x80 - 'a') * kEachByte;      // high bit: at least 'a'
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kEachByte;  // high bit: beyond 'z'
  const uint64_t lower = from_a & ~past_z & ~w & (0x80 * kEachByte);
  return w ^ (lower >> 2);
}

// The case bit of each ASCII letter of the word.
constexpr uint64_t letters_of(uint64_t w) noexcept {
  const uint64_t folded = w | kCaseBits;  // a letter's byte is then lower case
  const uint64_t low7 = folded & (0x7F * kEachByte);
  const uint64_t from_a = low7 + (0x80 - 'a') * kEachByte;
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kEachByte;
  return ((from_a & ~past_z & ~w & (0x80 * kEachByte)) >> 2);
}

// A text as asked: its bytes without its trailing blanks. From a
// NUL-terminated text (a null one is empty) or a view.
struct Text {
  const char* p;
  size_t n;
};
[[gnu::always_inline]] inline Text clipped(const char* p) noexcept {
  if (p == nullptr) return {"", 0};
  size_t n = std::strlen(p);
  while (n > 0 && p[n - 1] == ' ') --n;
  return {p, n};
}
[[gnu::always_inline]] inline Text clipped(std::string_view v) noexcept {
  const std::string_view c = clip(v);
  return {c.data(), c.size()};
}

[[gnu::always_inline]] inline Words words_of(Text t) noexcept {
  if (t.n < 8) return {t.n, load_short(t.p, t.n), 0};
  return {t.n, load_word(t.p), load_word(t.p + t.n - 8)};
}

// A stored key or name: the words of its text.
FoldedWords folded_words_of(Text t) noexcept {
  const Words w = words_of(t);
  const uint64_t first = letters_of(w.first);
  const uint64_t last = letters_of(w.last);
  return {{w.size, w.first | first, w.last | last}, first, last};
}

// Whether asked words are those of a stored text.
[[gnu::always_inline]] inline bool same(const Words& a, const Words& b) noexcept {
  return ((a.size ^ b.size) | (a.first ^ b.first) | (a.last ^ b.last)) == 0;
}
[[gnu::always_inline]] inline bool same(const Words& a, const FoldedWords& b) noexcept {
  return ((a.size ^ b.words.size) | ((a.first | b.first_letters) ^ b.words.first) |
          ((a.last | b.last_letters) ^ b.words.last)) == 0;
}

// Whether the words between the first and the last of an asked key or name
// of more than 16 bytes are those of `form`, the stored one in upper case.
[[gnu::noinline]] bool middle_matches(const char* asked, const std::string& form) noexcept {
  const size_t n = form.size();
  for (size_t i = 8; i + 8 < n; i += 8) {
    if (load_word(form.data() + i) != upper_word(load_word(asked + i))) return false;
  }
  return true;
}
// The same for a code, compared as it is.
[[gnu::noinline]] bool middle_same(const char* asked, const std::string& form) noexcept {
  return std::memcmp(asked + 8, form.data() + 8, form.size() - 16) == 0;
}

// The hashes that place an entry in its table: its slot is the top bits.
[[gnu::always_inline]] constexpr uint64_t hash_of(const Words& key) noexcept {
  return (((key.first | kCaseBits) + key.size) * 0x9E3779B97F4A7C15ull) ^
         ((key.last | kCaseBits) * 0xC2B2AE3D27D4EB4Full);
}
[[gnu::always_inline]] constexpr uint64_t hash_of(const Words& code, const Words& name) noexcept {
  return hash_of(name) ^ ((code.first + code.size) * 0x165667B19E3779F9ull) ^
         (code.last * 0xD6E8FEB86659FD93ull);
}

// A slot no entry is in.
constexpr uint64_t kEmpty = std::numeric_limits<uint64_t>::max();

std::string upper_form(std::string_view text) {
  std::string form(clip(text));
  for (char& c : form) c = ascii_upper(c);
  return form;
}

// The calling thread's marking: the bits of the entries that its look-ups
// found since the call began (ORed whatever the marks), and the marks bound.
// Trivially constructed, so that a look-up reaches it with no guard.
struct ThreadMarking {
  uint64_t system_bits;
  uint64_t concept_bits;
  SettingsMarks* marks;
};
thread_local ThreadMarking t_marking;

// What a trace switch answers when the store answers them all as on.
constexpr std::string_view kSwitchOn = "1";

bool is_trace_switch_key(std::string_view key) noexcept {
  return code_equals_ignoring_case(key, "MSP:DEBUGDRAVO") ||
         code_equals_ignoring_case(key, "MSPDEBUGINT");
}

bool is_trace_switch_name(std::string_view name) noexcept {
  return code_equals_ignoring_case(name, "MSP:DEBUG");
}

}  // namespace

// ---------------------------------------------------------------------------
// Marks

SettingsMarks::~SettingsMarks() {
  if (t_marking.marks == this) mark_settings_into(nullptr);
}

void SettingsMarks::prepare(const SettingsStore& store) {
  auto room = [](Kind& kind, size_t entries) {
    kind.entries = entries;
    const size_t n = entries < 64 ? 64 : entries;
    kind.calls.assign(n, 0);
    kind.last.assign(n, 0);
  };
  room(system_, store.system_count());
  room(concept_, store.concept_count());
  call_ = 1;
}

void SettingsMarks::fold(Kind& kind, uint64_t bits) noexcept {
  if (kind.calls.size() < 64) return;  // not prepared: nothing is counted
  for (; bits != 0; bits &= bits - 1) ++kind.calls[static_cast<size_t>(__builtin_ctzll(bits))];
}

void SettingsMarks::next_call() noexcept {
  ThreadMarking& t = t_marking;
  if (t.marks == this) {
    fold(system_, t.system_bits);
    fold(concept_, t.concept_bits);
    t.system_bits = 0;
    t.concept_bits = 0;
  }
  ++call_;
}

void SettingsMarks::add(const SettingsMarks& other) noexcept {
  auto add_kind = [](Kind& to, const Kind& from) {
    for (size_t e = 0; e < to.entries && e < from.entries; ++e) to.calls[e] += from.calls[e];
  };
  add_kind(system_, other.system_);
  add_kind(concept_, other.concept_);
}

void mark_settings_into(SettingsMarks* marks) noexcept {
  ThreadMarking& t = t_marking;
  if (t.marks != nullptr) {
    SettingsMarks::fold(t.marks->system_, t.system_bits);
    SettingsMarks::fold(t.marks->concept_, t.concept_bits);
  }
  t.system_bits = 0;
  t.concept_bits = 0;
  t.marks = marks;
}

// ---------------------------------------------------------------------------
// The tables

template <typename Slot>
uint64_t SettingsStore::hash_of_slot(const Slot& s) noexcept {
  if constexpr (std::is_same_v<Slot, SystemSlot>) {
    return hash_of(s.key.words);
  } else {
    return hash_of(s.code, s.name.words);
  }
}

template <typename Slot>
void SettingsStore::make_room(Table<Slot>& table, size_t entries) {
  if (table.slots.size() >= entries * 2) return;
  Table<Slot> bigger;
  size_t size = 8;
  bigger.shift = 61;
  while (size < entries * 2) {
    size *= 2;
    --bigger.shift;
  }
  Slot empty{};
  empty.entry = kEmpty;
  if constexpr (std::is_same_v<Slot, SystemSlot>) {
    empty.key.words.size = kEmpty;
  } else {
    empty.name.words.size = kEmpty;
  }
  bigger.slots.assign(size, empty);
  bigger.mask = size - 1;
  for (const Slot& s : table.slots) {
    if (s.entry != kEmpty) place(bigger, s);
  }
  table = std::move(bigger);
}

template <typename Slot>
void SettingsStore::place(Table<Slot>& table, const Slot& slot) noexcept {
  const size_t mask = table.mask;
  size_t i = static_cast<size_t>(hash_of_slot(slot) >> table.shift);
  while (table.slots[i].entry != kEmpty) i = (i + 1) & mask;
  table.slots[i] = slot;
}

template <typename Key>
[[gnu::always_inline]] inline const SettingsStore::SystemSlot* SettingsStore::system_slot(Key key) const noexcept {
  if (system_table_.slots.empty()) return nullptr;
  const Text t = clipped(key);
  const Words asked = words_of(t);
  const SystemSlot* slots = system_table_.slots.data();
  const size_t mask = system_table_.mask;
  for (size_t i = static_cast<size_t>(hash_of(asked) >> system_table_.shift);; i = (i + 1) & mask) {
    const SystemSlot& s = slots[i];
    if (same(asked, s.key)) [[likely]] {
      if (t.n <= 16 || middle_matches(t.p, system_[s.entry].form)) return &s;
    } else if (s.entry == kEmpty) {
      return nullptr;
    }
  }
}

template <typename Key>
[[gnu::always_inline]] inline const SettingsStore::ConceptSlot* SettingsStore::concept_slot(Key code, Key name) const noexcept {
  if (concept_table_.slots.empty()) return nullptr;
  const Text c = clipped(code);
  const Text n = clipped(name);
  const Words asked_code = words_of(c);
  const Words asked_name = words_of(n);
  const ConceptSlot* slots = concept_table_.slots.data();
  const size_t mask = concept_table_.mask;
  for (size_t i = static_cast<size_t>(hash_of(asked_code, asked_name) >> concept_table_.shift);;
       i = (i + 1) & mask) {
    const ConceptSlot& s = slots[i];
    if (same(asked_name, s.name) && same(asked_code, s.code)) [[likely]] {
      if ((n.n <= 16 || middle_matches(n.p, concept_[s.entry].name_form)) &&
          (c.n <= 16 || middle_same(c.p, concept_[s.entry].code_form))) {
        return &s;
      }
    } else if (s.entry == kEmpty) {
      return nullptr;
    }
  }
}

// ---------------------------------------------------------------------------
// Adding: the table is made larger first and the entry added last, so that
// a failure leaves the store as it was.

SettingsStore::Added SettingsStore::add_system(std::string_view key, std::string_view value) {
  if (const SystemSlot* s = system_slot(key)) {
    return {false, system_[s->entry].key};
  }
  System entry{std::string(key), upper_form(key), std::string(value)};
  const uint64_t e = system_.size();
  const SystemSlot slot{folded_words_of(Text{entry.form.data(), entry.form.size()}), values_.size(),
                        value.size(), e < 64 ? uint64_t{1} << e : 0, e};
  make_room(system_table_, system_.size() + 1);
  const size_t values_before = values_.size();
  values_.append(value);
  try {
    system_.push_back(std::move(entry));
  } catch (...) {
    values_.resize(values_before);
    throw;
  }
  place(system_table_, slot);
  return {true, {}};
}

SettingsStore::Added SettingsStore::add_concept(std::string_view concept_code,
                                                std::string_view name,
                                                std::string_view value) {
  if (const ConceptSlot* s = concept_slot(concept_code, name)) {
    return {false, concept_[s->entry].name};
  }
  Concept entry{std::string(concept_code), std::string(clip(concept_code)), std::string(name),
                upper_form(name), std::string(value)};
  const uint64_t e = concept_.size();
  const ConceptSlot slot{words_of(Text{entry.code_form.data(), entry.code_form.size()}),
                         folded_words_of(Text{entry.name_form.data(), entry.name_form.size()}),
                         values_.size(),
                         value.size(),
                         e < 64 ? uint64_t{1} << e : 0,
                         e};
  make_room(concept_table_, concept_.size() + 1);
  const size_t values_before = values_.size();
  values_.append(value);
  try {
    concept_.push_back(std::move(entry));
  } catch (...) {
    values_.resize(values_before);
    throw;
  }
  place(concept_table_, slot);
  return {true, {}};
}

void SettingsStore::clear() noexcept {
  system_.clear();
  concept_.clear();
  system_table_ = {};
  concept_table_ = {};
  values_.clear();
  trace_switches_on_ = false;
}

// ---------------------------------------------------------------------------
// Looking up: an entry found is marked (see SettingsMarks).

inline void SettingsStore::note(const SystemSlot& s) noexcept {
  if (s.bit != 0) [[likely]] {
    t_marking.system_bits |= s.bit;
  } else if (SettingsMarks* m = t_marking.marks) {
    m->mark_late(m->system_, s.entry);
  }
}

inline void SettingsStore::note(const ConceptSlot& s) noexcept {
  if (s.bit != 0) [[likely]] {
    t_marking.concept_bits |= s.bit;
  } else if (SettingsMarks* m = t_marking.marks) {
    m->mark_late(m->concept_, s.entry);
  }
}

const std::string* SettingsStore::find_system(std::string_view key) const noexcept {
  const SystemSlot* s = system_slot(key);
  if (s == nullptr) return nullptr;
  note(*s);
  return &system_[s->entry].value;
}

const std::string* SettingsStore::find_system(const char* key) const noexcept {
  const SystemSlot* s = system_slot(key);
  if (s == nullptr) return nullptr;
  note(*s);
  return &system_[s->entry].value;
}

const std::string* SettingsStore::find_concept(std::string_view concept_code,
                                               std::string_view name) const noexcept {
  const ConceptSlot* s = concept_slot(concept_code, name);
  if (s == nullptr) return nullptr;
  note(*s);
  return &concept_[s->entry].value;
}

const std::string* SettingsStore::find_concept(const char* concept_code,
                                               const char* name) const noexcept {
  const ConceptSlot* s = concept_slot(concept_code, name);
  if (s == nullptr) return nullptr;
  note(*s);
  return &concept_[s->entry].value;
}

std::string_view SettingsStore::answer_system(const char* key) const noexcept {
  const SystemSlot* s = system_slot(key);
  if (s != nullptr) note(*s);
  if (trace_switches_on_) [[unlikely]] {
    if (is_trace_switch_key(std::string_view(key == nullptr ? "" : key))) return kSwitchOn;
  }
  return s == nullptr ? std::string_view() : value_of(s->value_at, s->value_size);
}

std::string_view SettingsStore::answer_concept(const char* concept_code,
                                               const char* name) const noexcept {
  const ConceptSlot* s = concept_slot(concept_code, name);
  if (s != nullptr) note(*s);
  if (trace_switches_on_) [[unlikely]] {
    if (is_trace_switch_name(std::string_view(name == nullptr ? "" : name))) return kSwitchOn;
  }
  return s == nullptr ? std::string_view() : value_of(s->value_at, s->value_size);
}

}  // namespace dravo::refhost
