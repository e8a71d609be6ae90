/*
 * Counts heap allocations per thread, in one of two ways picked at compile time. Under a
 * sanitizer, which brings its own allocator, a hook does the counting; otherwise the C allocation
 * functions and the operators new and delete are defined here and forward to glibc. Both ways add
 * to the same thread-local counter, which is never reset and ignores frees, so a caller compares
 * two readings taken on the same thread.
 */
#include "tests/support/allocation_counter.h"

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define DRAVO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define DRAVO_SANITIZER_ALLOCATOR 1
#endif
#endif

namespace {
// Plain zero-initialised thread-local data: no constructor runs on first
// use, so the allocator may touch it at any time, even during thread start.
thread_local uint64_t t_allocations = 0;
}  // namespace

#ifdef DRAVO_SANITIZER_ALLOCATOR
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t), void (*free_hook)(const volatile void*));

namespace {
void malloc_hook(const volatile void*, size_t) { ++t_allocations; }
void free_hook(const volatile void*) {}
// Runs during this file's dynamic initialisation, so earlier allocations are not counted. If the
// installation is refused, allocations_counted() returns false and the counter means nothing.
const bool g_hooks_installed =
    __sanitizer_install_malloc_and_free_hooks(malloc_hook, free_hook) != 0;
}  // namespace

namespace dravo::testing {
uint64_t thread_allocations() noexcept { return t_allocations; }
bool allocations_counted() noexcept { return g_hooks_installed; }
bool replaces_allocator() noexcept { return false; }
}  // namespace dravo::testing

#else
namespace dravo::testing {
uint64_t thread_allocations() noexcept { return t_allocations; }
bool allocations_counted() noexcept { return true; }
bool replaces_allocator() noexcept { return true; }
}  // namespace dravo::testing

extern "C" {
// glibc's own entry points. Forwarding to them by these names keeps the definitions below from
// calling themselves.
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t size) {
  // Counted before the attempt, so a failed allocation counts too.
  ++t_allocations;
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  ++t_allocations;
  return __libc_calloc(count, size);
}
void* realloc(void* block, size_t size) {
  // Each call adds one, even if the block shrinks or stays in place.
  ++t_allocations;
  return __libc_realloc(block, size);
}
void* aligned_alloc(size_t align, size_t size) {
  ++t_allocations;
  return __libc_memalign(align, size);
}
void* memalign(size_t align, size_t size) {
  ++t_allocations;
  return __libc_memalign(align, size);
}
int posix_memalign(void** out, size_t align, size_t size) {
  ++t_allocations;
  void* block = __libc_memalign(align, size);
  // The error is returned as a code, and `*out` is left untouched.
  if (block == nullptr) return 12;  // ENOMEM
  *out = block;
  return 0;
}
void free(void* block) { __libc_free(block); }
}  // extern "C"

void* operator new(size_t size) {
  ++t_allocations;
  // A size of 0 becomes 1 because new must not return null on success, while a malloc of 0 may.
  // Calling __libc_malloc directly avoids counting twice through malloc above.
  if (void* block = __libc_malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
// The array forms delegate and do not count themselves, so one new[] adds one.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  ++t_allocations;
  return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(size_t size, std::align_val_t align) {
  ++t_allocations;
  if (void* block = __libc_memalign(static_cast<size_t>(align), size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new[](size_t size, std::align_val_t align) { return operator new(size, align); }
// Plain and aligned blocks both come from glibc, so every delete form can ignore size and
// alignment.
void operator delete(void* block) noexcept { __libc_free(block); }
void operator delete[](void* block) noexcept { __libc_free(block); }
void operator delete(void* block, size_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t) noexcept { __libc_free(block); }
void operator delete(void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { __libc_free(block); }
void operator delete(void* block, size_t, std::align_val_t) noexcept { __libc_free(block); }
void operator delete[](void* block, size_t, std::align_val_t) noexcept { __libc_free(block); }
#endif
