"""The GIL is released while the module runs; a Run serves many Python
threads at once, and several Runs side by side; no reference or memory is
kept over 100 000 calls."""
import ctypes
import gc
import os
import sys
import threading
import tracemalloc

import pytest

import dravo
from conftest import EXAMPLES, MAIN_EXAMPLE, as_results, load, of_results, run_kwargs, runner_output

GATE = os.environ["DRAVO_GATE_MODULE"]


@pytest.mark.parametrize("how", ["call", "call_many"])
def test_other_python_threads_run_while_the_module_runs(how):
    """The gate module waits inside DRAVO until this thread opens it, which
    this thread can do only while the caller does not hold the GIL."""
    doc = load(MAIN_EXAMPLE)
    gate = ctypes.CDLL(GATE)
    run = dravo.Run(**run_kwargs(doc), module=GATE)
    gate.gate_reset(1)
    loan = doc["loans"][0]
    done = []
    if how == "call":
        work = lambda: done.append(run.call(loan["MSP"], loan["balance"]))  # noqa: E731
    else:
        work = lambda: done.append(run.call_many(doc["loans"], threads=2))  # noqa: E731
    caller = threading.Thread(target=work)
    caller.start()
    while not gate.gate_waiting() and caller.is_alive():
        threading.Event().wait(0.001)
    gate.gate_open()
    caller.join()
    assert gate.gate_opened_while_waiting() == 1
    assert done, "the call raised"


def test_one_run_and_two_runs_from_many_python_threads():
    """Eight threads call two Runs with different settings (the normal method
    and interest by days) in turn: every result is dravo-run's."""
    paths = [MAIN_EXAMPLE, next(p for p in EXAMPLES if "by-days" in p.name)]
    docs = [load(p) for p in paths]
    runs = [dravo.Run(**run_kwargs(d)) for d in docs]
    wants = [as_results(runner_output(p)) for p in paths]
    failures = []

    def work(k):
        try:
            for rep in range(30):
                which = (k + rep) % 2
                doc, run, want = docs[which], runs[which], wants[which]
                if rep % 5 == 0:
                    got = of_results(run.call_many(doc["loans"], threads=3))
                else:
                    got = of_results([run.call(l["MSP"], l["balance"], CMP=l.get("CMP"))
                                      for l in doc["loans"]])
                if got != want:
                    failures.append((k, rep, which))
        except Exception as e:  # noqa: BLE001  (reported below)
            failures.append(e)

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert failures == []


def test_no_reference_or_memory_kept_over_100000_calls():
    doc = load(MAIN_EXAMPLE)
    run = dravo.Run(**run_kwargs(doc))
    loans = doc["loans"]
    watched = [run, loans[0], loans[0]["MSP"], *loans[0]["MSP"].values(), loans[0]["balance"]]
    bad = {**loans[0]["MSP"], "F_Inicio": "2026-02-30"}

    def calls(n):
        for i in range(n):
            loan = loans[i % len(loans)]
            result = run.call(loan["MSP"], loan["balance"], CMP=loan.get("CMP"), trace=i % 2 == 0)
            del result
            if i % 1000 == 0:
                run.explain(loan["MSP"], loan["balance"])
                try:
                    run.call(bad, 1)
                except dravo.BadInput:
                    pass
        for _ in range(n // 10000):
            del _
            run.call_many(loans * 100, threads=2)  # 1200 calls each

    calls(2000)  # caches and the host's buffers settle
    gc.collect()
    counts = [sys.getrefcount(o) for o in watched]
    tracemalloc.start()
    try:
        start, _ = tracemalloc.get_traced_memory()
        calls(100_000)
        gc.collect()
        end, _ = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert [sys.getrefcount(o) for o in watched] == counts
    # One object of 16 bytes kept per call would be 1.6 MB.
    assert end - start < 200_000


@pytest.mark.parametrize("how", ["run_file", "call_many"])
def test_results_with_threads_give_their_memory_back(generated_run, how):
    """With threads, a run_file document or call_many's results are built in
    memory that helper threads fault in ahead: what they made ready and was
    not used is unmapped when the call returns, and the results' own memory
    when they are freed, so that the process's resident memory does not
    grow from one call to the next (a call's unused memory alone would be
    some megabytes each time)."""
    def resident():
        with open("/proc/self/statm") as f:
            return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")

    doc = load(generated_run)
    if how == "run_file":
        want = runner_output(generated_run)
        work = lambda: dravo.run_file(generated_run, threads=8)  # noqa: E731
    else:
        # Ten times the loans: results that take the helpers' memory.
        want = as_results(runner_output(generated_run)) * 10
        run = dravo.Run(**run_kwargs(doc))
        loans = doc["loans"] * 10
        work = lambda: of_results(run.call_many(loans, threads=8))  # noqa: E731
    for _ in range(2):  # Python's and the host's own memory settle
        assert work() == want
    gc.collect()
    start = resident()
    for _ in range(10):
        results = work()
        del results
    gc.collect()
    assert resident() - start < 16 << 20
