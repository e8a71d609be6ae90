// The result queue GLO:TAB_N: one queue shared by every thread, to which the
// module appends its (concept code, amount) rows.
//
// A row is filled and added in one step under the queue's lock, so that rows
// of threads appending at once are never mixed or lost. The host tags each
// row with the call that appended it (the calling thread's current call), so
// that a host calling the module from many threads can hand every loan its
// own rows in the order they were appended.
#ifndef DRAVO_REFHOST_RESULT_QUEUE_H_
#define DRAVO_REFHOST_RESULT_QUEUE_H_

#include <cstddef>
#include <cstdint>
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
  // Room for `rows` rows, so that appending never has to grow the queue while
  // holding the lock.
  void reserve(size_t rows);

  // Appends (cpto, valor) for `call`. The code is cut to its first
  // DRAVO_TAB_N_Cpto_MAX characters. Only the copy into the queue happens
  // under the lock. When memory runs out the row is lost and failed() tells.
  void append(uint64_t call, const char* cpto, double valor) noexcept;

  // Every row, in the order appended; the queue is left empty.
  std::vector<QueuedRow> drain();

  // The rows of one call, in the order appended, taken out of the queue.
  std::vector<QueuedRow> take_call(uint64_t call);

  // True once a row could not be kept.
  bool failed() const noexcept;

  void clear() noexcept;

 private:
  mutable std::mutex mutex_;
  std::vector<QueuedRow> rows_;
  bool failed_ = false;
};

}  // namespace dravo::refhost

#endif  // DRAVO_REFHOST_RESULT_QUEUE_H_
