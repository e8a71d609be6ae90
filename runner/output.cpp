/*
 * Renders strings and reals as JSON or CSV text, and gathers output in one buffer that goes to
 * standard output or to a file's new version. The append functions only extend the string they are
 * given; bytes leave when flush_if_full() or write() finds enough of them, or when
 * finish_writing() or commit() sends the rest. Destroying an Output writes nothing, so one of
 * those two must end a successful run.
 */
#include "runner/output.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/trace_render.h"

namespace dravo::runner {
namespace {

constexpr size_t kBlock = 1 << 20;

// The trace's rendering of reals: nan, inf and -inf for the reals that are
// not finite.
void append_shortest(std::string& out, double value) {
  char text[kRealTextMax];
  out.append(text, render_real(value, text));
}

}  // namespace

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  // Codes and names are mostly printable ASCII without a quote or a
  // backslash: that part goes out as it stands, in one piece.
  size_t plain = 0;
  while (plain < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[plain]);
    // Bytes from 0x80 up also stop the scan, since they may need mending; for ab"c, two bytes are
    // copied here and the rest take the slower path.
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') break;
    ++plain;
  }
  out.append(bytes.data(), plain);
  bytes.remove_prefix(plain);
  append_mended(out, bytes, [](std::string& o, char c) {
    switch (c) {
      case '"': o += "\\\""; return;
      case '\\': o += "\\\\"; return;
      case '\n': o += "\\n"; return;
      case '\r': o += "\\r"; return;
      case '\t': o += "\\t"; return;
      case '\b': o += "\\b"; return;
      case '\f': o += "\\f"; return;
      default:
        // Without the cast, a UTF-8 byte would be negative where char is signed and be escaped as
        // a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          append_u00xx(o, static_cast<unsigned char>(c));
        } else {
          o += c;
        }
    }
  });
  out += '"';
}

void append_csv_field(std::string& out, std::string_view bytes) {
  if (bytes.find_first_of(",\"\r\n") == std::string_view::npos) {
    append_utf8(out, bytes);
    return;
  }
  out += '"';
  append_mended(out, bytes, [](std::string& o, char c) {
    if (c == '"') o += '"';
    o += c;
  });
  out += '"';
}

void append_json_real(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  append_shortest(out, value);
}

void append_csv_real(std::string& out, double value) { append_shortest(out, value); }

Output::~Output() { abandon(); }

void Output::to_stdout() {
  is_file_ = false;
  buffer_.reserve(kBlock + 4096);
}

bool Output::to_file(const std::string& path, std::string& error) {
  // A failed open leaves is_file_ unset, so abandon() has nothing to undo.
  if (!file_.open(path, false, error)) return false;
  is_file_ = true;
  buffer_.reserve(kBlock + 4096);
  return true;
}

bool Output::write_all(std::string& error) {
  if (is_file_) {
    if (!file_.write(buffer_.data(), buffer_.size(), error)) return false;
  } else if (const int failed = write_fully(STDOUT_FILENO, buffer_.data(), buffer_.size())) {
    error = std::strerror(failed);
    return false;
  }
  buffer_.clear();
  return true;
}

bool Output::flush_if_full(std::string& error) {
  return buffer_.size() < kBlock || write_all(error);
}

bool Output::write(std::string_view text, std::string& error) {
  if (text.size() < kBlock / 4) {
    buffer_ += text;
    return flush_if_full(error);
  }
  // What is gathered goes first, or the large text would overtake it.
  if (!write_all(error)) return false;
  if (is_file_) return file_.write(text.data(), text.size(), error);
  if (const int failed = write_fully(STDOUT_FILENO, text.data(), text.size())) {
    error = std::strerror(failed);
    return false;
  }
  return true;
}

bool Output::finish_writing(std::string& error) { return write_all(error); }

bool Output::commit(std::string& error) {
  // If this last write fails, the file is not put in place.
  if (!write_all(error)) return false;
  return !is_file_ || replace_together({&file_}, error);
}

void Output::abandon() {
  if (is_file_) file_.abandon();
}

}  // namespace dravo::runner
