// Heap allocations made by the calling thread, counted by this executable's
// own malloc family and global operator new (both forwarding to glibc's
// allocator). A benchmark reads the count before and after its timed loop.
// In a sanitizer build the sanitizer owns the allocator and nothing is
// counted: allocations_counted() is then false.
#ifndef DRAVO_BENCH_ALLOCATION_COUNT_H_
#define DRAVO_BENCH_ALLOCATION_COUNT_H_

#include <cstdint>

namespace dravo::bench {

bool allocations_counted() noexcept;
uint64_t thread_allocations() noexcept;

}  // namespace dravo::bench

#endif  // DRAVO_BENCH_ALLOCATION_COUNT_H_
