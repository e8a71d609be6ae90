// What the runner writes: the rows of every loan and the three loan fields
// the module may write, as JSON or CSV, to standard output or to a file that
// is written whole or not at all.
#ifndef DRAVO_RUNNER_OUTPUT_H_
#define DRAVO_RUNNER_OUTPUT_H_

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/file_replacement.h"
#include "runner/utf8.h"

namespace dravo::runner {

// A JSON string: quoted, valid UTF-8 as above, with '"', '\' and control
// characters escaped (\n, \t, ... or \u00XX).
void append_json_string(std::string& out, std::string_view bytes);

// A CSV field: quoted (with '"' doubled) when it holds a comma, a quote or a
// line break; valid UTF-8 as above.
void append_csv_field(std::string& out, std::string_view bytes);

// A real as the shortest decimal that reads back to the same real, in plain
// notation (120000, 13961.5, 0.00001). Not finite: null in JSON, nan or inf
// in CSV (no row holds one).
void append_json_real(std::string& out, double value);
void append_csv_real(std::string& out, double value);

// Standard output, or a file replaced as a whole or not at all (see
// file_replacement.h).
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output();  // abandons an uncommitted file

  void to_stdout();
  bool to_file(const std::string& path, std::string& error);

  // Text is gathered and written in large blocks.
  std::string& buffer() { return buffer_; }
  bool flush_if_full(std::string& error);
  // Appends `text`, as buffer() += text and flush_if_full() do; a text of a
  // quarter block or more is written on its own, after what is gathered, uncopied.
  bool write(std::string_view text, std::string& error);

  // Writes what is left; for a file, its new version is then whole and
  // waits to be put in place by replace_together(file(), ...).
  bool finish_writing(std::string& error);
  // Writes what is left and, for a file, puts it in place on its own.
  bool commit(std::string& error);
  // The file written, or null for standard output.
  FileReplacement* file() { return is_file_ ? &file_ : nullptr; }
  // Leaves any earlier file as it was.
  void abandon();

 private:
  bool write_all(std::string& error);

  bool is_file_ = false;
  FileReplacement file_;
  std::string buffer_;
};

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_OUTPUT_H_
