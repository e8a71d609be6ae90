#!/usr/bin/env bash
# Builds the benchmarks in Release into build-bench/ (or $DRAVO_BENCH_BUILD_DIR)
# and runs them all, printing every figure and ratio:
#
#   1. bench/dravo_bench: DRAVO per call through the loaded module and the
#      reference host, trace off and on, against the floor of the same host
#      calls made without the module; heap allocations per call; calls from
#      1 to N threads; the calls of the generated run; the shared helpers.
#   2. dravo-run end to end on a generated run (tools/generate_run.py, one
#      million loans), trace off, with one thread and with one per core:
#      wall time and peak memory (/usr/bin/time -v), output compared; and
#      Python's json.load of the same file, timed alongside, as a yardstick.
#   3. bench/dravo_bench_runner: the runner's phases on the same run.
#   4. instructions per call (callgrind, deterministic): DRAVO's own and its
#      host calls', against the reference host and against the lean host of
#      bench/lean_host.h, over the loan mix with the trace off.
#   5. the Python package (bench/python_bench.py): dravo.run_file against
#      dravo-run end to end, and call_many from Python dicts against
#      json.load of the same loans, with one thread and one per core.
#
# Settings: DRAVO_BENCH_LOANS (1000000), DRAVO_BENCH_REPETITIONS (5, for the
# benchmarks; dravo-run runs 3 times each), DRAVO_BENCH_THREADS (nproc),
# DRAVO_BENCH_CALLGRIND_PASSES (50 passes over the mix of 16 loans).
# Extra arguments go to dravo_bench (e.g. --benchmark_filter=calls/).
# Timings want a quiet machine: the load average is printed before and after.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DRAVO_BENCH_BUILD_DIR:-$root/build-bench}
loans=${DRAVO_BENCH_LOANS:-1000000}
repetitions=${DRAVO_BENCH_REPETITIONS:-5}
cores=${DRAVO_BENCH_THREADS:-$(nproc)}
passes=${DRAVO_BENCH_CALLGRIND_PASSES:-50}

"$root/scripts/install-deps.sh"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DDRAVO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target dravo dravo-run dravo_bench dravo_bench_runner >/dev/null
# The Python package, when the build has it (python3-dev found).
python_bench=no
if [ -d "$build/python/CMakeFiles/dravo_python.dir" ]; then
  cmake --build "$build" -j "$(nproc)" --target dravo_python >/dev/null
  python_bench=yes
fi

work=$build/bench-work
mkdir -p "$work"
run=$work/run-$loans.json
if [ ! -s "$run" ]; then
  echo "bench: generating $run" >&2
  python3 "$root/tools/generate_run.py" "$loans" -o "$run.tmp"
  mv "$run.tmp" "$run"
fi

echo "== machine"
lscpu | grep -E '^(Model name|CPU\(s\)|Thread\(s\) per core|L3 cache)' | sed 's/  */ /g'
echo "memory: $(free -g | awk '/^Mem:/ {print $2}') GiB; kernel $(uname -r); $(c++ --version | head -1)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

echo "== benchmarks"
# 1, 2, 4, ... below the number of cores, and the number of cores.
threads=1
for ((n = 2; n < cores; n *= 2)); do threads="$threads,$n"; done
[ "$cores" -gt 1 ] && threads="$threads,$cores"
"$build/bench/dravo_bench" --run="$run" --summary="$work/summary.txt" --trace-file="$work/trace.rru" \
  --threads="$threads" --benchmark_repetitions="$repetitions" \
  --benchmark_display_aggregates_only=true "$@"
rm -f "$work/trace.rru"

echo "== dravo-run end to end, trace off, $loans loans"
for t in 1 "$cores"; do
  for i in 1 2 3; do
    /usr/bin/time -v "$build/runner/dravo-run" "$run" --threads "$t" --output "$work/out-$t.json" \
      2>"$work/time-$t-$i.txt"
  done
  "$build/bench/dravo_bench_runner" "$run" "$work/phases-$t.json" "$t" >"$work/phases-$t.txt"
done
for i in 1 2 3; do
  /usr/bin/time -v python3 -c 'import json, sys; json.load(open(sys.argv[1]))' "$run" \
    2>"$work/time-json-load-$i.txt"
done
cmp -s "$work/out-1.json" "$work/out-$cores.json" && same=yes || same=no
rm -f "$work"/phases-*.json

echo "== instructions per call (callgrind), trace off, $passes passes over the loan mix"
# Callgrind counts within DRAVO and within the host functions, each toggling
# the count: during DRAVO's calls it counts the module's own instructions
# (off within every host function it calls), during the floor's it counts
# the host functions alone. dravo_bench dumps the counts after each phase.
rm -rf "$work/callgrind"
mkdir -p "$work/callgrind"
toggles=(--toggle-collect=DRAVO)
for f in MSP_RECORD CMP_RECORD CPR_RECORD TNM_RECORD RRU_RECORD GLO_ANO GLO_MES GLO_TAB_N_ADD \
  RRU_ADD LEERVSV VARCPTGEN O_SLDMSP O_FCHCOMERCIAL; do
  toggles+=("--toggle-collect=$f" "--toggle-collect=*lean_host_$f(*")
