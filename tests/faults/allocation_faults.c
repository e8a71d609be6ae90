/* A test-only shim, preloaded into dravo-run (LD_PRELOAD), that makes one
 * allocation of the program fail. Allocations are counted from the start of
 * main() to its return, in every thread:
 *
 *   DRAVO_ALLOC_FAIL_AT=N   the N-th allocation returns NULL (from 1; 0: none)
 *   DRAVO_ALLOC_REPORT=F    at exit, the number of allocations is written to F
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);

static atomic_int g_armed;
static atomic_long g_count;
static long g_fail_at;

/* Counts one allocation; nonzero when it is the one to fail. */
static int fails(void) {
  if (!atomic_load(&g_armed)) return 0;
  const long n = atomic_fetch_add(&g_count, 1) + 1;
  if (n != g_fail_at) return 0;
  errno = ENOMEM;
  return 1;
}

void* malloc(size_t size) { return fails() ? NULL : __libc_malloc(size); }
void* calloc(size_t n, size_t size) { return fails() ? NULL : __libc_calloc(n, size); }
void* realloc(void* p, size_t size) { return fails() ? NULL : __libc_realloc(p, size); }
void* memalign(size_t align, size_t size) { return fails() ? NULL : __libc_memalign(align, size); }
void* aligned_alloc(size_t align, size_t size) { return memalign(align, size); }
int posix_memalign(void** out, size_t align, size_t size) {
  if (fails()) return ENOMEM;
  void* p = __libc_memalign(align, size);
  if (p == NULL) return ENOMEM;
  *out = p;
  return 0;
}

static int (*g_main)(int, char**, char**);

static void report(void) {
  atomic_store(&g_armed, 0);
  const char* path = getenv("DRAVO_ALLOC_REPORT");
  if (path == NULL) return;
  FILE* f = fopen(path, "w");
  if (f == NULL) return;
  fprintf(f, "%ld\n", atomic_load(&g_count));
  fclose(f);
}

static int counted_main(int argc, char** argv, char** env) {
  const char* at = getenv("DRAVO_ALLOC_FAIL_AT");
  g_fail_at = at != NULL ? atol(at) : 0;
  atomic_store(&g_armed, 1);
  const int status = g_main(argc, argv, env);
  report();
  return status;
}

typedef int (*start_main_fn)(int (*)(int, char**, char**), int, char**, void (*)(void),
                             void (*)(void), void (*)(void), void*);

int __libc_start_main(int (*main)(int, char**, char**), int argc, char** argv,
                      void (*init)(void), void (*fini)(void), void (*rtld_fini)(void),
                      void* stack_end) {
  const start_main_fn real = __extension__(start_main_fn)dlsym(RTLD_NEXT, "__libc_start_main");
  g_main = main;
  return real(counted_main, argc, argv, init, fini, rtld_fini, stack_end);
}
