// Reading the values of a run file's members with simdjson's on-demand
// parser: the members of the run, and the loans chunk by chunk on several
// threads. Built once for each kernel of runner/run_file_json.h; nothing
// here runs before its kernel is chosen (no static initializer), so that a
// processor without AVX2 never executes a line of the AVX2 copy.
#include "runner/run_file_json.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "common/code_text.h"
#include "runner/run_file_place.h"
#include "runner/run_file_records.h"
#include "runner/run_file_scan.h"
#include "runner/run_file_values.h"
#include "runner/worker_threads.h"

namespace dravo::runner::detail::SIMDJSON_BUILTIN_IMPLEMENTATION {

namespace {

// ---------------------------------------------------------------------------
// The members of the run.

// Where the bytes from `begin` stop being UTF-8, to point at the fault.
size_t first_bad_utf8(const File& file, size_t begin, size_t end) {
  // The answer is an offset in the file, not in the piece: with `begin` at 100 and 20 good bytes,
  // it is 120. When the check finds no bad byte, it falls back to the start of the range.
  const size_t valid = utf8_prefix(std::string_view(file.data + begin, end - begin));
  return valid < end - begin ? begin + valid : begin;
}

// Parses the one value of a member, handing it to `read`.
template <typename Read>
bool read_member(const File& file, const Member& m, Failure& failure, Read read) {
  // The piece is read as an array with the value as its element, the same form that serves a chunk
  // of loans. Parser and piece are local and the document refers to both, so `read` must copy
  // whatever is to outlive this call.
  Piece piece;
  piece.load(file, m.begin, m.end);
  od::parser parser;
  od::document doc;
  ValueReader r(piece, failure);
  const Place place{m.key};
  // A failure here comes before any value is reached, so the parser has no position to give. For
  // bad UTF-8 the bytes are searched again; other codes point at the start of the member.
  if (auto code = piece.iterate(parser, doc)) {
    const size_t at = code == simdjson::UTF8_ERROR ? first_bad_utf8(file, m.begin, m.end) : m.begin;
    return r.malformed_at(at, place, simdjson::error_message(code));
  }
  od::array array;
  if (auto code = doc.get_array().get(array)) return r.malformed(doc, place, code);
  size_t values = 0;
  for (auto result : array) {
    od::value v;
    if (auto code = std::move(result).get(v)) return r.malformed(doc, place, code);
    // The parser checks as it goes, so the loop runs on after the first value to notice whatever
    // follows it in the piece.
    if (++values > 1) return r.malformed(v, place, "expected one value");
    if (!read(r, v, place)) return false;
  }
  return true;
}

bool read_globals_text(ValueReader& r, od::value& v, const Place& place, std::string& out) {
  std::string_view text;
  if (!read_text(r, v, place, text)) return false;
  // Copied, because the view does not outlive the parser and piece of read_member.
  out.assign(text);
  return true;
}

// Adds each variable to the store as it is read. The first fault stops the reading, and the
// variables added before it stay in the store.
bool read_system_variables(ValueReader& r, od::value& v, const Place& place,
                           refhost::SettingsStore& store) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) return true;
  od::object object;
  if (!r.object(v, place, object)) return false;
  return r.fields(object, place, [&](std::string_view key, od::value& value) {
    // Done before the value is touched: reading it moves the parser on.
    r.note_offset(value);
    const Place here = place.with(key);
    if (!r.no_nul_in_key(value, here, key)) return false;
    std::string_view text;
    od::json_type t{};
    if (!r.type_of(value, here, t)) return false;
    // Tested before add_system, so a null neither sets a variable nor clashes with one of the same
    // name. Its key has still been checked for NUL.
    if (t == od::json_type::null) return true;  // as if left out
    if (!read_text(r, value, here, text)) return false;
    const refhost::SettingsStore::Added added = store.add_system(key, text);
    // The store decides whether two names are the same, and the message quotes the name it already
    // holds, which may be spelt differently from this key.
    if (!added.ok) {
      return r.fail(value, here, system_key_clash(added.existing));
    }
    return true;
  });
}

