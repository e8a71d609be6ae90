#include "runner/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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
  fd_ = STDOUT_FILENO;
  is_file_ = false;
  buffer_.reserve(kBlock + 4096);
}

bool Output::to_file(const std::string& path, std::string& error) {
  // The temporary file lies beside the final one, so that renaming it is
  // one step within one file system.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = (slash == std::string::npos ? "" : folder) + "." + name + ".XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  // mkostemp makes the file private; the output gets the permissions any
  // new file of the user gets.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  fd_ = fd;
  is_file_ = true;
  path_ = path;
  temp_path_ = temp;
  buffer_.reserve(kBlock + 4096);
  return true;
}

bool Output::write_all(std::string& error) {
  const char* p = buffer_.data();
  size_t left = buffer_.size();
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::strerror(errno);
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  buffer_.clear();
  return true;
}

bool Output::flush_if_full(std::string& error) {
  return buffer_.size() < kBlock || write_all(error);
}

bool Output::commit(std::string& error) {
  if (!write_all(error)) return false;
  if (!is_file_) return true;
  if (fsync(fd_) != 0) {
    error = std::strerror(errno);
    return false;
  }
  if (::close(fd_) != 0) {
    fd_ = -1;
    error = std::strerror(errno);
    return false;
  }
  fd_ = -1;
  if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
    error = std::strerror(errno);
    return false;
  }
  temp_path_.clear();
  // The rename itself is made durable by syncing the folder.
  const size_t slash = path_.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path_.substr(0, slash + 1);
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    ::close(dir);
  }
  return true;
}

void Output::abandon() {
  if (is_file_ && fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_path_.empty()) {
    ::unlink(temp_path_.c_str());
    temp_path_.clear();
  }
}

}  // namespace dravo::runner
