// The loans read straight from the file's bytes (run_file_direct) against
// the general reader: each loan that the direct reading takes gives the
// same records to the byte, and it declines everything it must leave to the
// general reader, which then words the message.
#include "runner/run_file_direct.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runner/run_file.h"
#include "tests/support/runner_fixture.h"

namespace dravo::runner {
namespace {

// Ends with the '[' of the loans array, so a test appends loans and closes the text with "]}\n".
// It sets only ANO, MES and CPR of the run, which matters where a test fills these in by hand.
const std::string kHead =
    "{\"ANO\": \"2026\", \"MES\": \"02\", \"CPR\": {\"F_Ini\": \"2026-02-01\", \"F_Fin\": "
    "\"2026-02-28\"},\n\"loans\": [";
// The base loan from which most cases are made by replacing a piece of it. A case depends on its
// exact spelling: "1140030.74}", for one, matches only because balance is the last field and no
// blank stands before the brace.
const std::string kPlain =
    R"({"MSP":{"Empleado":"E000001","Prestamo":"P000000001","F_Inicio":"2025-10-25",)"
    R"("ValorBase":3900000,"Amortizacion":15,"Pag_Interes":"","I":26.5,"Per_I":30,)"
    R"("F_Ult_Dscto":"2026-01-15","F_Ult_Int":"2026-01-31","Cuota":81250.0,"PorcCargo":1.25,)"
    R"("TpCalendario":""},"balance":1140030.74})";

// Tests the direct reader at two levels: read_directly calls it alone and shows whether it took or
// declined the loans, while expect_read_alike goes through read_run and shows that the caller sees
// the same run or error either way.
class DirectReading : public testing::Runner {
 protected:
  // The loans read directly from the run file `text` with `threads`, the
  // parts of the array at least `part_bytes` long: false when declined.
  bool read_directly(const std::string& text, unsigned threads, size_t part_bytes, runner::Run& run) {
    const std::string file = path("run.json");
    testing::write_file(file, text);
    // ASSERT_GE needs a function that returns void, so a failed open is only noted here and the
    // reading goes on with the bad descriptor.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    size_t end = 0;
    // The reader wants the offset of the '[' itself: in "loans": [ with its quotes, the bracket is
    // at index 9 of the match.
    const bool read = detail::read_loans_directly(fd, text.size(), text.find("\"loans\": [") + 9,
                                                  threads, part_bytes, run, end);
    ::close(fd);
    // Where the array was read, `end` must be just past its ']', which leaves "}\n" of the text.
    // This ties the helper to texts whose last member is the loans array; after a decline `end` is
    // not looked at.
    if (read) {
      EXPECT_EQ(text.substr(end), "}\n");
    }
    return read;
  }

