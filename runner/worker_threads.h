// The runner's threads for one piece of work: task(k) for each k of
// [0, count), each on a thread of its own. A task whose thread cannot be
// started (the system's thread limit, an address space too small for one
// more stack) runs on the calling thread instead, so that a run short of
// threads is slower, never stopped halfway.
#ifndef DRAVO_RUNNER_WORKER_THREADS_H_
#define DRAVO_RUNNER_WORKER_THREADS_H_

#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace dravo::runner {

template <typename Task>
void run_on_threads(size_t count, const Task& task) {
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (size_t k = 0; k < count; ++k) {
    try {
      threads.emplace_back(task, k);
    } catch (const std::system_error&) {
      task(k);
    }
  }
  for (std::thread& t : threads) t.join();
}

}  // namespace dravo::runner

#endif  // DRAVO_RUNNER_WORKER_THREADS_H_
