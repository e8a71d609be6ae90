#include "refhost/result_queue.h"

#include <cstring>
#include <new>

namespace dravo::refhost {

std::string_view QueuedRow::cpto() const noexcept {
  return std::string_view(Cpto, strnlen(Cpto, sizeof Cpto));
}

void ResultQueue::reserve(size_t rows) {
  std::lock_guard lock(mutex_);
  rows_.reserve(rows);
}

void ResultQueue::append(uint64_t call, const char* cpto, double valor) noexcept {
  QueuedRow row{};
  row.call = call;
  if (cpto != nullptr) std::memcpy(row.Cpto, cpto, strnlen(cpto, DRAVO_TAB_N_Cpto_MAX));
  row.Valor = valor;
  std::lock_guard lock(mutex_);
  try {
    rows_.push_back(row);
  } catch (const std::bad_alloc&) {
    failed_ = true;
  }
}

std::vector<QueuedRow> ResultQueue::drain() {
  std::vector<QueuedRow> out;
  std::lock_guard lock(mutex_);
  out.swap(rows_);
  return out;
}

std::vector<QueuedRow> ResultQueue::take_call(uint64_t call) {
  std::vector<QueuedRow> out;
  std::lock_guard lock(mutex_);
  size_t kept = 0;
  for (const QueuedRow& row : rows_) {
    if (row.call == call) {
      out.push_back(row);
    } else {
      rows_[kept++] = row;
    }
  }
  rows_.resize(kept);
  return out;
}

bool ResultQueue::failed() const noexcept {
  std::lock_guard lock(mutex_);
  return failed_;
}

void ResultQueue::clear() noexcept {
  std::lock_guard lock(mutex_);
  rows_.clear();
  failed_ = false;
}

}  // namespace dravo::refhost
