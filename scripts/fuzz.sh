#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, under AddressSanitizer and
# UndefinedBehaviorSanitizer with clang's integer checks, into build-fuzz/
# (or $DRAVO_FUZZ_BUILD_DIR), and runs each target for a bounded time from
# its seed corpus.
#
#   scripts/fuzz.sh [seconds] [jobs]
#                                 each target for `seconds` (default 45), in
#                                 `jobs` processes at once (default 1)
#   scripts/fuzz.sh 3600 "$(nproc)"
#                                 an hour per target on every core
#
# Each target has a seed corpus, fuzz/corpus/<target>/, and may have a
# dictionary, fuzz/<target>.dict, both only read. New inputs go to
# build-fuzz/corpus/<target>/ (kept, so that a later run goes on from there)
# and a failing input to build-fuzz/artifacts/<target>-*, with the run's log
# beside it. Replay one:
#   build-fuzz/fuzz/<target> build-fuzz/artifacts/<target>-crash-...
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${DRAVO_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-45}
jobs=${2:-1}
case "$jobs" in
  '' | *[!0-9]* | 0) echo "fuzz: jobs must be a whole number from 1, not \"$jobs\"" >&2; exit 2 ;;
esac
# A fixed seed by default, so that a bounded run in CI explores the same way
# each time; DRAVO_FUZZ_SEED=0 lets libFuzzer pick one.
seed=${DRAVO_FUZZ_SEED:-1}

"$root/scripts/install-deps.sh"
mkdir -p "$build"
# The integer checks beyond undefined behaviour (implicit truncations,
# shifts of unsigned bits out of range) cover the project's code, not the
# system's headers. Unsigned wrap-around and sign changes are left out:
# well defined, and the idiom of hashes, range checks and bytes.
{
  echo '[unsigned-shift-base|implicit-unsigned-integer-truncation|implicit-signed-integer-truncation]'
  echo 'src:/usr/*'
} >"$build/integer-ignore.txt"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_CXX_FLAGS="-fsanitize=integer -fno-sanitize=unsigned-integer-overflow,implicit-integer-sign-change -fsanitize-ignorelist=$build/integer-ignore.txt" \
  -DDRAVO_SANITIZE="address;undefined" -DDRAVO_BUILD_FUZZERS=ON \
  -DDRAVO_BUILD_TESTS=OFF -DDRAVO_BUILD_BENCHMARKS=OFF >/dev/null

mapfile -t targets <"$build/fuzz/targets.txt"
for target in "${targets[@]}"; do
  [ -d "$root/fuzz/corpus/$target" ] || { echo "fuzz: $target has no seed corpus fuzz/corpus/$target/" >&2; exit 1; }
done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$build/artifacts"
for target in "${targets[@]}"; do
  mkdir -p "$build/corpus/$target"
  log="$build/artifacts/$target.log"
  flags=()
  [ -f "$root/fuzz/$target.dict" ] && flags=(-dict="$root/fuzz/$target.dict")
  # Several jobs: libFuzzer's fork mode, its processes sharing the corpus.
  [ "$jobs" -gt 1 ] && flags+=(-fork="$jobs")
  # The command line target's runs print to standard output and error;
  # libFuzzer keeps its own reports.
  [ "$target" = dravo_command_line_fuzzer ] && flags+=(-close_fd_mask=3)
  if ! "$build/fuzz/$target" "${flags[@]}" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/artifacts/$target-" \
      "$build/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $target FAILED; input and log in $build/artifacts/" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  # Fork mode prints no final statistics: its last progress line has the count.
  [ -n "$runs" ] || runs=$(sed -n 's/^#\([0-9]*\): cov:.*/\1/p' "$log" | tail -n 1)
  echo "fuzz: $target: ${runs:-?} inputs in ${seconds} s on $jobs job(s), no failure"
done
