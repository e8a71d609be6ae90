// A stand-in module for the Python package's tests: it counts its calls and,
// while its gate is closed, waits inside DRAVO until a Python thread opens
// it (or half a minute has passed, so that a failing test ends). A test that
// opens the gate from Python while call_many or call is waiting in DRAVO
// shows that the GIL is not held there; its count shows how many calls were
// made. Each call appends one row, its number.
#include <atomic>
#include <chrono>
#include <thread>

#include "dravo/dravo_host.h"

namespace {
std::atomic<long> calls{0};
std::atomic<bool> gate_closed{false};
std::atomic<bool> waiting{false};
std::atomic<bool> opened_while_waiting{false};
}  // namespace

#define GATE_EXPORT extern "C" __attribute__((visibility("default")))

GATE_EXPORT void DRAVO(void) {
  const long n = calls.fetch_add(1) + 1;
  if (gate_closed.load()) {
    waiting.store(true);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (gate_closed.load() && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (!gate_closed.load()) opened_while_waiting.store(true);
    waiting.store(false);
  }
  GLO_TAB_N_ADD("C001", static_cast<double>(n));
}

GATE_EXPORT long gate_calls(void) { return calls.load(); }
GATE_EXPORT void gate_reset(int closed) {
  calls.store(0);
  opened_while_waiting.store(false);
  gate_closed.store(closed != 0);
}
GATE_EXPORT int gate_waiting(void) { return waiting.load() ? 1 : 0; }
GATE_EXPORT void gate_open(void) { gate_closed.store(false); }
GATE_EXPORT int gate_opened_while_waiting(void) { return opened_while_waiting.load() ? 1 : 0; }
