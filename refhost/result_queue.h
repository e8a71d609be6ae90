// The result queue GLO:TAB_N: one queue shared by every thread, to which the
// module appends its (concept code, amount) rows.
//
// A row is filled and added in one step under a lock of the queue, so that
// rows of threads appending at once are never mixed or lost. The lock is
// split by thread: each appending thread has its own part of the queue with
// its own lock, so threads never wait on each other to append and the
// queue scales with them. A part's lock is as a rule free (another thread
// takes it only to take rows out), so it is a lock of its own, taken and
// given back with one atomic step each. The host tags each row with the call that
// appended it (the calling thread's current call); a call runs on one
// thread, so its rows stay in one part in the order appended, and a host
// calling the module from many threads can hand every loan its own rows.
#ifndef DRAVO_REFHOST_RESULT_QUEUE_H_
#define DRAVO_REFHOST_RESULT_QUEUE_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "dravo/dravo_host.h"

namespace dravo::refhost {

struct QueuedRow {
  uint64_t call;                          // the call that appended the row
  char Cpto[DRAVO_TAB_N_Cpto_MAX + 1];    // TAB_N:Cpto, NUL-terminated
  double Valor;                           // TAB_N:Valor

  std::string_view cpto() const noexcept;
};

class ResultQueue {
 public:
  ResultQueue();
  ~ResultQueue();
  ResultQueue(const ResultQueue&) = delete;
  ResultQueue& operator=(const ResultQueue&) = delete;

  // Room for about `rows` rows appended by `threads` threads, so that a
  // run's appends need not grow the queue.
  void reserve(size_t rows, size_t threads);

  // Appends (cpto, valor) for `call`. The code is cut to its first
  // DRAVO_TAB_N_Cpto_MAX characters. When memory runs out the row is lost
  // and failed() tells. Inline: the part of a thread that has appended
  // before, with room for the row, takes it here.
  void append(uint64_t call, const char* cpto, double valor) noexcept {
    QueuedRow row{};
    row.call = call;
    if (cpto != nullptr) {
      for (size_t i = 0; i < DRAVO_TAB_N_Cpto_MAX && cpto[i] != '\0'; ++i) row.Cpto[i] = cpto[i];
    }
    row.Valor = valor;
    if (note_.queue == id_) [[likely]] {
      Part& part = *static_cast<Part*>(note_.part);
      part.mutex.lock();
      if (part.rows.size() < part.rows.capacity()) [[likely]] {
        part.rows.push_back(row);
        part.mutex.unlock();
        return;
      }
      part.mutex.unlock();
    }
    append_growing(row);
  }

  // Every row, taken out: the rows of each call in the order appended.
  std::vector<QueuedRow> drain();

  // The rows this thread has appended, in the order appended, taken out of
  // the queue and added to `out`; the thread's part keeps its room.
  void take_this_threads(std::vector<QueuedRow>& out);

  // The rows of one call, in the order appended, taken out of the queue.
  std::vector<QueuedRow> take_call(uint64_t call);

  // True once a row could not be kept.
  bool failed() const noexcept;

  void clear() noexcept;

 private:
  // A lock (BasicLockable) for a part: free, held, or held with threads
  // that may be waiting in the kernel (std::atomic::wait) rather than
  // spinning.
  class PartLock {
   public:
    void lock() noexcept {
      uint32_t free = kFree;
      if (state_.compare_exchange_strong(free, kHeld, std::memory_order_acquire)) [[likely]] {
        return;
      }
      wait_and_lock();
    }
    void unlock() noexcept {
      if (state_.exchange(kFree, std::memory_order_release) == kWaitedFor) [[unlikely]] {
        state_.notify_one();
      }
    }

   private:
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kHeld = 1;
    static constexpr uint32_t kWaitedFor = 2;
    void wait_and_lock() noexcept;
    std::atomic<uint32_t> state_{kFree};
  };

  // Apart from its neighbours in memory, so that threads appending to their
  // own parts do not share a cache line.
  struct alignas(64) Part {
    PartLock mutex;
    std::vector<QueuedRow> rows;
  };

  // The part of a queue that this thread appends to, noted on its first
  // append to that queue.
  struct PartNote {
    uint64_t queue = 0;
    void* part = nullptr;
  };
  static constinit thread_local PartNote note_;

  // The part of this thread, made on its first append.
  Part& part_of_this_thread();
  // Appends to a part without room for the row, or with none yet.
  [[gnu::noinline]] void append_growing(const QueuedRow& row) noexcept;

  const uint64_t id_;  // tells queues apart in each thread's note of its part
  std::mutex parts_mutex_;
  std::vector<std::unique_ptr<Part>> parts_;
  size_t room_per_part_ = 0;
  std::atomic<bool> failed_{false};
};

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_RESULT_QUEUE_H_
