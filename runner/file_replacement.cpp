#include "runner/file_replacement.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace dravo::runner {
namespace {

// Links a symbolic link may chain through before the path counts as a loop,
// as the kernel counts them.
constexpr int kMaxLinks = 40;

std::string reason(int errno_value) { return std::strerror(errno_value); }

std::string folder_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string in_folder(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// The name a new version of `target` takes in its folder while it is put
// in place: hidden, and carrying the process id, so that a later run can
// tell one left by a stopped run from one of a run still going.
std::string temp_prefix(const std::string& target) {
  std::string prefix(1, '.');
  prefix.append(base_of(target)).append(".dravo-run-");
  return prefix;
}

std::string temp_name(const std::string& folder, const std::string& target) {
  return in_folder(folder, temp_prefix(target) + std::to_string(getpid()));
}

// Removes the temporary files of `target` whose run is gone; names each.
void remove_stale(const std::string& folder, const std::string& target,
                  std::vector<std::string>& removed) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) return;
  const std::string prefix = temp_prefix(target);
  while (dirent* e = readdir(d)) {
    const std::string_view entry = e->d_name;
    if (entry.size() <= prefix.size() || entry.substr(0, prefix.size()) != prefix) continue;
    const std::string_view digits = entry.substr(prefix.size());
    long pid = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
    if (ec != std::errc() || end != digits.data() + digits.size() || pid <= 0) continue;
    const bool gone = pid == getpid() || (kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH);
    if (!gone) continue;
    const std::string path = in_folder(folder, std::string(entry));
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  closedir(d);
}

// Copies every byte of the file open as `from` to `to`, in the kernel where
// it can.
int copy_content(int from, int to) noexcept {
  bool in_kernel = true;
  for (;;) {
    if (in_kernel) {
      const ssize_t n = copy_file_range(from, nullptr, to, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
        return errno;
      }
      in_kernel = false;
    }
    char block[1 << 16];
    const ssize_t n = ::read(from, block, sizeof block);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (const int failed = write_fully(to, block, static_cast<size_t>(n))) return failed;
  }
}

int sync_folder(const std::string& folder) noexcept {
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return errno;
  int failed = fsync(dir) != 0 ? errno : 0;
  if (::close(dir) != 0 && failed == 0) failed = errno;
  return failed;
}

// What a path names, to tell whether two paths name one file.
struct Identity {
  bool checked = false;  // false: not a regular file, written in place
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string where;  // a missing file: its folder's real path and its name
};

Identity identity_of(const std::string& path) {
  Identity id;
  std::string target;
  std::string ignored;
  if (!link_target(path, target, ignored)) target = path;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    id.checked = S_ISREG(st.st_mode);
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    return id;
  }
  id.checked = true;
  char real[PATH_MAX];
  const std::string folder = folder_of(target);
  id.where = in_folder(realpath(folder.c_str(), real) != nullptr ? real : folder, base_of(target));
  return id;
}

// Standard output when it is a regular file (redirected with >).
Identity identity_of_stdout() {
  Identity id;
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode)) {
    id.checked = true;
    id.exists = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
  }
  return id;
}

bool same_file(const Identity& a, const Identity& b) {
  if (!a.checked || !b.checked || a.exists != b.exists) return false;
  return a.exists ? a.dev == b.dev && a.ino == b.ino : a.where == b.where;
}

}  // namespace

int write_fully(int fd, const char* data, size_t size) noexcept {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // no progress: never loop forever
    data += n;
    size -= static_cast<size_t>(n);
  }
  return 0;
}

