/*
 * Keeps appended rows in one part per thread and gathers them for readers. The inline append takes
 * a part with spare room; append_growing takes a thread's first row for this queue and a full
 * part. Functions that walk the parts lock parts_mutex_ first, then one part at a time, and no
 * path here asks for parts_mutex_ while holding a part, so the two cannot deadlock.
 */
#include "refhost/result_queue.h"

#include <cstring>
#include <new>

namespace dravo::refhost {
namespace {

// Starts at 1 because a fresh PartNote holds 0, which must match no queue. Ids are not reused, so
// a note left by a destroyed queue cannot match a later one.
std::atomic<uint64_t> next_queue_id{1};

}  // namespace

std::string_view QueuedRow::cpto() const noexcept {
  return std::string_view(Cpto, strnlen(Cpto, sizeof Cpto));
}

ResultQueue::ResultQueue() : id_(next_queue_id.fetch_add(1)) {}
ResultQueue::~ResultQueue() = default;

void ResultQueue::reserve(size_t rows, size_t threads) {
  std::lock_guard lock(parts_mutex_);
  // Work is not spread exactly evenly among threads: a quarter more.
  room_per_part_ = rows / (threads == 0 ? 1 : threads);
  // 1000 rows by 4 threads give 250, then 250 + 62 + 16 = 328 per part.
  room_per_part_ += room_per_part_ / 4 + 16;
  for (const std::unique_ptr<Part>& part : parts_) {
    std::lock_guard part_lock(part->mutex);
    part->rows.reserve(room_per_part_);
  }
}

constinit thread_local ResultQueue::PartNote ResultQueue::note_{};

ResultQueue::Part& ResultQueue::part_of_this_thread() {
  if (note_.queue != id_) {
    std::lock_guard lock(parts_mutex_);
    parts_.push_back(std::make_unique<Part>());
    parts_.back()->rows.reserve(room_per_part_);
    // Set last, so that a failed allocation leaves no note of a half-made part.
    note_ = PartNote{id_, parts_.back().get()};
  }
  return *static_cast<Part*>(note_.part);
}

void ResultQueue::PartLock::wait_and_lock() noexcept {
  // Marked as waited for, so that the holder wakes a waiter when it gives
  // the lock back; taken when it was free.
  while (state_.exchange(kWaitedFor, std::memory_order_acquire) != kFree) {
    // A waiter takes the lock as kWaitedFor, so its own unlock wakes the next one.
    state_.wait(kWaitedFor, std::memory_order_relaxed);
  }
}

void ResultQueue::append_growing(const QueuedRow& row) noexcept {
  try {
    Part& part = part_of_this_thread();
    std::lock_guard lock(part.mutex);
    part.rows.push_back(row);
  } catch (...) {
    failed_.store(true);
  }
}

std::vector<QueuedRow> ResultQueue::drain() {
  std::vector<QueuedRow> out;
  std::lock_guard lock(parts_mutex_);
  size_t total = 0;
  for (const std::unique_ptr<Part>& part : parts_) {
    std::lock_guard part_lock(part->mutex);
    total += part->rows.size();
  }
  out.reserve(total);
  for (const std::unique_ptr<Part>& part : parts_) {
    std::lock_guard part_lock(part->mutex);
    out.insert(out.end(), part->rows.begin(), part->rows.end());
    // The swap frees the part's memory, which clear() would keep.
    std::vector<QueuedRow>().swap(part->rows);
  }
  return out;
}

void ResultQueue::take_this_threads(std::vector<QueuedRow>& out) {
  if (note_.queue != id_) return;  // this thread appended nothing
  Part& part = *static_cast<Part*>(note_.part);
  std::lock_guard lock(part.mutex);
  out.insert(out.end(), part.rows.begin(), part.rows.end());
  part.rows.clear();
}

std::vector<QueuedRow> ResultQueue::take_call(uint64_t call) {
  std::vector<QueuedRow> out;
  std::lock_guard lock(parts_mutex_);
  for (const std::unique_ptr<Part>& part : parts_) {
    std::lock_guard part_lock(part->mutex);
    size_t kept = 0;
    for (const QueuedRow& row : part->rows) {
      if (row.call == call) {
        out.push_back(row);
      } else {
        // Closes the gaps in place: taking call 7 from 7, 8, 7, 9 leaves 8, 9.
        part->rows[kept++] = row;
      }
    }
    part->rows.resize(kept);
  }
  return out;
}

bool ResultQueue::failed() const noexcept { return failed_.load(); }

void ResultQueue::clear() noexcept {
  std::lock_guard lock(parts_mutex_);
  for (const std::unique_ptr<Part>& part : parts_) {
    std::lock_guard part_lock(part->mutex);
    part->rows.clear();
  }
  room_per_part_ = 0;
  failed_.store(false);
}

}  // namespace dravo::refhost
