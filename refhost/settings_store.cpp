/*
 * Keeps settings in two hash tables, one for system variables and one for concept variables, and
 * counts how many calls found each entry. An added setting becomes a record in a vector, a copy of
 * its value at the end of one shared string, and a table slot that ties the two together. A
 * look-up goes from the slot to the record and notes the find in the thread's bits. Those bits
 * become one counted pattern when the next call begins or other marks are bound. Marks are
 * prepared after the store is filled, because their counters are sized from its entry counts.
 */
#include "refhost/settings_store.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "common/code_text.h"
#include "refhost/settings_lookup.h"

namespace dravo::refhost {

using namespace lookup;
using detail::ThreadMarking;
using detail::t_marking;

namespace detail {
constinit thread_local ThreadMarking t_marking{};
}  // namespace detail

namespace lookup {

// Whether the words between the first and the last of an asked key or name
// of more than 16 bytes are those of `form`, the stored one in upper case.
bool middle_matches(const char* asked, const std::string& form) noexcept {
  // Both texts must have this size, since only the stored one is measured. With n = 20 the loop
  // compares bytes 8 to 15 and stops at i = 16; bytes 12 to 19 belong to the last word, which
  // overlaps.
  const size_t n = form.size();
  for (size_t i = 8; i + 8 < n; i += 8) {
    if (load_word(form.data() + i) != upper_word(load_word(asked + i))) return false;
  }
  return true;
}
// The same for a code, compared as it is.
bool middle_same(const char* asked, const std::string& form) noexcept {
  // The size must be at least 16, or the unsigned subtraction wraps round to a huge length.
  return std::memcmp(asked + 8, form.data() + 8, form.size() - 16) == 0;
}

bool is_trace_switch_key(const char* key) noexcept {
  // A null pointer becomes the empty text first, because a string_view must not be built from
  // null.
  const std::string_view k = key == nullptr ? "" : key;
  return code_equals_ignoring_case(k, "MSP:DEBUGDRAVO") ||
         code_equals_ignoring_case(k, "MSPDEBUGINT");
}

bool is_trace_switch_name(const char* name) noexcept {
  return code_equals_ignoring_case(name == nullptr ? "" : name, "MSP:DEBUG");
}

}  // namespace lookup

namespace {

// A stored key or name: the words of its text.
FoldedWords folded_words_of(Text t) noexcept {
  const Words w = words_of(t);
  // The form arrives in upper case, so ORing in the case bits gives the lower-case words, while
  // the bits kept beside them still tell which bytes are letters.
  const uint64_t first = letters_of(w.first);
  const uint64_t last = letters_of(w.last);
  return {{w.size, w.first | first, w.last | last}, first, last};
}

std::string upper_form(std::string_view text) {
  std::string form(clip(text));
  for (char& c : form) c = ascii_upper(c);
  return form;
}

}  // namespace

// ---------------------------------------------------------------------------
// Marks

SettingsMarks::~SettingsMarks() {
  // Unbinding also counts the call still going on, which is possible here because the members
  // outlive the destructor's body.
  if (t_marking.marks == this) mark_settings_into(nullptr);
}

void SettingsMarks::prepare(const SettingsStore& store) {
  auto room = [](Kind& kind, size_t entries) {
    kind.entries = entries;
    // At least 64 counters exist even for a store of 3 entries, so that any bit of a pattern can
    // index them without a range check.
    const size_t n = entries < 64 ? 64 : entries;
    kind.calls.assign(n, 0);
    kind.last.assign(n, 0);
  };
  room(system_, store.system_count());
  room(concept_, store.concept_count());
  patterns_.fill(Pattern{0, 0, 0});
  // Starts at 1 because a 0 in `last` means that no call has asked for the entry yet.
  call_ = 1;
}

void SettingsMarks::add_to_entries(const Pattern& p) noexcept {
  if (system_.calls.size() < 64 || concept_.calls.size() < 64) return;  // not prepared
  // Each round clears the lowest bit set: 0b1010 adds to entry 1, then to entry 3.
  for (uint64_t bits = p.system_bits; bits != 0; bits &= bits - 1) {
    system_.calls[static_cast<size_t>(__builtin_ctzll(bits))] += p.calls;
  }
  for (uint64_t bits = p.concept_bits; bits != 0; bits &= bits - 1) {
    concept_.calls[static_cast<size_t>(__builtin_ctzll(bits))] += p.calls;
  }
}

void SettingsMarks::count_call(uint64_t system_bits, uint64_t concept_bits) noexcept {
  if ((system_bits | concept_bits) == 0) return;  // a call that asked for none of them
  const size_t first = slot_of(system_bits, concept_bits);
  for (size_t k = 0, i = first; k < kProbes; ++k, i = (i + 1) % kPatterns) {
    Pattern& p = patterns_[i];
    if (p.system_bits == system_bits && p.concept_bits == concept_bits) {
      ++p.calls;
      return;
    }
    // The search may end at the first free slot: a slot once filled is only ever replaced, not
    // freed, until the next prepare(), so the pattern cannot lie further on.
    if (p.calls == 0) {
      p = Pattern{system_bits, concept_bits, 1};
      return;
    }
  }
  // No room near its place: the pattern there leaves for the entries.
  add_to_entries(patterns_[first]);
  // A pattern that left may come back later with a fresh count; the total stays right because
  // reading adds the entry's counter to the patterns still in the table.
  patterns_[first] = Pattern{system_bits, concept_bits, 1};
}

uint64_t SettingsMarks::calls_of(const Kind& kind, uint64_t Pattern::*bits,
                                 size_t e) const noexcept {
  if (e >= kind.entries) return 0;
  uint64_t calls = kind.calls[e];
  if (e < 64) {
    for (const Pattern& p : patterns_) calls += (p.*bits >> e) & 1 ? p.calls : 0;
  }
  return calls;
}

uint64_t SettingsMarks::system_calls(size_t e) const noexcept {
  return calls_of(system_, &Pattern::system_bits, e);
}

uint64_t SettingsMarks::concept_calls(size_t e) const noexcept {
  return calls_of(concept_, &Pattern::concept_bits, e);
}

void SettingsMarks::add(const SettingsMarks& other) noexcept {
  // Reading through system_calls() takes in the patterns `other` still holds; the patterns of
  // these marks stay where they are.
  for (size_t e = 0; e < system_.entries; ++e) system_.calls[e] += other.system_calls(e);
  for (size_t e = 0; e < concept_.entries; ++e) concept_.calls[e] += other.concept_calls(e);
}

void mark_settings_into(SettingsMarks* marks) noexcept {
  ThreadMarking& t = t_marking;
  // The old marks must get the bits before these are cleared. Clearing matters even when none were
  // bound, since look-ups set bits regardless and the new marks would count them.
  if (t.marks != nullptr) t.marks->count_call(t.system_bits, t.concept_bits);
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
  // Keeps at least half the slots free, which lets probing end. The first 4 entries fit in 8 slots
  // with shift 61 (64 - 3 bits); the fifth needs 10, so the table grows to 16 slots with shift 60.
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
    // The hash comes from the words in the slot itself, so the entries need not be read again.
    if (s.entry != kEmpty) place(bigger, s);
  }
  table = std::move(bigger);
}

