// The look-ups of a settings store, inline: the host functions LEERVSV and
// VARCPTGEN answer from them at every call of the module, so they are
// compiled into those functions. For the reference host's own sources
// (reference_host.cpp, settings_store.cpp) and their tests; hosts use
// settings_store.h.
#ifndef DRAVO_REFHOST_SETTINGS_LOOKUP_H_
#define DRAVO_REFHOST_SETTINGS_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "common/code_text.h"
#include "refhost/settings_store.h"

namespace dravo::refhost {
namespace lookup {

using Words = SettingsStore::Words;
using FoldedWords = SettingsStore::FoldedWords;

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
inline uint64_t load_word(const char* p) noexcept {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The n bytes at p in a word filled with zeros, read with loads that stay
// within them: two halves of 4 bytes that overlap, or the first, middle and
// last bytes.
inline uint64_t load_short(const char* p, size_t n) noexcept {  // n < 8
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

inline constexpr uint64_t kEachByte = 0x0101010101010101ull;
inline constexpr uint64_t kCaseBits = 0x20 * kEachByte;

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

// Whether asked words are those of a stored text.
[[gnu::always_inline]] inline bool same(const Words& a, const Words& b) noexcept {
  return ((a.size ^ b.size) | (a.first ^ b.first) | (a.last ^ b.last)) == 0;
}
[[gnu::always_inline]] inline bool same(const Words& a, const FoldedWords& b) noexcept {
  return ((a.size ^ b.words.size) | ((a.first | b.first_letters) ^ b.words.first) |
          ((a.last | b.last_letters) ^ b.words.last)) == 0;
}

// Whether the words between the first and the last of an asked key or name
// of more than 16 bytes are those of `form`, the stored one in upper case;
// the same for a code, compared as it is.
bool middle_matches(const char* asked, const std::string& form) noexcept;
bool middle_same(const char* asked, const std::string& form) noexcept;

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
inline constexpr uint64_t kEmpty = std::numeric_limits<uint64_t>::max();

using detail::t_marking;

// What a trace switch answers when the store answers them all as on, and
// whether an asked key or name is one of the switches.
inline constexpr std::string_view kSwitchOn = "1";
bool is_trace_switch_key(const char* key) noexcept;
bool is_trace_switch_name(const char* name) noexcept;

}  // namespace lookup

template <typename Key>
[[gnu::always_inline]] inline const SettingsStore::SystemSlot* SettingsStore::system_slot(
    Key key) const noexcept {
  using namespace lookup;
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
[[gnu::always_inline]] inline const SettingsStore::ConceptSlot* SettingsStore::concept_slot(
    Key code, Key name) const noexcept {
  using namespace lookup;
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
// Looking up: an entry found is marked (see SettingsMarks).

inline void SettingsStore::note(const SystemSlot& s) noexcept {
  if (s.bit != 0) [[likely]] {
    lookup::t_marking.system_bits |= s.bit;
  } else if (SettingsMarks* m = lookup::t_marking.marks) {
    m->mark_late(m->system_, s.entry);
  }
}

inline void SettingsStore::note(const ConceptSlot& s) noexcept {
  if (s.bit != 0) [[likely]] {
    lookup::t_marking.concept_bits |= s.bit;
  } else if (SettingsMarks* m = lookup::t_marking.marks) {
    m->mark_late(m->concept_, s.entry);
  }
}

[[gnu::always_inline]] inline std::string_view SettingsStore::answer_system(
    const char* key) const noexcept {
  const SystemSlot* s = system_slot(key);
  if (s != nullptr) note(*s);
  if (trace_switches_on_) [[unlikely]] {
    if (lookup::is_trace_switch_key(key)) return lookup::kSwitchOn;
  }
  return s == nullptr ? std::string_view() : value_of(s->value_at, s->value_size);
}

[[gnu::always_inline]] inline std::string_view SettingsStore::answer_concept(
    const char* concept_code, const char* name) const noexcept {
  const ConceptSlot* s = concept_slot(concept_code, name);
  if (s != nullptr) note(*s);
  if (trace_switches_on_) [[unlikely]] {
    if (lookup::is_trace_switch_name(name)) return lookup::kSwitchOn;
  }
  return s == nullptr ? std::string_view() : value_of(s->value_at, s->value_size);
}

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_SETTINGS_LOOKUP_H_
