#include "refhost/settings_store.h"

#include "common/code_text.h"

namespace dravo::refhost {
namespace {

constexpr uint64_t kFnvBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Hashes that agree with the matching rules: keys and names clipped of
// trailing blanks and ASCII upper-cased, codes clipped only.
uint64_t hash_key(std::string_view key) noexcept {
  uint64_t h = kFnvBasis;
  for (char c : clip(key)) h = (h ^ static_cast<unsigned char>(ascii_upper(c))) * kFnvPrime;
  return h;
}

uint64_t hash_code(std::string_view code) noexcept {
  uint64_t h = kFnvBasis;
  for (char c : clip(code)) h = (h ^ static_cast<unsigned char>(c)) * kFnvPrime;
  return h;
}

uint64_t hash_concept(std::string_view code, std::string_view name) noexcept {
  return (hash_code(code) * 31) ^ hash_key(name);
}

bool same_concept(std::string_view code_a, std::string_view name_a, std::string_view code_b,
                  std::string_view name_b) noexcept {
  return code_equals(code_a, code_b) && code_equals_ignoring_case(name_a, name_b);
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

size_t SettingsStore::system_slot(std::string_view key, uint64_t hash) const noexcept {
  return probe(system_table_, hash, [&](int32_t e) {
    const System& s = system_[static_cast<size_t>(e)];
    return s.hash == hash && code_equals_ignoring_case(s.key, key);
  });
}

size_t SettingsStore::concept_slot(std::string_view concept_code, std::string_view name,
                                   uint64_t hash) const noexcept {
  return probe(concept_table_, hash, [&](int32_t e) {
    const Concept& c = concept_[static_cast<size_t>(e)];
    return c.hash == hash && same_concept(c.code, c.name, concept_code, name);
  });
}

SettingsStore::Added SettingsStore::add_system(std::string_view key, std::string_view value) {
  if (system_table_.empty()) system_table_.assign(8, -1);
  const uint64_t hash = hash_key(key);
  const size_t slot = system_slot(key, hash);
  if (system_table_[slot] >= 0) return {false, system_[static_cast<size_t>(system_table_[slot])].key};
  system_.push_back(System{std::string(key), std::string(value), hash});
  add_to_table(system_, system_table_, slot);
  return {true, {}};
}

SettingsStore::Added SettingsStore::add_concept(std::string_view concept_code,
                                                std::string_view name,
                                                std::string_view value) {
  if (concept_table_.empty()) concept_table_.assign(8, -1);
  const uint64_t hash = hash_concept(concept_code, name);
  const size_t slot = concept_slot(concept_code, name, hash);
  if (concept_table_[slot] >= 0) {
    return {false, concept_[static_cast<size_t>(concept_table_[slot])].name};
  }
  concept_.push_back(
      Concept{std::string(concept_code), std::string(name), std::string(value), hash});
  add_to_table(concept_, concept_table_, slot);
  return {true, {}};
}

const std::string* SettingsStore::find_system(std::string_view key) const noexcept {
  if (trace_switches_on_ && is_trace_switch_key(key)) return &kSwitchOn;
  if (system_table_.empty()) return nullptr;
  const int32_t e = system_table_[system_slot(key, hash_key(key))];
  return e < 0 ? nullptr : &system_[static_cast<size_t>(e)].value;
}

const std::string* SettingsStore::find_concept(std::string_view concept_code,
                                               std::string_view name) const noexcept {
  if (trace_switches_on_ && is_trace_switch_name(name)) return &kSwitchOn;
  if (concept_table_.empty()) return nullptr;
  const int32_t e =
      concept_table_[concept_slot(concept_code, name, hash_concept(concept_code, name))];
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
