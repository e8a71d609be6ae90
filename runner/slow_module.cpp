// A stand-in module for the runner's progress line: each call takes five
// milliseconds and appends one row, so that a run of a few hundred loans
// lasts long enough for the line to show.
#include <chrono>
#include <thread>

#include "dravo/dravo_host.h"

extern "C" __attribute__((visibility("default"))) void DRAVO(void) {
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  GLO_TAB_N_ADD("S001", 1);
}
