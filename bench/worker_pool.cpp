/*
 * Hands a job to parked threads by bumping the generation counter of each chosen worker, then
 * blocks until the shared count of running workers falls to zero. One caller at a time may use
 * run(), since the job and its context sit in plain members.
 */
#include "bench/worker_pool.h"

namespace dravo::bench {

WorkerPool::WorkerPool(unsigned workers) {
  // Build the whole vector before any thread starts: work() indexes it, and push_back may move its
  // storage.
  for (unsigned w = 0; w < workers; ++w) workers_.push_back(std::make_unique<Worker>());
  for (unsigned w = 0; w < workers; ++w) {
    workers_[w]->thread = std::thread([this, w] { work(w); });
  }
}

WorkerPool::~WorkerPool() {
  stopping_.store(true);
  for (auto& w : workers_) {
    w->generation.fetch_add(1);
    w->generation.notify_one();
  }
  for (auto& w : workers_) w->thread.join();
}

void WorkerPool::run(unsigned n, Job job, void* context) noexcept {
  if (n > workers_.size()) n = static_cast<unsigned>(workers_.size());
  job_ = job;
  context_ = context;
  // Set before the wake-ups, or a quick worker would count down from a stale value.
  running_.store(n);
  for (unsigned w = 0; w < n; ++w) {
    workers_[w]->generation.fetch_add(1);
    workers_[w]->generation.notify_one();
  }
  for (uint32_t left = running_.load(); left != 0; left = running_.load()) running_.wait(left);
}

void WorkerPool::work(unsigned index) noexcept {
  Worker& self = *workers_[index];
  uint32_t seen = 0;
  for (;;) {
    self.generation.wait(seen);
    seen = self.generation.load();
    if (stopping_.load()) return;
    job_(context_, index);
    if (running_.fetch_sub(1) == 1) running_.notify_one();
  }
}

}  // namespace dravo::bench