bool read_concept_variables(ValueReader& r, od::value& v, const Place& place,
                            refhost::SettingsStore& store) {
  od::json_type type{};
  if (!r.type_of(v, place, type)) return false;
  if (type == od::json_type::null) return true;
  od::object concepts;
  if (!r.object(v, place, concepts)) return false;
  // The codes met so far in this member. They are compared by code_equals and not byte by byte, so
  // that two spellings of one code are caught as a clash.
  std::vector<std::string> codes;
  return r.fields(concepts, place, [&](std::string_view code, od::value& variables) {
    r.note_offset(variables);
    const Place here = place.with(code);
    if (!r.no_nul_in_key(variables, here, code)) return false;
    for (const std::string& earlier : codes) {
      if (code_equals(earlier, code)) {
        return r.fail(variables, here, concept_code_clash(earlier));
      }
    }
    // Recorded before the test for null, so a concept given as null still takes its code, and the
    // same code later on is a clash. A variable given as null leaves no such trace.
    codes.emplace_back(code);
    od::json_type t{};
    if (!r.type_of(variables, here, t)) return false;
    if (t == od::json_type::null) return true;
    od::object object;
    if (!r.object(variables, here, object)) return false;
    // Made once for each concept and shared by all its variables.
    const std::string concept_code(code);
    return r.fields(object, here, [&](std::string_view name, od::value& value) {
      r.note_offset(value);
      const Place at = here.with(name);
      if (!r.no_nul_in_key(value, at, name)) return false;
      od::json_type vt{};
      if (!r.type_of(value, at, vt)) return false;
      if (vt == od::json_type::null) return true;
      std::string_view text;
      if (!read_text(r, value, at, text)) return false;
      // The place `at` holds both the concept code and the variable name, so an error names the
      // variable inside its concept.
      const refhost::SettingsStore::Added added = store.add_concept(concept_code, name, text);
      if (!added.ok) {
        return r.fail(value, at, concept_variable_clash(added.existing));
      }
      return true;
    });
  });
}

// ---------------------------------------------------------------------------
// The loans, chunk by chunk.

struct ChunkResult {
  // Each chunk has its own list, so threads append without a lock. Until read_loans joins the
  // lists, the `cmp` of a loan is an index into its chunk's list.
  std::vector<CmpRecord> cmps;  // concept records of the chunk's own loans
};

// Writes only the fields that the loan gives, so the caller must pass a cleared loan. A field left
// out is no error: "{}" is a loan with everything cleared.
bool read_loan(ValueReader& r, od::value& v, const Place& place, Loan& loan, ChunkResult& out) {
  od::object object;
  if (!r.object(v, place, object)) return false;
  bool seen_msp = false;
  bool seen_balance = false;
  bool seen_cmp = false;
  return r.fields(object, place, [&](std::string_view name, od::value& value) {
    r.note_offset(value);
    const Place here = place.with(name);
    bool* seen = name == "MSP" ? &seen_msp : name == "balance" ? &seen_balance
                                          : name == "CMP"   ? &seen_cmp
                                                            : nullptr;
    if (seen == nullptr) return r.fail(value, here, std::string(kUnknownLoanField));
    // The flag is set before the value is looked at, so a null counts as given: "MSP":null
    // followed by another MSP fails.
    if (*seen) return r.fail(value, here, std::string(kFieldGivenTwice));
    *seen = true;
    od::json_type type{};
    if (!r.type_of(value, here, type)) return false;
    // Goes ahead of the test for null, so read_real is handed a null balance as well.
    if (name == "balance") return read_real(r, value, here, loan.balance);
    if (type == od::json_type::null) return true;
    if (name == "MSP") return read_record(r, value, here, kMspFields, loan.msp.data());
    // Filled on the side and added only once it is read in full, so a bad CMP adds no record. An
    // empty object adds a cleared record, while null adds none and leaves loan.cmp as it was.
    CmpRecord cmp{};
    if (!read_record(r, value, here, kCmpFields, cmp.data())) return false;
    // Taken before the push, so it is the index of the new record: with two records in the list,
    // this loan gets 2.
    loan.cmp = static_cast<int32_t>(out.cmps.size());
    out.cmps.push_back(cmp);
    return true;
  });
}

// `loans` points at the slot of the chunk's first loan, not at the start of the run's loans. A
// false return with failure.offset still at its starting maximum means that the chunk of several
// loans could not be parsed at all; read_chunk_locating relies on that to tell it from an error
// with a place.
bool read_chunk(const File& file, const LoanChunk& chunk, od::parser& parser, Piece& piece,
                Loan* loans, ChunkResult& out, Failure& failure) {
  // Piece and parser come from the caller, so that a thread uses the same ones for all its chunks.
  // Loading the next chunk ends the use of the texts of the last one.
  piece.load(file, chunk.begin, chunk.end);
  ValueReader r(piece, failure);
  od::document doc;
  const Place root{"loans"};
  if (auto code = piece.iterate(parser, doc)) {
    // Bytes that are no JSON at all (bad UTF-8, a raw control character in
    // a string): the whole chunk fails at once, so look for its loan.
    if (chunk.count > 1) return false;
    // With a single loan in the chunk the fault can only be in that loan, so its index in the run
    // goes into the place.
    Place place = root;
    place.index = static_cast<int64_t>(chunk.first);
    size_t at = chunk.begin;
    if (code == simdjson::UTF8_ERROR) at = first_bad_utf8(file, chunk.begin, chunk.end);
    return r.malformed_at(at, place, simdjson::error_message(code));
  }
  od::array array;
  if (auto code = doc.get_array().get(array)) return r.malformed(doc, root, code);
  size_t i = 0;
  for (auto result : array) {
    Place place = root;
    place.index = static_cast<int64_t>(chunk.first + i);
    od::value v;
    if (auto code = std::move(result).get(v)) return r.malformed(doc, place, code);
    // The slots past the chunk's count belong to other chunks, which other threads may be writing,
    // so a surplus value must stop here before it is stored.
    if (i >= chunk.count) return r.malformed(v, place, "more values than the scan found");
    Loan& loan = loans[i];
    // Gives read_loan the cleared loan it needs.
    loan = Loan{};
    if (!read_loan(r, v, place, loan, out)) return false;
    ++i;
  }
  return true;
}

