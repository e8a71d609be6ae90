/*
 * Explains how the text of a setting is read, from one constant table that also yields the
 * Markdown table. A caller finds an entry with find_catalogued or walks settings_catalogue, then
 * passes it with the text to read_setting, which picks a reader by the entry's kind. Each reader
 * gets the value first, then checks separately whether the text looks like that value; if not, it
 * clears as_it_looks and fills in why. There is no state that changes, so calls may come in any
 * order and from several threads.
 */
#include "refhost/settings_catalogue.h"

#include <array>
#include <charconv>
#include <cmath>

#include "common/code_text.h"
#include "common/setting_number.h"
#include "common/trace_render.h"

namespace dravo::refhost {
namespace {

constexpr SettingValue kSwitchValues[] = {{"0", "off"}};
// The texts of code values must be in upper case: read_code upper-cases what it kept before
// listed_value compares the two exactly.
constexpr SettingValue kVerificaPagValues[] = {
    {"S", "check that an installment falls due in the period"}, {"N", "no check"}};
constexpr SettingValue kCuotasAtrasadasValues[] = {
    {"S", "count the overdue installments"}, {"N", "do not count them"}};
constexpr SettingValue kTpCalcIntValues[] = {{"N", "the normal interest method"},
                                             {"D", "interest by days"}};
constexpr SettingValue kTipIntValues[] = {
    {"A", "the periodic rate equivalent to the effective rate MSP:I"}, {"N", "the simple rate"}};

constexpr std::string_view kEveryCall = "every call";
constexpr std::string_view kInterestCalls =
    "calls that work out interest (CMP.CPTO_I not blank, MSP.Pag_Interes \"A\" or \"V\", and an "
    "installment due when Msp:VerificaPag asks for the check)";

using enum SettingSource;
using enum SettingKind;

// The order matters beyond the printed table: Msp:DEBUG and MSP:Debug are the same key when case
// is ignored, and a search returns the earlier entry. For code and first_character entries the
// number after the kind is the count of bytes kept, and the text after the values is the meaning
// given to a value not listed.
constexpr std::array<CatalogueSetting, 10> kCatalogue = {{
    {"MSP:DEBUGDRAVO", system_variable, SettingConcept::none, "Visualiza proceso DRAVO", "Numerica",
     "0", kEveryCall, switch_value, 0, kSwitchValues, "on", "trace switch of the whole call"},
    {"Msp:DEBUG", concept_variable, SettingConcept::installment, "", "", "", kEveryCall,
     switch_value, 0, kSwitchValues, "on", "trace switch"},
    {"Msp:VerificaPag", concept_variable, SettingConcept::installment, "", "", "", kEveryCall, code,
     4, kVerificaPagValues, "no check",
     "whether to check that an installment falls due in the period"},
    {"Msp:CuotasAtrasadas", concept_variable, SettingConcept::installment, "", "", "", kEveryCall,
     code, 4, kCuotasAtrasadasValues, "not counted",
     "whether the check counts the overdue installments"},
    {"Msp:CTTConstante", concept_variable, SettingConcept::installment, "", "", "", kEveryCall,
     unused, 4, {}, "", "read; no step uses it"},
    {"MSP:TpCalcInt", system_variable, SettingConcept::none,
     "Tipo de Calculo De Interses N-Normal , D-Dias", "Afanumerica", "N", kInterestCalls, code, 4,
     kTpCalcIntValues, "interest by days", "the interest method"},
    {"MSP:TipInt", concept_variable, SettingConcept::interest, "", "", "", kInterestCalls,
     first_character, 1, kTipIntValues, "the simple rate", "the interest rate's type"},
    {"MSP:NPer", concept_variable, SettingConcept::interest, "", "", "", kInterestCalls, periods, 0,
     {}, "", "the periods of the effective rate's equivalence"},
    {"MSP:Debug", concept_variable, SettingConcept::interest, "", "", "", kInterestCalls,
     switch_value, 0, kSwitchValues, "on", "trace switch of the interest lines"},
    {"MSPDEBUGINT", system_variable, SettingConcept::none, "Visualiza en TERBA los Intereses",
     "Numerica", "0",
     "calls under the normal interest method whose period has no interest due", switch_value, 0,
     kSwitchValues, "on", "trace switch of the interest days"},
}};

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The text without its leading and trailing blanks (the space alone, as the
// module's numbers skip only spaces).
std::string_view trim_blanks(std::string_view text) noexcept {
  // Trailing blanks go first, so a text of blanks alone is already empty when the loop starts.
  text = clip(text);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  return text.substr(i);
}

// Moves i past a run of digits and returns its length; with no digit at i it returns 0 and leaves
// i where it was.
size_t digits_at(std::string_view text, size_t& i) noexcept {
  const size_t start = i;
  while (i < text.size() && is_digit(text[i])) ++i;
  return i - start;
}

// An optional sign and digits, and nothing else but blanks around them.
bool wholly_whole(std::string_view text) noexcept {
  text = trim_blanks(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  // Needs at least one digit, so an empty text or a lone sign fails, as does "+ 5", where a blank
  // follows the sign.
  return digits_at(text, i) > 0 && i == text.size();
}

// A sign, digits with an optional fraction, an optional exponent, and
// nothing else but blanks around them.
bool wholly_real(std::string_view text) noexcept {
  text = trim_blanks(text);
  size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = digits_at(text, i);
  if (i < text.size() && text[i] == '.') {
    ++i;
    // Digits on both sides of the point are added up, so "5." and ".5" pass while "." alone fails.
    digits += digits_at(text, i);
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    // Once an exponent letter is seen, digits must follow: "1e" and "1e+" fail.
    if (digits_at(text, i) == 0) return false;
  }
  return i == text.size();
}

// True when the number's digits are not all zero: a text the module reads
// as 0 only because it is beyond the range of a real.
bool nonzero_digits(std::string_view text) noexcept {
  for (char c : text) {
    // The exponent's digits do not count: "0e5" is a true zero, while "1e-400" has a 1 before the
    // exponent.
    if (c == 'e' || c == 'E') break;
    if (c >= '1' && c <= '9') return true;
  }
  return false;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_upper(c);
  return out;
}

std::string rendered(double value) {
  char text[kRealTextMax];
  return std::string(text, render_real(value, text));
}

// "\"S\" (check ...) or \"N\" (no check)".
std::string listed(const CatalogueSetting& s) {
  std::string out;
  for (size_t i = 0; i < s.values.size(); ++i) {
    // Two values are joined by " and " alone; with three, a comma would follow the first.
    if (i > 0) out += i + 1 == s.values.size() ? " and " : ", ";
    out += '"';
    out += s.values[i].text;
    out += "\" (";
    out += s.values[i].meaning;
    out += ')';
  }
  return out;
}

const SettingValue* listed_value(const CatalogueSetting& s, std::string_view reading) noexcept {
  for (const SettingValue& v : s.values) {
    if (v.text == reading) return &v;
  }
  return nullptr;
}

SettingReading read_switch(std::string_view text) {
  SettingReading r;
  // The number shown and the on/off state are worked out separately, since they can disagree:
  // "256" is shown as 256 but is off, its low byte being 0.
  const int32_t number = parse_whole(text);
  const bool on = parse_switch(text) != 0;
  r.reading = std::to_string(number);
  r.meaning = on ? "on" : "off";
  // Tested first, so a text that is not wholly a number gets this reason even if its low byte is 0
  // too.
  if (!wholly_whole(text)) {
    r.as_it_looks = false;
    r.why = "a switch is the whole number its text begins with";
  } else if (number != 0 && !on) {
    r.as_it_looks = false;
    r.why = "a switch keeps only the low byte of its number";
  }
  return r;
}

SettingReading read_code(const CatalogueSetting& s, std::string_view text) {
  SettingReading r;
  // The cut comes before the trailing blanks are dropped. With 4 bytes kept, "N   x" becomes "N
  // " and then "N", which is a listed value.
  std::string_view kept = text.substr(0, std::min(text.size(), s.kept));
  if (s.kind == first_character && kept.empty()) kept = " ";
  r.reading = upper(clip(kept));
  r.reading_is_text = true;
  if (const SettingValue* v = listed_value(s, r.reading)) {
    r.meaning = v->meaning;
    // Measured without trailing blanks, so padding alone is not reported, but "Anual" for
    // MSP:TipInt is: it is read as "A" and four characters are ignored. A difference in case alone
    // is not reported either.
    if (clip(text).size() > s.kept) {
      r.as_it_looks = false;
      r.why = s.kept == 1 ? std::string("the module keeps only its first character")
                          : "the module keeps only its first " + std::to_string(s.kept) +
                                " characters";
    }
    return r;
  }
  // Reached by a value not listed: "si" for Msp:VerificaPag is read as "SI", which is not "S", and
  // so means no check.
  r.meaning = s.otherwise;
  r.as_it_looks = false;
  r.why = "the module tells apart " + listed(s);
  return r;
}

SettingReading read_periods(std::string_view text) {
  SettingReading r;
  const double value = parse_real(text);
  r.reading = rendered(value);
  if (!wholly_real(text)) {
    r.as_it_looks = false;
    // A zero is questioned only if the text has a nonzero digit before its exponent; "0.0" is
    // taken as it looks. The meaning stays empty for periods.
    r.why = "the periods are the number the text begins with";
  } else if (value == 0 && nonzero_digits(text)) {
    r.as_it_looks = false;
    r.why = "the number is beyond the range of a real";
  }
  return r;
}

// The text of a Markdown cell for the values of a setting.
std::string values_cell(const CatalogueSetting& s) {
  // The kinds handled before the loop have fixed wording; code and first_character entries are
  // written from their listed values.
  if (s.kind == unused) return "any: no step uses it";
  if (s.kind == periods) {
    return "a real: the periods of the equivalence; with `MSP:TipInt` `\"A\"`, one not above 0 "
           "is taken as 2";
  }
  if (s.kind == switch_value) return "`\"0\"`: off; any other: on, unless its low byte is 0 (`\"256\"` is off)";
  std::string out;
  for (const SettingValue& v : s.values) {
    out += "`\"";
    out += v.text;
    out += "\"`: ";
    out += v.meaning;
    out += "; ";
  }
  // Each listed value ends in "; ", so this part follows directly. MSP:TpCalcInt ends with "D" as
  // interest by days, then any other as interest by days.
  out += "any other: ";
  out += s.otherwise;
  return out;
}

std::string_view reading_cell(const CatalogueSetting& s) {
  switch (s.kind) {
    case switch_value: return "a whole number; on when its low byte is not 0";
    // The 4 is written out here and not taken from kept, so a code entry that keeps another length
    // needs this text changed too.
    case code: return "its first 4 characters, upper-cased";
    case first_character: return "its first character, upper-cased";
    case periods: return "a real";
    case unused: return "its first 4 characters";
  }
  return "";
}

}  // namespace

// The span and the pointers from find_catalogued refer to the static table, so they stay valid for
// the whole run.
std::span<const CatalogueSetting> settings_catalogue() noexcept { return kCatalogue; }

const CatalogueSetting* find_catalogued(SettingSource source, std::string_view key) noexcept {
  for (const CatalogueSetting& s : kCatalogue) {
    // The source must match as well as the key. As a search for MSP:Debug yields the installment
    // entry, a caller that wants the interest one has to walk the catalogue and check concept_of.
    if (s.source == source && code_equals_ignoring_case(s.key, key)) return &s;
  }
  return nullptr;
}

std::string_view concept_field(SettingConcept concept_of) noexcept {
  switch (concept_of) {
    case SettingConcept::installment: return "CMP.CPTO_K";
    case SettingConcept::interest: return "CMP.CPTO_I";
    case SettingConcept::none: return "";
  }
  return "";
}

SettingReading read_setting(const CatalogueSetting& setting, std::string_view text) {
  switch (setting.kind) {
    case switch_value: return read_switch(text);
    case code:
    case first_character: return read_code(setting, text);
    case periods: return read_periods(text);
    case unused: break;
  }
  SettingReading r;
  // An unused setting's text is returned whole and uncut, with as_it_looks left true and no
  // meaning.
  r.reading = std::string(text);
  r.reading_is_text = true;
  return r;
}

bool effective_rate(std::string_view tip_int) noexcept {
  // The empty test must come first, as front() needs a character. Leading blanks are not skipped:
  // "anual" gives true, " A" gives false.
  return !tip_int.empty() && ascii_upper(tip_int.front()) == 'A';
}

std::string settings_table() {
  std::string out =
      "| key | read with | for | what it governs | read as | values the module tells apart |\n"
      "|---|---|---|---|---|---|\n";
  for (const CatalogueSetting& s : kCatalogue) {
    out += "| `";
    out += s.key;
    out += "` | ";
    // Both branches must write exactly the second and third cells, or the row no longer fits the
    // six-column header. A system variable belongs to no concept, so its third cell is a dash.
    // Cells are written unescaped, so a catalogue text must not contain a vertical bar.
    if (s.source == system_variable) {
      out += "`LEERVSV`, `\"";
      out += s.type;
      out += "\"`, default `\"";
      out += s.default_value;
      out += "\"` | – | ";
    } else {
      out += "`VARCPTGEN` | ";
      out += s.concept_of == SettingConcept::installment ? "installment concept"
                                                         : "interest concept";
      out += " | ";
    }
    out += s.governs;
    out += " | ";
    out += reading_cell(s);
    out += " | ";
    out += values_cell(s);
    out += " |\n";
  }
  return out;
}

}  // namespace dravo::refhost
