// The reference host as the module sees it: settings look-ups, balances,
// commercial dates, the trace file and the shared result queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <span>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common/code_text.h"
#include "common/day_serial.h"
#include "refhost/reference_host.h"
#include "refhost/settings_lookup.h"
#include "tests/module_harness.h"

namespace dravo::testing {
namespace {

std::string text_of(dravo_text t) { return t.data == nullptr ? "" : std::string(t.data, t.size); }

// ---- Settings: keys and names ignore ASCII case and trailing blanks; concept
// codes ignore trailing blanks only.

struct SystemLookup {
  const char* stored;
  const char* asked;
  const char* expected;  // the default "D" when no key matches
};

constexpr const char* kLongKey =
    "MSP:Una clave de sistema mucho mas larga que las otras, de mas de sesenta y cuatro letras";

class SystemVariableLookup : public ::testing::TestWithParam<SystemLookup> {};

TEST_P(SystemVariableLookup, MatchesKeyIgnoringCaseAndTrailingBlanks) {
  ModuleHarness h;
  h.set_system(GetParam().stored, "value");
  EXPECT_EQ(text_of(LEERVSV(GetParam().asked, 0, "desc", "Afanumerica", "D")),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, SystemVariableLookup,
    ::testing::Values(SystemLookup{"MSP:DEBUGDRAVO", "MSP:DEBUGDRAVO", "value"},
                      SystemLookup{"MSP:DEBUGDRAVO", "msp:DebugDravo", "value"},
                      SystemLookup{"MSP:TpCalcInt  ", "MSP:TPCALCINT", "value"},
                      SystemLookup{"MSP:TpCalcInt", "MSP:TpCalcInt   ", "value"},
                      SystemLookup{" MSP:TpCalcInt", "MSP:TpCalcInt", "D"},
                      SystemLookup{"MSP:TpCalcInt", "MSP:TpCalcIn", "D"},
                      SystemLookup{"MSP:TpCalcInt", "MSP:TpCalcInt\t", "D"},
                      // Only ASCII letters fold: Ñ and ñ stay apart.
                      SystemLookup{"MSP:A\xC3\x91O", "msp:a\xC3\x91o", "value"},
                      SystemLookup{"MSP:A\xC3\x91O", "MSP:A\xC3\xB1O", "D"},
                      // A long key matches to its last letter.
                      SystemLookup{kLongKey, "msp:una clave de sistema mucho mas larga que las "
                                             "otras, de mas de sesenta y cuatro letras   ",
                                   "value"},
                      SystemLookup{kLongKey, "MSP:una clave de sistema mucho mas larga que las "
                                             "otras, de mas de sesenta y cuatro letra",
                                   "D"}));

TEST(SystemVariable, NeverSetAnswersACopyOfTheDefault) {
  ModuleHarness h;
  char fallback[] = "N";
  dravo_text answer = LEERVSV("MSP:TpCalcInt", 0, "Tipo de calculo", "Afanumerica", fallback);
  fallback[0] = 'X';  // the caller's text lives only for the call
  EXPECT_EQ(text_of(answer), "N");
}

struct ConceptLookup {
  const char* stored_code;
  const char* stored_name;
  const char* asked_code;
  const char* asked_name;
  bool found;
};

class ConceptVariableLookup : public ::testing::TestWithParam<ConceptLookup> {};

TEST_P(ConceptVariableLookup, MatchesCodeAsCodeTextAndNameIgnoringCase) {
  ModuleHarness h;
  const ConceptLookup& c = GetParam();
  h.set_concept(c.stored_code, c.stored_name, "S");
  EXPECT_EQ(text_of(VARCPTGEN(c.asked_code, "No", "No", c.asked_name, 0)), c.found ? "S" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Variables, ConceptVariableLookup,
    ::testing::Values(
        ConceptLookup{"K001", "Msp:VerificaPag", "K001", "Msp:VerificaPag", true},
        // The record holds the code padded to its field.
        ConceptLookup{"K001", "Msp:VerificaPag", "K001      ", "MSP:VERIFICAPAG", true},
        ConceptLookup{"K001  ", "Msp:VerificaPag  ", "K001", "msp:verificapag", true},
        ConceptLookup{"K001", "Msp:VerificaPag", "k001", "Msp:VerificaPag", false},
        ConceptLookup{"K001", "Msp:VerificaPag", "K0011", "Msp:VerificaPag", false},
        ConceptLookup{"K001", "Msp:VerificaPag", "K002", "Msp:VerificaPag", false},
        ConceptLookup{"K001", "Msp:VerificaPag", "K001", "Msp:CuotasAtrasadas", false},
        ConceptLookup{"K001", kLongKey, "K001 ", "MSP:UNA CLAVE DE SISTEMA MUCHO MAS LARGA QUE "
                                                  "LAS OTRAS, DE MAS DE SESENTA Y CUATRO LETRAS",
                      true},
        ConceptLookup{"K001", kLongKey, "K001", "MSP:UNA CLAVE DE SISTEMA MUCHO MAS LARGA QUE "
                                                "LAS OTRAS, DE MAS DE SESENTA Y CUATRO LETRAZ",
                      false}));

// Keys, names and codes of every length, with the bytes next to the ASCII
// letters ('@' '[' '`' '{'), blanks inside and at the end, and bytes above
// 0x7F: each look-up answers what a plain search by the matching rules does.
TEST(Settings, LookUpsAnswerAsAPlainSearchByTheRules) {
  std::mt19937 rng(5);
  const std::string alphabet = "aAzZbY@[`{ :0\xC3\xA1\xE1\xC1";
  auto text = [&](size_t max) {
    std::string t(std::uniform_int_distribution<size_t>(0, max)(rng), ' ');
    for (char& c : t) c = alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
    return t;
  };
  // A text as another host might write it: letters in other case, blanks added.
  auto variant = [&](std::string t, bool fold) {
    for (char& c : t) {
      if (fold && std::isalpha(static_cast<unsigned char>(c)) != 0 && rng() % 2 == 0) c ^= 0x20;
    }
    return t + std::string(rng() % 3, ' ');
  };
  for (int round = 0; round < 40; ++round) {
    refhost::SettingsStore store;
    std::vector<std::pair<std::string, std::string>> system;
    std::vector<std::tuple<std::string, std::string, std::string>> concepts;
    for (int i = 0; i < 30; ++i) {
      const std::string key = text(20);
      if (store.add_system(key, "s" + std::to_string(i)).ok) system.emplace_back(key, "s" + std::to_string(i));
      const std::string code = text(20);
      const std::string name = text(20);
      if (store.add_concept(code, name, "c" + std::to_string(i)).ok) {
        concepts.emplace_back(code, name, "c" + std::to_string(i));
      }
    }
    for (int q = 0; q < 300; ++q) {
      const bool known = rng() % 2 == 0;
      std::string key = known && !system.empty() ? variant(system[rng() % system.size()].first, true)
                                                  : text(20);
      const std::string* expected = nullptr;
      for (const auto& [k, v] : system) {
        if (code_equals_ignoring_case(k, key)) expected = &v;
      }
      const std::string* found = store.find_system(key.c_str());
      ASSERT_EQ(found == nullptr ? "" : *found, expected == nullptr ? "" : *expected) << key;
      ASSERT_EQ(store.find_system(std::string_view(key)), found);
      ASSERT_EQ(store.answer_system(key.c_str()), found == nullptr ? std::string_view() : *found);
      ASSERT_EQ(store.answer_system(key.c_str()).data() == nullptr, found == nullptr);

      std::string code = text(20);
      std::string name = text(20);
      if (known && !concepts.empty()) {
        const auto& [c, n, v] = concepts[rng() % concepts.size()];
        code = variant(c, false);
        name = variant(n, true);
      }
      expected = nullptr;
      for (const auto& [c, n, v] : concepts) {
        if (code_equals(c, code) && code_equals_ignoring_case(n, name)) expected = &v;
      }
      found = store.find_concept(code.c_str(), name.c_str());
      ASSERT_EQ(found == nullptr ? "" : *found, expected == nullptr ? "" : *expected)
          << code << "/" << name;
      ASSERT_EQ(store.find_concept(std::string_view(code), std::string_view(name)), found);
      const std::string_view answer = store.answer_concept(code.c_str(), name.c_str());
      ASSERT_EQ(answer.data() == nullptr, found == nullptr);
      ASSERT_EQ(answer, found == nullptr ? std::string_view() : *found);
    }
  }
}

// The marks count, for each entry, the calls that asked for it at least
// once: checked against a plain count of each call's set of entries, over
// random calls that repeat a pattern, change it, ask for one entry twice, and
// reach entries beyond the first 64 of a kind, and far more patterns than the
// marks keep counts of at once; asked as the host functions ask (answer_*)
// and as other code does (find_*); two threads' marks added up, with a call
// of each still pending.
TEST(Settings, MarksCountTheCallsThatAskedForEachEntry) {
  refhost::SettingsStore store;
  constexpr size_t kSystem = 70;
  for (size_t e = 0; e < kSystem; ++e) store.add_system("KEY" + std::to_string(e), "1");
  store.add_concept("7010", "Msp:DEBUG", "0");
  store.add_concept("7011", "MSP:Debug", "0");
  std::mt19937 random(7);
  std::vector<uint64_t> expected_system(kSystem, 0);
  std::vector<uint64_t> expected_concept(2, 0);
  std::vector<refhost::SettingsMarks> marks(2);
  for (refhost::SettingsMarks& m : marks) m.prepare(store);
  const std::vector<std::vector<size_t>> patterns = {{0, 3, 5}, {0, 3, 5, 5, 66}, {1}, {}, {69, 64}};
  // Patterns of any entries: a few hundred of them.
  auto any_pattern = [&] {
    std::vector<size_t> asked;
    for (size_t e = 0; e < kSystem; ++e) {
      if (random() % 16 == 0) asked.push_back(e);
    }
    return asked;
  };
  for (int call = 0; call < 4000; ++call) {
    refhost::SettingsMarks& m = marks[call % 2];
    refhost::mark_settings_into(&m);
    m.next_call();
    const std::vector<size_t> asked =
        call >= 400 ? any_pattern() : patterns[random() % 3 == 0 ? random() % patterns.size() : 0];
    std::set<size_t> once(asked.begin(), asked.end());
    for (size_t e : asked) {
      const std::string key = "KEY" + std::to_string(e);
      if (random() % 2 == 0) {
        ASSERT_NE(store.find_system(key.c_str()), nullptr);
      } else {
        ASSERT_NE(store.answer_system(key.c_str()).data(), nullptr);
      }
    }
    for (size_t e : once) ++expected_system[e];
    if (call % 5 == 0) {
      ASSERT_NE(store.find_concept("7011", "MSP:DEBUG"), nullptr);
      ASSERT_NE(store.answer_concept("7011", "msp:debug").data(), nullptr);
      ++expected_concept[1];
    }
  }
  refhost::mark_settings_into(nullptr);
  refhost::SettingsMarks total;
  total.prepare(store);
  total.add(marks[0]);
  total.add(marks[1]);
  for (size_t e = 0; e < kSystem; ++e) EXPECT_EQ(total.system_calls(e), expected_system[e]) << e;
  EXPECT_EQ(total.concept_calls(0), expected_concept[0]);
  EXPECT_EQ(total.concept_calls(1), expected_concept[1]);
}

// A copy or a moved store answers from its own bytes, whatever becomes of
// the store it came from.
TEST(Settings, CopiedAndMovedStoresAnswerFromTheirOwnValues) {
  auto filled = [] {
    auto store = std::make_unique<refhost::SettingsStore>();
    store->add_system("MSP:TpCalcInt", "N");
    for (int i = 0; i < 40; ++i) {
      // Appended rather than "K" + ...: g++ 12 at -O3 warns falsely on that form.
      std::string code = "K";
      std::string value = "S";
      code += std::to_string(i);
      value += std::to_string(i);
      store->add_concept(code, "Msp:VerificaPag", value);
    }
    return store;
  };
  std::unique_ptr<refhost::SettingsStore> original = filled();
  const refhost::SettingsStore copy = *original;
  std::unique_ptr<refhost::SettingsStore> source = filled();
  const refhost::SettingsStore moved = std::move(*source);
  original->clear();
  original->add_system("MSP:TpCalcInt", "D");
  original.reset();
  source.reset();
  for (const refhost::SettingsStore* store : {&copy, &moved}) {
    EXPECT_EQ(store->answer_system("msp:tpcalcint"), "N");
    EXPECT_EQ(store->answer_concept("K39", "MSP:VERIFICAPAG"), "S39");
    EXPECT_EQ(store->answer_concept("K40", "MSP:VERIFICAPAG").data(), nullptr);
  }
}

TEST(Settings, KeysAnsweringTheSameLookUpAreRefused) {
  ModuleHarness h;
  h.set_system("MSP:DEBUGDRAVO", "1");
  EXPECT_THROW(h.set_system("msp:debugdravo ", "0"), std::invalid_argument);
  h.set_concept("K001", "MSP:Debug", "1");
  EXPECT_THROW(h.set_concept("K001 ", "MSP:DEBUG", "0"), std::invalid_argument);
  h.set_concept("K002", "MSP:DEBUG", "0");  // another concept: its own variable
  h.set_concept("k001", "MSP:DEBUG", "0");  // codes are case-sensitive
  EXPECT_EQ(text_of(LEERVSV("MSP:DEBUGDRAVO", 0, "", "Numerica", "0")), "1");
  EXPECT_EQ(text_of(VARCPTGEN("K001", "No", "No", "MSP:Debug", 0)), "1");
}

TEST(Settings, SwitchSetWithOtherCaseTurnsTheModulesTraceOn) {
  ModuleHarness h;
  h.set_system("msp:debugdravo  ", "1");
  h.set_globals("2026", "02");
  h.msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, "P0001");
  h.msp.text(DRAVO_MSP_Empleado, DRAVO_MSP_Empleado_SIZE, "E0001");
  h.msp.real(DRAVO_MSP_Cuota, 120000);
  CallResult r = h.call();
  ASSERT_FALSE(r.trace.empty());
  EXPECT_EQ(r.trace.front(),
            " INICIA DRAVO P0001 EMPLEADO E0001 MSP:Cuota 120000 Ano 2026 Mes 02"
            " Msp:VerificaPag");
}

// Trace switches answered as on, as dravo-run --explain asks: the module's
// four switches answer "1" whatever is set, every other setting as set.
TEST(Settings, TraceSwitchesAnsweredOnWhateverIsSetAndNothingElseChanges) {
  ModuleHarness h;
  h.set_system("MSP:DEBUGDRAVO", "0");
  h.set_system("MSP:TpCalcInt", "S");
  h.set_concept("K001", "Msp:DEBUG", "0");
  h.set_concept("K001", "Msp:VerificaPag", "S");
  refhost::SettingsStore& settings = refhost::host().settings();
  settings.answer_trace_switches_on(true);
  auto system = [](const char* key) { return text_of(LEERVSV(key, 0, "", "Numerica", "D")); };
  auto concept_variable = [](const char* code, const char* name) {
    return text_of(VARCPTGEN(code, "No", "No", name, 0));
  };
  EXPECT_EQ(system("MSP:DEBUGDRAVO"), "1");
  EXPECT_EQ(system("MSPDEBUGINT"), "1");  // never set
  EXPECT_EQ(concept_variable("K001", "Msp:DEBUG"), "1");
  EXPECT_EQ(concept_variable("I001", "MSP:Debug"), "1");  // never set
  EXPECT_EQ(system("MSP:TpCalcInt"), "S");
  EXPECT_EQ(system("MSP:DEBUGDRAVOX"), "D");
  EXPECT_EQ(concept_variable("K001", "Msp:VerificaPag"), "S");
  EXPECT_EQ(concept_variable("K001", "Msp:DEBUGX"), "");
  // A store cleared for the next run answers as set again.
  settings.clear();
  h.set_system("MSP:DEBUGDRAVO", "0");
  EXPECT_EQ(system("MSP:DEBUGDRAVO"), "0");
  EXPECT_EQ(system("MSPDEBUGINT"), "D");
}

// ---- Balances: only the loan being processed, under its installment concept.

struct BalanceCase {
  const char* loan;
  const char* concept_code;
  double expected;
};

class LoanBalance : public ::testing::TestWithParam<BalanceCase> {};

TEST_P(LoanBalance, AnsweredForTheCurrentLoanAndConceptOnly) {
  refhost::ThreadBuffers& buffers = refhost::thread_buffers();
  Record msp(DRAVO_MSP_RECORD_SIZE);
  msp.text(DRAVO_MSP_Prestamo, DRAVO_MSP_Prestamo_SIZE, "P0001");
  Record cmp(DRAVO_CMP_RECORD_SIZE);
  cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, "K001");
  std::copy(msp.bytes.begin(), msp.bytes.end(), buffers.buffer(refhost::Record::MSP).begin());
  std::copy(cmp.bytes.begin(), cmp.bytes.end(), buffers.buffer(refhost::Record::CMP).begin());
  buffers.set_balance(980000);
  EXPECT_EQ(O_SLDMSP(GetParam().loan, GetParam().concept_code, 0, 0), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Codes, LoanBalance,
                         ::testing::Values(BalanceCase{"P0001", "K001", 980000},
                                           BalanceCase{"P0001   ", "K001 ", 980000},
                                           BalanceCase{"p0001", "K001", 0},
                                           BalanceCase{"P0001", "k001", 0},
                                           BalanceCase{"P0002", "K001", 0},
                                           BalanceCase{"P0001", "K002", 0},
                                           BalanceCase{"P0001", "", 0},
                                           BalanceCase{"P000", "K001", 0},
                                           BalanceCase{"P00011", "K001", 0},
                                           BalanceCase{"P0001", "K00", 0},
                                           BalanceCase{"P0001", "K001 1", 0},
                                           BalanceCase{nullptr, "K001", 0}));

// ---- Buffers handed to a thread: its record accessors and held trace lines
// use them until it is handed back its own.

TEST(ThreadBuffers, HandedBuffersServeTheThreadUntilHandedBack) {
  refhost::ThreadBuffers* const main_buffers = &refhost::thread_buffers();
  refhost::host().trace().hold_lines(true);
  std::thread([] {
    auto add_line = [](refhost::ThreadBuffers& b, char c) {
      const std::span<unsigned char> rru = b.buffer(refhost::Record::RRU);
      std::fill(rru.begin(), rru.end(), ' ');
      rru[DRAVO_RRU_Linea] = static_cast<unsigned char>(c);
      RRU_ADD();
    };
    refhost::ThreadBuffers handed;
    EXPECT_EQ(refhost::use_thread_buffers(&handed), nullptr);
    EXPECT_EQ(&refhost::thread_buffers(), &handed);
    size_t size = 0;
    EXPECT_EQ(MSP_RECORD(&size), handed.buffer(refhost::Record::MSP).data());
    EXPECT_EQ(size, size_t{DRAVO_MSP_RECORD_SIZE});
    add_line(handed, 'a');
    EXPECT_EQ(handed.held_trace_lines(), "a\n");

    EXPECT_EQ(refhost::use_thread_buffers(nullptr), &handed);
    refhost::ThreadBuffers& own = refhost::thread_buffers();
    EXPECT_NE(&own, &handed);
    EXPECT_EQ(MSP_RECORD(&size), own.buffer(refhost::Record::MSP).data());
    add_line(own, 'b');
    EXPECT_EQ(refhost::host().trace().take_held(), "b\n");
    EXPECT_EQ(handed.held_trace_lines(), "a\n");
    EXPECT_EQ(refhost::use_thread_buffers(&handed), &own);
    EXPECT_EQ(refhost::host().trace().take_held(), "a\n");
    refhost::use_thread_buffers(nullptr);
  }).join();
  refhost::host().trace().hold_lines(false);
  EXPECT_EQ(&refhost::thread_buffers(), main_buffers);
}

// ---- Commercial dates: months of 30 days, turned back with DATE().

struct CommercialCase {
  int64_t serial;
  int64_t days;
  int64_t expected;
};

class CommercialDate : public ::testing::TestWithParam<CommercialCase> {};

TEST_P(CommercialDate, CountsInMonthsOfThirtyDays) {
  EXPECT_EQ(O_FCHCOMERCIAL(GetParam().serial, GetParam().days, "+"), GetParam().expected);
}

int64_t on(int y, int m, int d) { return serial_from_civil(y, m, d); }

INSTANTIATE_TEST_SUITE_P(
    Dates, CommercialDate,
    ::testing::Values(
        CommercialCase{on(2026, 1, 15), 30, on(2026, 2, 15)},
        // 31 January is day 30; "30 February" is 2 March, 1 March in a leap year.
        CommercialCase{on(2026, 1, 31), 30, on(2026, 3, 2)},
        CommercialCase{on(2024, 1, 31), 30, on(2024, 3, 1)},
        CommercialCase{on(2026, 1, 30), 29, on(2026, 3, 1)},  // "29 February" of a common year
        CommercialCase{on(2026, 11, 30), 30, on(2026, 12, 30)},
        CommercialCase{on(2026, 12, 31), 30, on(2027, 1, 30)},
        CommercialCase{on(2026, 2, 28), 30, on(2026, 3, 28)},
        CommercialCase{on(2026, 1, 15), 360, on(2027, 1, 15)},
        CommercialCase{on(2026, 3, 15), -30, on(2026, 2, 15)},
        CommercialCase{on(2026, 1, 1), -1, on(2025, 12, 30)},
        CommercialCase{on(2026, 5, 10), 0, on(2026, 5, 10)},
        // No date moves by plain days.
        CommercialCase{0, 30, 30}, CommercialCase{-5, 3, -2}));

// ---- Trace file: one record, one line.

struct TraceCase {
  std::string record;  // RRU:Linea before blank padding to 1500
  std::string line;
};

class TraceLineCleaning : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceLineCleaning, OneRecordIsExactlyOneLine) {
  std::string record = GetParam().record;
  record.resize(DRAVO_RRU_Linea_SIZE, ' ');
  char out[DRAVO_RRU_Linea_SIZE];
  const size_t n =
      refhost::trace_line_of(reinterpret_cast<const unsigned char*>(record.data()), record.size(), out);
  EXPECT_EQ(std::string(out, n), GetParam().line);
}

INSTANTIATE_TEST_SUITE_P(
    Records, TraceLineCleaning,
    ::testing::Values(TraceCase{" PAGAR# 1", " PAGAR# 1"}, TraceCase{"", ""},
                      TraceCase{"a\tb\nc\rd", "a?b?c?d"},
                      TraceCase{std::string("ab\0\0", 4), "ab??"},
                      TraceCase{"x\x7F\x1F", "x??"},
                      TraceCase{"tab at end\t", "tab at end?"},
                      TraceCase{"caf\xC3\xA9 \x80", "caf\xC3\xA9 \x80"},
                      TraceCase{std::string(1500, 'z'), std::string(1500, 'z')}));

// Records of every length with blanks, control bytes, 0x7F and bytes above
// it anywhere: each line is the record without its trailing blanks, every
// control byte and 0x7F made "?", as read byte by byte.
TEST(TraceFile, LinesAreTheRecordsCleanedByteByByte) {
  std::mt19937 rng(3);
  const std::string bytes = std::string("  aZ~\x7F\x80\x9F\xA0\xFF\x1F\x01\n\t", 14) + '\0';
  for (int n = 0; n < 3000; ++n) {
    std::string record(std::uniform_int_distribution<size_t>(0, DRAVO_RRU_Linea_SIZE)(rng), ' ');
    const size_t filled = std::uniform_int_distribution<size_t>(0, record.size())(rng);
    for (size_t i = 0; i < filled; ++i) {
      record[i] = rng() % 8 == 0 ? bytes[rng() % bytes.size()] : static_cast<char>('a' + rng() % 26);
    }
    std::string expected(record, 0, record.find_last_not_of(' ') + 1);
    for (char& c : expected) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    char out[DRAVO_RRU_Linea_SIZE];
    const size_t length = refhost::trace_line_of(
        reinterpret_cast<const unsigned char*>(record.data()), record.size(), out);
    ASSERT_EQ(std::string(out, length), expected) << record.size() << " " << filled;
  }
}

TEST(TraceFile, CutsARecordLongerThanTheLine) {
  std::string record(1600, 'y');
  char out[DRAVO_RRU_Linea_SIZE];
  EXPECT_EQ(refhost::trace_line_of(reinterpret_cast<const unsigned char*>(record.data()),
                                   record.size(), out),
            1500u);
}

TEST(TraceFile, LinesOfManyThreadsNeverMix) {
  char path[] = "/tmp/dravo_trace_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  refhost::TraceFile trace;
  std::string error;
  ASSERT_TRUE(trace.open(path, error)) << error;

  constexpr int kThreads = 8;
  constexpr int kLines = 2000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&trace, t] {
      // Long lines, so that many fill the buffer and cross its writes.
      std::string record(DRAVO_RRU_Linea_SIZE, static_cast<char>('a' + t));
      for (int i = 0; i < kLines; ++i) {
        trace.append(static_cast<uint64_t>(t), reinterpret_cast<const unsigned char*>(record.data()),
                     record.size());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  ASSERT_TRUE(trace.close(error)) << error;

  std::ifstream in(path);
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ASSERT_EQ(line.size(), 1500u) << "line " << lines;
    ASSERT_EQ(line, std::string(1500, line[0])) << "line " << lines;
    ++lines;
  }
  EXPECT_EQ(lines, kThreads * kLines);
  std::remove(path);
}

// ---- Result queue: rows of many threads are never mixed or lost.

// The installment concept of thread t, appended piece by piece: g++ 12 at -O3
// mistakes "T" + std::to_string(t) for an overlapping copy.
std::string thread_concept(int t) {
  std::string code = "T";
  code += std::to_string(t);
  return code;
}

TEST(ResultQueue, EachCallOfManyThreadsGetsExactlyItsOwnRow) {
  ModuleHarness h;
  constexpr int kThreads = 8;
  constexpr int kCalls = 300;
  std::vector<std::vector<CallResult>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&h, &results, t] {
      ModuleHarness mine = h;  // own records, the shared host
      const std::string cpto_k = thread_concept(t);
      mine.cmp.text(DRAVO_CMP_CPTO_K, DRAVO_CMP_CPTO_K_SIZE, cpto_k);
      for (int i = 0; i < kCalls; ++i) {
        mine.msp.real(DRAVO_MSP_Cuota, 1000.0 * t + i + 1);
        results[t].push_back(mine.call());
      }
    });
  }
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kCalls; ++i) {
      const std::vector<Row> expected{{thread_concept(t), 1000.0 * t + i + 1}};
      ASSERT_EQ(results[t][i].rows, expected) << "thread " << t << " call " << i;
    }
  }
  EXPECT_TRUE(refhost::host().queue().drain().empty());
}

}  // namespace
}  // namespace dravo::testing