// A chunk whose bytes fail before any of its loans is read (bad UTF-8, say)
// is read again loan by loan, so that the error names its loan.
bool read_chunk_locating(const File& file, const LoanChunk& chunk, od::parser& parser, Piece& piece,
                         Loan* loans, ChunkResult& out, Failure& failure) {
  const size_t cmps_before = out.cmps.size();
  if (read_chunk(file, chunk, parser, piece, loans, out, failure)) return true;
  // An offset other than the maximum means that the error already has its place, and a second
  // reading would add nothing.
  if (failure.offset != std::numeric_limits<size_t>::max()) return false;
  // Drops what the failed attempt may have added; otherwise the second reading would append its
  // records after stale ones.
  out.cmps.resize(cmps_before);
  Failure unused;  // the scan has walked these bytes once without fault
  std::vector<LoanChunk> loans_alone;
  Scanner(file, unused).one_by_one(chunk, loans_alone);
  for (const LoanChunk& one : loans_alone) {
    // `one.first` counts from the start of the run and `loans` from the start of the chunk: for a
    // chunk that begins at loan 1000, loan 1003 goes to slot 3. All the single loans share `out`,
    // so their cmp indexes go on counting through the chunk.
    if (!read_chunk(file, one, parser, piece, loans + (one.first - chunk.first), out, failure)) {
      return false;
    }
  }
  return true;
}

// Reads the chunks in any order but gives the same run as one thread would. The loans, results and
// failures are sized before the threads start and not resized while they run, so each chunk writes
// to slots of its own without a lock.
bool read_loans(const File& file, const Member& m, unsigned threads, Run& run, Failure& failure) {
  run.loans.resize(m.loans);
  std::vector<ChunkResult> results(m.chunks.size());
  std::vector<Failure> failures(m.chunks.size());
  std::atomic<size_t> next{0};
  // The number of chunks stands for "none failed".
  std::atomic<size_t> first_failed{m.chunks.size()};

  auto work = [&] {
    od::parser parser;
    Piece piece;
    for (;;) {
      // Chunks are handed out in rising order, so when chunk k fails, each chunk before it is
      // already taken and will be finished by its thread. An earlier error is therefore still
      // found, although threads stop at the first chunk past the failed one.
      const size_t k = next.fetch_add(1);
      // Chunks after one that failed need not be read: only the first
      // error in the file is reported.
      if (k >= m.chunks.size() || k > first_failed.load()) return;
      const LoanChunk& chunk = m.chunks[k];
      if (!read_chunk_locating(file, chunk, parser, piece, run.loans.data() + chunk.first,
                               results[k], failures[k])) {
        size_t seen = first_failed.load();
        // Keeps the lowest failed chunk. If 7 is stored and 4 fails, 4 replaces it; if 9 fails,
        // nothing changes. A failed exchange loads the current value into `seen`, and the
        // comparison is made again.
        while (k < seen && !first_failed.compare_exchange_weak(seen, k)) {
        }
      }
    }
  };
  // Zero threads count as one, and there are never more workers than chunks. Without chunks the
  // work runs here and returns at once.
  const size_t workers = std::min<size_t>(std::max(1u, threads), m.chunks.size());
  if (workers <= 1) {
    work();
  } else {
    // What follows reads results and failures without a lock, so it depends on every worker being
    // done when this call returns.
    run_on_threads(workers, [&](size_t) { work(); });
  }
  // Several chunks may have failed before the threads stopped. The lowest offset in the file wins,
  // so the message does not depend on the timing of the threads.
  for (const Failure& f : failures) {
    if (f.offset < failure.offset) failure = f;
  }
  if (failure.offset != std::numeric_limits<size_t>::max()) return false;

  // The concept records of the chunks, one list for the run.
  for (size_t k = 0; k < m.chunks.size(); ++k) {
    // Taken before the insert, as the number of records from earlier chunks. If chunk 0 has 3
    // records, a loan of chunk 1 with cmp 1 ends with 4, the place of its record in the joined
    // list.
    const int32_t base = static_cast<int32_t>(run.loan_cmps.size());
    run.loan_cmps.insert(run.loan_cmps.end(), results[k].cmps.begin(), results[k].cmps.end());
    Loan* loans = run.loans.data() + m.chunks[k].first;
    for (size_t i = 0; i < m.chunks[k].count; ++i) {
      // A negative cmp means that the loan has no CMP of its own, and must stay negative.
      if (loans[i].cmp >= 0) loans[i].cmp += base;
    }
  }
  return true;
}

