// Places in a run file and messages about them, for the reader of run files:
// a place such as loans[3].MSP.F_Inicio, built only when there is an error
// to name; the first failure by offset in the file; the file's bytes; and
// bytes of the file as a message shows them.
#ifndef DRAVO_RUNNER_RUN_FILE_PLACE_H_
#define DRAVO_RUNNER_RUN_FILE_PLACE_H_

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>

#include "runner/run_file.h"
#include "runner/utf8.h"

namespace dravo::runner::detail {

struct Place {
  explicit Place(std::string_view member) : root(member) {}

  std::string_view root;   // top-level member
  int64_t index = -1;      // element of the loans
  std::string_view keys[2] = {};
  int depth = 0;

  Place with(std::string_view key) const {
    Place p = *this;
    if (p.depth < 2) p.keys[p.depth++] = key;
    return p;
  }
  std::string str() const;
};

// Errors, each with its offset in the file so that the first one wins.
struct Failure {
  size_t offset = std::numeric_limits<size_t>::max();
  InputError error;
};

struct File {
  const char* data = nullptr;
  size_t size = 0;

  std::string line_and_column(size_t offset) const;
};

// Without the blanks after it (a token as the parser gives it runs to the
// next one). Called for most values read: inline.
inline std::string_view trimmed(std::string_view t) {
  while (!t.empty() && (t.back() == ' ' || t.back() == '\n' || t.back() == '\r' || t.back() == '\t')) {
    t.remove_suffix(1);
  }
  return t;
}

// The pieces one after another, for a message.
std::string joined(std::initializer_list<std::string_view> pieces);

}  // namespace dravo::runner::detail

#endif  // DRAVO_RUNNER_RUN_FILE_PLACE_H_
