// The catalogue of the settings the module reads: for each, how the module
// asks for it (LEERVSV with its description, type and default, or VARCPTGEN
// of which of the loan's concepts), when in a call it asks, the values it
// tells apart and what any other value does.
//
// It is the one place that says how a setting's text is read, so that a host
// can tell an operator when a value is read as something other than it
// looks ("Normal" for MSP:TpCalcInt is interest by days, not the normal
// method) and the README's settings table cannot drift from the module.
#ifndef DRAVO_REFHOST_SETTINGS_CATALOGUE_H_
#define DRAVO_REFHOST_SETTINGS_CATALOGUE_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace dravo::refhost {

enum class SettingSource { system_variable, concept_variable };

// The concept of the loan a concept variable is read for.
enum class SettingConcept { none, installment, interest };

// How the module turns the setting's text into what it uses.
enum class SettingKind {
  switch_value,     // a whole number; on when its low byte is not 0
  code,             // its first `kept` bytes, trailing blanks ignored, upper-cased
  first_character,  // its first byte, upper-cased (a blank when empty)
  periods,          // a real: the periods of the effective rate
  unused,           // read, but no step of the module uses it
};

struct SettingValue {
  std::string_view text;     // as the module compares it (upper case)
  std::string_view meaning;  // what it does
};

struct CatalogueSetting {
  std::string_view key;  // as the module asks for it
  SettingSource source;
  SettingConcept concept_of;        // for a concept variable
  std::string_view description;     // LEERVSV's description text
  std::string_view type;            // LEERVSV's type text
  std::string_view default_value;   // LEERVSV's default
  std::string_view asked_when;      // which calls ask for it
  SettingKind kind;
  size_t kept;                      // bytes of the text a code keeps
  std::span<const SettingValue> values;  // the values told apart
  std::string_view otherwise;       // what any other value does
  std::string_view governs;         // what it governs, in a few words
};

// Every setting the module reads, in the order a call first asks for them.
std::span<const CatalogueSetting> settings_catalogue() noexcept;

// The catalogued setting of that source whose key matches `key` as the
// settings store matches keys (ASCII case and trailing blanks ignored); for
// a concept variable, the first of that name. nullptr when none.
const CatalogueSetting* find_catalogued(SettingSource source, std::string_view key) noexcept;

// The concept field of the loan record that a concept variable is read
// for: "CMP.CPTO_K" or "CMP.CPTO_I".
std::string_view concept_field(SettingConcept concept_of) noexcept;

// How the module reads a setting's text.
struct SettingReading {
  // True when the module reads the text as it looks: a value the catalogue
  // lists (or any text of an unused setting), a whole number for a switch, a
  // number for the periods.
  bool as_it_looks = true;
  std::string reading;       // what the module reads: a text, or a number
  bool reading_is_text = false;
  std::string_view meaning;  // what the reading does, when the catalogue says
  std::string why;           // why that differs from how the text looks
};
SettingReading read_setting(const CatalogueSetting& setting, std::string_view text);

// True when the first byte of `text`, upper-cased, is "A": MSP:TipInt
// asking for the rate equivalent to the effective rate.
bool effective_rate(std::string_view tip_int) noexcept;

// The README's table of the settings, one row per catalogued setting, as
// Markdown lines, each ended by "\n".
std::string settings_table();

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_SETTINGS_CATALOGUE_H_