done
valgrind --tool=callgrind --collect-atstart=no "${toggles[@]}" \
  --callgrind-out-file="$work/callgrind/out" \
  "$build/bench/dravo_bench" --instructions="$passes" >"$work/callgrind/calls.txt" \
  2>"$work/callgrind/valgrind.txt"

python3 - "$work" "$run" "$cores" "$same" <<'EOF'
import glob, os, statistics, sys
work, run, cores, same = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4]

def keyvalues(path):
    out = {}
    for line in open(path):
        if "=" in line:
            k, v = line.strip().split("=", 1)
            out[k] = float(v)
    return out

def seconds(text):  # h:mm:ss or m:ss.ss
    s = 0.0
    for part in text.split(":"):
        s = s * 60 + float(part)
    return s

summary = keyvalues(os.path.join(work, "summary.txt"))
size = os.path.getsize(run)
loans = int(summary.get("run_loans", 0))
print(f"run file: {size / 1e6:.1f} MB, {loans} loans; output with 1 and {cores} threads "
      f"{'identical' if same == 'yes' else 'DIFFERENT'}")

def timed(name):  # median wall time and peak memory of three runs
    walls, peaks = [], []
    for i in (1, 2, 3):
        for line in open(os.path.join(work, f"time-{name}-{i}.txt")):
            line = line.strip()
            if line.startswith("Elapsed (wall clock) time"):
                walls.append(seconds(line.rsplit(" ", 1)[1]))
            elif line.startswith("Maximum resident set size"):
                peaks.append(int(line.rsplit(" ", 1)[1]) * 1024)
    return statistics.median(walls), max(peaks)

json_load, _ = timed("json-load")
print(f"  Python json.load of the run file: {json_load:.2f} s (median of 3)")
for t in ("1", cores):
    wall, peak = timed(t)
    phases = keyvalues(os.path.join(work, f"phases-{t}.txt"))
    calls_per_s = summary.get(f"calls_per_s_run_{t}")
    print(f"  {t:>2} thread(s): {wall:.2f} s wall (median of 3); phases: reading "
          f"{phases['read_s']:.2f} s, calls {phases['calls_s']:.2f} s, grouping "
          f"{phases['group_s']:.2f} s, writing {phases['write_s']:.2f} s; reading with the "
          f"general reader alone {phases['read_general_s']:.2f} s")
    if calls_per_s:
        same_calls = loans / calls_per_s
        ratio = wall / same_calls
        print(f"      the same calls in the module benchmark: {same_calls:.2f} s; ratio "
              f"{ratio:.2f} (target <= 3: {'met' if ratio <= 3 else 'NOT MET'})")
    target = 0.2 if t == "1" else 0.08
    yard = wall / json_load if json_load > 0 else 0
    print(f"      against json.load: {yard:.3f} (target <= {target}: "
          f"{'met' if yard <= target else 'NOT MET'})")
    mem = peak / size
    print(f"      peak memory {peak / 1e6:.0f} MB = {mem:.2f} x the run file "
          f"(target <= 2: {'met' if mem <= 2 else 'NOT MET'})")

calls = int(open(os.path.join(work, "callgrind", "calls.txt")).read().split()[-1])
counts = {}
for path in glob.glob(os.path.join(work, "callgrind", "out.*")):
    phase = total = None
    for line in open(path):
        if line.startswith("desc: Trigger: Client Request: "):
            phase = line.split(": ")[-1].strip()
        elif line.startswith("totals:"):
            total = int(line.split()[1])
    if phase:
        counts[phase] = total / calls
own, lean_own = counts["module_refhost"], counts["module_lean"]
floor_ref, floor_lean = counts["floor_refhost"], counts["floor_lean"]
print(f"instructions per call (callgrind, trace off, {calls} calls of the mix):")
print(f"  DRAVO's own: {own:.0f} (bound to the lean host: {lean_own:.0f})")
print(f"  the lean floor (the same host calls, lean host): {floor_lean:.0f}")
print(f"  the reference host's floor: {floor_ref:.0f}")
own_share = lean_own / floor_lean
print(f"  DRAVO against the lean host: {lean_own + floor_lean:.0f}, ratio {1 + own_share:.2f}; "
      f"own work {own_share:.2f} x its host calls' (target <= 0.3: {'met' if own_share <= 0.3 else 'NOT MET'})")
print(f"  DRAVO against the reference host: {own + floor_ref:.0f}, ratio {(own + floor_ref) / floor_ref:.2f}")
host_ratio = floor_ref / floor_lean
print(f"  reference host's floor / lean floor: {host_ratio:.2f} "
      f"(target <= 1.5: {'met' if host_ratio <= 1.5 else 'NOT MET'})")
EOF
if [ "$python_bench" = yes ]; then
  echo "== Python: dravo.run_file against dravo-run, call_many against json.load, $loans loans"
  python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
  PYTHONPATH="$build/python" "$python" "$root/bench/python_bench.py" "$run" "$build/runner/dravo-run" \
    "$cores" "$(( repetitions < 3 ? repetitions : 3 ))" "$work"
fi

echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
