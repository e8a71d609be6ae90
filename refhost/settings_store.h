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

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dravo::refhost {

class SettingsStore;

// Which entries of a settings store the calls made on one thread asked for,
// and by how many of those calls: each thread keeps its own, so that marking
// takes no lock and allocates nothing, and the host adds them up once the
// calls are done.
class SettingsMarks {
 public:
  // Room for every entry of `store`, none marked; allocates. To be done
  // before the calls, once the store is filled.
  void prepare(const SettingsStore& store);
  // The marks that follow belong to another call.
  void next_call() noexcept { ++call_; }
  // Marks entry `e` as asked for by the current call (once per call).
  void mark_system(size_t e) noexcept { mark(system_, e); }
  void mark_concept(size_t e) noexcept { mark(concept_, e); }
  // Adds the calls of `other` (prepared for the same store) to these.
  void add(const SettingsMarks& other) noexcept;

  // The calls that asked for entry `e`; 0 when none did.
  uint64_t system_calls(size_t e) const noexcept { return e < system_.size() ? system_[e].calls : 0; }
  uint64_t concept_calls(size_t e) const noexcept {
    return e < concept_.size() ? concept_[e].calls : 0;
  }

 private:
  struct Mark {
    uint64_t calls = 0;  // the calls that asked
    uint64_t last = 0;   // the last call that asked, so that it counts once
  };
  void mark(std::vector<Mark>& marks, size_t e) noexcept {
    if (e >= marks.size()) return;
    Mark& m = marks[e];
    m.calls += m.last != call_ ? 1 : 0;
    m.last = call_;
  }
  std::vector<Mark> system_;
  std::vector<Mark> concept_;
  uint64_t call_ = 1;
};

// The marks that every store's look-ups on the calling thread go to from
// now on; nullptr (the default) marks nothing.
void mark_settings_into(SettingsMarks* marks) noexcept;

class SettingsStore {
 public:
  // The outcome of adding a setting. When the new key matches one already in
  // the store, nothing is added and `existing` is the key given before: two
  // keys that answer the same look-up would leave the value to chance.
  struct Added {
    bool ok;
    std::string_view existing;
  };

  Added add_system(std::string_view key, std::string_view value);
  Added add_concept(std::string_view concept_code, std::string_view name,
                    std::string_view value);

  // The value set for the key, or nullptr when none was.
  const std::string* find_system(std::string_view key) const noexcept {
    return find_system(key.data(), key.data() + key.size());
  }
  const std::string* find_concept(std::string_view concept_code,
                                  std::string_view name) const noexcept {
    return find_concept(concept_code.data(), concept_code.data() + concept_code.size(),
                        name.data(), name.data() + name.size());
  }
  // The same for NUL-terminated texts (nullptr is the empty text), as the
  // host functions receive them: each text is read once, up to its NUL.
  const std::string* find_system(const char* key) const noexcept {
    return find_system(key, nullptr);
  }
  const std::string* find_concept(const char* concept_code, const char* name) const noexcept {
    return find_concept(concept_code, nullptr, name, nullptr);
  }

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

 private:
  // Each entry keeps the form in which it matches: keys and names without
  // trailing blanks and upper-cased, codes without trailing blanks.
  struct System {
    std::string key;
    std::string form;
    std::string value;
    uint64_t hash;
  };
  struct Concept {
    std::string code;
    std::string code_form;
    std::string name;
    std::string name_form;
    std::string value;
    uint64_t hash;
  };
  // Hash tables of indices into the entries (open addressing, -1 empty), of
  // a power-of-two size at least twice the entries: a look-up hashes the
  // asked key once and mostly compares one entry.
  // Puts the newest entry in `slot` (the empty slot its probe ended on), or
  // grows the table and puts every entry afresh.
  template <typename Entry>
  static void add_to_table(const std::vector<Entry>& entries, std::vector<int32_t>& table,
                           size_t slot);
  // A text ends at `end`, or at its NUL when `end` is nullptr.
  const std::string* find_system(const char* key, const char* end) const noexcept;
  const std::string* find_concept(const char* concept_code, const char* code_end,
                                  const char* name, const char* name_end) const noexcept;
  // The slots for an asked key, or code and name, as read for matching.
  template <typename Key>
  size_t system_slot(const Key& key) const noexcept;
  template <typename Code, typename Key>
  size_t concept_slot(const Code& code, const Key& name) const noexcept;

  std::vector<System> system_;
  std::vector<int32_t> system_table_;
  std::vector<Concept> concept_;
  std::vector<int32_t> concept_table_;
  bool trace_switches_on_ = false;
};

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_SETTINGS_STORE_H_