bool link_target(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (links == kMaxLinks) {
      error = reason(ELOOP);
      return false;
    }
    char to[PATH_MAX];
    const ssize_t n = ::readlink(target.c_str(), to, sizeof to);
    if (n < 0 || static_cast<size_t>(n) >= sizeof to) {
      error = reason(n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    const std::string link(to, static_cast<size_t>(n));
    target = link[0] == '/' ? link : in_folder(folder_of(target), link);
  }
}

bool check_separate_files(const std::string& run_path, const std::string& output_path,
                          const std::string& trace_path, std::string& error) {
  const Identity run = identity_of(run_path);
  const Identity output = output_path.empty() ? identity_of_stdout() : identity_of(output_path);
  const Identity trace = trace_path.empty() ? Identity{} : identity_of(trace_path);
  const std::string output_name =
      output_path.empty() ? std::string("standard output") : "--output " + output_path;
  if (same_file(run, output)) {
    error = output_name + " is the run file " + run_path +
            ": the output would be written into the run file; name another file";
    return false;
  }
  if (same_file(run, trace)) {
    error = "--trace " + trace_path + " is the run file " + run_path +
            ": the trace would be written into the run file; name another file";
    return false;
  }
  if (same_file(output, trace)) {
    error = output_name + " and --trace " + trace_path +
            " name the same file: one would overwrite the other; name two files";
    return false;
  }
  return true;
}

bool name_one_file(const std::string& a, const std::string& b) {
  return same_file(identity_of(a), identity_of(b));
}

FileReplacement::~FileReplacement() { abandon(); }

bool FileReplacement::open(const std::string& path, bool keep_content, std::string& error) {
  name_ = path;
  if (!link_target(path, target_, error)) return false;
  folder_ = folder_of(target_);
  struct stat st {};
  if (::stat(target_.c_str(), &st) == 0) {
    existed_ = S_ISREG(st.st_mode);
    in_place_ = !existed_;
  } else if (errno != ENOENT) {
    error = reason(errno);
    return false;
  }
  if (in_place_) {
    fd_ = ::open(target_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd_ < 0) {
      error = reason(errno);
      return false;
    }
    return true;
  }

  remove_stale(folder_, target_, removed_);
  // An unnamed file in the folder vanishes with the process that made it;
  // linking it in needs /proc, so without /proc the file is named at once.
  temp_ = temp_name(folder_, target_);
  if (::access("/proc/self/fd", X_OK) == 0) {
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      unnamed_ = true;
      self_ = "/proc/self/fd/" + std::to_string(fd_);
    } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
      error = reason(errno);
      return false;
    }
  }
  if (fd_ < 0) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      error = reason(errno);
      return false;
    }
    named_ = true;
  }
  if (existed_) {
    // The owner first: a change of owner clears the set-id bits that the
    // mode then gives back. Only root may give a file to another owner;
    // any user may give it one of the user's own groups; otherwise the new
    // version keeps the run's own owner and group.
    if (fchown(fd_, st.st_uid, st.st_gid) != 0 && errno == EPERM) {
      (void)fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
    }
    if (fchmod(fd_, st.st_mode & 07777) != 0) {
      error = reason(errno);
      abandon();
      return false;
    }
    if (keep_content) {
      const int old = ::open(target_.c_str(), O_RDONLY | O_CLOEXEC);
      const int failed = old < 0 ? errno : copy_content(old, fd_);
      if (old >= 0) ::close(old);
      if (failed != 0) {
        error = reason(failed);
        abandon();
        return false;
      }
    }
  }
  return true;
}

bool FileReplacement::write(const char* data, size_t size, std::string& error) {
  if (fd_ < 0) {
    error = reason(EBADF);
    return false;
  }
  if (const int failed = write_fully(fd_, data, size)) {
    error = reason(failed);
    return false;
  }
  return true;
}

int FileReplacement::prepare() noexcept {
  if (in_place_) return 0;
  if (fsync(fd_) != 0) return errno;
  if (unnamed_) {
    if (linkat(AT_FDCWD, self_.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      return errno;
    }
    unnamed_ = false;
    named_ = true;
  }
  const int fd = fd_;
  fd_ = -1;
  return ::close(fd) != 0 ? errno : 0;
}

int FileReplacement::put_in_place() noexcept {
  if (in_place_) {
    placed_ = true;
    return 0;
  }
  if (existed_) {
    // Exchanged, the old file takes the temporary name and can be swapped
    // back if another file of the run cannot be put in place.
    if (renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) {
      swapped_ = true;
      placed_ = true;
      return 0;
    }
    if (errno != EINVAL && errno != ENOSYS && errno != ENOENT) return errno;
  }
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) return errno;
  named_ = false;
  placed_ = true;
  return 0;
}

void FileReplacement::undo() noexcept {
  if (!placed_ || in_place_) return;
  placed_ = false;
  if (swapped_) {
    // The new version goes back to the temporary name, to be removed.
    swapped_ = false;
    (void)renameat2(AT_FDCWD, temp_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE);
  } else if (!existed_) {
    ::unlink(target_.c_str());
  }
}

void FileReplacement::finish() noexcept {
  if (in_place_) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  // Exchanged, the temporary name holds the old version.
  if (swapped_) ::unlink(temp_.c_str());
  named_ = false;
  swapped_ = false;
}

void FileReplacement::abandon() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (named_ && !placed_) ::unlink(temp_.c_str());
  named_ = false;
  unnamed_ = false;
}

bool replace_together(std::initializer_list<FileReplacement*> files, std::string& error) {
  // Every file back as it was first; the message is made after, as making
  // it may allocate.
  auto fail = [&](FileReplacement* f, int failed) {
    for (FileReplacement* g : files) {
      if (g == nullptr) continue;
      g->undo();
      g->abandon();
    }
    error = f->name_ + ": cannot be written: " + reason(failed);
    return false;
  };
  for (FileReplacement* f : files) {
    if (f == nullptr) continue;
    if (const int failed = f->prepare()) return fail(f, failed);
  }
  for (FileReplacement* f : files) {
    if (f == nullptr) continue;
    if (const int failed = f->put_in_place()) return fail(f, failed);
  }
  // The new names are made durable by syncing the folders that hold them,
  // each once.
  for (auto f = files.begin(); f != files.end(); ++f) {
    if (*f == nullptr || (*f)->in_place_) continue;
    bool seen = false;
    for (auto g = files.begin(); g != f; ++g) {
      seen = seen || (*g != nullptr && !(*g)->in_place_ && (*g)->folder_ == (*f)->folder_);
    }
    if (seen) continue;
    if (const int failed = sync_folder((*f)->folder_)) return fail(*f, failed);
  }
  for (FileReplacement* f : files) {
    if (f != nullptr) f->finish();
  }
  return true;
}

}  // namespace dravo::runner
