#include "runner/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace dravo::runner {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kBlock = 1 << 20;

// The length of the UTF-8 sequence at the start of `s`, or 0 when it is not
// one; `bad` is then the length of its longest valid beginning (at least 1),
// which is replaced by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t& bad) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  bad = 1;
  if (c < 0x80) return 1;
  size_t n = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong forms
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return 0;
    const unsigned char k = b(i);
    if (k < (i == 1 ? lo : 0x80) || k > (i == 1 ? hi : 0xBF)) return 0;
    bad = i + 1;
  }
  return n;
}

template <typename Plain>
void append_valid(std::string& out, std::string_view bytes, Plain plain) {
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      plain(out, static_cast<char>(c));
      ++i;
      continue;
    }
    size_t bad = 1;
    const size_t n = utf8_sequence(bytes.substr(i), bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.data() + i, n);
      i += n;
    }
  }
}

void append_shortest(std::string& out, double value) {
  char text[400];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
  out.append(text, result.ptr);
}

}  // namespace

void append_utf8(std::string& out, std::string_view bytes) {
  append_valid(out, bytes, [](std::string& o, char c) { o += c; });
}

void append_json_string(std::string& out, std::string_view bytes) {
  out += '"';
  append_valid(out, bytes, [](std::string& o, char c) {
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
          static const char hex[] = "0123456789abcdef";
          o += "\\u00";
          o += hex[(c >> 4) & 15];
          o += hex[c & 15];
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
  append_valid(out, bytes, [](std::string& o, char c) {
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

void append_csv_real(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "nan";
    return;
  }
  if (std::isinf(value)) {
    out += value > 0 ? "inf" : "-inf";
    return;
  }
  append_shortest(out, value);
}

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
