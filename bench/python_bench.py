#!/usr/bin/env python3
"""The Python package's figures, side by side in one run:

1. dravo.run_file on a run file against dravo-run end to end on the same
   file (its output to a file, as scripts/bench.sh runs it), with one thread
   and with THREADS; the ratio run_file / dravo-run (target: at most 1.5);
2. Run.call_many from the loans as Python dicts (as json.load gives them),
   loans per second with one thread and with THREADS, against json.load of
   the same file in loans per second.

Each figure is the median of REPETITIONS runs, wall time.

    python_bench.py RUN.json DRAVO_RUN THREADS REPETITIONS WORK_DIR
(with the package on PYTHONPATH)
"""
import gc
import json
import os
import statistics
import subprocess
import sys
import time

import dravo

run_path, runner, threads, repetitions, work = sys.argv[1:6]
threads, repetitions = int(threads), int(repetitions)


def median_time(work_once):
    times = []
    for _ in range(repetitions):
        gc.collect()
        start = time.perf_counter()
        result = work_once()
        times.append(time.perf_counter() - start)
        del result
    return statistics.median(times)


output = os.path.join(work, "python-bench-output.json")
print(f"dravo {dravo.__version__}, Python {sys.version.split()[0]}, run file "
      f"{os.path.getsize(run_path) / 1e6:.1f} MB")
for t in sorted({1, threads}):
    by_runner = median_time(lambda: subprocess.run(
        [runner, run_path, "--threads", str(t), "--output", output, "--quiet"], check=True))
    by_python = median_time(lambda: dravo.run_file(run_path, threads=t))
    ratio = by_python / by_runner
    print(f"  {t:>2} thread(s): dravo.run_file {by_python:.2f} s, dravo-run {by_runner:.2f} s: "
          f"ratio {ratio:.2f} (target <= 1.5: {'met' if ratio <= 1.5 else 'NOT MET'})")
os.unlink(output)


def load_loans():
    with open(run_path, encoding="utf-8") as f:
        return json.load(f)


loading = median_time(load_loans)
document = load_loans()
loans = document.pop("loans")
run = dravo.Run(**{k: document.get(k) for k in (
    "ANO", "MES", "CPR", "TNM", "CMP", "system_variables", "concept_variables")})
n = len(loans)
print(f"  json.load of the file: {loading:.2f} s, {n / loading / 1e6:.2f} M loans/s")
for t in sorted({1, threads}):
    calling = median_time(lambda: run.call_many(loans, threads=t))
    print(f"  call_many from dicts, {t:>2} thread(s): {calling:.2f} s, {n / calling / 1e6:.2f} M "
          f"loans/s ({loading / calling:.2f} x json.load's)")
