/* A test-only shim, preloaded into dravo-run (LD_PRELOAD), that makes file
 * operations on the files of one folder fail or misbehave on demand.
 *
 * Counted, for the files whose path begins with DRAVO_FAULT_DIR: every open,
 * and on the files opened for writing (and on folders opened to be synced)
 * every write, fsync, fdatasync, fchmod, copy_file_range and close; every
 * rename, renameat, renameat2 and linkat whose new name lies there.
 *
 *   DRAVO_FAULT_AT=N      the N-th counted operation fails (from 1; 0: none)
 *   DRAVO_FAULT_ERRNO=E   with errno E (default EIO)
 *   DRAVO_FAULT_WRITES=short|eintr
 *                         every write of those files writes at most half of
 *                         what it is given, or every other one is
 *                         interrupted before it writes anything
 *   DRAVO_FAULT_REPORT=F  at exit, the number of counted operations is
 *                         written to the file F
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kMaxFd = 4096 };

static const char* g_dir;
static size_t g_dir_size;
static long g_fail_at;
static int g_errno = EIO;
static int g_writes; /* 0 plain, 1 short, 2 interrupted */
static atomic_long g_count;
static atomic_long g_write_calls;
static atomic_char g_tracked[kMaxFd];

/* The next definition: libc's. (__extension__: POSIX lets a data pointer
 * from dlsym be taken as a function pointer, ISO C does not.) */
#define REAL(name) (__extension__(__typeof__(&name))dlsym(RTLD_NEXT, #name))

static void report(void) {
  const char* path = getenv("DRAVO_FAULT_REPORT");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%ld\n", atomic_load(&g_count));
  fclose(f);
}

__attribute__((constructor)) static void setup(void) {
  g_dir = getenv("DRAVO_FAULT_DIR");
  g_dir_size = g_dir != NULL ? strlen(g_dir) : 0;
  const char* at = getenv("DRAVO_FAULT_AT");
  g_fail_at = at != NULL ? atol(at) : 0;
  const char* e = getenv("DRAVO_FAULT_ERRNO");
  if (e != NULL) g_errno = atoi(e);
  const char* w = getenv("DRAVO_FAULT_WRITES");
  if (w != NULL) g_writes = strcmp(w, "short") == 0 ? 1 : strcmp(w, "eintr") == 0 ? 2 : 0;
  atexit(report);
}

static int in_dir(const char* path) {
  return g_dir_size > 0 && path != NULL && strncmp(path, g_dir, g_dir_size) == 0;
}

static int tracked(int fd) { return fd >= 0 && fd < kMaxFd && atomic_load(&g_tracked[fd]); }

static void track(int fd, int on) {
  if (fd >= 0 && fd < kMaxFd) atomic_store(&g_tracked[fd], (char)on);
}

/* Counts one operation; nonzero when it is the one to fail. */
static int fails(void) {
  const long n = atomic_fetch_add(&g_count, 1) + 1;
  if (n != g_fail_at) return 0;
  errno = g_errno;
  return 1;
}

static int opened(const char* path, int flags, int fd) {
  if (fd >= 0 && in_dir(path) &&
      ((flags & O_ACCMODE) != O_RDONLY || (flags & O_DIRECTORY) != 0 || (flags & O_TMPFILE) == O_TMPFILE)) {
    track(fd, 1);
  }
  return fd;
}

static mode_t mode_of(int flags, va_list ap) {
  return (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(ap, int) : 0;
}

int open(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (in_dir(path) && fails()) return -1;
  return opened(path, flags, REAL(open)(path, flags, mode));
}

int open64(const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (in_dir(path) && fails()) return -1;
  return opened(path, flags, REAL(open64)(path, flags, mode));
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list ap;
  va_start(ap, flags);
  const mode_t mode = mode_of(flags, ap);
  va_end(ap);
  if (in_dir(path) && fails()) return -1;
  return opened(path, flags, REAL(openat)(dirfd, path, flags, mode));
}

ssize_t write(int fd, const void* data, size_t size) {
  if (tracked(fd)) {
    if (fails()) return -1;
    if (g_writes == 1 && size > 1) size /= 2;
    if (g_writes == 2 && atomic_fetch_add(&g_write_calls, 1) % 2 == 0) {
      errno = EINTR;
      return -1;
    }
  }
  return REAL(write)(fd, data, size);
}

int fsync(int fd) {
  if (tracked(fd) && fails()) return -1;
  return REAL(fsync)(fd);
}

int fdatasync(int fd) {
  if (tracked(fd) && fails()) return -1;
  return REAL(fdatasync)(fd);
}

int fchmod(int fd, mode_t mode) {
  if (tracked(fd) && fails()) return -1;
  return REAL(fchmod)(fd, mode);
}

ssize_t copy_file_range(int in, off_t* in_at, int out, off_t* out_at, size_t size,
                        unsigned flags) {
  if (tracked(out) && fails()) return -1;
  return REAL(copy_file_range)(in, in_at, out, out_at, size, flags);
}

int close(int fd) {
  if (tracked(fd)) {
    track(fd, 0);
    if (fails()) {
      REAL(close)(fd); /* the descriptor is gone all the same */
      errno = g_errno;
      return -1;
    }
  }
  return REAL(close)(fd);
}

int rename(const char* from, const char* to) {
  if (in_dir(to) && fails()) return -1;
  return REAL(rename)(from, to);
}

int renameat(int from_dir, const char* from, int to_dir, const char* to) {
  if (in_dir(to) && fails()) return -1;
  return REAL(renameat)(from_dir, from, to_dir, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if (in_dir(to) && fails()) return -1;
  return REAL(renameat2)(from_dir, from, to_dir, to, flags);
}

int linkat(int from_dir, const char* from, int to_dir, const char* to, int flags) {
  if (in_dir(to) && fails()) return -1;
  return REAL(linkat)(from_dir, from, to_dir, to, flags);
}
