#include "refhost/settings_store.h"

#include <algorithm>

#include "common/code_text.h"

namespace dravo::refhost {
namespace {

// Orders keys as they match: trailing blanks dropped, ASCII case folded.
int compare_key(std::string_view a, std::string_view b) noexcept {
  a = clip(a);
  b = clip(b);
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const auto ca = static_cast<unsigned char>(ascii_upper(a[i]));
    const auto cb = static_cast<unsigned char>(ascii_upper(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Orders concept codes as they match: trailing blanks dropped, case kept.
int compare_code(std::string_view a, std::string_view b) noexcept {
  const int c = clip(a).compare(clip(b));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_concept(std::string_view code_a, std::string_view name_a,
                    std::string_view code_b, std::string_view name_b) noexcept {
  const int c = compare_code(code_a, code_b);
  return c != 0 ? c : compare_key(name_a, name_b);
}

}  // namespace

SettingsStore::Added SettingsStore::add_system(std::string_view key, std::string_view value) {
  auto at = std::lower_bound(system_.begin(), system_.end(), key,
                             [](const System& s, std::string_view k) {
                               return compare_key(s.key, k) < 0;
                             });
  if (at != system_.end() && compare_key(at->key, key) == 0) return {false, at->key};
  system_.insert(at, System{std::string(key), std::string(value)});
  return {true, {}};
}

SettingsStore::Added SettingsStore::add_concept(std::string_view concept_code,
                                                std::string_view name,
                                                std::string_view value) {
  auto at = std::lower_bound(concept_.begin(), concept_.end(), 0,
                             [&](const Concept& c, int) {
                               return compare_concept(c.code, c.name, concept_code, name) < 0;
                             });
  if (at != concept_.end() && compare_concept(at->code, at->name, concept_code, name) == 0) {
    return {false, at->name};
  }
  concept_.insert(at, Concept{std::string(concept_code), std::string(name), std::string(value)});
  return {true, {}};
}

const std::string* SettingsStore::find_system(std::string_view key) const noexcept {
  auto at = std::lower_bound(system_.begin(), system_.end(), key,
                             [](const System& s, std::string_view k) {
                               return compare_key(s.key, k) < 0;
                             });
  if (at == system_.end() || compare_key(at->key, key) != 0) return nullptr;
  return &at->value;
}

const std::string* SettingsStore::find_concept(std::string_view concept_code,
                                               std::string_view name) const noexcept {
  auto at = std::lower_bound(concept_.begin(), concept_.end(), 0,
                             [&](const Concept& c, int) {
                               return compare_concept(c.code, c.name, concept_code, name) < 0;
                             });
  if (at == concept_.end() || compare_concept(at->code, at->name, concept_code, name) != 0) {
    return nullptr;
  }
  return &at->value;
}

void SettingsStore::clear() noexcept {
  system_.clear();
  concept_.clear();
}

}  // namespace dravo::refhost
