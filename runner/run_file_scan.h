// The scan of a run file's top level: its members, and the bounds of every
// loan grouped in chunks for the parser, found before any value is parsed.
// The scan checks the top level's structure; the values are checked later
// by the parser.
#ifndef DRAVO_RUNNER_RUN_FILE_SCAN_H_
#define DRAVO_RUNNER_RUN_FILE_SCAN_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runner/run_file_place.h"

namespace dravo::runner::detail {

struct LoanChunk {
  size_t begin = 0;  // file offsets of the chunk's first and past its last loan
  size_t end = 0;
  size_t first = 0;  // index of its first loan
  size_t count = 0;
};

struct Member {
  std::string key;
  size_t key_offset = 0;
  size_t begin = 0;  // the value's bytes
  size_t end = 0;
  std::vector<LoanChunk> chunks;  // the loans, for "loans"
  size_t loans = 0;
  bool read = false;  // the loans, read already (Scanner's ReadLoans)
};

// Enough loans for the parser to run at full speed, few enough to keep its
// index small and to share the work among threads. Each thread's parser
// holds some five bytes for every byte of its chunk, so with many threads
// a chunk of a megabyte would add a quarter of the file to the peak memory.
constexpr size_t kChunkLoans = 4096;
constexpr size_t kChunkBytes = 1 << 18;

// A loans array read before the scan: its '[' and past its ']'.
struct ReadLoans {
  size_t begin = 0;
  size_t end = 0;
};

class Scanner {
 public:
  // With `read`, the loans array at read->begin is taken as read: the scan
  // goes on past it and its member is marked read.
  Scanner(const File& file, Failure& failure, const ReadLoans* read = nullptr)
      : f_(file), failure_(failure), read_(read) {}

  bool members(std::vector<Member>& out);

  // Where the first member "loans" holding an array has its '[': false when
  // the file has none, or fails before it.
  bool loans_begin(size_t& begin);

  // The loans of a chunk that members() found, one chunk each, walked again
  // as members() walked them: for a chunk that must be read loan by loan.
  void one_by_one(const LoanChunk& chunk, std::vector<LoanChunk>& out);

 private:
  bool at_end() const { return p_ >= f_.size; }
  char peek() const { return f_.data[p_]; }

  void skip_ws() {
    while (!at_end()) {
      const char c = peek();
      if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return;
      ++p_;
    }
  }

  // The members, or the '[' of the loans when `loans_begin` is given.
  bool walk(std::vector<Member>& out, size_t* loans_begin);
  bool finish();
  bool malformed(size_t offset, std::string_view what);
  // At a '"': past its closing quote.
  bool skip_string();
  // Any value: its bytes are checked later by the parser; here only its end
  // is found, by nesting.
  bool skip_value();
  // The elements of the loans array, grouped in chunks.
  bool loans(Member& m);
  bool unescape_key(size_t begin, size_t end, std::string& key);

  const File& f_;
  Failure& failure_;
  const ReadLoans* read_;
  size_t p_ = 0;
};

}  // namespace dravo::runner::detail

#endif  // DRAVO_RUNNER_RUN_FILE_SCAN_H_
