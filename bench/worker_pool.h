// A fixed pool of worker threads for the multithreaded benchmarks. The
// threads live as long as the pool, so each keeps its own record buffers and
// its own part of the result queue from one batch to the next; between
// batches the driving thread may change what all workers share (the
// settings, the queue) while none runs.
#ifndef DRAVO_BENCH_WORKER_POOL_H_
#define DRAVO_BENCH_WORKER_POOL_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace dravo::bench {

class WorkerPool {
 public:
  using Job = void (*)(void* context, unsigned worker);

  explicit WorkerPool(unsigned workers);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  unsigned size() const noexcept { return static_cast<unsigned>(workers_.size()); }

  // Runs job(context, w) on workers 0 to n-1 at once and waits for them all.
  // Allocates nothing.
  void run(unsigned n, Job job, void* context) noexcept;

 private:
  struct alignas(64) Worker {
    std::atomic<uint32_t> generation{0};
    std::thread thread;
  };
  void work(unsigned index) noexcept;

  std::vector<std::unique_ptr<Worker>> workers_;
  Job job_ = nullptr;
  void* context_ = nullptr;
  alignas(64) std::atomic<uint32_t> running_{0};
  std::atomic<bool> stopping_{false};
};

}  // namespace dravo::bench

#endif  // DRAVO_BENCH_WORKER_POOL_H_