// ---------------------------------------------------------------------------
// The members of the run, each with how it is read.

struct RunMember {
  // Pairs the name of a member with the function that reads it. One signature serves all members,
  // though only the loans use `threads`.
  std::string_view name;
  bool (*read)(const File& file, const Member& m, unsigned threads, Run& run, Failure& failure);
};

// A record of the run itself (CPR, TNM, CMP); null leaves it cleared.
bool read_run_record(const File& file, const Member& m, const RecordFields& fields,
                     unsigned char* record, Failure& failure) {
  return read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
    od::json_type type{};
    if (!r.type_of(v, p, type)) return false;
    if (type == od::json_type::null) return true;
    return read_record(r, v, p, fields, record);
  });
}

bool read_globals_member(const File& file, const Member& m, std::string& out, Failure& failure) {
  return read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
    return read_globals_text(r, v, p, out);
  });
}

bool read_loans_member(const File& file, const Member& m, unsigned threads, Run& run,
                       Failure& failure) {
  // Loans marked as read are already dealt with: the run's loans stay untouched.
  if (m.read) return true;
  if (!m.chunks.empty() || m.loans != 0) return read_loans(file, m, threads, run, failure);
  // An empty array, or a value that is not one: parse it to tell.
  return read_member(file, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
    od::json_type type{};
    if (!r.type_of(v, p, type)) return false;
    // A null is taken as no loans, like an empty array. Other types get a message that says what
    // was expected.
    if (type == od::json_type::null) return true;
    if (type != od::json_type::array) return r.wrong_type(v, p, "an array of loans", type);
    od::array array;
    if (v.get_array().get(array) != simdjson::SUCCESS) return r.malformed(v, p, "bad array");
    return true;
  });
}

// The lambdas capture nothing and so convert to plain function pointers, which lets the table be
// constexpr and need no static initializer. A member added here is also known to the search, the
// check for duplicates and the message in read_members.
constexpr RunMember kRunMembers[] = {
    {"ANO", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       return read_globals_member(f, m, run.ano, failure);
     }},
    {"MES", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       return read_globals_member(f, m, run.mes, failure);
     }},
    {"system_variables", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       // System and concept variables go into the same store, run.settings, by separate calls of
       // it.
       return read_member(f, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
         return read_system_variables(r, v, p, run.settings);
       });
     }},
    {"concept_variables", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       return read_member(f, m, failure, [&](ValueReader& r, od::value& v, const Place& p) {
         return read_concept_variables(r, v, p, run.settings);
       });
     }},
    {"CPR", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       return read_run_record(f, m, kCprFields, run.cpr.data(), failure);
     }},
    {"TNM", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       return read_run_record(f, m, kTnmFields, run.tnm.data(), failure);
     }},
    {"CMP", [](const File& f, const Member& m, unsigned, Run& run, Failure& failure) {
       return read_run_record(f, m, kCmpFields, run.cmp.data(), failure);
     }},
    {"loans", read_loans_member},
};


}  // namespace

// Reads the members in the order of the file and stops at the first fault, so a fault in a later
// member is not reported. A member that is absent is no error here. On false the run keeps what
// was read before.
bool read_members(const File& file, const std::vector<Member>& members, unsigned threads,
                  Run& run, InputError& error) {
  Failure failure;
  // One flag for each entry of the table, found by its index, so a member counts as given even
  // when its value is null.
  bool seen[std::size(kRunMembers)] = {};
  for (const Member& m : members) {
    const RunMember* which = std::find_if(
        std::begin(kRunMembers), std::end(kRunMembers),
        [&](const RunMember& known) { return known.name == m.key; });
    const Place place{m.key};
    // An unknown or repeated name is refused before its value is parsed, so a fault inside that
    // value does not show.
    if (which == std::end(kRunMembers)) {
      error = {place.str(), unknown_field_message("the run", kRunMembers, std::size(kRunMembers))};
      return false;
    }
    const auto index = static_cast<size_t>(which - std::begin(kRunMembers));
    if (seen[index]) {
      error = {place.str(), std::string(kFieldGivenTwice)};
      return false;
    }
    seen[index] = true;
    if (!which->read(file, m, threads, run, failure)) {
      error = failure.error;
      return false;
    }
  }
  return true;
}

}  // namespace dravo::runner::detail::SIMDJSON_BUILTIN_IMPLEMENTATION
