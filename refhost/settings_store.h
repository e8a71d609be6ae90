// The host's settings: system variables read with LEERVSV and variables of
// payroll concepts read with VARCPTGEN.
//
// Keys and variable names match ignoring ASCII case and trailing blanks, so
// "MSP:DEBUG", "Msp:Debug" and "msp:debug  " are one setting. Concept codes
// match as code texts: trailing blanks ignored, case-sensitive, because the
// concept record may hold a code padded to its field ("K001      ").
//
// The store is filled before any call of the module and only read during
// calls: look-ups take no lock and allocate nothing, so every thread may look
// up at once. A value found stays where it is until the store changes.
//
// For a host that wants to see how a call reached its amounts, the store can
// answer every trace switch of the module as on ("1"), whatever was set: the
// system variables "MSP:DEBUGDRAVO" and "MSPDEBUGINT" and the concept
// variable "MSP:DEBUG" of every concept (the module reads it as "Msp:DEBUG"
// for the installment concept and "MSP:Debug" for the interest concept).
// Every other look-up answers as before. Every look-up that finds an entry
// marks it in the calling thread's marks (mark_settings_into), the trace
// switches answered as on included.
#ifndef DRAVO_REFHOST_SETTINGS_STORE_H_
#define DRAVO_REFHOST_SETTINGS_STORE_H_

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::refhost {

class SettingsStore;
class SettingsMarks;

namespace detail {

// The calling thread's marking: the bits of the entries that its look-ups
// found since its call began (ORed whether or not marks are bound), and the
// marks bound. Trivially constructed and constinit, so that a look-up
// reaches it with no guard.
struct ThreadMarking {
  uint64_t system_bits;
  uint64_t concept_bits;
  SettingsMarks* marks;
};
extern constinit thread_local ThreadMarking t_marking;

}  // namespace detail

// Which entries of a settings store the calls made on one thread asked for,
// and by how many of those calls: each thread keeps its own, so that marking
// takes no lock and allocates nothing, and the host adds them up once the
// calls are done.
//
// How a look-up marks: each of the first 64 entries of a kind has a bit,
// kept in the store's table beside the entry, and a look-up that finds one
// ORs that bit into a word of the calling thread (it does so whether or not
// marks are bound: no branch, the same instructions either way), so a call
// that asks twice for one entry, or for one entry under two spellings, sets
// one bit. At next_call(), and when they are unbound, the bound marks count
// the call that ends by its pattern of bits: the calls of a run ask for few
// different sets of entries (one for each path through the procedure and
// each pair of concepts), so a call adds one to the count of its pattern in
// a small table, and the patterns' counts go to the entries only when a
// pattern leaves the table or the counts are read.
// Entries beyond the first 64 are marked at the look-up itself, against the
// number of the call.
class SettingsMarks {
 public:
  SettingsMarks() = default;
  SettingsMarks(const SettingsMarks&) = default;
  SettingsMarks& operator=(const SettingsMarks&) = default;
  // Marks still bound on the calling thread are unbound first, so that no
  // look-up marks into them once they are gone.
  ~SettingsMarks();

  // Room for every entry of `store`, none marked; allocates. To be done
  // before the calls, once the store is filled.
  void prepare(const SettingsStore& store);
  // The marks that follow belong to another call: when these marks are the
  // calling thread's, the call that ends is counted.
  void next_call() noexcept;
  // Adds the calls of `other` (prepared for the same store, and no longer
  // bound) to these.
  void add(const SettingsMarks& other) noexcept;

  // The calls that asked for entry `e`; 0 when none did.
  uint64_t system_calls(size_t e) const noexcept;
  uint64_t concept_calls(size_t e) const noexcept;

 private:
  friend class SettingsStore;
  friend void mark_settings_into(SettingsMarks* marks) noexcept;

  // The entries of one kind: for each, the calls that asked, and for those
  // beyond the first 64 the last call that asked, so that it counts once.
  // Both have room for at least 64 entries once prepared.
  struct Kind {
    size_t entries = 0;
    std::vector<uint64_t> calls;
    std::vector<uint64_t> last;
  };
  // Entry `e`, beyond the first 64, asked for by the current call.
  void mark_late(Kind& kind, size_t e) noexcept {
    if (e >= kind.entries) return;
    kind.calls[e] += kind.last[e] != call_ ? 1 : 0;
    kind.last[e] = call_;
  }
  // The entries that calls asked for, as bits, and how many calls asked for
  // exactly those. A slot with no calls is free.
  struct Pattern {
    uint64_t system_bits;
    uint64_t concept_bits;
    uint64_t calls;
  };
  static constexpr size_t kPatterns = 128;  // a power of two
  static constexpr size_t kProbes = 8;      // slots looked at for a pattern
  // A pattern's first slot: the top 7 bits of a hash.
  static constexpr size_t slot_of(uint64_t system_bits, uint64_t concept_bits) noexcept {
    const uint64_t mixed = (concept_bits ^ std::rotl(system_bits, 29)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(mixed >> 57);
  }
  // One call that asked for the entries of these bits (next_call counts
  // one whose pattern is in its first slot itself).
  void count_call(uint64_t system_bits, uint64_t concept_bits) noexcept;
  // Adds `calls` calls to every entry of the pattern's bits.
  void add_to_entries(const Pattern& p) noexcept;
  uint64_t calls_of(const Kind& kind, uint64_t Pattern::*bits, size_t e) const noexcept;

  Kind system_;
  Kind concept_;
  std::array<Pattern, kPatterns> patterns_{};
  uint64_t call_ = 1;
};

// The marks that every store's look-ups on the calling thread go to from
// now on; nullptr (the default) marks nothing. The marks bound before count
// the call that was still going on.
void mark_settings_into(SettingsMarks* marks) noexcept;

// Inline: a host calls it before every call of the module.
inline void SettingsMarks::next_call() noexcept {
  ++call_;
  detail::ThreadMarking& t = detail::t_marking;
  if (t.marks != this) return;
  const uint64_t system_bits = t.system_bits;
  const uint64_t concept_bits = t.concept_bits;
  t.system_bits = 0;
  t.concept_bits = 0;
  Pattern& p = patterns_[slot_of(system_bits, concept_bits)];
  if (p.system_bits == system_bits && p.concept_bits == concept_bits) [[likely]] {
    ++p.calls;  // a call that asked for nothing counts for no entry
    return;
  }
  count_call(system_bits, concept_bits);
}

class SettingsStore {
 public:
  // The outcome of adding a setting. When the new key matches one already in
  // the store, nothing is added and `existing` is the key given before: two
  // keys that answer the same look-up would leave the value to chance.
  struct Added {
    bool ok;
    std::string_view existing;
  };

  // When memory runs out they throw std::bad_alloc and leave the store as
  // it was.
  Added add_system(std::string_view key, std::string_view value);
  Added add_concept(std::string_view concept_code, std::string_view name,
                    std::string_view value);

  // The value set for the key, or nullptr when none was.
  const std::string* find_system(std::string_view key) const noexcept;
  const std::string* find_concept(std::string_view concept_code,
                                  std::string_view name) const noexcept;
  // The same for NUL-terminated texts (nullptr is the empty text), as the
  // host functions receive them: each text is read once, up to its NUL.
  const std::string* find_system(const char* key) const noexcept;
  const std::string* find_concept(const char* concept_code, const char* name) const noexcept;

  // What the host functions answer: the value set, or what a trace switch
  // answers (see answer_trace_switches_on); a view whose data() is nullptr
  // when neither. The bytes stay where they are until the store changes.
  // Defined inline in refhost/settings_lookup.h, which a source that calls
  // them includes.
  inline std::string_view answer_system(const char* key) const noexcept;
  inline std::string_view answer_concept(const char* concept_code, const char* name) const noexcept;

  // Trace switches answered as on (true) or as set (false, the default).
  // clear() sets it back to false.
  void answer_trace_switches_on(bool on) noexcept { trace_switches_on_ = on; }

  void clear() noexcept;

  // The entries in the order they were added: system variables (key as
  // given, value) and concept variables (code and name as given, value).
  size_t system_count() const noexcept { return system_.size(); }
  std::string_view system_key(size_t e) const noexcept { return system_[e].key; }
  std::string_view system_value(size_t e) const noexcept { return system_[e].value; }
  size_t concept_count() const noexcept { return concept_.size(); }
  std::string_view concept_code(size_t e) const noexcept { return concept_[e].code; }
  std::string_view concept_name(size_t e) const noexcept { return concept_[e].name; }
  std::string_view concept_value(size_t e) const noexcept { return concept_[e].value; }

  // How the tables hold a text (see settings_store.cpp): its size and the
  // words that hold it; for a key or name, with each letter in lower case,
  // and beside them the case bit of each letter.
  struct Words {
    uint64_t size;
    uint64_t first;
    uint64_t last;
  };
  struct FoldedWords {
    Words words;
    uint64_t first_letters;
    uint64_t last_letters;
  };

 private:
  // Each entry keeps the form in which it matches: keys and names without
  // trailing blanks and upper-cased, codes without trailing blanks.
  struct System {
    std::string key;
    std::string form;
    std::string value;
  };
  struct Concept {
    std::string code;
    std::string code_form;
    std::string name;
    std::string name_form;
    std::string value;
  };
  // The tables: open addressing, a power of two of slots at least twice the
  // entries, each slot holding what a look-up compares (the words of the
  // entry's matching forms), where its value lies in values_, and its bit
  // for the marks, so that a look-up mostly reads one slot and nothing else.
  // An empty slot has a size that no text has.
  struct SystemSlot {
    FoldedWords key;
    uint64_t value_at;
    uint64_t value_size;
    uint64_t bit;  // 1 << entry for the first 64 entries, else 0
    uint64_t entry;
  };
  struct ConceptSlot {
    Words code;
    FoldedWords name;
    uint64_t value_at;
    uint64_t value_size;
    uint64_t bit;
    uint64_t entry;
  };
  template <typename Slot>
  struct Table {
    std::vector<Slot> slots;
    size_t mask = 0;      // the number of slots less one
    unsigned shift = 64;  // a hash's slot is its top bits: hash >> shift
  };

  template <typename Slot>
  static uint64_t hash_of_slot(const Slot& s) noexcept;
  // Room for `entries` entries (all slots placed afresh when it grows).
  template <typename Slot>
  static void make_room(Table<Slot>& table, size_t entries);
  template <typename Slot>
  static void place(Table<Slot>& table, const Slot& slot) noexcept;
  // Adds an entry, its slot and its value; on failure the store is as it
  // was.
  template <typename Entry, typename Slot>
  void add_entry(std::vector<Entry>& entries, Table<Slot>& table, Entry entry, const Slot& slot,
                 std::string_view value);
  // The slot of the entry that an asked text matches, or nullptr: for
  // NUL-terminated texts (`const char*`, nullptr the empty text) or views.
  template <typename Key>
  const SystemSlot* system_slot(Key key) const noexcept;
  template <typename Key>
  const ConceptSlot* concept_slot(Key code, Key name) const noexcept;
  // Marks the entry of a slot found as asked for by the calling thread.
  static void note(const SystemSlot& s) noexcept;
  static void note(const ConceptSlot& s) noexcept;
  std::string_view value_of(uint64_t at, uint64_t size) const noexcept {
    return {values_.data() + at, size};
  }

  std::vector<System> system_;
  std::vector<Concept> concept_;
  Table<SystemSlot> system_table_;
  Table<ConceptSlot> concept_table_;
  // Every value, one after another: the slots locate theirs by offset, so
  // that copying or moving the store leaves them right.
  std::string values_;
  bool trace_switches_on_ = false;
};

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_SETTINGS_STORE_H_
