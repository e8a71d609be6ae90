#include "refhost/trace_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace dravo::refhost {
namespace {

// Big enough that a run with tracing on writes in few system calls.
constexpr size_t kBufferSize = 1 << 16;

constexpr size_t kLineSize = DRAVO_RRU_Linea_SIZE;

// Where this thread holds back its lines for its host: a plain pointer,
// which needs no clean-up at the thread's end. A thread whose host gave it
// no place holds them in a string of its own, whose clean-up the C library
// registers on the thread's first held line.
thread_local std::string* t_held = nullptr;

std::string& held_lines() {
  if (t_held == nullptr) [[unlikely]] {
    thread_local std::string held;
    t_held = &held;
  }
  return *t_held;
}

}  // namespace

size_t trace_line_of(const unsigned char* record, size_t size, char* out) noexcept {
  if (record == nullptr) return 0;
  size_t n = size < kLineSize ? size : kLineSize;
  // A record is mostly the blanks that pad it: they are dropped, and the
  // line copied, a word of 8 bytes at a time; only a word that holds a
  // control byte goes byte by byte.
  constexpr uint64_t kEach = 0x0101010101010101ull;
  while (n >= 8) {
    uint64_t w;
    std::memcpy(&w, record + n - 8, sizeof w);
    if (w != 0x20 * kEach) break;
    n -= 8;
  }
  while (n > 0 && record[n - 1] == ' ') --n;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, record + i, sizeof w);
    // A byte below 0x20 or equal to 0x7F somewhere in the word.
    const uint64_t del = w ^ (0x7F * kEach);
    if ((((w - 0x20 * kEach) & ~w) | ((del - kEach) & ~del)) & (0x80 * kEach)) break;
    std::memcpy(out + i, &w, sizeof w);
  }
  for (; i < n; ++i) {
    const unsigned char c = record[i];
    out[i] = (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
  }
  return n;
}

TraceFile::TraceFile() = default;

TraceFile::~TraceFile() {
  std::string ignored;
  close(ignored);
}

void TraceFile::discard() noexcept {
  std::string ignored;
  close(ignored);
  std::lock_guard lock(mutex_);
  mode_ = Mode::nowhere;
  lines_.clear();
}

bool TraceFile::open(const std::string& path, std::string& error) {
  discard();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = std::strerror(errno);
    return false;
  }
  std::lock_guard lock(mutex_);
  fd_ = fd;
  buffer_.clear();
  buffer_.reserve(kBufferSize);
  write_errno_ = 0;
  mode_ = Mode::file;
  return true;
}

void TraceFile::keep_in_memory() {
  discard();
  std::lock_guard lock(mutex_);
  mode_ = Mode::memory;
}

void TraceFile::append(uint64_t call, const unsigned char* record, size_t size) noexcept {
  // The line is made outside the lock: only adding it is shared work.
  char line[kLineSize + 1];
  size_t n = trace_line_of(record, size, line);
  line[n++] = '\n';

  // Held lines need no lock: they stay with this thread. Whether to hold
  // is set before any call starts and not changed while calls run.
  if (hold_.load(std::memory_order_relaxed)) {
    try {
      held_lines().append(line, n);
    } catch (const std::bad_alloc&) {
      std::lock_guard lock(mutex_);
      write_errno_ = ENOMEM;
    }
    return;
  }

  std::lock_guard lock(mutex_);
  switch (mode_) {
    case Mode::nowhere:
      return;
    case Mode::file:
      if (buffer_.size() + n > kBufferSize && !flush_locked()) return;
      buffer_.insert(buffer_.end(), line, line + n);
      return;
    case Mode::memory:
      try {
        lines_.push_back(KeptTraceLine{call, std::string(line, n - 1)});
      } catch (const std::bad_alloc&) {
        write_errno_ = ENOMEM;
      }
      return;
  }
}

void TraceFile::hold_lines(bool on) noexcept { hold_.store(on, std::memory_order_relaxed); }

void TraceFile::hold_lines_in(std::string* lines) noexcept { t_held = lines; }

std::string TraceFile::take_held() {
  std::string out;
  out.swap(held_lines());
  return out;
}

void TraceFile::write_lines(std::string_view lines) noexcept {
  std::lock_guard lock(mutex_);
  if (mode_ != Mode::file) return;
  if (buffer_.size() + lines.size() > kBufferSize && !flush_locked()) return;
  if (lines.size() > kBufferSize) {
    write_locked(lines.data(), lines.size());  // too big to buffer
    return;
  }
  buffer_.insert(buffer_.end(), lines.begin(), lines.end());
}

bool TraceFile::flush_locked() noexcept {
  write_locked(buffer_.data(), buffer_.size());
  buffer_.clear();
  return write_errno_ == 0;
}

void TraceFile::write_locked(const char* p, size_t left) noexcept {
  while (left > 0 && write_errno_ == 0) {
    const ssize_t written = ::write(fd_, p, left);
    if (written < 0) {
      if (errno != EINTR) write_errno_ = errno;
      continue;
    }
    p += written;
    left -= static_cast<size_t>(written);
  }
}

bool TraceFile::close(std::string& error) {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::file) {
    flush_locked();
    if (::close(fd_) != 0 && write_errno_ == 0) write_errno_ = errno;
    fd_ = -1;
    mode_ = Mode::nowhere;
  }
  const int failure = write_errno_;
  write_errno_ = 0;
  if (failure != 0) {
    error = std::strerror(failure);
    return false;
  }
  return true;
}

std::vector<KeptTraceLine> TraceFile::take_call(uint64_t call) {
  std::vector<KeptTraceLine> out;
  std::lock_guard lock(mutex_);
  size_t kept = 0;
  for (KeptTraceLine& line : lines_) {
    if (line.call == call) {
      out.push_back(std::move(line));
    } else {
      if (&lines_[kept] != &line) lines_[kept] = std::move(line);
      ++kept;
    }
  }
  lines_.resize(kept);
  return out;
}

std::vector<KeptTraceLine> TraceFile::take_all() {
  std::vector<KeptTraceLine> out;
  std::lock_guard lock(mutex_);
  out.swap(lines_);
  return out;
}

}  // namespace dravo::refhost
