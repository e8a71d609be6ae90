/*
 * Turns a run's settings, and the record of which of them the calls asked for, into warning texts
 * for settings that had no effect or were read differently from how they look. run_warnings first
 * gathers the concept codes that the loans name, then goes through the system variables, the
 * concept variables and last the concept records, and the warnings come out in that order. A
 * setting found in the catalogue goes on to value_warning, any other to unknown_setting, which may
 * suggest a near name through closest. The marks must come from calls already made with the same
 * store, as both are read by the same entry number. Concept codes are held as views into the run's
 * records, so the run must stay unchanged meanwhile.
 */
#include "runner/settings_warnings.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "common/code_text.h"
#include "common/setting_number.h"
#include "refhost/settings_catalogue.h"
#include "runner/output.h"

namespace dravo::runner {
namespace {

using refhost::CatalogueSetting;
using refhost::SettingConcept;
using refhost::SettingSource;

// Put through the JSON string writer, so that quotes and control characters in a user's text are
// escaped and cannot break up the message.
std::string quoted(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

// The loans a warning touches (each loan is one call).
std::string calls_of(uint64_t calls, bool one_loan) {
  // With one loan in scope the count says nothing new, so it is left out. Otherwise 1 gives " (1
  // loan)" and 3 gives " (3 loans)".
  if (one_loan) return "";
  return " (" + std::to_string(calls) + (calls == 1 ? " loan)" : " loans)");
}

// A negative loan.cmp means that the loan has no record of its own and uses the run's; 0 and above
// is an index into run.loan_cmps.
const CmpRecord& cmp_of(const Run& run, const Loan& loan) {
  return loan.cmp >= 0 ? run.loan_cmps[static_cast<size_t>(loan.cmp)] : run.cmp;
}

struct Codes {
  std::string_view k, i, a;  // clipped
};

// The fields are read at their fixed offsets and clipped at once, so that later comparisons all
// work on the same form. The views point into cmp, which has to outlive them.
Codes codes_of(const CmpRecord& cmp) {
  return {clip(field_text(cmp.data() + DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE)),
          clip(field_text(cmp.data() + DRAVO_CMP_CPTO_I, DRAVO_CMP_CPTO_I_SIZE)),
          clip(field_text(cmp.data() + DRAVO_CMP_CPTO_A, DRAVO_CMP_CPTO_A_SIZE))};
}

// The concept codes that the loans in scope name, by the field that names
// them.
struct NamedCodes {
  // `any` holds the codes of all three fields. A charge code (CPTO_A) is found only there, since
  // no role stands for it.
  std::unordered_set<std::string_view> installment, interest, any;
  std::vector<std::string_view> in_order;  // `any` in the order first named

  void add(const Codes& c) {
    if (!c.k.empty()) installment.insert(c.k);
    if (!c.i.empty()) interest.insert(c.i);
    for (std::string_view code : {c.k, c.i, c.a}) {
      // insert reports true only for a code not seen before, so in_order has no duplicates. Adding
      // K001, I001 and an empty code, then K001 again, leaves K001, I001.
      if (!code.empty() && any.insert(code).second) in_order.push_back(code);
    }
  }
  // The stored codes are already clipped, so the given one must be clipped too or the same code
  // could be missed.
  bool names(std::string_view code) const { return any.count(clip(code)) > 0; }
  // The narrower question: whether a loan names the code in the very field this role belongs to.
  // Role none has no field and gives false.
  bool names(SettingConcept role, std::string_view code) const {
    switch (role) {
      case SettingConcept::installment: return installment.count(clip(code)) > 0;
      case SettingConcept::interest: return interest.count(clip(code)) > 0;
      case SettingConcept::none: break;
    }
    return false;
  }
};

std::vector<std::string_view> catalogued_keys(SettingSource source) {
  std::vector<std::string_view> keys;
  for (const CatalogueSetting& s : refhost::settings_catalogue()) {
    if (s.source == source) keys.push_back(s.key);
  }
  return keys;
}

// Every role other than installment reads as interest, so callers pass the role of a concept
// variable and not none.
std::string_view role_name(SettingConcept role) {
  return role == SettingConcept::installment ? "installment" : "interest";
}

// Why no call asked for a setting the catalogue does not hold under that
// name and source, and what to do.
std::string unknown_setting(SettingSource source, std::string_view key) {
  const bool system = source == SettingSource::system_variable;
  const SettingSource other =
      system ? SettingSource::concept_variable : SettingSource::system_variable;
  // The other source is tried first: a known key under the wrong heading gets the exact advice
  // where to move it, and only a key unknown to both is compared with similar names.
  if (const CatalogueSetting* s = refhost::find_catalogued(other, key)) {
    return system ? "the module reads " + std::string(s->key) + " as a variable of a loan's " +
                        std::string(role_name(s->concept_of)) + " concept (" +
                        std::string(refhost::concept_field(s->concept_of)) +
                        "): give it under concept_variables"
                  : "the module reads " + std::string(s->key) +
                        " as a system variable: give it under system_variables";
  }
  std::string out = system ? "the module reads no system variable of that name"
                           : "the module reads no concept variable of that name";
  // Only names of the source in use are suggested, with letter case ignored.
  const std::string_view near = closest(key, catalogued_keys(source), true);
  if (!near.empty()) out += "; did you mean " + quoted(near) + "?";
  return out;
}

// A warning about a value the calls read.
std::string value_warning(const CatalogueSetting& s, std::string_view value,
                          const refhost::SettingsStore& store, std::string_view code) {
  // An empty result means that the value needs no warning. `code` is the concept whose MSP:TipInt
  // may matter; system variables pass an empty one.
  refhost::SettingReading r = refhost::read_setting(s, value);
  // This comes before the as_it_looks exit because the fault depends on a second setting: "0" can
  // read plainly as 0 and still be replaced by 2 when MSP:TipInt makes the rate effective.
  if (s.kind == refhost::SettingKind::periods) {
    const std::string* tip_int = store.find_concept(code, "MSP:TipInt");
    // Written as not above 0 rather than as 0 or less, so that a value which is no number at all
    // would be caught as well.
    if (tip_int != nullptr && refhost::effective_rate(*tip_int) && !(parse_real(value) > 0)) {
      return quoted(value) +
             " is read as 2 periods: with MSP:TipInt \"A\" the module takes 2 for periods not "
             "above 0 (" + quoted(value) + " reads as " + r.reading + ")";
    }
  }
  if (r.as_it_looks) return "";
  std::string out = quoted(value) + " is read as " +
                    (r.reading_is_text ? quoted(r.reading) : r.reading);
  if (!r.meaning.empty()) out += ", " + std::string(r.meaning);
  out += ": " + r.why;
  return out;
}

// Two codes of one concept record that the row's 4-character code makes
// equal.
std::string collision_of(const Codes& c) {
  struct Field {
    std::string_view name, code;
  };
  const Field fields[] = {{"CPTO_K", c.k}, {"CPTO_I", c.i}, {"CPTO_A", c.a}};
  // The code as it ends up in a row: cut to the row's length, then clipped again because the cut
  // can create a new end. With 4 characters kept, "K0010" and "K0011" both become "K001".
  auto row_code = [](std::string_view code) {
    return clip(code.substr(0, std::min<size_t>(code.size(), DRAVO_TAB_N_Cpto_MAX)));
  };
  std::string out;
  for (size_t x = 0; x < 3; ++x) {
    for (size_t y = x + 1; y < 3; ++y) {
      const Field& a = fields[x];
      const Field& b = fields[y];
      // An empty field names no concept, and two equal codes are the same concept; only different
      // codes that the cut makes equal are reported.
      if (a.code.empty() || b.code.empty() || a.code == b.code) continue;
      if (row_code(a.code) != row_code(b.code)) continue;
      if (!out.empty()) out += "; ";
      out += std::string(a.name) + " " + quoted(a.code) + " and " + std::string(b.name) + " " +
             quoted(b.code) + " both give rows the code " + quoted(row_code(a.code));
    }
  }
  // The explanation and the advice are added once, after all colliding pairs.
  if (!out.empty()) {
    out += " (a row's code keeps " + std::to_string(DRAVO_TAB_N_Cpto_MAX) +
           " characters), so their rows cannot be told apart; give them codes that differ in "
           "their first " + std::to_string(DRAVO_TAB_N_Cpto_MAX) + " characters";
  }
  return out;
}

// Counts the fewest single-character insertions, deletions and replacements that turn a into b, so
// "K001" and "K0O1" are 1 apart. One row is enough: after step i, row[j] is the distance from the
// first i characters of a to the first j of b.
size_t edit_distance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // `diagonal` keeps the previous row's value at j - 1, which the loop has overwritten by the
    // time it is needed; `up` saves the next one before row[j] changes.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string matching_form(std::string_view text, bool ignore_case) {
  std::string out(clip(text));
  if (ignore_case) {
    for (char& c : out) c = ascii_upper(c);
  }
  return out;
}

}  // namespace

// Returns one of the candidates as given, not its matching form, or an empty view if none is near
// enough. The view is valid as long as the candidate's text is.
std::string_view closest(std::string_view given, const std::vector<std::string_view>& candidates,
                         bool ignore_case) {
  const std::string form = matching_form(given, ignore_case);
  std::string_view best;
  // Starting at 3 with a strict comparison allows at most 2 edits, and among equally near
  // candidates the first one wins.
  size_t best_distance = 3;
  for (std::string_view c : candidates) {
    const size_t d = edit_distance(form, matching_form(c, ignore_case));
    // Each edit needs three characters of the given text, so that short names do not match almost
    // anything: a 4-character code may differ by 1, a 6-character key by 2, and a 2-character one
    // must match exactly.
    if (d < best_distance && d * 3 <= form.size()) {
      best = c;
      best_distance = d;
    }
  }
  return best;
}

// With only_loan null the whole run is judged; otherwise it points to the index of one loan, which
// must exist in run.loans, and other loans' codes and concepts stay out of the result.
std::vector<std::string> run_warnings(const Run& run, const refhost::SettingsStore& store,
                                      const refhost::SettingsMarks& asked,
                                      const size_t* only_loan) {
  const bool one_loan = only_loan != nullptr;
  const std::string nobody =
      one_loan ? "the loan's call did not ask for this setting" : "no call of the run asked for this setting";
  NamedCodes named;
  if (one_loan) {
    named.add(codes_of(cmp_of(run, run.loans[*only_loan])));
  } else {
    // Every concept record of the loans' own is some loan's.
    const bool run_cmp_used = std::any_of(run.loans.begin(), run.loans.end(),
                                          [](const Loan& loan) { return loan.cmp < 0; });
    // The run's own record counts only if some loan falls back on it. Otherwise its codes would
    // pass as named although no loan uses them.
    if (run_cmp_used) named.add(codes_of(run.cmp));
    for (const CmpRecord& cmp : run.loan_cmps) named.add(codes_of(cmp));
  }

  std::vector<std::string> warnings;
  for (size_t e = 0; e < store.system_count(); ++e) {
    const std::string_view key = store.system_key(e);
    const std::string place = "system_variables." + quoted(key) + ": ";
    const CatalogueSetting* s = refhost::find_catalogued(SettingSource::system_variable, key);
    const uint64_t calls = asked.system_calls(e);
    // A setting the module reads, where it reads it, that no call happened
    // to need (MSPDEBUGINT when every loan's interest is due) is no fault.
    if (s == nullptr) {
      warnings.push_back(place + nobody + "; " +
                         unknown_setting(SettingSource::system_variable, key));
      continue;
    }
    if (calls == 0) continue;
    const std::string w = value_warning(*s, store.system_value(e), store, "");
    if (!w.empty()) warnings.push_back(place + w + calls_of(calls, one_loan));
  }

  std::vector<std::string_view> unnamed;  // concepts reported as named by no loan
  for (size_t e = 0; e < store.concept_count(); ++e) {
    const std::string_view code = store.concept_code(e);
    const std::string_view name = store.concept_name(e);
    if (!named.names(code)) {
      // When one loan is explained, variables of concepts it does not name belong to other loans
      // and are no fault.
      if (one_loan) continue;
      // A concept with several variables is reported once, at its first entry, and not once per
      // variable.
      if (std::find(unnamed.begin(), unnamed.end(), clip(code)) != unnamed.end()) continue;
      unnamed.push_back(clip(code));
      std::string w = "concept_variables." + quoted(code) +
                      ": no loan's concept codes (CMP.CPTO_K, CMP.CPTO_I, CMP.CPTO_A) name this "
                      "concept, so no call asked for its variables";
      // Letter case counts here, unlike for setting names.
      const std::string_view near = closest(code, named.in_order, false);
      if (!near.empty()) w += "; did you mean " + quoted(near) + "?";
      warnings.push_back(std::move(w));
      continue;
    }
    const std::string place = "concept_variables." + quoted(code) + "." + quoted(name) + ": ";
    const CatalogueSetting* s = refhost::find_catalogued(SettingSource::concept_variable, name);
    const uint64_t calls = asked.concept_calls(e);
    if (s == nullptr) {
      warnings.push_back(place + nobody + "; " +
                         unknown_setting(SettingSource::concept_variable, name));
      continue;
    }
    // A variable read for a concept that loans name in another role (an
    // installment concept's setting given to the interest concept).
    bool in_place = calls > 0;
    // The whole catalogue is searched, as `s` is a single entry while the same name may be listed
    // for another role too. A match in any role that loans give this concept is enough.
    for (const CatalogueSetting& c : refhost::settings_catalogue()) {
      if (c.source == SettingSource::concept_variable && code_equals_ignoring_case(c.key, name) &&
          named.names(c.concept_of, code)) {
        in_place = true;
      }
    }
    if (!in_place) {
      warnings.push_back(place + nobody + "; the module reads " + std::string(s->key) +
                         " of a loan's " + std::string(role_name(s->concept_of)) + " concept (" +
                         std::string(refhost::concept_field(s->concept_of)) + "), and " +
                         (one_loan ? "the loan's is not " : "no loan's is ") + quoted(clip(code)));
      continue;
    }
    // The variable is in its right place but no call needed it, which is no fault either.
    if (calls == 0) continue;
    const std::string w = value_warning(*s, store.concept_value(e), store, code);
    if (!w.empty()) warnings.push_back(place + w + calls_of(calls, one_loan));
  }

  // Concept records whose codes collide: the run's, then the loans' own in
  // the order of the loans, each distinct set of codes once.
  struct Seen {
    size_t first;
    uint64_t loans;
    std::string what;
  };
  // The map sorts by code, so the order in which the loans first showed each set is kept
  // separately.
  std::vector<std::tuple<std::string, std::string, std::string>> order;
  std::map<std::tuple<std::string, std::string, std::string>, Seen> own;
  uint64_t run_cmp_loans = 0;
  const size_t from = one_loan ? *only_loan : 0;
  const size_t to = one_loan ? *only_loan + 1 : run.loans.size();
  for (size_t i = from; i < to; ++i) {
    const Loan& loan = run.loans[i];
    // Loans on the run's record are only counted here; that record is the same for all of them and
    // is checked once after the loop.
    if (loan.cmp < 0) {
      ++run_cmp_loans;
      continue;
    }
    const Codes c = codes_of(cmp_of(run, loan));
    std::string what = collision_of(c);
    if (what.empty()) continue;
    std::tuple<std::string, std::string, std::string> key{c.k, c.i, c.a};
    auto found = own.find(key);
    if (found != own.end()) {
      // The same set of codes again only raises the count: loans 2 and 5 with equal colliding
      // codes give one warning at loans[2] that ends in " (2 loans)".
      ++found->second.loans;
      continue;
    }
    own.emplace(key, Seen{i, 1, std::move(what)});
    // The map has taken its own copy of the key in the line before, so moving it is possible only
    // now.
    order.push_back(std::move(key));
  }
  if (run_cmp_loans > 0) {
    const std::string w = collision_of(codes_of(run.cmp));
    if (!w.empty()) warnings.push_back("CMP: " + w + calls_of(run_cmp_loans, one_loan));
  }
  for (const auto& key : order) {
    const Seen& seen = own.at(key);
    warnings.push_back("loans[" + std::to_string(seen.first) + "].CMP: " + seen.what +
                       calls_of(seen.loans, one_loan));
  }
  return warnings;
}

}  // namespace dravo::runner
