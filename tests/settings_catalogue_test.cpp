// The catalogue of the module's settings: how it reads a text, checked
// against what the loaded module does with the same texts, and the README's
// settings table, which must be the catalogue's.
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "dravo/dravo_host.h"
#include "refhost/reference_host.h"
#include "refhost/settings_catalogue.h"
#include "refhost/settings_store.h"
#include "tests/loan_fixture.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

using refhost::SettingSource;

// Throws when nothing is found, so a misspelt key in a table below fails its case with a message
// instead of dereferencing null. The reference points to the catalogue's own entry.
const refhost::CatalogueSetting& setting(SettingSource source, const char* key) {
  const refhost::CatalogueSetting* s = refhost::find_catalogued(source, key);
  if (s == nullptr) throw std::runtime_error(std::string("not catalogued: ") + key);
  return *s;
}

// One text given to one setting, with the reading expected of it. `key` is looked up as written,
// so the row with "msp:tpcalcint " also checks that a lower-case key with a trailing blank still
// finds its entry.
struct ReadingCase {
  const char* key;
  SettingSource source;
  const char* text;
  // True when a person reading the text would take it as the module does; false when the module
  // makes something else of it.
  bool as_it_looks;
  // What is left of the text once it is read: folded to upper case, cut or turned into a number,
  // as the setting requires.
  const char* reading;
  // The effect of that reading in words; empty for settings whose value is simply used, such as
  // MSP:NPer.
  const char* meaning;
};

class Reading : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(Reading, SaysHowTheModuleReadsTheText) {
  const ReadingCase& c = GetParam();
  const refhost::SettingReading r = refhost::read_setting(setting(c.source, c.key), c.text);
  EXPECT_EQ(r.as_it_looks, c.as_it_looks) << c.text;
  EXPECT_EQ(r.reading, c.reading) << c.text;
  EXPECT_EQ(r.meaning, c.meaning) << c.text;
  // An explanation must be present exactly when the text is not read as it looks: "Normal" needs
  // one, "N" must have none.
  EXPECT_EQ(r.why.empty(), c.as_it_looks) << c.text;
}

constexpr SettingSource kSystem = SettingSource::system_variable;
constexpr SettingSource kConcept = SettingSource::concept_variable;

// The rows sit on the edges of each reading. For MSP:TpCalcInt four characters count and trailing
// blanks drop: "Normal" becomes "NORM", which is not "N", so interest goes by days, while "N    D"
// is cut to "N   " and reads as "N". MSP:TipInt keeps one character, so "Anual" still means "A".
// Numbers take the leading part that parses: "12 meses" gives 12, "yes" gives 0, and "inf" or the
// overflowing "1e999" also give 0. A switch can read as a nonzero number and still be off, as
// "256" shows.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, Reading,
    ::testing::Values(
        ReadingCase{"MSP:TpCalcInt", kSystem, "N", true, "N", "the normal interest method"},
        ReadingCase{"msp:tpcalcint ", kSystem, "d ", true, "D", "interest by days"},
        ReadingCase{"MSP:TpCalcInt", kSystem, "Normal", false, "NORM", "interest by days"},
        ReadingCase{"MSP:TpCalcInt", kSystem, "N    D", false, "N", "the normal interest method"},
        ReadingCase{"MSP:TpCalcInt", kSystem, "", false, "", "interest by days"},
        ReadingCase{"Msp:VerificaPag", kConcept, "s", true, "S",
                    "check that an installment falls due in the period"},
        ReadingCase{"Msp:VerificaPag", kConcept, "Si", false, "SI", "no check"},
        ReadingCase{"Msp:CuotasAtrasadas", kConcept, "N", true, "N", "do not count them"},
        ReadingCase{"MSP:TipInt", kConcept, "a", true, "A",
                    "the periodic rate equivalent to the effective rate MSP:I"},
        ReadingCase{"MSP:TipInt", kConcept, "Anual", false, "A",
                    "the periodic rate equivalent to the effective rate MSP:I"},
        ReadingCase{"MSP:TipInt", kConcept, "X", false, "X", "the simple rate"},
        ReadingCase{"MSP:DEBUGDRAVO", kSystem, " 1 ", true, "1", "on"},
        ReadingCase{"MSP:DEBUGDRAVO", kSystem, "yes", false, "0", "off"},
        ReadingCase{"MSPDEBUGINT", kSystem, "256", false, "256", "off"},
        ReadingCase{"MSP:Debug", kConcept, "-1", true, "-1", "on"},
        ReadingCase{"MSP:NPer", kConcept, "12", true, "12", ""},
        ReadingCase{"MSP:NPer", kConcept, "1.5e1", true, "15", ""},
        ReadingCase{"MSP:NPer", kConcept, "12 meses", false, "12", ""},
        ReadingCase{"MSP:NPer", kConcept, "inf", false, "0", ""},
        ReadingCase{"MSP:NPer", kConcept, "1e999", false, "0", ""},
        ReadingCase{"Msp:CTTConstante", kConcept, "anything", true, "anything", ""}));

