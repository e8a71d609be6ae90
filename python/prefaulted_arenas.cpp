// Python's arenas cut from memory faulted in ahead by helper threads.
#include "python/prefaulted_arenas.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <new>
#include <system_error>
#include <unordered_set>

#include "python/python_support.h"

namespace dravo::python {
namespace {

// Chunks of 8 MiB, at most 32 MiB of them ready or being faulted in: the
// memory made ready and never used is bounded by that.
constexpr size_t kChunk = size_t{8} << 20;
constexpr size_t kAhead = size_t{32} << 20;
// Chunks start on a boundary of Python's arena size (1 MiB), so that no
// arena cut from them loses a pool to alignment.
constexpr size_t kAlign = size_t{1} << 20;

// The allocator hook's state, made once and kept for the process's life:
// arenas handed out may be freed at any time, even while Python finalizes.
struct Hook {
  PyObjectArenaAllocator previous{};
  PrefaultedArenas* active = nullptr;  // under the GIL
  std::unordered_set<void*> ours;      // arenas handed out and not yet freed; under the GIL
};
Hook* hook = nullptr;

void* arena_alloc(void* /*ctx*/, size_t size) {
  if (hook->active != nullptr) {
    if (void* arena = hook->active->take(size)) {
      try {
        hook->ours.insert(arena);
        return arena;
      } catch (const std::bad_alloc&) {
        munmap(arena, size);
      }
    }
  }
  return hook->previous.alloc(hook->previous.ctx, size);
}

void arena_free(void* /*ctx*/, void* arena, size_t size) {
  if (hook->ours.erase(arena) != 0) {
    munmap(arena, size);
    return;
  }
  hook->previous.free(hook->previous.ctx, arena, size);
}

// `size` bytes mapped on a kAlign boundary, every page faulted in for
// writing; nullptr when the system has no memory for it.
char* map_faulted(size_t size) noexcept {
  void* mapped = mmap(nullptr, size + kAlign, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* start = static_cast<char*>(mapped);
  const size_t head = (kAlign - reinterpret_cast<uintptr_t>(start) % kAlign) % kAlign;
  if (head != 0) munmap(start, head);
  munmap(start + head + size, kAlign - head);
  char* chunk = start + head;
  if (madvise(chunk, size, MADV_POPULATE_WRITE) != 0) {
    if (errno != EINVAL) {  // out of memory
      munmap(chunk, size);
      return nullptr;
    }
    // A kernel before 5.14: each page written once.
    const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    for (size_t at = 0; at < size; at += page) static_cast<volatile char*>(chunk)[at] = 0;
  }
  return chunk;
}

}  // namespace

PrefaultedArenas::PrefaultedArenas(unsigned helpers) {
  if (helpers == 0) return;
  if (hook == nullptr) {
    hook = new (std::nothrow) Hook;
    if (hook == nullptr) return;
    PyObject_GetArenaAllocator(&hook->previous);
    PyObjectArenaAllocator mine{nullptr, arena_alloc, arena_free};
    PyObject_SetArenaAllocator(&mine);
    // A process forked while a run_file builds (from another Python
    // thread) has none of the helpers, and their lock may be held: its
    // arenas come from the allocator before.
    pthread_atfork(nullptr, nullptr, [] { hook->active = nullptr; });
  }
  if (hook->active != nullptr) return;
  try {
    for (unsigned i = 0; i < helpers; ++i) helpers_.emplace_back([this] { make_ready(); });
  } catch (const std::exception&) {  // no memory or no thread: with fewer helpers
  }
  if (!helpers_.empty()) hook->active = this;
}

PrefaultedArenas::~PrefaultedArenas() {
  if (helpers_.empty()) return;
  hook->active = nullptr;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  Py_BEGIN_ALLOW_THREADS
  for (std::thread& helper : helpers_) helper.join();
  Py_END_ALLOW_THREADS
  for (const Chunk& chunk : ready_) munmap(chunk.next, chunk.left);
}

void* PrefaultedArenas::take(size_t size) {
  std::lock_guard lock(mutex_);
  while (!ready_.empty()) {
    Chunk& chunk = ready_.front();
    if (chunk.left >= size) {
      char* piece = chunk.next;
      chunk.next += size;
      chunk.left -= size;
      ready_bytes_ -= size;
      if (chunk.left == 0) ready_.pop_front();
      room_.notify_one();
      return piece;
    }
    // A rest too small for the arena asked for (its size is Python's).
    munmap(chunk.next, chunk.left);
    ready_bytes_ -= chunk.left;
    ready_.pop_front();
  }
  return nullptr;
}

void PrefaultedArenas::make_ready() noexcept {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      room_.wait(lock, [&] { return stopping_ || ready_bytes_ + kChunk <= kAhead; });
      if (stopping_) return;
      ready_bytes_ += kChunk;
    }
    char* chunk = map_faulted(kChunk);
    std::lock_guard lock(mutex_);
    if (chunk == nullptr || stopping_) {
      // Out of memory: Python's arenas come from where they always do.
      if (chunk != nullptr) munmap(chunk, kChunk);
      ready_bytes_ -= kChunk;
      return;
    }
    try {
      ready_.push_back({chunk, kChunk});
    } catch (const std::bad_alloc&) {
      munmap(chunk, kChunk);
      ready_bytes_ -= kChunk;
      return;
    }
  }
}

}  // namespace dravo::python
