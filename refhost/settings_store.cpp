#include "refhost/settings_store.h"

#include <cstring>

#include "common/code_text.h"

namespace dravo::refhost {
namespace {

// Keys, names and codes are read a word of 8 bytes at a time: hashed and
// compared in their matching form, keys and names ASCII upper-cased, codes as
// they are, all without trailing blanks. A text of 8 bytes or more is read as
// its whole words and a last word that ends with it (overlapping the one
// before); a shorter one as one word filled with zeros.
uint64_t load_word(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Read with loads that stay within the text's n bytes: two halves of 4
// bytes that overlap, or the first, middle and last bytes.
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

// Each byte 'a' to 'z' of the word made 'A' to 'Z'; every other byte kept.
constexpr uint64_t upper_word(uint64_t w) noexcept {
  constexpr uint64_t kEach = 0x0101010101010101ull;
  const uint64_t low7 = w & (0x7F * kEach);
  const uint64_t from_a = low7 + (0x80 - 'a') * kEach;      // high bit: at least 'a'
  const uint64_t past_z = low7 + (0x80 - 'z' - 1) * kEach;  // high bit: beyond 'z'
  const uint64_t lower = from_a & ~past_z & ~w & (0x80 * kEach);
  return w ^ (lower >> 2);
}

uint64_t mix(uint64_t h) noexcept {
  h ^= h >> 31;
  h *= 0x7FB5D329728EA185ull;
  return h ^ (h >> 27);
}

template <bool kUpper>
uint64_t form_word(uint64_t w) noexcept {
  return kUpper ? upper_word(w) : w;
}

// A key, name or code as asked: its bytes up to `end`, or up to its NUL when
// `end` is nullptr (a null text is empty), without trailing blanks.
//
// Its first word and its last (overlapping the first when the text is
// shorter than 16 bytes; one word filled with zeros when it is shorter than
// 8) are taken once, in matching form: the tables are keyed by them and the
// length, and they are compared first. Texts that share all three are rare
// and are told apart by the words between, which are read only then.
template <bool kUpper>
struct Asked {
  const char* text;
  size_t size = 0;
  uint64_t first = 0;
  uint64_t last = 0;

  Asked(const char* p, const char* end) noexcept : text(p) {
    size_t n = 0;
    if (p != nullptr) {
      if (end == nullptr) {
        n = std::strlen(p);
      } else {
        n = static_cast<size_t>(end - p);
      }
    }
    while (n > 0 && p[n - 1] == ' ') --n;
    size = n;
    if (n < 8) {
      first = form_word<kUpper>(load_short(p, n));
    } else {
      first = form_word<kUpper>(load_word(p));
      last = form_word<kUpper>(load_word(p + n - 8));
    }
  }
  explicit Asked(std::string_view v) noexcept : Asked(v.data(), v.data() + v.size()) {}

  // Not yet mixed: see hash_system and hash_concept.
  uint64_t key() const noexcept {
    return (first * 0x9E3779B97F4A7C15ull + size) ^ (last * 0xC2B2AE3D27D4EB4Full);
  }

  std::string_view given() const noexcept { return {text, size}; }
  // `form`: a stored text in its matching form.
  bool matches(const std::string& form) const noexcept {
    if (form.size() != size) return false;
    const char* f = form.data();
    if (size < 8) return load_short(f, size) == first;
    if (load_word(f) != first || load_word(f + size - 8) != last) return false;
    for (size_t i = 8; i + 8 < size; i += 8) {
      if (load_word(f + i) != form_word<kUpper>(load_word(text + i))) return false;
    }
    return true;
  }
};

using AskedKey = Asked<true>;
using AskedCode = Asked<false>;

// The hashes that the tables are keyed by, each mixed once.
uint64_t hash_system(const AskedKey& key) noexcept { return mix(key.key()); }

uint64_t hash_concept(const AskedCode& code, const AskedKey& name) noexcept {
  return mix(code.key() * 31 + name.key());
}

std::string upper_form(std::string_view text) {
  std::string form(clip(text));
  for (char& c : form) c = ascii_upper(c);
  return form;
}

// The slot of the entry matching `hash` and `same`, or of the empty slot
// where it would go.
template <typename Same>
size_t probe(const std::vector<int32_t>& table, uint64_t hash, Same same) noexcept {
  const size_t mask = table.size() - 1;
  size_t i = static_cast<size_t>(hash) & mask;
  while (table[i] >= 0 && !same(table[i])) i = (i + 1) & mask;
  return i;
}

// The calling thread's marks of the entries its look-ups found.
thread_local SettingsMarks* t_marks = nullptr;

inline void note_asked_system(size_t e) noexcept {
  if (SettingsMarks* m = t_marks) m->mark_system(e);
}
inline void note_asked_concept(size_t e) noexcept {
  if (SettingsMarks* m = t_marks) m->mark_concept(e);
}

// What a trace switch answers when the store answers them all as on.
const std::string kSwitchOn = "1";

bool is_trace_switch_key(std::string_view key) noexcept {
  return code_equals_ignoring_case(key, "MSP:DEBUGDRAVO") ||
         code_equals_ignoring_case(key, "MSPDEBUGINT");
}

bool is_trace_switch_name(std::string_view name) noexcept {
  return code_equals_ignoring_case(name, "MSP:DEBUG");
}

}  // namespace

void mark_settings_into(SettingsMarks* marks) noexcept { t_marks = marks; }

void SettingsMarks::prepare(const SettingsStore& store) {
  system_.assign(store.system_count(), Mark{});
  concept_.assign(store.concept_count(), Mark{});
  call_ = 1;
}

void SettingsMarks::add(const SettingsMarks& other) noexcept {
  for (size_t e = 0; e < system_.size() && e < other.system_.size(); ++e) {
    system_[e].calls += other.system_[e].calls;
  }
  for (size_t e = 0; e < concept_.size() && e < other.concept_.size(); ++e) {
    concept_[e].calls += other.concept_[e].calls;
  }
}

template <typename Entry>
void SettingsStore::add_to_table(const std::vector<Entry>& entries, std::vector<int32_t>& table,
                                 size_t slot) {
  if (table.size() >= entries.size() * 2) {
    table[slot] = static_cast<int32_t>(entries.size() - 1);
    return;
  }
  size_t size = 8;
  while (size < entries.size() * 2) size *= 2;
  table.assign(size, -1);
  for (size_t e = 0; e < entries.size(); ++e) {
    size_t i = static_cast<size_t>(entries[e].hash) & (size - 1);
    while (table[i] >= 0) i = (i + 1) & (size - 1);
    table[i] = static_cast<int32_t>(e);
  }
}

template <typename Key>
size_t SettingsStore::system_slot(const Key& key) const noexcept {
  const uint64_t hash = hash_system(key);
  return probe(system_table_, hash, [&](int32_t e) {
    const System& s = system_[static_cast<size_t>(e)];
    return s.hash == hash && key.matches(s.form);
  });
}

template <typename Code, typename Key>
size_t SettingsStore::concept_slot(const Code& code, const Key& name) const noexcept {
  const uint64_t hash = hash_concept(code, name);
  return probe(concept_table_, hash, [&](int32_t e) {
    const Concept& c = concept_[static_cast<size_t>(e)];
    return c.hash == hash && code.matches(c.code_form) && name.matches(c.name_form);
  });
}

SettingsStore::Added SettingsStore::add_system(std::string_view key, std::string_view value) {
  if (system_table_.empty()) system_table_.assign(8, -1);
  const AskedKey asked(key);
  const size_t slot = system_slot(asked);
  if (system_table_[slot] >= 0) return {false, system_[static_cast<size_t>(system_table_[slot])].key};
  system_.push_back(
      System{std::string(key), upper_form(key), std::string(value), hash_system(asked)});
  add_to_table(system_, system_table_, slot);
  return {true, {}};
}

SettingsStore::Added SettingsStore::add_concept(std::string_view concept_code,
                                                std::string_view name,
                                                std::string_view value) {
  if (concept_table_.empty()) concept_table_.assign(8, -1);
  const AskedCode code(concept_code);
  const AskedKey asked(name);
  const size_t slot = concept_slot(code, asked);
  if (concept_table_[slot] >= 0) {
    return {false, concept_[static_cast<size_t>(concept_table_[slot])].name};
  }
  concept_.push_back(Concept{std::string(concept_code), std::string(clip(concept_code)),
                             std::string(name), upper_form(name), std::string(value),
                             hash_concept(code, asked)});
  add_to_table(concept_, concept_table_, slot);
  return {true, {}};
}

const std::string* SettingsStore::find_system(const char* key, const char* end) const noexcept {
  const AskedKey asked(key, end);
  const int32_t e = system_table_.empty() ? -1 : system_table_[system_slot(asked)];
  if (e >= 0) note_asked_system(static_cast<size_t>(e));
  if (trace_switches_on_ && is_trace_switch_key(asked.given())) return &kSwitchOn;
  return e < 0 ? nullptr : &system_[static_cast<size_t>(e)].value;
}

const std::string* SettingsStore::find_concept(const char* concept_code, const char* code_end,
                                               const char* name,
                                               const char* name_end) const noexcept {
  const AskedKey asked(name, name_end);
  int32_t e = -1;
  if (!concept_table_.empty()) {
    const AskedCode code(concept_code, code_end);
    e = concept_table_[concept_slot(code, asked)];
  }
  if (e >= 0) note_asked_concept(static_cast<size_t>(e));
  if (trace_switches_on_ && is_trace_switch_name(asked.given())) return &kSwitchOn;
  return e < 0 ? nullptr : &concept_[static_cast<size_t>(e)].value;
}

void SettingsStore::clear() noexcept {
  system_.clear();
  system_table_.clear();
  concept_.clear();
  concept_table_.clear();
  trace_switches_on_ = false;
}

}  // namespace dravo::refhost