// The same texts given to the module: the catalogue's reading must be what
// the module does. MSP:TpCalcInt "N" runs the normal method, which limits
// the installment to balance plus interest (100 here); by days it stays 300.
class AgainstTheModule : public ::testing::Test {
 protected:
  // The loan is filled once per test and reused for every text in its loop, so between calls only
  // the setting changes.
  void SetUp() override { fill_method_choice_loan(h); }
  ModuleHarness h;
};

TEST_F(AgainstTheModule, InterestMethodIsTheCataloguedReading) {
  const refhost::CatalogueSetting& s = setting(kSystem, "MSP:TpCalcInt");
  for (const char* text : {"N", "n", "N   ", "N    D", "D", "", " N", "NO", "Normal", "X"}) {
    // The settings belong to the one host that refhost::host() returns, so the previous text's
    // entry is dropped before the next is set.
    refhost::host().settings().clear();
    h.set_system("MSP:TpCalcInt", text);
    // The method is told from the result alone: a single K001 row of 100 means the normal method's
    // limit was applied, and anything else counts as by days.
    const bool normal = rows_of(h.call()) == Rows{{"K001", 100}};
    EXPECT_EQ(normal, refhost::read_setting(s, text).reading == "N") << '"' << text << '"';
  }
}

TEST_F(AgainstTheModule, TraceSwitchIsTheCataloguedReading) {
  const refhost::CatalogueSetting& s = setting(kSystem, "MSP:DEBUGDRAVO");
  for (const char* text : {"1", "0", " 1", "yes", "256", "257", "-1", "1e3", ""}) {
    refhost::host().settings().clear();
    h.set_system("MSP:DEBUGDRAVO", text);
    // Any trace output at all counts as on. Both sides are computed, so this checks that module
    // and catalogue agree, without stating which answer is right for a text.
    const bool traced = !h.call().trace.empty();
    EXPECT_EQ(traced, refhost::read_setting(s, text).meaning == "on") << '"' << text << '"';
  }
}

// Every setting a call asks for is catalogued, as the host's marks of the
// look-ups show.
TEST_F(AgainstTheModule, EverySettingAskedForIsCatalogued) {
  // Gives every catalogued setting an entry in the store, because look-ups are counted per entry.
  // System settings go in once; concept settings go under the installment concept K001 or, for the
  // rest, under I001.
  for (const refhost::CatalogueSetting& s : refhost::settings_catalogue()) {
    if (s.source == kSystem) {
      h.set_system(std::string(s.key), "0");
    } else if (s.concept_of == refhost::SettingConcept::installment) {
      h.set_concept("K001", std::string(s.key), "0");
    } else {
      h.set_concept("I001", std::string(s.key), "0");
    }
  }
  // A control outside the catalogue: its count must stay 0, which shows that merely being in the
  // store does not mark an entry.
  h.set_system("MSP:NoSuchSetting", "0");
  refhost::SettingsMarks marks;
  const refhost::SettingsStore& store = refhost::host().settings();
  // Prepared after the last setting is added, since the marks are read back below by the store's
  // own entry indexes.
  marks.prepare(store);
  refhost::mark_settings_into(&marks);
  h.call();
  // Detaches the marks before they are read and before this local object goes out of scope, so the
  // host keeps no pointer to it.
  refhost::mark_settings_into(nullptr);
  for (size_t e = 0; e < store.system_count(); ++e) {
    const bool catalogued = refhost::find_catalogued(kSystem, store.system_key(e)) != nullptr;
    // MSPDEBUGINT is asked only when no interest is due, which this loan's is.
    const bool expected = catalogued && store.system_key(e) != "MSPDEBUGINT";
    // Exactly one look-up is expected, so asking twice for the same setting in one call fails as
    // well as never asking.
    EXPECT_EQ(marks.system_calls(e), expected ? 1u : 0u) << store.system_key(e);
  }
  for (size_t e = 0; e < store.concept_count(); ++e) {
    EXPECT_EQ(marks.concept_calls(e), 1u) << store.concept_name(e);
  }
}

// Looks for the generated table as one unbroken piece of the README, so a changed space or row
// order fails too. A README that cannot be opened leaves the text empty, and a non-empty table is
// then not found.
TEST(SettingsTable, TheReadmeHoldsTheCataloguesTable) {
  std::ifstream in(DRAVO_SOURCE_DIR "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string table = refhost::settings_table();
  EXPECT_NE(text.str().find(table), std::string::npos)
      << "README.md's settings table is not the catalogue's (refhost/settings_catalogue.cpp); "
         "put this one in its place:\n"
      << table;
}

}  // namespace
}  // namespace dravo::testing
