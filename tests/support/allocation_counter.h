// Heap allocations counted per thread, for the test and the benchmark that
// show a call of DRAVO allocates nothing.
//
// Linked into an executable, this replaces the malloc family and every
// global operator new (forwarding to glibc's own allocator), so that every
// allocation of the process is counted, the loaded module's included. In a
// sanitizer build the sanitizer owns the allocator; its malloc hook counts
// instead. A caller reads the count before and after the code it measures.
#ifndef DRAVO_TESTS_SUPPORT_ALLOCATION_COUNTER_H_
#define DRAVO_TESTS_SUPPORT_ALLOCATION_COUNTER_H_

#include <cstdint>

namespace dravo::testing {

// Heap allocations made by the calling thread so far.
uint64_t thread_allocations() noexcept;

// True when allocations are seen at all: the replacements are in place, or
// the sanitizer accepted the malloc hook.
bool allocations_counted() noexcept;

// True when this executable's malloc and operator new replace glibc's (a
// build without a sanitizer).
bool replaces_allocator() noexcept;

}  // namespace dravo::testing

#endif  // DRAVO_TESTS_SUPPORT_ALLOCATION_COUNTER_H_