  // The run file `text` read by read_run in its own way and by the general
  // reader alone, with each build of its value parsing: the same run, or
  // the same error.
  void expect_read_alike(const std::string& text, unsigned threads, size_t part_bytes,
                         const std::string& label) {
    const std::string file = path("run.json");
    testing::write_file(file, text);
    // `general` is the reference. `general_here` differs from it only in the kernel, so a
    // difference there lies in the value parsing. `own` leaves loans_directly at its default and
    // passes the part size on, so a difference only there points to the direct reading.
    ReadWay general;
    general.loans_directly = false;
    ReadWay general_here = general;
    general_here.kernel = json_kernel();
    ReadWay own;
    own.kernel = json_kernel();
    own.part_bytes = part_bytes;
    runner::Run first;
    InputError first_error;
    const bool first_ok = read_run(file, threads, first, first_error, general);
    for (const ReadWay& way : {general_here, own}) {
      runner::Run run;
      InputError error;
      const bool ok = read_run(file, threads, run, error, way);
      // A failed ASSERT_EQ leaves this helper only; the calling test goes on with its next case.
      // The label tells which case it was.
      ASSERT_EQ(ok, first_ok) << label << ": " << first_error.what << error.what;
      EXPECT_EQ(error.place, first_error.place) << label;
      EXPECT_EQ(error.what, first_error.what) << label;
      // The errors are compared for good runs too, but the records only when the reading
      // succeeded: what a failed reading leaves in the run is not compared.
      if (ok) {
        EXPECT_TRUE(same_records(first, run)) << label;
      }
    }
  }
};

struct LoanCase {
  const char* label;
  std::string loan;
  bool taken;  // read directly, or left to the general reader
};

// Takes the loan by value so that calls can be nested. The innermost replacement is made first,
// and an outer `from` must still match the text that the inner ones left.
std::string with(std::string loan, const std::string& from, const std::string& to) {
  return testing::replaced(std::move(loan), from, to);
}

TEST_F(DirectReading, TakesPlainLoansAsTheGeneralReaderAndLeavesTheRest) {
  const std::string p = kPlain;
  // The taken cases come first, then the declined ones, often in pairs around a limit: Per_I takes
  // -2147483648 but not -2147483649, and 2024-02-29 is taken but 2026-02-30 is not. The UTF-8 text
  // has 15 characters in 20 bytes, while 22 letters are too many. 9007199254740993 is 2^53 + 1,
  // which no double holds; it is taken all the same and must round as the general reader rounds
  // it, to 9007199254740992.
  const LoanCase cases[] = {
      {"plain", p, true},
      {"blanks everywhere, another order",
       "{ \"balance\" :\t-12.5 ,\r\n \"MSP\" : { \"Prestamo\" : \"P2\" , \"Empleado\" : \"E2\" ,"
       " \"Per_I\" : -2147483648 , \"Amortizacion\" : 2147483647 } }",
       true},
      {"nulls of every kind",
       R"({"MSP":{"Empleado":null,"F_Inicio":null,"ValorBase":null,"Per_I":null},"balance":null,"CMP":null})",
       true},
      {"empty objects and an own empty CMP", R"({"MSP":{},"CMP":{}})", true},
      {"an empty loan", "{}", true},
      {"an own CMP, in another order than the table's",
       R"({"CMP":{"CPTO_K":"K002","CPTO_I":"I002","CPTO_A":"","RestaSaldo":1000,"ValorMinimo":-0.5},"MSP":{}})",
       true},
      {"texts filling their fields, in UTF-8",
       with(p, "\"E000001\"", "\"P\xC3\xA9rez \xF0\x9F\x98\x80 Ni\xC3\xB1o-12\""), true},
      {"dates at the ends of the calendar",
       with(with(p, "2025-10-25", "0001-01-01"), "2026-01-15", "2024-02-29"), true},
      {"reals of 8 and 16 digits, and 9 and 19",
       with(with(with(with(p, "1140030.74", "12345678.87654321"), "26.5", "123456789"), "81250.0",
                 "1234567890.123456789"), "3900000", "87654321"), true},
      {"whole numbers of 8, 9 and 10 digits",
       with(with(p, "\"Amortizacion\":15", "\"Amortizacion\":12345678"), "\"Per_I\":30",
            "\"Per_I\":-1234567890"), true},
      {"a real of 17 digits", with(p, "1140030.74", "0.30000000000000004"), true},
      {"a real of 24 digits", with(p, "1140030.74", "123456789012345678901234"), true},
      {"a real above 2^53", with(p, "1140030.74", "9007199254740993"), true},
      {"reals with exponents",
       with(with(with(p, "1140030.74", "2.5e+3"), "26.5", "1E-5"), "1.25", "1e23"), true},
      {"a small real", with(p, "1140030.74", "4.9e-300"), true},
      {"zero", with(p, "1140030.74", "0"), true},

      {"an escape in a text", with(p, "E000001", "E\\u00e9"), false},
      {"an escaped solidus", with(p, "E000001", "E\\/1"), false},
      {"a text too long", with(p, "E000001", std::string(22, 'E')), false},
      {"a byte that is no UTF-8", with(p, "E000001", "E\xFF"), false},
      {"an overlong form", with(p, "E000001", "E\xC0\xAF"), false},
      {"a surrogate", with(p, "E000001", "E\xED\xA0\x80"), false},
      {"a raw tab in a text", with(p, "E000001", "E\t1"), false},
      {"a whole number with a fraction", with(p, "\"Per_I\":30", "\"Per_I\":30.0"), false},
      {"a whole number with an exponent", with(p, "\"Per_I\":30", "\"Per_I\":3e1"), false},
      {"a whole number of 11 digits", with(p, "\"Per_I\":30", "\"Per_I\":10000000000"), false},
      {"a whole number above 32 bits", with(p, "\"Per_I\":30", "\"Per_I\":2147483648"), false},
      {"a whole number below 32 bits", with(p, "\"Per_I\":30", "\"Per_I\":-2147483649"), false},
      {"a whole minus zero", with(p, "\"Per_I\":30", "\"Per_I\":-0"), false},
      {"a leading zero", with(p, "\"Per_I\":30", "\"Per_I\":030"), false},
      {"a plus sign", with(p, "\"Per_I\":30", "\"Per_I\":+30"), false},
      {"a real minus zero", with(p, "1140030.74", "-0.0"), false},
      {"a real beyond range", with(p, "1140030.74", "1e400"), false},
      {"a real that underflows", with(p, "1140030.74", "1e-400"), false},
      {"a real without digits after the point", with(p, "1140030.74", "1."), false},
      {"a real without digits before the point", with(p, "1140030.74", ".5"), false},
      {"NaN", with(p, "1140030.74", "NaN"), false},
      {"a text for a number", with(p, "1140030.74", "\"1\""), false},
      {"no calendar day", with(p, "2025-10-25", "2026-02-30"), false},
      {"month 13", with(p, "2025-10-25", "2026-13-01"), false},
      {"year 0", with(p, "2025-10-25", "0000-01-01"), false},
      {"a date of another form", with(p, "2025-10-25", "2025-10-5"), false},
      {"a number for a date", with(p, "\"2025-10-25\"", "20251025"), false},
      {"an unknown field", with(p, "\"Empleado\"", "\"Empleada\""), false},
      {"a field given twice", with(p, "\"Prestamo\":\"P000000001\"", "\"Empleado\":\"E2\""), false},
      {"a loan field given twice", with(p, "\"balance\"", "\"MSP\""), false},
      {"an escape in a field name", with(p, "\"Empleado\"", "\"Emplead\\u006f\""), false},
      {"a misspelt null", with(p, "\"E000001\"", "nul"), false},
      {"true for a text", with(p, "\"E000001\"", "true"), false},
      {"an array for a record", R"({"MSP":[]})", false},
      {"a loan that is no object", "[]", false},
      {"a comma before the brace", with(p, "1140030.74}", "1140030.74,}"), false},
      {"no colon", with(p, "\"balance\":", "\"balance\" "), false},
      {"a form feed for a blank", with(p, "\"balance\":", "\"balance\":\f"), false},
  };
  for (const LoanCase& c : cases) {
    // The loan under test stands between two plain ones, so the reader must find its way on after
    // a loan it takes, and must give up a good loan already read when it declines the second.
    const std::string text = kHead + kPlain + ",\n" + c.loan + ",\n" + kPlain + "]}\n";
    runner::Run run;
    EXPECT_EQ(read_directly(text, 1, 0, run), c.taken) << c.label;
    // A decline must leave nothing behind, or the general reader's loans would be mixed with those
    // of the first attempt.
    if (!c.taken) {
      EXPECT_TRUE(run.loans.empty() && run.loan_cmps.empty()) << c.label;
    }
    // A declined loan is not always a bad one. Whatever the general reader makes of it, records or
    // a message, read_run must give the same.
    expect_read_alike(text, 1, 0, c.label);
  }
}

// A run of many loans of every form above, cut for many threads.
std::string many_loans(size_t count, const std::string& odd_text) {
  // Two of the five forms have a CMP of their own, one of them empty, so 5000 loans give 2000
  // concept records whose indexes must come out right across threads. The last form changes the
  // end of Cuota: 81250.0 becomes 81250.30000000000000004, a real of 22 digits.
  const std::string forms[] = {
      kPlain,
      with(kPlain, "1140030.74}", "1140030.74,\"CMP\":{\"CPTO_K\":\"K2\",\"RestaSaldo\":1}}"),
      "{ \"balance\" : 7 ,\n  \"MSP\" : { \"Prestamo\" : \"P\xC3\xA9\" }\n}",
      R"({"MSP":{},"CMP":{}})",
      with(kPlain, "0.0", "0.30000000000000004"),
  };
  std::string text = kHead + "\n";
  for (size_t i = 0; i < count; ++i) {
    std::string loan = forms[i % std::size(forms)];
    // For a count of 5000 this is loan 2500, whose form would be the plain one anyway, so only its
    // Empleado differs.
    if (i == count / 2) loan = with(kPlain, "E000001", odd_text);
    text += loan;
    // Only every third comma directly follows its brace; the others have a blank before them. The
    // places that look like a cut are thus fewer than the true boundaries.
    text += i + 1 < count ? (i % 3 == 0 ? ",\n" : " ,  ") : "\n";
  }
  return text + "]}\n";
}

TEST_F(DirectReading, CutsTheLoansForThreadsAtTrueBoundaries) {
  const std::string text = many_loans(5000, "E1");
  runner::Run general;
  InputError error;
  testing::write_file(path("run.json"), text);
  ReadWay way;
  way.loans_directly = false;
  ASSERT_TRUE(read_run(path("run.json"), 1, general, error, way)) << error.what;
  // The text is longer than 64 times 4096 bytes, so the small part size leaves room for many parts
  // even with the most threads.
  for (const unsigned threads : {1u, 2u, 3u, 8u, 64u}) {
    runner::Run run;
    ASSERT_TRUE(read_directly(text, threads, 4096, run)) << threads;
    EXPECT_EQ(run.loans.size(), 5000u);
    // The direct reader fills only the loans and their concept records. The other members that
    // kHead sets are copied over, so that same_records can compare whole runs.
    run.ano = general.ano;
    run.mes = general.mes;
    run.cpr = general.cpr;
    EXPECT_TRUE(same_records(general, run)) << threads;
  }
}

TEST_F(DirectReading, DeclinesACutInsideAText) {
  // A text that looks like the end of one loan and the start of another.
  const std::string text = many_loans(5000, "E},{1");
  runner::Run run;
  // One thread needs no cut, so the odd text is read as any other text.
  EXPECT_TRUE(read_directly(text, 1, 4096, run));
  for (const unsigned threads : {2u, 8u}) {
    // A cut at the '{' inside the text is false: the thread before it does not end a loan there,
    // so the whole array must be declined and left to the general reader.
    EXPECT_FALSE(read_directly(text, threads, 4096, run)) << threads;
    expect_read_alike(text, threads, 4096, "threads " + std::to_string(threads));
  }
}

TEST_F(DirectReading, ReadsTheMembersAroundTheLoansAsTheGeneralReader) {
  const std::string loans = "[" + kPlain + "," + kPlain + "]";
  // The loans are good in each text; what varies is around them: members after the array, the
  // loans given twice, an unknown member, a missing last brace and a number for ANO. Loans already
  // read must not hide or change the error.
  const std::string texts[] = {
      "{\"loans\": " + loans + ", \"ANO\": \"2026\", \"CPR\": {\"F_Ini\": \"2026-02-01\"}}",
      "{\"ANO\": \"2026\", \"loans\": " + loans + ", \"loans\": " + loans + "}",
      "{\"ANO\": \"2026\", \"loans\": " + loans + ", \"Bad\": 1}",
      "{\"ANO\": \"2026\", \"loans\": " + loans + "",
      "{\"ANO\": 2026, \"loans\": " + loans + "}",
  };
  for (const std::string& text : texts) {
    // Parts of 16 bytes are far shorter than a loan, so even two loans may be divided among
    // threads. The text is its own label.
    for (const unsigned threads : {1u, 4u}) expect_read_alike(text, threads, 16, text);
  }
}

}  // namespace
}  // namespace dravo::runner