template <typename Slot>
void SettingsStore::place(Table<Slot>& table, const Slot& slot) noexcept {
  const size_t mask = table.mask;
  // A table without slots has shift 64, which is no valid shift for a 64-bit hash: make_room()
  // must have run before. Duplicates are not looked for here; the callers have ruled them out.
  size_t i = static_cast<size_t>(hash_of_slot(slot) >> table.shift);
  while (table.slots[i].entry != kEmpty) i = (i + 1) & mask;
  table.slots[i] = slot;
}

// ---------------------------------------------------------------------------
// Adding: the table is made larger first and the entry added last, so that
// a failure leaves the store as it was.

template <typename Entry, typename Slot>
void SettingsStore::add_entry(std::vector<Entry>& entries, Table<Slot>& table, Entry entry,
                              const Slot& slot, std::string_view value) {
  make_room(table, entries.size() + 1);
  const size_t values_before = values_.size();
  values_.append(value);
  try {
    entries.push_back(std::move(entry));
  } catch (...) {
    // Shrinking a string does not allocate, so undoing the append cannot fail in turn. A table
    // already enlarged may stay so, as it holds the same entries.
    values_.resize(values_before);
    throw;
  }
  place(table, slot);
}

// An entry's bit for the marks.
constexpr uint64_t bit_of(uint64_t e) noexcept { return e < 64 ? uint64_t{1} << e : 0; }

SettingsStore::Added SettingsStore::add_system(std::string_view key, std::string_view value) {
  // Uses the slot search directly and not find_system(), so that adding a setting marks nothing.
  if (const SystemSlot* s = system_slot(key)) return {false, system_[s->entry].key};
  System entry{std::string(key), upper_form(key), std::string(value)};
  const uint64_t e = system_.size();
  // The slot is built before the entry is moved away, since it reads the entry's form, and before
  // the value is appended, since values_.size() is then the offset where the value will start.
  const SystemSlot slot{folded_words_of(Text{entry.form.data(), entry.form.size()}),
                        values_.size(), value.size(), bit_of(e), e};
  add_entry(system_, system_table_, std::move(entry), slot, value);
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
                         values_.size(), value.size(), bit_of(e), e};
  add_entry(concept_, concept_table_, std::move(entry), slot, value);
  return {true, {}};
}

void SettingsStore::clear() noexcept {
  system_.clear();
  concept_.clear();
  // Back to no slots and shift 64; the next add builds a table of 8 slots again.
  system_table_ = {};
  concept_table_ = {};
  values_.clear();
  trace_switches_on_ = false;
}

// ---------------------------------------------------------------------------
// Looking up

const std::string* SettingsStore::find_system(std::string_view key) const noexcept {
  // Gives the value as it was set: the trace switches answered as on have no effect here.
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
  // Only a find is marked; a look-up that matches nothing leaves the thread's bits alone.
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

}  // namespace dravo::refhost
