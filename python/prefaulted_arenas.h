// Memory for Python's small objects made ready, page by page, by threads
// that do not hold the GIL, while the thread that holds it builds a large
// result.
//
// Python's object allocator takes memory from the system an arena (1 MiB)
// at a time, and the kernel finds and zeroes each page of a new arena when
// it is first touched: for the million-loan document (1.3 GB of dicts,
// lists and texts) some 270,000 page faults taken by the one thread that
// holds the GIL, which made up most of the time it spent building.
// While a PrefaultedArenas lives, helper threads keep a few chunks of
// memory mapped and faulted in ahead, and Python's new arenas are cut from
// them; when none is ready, an arena comes from where it always does.
//
// An arena handed out this way is an ordinary private anonymous mapping of
// the arena's size, and is given back to the system (unmapped) when Python
// frees it, whenever that is; Python's other arenas go to the allocator
// that was in place before. The hook stays installed once made (another
// library may have chained to it since), and does nothing but pass on
// when no PrefaultedArenas lives.
#ifndef DRAVO_PYTHON_PREFAULTED_ARENAS_H_
#define DRAVO_PYTHON_PREFAULTED_ARENAS_H_

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace dravo::python {

class PrefaultedArenas {
 public:
  // Starts `helpers` threads (none when 0, or when another PrefaultedArenas
  // lives: one at a time). With the GIL held.
  explicit PrefaultedArenas(unsigned helpers);
  // Stops the helpers and unmaps what was made ready and not handed out.
  // With the GIL held.
  ~PrefaultedArenas();
  PrefaultedArenas(const PrefaultedArenas&) = delete;
  PrefaultedArenas& operator=(const PrefaultedArenas&) = delete;

  // For the allocator hook: a faulted-in piece of `size` bytes, or nullptr
  // when none is ready. With the GIL held.
  void* take(size_t size);

 private:
  struct Chunk {
    char* next;
    size_t left;
  };
  void make_ready() noexcept;  // a helper's loop

  std::mutex mutex_;
  std::condition_variable room_;  // a helper may map another chunk
  std::deque<Chunk> ready_;
  size_t ready_bytes_ = 0;  // in ready_ and being faulted in
  bool stopping_ = false;
  std::vector<std::thread> helpers_;
};

}  // namespace dravo::python

#endif  // DRAVO_PYTHON_PREFAULTED_ARENAS_H_
