// The trace file RRU: a text file in which each trace record is one line.
//
// A record is RRU:Linea, cut to its 1500 characters. Its trailing spaces are
// removed and every control byte (below 0x20, and 0x7F) is written as "?", so
// that one record is always exactly one line ended by "\n"; other bytes are
// written as they are. Records appended by several threads at once never mix
// inside a line: each line is added whole under the file's lock.
//
// The records go to a file (appended to what it holds), to memory (for
// tests, with the call that wrote each), or nowhere when no trace is wanted.
#ifndef DRAVO_REFHOST_TRACE_FILE_H_
#define DRAVO_REFHOST_TRACE_FILE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "dravo/dravo_host.h"

namespace dravo::refhost {

// The line that a record of `size` bytes becomes, without its "\n": written
// to `out`, which holds DRAVO_RRU_Linea_SIZE bytes. Returns its length.
size_t trace_line_of(const unsigned char* record, size_t size, char* out) noexcept;

// A trace line kept in memory instead of written to a file.
struct KeptTraceLine {
  uint64_t call;     // the call that wrote the record
  std::string text;  // the line, without its "\n"
};

class TraceFile {
 public:
  TraceFile();
  ~TraceFile();
  TraceFile(const TraceFile&) = delete;
  TraceFile& operator=(const TraceFile&) = delete;

  // Records go nowhere; a file open before is closed first.
  void discard() noexcept;

  // Records are appended to the file at `path`, created when missing. False,
  // with the reason in `error`, when it cannot be opened.
  bool open(const std::string& path, std::string& error);

  // Records are kept in memory, with the call that wrote each.
  void keep_in_memory();

  // Appends one record for `call`.
  void append(uint64_t call, const unsigned char* record, size_t size) noexcept;

  // For a host that runs its calls on many threads but wants the file to
  // hold the lines of its calls in the order of the calls: while holding,
  // the lines meant for the file are kept by the thread that wrote them, and
  // the host takes them (take_held) and writes them (write_lines) in the
  // order it chooses. One holding per process: the held lines belong to the
  // thread, not to this file.
  void hold_lines(bool on) noexcept;
  std::string take_held();                   // the calling thread's lines, each ended by "\n"
  void write_lines(std::string_view lines) noexcept;
  // Where the calling thread holds its lines from now on: `lines`, kept
  // alive by the caller until the thread is handed nullptr (back to a
  // string of its own, made on its first held line) or ends.
  static void hold_lines_in(std::string* lines) noexcept;

  // Writes out what is buffered and closes the file. False, with the reason
  // in `error`, when any record could not be written.
  bool close(std::string& error);

  // The lines kept in memory for one call, in the order written, taken out.
  std::vector<KeptTraceLine> take_call(uint64_t call);
  // Every line kept in memory, in the order written, taken out.
  std::vector<KeptTraceLine> take_all();

 private:
  enum class Mode { nowhere, file, memory };

  bool flush_locked() noexcept;
  void write_locked(const char* data, size_t size) noexcept;

  std::mutex mutex_;
  Mode mode_ = Mode::nowhere;
  std::atomic<bool> hold_{false};
  int fd_ = -1;
  std::vector<char> buffer_;
  int write_errno_ = 0;
  std::vector<KeptTraceLine> lines_;
};

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_TRACE_FILE_H_
